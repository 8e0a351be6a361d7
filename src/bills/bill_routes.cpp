// Bill routes: list, read, create, edit, post, void and delete bills, and
// the table that also dispatches the payment routes (bill_payments.cpp and,
// shared with invoices, invoices/payment_routes.cpp).
//
// Every change follows the invoices' shape: validate (a refusal writes
// nothing), open the request transaction, take the audit snapshot, write,
// keep the posting in step on accrual books, record, commit, answer.

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "api/route_table.h"
#include "audit/audit.h"
#include "bills/bills.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/doc_lifecycle.h"
#include "invoices/doc_requests.h"
#include "invoices/invoice_audit.h"
#include "invoices/payments.h"
#include "ledger/transactions.h"

namespace kesta {

namespace {

// route_family uses this prefix to match the literal paths and the "{id}" patterns in kRoutes.
constexpr const char* kPrefix = "/api/bills";
constexpr const char* kExpenseOnly = "bill lines must use expense accounts";

// Builds the bill's posting header from the bill as stored: its date, reference and vendor. The
// memo is the bill's memo; if that is empty it is "Bill " plus the ref, and if the ref is also
// empty it is "Bill". For example, an empty memo with ref "A-17" gives "Bill A-17".
PostingText bill_text(const BillRow& bill) {
    PostingText t;
    t.date = bill.fields.bill_date;
    t.memo = !bill.fields.memo.empty() ? bill.fields.memo
             : bill.fields.ref.empty() ? std::string("Bill")
                                       : "Bill " + bill.fields.ref;
    t.reference = bill.fields.ref;
    t.name_id = bill.fields.name_id;
    return t;
}

// --- reading a request -------------------------------------------------------------

bool read_header(const char* body, BillFields& f, ApiResponse& resp) {
    // doc_read_text writes the refusal itself. The || chain stops at the first text that is too
    // long.
    if (!doc_read_text(body, "ref", 64, "bill numbers must be 64 characters or fewer", f.ref, resp) ||
        !doc_read_text(body, "terms", 64, "terms must be 64 characters or fewer", f.terms, resp) ||
        !doc_read_text(body, "memo", 255, "memos must be 255 characters or fewer", f.memo, resp))
        return false;
    // Missing numbers read as 0. check_vendor_and_dates refuses a 0 vendor or bill date; a 0 due
    // date means none.
    f.name_id = json_read_int(body, "name_id", 0);
    f.bill_date = json_read_int(body, "bill_date", 0);
    f.due_date = json_read_int(body, "due_date", 0);
    return true;
}

// Vendor and dates; false with the refusal written.
bool check_vendor_and_dates(const BillFields& f, ApiResponse& resp) {
    if (f.name_id <= 0) {
        api_set_error(resp, 400, "name_id (vendor) required");
        return false;
    }
    // Any row in names passes as a vendor.
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM names WHERE id=?)", f.name_id, 0)) {
        api_set_error(resp, 400, "vendor not found");
        return false;
    }
    if (f.bill_date == 0) {
        api_set_error(resp, 400, "bill_date required");
        return false;
    }
    // The bill date becomes the posting's date: it must be one the ledger accepts.
    if (!tx_date_valid(f.bill_date)) {
        api_set_error(resp, 400, "bill_date must be a calendar date from 19000101 to 29991231");
        return false;
    }
    // A due date of 0 is allowed and is stored as NULL through NULLIF.
    if (f.due_date != 0 && !tx_date_valid(f.due_date)) {
        api_set_error(resp, 400, "due_date must be a calendar date from 19000101 to 29991231");
        return false;
    }
    return true;
}

bool parse_lines(const char* body, std::vector<DocumentLine>& lines, ApiResponse& resp) {
    // doc_read_lines refuses more than 128 lines or an amount that is too large, and writes the
    // refusal.
    if (!doc_read_lines(body, lines, "bill line amount is too large", "a bill can have at most 128 lines", resp))
        return false;
    // Bill lines carry no product and no tax.
    for (DocumentLine& l : lines) {
        // Whatever product or taxable flag the request sent is cleared.
        l.product_id = 0;
        l.taxable = false;
    }
    return true;
}

// --- finishing a change ----------------------------------------------------------------

bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// Used once writes have been made: rolling back the request transaction drops them before the
// refusal is answered.
void refuse_after_writes(ApiResponse& resp, uint32_t status, const char* message) {
    api_txn_rollback();
    api_set_error(resp, status, message);
}

void finish(const DocAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp, uint32_t status,
            int64_t answer_id) {
    // On success the answer is the bill given by answer_id, built by bill_answer.
    doc_finish(audit, op, action, ok, resp, status, bill_answer, answer_id);
}

