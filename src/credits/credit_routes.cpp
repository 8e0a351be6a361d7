// Credit memo routes: list and read credits, create, edit, issue, void and
// delete memos (an overpayment credit can only be removed here), and the
// table that also dispatches the uses (credit_uses.cpp).
//
// A memo is written and numbered like an invoice and, once issued, posted on
// both kinds of books: customer credits take its total, its income accounts
// and sales tax give it back. Every change validates first (a refusal writes
// nothing), then opens the request transaction with the credit audit
// snapshot, writes, records one operation and commits.

#include "credits/credit_routes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "api/route_table.h"
#include "audit/audit.h"
#include "credits/credits.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/doc_requests.h"
#include "invoices/invoice_json.h"
#include "invoices/document_lines.h"
#include "invoices/invoices.h"
#include "invoices/numbering.h"
#include "invoices/payments.h"
#include "ledger/transactions.h"

namespace kesta {

namespace {

// route_family matches the table's paths against this prefix; credits_route also uses it to read
// the id.
constexpr const char* kPrefix = "/api/credits";
// The limit is checked by doc_read_text on the request, and again in create_memo for a generated
// number.
constexpr size_t kNumberMax = 64;
constexpr const char* kNumberTooLong = "credit memo numbers must be 64 characters or fewer";
constexpr const char* kIncomeOnly = "credit memo lines must use income accounts";
constexpr const char* kTotalPositive = "credit memo total must be positive";
// Tells doc_write_lines where memo lines go: credit_lines rows keyed by credit_id, audited as
// credit_line.
constexpr DocLineTable kLines = {"credit_lines", "credit_id", "credit_line", true};

// True only when the statement prepared and ran to SQLITE_DONE.
bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// Built from the last stored memo number by next_document_number, with "CM-1000" as its second
// argument.
std::string next_number() {
    std::string last;
    settings_get_copy("last_credit_number", last);
    return next_document_number(last, "CM-1000");
}

// --- reading a request -------------------------------------------------------------

struct MemoRequest {
    // The header and tax snapshot; id, kind, status and the posting are not read from the request.
    CreditRow row;  // header and tax
    std::vector<DocumentLine> lines;
};

// The header members with their limits, the customer and the issue date;
// false with the refusal written.
bool read_header(const char* body, CreditRow& c, ApiResponse& resp) {
    // Each text has a character limit; doc_read_text writes the refusal, and the chain stops at
    // the first failure.
    if (!doc_read_text(body, "number", kNumberMax, kNumberTooLong, c.number, resp) ||
        !doc_read_text(body, "memo", 255, "memos must be 255 characters or fewer", c.memo, resp) ||
        !doc_read_text(body, "bill_to", 1000, "bill-to addresses must be 1000 characters or fewer", c.bill_to, resp))
        return false;
    // Missing numbers read as 0 and are refused just below.
    c.name_id = json_read_int(body, "name_id", 0);
    c.issue_date = json_read_int(body, "issue_date", 0);
    if (c.name_id <= 0) {
        api_set_error(resp, 400, "name_id (customer) required");
        return false;
    }
    // Any row in names passes as a customer.
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM names WHERE id=?)", c.name_id, 0)) {
        api_set_error(resp, 400, "customer not found");
        return false;
    }
    if (c.issue_date == 0) {
        api_set_error(resp, 400, "issue_date required");
        return false;
    }
    // The issue date becomes the posting's date: it must be one the ledger accepts.
    if (!tx_date_valid(c.issue_date)) {
        api_set_error(resp, 400, "issue_date must be a calendar date from 19000101 to 29991231");
        return false;
    }
    return true;
}

// Lines, their products and accounts, and the tax snapshot (against the
// stored memo when editing); false with the refusal written.
bool read_lines_and_tax(const char* body, int64_t stored_id, MemoRequest& m, ApiResponse& resp) {
    // stored_id is 0 for a new memo, or the edited memo's id. The call fills both the lines and
    // row.tax.
    return doc_read_taxed_lines(body, "customer_credits", stored_id, "a credit memo can have at most 128 lines",
                                kIncomeOnly, m.lines, m.row.tax, resp);
}

