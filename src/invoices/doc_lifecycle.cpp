/*
 * Issues, voids and soft-deletes a document of either family by one pattern. It looks up the live
 * row and refuses on status, payments or reconciliation before any write. Then it opens the
 * request transaction, snapshots the audit scopes the step may change, opens an operation, writes,
 * and hands the audit, operation, action and outcome to doc_finish. The snapshot must come before
 * the writes so that the rows can be diffed afterwards.
 */
#include "invoices/doc_lifecycle.h"

#include <string>

#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/doc_requests.h"
#include "invoices/invoice_audit.h"

namespace kesta {

namespace {

constexpr const char* kReconciled = "its transaction is reconciled — remove it from the reconciliation first";

// The live document's status and posting; false when it is missing or
// deleted. Table names come from the family, never from input.
bool find(const DocFamily& fam, int64_t id, std::string& status, int64_t& post_tx_id) {
    std::string sql = std::string("SELECT status,COALESCE(post_tx_id,0) FROM ") + fam.documents +
                      " WHERE id=? AND deleted_at IS NULL";
    Stmt st(db_conn(), sql.c_str());
    st.bind(1, id);
    if (!st || !st.row()) return false;
    status = st.col_text(0);
    post_tx_id = st.col_int(1);
    return true;
}

// Succeeds only when the statement prepared and its one step finished; a step that yields a row or
// an error counts as failure.
bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// The document plus at most one transaction (a zero tx is dropped by doc_audit_begin); documents
// paid by that transaction are added there, but no payment transactions are gathered.
DocAudit audit_begin(const DocFamily& fam, int64_t id, int64_t tx, unsigned kinds) {
    return doc_audit_begin(fam, std::vector<int64_t>{id}, {tx}, kinds, false);
}

}  // namespace

unsigned doc_posting_kinds(const DocFamily& fam) {
    // An account id of 0 counts as missing; a taxed family also needs the sales-tax payable
    // account, while bills (no tax_sql) need only "ap".
    bool have_accounts = role_account_id(fam.role) && (!fam.tax_sql || role_account_id("sales_tax_payable"));
    return kAuditTransactions | kAuditSplits | (have_accounts ? 0u : kAuditAccounts);
}

void doc_issue(const DocFamily& fam, DocAnswer answer, const DocPoster& poster, const DocIssue& texts, int64_t id,
               ApiResponse& resp) {
    std::string status;
    int64_t post_tx = 0;
    if (!find(fam, id, status, post_tx)) return api_set_error(resp, 404, "not found");
    if (status != "draft") return api_set_error(resp, 409, texts.not_draft);
    // The tax is added before the check, so an invoice whose lines total 500 cents with 40 cents
    // tax passes at 540, while lines and tax totalling 0 are refused with 400.
    int64_t tax = fam.tax_sql ? db_scalar_int(fam.tax_sql, id, 0) : 0;
    if (doc_line_total(fam, id) + tax < 1) return api_set_error(resp, 400, texts.not_positive);
    // Accounts may have changed type since the draft was saved.
    if (!doc_stored_line_types_ok(fam, id, texts.wrong_type, resp)) return;

    // Every refusal above happens before the transaction opens, so a refused issue writes nothing.
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    bool accrual = books_accrual();
    // Only accrual books post a transaction, so only they audit the posting kinds; cash books
    // change just the document row.
    DocAudit audit = audit_begin(fam, id, 0, kAuditDocuments | (accrual ? doc_posting_kinds(fam) : 0u));
    int64_t op = open_operation(texts.action, texts.label);
    // Under cash books tx stays 0, which NULLIF stores as NULL; a negative id from the poster
    // marks a failed posting.
    int64_t tx = accrual ? poster.post(id) : 0;
    Stmt st(db_conn(), (std::string("UPDATE ") + fam.documents + " SET status='" + fam.issued_status +
                        "',post_tx_id=NULLIF(?,0) WHERE id=?")
                           .c_str());
    st.bind(1, tx).bind(2, id);
    // The && keeps the status update from running when posting failed.
    bool ok = tx >= 0 && run(st);
    doc_finish(audit, op, texts.action, ok, resp, 200, answer, id);
}

void doc_void(const DocFamily& fam, DocAnswer answer, int64_t id, const char* paid_refusal, const char* label,
              ApiResponse& resp) {
    std::string status;
    int64_t post_tx = 0;
    if (!find(fam, id, status, post_tx)) return api_set_error(resp, 404, "not found");
    if (status == "void") return api_set_error(resp, 409, "already void");
    // Any applied payment blocks voiding; payments must be removed first.
    if (doc_paid_cents(fam, id) > 0) return api_set_error(resp, 409, paid_refusal);
    if (tx_reconciled(post_tx)) return api_set_error(resp, 409, kReconciled);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    std::string action = std::string(fam.name) + ".void";
    // The posting transaction is audited with the document because invoice_remove_posting changes
    // it after the status update.
    DocAudit audit = audit_begin(fam, id, post_tx, kAuditDocuments | kAuditTransactions);
    int64_t op = open_operation(action.c_str(), label);
    Stmt st(db_conn(), (std::string("UPDATE ") + fam.documents + " SET status='void',post_tx_id=NULL WHERE id=?").c_str());
    st.bind(1, id);
    // The status and post_tx_id are cleared before the posting is removed; a failure of either
    // makes ok false.
    bool ok = run(st) && invoice_remove_posting(post_tx);
    doc_finish(audit, op, action.c_str(), ok, resp, 200, answer, id);
}

void doc_delete_draft(const DocFamily& fam, int64_t id, const char* not_draft, const char* label, ApiResponse& resp) {
    std::string status;
    int64_t post_tx = 0;
    if (!find(fam, id, status, post_tx)) return api_set_error(resp, 404, "not found");
    // Only drafts can be deleted, which is why the audit here covers the document rows alone.
    if (status != "draft") return api_set_error(resp, 409, not_draft);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    std::string action = std::string(fam.name) + ".delete";
    DocAudit audit = audit_begin(fam, id, 0, kAuditDocuments);
    int64_t op = open_operation(action.c_str(), label);
    // A soft delete: find skips rows with deleted_at set, so later lifecycle calls on this id
    // answer 404.
    Stmt st(db_conn(), (std::string("UPDATE ") + fam.documents + " SET deleted_at=strftime('%s','now') WHERE id=?").c_str());
    st.bind(1, id);
    bool ok = run(st);
    // No answer function or id is passed, since the deleted document is not returned.
    doc_finish(audit, op, action.c_str(), ok, resp, 200, nullptr, 0);
}

}  // namespace kesta
