// Estimate summaries and full estimates as JSON, with what has been invoiced
// of each and the invoices made from it.

#include <cstring>
#include <string>

#include "db/connection.h"
#include "db/stmt.h"
#include "invoices/invoice_json.h"
#include "estimates/estimates.h"

namespace kesta {

namespace {

// The summary columns. What has been invoiced is summed once per estimate in
// one pass over the invoices made from estimates (invoices have no index on
// estimate_id); the line sums go through the estimate_lines index.
#define SUMMARY_SELECT                                                                                              \
    "WITH made(estimate_id,cents) AS (SELECT i.estimate_id,SUM(l.amount_cents) FROM invoices i "                  \
    "JOIN invoice_lines l ON l.invoice_id=i.id WHERE i.estimate_id IS NOT NULL AND i.deleted_at IS NULL AND "     \
    "i.status<>'void' GROUP BY i.estimate_id) "                                                                   \
    "SELECT e.id,e.number,e.name_id,COALESCE(n.name,''),e.status,e.issue_date,COALESCE(e.expiry_date,0),e.memo,"   \
    "(SELECT COALESCE(SUM(x.amount_cents),0) FROM estimate_lines x WHERE x.estimate_id=e.id),"                     \
    "COALESCE(e.tax_rate_id,0),e.tax_rate_name,e.tax_rate_e4,e.tax_cents,COALESCE(m.cents,0),"                     \
    "COALESCE(e.last_emailed_at,0),e.last_emailed_to,e.bill_to "                                                   \
    "FROM estimates e LEFT JOIN names n ON n.id=e.name_id LEFT JOIN made m ON m.estimate_id=e.id "                 \
    "WHERE e.deleted_at IS NULL "

// One summary object, without its closing brace.
void append_summary(ApiResponse& resp, Stmt& st) {
    // Column numbers follow SUMMARY_SELECT: 8 is the line sum, 12 the stored tax and 13 the line
    // total of the undeleted, non-void invoices made from the estimate, which the COALESCE turns
    // into 0 when there are none.
    int64_t subtotal = st.col_int(8), tax = st.col_int(12), invoiced = st.col_int(13);
    const char* status = st.col_text(4);
    // The invoicing state is derived; the user's status shows until something is invoiced.
    const char* display = invoiced <= 0 ? status : invoiced < subtotal ? "partially_invoiced" : "converted";
    // The object opens here and is left open, so that estimate_answer can add its detail members
    // and the list can close each summary at once.
    doc_put_int(resp, "{\"id\":", st.col_int(0));
    doc_put_text(resp, ",\"number\":", st.col_text(1));
    doc_put_int(resp, ",\"name_id\":", st.col_int(2));
    doc_put_text(resp, ",\"customer_name\":", st.col_text(3));
    doc_put_text(resp, ",\"status\":", status);
    // With a subtotal of 10000 cents, 0 invoiced shows the stored status, 4000 shows
    // partially_invoiced, and 10000 or more shows converted.
    doc_put_text(resp, ",\"display_status\":", display);
    doc_put_int(resp, ",\"issue_date\":", st.col_int(5));
    doc_put_int(resp, ",\"expiry_date\":", st.col_int(6));
    doc_put_text(resp, ",\"memo\":", st.col_text(7));
    doc_put_int(resp, ",\"subtotal_cents\":", subtotal);
    // Column 9 is 0 when the estimate has no tax rate.
    doc_put_positive(resp, ",\"tax_rate_id\":", st.col_int(9));
    doc_put_text(resp, ",\"tax_rate_name\":", st.col_text(10));
    doc_put_int(resp, ",\"tax_rate_e4\":", st.col_int(11));
    doc_put_int(resp, ",\"tax_cents\":", tax);
    // The total is not stored: it is the line sum plus the stored tax.
    doc_put_int(resp, ",\"total_cents\":", subtotal + tax);
    doc_put_int(resp, ",\"invoiced_cents\":", invoiced);
    // Remaining is measured against the subtotal without tax, the same base that
    // estimate_make_invoice splits into parts.
    doc_put_int(resp, ",\"remaining_cents\":", subtotal - invoiced);
    doc_put_positive(resp, ",\"last_emailed_at\":", st.col_int(14));
    doc_put_text(resp, ",\"last_emailed_to\":", st.col_text(15));
}


// The invoices made from the estimate that are not deleted (void ones too).
void append_invoices(ApiResponse& resp, int64_t id) {
    // Void invoices are listed here with their status, even though the summary no longer counts
    // their amounts as invoiced. An invoice's total is its tax plus its line sum.
    Stmt st(db_conn(),
            "SELECT i.id,i.number,i.status,i.issue_date,i.tax_cents+"
            "(SELECT COALESCE(SUM(l.amount_cents),0) FROM invoice_lines l WHERE l.invoice_id=i.id) "
            "FROM invoices i WHERE i.estimate_id=? AND i.deleted_at IS NULL ORDER BY i.issue_date,i.id");
    st.bind(1, id);
    api_append_raw(resp, ",\"invoices\":[");
    // n counts the rows, so only objects after the first get a leading comma.
    for (int n = 0; st.row(); n++) {
        doc_put_int(resp, n ? ",{\"id\":" : "{\"id\":", st.col_int(0));
        doc_put_text(resp, ",\"number\":", st.col_text(1));
        doc_put_text(resp, ",\"status\":", st.col_text(2));
        doc_put_int(resp, ",\"issue_date\":", st.col_int(3));
        doc_put_int(resp, ",\"total_cents\":", st.col_int(4));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

}  // namespace

void estimate_answer(ApiResponse& resp, uint32_t status, int64_t id) {
    // The id condition is added after the deleted_at test, so a deleted estimate answers 404.
    Stmt st(db_conn(), SUMMARY_SELECT "AND e.id=?1");
    st.bind(1, id);
    // A statement that failed to prepare also answers "not found".
    if (!st || !st.row()) return api_set_error(resp, 404, "not found");
    api_reset(resp, status);
    append_summary(resp, st);
    // Column 16 is selected for every summary, but bill_to is written only in the full estimate.
    doc_put_text(resp, ",\"bill_to\":", st.col_text(16));
    // The taxable subtotal sums only the lines whose taxable flag is nonzero, and is 0 when there
    // are none.
    doc_put_int(resp, ",\"taxable_subtotal_cents\":",
            db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM estimate_lines WHERE estimate_id=? AND "
                          "taxable<>0",
                          id, 0));
    doc_append_priced_lines(resp, "estimate_lines", "estimate_id", id);
    append_invoices(resp, id);
    // Closes the object that append_summary opened.
    api_append_raw(resp, "}");
}

void estimate_answer_list(ApiResponse& resp, const char* status, int64_t customer) {
    // An empty ?1 turns the status filter off, and a ?2 of zero or less turns the customer filter
    // off. Newest issue date comes first, then the highest id.
    Stmt st(db_conn(), SUMMARY_SELECT "AND (?1='' OR e.status=?1) AND (?2<=0 OR e.name_id=?2) "
                                      "ORDER BY e.issue_date DESC,e.id DESC");
    // A null status binds as the empty string, which means no status filter.
    st.bind(1, status ? status : "").bind(2, customer);
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (int n = 0; st.row(); n++) {
        if (n) api_append_raw(resp, ",");
        append_summary(resp, st);
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

#undef SUMMARY_SELECT

}  // namespace kesta