// Posts the memo as it stands: customer credits give the total, its lines'
// income accounts and sales tax take it. Answers as invoice_post.
int64_t post_memo(int64_t id) {
    // -1 when the memo is not live; otherwise the transaction id from doc_post.
    CreditRow c;
    if (!credit_find(id, c)) return -1;
    PostingText t;
    t.date = c.issue_date;
    // With number "CM-1004" and no memo, the posting memo is "Credit memo CM-1004".
    t.memo = c.memo.empty() ? "Credit memo " + c.number : c.memo;
    t.reference = c.number;
    t.name_id = c.name_id;
    t.tax_cents = c.tax.tax_cents;
    // The tax split's memo is the rate's name, or "Sales Tax" when the name is empty.
    t.tax_memo = c.tax.tax_rate_name.empty() ? "Sales Tax" : c.tax.tax_rate_name;
    // Customer credits is the account that takes the memo's total.
    return doc_post(PostingForm{"credit_lines", "credit_id", "credit_memo", "credit", customer_credits_id(), 1}, id, t);
}

// Sums the stored lines, not the request's, and adds the tax; for example, lines of 3000 with 240
// tax give 3240.
int64_t memo_total(int64_t id, int64_t tax_cents) {
    return db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM credit_lines WHERE credit_id=?", id, 0) +
           tax_cents;
}

// --- routes ------------------------------------------------------------------------------

void get_next_number(const ApiRequest&, ApiResponse& resp) {
    // Only a preview: nothing is stored until a memo is created with the number.
    doc_answer_number(resp, next_number());
}

void list_credits(const ApiRequest& req, ApiResponse& resp) {
    // Only open=1 restricts the list to open credits; any other value lists them all.
    credit_answer_list(resp, query_read_int(req.query, "customer", 0), query_read_int(req.query, "open", 0) == 1);
}

void get_credit(int64_t id, const ApiRequest&, ApiResponse& resp) { credit_answer(resp, 200, id); }

void create_memo(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    MemoRequest m;
    if (!read_header(body, m.row, resp)) return;
    // A blank number is filled from the sequence. The generated number is checked against the
    // limit too, because doc_read_text only checked the request's text.
    if (m.row.number.empty()) {
        m.row.number = next_number();
        if (json_count_chars(m.row.number.c_str()) > kNumberMax) return api_set_error(resp, 400, kNumberTooLong);
    }
    // stored_id 0: there is no stored memo to compare the tax against.
    if (!read_lines_and_tax(body, 0, m, resp)) return;

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.create";
    // Nothing exists yet, so the scope is empty. credit_finish still records the new rows, because
    // it also diffs every row above the maximum id taken here.
    CreditAudit audit = credit_audit_begin({}, {}, {});
    int64_t op = open_operation(action, "Created credit memo");
    const CreditRow& c = m.row;
    // The id is chosen before the insert, so the insert binds it explicitly as ?1.
    int64_t id = audit_fresh_id("customer_credits", "customer_credit");
    // New memos always start as drafts. The CASE stores NULL when there is no tax rate (id 0).
    Stmt st(db_conn(),
            "INSERT INTO customer_credits(id,kind,number,name_id,status,issue_date,memo,bill_to,tax_rate_id,"
            "tax_rate_name,tax_rate_e4,tax_cents) VALUES(?1,'memo',?2,?3,'draft',?4,?5,?6,CASE WHEN ?7>0 THEN ?7 END,"
            "?8,?9,?10)");
    st.bind(1, id).bind(2, c.number).bind(3, c.name_id).bind(4, c.issue_date).bind(5, c.memo).bind(6, c.bill_to);
    st.bind(7, c.tax.tax_rate_id).bind(8, c.tax.tax_rate_name).bind(9, c.tax.tax_rate_e4).bind(10, c.tax.tax_cents);
    // Lines are written only when the header insert finished.
    bool ok = run(st) && doc_write_lines(kLines, id, m.lines);
    // The last number is saved inside the same operation, so the next generated number follows
    // this one.
    if (ok) settings_set_recorded(op, action, "last_credit_number", c.number.c_str());
    // 201 answers with the new memo.
    credit_finish(audit, op, action, ok, resp, 201, id);
}

