// Invoice routes: list, read, create, edit, issue, void and delete invoices,
// and the table that also dispatches the payment routes (payment_routes.cpp).
// E-mail has routes of its own elsewhere; its path answers "not found" here
// until it exists.
//
// Every change follows one shape: validate (a refusal writes nothing), open
// the request transaction, take the invoice audit snapshot, write, keep the
// posting transaction in step on accrual books, record, commit, answer.

#include "invoices/invoice_routes.h"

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
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/doc_lifecycle.h"
#include "invoices/doc_requests.h"
#include "invoices/document_lines.h"
#include "invoices/invoice_audit.h"
#include "invoices/invoice_json.h"
#include "invoices/invoices.h"
#include "invoices/payments.h"
#include "ledger/transactions.h"

namespace kesta {

namespace {

constexpr const char* kPrefix = "/api/invoices";
// Invoice numbers are limited in characters as counted by json_count_chars, both when read and
// when a number is generated.
constexpr size_t kNumberMax = 64;

// --- reading a request -------------------------------------------------------------

// The header members and their length limits; false with the refusal written.
bool read_header(const char* body, InvoiceFields& f, ApiResponse& resp) {
    // The members are read in this order, and the first one that fails supplies the refusal; later
    // members are not read.
    if (!doc_read_text(body, "number", kNumberMax, "invoice numbers must be 64 characters or fewer", f.number, resp) ||
        !doc_read_text(body, "terms", 64, "terms must be 64 characters or fewer", f.terms, resp) ||
        !doc_read_text(body, "memo", 255, "memos must be 255 characters or fewer", f.memo, resp) ||
        !doc_read_text(body, "bill_to", 1000, "bill-to addresses must be 1000 characters or fewer", f.bill_to,
                       resp) ||
        !doc_read_text(body, "po_number", 64, "PO numbers must be 64 characters or fewer", f.po_number, resp))
        return false;
    // Missing members read as 0. A name_id or issue_date of 0 is refused by
    // check_customer_and_dates, and a due_date of 0 means no due date and is stored as NULL.
    f.name_id = json_read_int(body, "name_id", 0);
    f.issue_date = json_read_int(body, "issue_date", 0);
    f.due_date = json_read_int(body, "due_date", 0);
    return true;
}

// Customer and dates; false with the refusal written.
bool check_customer_and_dates(const InvoiceFields& f, ApiResponse& resp) {
    if (f.name_id <= 0) {
        api_set_error(resp, 400, "name_id (customer) required");
        return false;
    }
    // The customer only has to be an existing row of names.
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM names WHERE id=?)", f.name_id, 0)) {
        api_set_error(resp, 400, "customer not found");
        return false;
    }
    // An issue date of 0 means missing, while a due date of 0 is allowed.
    if (f.issue_date == 0) {
        api_set_error(resp, 400, "issue_date required");
        return false;
    }
    // The issue date becomes the posting's date: it must be one the ledger accepts.
    if (!tx_date_valid(f.issue_date) || (f.due_date != 0 && !tx_date_valid(f.due_date))) {
        api_set_error(resp, 400, "invalid date");
        return false;
    }
    return true;
}

// These refusal texts are handed to doc_read_taxed_lines for both create and update.
constexpr const char* kLineLimit = "an invoice can have at most 128 lines";
constexpr const char* kIncomeOnly = "invoice lines must use income accounts";

// --- finishing a change ----------------------------------------------------------------

void refuse_after_writes(ApiResponse& resp, uint32_t status, const char* message) {
    // The rollback undoes every write already made in the request transaction before the error is
    // answered.
    api_txn_rollback();
    api_set_error(resp, status, message);
}

void finish(const InvoiceAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp, uint32_t status,
            int64_t answer_id) {
    // Passing invoice_answer lets a successful change answer the full invoice with the given
    // status.
    doc_finish(audit, op, action, ok, resp, status, invoice_answer, answer_id);
}

