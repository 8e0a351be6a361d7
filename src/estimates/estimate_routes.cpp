// Estimate routes: list, read, create, edit, delete and mark estimates, and
// the table that also dispatches the making of invoices
// (estimate_invoice.cpp). E-mail has routes of its own elsewhere; its path
// answers "not found" here until it exists.
//
// Every change follows one shape: validate (a refusal writes nothing), open
// the request transaction, take the estimate audit snapshot, write, record,
// commit, answer.

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "api/route_table.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "estimates/estimates.h"
#include "invoices/doc_family.h"
#include "invoices/doc_requests.h"
#include "invoices/invoice_json.h"
#include "invoices/document_lines.h"
#include "invoices/invoices.h"

namespace kesta {

namespace {

// route_family joins this prefix with the paths in kRoutes.
constexpr const char* kPrefix = "/api/estimates";
// Characters are counted with json_count_chars, so the limit is not a byte count.
constexpr size_t kNumberMax = 64;
constexpr const char* kNumberTooLong = "estimate numbers must be 64 characters or fewer";
constexpr const char* kIncomeOnly = "estimate lines must use income accounts";
constexpr const char* kLineLimit = "an estimate can have at most 128 lines";
// Names the line table and its estimate key column for doc_write_lines.
constexpr DocLineTable kLineTable = {"estimate_lines", "estimate_id", "estimate_line", true};

// --- reading a request -------------------------------------------------------------

struct EstimateFields {
    std::string number, memo, bill_to;
    int64_t name_id = 0;
    int64_t issue_date = 0;
    // Stored as NULL through NULLIF when it is 0.
    int64_t expiry_date = 0;  // 0: none
};

// The header members, their limits, the customer and the dates; false with
// the refusal written.
bool read_header(const char* body, EstimateFields& f, ApiResponse& resp) {
    // An empty number passes here: create fills it with the next number, and update refuses it.
    if (!doc_read_text(body, "number", kNumberMax, kNumberTooLong, f.number, resp) ||
        !doc_read_text(body, "memo", 255, "memos must be 255 characters or fewer", f.memo, resp) ||
        !doc_read_text(body, "bill_to", 1000, "bill-to addresses must be 1000 characters or fewer", f.bill_to,
                       resp))
        return false;
    // An absent integer reads as 0, which the checks below treat as missing.
    f.name_id = json_read_int(body, "name_id", 0);
    f.issue_date = json_read_int(body, "issue_date", 0);
    f.expiry_date = json_read_int(body, "expiry_date", 0);
    if (f.name_id <= 0) {
        api_set_error(resp, 400, "name_id (customer) required");
        return false;
    }
    // The check only looks for a row in names with this id.
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM names WHERE id=?)", f.name_id, 0)) {
        api_set_error(resp, 400, "customer not found");
        return false;
    }
    if (f.issue_date == 0) {
        api_set_error(resp, 400, "issue_date required");
        return false;
    }
    // Dates are shown and sorted on; a value that is no calendar date would
    // show as nonsense.
    if (!estimate_date_valid(f.issue_date)) {
        api_set_error(resp, 400, "issue_date must be a calendar date from 19000101 to 29991231");
        return false;
    }
    // The expiry date is optional, and nothing checks that it falls after the issue date.
    if (f.expiry_date != 0 && !estimate_date_valid(f.expiry_date)) {
        api_set_error(resp, 400, "expiry_date must be a calendar date from 19000101 to 29991231");
        return false;
    }
    return true;
}

// The lines with the estimate's refusal texts, their accounts and products.
bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// The answer is wrapped in a callback for estimate_finish, so estimate_answer builds it from the
// database rather than from the request.
auto answer_estimate(uint32_t status, int64_t id) {
    return [status, id](ApiResponse& resp) { estimate_answer(resp, status, id); };
}

// --- routes ------------------------------------------------------------------------------

void next_number(const ApiRequest&, ApiResponse& resp) {
    doc_answer_number(resp, estimate_next_number());
}

void list_estimates(const ApiRequest& req, ApiResponse& resp) {
    char status[16];
    // When the status can't be read, the list is not filtered by status.
    if (!query_read_string(req.query, "status", status, sizeof status)) status[0] = 0;
    // A customer of 0, the default, lists estimates for every customer.
    estimate_answer_list(resp, status, query_read_int(req.query, "customer", 0));
}