void update_memo(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    CreditRow old;
    if (!credit_find(id, old)) return api_set_error(resp, 404, "not found");
    // Overpayment credits cannot be edited; they can only be removed.
    if (old.kind != "memo") return api_set_error(resp, 409, "only a credit memo can be edited");
    if (old.status == "void") return api_set_error(resp, 409, "a void credit memo can't be edited");
    // A memo with any use at all is locked against edits.
    if (credit_has_uses(id)) return api_set_error(resp, 409, kCreditUsed);
    MemoRequest m;
    if (!read_header(body, m.row, resp)) return;
    // On an edit the number must be sent; unlike create, no number is generated.
    if (m.row.number.empty()) return api_set_error(resp, 400, "number required");
    if (!read_lines_and_tax(body, id, m, resp)) return;
    bool issued = old.status == "issued";
    // An issued memo must keep a total, lines plus tax, of at least one cent; drafts may be saved
    // at zero.
    if (issued && doc_line_sum(m.lines) + m.row.tax.tax_cents < 1) return api_set_error(resp, 400, kTotalPositive);
    // An issued memo's posting is made again from the new content.
    if (issued && tx_reconciled(old.post_tx_id)) return api_set_error(resp, 409, kCreditReconciled);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.update";
    // The scope covers this credit and its current posting, which is replaced below.
    CreditAudit audit = credit_audit_begin({id}, {}, {old.post_tx_id});
    int64_t op = open_operation(action, "Updated credit memo");
    const CreditRow& c = m.row;
    Stmt st(db_conn(),
            "UPDATE customer_credits SET number=?2,name_id=?3,issue_date=?4,memo=?5,bill_to=?6,"
            "tax_rate_id=CASE WHEN ?7>0 THEN ?7 END,tax_rate_name=?8,tax_rate_e4=?9,tax_cents=?10 WHERE id=?1");
    st.bind(1, id).bind(2, c.number).bind(3, c.name_id).bind(4, c.issue_date).bind(5, c.memo).bind(6, c.bill_to);
    st.bind(7, c.tax.tax_rate_id).bind(8, c.tax.tax_rate_name).bind(9, c.tax.tax_rate_e4).bind(10, c.tax.tax_cents);
    bool ok = run(st) && doc_write_lines(kLines, id, m.lines);
    // The last number is saved only when the number actually changed.
    if (ok && c.number != old.number) settings_set_recorded(op, action, "last_credit_number", c.number.c_str());
    if (ok && issued) {
        // The new posting is made first and linked to the memo, and only then is the old one
        // removed. A tx of 0 or -1 fails the whole update, which rolls it back.
        int64_t tx = post_memo(id);
        Stmt set(db_conn(), "UPDATE customer_credits SET post_tx_id=NULLIF(?,0) WHERE id=?");
        set.bind(1, tx).bind(2, id);
        ok = tx > 0 && run(set) && invoice_remove_posting(old.post_tx_id);
    }
    credit_finish(audit, op, action, ok, resp, 200, id);
}

void delete_credit(int64_t id, const ApiRequest&, ApiResponse& resp) {
    CreditRow c;
    if (!credit_find(id, c)) return api_set_error(resp, 404, "not found");
    // Memos must be drafts to be deleted; an overpayment credit, which is not a memo, goes through
    // the checks below.
    bool memo = c.kind == "memo";
    if (memo && c.status != "draft")
        return api_set_error(resp, 409, "only a draft credit memo can be deleted; void an issued one");
    // A credit with any use is refused, whatever its kind.
    if (credit_has_uses(id)) return api_set_error(resp, 409, kCreditUsed);
    // Re-forming the payment rebuilds every split but the staging split.
    if (!memo && db_scalar_int("SELECT EXISTS(SELECT 1 FROM splits WHERE tx_id=?1 AND reconciliation_id IS NOT NULL "
                               "AND id<>(SELECT MIN(id) FROM splits WHERE tx_id=?1))",
                               c.post_tx_id, 0))
        return api_set_error(resp, 409, kCreditReconciled);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.delete";
    CreditAudit audit = credit_audit_begin({id}, {}, {c.post_tx_id});
    int64_t op = open_operation(action, memo ? "Deleted credit memo" : "Removed customer credit");
    // A soft delete: the row keeps its data but reads as missing to credit_find, and its link to
    // the posting is cleared.
    Stmt st(db_conn(), "UPDATE customer_credits SET deleted_at=strftime('%s','now'),post_tx_id=NULL WHERE id=?");
    st.bind(1, id);
    bool ok = run(st);
    // The money goes back to uncategorized income, for review.
    if (ok && !memo && c.post_tx_id) ok = reform_payment_tx(c.post_tx_id);
    // answer_id 0 answers a plain 200 ok instead of the deleted credit.
    credit_finish(audit, op, action, ok, resp, 200, 0);
}