// This is true only when the statement prepared and stepped to completion; a failed prepare is
// false without a step.
bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// --- routes ------------------------------------------------------------------------------

void next_number(const ApiRequest&, ApiResponse& resp) {
    // The number is only proposed here; it becomes the last number when an insert or update
    // records it.
    doc_answer_number(resp, invoice_next_number());
}

void list_invoices(const ApiRequest& req, ApiResponse& resp) {
    char status[16];
    // A missing or unreadable status becomes "", which filters nothing, and a customer of 0
    // likewise filters nothing.
    if (!query_read_string(req.query, "status", status, sizeof status)) status[0] = 0;
    invoice_answer_list(resp, status, query_read_int(req.query, "customer", 0));
}

void create_invoice(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    InvoiceFields f;
    if (!read_header(body, f, resp) || !check_customer_and_dates(f, resp)) return;
    if (f.number.empty()) {
        // A generated number derives from the stored last number rather than from the request, so
        // its length is checked again.
        f.number = invoice_next_number();
        if (json_count_chars(f.number.c_str()) > kNumberMax)
            return api_set_error(resp, 400, "invoice numbers must be 64 characters or fewer");
    }
    std::vector<DocumentLine> lines;
    TaxSnapshot tax;
    // The id 0 marks the lines as belonging to a new invoice.
    if (!doc_read_taxed_lines(body, "invoices", 0, kLineLimit, kIncomeOnly, lines, tax, resp)) return;

    // Every check above runs before the transaction opens, so a refusal writes nothing.
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "invoice.create";
    // A draft posts nothing, so only invoices and lines are compared; the new rows are found as
    // ids above the snapshot's largest.
    InvoiceAudit audit = invoice_audit_begin(0, {}, kAuditInvoices | kAuditLines);
    int64_t op = open_operation(action, "Created invoice");
    int64_t id = invoice_insert_draft(op, action, f, lines, tax);
    // A failed insert returns id 0, which makes ok false; success answers 201 with the new
    // invoice.
    finish(audit, op, action, id > 0, resp, 201, id);
}

void get_invoice(int64_t id, const ApiRequest&, ApiResponse& resp) { invoice_answer(resp, 200, id); }