DocAudit audit_begin(int64_t id, const std::vector<int64_t>& txs, unsigned kinds) {
    // The snapshot is scoped to the one bill and the given transactions; create passes id 0
    // because the bill does not exist yet.
    return doc_audit_begin(kBillFamily, std::vector<int64_t>{id}, txs, kinds, false);
}

// --- routes ------------------------------------------------------------------------------

void list_bills(const ApiRequest& req, ApiResponse& resp) {
    char status[16];
    // When status is missing or cannot be read, the empty string filters nothing.
    if (!query_read_string(req.query, "status", status, sizeof status)) status[0] = 0;
    // A vendor of 0 filters nothing.
    bill_answer_list(resp, status, query_read_int(req.query, "vendor", 0));
}

void create_bill(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    BillFields f;
    // Validation writes nothing, so these refusals need no rollback.
    if (!read_header(body, f, resp) || !check_vendor_and_dates(f, resp)) return;
    std::vector<DocumentLine> lines;
    if (!parse_lines(body, lines, resp) || !doc_line_types_ok(kBillFamily, lines, kExpenseOnly, resp)) return;

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "bill.create";
    // A new bill is a draft with no posting, so only documents and lines are snapshotted.
    DocAudit audit = audit_begin(0, {}, kAuditDocuments | kAuditLines);
    int64_t op = open_operation(action, "Created bill");
    int64_t id = 0;
    {
        // Every new bill starts as a draft, and NULLIF stores a due date of 0 as NULL.
        Stmt st(db_conn(),
                "INSERT INTO bills(ref,name_id,status,bill_date,due_date,terms,memo) "
                "VALUES(?,?,'draft',?,NULLIF(?,0),?,?) RETURNING id");
        st.bind(1, f.ref).bind(2, f.name_id).bind(3, f.bill_date).bind(4, f.due_date).bind(5, f.terms);
        st.bind(6, f.memo);
        if (st.row()) id = st.col_int(0);
        while (st.row()) {
        }
    }
    // Lines are written only once the bill's id is known.
    bool ok = id > 0 && doc_write_lines(kBillFamily, id, lines);
    // 201 answers with the new bill.
    finish(audit, op, action, ok, resp, 201, id);
}

void get_bill(int64_t id, const ApiRequest&, ApiResponse& resp) { bill_answer(resp, 200, id); }

void update_bill(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    BillRow bill;
    if (!bill_find(id, bill)) return api_set_error(resp, 404, "not found");
    // Drafts and posted bills can be edited; a void one cannot.
    if (bill.status == "void") return api_set_error(resp, 409, "voided bill cannot be edited");
    BillFields f;
    if (!read_header(body, f, resp) || !check_vendor_and_dates(f, resp)) return;
    std::vector<DocumentLine> lines;
    if (!parse_lines(body, lines, resp) || !doc_line_types_ok(kBillFamily, lines, kExpenseOnly, resp)) return;
    int64_t paid = doc_paid_cents(kBillFamily, id);
    // On a posted bill the new line total must still cover what has been paid; for example, 6000
    // paid with new lines of 5000 is refused. Drafts skip this check.
    if (bill.status == "posted" && doc_line_sum(lines) < paid)
        return api_set_error(resp, 409, "bill total is below payments already applied; remove a payment first");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "bill.update";
    // Only a posted bill on accrual books has a posting to keep in step, so on cash books this
    // stays false even for a posted bill.
    bool posted = bill.status == "posted" && books_accrual();
    // The posting transaction and its kinds join the snapshot only when the posting may be
    // rewritten.
    DocAudit audit = audit_begin(id, {bill.post_tx_id},
                                 kAuditDocuments | kAuditLines | (posted ? doc_posting_kinds(kBillFamily) : 0u));
    int64_t op = open_operation(action, "Updated bill");
    // Taken before any write so that doc_edit_keep_posting can compare the bill before and after
    // the edit.
    DocEditCheck before = doc_edit_check_begin(kBillFamily, id);
    bool ok = true;
    {
        Stmt st(db_conn(),
                "UPDATE bills SET ref=?2,name_id=?3,bill_date=?4,due_date=NULLIF(?5,0),terms=?6,memo=?7 WHERE id=?1");
        st.bind(1, id).bind(2, f.ref).bind(3, f.name_id).bind(4, f.bill_date).bind(5, f.due_date).bind(6, f.terms);
        st.bind(7, f.memo);
        // run is true only when the update steps to SQLITE_DONE.
        ok = run(st);
    }
    ok = ok && doc_write_lines(kBillFamily, id, lines);
    DocEditState state;
    state.posted = posted;
    state.post_tx_id = bill.post_tx_id;
    // A change of bill date is reported so the posting's date can follow it.
    state.date_changed = f.bill_date != bill.fields.bill_date;
    // The amount paid goes along with the message below, which is the refusal used when lines
    // change on a bill that has payments.
    state.paid = paid;
    state.cash_lock = "a bill's lines can't change once it has a payment; remove the payments first";
    // A non-null result is a refusal. The writes already made are rolled back and the refusal is
    // answered with 409.
    if (const char* refusal = doc_edit_keep_posting(kBillFamily, {bill_post, bill_refresh_posting}, id, before, state, ok))
        return refuse_after_writes(resp, 409, refusal);
    finish(audit, op, action, ok, resp, 200, id);
}