void issue_memo(int64_t id, const ApiRequest&, ApiResponse& resp) {
    CreditRow c;
    if (!credit_find(id, c)) return api_set_error(resp, 404, "not found");
    if (c.kind != "memo" || c.status != "draft")
        return api_set_error(resp, 409, "only a draft credit memo can be issued");
    // The check uses the stored lines and tax, not a request body.
    if (memo_total(id, c.tax.tax_cents) < 1) return api_set_error(resp, 400, kTotalPositive);
    // Accounts may have changed type since the memo was saved.
    {
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM credit_lines l JOIN accounts a ON a.id=l.account_id WHERE l.credit_id=? "
                "AND a.type<>'income')");
        st.bind(1, id);
        if (st.row() && st.col_int(0)) return api_set_error(resp, 400, kIncomeOnly);
    }

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.issue";
    CreditAudit audit = credit_audit_begin({id}, {}, {});
    int64_t op = open_operation(action, "Issued credit memo");
    // The posting is made from the stored memo before the status change; a tx of 0 or -1 makes ok
    // false and rolls everything back.
    int64_t tx = post_memo(id);
    Stmt st(db_conn(), "UPDATE customer_credits SET status='issued',post_tx_id=? WHERE id=?");
    st.bind(1, tx).bind(2, id);
    bool ok = tx > 0 && run(st);
    credit_finish(audit, op, action, ok, resp, 200, id);
}

void void_memo(int64_t id, const ApiRequest&, ApiResponse& resp) {
    CreditRow c;
    if (!credit_find(id, c)) return api_set_error(resp, 404, "not found");
    if (c.kind != "memo" || c.status != "issued")
        return api_set_error(resp, 409, "only an issued credit memo can be voided");
    // Voiding needs an issued memo with no uses and a posting that is not reconciled.
    if (credit_has_uses(id)) return api_set_error(resp, 409, kCreditUsed);
    if (tx_reconciled(c.post_tx_id)) return api_set_error(resp, 409, kCreditReconciled);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.void";
    CreditAudit audit = credit_audit_begin({id}, {}, {c.post_tx_id});
    int64_t op = open_operation(action, "Voided credit memo");
    // The memo keeps its lines but loses its posting link, and then the posting itself is removed.
    Stmt st(db_conn(), "UPDATE customer_credits SET status='void',post_tx_id=NULL WHERE id=?");
    st.bind(1, id);
    bool ok = run(st) && invoice_remove_posting(c.post_tx_id);
    credit_finish(audit, op, action, ok, resp, 200, id);
}

// --- dispatch ------------------------------------------------------------------------------

const FamilyRoute kRoutes[] = {
    {"GET", "/api/credits/next-number", get_next_number, nullptr},
    {"POST", "/api/credits/receive", credit_receive, nullptr},
    {"POST", "/api/credits/apply", credit_apply, nullptr},
    {"GET", "/api/credits", list_credits, nullptr},
    {"POST", "/api/credits", create_memo, nullptr},
    {"GET", "{id}", nullptr, get_credit},
    {"PUT", "{id}", nullptr, update_memo},
    {"DELETE", "{id}", nullptr, delete_credit},
    {"POST", "{id}/issue", nullptr, issue_memo},
    {"POST", "{id}/void", nullptr, void_memo},
    {"POST", "{id}/refund", nullptr, credit_refund},
};

// "/uses/{tx}/remove" after a credit's id: the use's transaction id, else 0.
int64_t use_path_tx(const char* rest) {
    // "/uses/42/remove" gives 42. "/uses//remove", "/uses/42" and "/uses/42/x" all give 0.
    constexpr const char* kUses = "/uses/";
    if (strncmp(rest, kUses, strlen(kUses)) != 0) return 0;
    const char* p = rest + strlen(kUses);
    int64_t tx = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; p++) {
        // Digits that would push tx past INT64_MAX make the whole path read as not a use path.
        if (tx > (INT64_MAX - (*p - '0')) / 10) return 0;
        tx = tx * 10 + (*p - '0');
    }
    // At least one digit is required, and nothing may follow "/remove".
    if (p == digits || strcmp(p, "/remove") != 0) return 0;
    return tx;
}

}  // namespace

void credits_route(const ApiRequest& req, ApiResponse& resp) {
    // Checked before the table, since the table has no pattern for a path that carries a second
    // id.
    if (int64_t id = path_read_id(req.path, kPrefix)) {
        if (int64_t tx = use_path_tx(path_rest(req.path, kPrefix))) {
            // Only POST is accepted on a use path; any other method gets 405.
            if (strcmp(req.method, "POST") != 0) return api_set_error(resp, 405, "method not allowed");
            return credit_remove_use(id, tx, req, resp);
        }
    }
    // Every other path, and any use path that does not parse, goes through the route table.
    route_family(kRoutes, kPrefix, req, resp);
}

}  // namespace kesta