void create_estimate(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    EstimateFields f;
    if (!read_header(body, f, resp)) return;
    // A generated number is held to the same 64-character limit as one that was given.
    if (f.number.empty()) {
        f.number = estimate_next_number();
        if (json_count_chars(f.number.c_str()) > kNumberMax) return api_set_error(resp, 400, kNumberTooLong);
    }
    std::vector<DocumentLine> lines;
    TaxSnapshot tax;
    if (!doc_read_taxed_lines(body, "estimates", 0, kLineLimit, kIncomeOnly, lines, tax, resp)) return;

    // All validation comes before this point, so a refusal opens no transaction and writes
    // nothing.
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "estimate.create";
    // The audit snapshot gets id 0 because the estimate row does not exist yet.
    EstimateAudit audit = estimate_audit_begin(0, kEstAuditEstimate | kEstAuditLines);
    int64_t op = open_operation(action, "Created estimate");
    int64_t id = 0;
    {
        // A new estimate always starts as draft. An expiry of 0 and a tax rate id of 0 or less are
        // both stored as NULL.
        Stmt st(db_conn(),
                "INSERT INTO estimates(number,name_id,status,issue_date,expiry_date,memo,bill_to,tax_rate_id,"
                "tax_rate_name,tax_rate_e4,tax_cents) VALUES(?1,?2,'draft',?3,NULLIF(?4,0),?5,?6,"
                "CASE WHEN ?7>0 THEN ?7 END,?8,?9,?10) RETURNING id");
        st.bind(1, f.number).bind(2, f.name_id).bind(3, f.issue_date).bind(4, f.expiry_date).bind(5, f.memo);
        st.bind(6, f.bill_to).bind(7, tax.tax_rate_id).bind(8, tax.tax_rate_name).bind(9, tax.tax_rate_e4);
        st.bind(10, tax.tax_cents);
        // The first row carries the new id. The loop keeps stepping until no row remains, so the
        // INSERT runs to its end before the lines are written.
        if (st && st.row()) id = st.col_int(0);
        while (st && st.row()) {
        }
    }
    // Lines are written only once the row exists.
    bool ok = id > 0 && doc_write_lines(kLineTable, id, lines);
    // The number used is saved to the setting last_estimate_number under the same operation.
    if (ok) settings_set_recorded(op, action, "last_estimate_number", f.number.c_str());
    estimate_finish(audit, op, action, ok, resp, answer_estimate(201, id));
}

void get_estimate(int64_t id, const ApiRequest&, ApiResponse& resp) { estimate_answer(resp, 200, id); }

void update_estimate(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    EstimateRow est;
    // An unknown id answers 404 before the body is read.
    if (!estimate_find(id, est)) return api_set_error(resp, 404, "not found");
    EstimateFields f;
    if (!read_header(body, f, resp)) return;
    // Update needs an explicit number, unlike create.
    if (f.number.empty()) return api_set_error(resp, 400, "number required");
    std::vector<DocumentLine> lines;
    TaxSnapshot tax;
    if (!doc_read_taxed_lines(body, "estimates", id, kLineLimit, kIncomeOnly, lines, tax, resp)) return;
    // If 6000 cents have been invoiced, new lines summing to 5000 are refused with 409, while 6000
    // is accepted and leaves nothing remaining.
    if (doc_line_sum(lines) < estimate_invoiced_cents(id))
        return api_set_error(resp, 409, "the estimate total is below what has been invoiced from it");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "estimate.update";
    EstimateAudit audit = estimate_audit_begin(id, kEstAuditEstimate | kEstAuditLines);
    int64_t op = open_operation(action, "Updated estimate");
    bool ok = false;
    {
        Stmt st(db_conn(),
                "UPDATE estimates SET number=?2,name_id=?3,issue_date=?4,expiry_date=NULLIF(?5,0),memo=?6,bill_to=?7,"
                "tax_rate_id=CASE WHEN ?8>0 THEN ?8 END,tax_rate_name=?9,tax_rate_e4=?10,tax_cents=?11 WHERE id=?1");
        st.bind(1, id).bind(2, f.number).bind(3, f.name_id).bind(4, f.issue_date).bind(5, f.expiry_date);
        st.bind(6, f.memo).bind(7, f.bill_to).bind(8, tax.tax_rate_id).bind(9, tax.tax_rate_name);
        st.bind(10, tax.tax_rate_e4).bind(11, tax.tax_cents);
        // run succeeds only when the statement prepared and stepped to SQLITE_DONE.
        ok = run(st);
    }
    // The lines are written only if the header update succeeded.
    ok = ok && doc_write_lines(kLineTable, id, lines);
    // The setting changes only when the number itself changed.
    if (ok && f.number != est.number) settings_set_recorded(op, action, "last_estimate_number", f.number.c_str());
    estimate_finish(audit, op, action, ok, resp, answer_estimate(200, id));
}

