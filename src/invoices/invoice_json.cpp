// Invoice summaries and full invoices as JSON, with the sums of their lines
// and payments.

#include "invoices/invoice_json.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/stmt.h"
#include "invoices/doc_family.h"

namespace kesta {

namespace {

// The summary columns; SUMS is the line sum and the payment sum of i.
#define SUMMARY_SELECT(SUMS)                                                                                   \
    "SELECT i.id,i.number,i.name_id,COALESCE(n.name,''),i.status,i.issue_date,COALESCE(i.due_date,0),i.terms,"  \
    "i.memo,COALESCE(i.post_tx_id,0)," SUMS ",COALESCE(i.tax_rate_id,0),i.tax_rate_name,i.tax_rate_e4,"        \
    "i.tax_cents,COALESCE(i.last_emailed_at,0),i.last_emailed_to,i.bill_to,i.po_number "                        \
    "FROM invoices i LEFT JOIN names n ON n.id=i.name_id WHERE i.deleted_at IS NULL "

// Sums per row through the invoice_id indexes: for one invoice or a few.
#define SUMMARY_COLUMNS                                                                                     \
    SUMMARY_SELECT("(SELECT COALESCE(SUM(l.amount_cents),0) FROM invoice_lines l WHERE l.invoice_id=i.id),"  \
                   "(SELECT COALESCE(SUM(p.amount_cents),0) FROM invoice_payments p WHERE p.invoice_id=i.id)")

// Sums filled in afterwards from one pass over each table: for long lists.
#define SUMMARY_COLUMNS_NO_SUMS SUMMARY_SELECT("0,0")

long long ll(int64_t v) { return static_cast<long long>(v); }

// One summary object, without its closing brace; sums (optional) replace the
// row's own sum columns.
void append_summary(ApiResponse& resp, Stmt& st, const DocSums* sums) {
    // tax_cents is read from its stored column (15), not derived from the lines. The subtotal and
    // the paid sum come from columns 10 and 11, or from the one-pass sums when sums is given.
    int64_t id = st.col_int(0), subtotal = 0, paid = 0, tax = st.col_int(15);
    doc_row_sums(st, 10, 11, sums, subtotal, paid);
    // remaining goes negative when payments exceed the total. Example: subtotal 10000, tax 800 and
    // paid 5000 give a total of 10800 and a remaining of 5800.
    int64_t total = subtotal + tax, remaining = total - paid;
    const char* status = st.col_text(4);
    // "sent" is the issued status of invoices. With the numbers above, a sent invoice reads
    // "partially_paid", while a draft or a void keeps its own status.
    const char* pay_status = doc_pay_status(status, "sent", total, paid);
    doc_put_int(resp, "{\"id\":", id);
    doc_put_text(resp, ",\"number\":", st.col_text(1));
    doc_put_int(resp, ",\"name_id\":", st.col_int(2));
    doc_put_text(resp, ",\"customer_name\":", st.col_text(3));
    doc_put_text(resp, ",\"status\":", status);
    doc_put_text(resp, ",\"pay_status\":", pay_status);
    doc_put_int(resp, ",\"issue_date\":", st.col_int(5));
    doc_put_int(resp, ",\"due_date\":", st.col_int(6));
    doc_put_text(resp, ",\"terms\":", st.col_text(7));
    doc_put_text(resp, ",\"memo\":", st.col_text(8));
    doc_put_int(resp, ",\"post_tx_id\":", st.col_int(9));
    doc_put_int(resp, ",\"subtotal_cents\":", subtotal);
    // COALESCE turns a missing tax rate into 0, and 0 is written as null.
    doc_put_positive(resp, ",\"tax_rate_id\":", st.col_int(12));
    doc_put_text(resp, ",\"tax_rate_name\":", st.col_text(13));
    doc_put_int(resp, ",\"tax_rate_e4\":", st.col_int(14));
    doc_put_int(resp, ",\"tax_cents\":", tax);
    doc_put_int(resp, ",\"total_cents\":", total);
    doc_put_int(resp, ",\"paid_cents\":", paid);
    doc_put_int(resp, ",\"remaining_cents\":", remaining);
    // A last_emailed_at of 0 (never emailed) is written as null.
    doc_put_positive(resp, ",\"last_emailed_at\":", st.col_int(16));
    // The object is left open so that invoice_answer can add the full-invoice members and
    // doc_answer_list can close it with "}".
    doc_put_text(resp, ",\"last_emailed_to\":", st.col_text(17));
}


}  // namespace

// The key text carries its own leading brace or comma, so the caller chooses the separator by the
// key it passes.
void doc_put_int(ApiResponse& resp, const char* key, int64_t v) {
    api_append_raw(resp, key);
    api_append_int(resp, v);
}

void doc_put_text(ApiResponse& resp, const char* key, const char* v) {
    api_append_raw(resp, key);
    api_append_json_string(resp, v);
}

// Zero and negative values both become null. An example is the product_id 0 that COALESCE yields
// for a line without a product.
void doc_put_positive(ApiResponse& resp, const char* key, int64_t v) {
    if (v > 0) return doc_put_int(resp, key, v);
    api_append_raw(resp, key);
    api_append_raw(resp, "null");
}

// The one-pass sums are used only when the id indexes into the vectors. Otherwise the row's own
// columns are read, and those are the "0,0" placeholders when the list was selected without sums.
void doc_row_sums(Stmt& st, int lines_column, int paid_column, const DocSums* sums, int64_t& lines, int64_t& paid) {
    int64_t id = st.col_int(0);
    if (sums && id > 0 && static_cast<size_t>(id) < sums->lines.size()) {
        lines = sums->lines[static_cast<size_t>(id)];
        paid = sums->paid[static_cast<size_t>(id)];
        return;
    }
    lines = st.col_int(lines_column);
    paid = st.col_int(paid_column);
}

const char* doc_pay_status(const char* status, const char* issued, int64_t total, int64_t paid) {
    if (strcmp(status, issued) != 0) return status;
    // Examples for a "sent" invoice with a total of 10800: paid 10800 gives "paid", paid 100 gives
    // "partially_paid", and paid 0 gives "open". A total of 0 never counts as "paid".
    return total > 0 && total - paid <= 0 ? "paid" : paid > 0 ? "partially_paid" : "open";
}

void doc_answer_number(ApiResponse& resp, const std::string& number) {
    // This discards anything already in the response before the number is written.
    api_reset(resp, 200);
    doc_put_text(resp, "{\"number\":", number.c_str());
    api_append_raw(resp, "}");
}

void doc_append_priced_lines(ApiResponse& resp, const char* table, const char* key, int64_t id) {
    // table and key are pasted into the SQL text, so they must be fixed names. Lines sort by
    // sort_order, then by id, and a missed account or product join gives an empty name.
    std::string sql = std::string(
                          "SELECT l.id,l.sort_order,l.description,l.quantity_e4,l.unit_price_e4,l.amount_cents,"
                          "l.account_id,COALESCE(a.name,''),COALESCE(l.product_id,0),COALESCE(p.name,''),l.taxable FROM ") +
                      table + " l LEFT JOIN accounts a ON a.id=l.account_id LEFT JOIN products p ON p.id=l.product_id "
                      "WHERE l." + key + "=? ORDER BY l.sort_order,l.id";
    Stmt st(db_conn(), sql.c_str());
    st.bind(1, id);
    api_append_raw(resp, ",\"lines\":[");
    // n counts the rows already written, so only the first object is written without a leading
    // comma.
    for (int n = 0; st.row(); n++) {
        doc_put_int(resp, n ? ",{\"id\":" : "{\"id\":", st.col_int(0));
        doc_put_int(resp, ",\"sort_order\":", st.col_int(1));
        doc_put_text(resp, ",\"description\":", st.col_text(2));
        doc_put_int(resp, ",\"quantity_e4\":", st.col_int(3));
        doc_put_int(resp, ",\"unit_price_e4\":", st.col_int(4));
        doc_put_int(resp, ",\"amount_cents\":", st.col_int(5));
        doc_put_int(resp, ",\"account_id\":", st.col_int(6));
        doc_put_text(resp, ",\"account_name\":", st.col_text(7));
        doc_put_positive(resp, ",\"product_id\":", st.col_int(8));
        doc_put_text(resp, ",\"product_name\":", st.col_text(9));
        // The stored flag is written as a JSON boolean, and this also closes the line object.
        api_append_raw(resp, st.col_int(10) ? ",\"taxable\":true}" : ",\"taxable\":false}");
    }
    api_append_raw(resp, "]");
}

DocSums doc_all_sums(const DocFamily& fam) {
    DocSums s;
    // The vectors are indexed directly by document id, so they hold max id + 1 slots with slot 0
    // unused. Example: a max id of 42 gives 43 slots. MAX(0,…) keeps a negative id from shrinking
    // the size below 1.
    std::string max = std::string("SELECT MAX(0,COALESCE(MAX(id),0)) FROM ") + fam.documents;
    size_t n = static_cast<size_t>(db_scalar_int(max.c_str(), 0)) + 1;
    s.lines.assign(n, 0);
    s.paid.assign(n, 0);
    // This makes one sequential pass per table, adding each line amount or payment into its
    // document's slot.
    for (auto [table, out] : {std::pair{fam.lines, &s.lines}, std::pair{fam.payments, &s.paid}}) {
        std::string sql = std::string("SELECT ") + fam.key + ",amount_cents FROM " + table;
        Stmt st(db_conn(), sql.c_str());
        while (st.row()) {
            int64_t id = st.col_int(0);
            // Rows whose key falls outside the vectors, such as a key above the max id read, are
            // skipped.
            if (id > 0 && static_cast<size_t>(id) < n) (*out)[static_cast<size_t>(id)] += st.col_int(1);
        }
    }
    return s;
}

bool doc_ids_dense(const DocFamily& fam) {
    // Example: 1000 documents with a max id of 8000 gives 8000 <= 8096, so the ids are dense. A
    // max id of 9000 is not dense, and each row then sums itself instead of allocating vectors
    // sized to the max id. The +4096 lets small tables with gaps count as dense.
    std::string sql = std::string("SELECT COALESCE(MAX(id),0) <= 4*COUNT(*)+4096 FROM ") + fam.documents;
    return db_scalar_int(sql.c_str(), 0) != 0;
}

void doc_append_payments(const DocFamily& fam, ApiResponse& resp, int64_t id) {
    // Payments are ordered newest transaction date first. A payment whose transaction is missing
    // sorts as date 0, which is last, and ties go by payment id, descending.
    std::string sql = std::string("SELECT p.id,p.tx_id,p.amount_cents,COALESCE(t.date,0),COALESCE(t.memo,'') FROM ") +
                      fam.payments + " p LEFT JOIN transactions t ON t.id=p.tx_id WHERE p." + fam.key +
                      "=? ORDER BY COALESCE(t.date,0) DESC,p.id DESC";
    Stmt st(db_conn(), sql.c_str());
    st.bind(1, id);
    api_append_raw(resp, ",\"payments\":[");
    for (int n = 0; st.row(); n++) {
        api_appendf(resp, "%s{\"id\":%lld,\"tx_id\":%lld,\"amount_cents\":%lld,\"date\":%lld,\"memo\":", n ? "," : "",
                    ll(st.col_int(0)), ll(st.col_int(1)), ll(st.col_int(2)), ll(st.col_int(3)));
        api_append_json_string(resp, st.col_text(4));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

void invoice_answer(ApiResponse& resp, uint32_t status, int64_t id) {
    // SUMMARY_COLUMNS already ends in a WHERE that excludes deleted invoices, so the id condition
    // is appended with AND and a deleted invoice answers 404.
    Stmt st(db_conn(), SUMMARY_COLUMNS "AND i.id=?");
    st.bind(1, id);
    // A statement that failed to prepare also answers 404.
    if (!st || !st.row()) return api_set_error(resp, 404, "not found");
    api_reset(resp, status);
    // nullptr means the per-row sum subqueries of SUMMARY_COLUMNS are used.
    append_summary(resp, st, nullptr);
    api_append_raw(resp, ",\"bill_to\":");
    api_append_json_string(resp, st.col_text(18));
    api_append_raw(resp, ",\"po_number\":");
    api_append_json_string(resp, st.col_text(19));
    // Only lines with a nonzero taxable flag count toward this sum.
    api_appendf(resp, ",\"taxable_subtotal_cents\":%lld",
                ll(db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM invoice_lines WHERE invoice_id=? AND "
                                 "taxable<>0",
                                 id, 0)));
    doc_append_priced_lines(resp, "invoice_lines", "invoice_id", id);
    doc_append_payments(kInvoiceFamily, resp, id);
    // This closes the object that append_summary opened.
    api_append_raw(resp, "}");
}

void invoice_answer_list(ApiResponse& resp, const char* status, int64_t customer) {
    // One text per filter, so that each uses its own index. A filtered list
    // sums its rows through the (covering) line index; the whole list takes
    // all sums in one pass, cheaper than a look-up per row once rows are many.
    static const char* const kSql[] = {
        SUMMARY_COLUMNS_NO_SUMS "ORDER BY i.issue_date DESC,i.id DESC",
        SUMMARY_COLUMNS "AND i.status=?1 ORDER BY i.issue_date DESC,i.id DESC",
        SUMMARY_COLUMNS "AND i.name_id=?2 ORDER BY i.issue_date DESC,i.id DESC",
        SUMMARY_COLUMNS "AND i.status=?1 AND i.name_id=?2 ORDER BY i.issue_date DESC,i.id DESC",
        SUMMARY_COLUMNS "ORDER BY i.issue_date DESC,i.id DESC",
    };
    doc_answer_list(kInvoiceFamily, kSql, status, customer, append_summary, resp);
}

void doc_answer_list(const DocFamily& fam, const char* const sql[5], const char* status, int64_t party,
                     DocRowAppender append, ApiResponse& resp) {
    bool by_status = status && *status, by_party = party > 0;
    // Example: with no filter and dense ids, which is 0 and whole is true, so sql[0] is used with
    // the one-pass sums. With no filter and sparse ids, sql[4] sums per row. A status alone uses
    // sql[1], a party alone sql[2], and both sql[3]. Filtered lists never use the one-pass sums.
    bool whole = !by_status && !by_party && doc_ids_dense(fam);
    DocSums sums;
    if (whole) sums = doc_all_sums(fam);
    int which = (by_status ? 1 : 0) + (by_party ? 2 : 0);
    Stmt st(db_conn(), sql[which == 0 && !whole ? 4 : which]);
    // The parameters are numbered ?1 and ?2, so each text binds only the ones it names.
    if (by_status) st.bind(1, status);
    if (by_party) st.bind(2, party);
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (int n = 0; st.row(); n++) {
        if (n) api_append_raw(resp, ",");
        // The appender leaves each object open, and the loop closes it.
        append(resp, st, whole ? &sums : nullptr);
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

#undef SUMMARY_COLUMNS_NO_SUMS
#undef SUMMARY_COLUMNS
#undef SUMMARY_SELECT

}  // namespace kesta