void delete_bill(int64_t id, const ApiRequest&, ApiResponse& resp) {
    // Deleting is shared with invoices; only a draft is accepted, with the message given here.
    doc_delete_draft(kBillFamily, id, "only a draft can be deleted; void a posted bill instead", "Deleted draft bill",
                     resp);
}

void post_bill(int64_t id, const ApiRequest&, ApiResponse& resp) {
    // The action, the operation text and the three refusals used by the shared issue path.
    static const DocIssue kPost = {"bill.post", "Posted bill", "only a draft can be posted", "bill total must be positive",
                                   kExpenseOnly};
    // Posting goes through bill_post, and bill_refresh_posting brings an existing posting in step.
    doc_issue(kBillFamily, bill_answer, {bill_post, bill_refresh_posting}, kPost, id, resp);
}

void void_bill(int64_t id, const ApiRequest&, ApiResponse& resp) {
    // Voiding a bill that has payments is refused with this message.
    doc_void(kBillFamily, bill_answer, id, "remove payments before voiding a paid bill", "Voided bill", resp);
}

void unpay_bill(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    // Removing a payment is shared with invoices, with bill_answer building the answer.
    doc_unpay(kBillFamily, bill_answer, id, req, resp);
}

// Applies a register withdrawal to bills through the shared invoice path.
void apply_withdrawal(const ApiRequest& req, ApiResponse& resp) { doc_apply(kBillFamily, req, resp); }

// Answers the applications of a transaction through the shared invoice path, for the bill family.
void tx_applications(const ApiRequest& req, ApiResponse& resp) { doc_tx_applications(kBillFamily, req, resp); }

// --- dispatch ------------------------------------------------------------------------------

const FamilyRoute kRoutes[] = {
    {"GET", "/api/bills/tx-applications", tx_applications, nullptr},
    {"POST", "/api/bills/apply", apply_withdrawal, nullptr},
    {"GET", "/api/bills", list_bills, nullptr},
    {"POST", "/api/bills", create_bill, nullptr},
    {"GET", "{id}", nullptr, get_bill},
    {"PUT", "{id}", nullptr, update_bill},
    {"DELETE", "{id}", nullptr, delete_bill},
    {"POST", "{id}/post", nullptr, post_bill},
    {"POST", "{id}/void", nullptr, void_bill},
    {"POST", "{id}/pay", nullptr, bill_pay},
    {"POST", "{id}/unpay", nullptr, unpay_bill},
};

}  // namespace

// Only live rows are found: a row with deleted_at set reads as missing. A NULL due date or posting
// reads as 0.
bool bill_find(int64_t id, BillRow& out) {
    Stmt st(db_conn(),
            "SELECT ref,name_id,status,bill_date,COALESCE(due_date,0),terms,memo,COALESCE(post_tx_id,0) "
            "FROM bills WHERE id=? AND deleted_at IS NULL");
    st.bind(1, id);
    // On a failed statement or no row, out is left untouched.
    if (!st || !st.row()) return false;
    out.id = id;
    out.fields.ref = st.col_text(0);
    out.fields.name_id = st.col_int(1);
    out.status = st.col_text(2);
    out.fields.bill_date = st.col_int(3);
    out.fields.due_date = st.col_int(4);
    out.fields.terms = st.col_text(5);
    out.fields.memo = st.col_text(6);
    out.post_tx_id = st.col_int(7);
    return true;
}

int64_t bill_post(int64_t bill_id) {
    BillRow bill;
    // -1 when the bill is not live, the same value as a failed write.
    if (!bill_find(bill_id, bill)) return -1;
    return doc_post(kBillFamily, bill_id, bill_text(bill));
}

// False when the bill is not live; otherwise the shared refresh, using the bill's current text.
bool bill_refresh_posting(int64_t bill_id, int64_t tx_id) {
    BillRow bill;
    if (!bill_find(bill_id, bill)) return false;
    return doc_refresh_posting(kBillFamily, bill_id, tx_id, bill_text(bill));
}

// The shared conversion, posting each bill through bill_post.
int bill_post_all_posted(DocConversion& out) { return doc_post_all_issued(kBillFamily, bill_post, out); }

// Entry point for every /api/bills request.
void bills_route(const ApiRequest& req, ApiResponse& resp) { route_family(kRoutes, kPrefix, req, resp); }

}  // namespace kesta