void delete_estimate(int64_t id, const ApiRequest&, ApiResponse& resp) {
    EstimateRow est;
    if (!estimate_find(id, est)) return api_set_error(resp, 404, "not found");
    // Deleted or void invoices do not block deletion. These are the same invoices that are no
    // longer counted as invoiced.
    if (db_scalar_int("SELECT EXISTS(SELECT 1 FROM invoices WHERE estimate_id=? AND deleted_at IS NULL AND "
                      "status<>'void')",
                      id, 0))
        return api_set_error(resp, 409, "invoices were made from this estimate; delete or void them first");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "estimate.delete";
    EstimateAudit audit = estimate_audit_begin(id, kEstAuditEstimate);
    int64_t op = open_operation(action, "Deleted estimate");
    // The row is kept and stamped with Unix seconds in deleted_at. The summary queries skip
    // stamped rows, and later lookups answer 404.
    Stmt st(db_conn(), "UPDATE estimates SET deleted_at=strftime('%s','now') WHERE id=?");
    st.bind(1, id);
    bool ok = run(st);
    // A deleted estimate has nothing left to show, so the answer is a plain ok.
    estimate_finish(audit, op, action, ok, resp, [](ApiResponse& r) {
        api_reset(r, 200);
        api_append_ok(r);
    });
}

void set_status(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    EstimateRow est;
    if (!estimate_find(id, est)) return api_set_error(resp, 404, "not found");
    char status[16];
    bool cut = false;
    int found = json_read_string(api_body_text(req), "status", status, sizeof status, &cut);
    // Only these stored statuses can be set. partially_invoiced and converted are derived when the
    // estimate is shown, never stored.
    static const char* const kStatuses[] = {"draft", "sent", "accepted", "declined"};
    bool known = false;
    // The status must be found and not truncated. A value longer than 15 characters is cut and
    // therefore matches none of these.
    for (const char* s : kStatuses) known = known || (found == 1 && !cut && strcmp(status, s) == 0);
    if (!known) return api_set_error(resp, 400, "status is draft, sent, accepted or declined");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "estimate.status";
    EstimateAudit audit = estimate_audit_begin(id, kEstAuditEstimate);
    // The operation's description carries the new status, for example "Marked estimate sent".
    int64_t op = open_operation(action, (std::string("Marked estimate ") + status).c_str());
    Stmt st(db_conn(), "UPDATE estimates SET status=? WHERE id=?");
    st.bind(1, status).bind(2, id);
    bool ok = run(st);
    estimate_finish(audit, op, action, ok, resp, answer_estimate(200, id));
}

// --- dispatch ------------------------------------------------------------------------------

const FamilyRoute kRoutes[] = {
    {"GET", "/api/estimates/next-number", next_number, nullptr},
    {"GET", "/api/estimates", list_estimates, nullptr},
    {"POST", "/api/estimates", create_estimate, nullptr},
    {"GET", "{id}", nullptr, get_estimate},
    {"PUT", "{id}", nullptr, update_estimate},
    {"DELETE", "{id}", nullptr, delete_estimate},
    {"POST", "{id}/status", nullptr, set_status},
    {"POST", "{id}/invoice", nullptr, estimate_make_invoice},
};

}  // namespace

// The {id} entries leave the third place null and put their handler, which takes the id, in the
// fourth.
void estimates_route(const ApiRequest& req, ApiResponse& resp) { route_family(kRoutes, kPrefix, req, resp); }

}  // namespace kesta