void update_invoice(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    InvoiceRow inv;
    if (!invoice_find(id, inv)) return api_set_error(resp, 404, "not found");
    // Draft and sent invoices may be edited, but voided ones may not.
    if (inv.status == "void") return api_set_error(resp, 409, "voided invoice cannot be edited");
    InvoiceFields f;
    if (!read_header(body, f, resp) || !check_customer_and_dates(f, resp)) return;
    // Unlike create, an update does not generate a missing number.
    if (f.number.empty()) return api_set_error(resp, 400, "number required");
    // The estimate link is kept from the stored row; the request cannot change it.
    f.estimate_id = inv.fields.estimate_id;
    std::vector<DocumentLine> lines;
    TaxSnapshot tax;
    if (!doc_read_taxed_lines(body, "invoices", id, kLineLimit, kIncomeOnly, lines, tax, resp)) return;
    int64_t paid = invoice_paid_cents(id);
    // Example: with 5000 already paid, new lines of 4000 plus 500 tax total 4500, which is below
    // 5000, so the edit is refused.
    if (inv.status == "sent" && doc_line_sum(lines) + tax.tax_cents < paid)
        return api_set_error(resp, 409, "invoice total is below payments already applied; remove a payment first");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "invoice.update";
    // Only a sent invoice on accrual books has a posting to keep in step, so only then are the
    // posting kinds added to the audit.
    bool posted = inv.status == "sent" && books_accrual();
    InvoiceAudit audit = invoice_audit_begin(
        id, {inv.post_tx_id}, kAuditInvoices | kAuditLines | (posted ? doc_posting_kinds(kInvoiceFamily) : 0u));
    int64_t op = open_operation(action, "Updated invoice");
    // This is taken before any write so that the posting check can compare the document before and
    // after the change.
    DocEditCheck before = doc_edit_check_begin(kInvoiceFamily, id);
    bool ok = true;
    {
        Stmt st(db_conn(),
                "UPDATE invoices SET number=?2,name_id=?3,issue_date=?4,due_date=NULLIF(?5,0),terms=?6,memo=?7,"
                "bill_to=?8,po_number=?9,tax_rate_id=CASE WHEN ?10>0 THEN ?10 END,tax_rate_name=?11,tax_rate_e4=?12,"
                "tax_cents=?13 WHERE id=?1");
        st.bind(1, id).bind(2, f.number).bind(3, f.name_id).bind(4, f.issue_date).bind(5, f.due_date);
        st.bind(6, f.terms).bind(7, f.memo).bind(8, f.bill_to).bind(9, f.po_number).bind(10, tax.tax_rate_id);
        st.bind(11, tax.tax_rate_name).bind(12, tax.tax_rate_e4).bind(13, tax.tax_cents);
        ok = run(st);
    }
    // The lines are rewritten only when the header update succeeded.
    ok = ok && invoice_write_lines(id, lines);
    // A changed number is recorded as the last one, so the next proposed number follows it.
    if (ok && f.number != inv.fields.number) settings_set_recorded(op, action, "last_invoice_number", f.number.c_str());
    DocEditState state;
    state.posted = posted;
    state.post_tx_id = inv.post_tx_id;
    state.date_changed = f.issue_date != inv.fields.issue_date;
    state.paid = paid;
    state.cash_lock = "an invoice's lines can't change once it has a payment; remove the payments first";
    // A refusal here comes after the header and lines were written, so it must roll them back and
    // answer 409.
    if (const char* refusal =
            doc_edit_keep_posting(kInvoiceFamily, {invoice_post, invoice_refresh_posting}, id, before, state, ok))
        return refuse_after_writes(resp, 409, refusal);
    finish(audit, op, action, ok, resp, 200, id);
}

void delete_invoice(int64_t id, const ApiRequest&, ApiResponse& resp) {
    // The family-wide helper carries out the whole deletion; this route only supplies the invoice
    // texts.
    doc_delete_draft(kInvoiceFamily, id, "only a draft can be deleted; void an issued invoice instead",
                     "Deleted draft invoice", resp);
}

void send_invoice(int64_t id, const ApiRequest&, ApiResponse& resp) {
    // The issue texts are built once, and the income-only rule is checked again at issue.
    static const DocIssue kIssue = {"invoice.send", "Issued invoice", "only a draft can be issued",
                                    "invoice total must be positive", kIncomeOnly};
    doc_issue(kInvoiceFamily, invoice_answer, {invoice_post, invoice_refresh_posting}, kIssue, id, resp);
}

void void_invoice(int64_t id, const ApiRequest&, ApiResponse& resp) {
    doc_void(kInvoiceFamily, invoice_answer, id, "remove payments before voiding a paid invoice", "Voided invoice", resp);
}

// --- dispatch ------------------------------------------------------------------------------

const FamilyRoute kRoutes[] = {
    {"GET", "/api/invoices/next-number", next_number, nullptr},
    {"GET", "/api/invoices/tx-applications", invoice_tx_applications, nullptr},
    {"POST", "/api/invoices/apply", invoice_apply, nullptr},
    {"GET", "/api/invoices", list_invoices, nullptr},
    {"POST", "/api/invoices", create_invoice, nullptr},
    {"GET", "{id}", nullptr, get_invoice},
    {"PUT", "{id}", nullptr, update_invoice},
    {"DELETE", "{id}", nullptr, delete_invoice},
    {"POST", "{id}/send", nullptr, send_invoice},
    {"POST", "{id}/void", nullptr, void_invoice},
    {"POST", "{id}/pay", nullptr, invoice_pay},
    {"POST", "{id}/unpay", nullptr, invoice_unpay},
};

}  // namespace

void invoices_route(const ApiRequest& req, ApiResponse& resp) { route_family(kRoutes, kPrefix, req, resp); }

}  // namespace kesta
