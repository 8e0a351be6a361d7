// Bill summaries and full bills as JSON, with the sums of their lines and
// payments.

#include "bills/bills.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "invoices/doc_family.h"
#include "invoices/invoice_json.h"

namespace kesta {

namespace {

// The summary columns; SUMS is the line sum and the payment sum of b.
#define SUMMARY_SELECT(SUMS)                                                                                        \
    "SELECT b.id,b.ref,b.name_id,COALESCE(n.name,''),b.status,b.bill_date,COALESCE(b.due_date,0),b.terms,b.memo," \
    "COALESCE(b.post_tx_id,0)," SUMS " FROM bills b LEFT JOIN names n ON n.id=b.name_id WHERE b.deleted_at IS NULL "

// Sums per row through the bill_id indexes: for one bill or a few.
#define SUMMARY_COLUMNS                                                                              \
    SUMMARY_SELECT("(SELECT COALESCE(SUM(l.amount_cents),0) FROM bill_lines l WHERE l.bill_id=b.id)," \
                   "(SELECT COALESCE(SUM(p.amount_cents),0) FROM bill_payments p WHERE p.bill_id=b.id)")

// Sums filled in afterwards from one pass over each table: for long lists.
#define SUMMARY_COLUMNS_NO_SUMS SUMMARY_SELECT("0,0")

// One summary object, without its closing brace; sums (optional) replace the
// row's own sum columns.
void append_summary(ApiResponse& resp, Stmt& st, const DocSums* sums) {
    int64_t id = st.col_int(0), total = 0, paid = 0;
    doc_row_sums(st, 10, 11, sums, total, paid);
    int64_t remaining = total - paid;
    const char* status = st.col_text(4);
    const char* pay_status = doc_pay_status(status, "posted", total, paid);
    doc_put_int(resp, "{\"id\":", id);
    doc_put_text(resp, ",\"ref\":", st.col_text(1));
    doc_put_int(resp, ",\"name_id\":", st.col_int(2));
    doc_put_text(resp, ",\"vendor_name\":", st.col_text(3));
    doc_put_text(resp, ",\"status\":", status);
    doc_put_text(resp, ",\"pay_status\":", pay_status);
    doc_put_int(resp, ",\"bill_date\":", st.col_int(5));
    doc_put_int(resp, ",\"due_date\":", st.col_int(6));
    doc_put_text(resp, ",\"terms\":", st.col_text(7));
    doc_put_text(resp, ",\"memo\":", st.col_text(8));
    doc_put_int(resp, ",\"post_tx_id\":", st.col_int(9));
    doc_put_int(resp, ",\"total_cents\":", total);
    doc_put_int(resp, ",\"paid_cents\":", paid);
    doc_put_int(resp, ",\"remaining_cents\":", remaining);
}

void append_lines(ApiResponse& resp, int64_t id) {
    Stmt st(db_conn(),
            "SELECT l.id,l.sort_order,l.description,l.quantity_e4,l.unit_price_e4,l.amount_cents,l.account_id,"
            "COALESCE(a.name,'') FROM bill_lines l LEFT JOIN accounts a ON a.id=l.account_id "
            "WHERE l.bill_id=? ORDER BY l.sort_order,l.id");
    st.bind(1, id);
    api_append_raw(resp, ",\"lines\":[");
    for (int n = 0; st.row(); n++) {
        if (n) api_append_raw(resp, ",");
        doc_put_int(resp, "{\"id\":", st.col_int(0));
        doc_put_int(resp, ",\"sort_order\":", st.col_int(1));
        doc_put_text(resp, ",\"description\":", st.col_text(2));
        doc_put_int(resp, ",\"quantity_e4\":", st.col_int(3));
        doc_put_int(resp, ",\"unit_price_e4\":", st.col_int(4));
        doc_put_int(resp, ",\"amount_cents\":", st.col_int(5));
        doc_put_int(resp, ",\"account_id\":", st.col_int(6));
        doc_put_text(resp, ",\"account_name\":", st.col_text(7));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

}  // namespace

void bill_answer(ApiResponse& resp, uint32_t status, int64_t id) {
    Stmt st(db_conn(), SUMMARY_COLUMNS "AND b.id=?");
    st.bind(1, id);
    if (!st || !st.row()) return api_set_error(resp, 404, "not found");
    api_reset(resp, status);
    append_summary(resp, st, nullptr);
    append_lines(resp, id);
    doc_append_payments(kBillFamily, resp, id);
    api_append_raw(resp, "}");
}

void bill_answer_list(ApiResponse& resp, const char* status, int64_t vendor) {
    // One text per filter, so that each uses its own index; the whole list
    // takes all sums in one pass (see invoice_answer_list).
    static const char* const kSql[] = {
        SUMMARY_COLUMNS_NO_SUMS "ORDER BY b.bill_date DESC,b.id DESC",
        SUMMARY_COLUMNS "AND b.status=?1 ORDER BY b.bill_date DESC,b.id DESC",
        SUMMARY_COLUMNS "AND b.name_id=?2 ORDER BY b.bill_date DESC,b.id DESC",
        SUMMARY_COLUMNS "AND b.status=?1 AND b.name_id=?2 ORDER BY b.bill_date DESC,b.id DESC",
        SUMMARY_COLUMNS "ORDER BY b.bill_date DESC,b.id DESC",
    };
    doc_answer_list(kBillFamily, kSql, status, vendor, append_summary, resp);
}

#undef SUMMARY_COLUMNS_NO_SUMS
#undef SUMMARY_COLUMNS
#undef SUMMARY_SELECT

}  // namespace kesta
