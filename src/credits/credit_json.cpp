// Customer credits as stored and as the web client reads them: a live
// credit's row, its amounts (issued credits count what their posting put on
// customer credits, the others their lines and tax), summaries and the full
// credit with its lines and uses.

#include <string>

#include "credits/credits.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "invoices/invoice_json.h"

namespace kesta {

namespace {

// One row per live credit with its sums: subtotal (lines), amount and used.
// The amount of an issued credit is what its posting holds on customer
// credits; a draft's or void memo's is its lines and tax.
#define CREDIT_SELECT                                                                                              \
    "SELECT id,kind,number,name_id,customer_name,status,issue_date,memo,post_tx_id,subtotal,tax_rate_id,"          \
    "tax_rate_name,tax_rate_e4,tax_cents,CASE WHEN status='issued' THEN posted ELSE subtotal+tax_cents END AS "   \
    "amount,used,bill_to FROM (SELECT c.id,c.kind,c.number,c.name_id,COALESCE(n.name,'') AS customer_name,"       \
    "c.status,c.issue_date,c.memo,COALESCE(c.post_tx_id,0) AS post_tx_id,"                                          \
    "(SELECT COALESCE(SUM(l.amount_cents),0) FROM credit_lines l WHERE l.credit_id=c.id) AS subtotal,"              \
    "COALESCE(c.tax_rate_id,0) AS tax_rate_id,c.tax_rate_name,c.tax_rate_e4,c.tax_cents,"                          \
    "-(SELECT COALESCE(SUM(s.amount_cents),0) FROM splits s JOIN accounts a ON a.id=s.account_id WHERE "          \
    "s.tx_id=c.post_tx_id AND a.system_role='customer_credits') AS posted,"                                         \
    "(SELECT COALESCE(SUM(u.amount_cents),0) FROM credit_applications u WHERE u.credit_id=c.id) AS used,"          \
    "c.bill_to FROM customer_credits c LEFT JOIN names n ON n.id=c.name_id WHERE c.deleted_at IS NULL) "

// One summary object, without its closing brace.
void append_summary(ApiResponse& resp, Stmt& st) {
    // Column 14 is the amount (what the posting holds for an issued credit, otherwise lines plus
    // tax) and column 15 is the amount used, in CREDIT_SELECT's order.
    int64_t amount = st.col_int(14), used = st.col_int(15);
    bool issued = std::string(st.col_text(5)) == "issued";
    // Opens the object without closing it, so credit_answer can append more members.
    doc_put_int(resp, "{\"id\":", st.col_int(0));
    doc_put_text(resp, ",\"kind\":", st.col_text(1));
    doc_put_text(resp, ",\"number\":", st.col_text(2));
    doc_put_int(resp, ",\"name_id\":", st.col_int(3));
    doc_put_text(resp, ",\"customer_name\":", st.col_text(4));
    doc_put_text(resp, ",\"status\":", st.col_text(5));
    doc_put_int(resp, ",\"issue_date\":", st.col_int(6));
    doc_put_text(resp, ",\"memo\":", st.col_text(7));
    doc_put_int(resp, ",\"post_tx_id\":", st.col_int(8));
    doc_put_int(resp, ",\"subtotal_cents\":", st.col_int(9));
    // tax_rate_id reads 0 when the credit has none, through the COALESCE in the select.
    doc_put_positive(resp, ",\"tax_rate_id\":", st.col_int(10));
    doc_put_text(resp, ",\"tax_rate_name\":", st.col_text(11));
    doc_put_int(resp, ",\"tax_rate_e4\":", st.col_int(12));
    doc_put_int(resp, ",\"tax_cents\":", st.col_int(13));
    doc_put_int(resp, ",\"amount_cents\":", amount);
    doc_put_int(resp, ",\"used_cents\":", used);
    // Only an issued credit has anything open; for example, 5000 issued with 1200 used gives 3800.
    // Drafts and void memos give 0.
    doc_put_int(resp, ",\"open_cents\":", issued ? amount - used : 0);
}


// Each use: the invoice it paid (at most one per use's transaction), or none.
void append_uses(ApiResponse& resp, int64_t id) {
    // The LEFT JOINs keep uses whose transaction or invoice payment is missing, with 0 and empty
    // strings. The subquery picks the lowest-id invoice payment of the use's transaction, so each
    // use appears once. Rows are ordered by date, then by use id.
    Stmt st(db_conn(),
            "SELECT u.tx_id,COALESCE(t.tx_type,''),COALESCE(t.date,0),u.amount_cents,COALESCE(p.invoice_id,0),"
            "COALESCE(i.number,'') FROM credit_applications u LEFT JOIN transactions t ON t.id=u.tx_id "
            "LEFT JOIN invoice_payments p ON p.id=(SELECT MIN(id) FROM invoice_payments WHERE tx_id=u.tx_id) "
            "LEFT JOIN invoices i ON i.id=p.invoice_id WHERE u.credit_id=? ORDER BY COALESCE(t.date,0),u.id");
    st.bind(1, id);
    api_append_raw(resp, ",\"uses\":[");
    for (int n = 0; st.row(); n++) {
        // n counts rows, so only the first object is written without a leading comma.
        doc_put_int(resp, n ? ",{\"tx_id\":" : "{\"tx_id\":", st.col_int(0));
        // Only a credit_refund transaction reads as "refund"; any other type, including a missing
        // transaction, reads as "invoice".
        doc_put_text(resp, ",\"kind\":", std::string(st.col_text(1)) == "credit_refund" ? "refund" : "invoice");
        doc_put_int(resp, ",\"date\":", st.col_int(2));
        doc_put_int(resp, ",\"amount_cents\":", st.col_int(3));
        doc_put_int(resp, ",\"invoice_id\":", st.col_int(4));
        doc_put_text(resp, ",\"invoice_number\":", st.col_text(5));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

}  // namespace

// Deleted credits are not found. A NULL posting or tax rate reads as 0, and on no row out is
// untouched.
bool credit_find(int64_t id, CreditRow& out) {
    Stmt st(db_conn(),
            "SELECT kind,number,name_id,status,issue_date,memo,bill_to,COALESCE(post_tx_id,0),"
            "COALESCE(tax_rate_id,0),tax_rate_name,tax_rate_e4,tax_cents FROM customer_credits "
            "WHERE id=? AND deleted_at IS NULL");
    st.bind(1, id);
    if (!st || !st.row()) return false;
    out.id = id;
    out.kind = st.col_text(0);
    out.number = st.col_text(1);
    out.name_id = st.col_int(2);
    out.status = st.col_text(3);
    out.issue_date = st.col_int(4);
    out.memo = st.col_text(5);
    out.bill_to = st.col_text(6);
    out.post_tx_id = st.col_int(7);
    out.tax.tax_rate_id = st.col_int(8);
    out.tax.tax_rate_name = st.col_text(9);
    out.tax.tax_rate_e4 = st.col_int(10);
    out.tax.tax_cents = st.col_int(11);
    return true;
}

int64_t credit_open_cents(int64_t id) {
    // Amount minus used for a live issued credit; 0 when the credit is missing, deleted or not
    // issued.
    Stmt st(db_conn(), "SELECT amount-used FROM (" CREDIT_SELECT ") WHERE id=? AND status='issued'");
    st.bind(1, id);
    return st && st.row() ? st.col_int(0) : 0;
}

bool credit_has_uses(int64_t id) {
    return db_scalar_int("SELECT EXISTS(SELECT 1 FROM credit_applications WHERE credit_id=?)", id, 0) != 0;
}

std::string credit_label(const CreditRow& c) {
    // A memo is labelled with its number, for example "Credit memo CM-1004"; any other kind is
    // "Customer credit".
    return c.kind == "memo" ? "Credit memo " + c.number : std::string("Customer credit");
}

int64_t credit_today() {
    // Today in local time, in the same YYYYMMDD integer form used for issue dates.
    return db_scalar_int("SELECT CAST(strftime('%Y%m%d','now','localtime') AS INTEGER)", 0);
}

void credit_answer(ApiResponse& resp, uint32_t status, int64_t id) {
    // The outer WHERE filters the derived table by id; the macro ends with a space so the SQL
    // joins cleanly.
    Stmt st(db_conn(), CREDIT_SELECT "WHERE id=?");
    st.bind(1, id);
    // Deleted credits are also not found, because CREDIT_SELECT only keeps rows with deleted_at
    // NULL.
    if (!st || !st.row()) return api_set_error(resp, 404, "not found");
    api_reset(resp, status);
    append_summary(resp, st);
    // bill_to is column 16 and appears only in the full answer, not in summaries.
    doc_put_text(resp, ",\"bill_to\":", st.col_text(16));
    // The taxable subtotal counts only lines whose taxable flag is nonzero.
    doc_put_int(resp, ",\"taxable_subtotal_cents\":",
            db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM credit_lines WHERE credit_id=? AND taxable<>0",
                          id, 0));
    doc_append_priced_lines(resp, "credit_lines", "credit_id", id);
    append_uses(resp, id);
    // Closes the object that append_summary opened.
    api_append_raw(resp, "}");
}

void credit_answer_list(ApiResponse& resp, int64_t customer, bool open_only) {
    // ?1 = 0 matches every customer. ?2 = 1 keeps only issued credits with something still open.
    Stmt st(db_conn(), CREDIT_SELECT
            "WHERE (?1=0 OR name_id=?1) AND (?2=0 OR (status='issued' AND amount-used>0)) "
            "ORDER BY issue_date DESC,id DESC");
    // open_only is bound as 0 or 1, because ?2 is compared to 0 in SQL.
    st.bind(1, customer).bind(2, static_cast<int64_t>(open_only ? 1 : 0));
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (int n = 0; st.row(); n++) {
        // A comma goes before every object except the first.
        if (n) api_append_raw(resp, ",");
        append_summary(resp, st);
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

#undef CREDIT_SELECT

}  // namespace kesta
