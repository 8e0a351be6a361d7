// The audit snapshot of the credit routes, kept in memory and scoped to the
// rows a request can touch, and the one way every credit change finishes:
// record, mark undoable, commit, answer.

#include <algorithm>
#include <string>
#include <vector>

#include "api/request_txn.h"
#include "credits/credits.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// ?1 the credits, ?2 the invoices, ?3 the transactions (JSON arrays).
struct Scope {
    const char* entity;
    const char* table;
    const char* condition;
};

constexpr Scope kScopes[] = {
    {"account", "accounts",
     "system_role IN ('ar','customer_credits','sales_tax_payable','uncat_income','uncat_expense')"},
    {"customer_credit", "customer_credits",
     "id IN (SELECT value FROM json_each(?1)) OR post_tx_id IN (SELECT value FROM json_each(?3))"},
    {"credit_line", "credit_lines", "credit_id IN (SELECT value FROM json_each(?1))"},
    {"credit_application", "credit_applications",
     "credit_id IN (SELECT value FROM json_each(?1)) OR tx_id IN (SELECT value FROM json_each(?3))"},
    {"transaction", "transactions", "id IN (SELECT value FROM json_each(?3))"},
    {"split", "splits", "tx_id IN (SELECT value FROM json_each(?3))"},
    {"invoice_payment", "invoice_payments",
     "invoice_id IN (SELECT value FROM json_each(?2)) OR tx_id IN (SELECT value FROM json_each(?3))"},
};

void add(std::vector<int64_t>& ids, int64_t id) {
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Every id the statement returns for the JSON array bound to ?1.
void add_all(std::vector<int64_t>& ids, const char* sql, const std::vector<int64_t>& of) {
    std::string arg = json_id_array(of);
    Stmt st(db_conn(), sql);
    st.bind(1, std::string_view(arg));
    while (st && st.row()) add(ids, st.col_int(0));
}

}  // namespace

CreditAudit credit_audit_begin(const std::vector<int64_t>& credit_ids, const std::vector<int64_t>& invoice_ids,
                               const std::vector<int64_t>& tx_ids) {
    std::vector<int64_t> credits, invoices, txs;
    for (int64_t c : credit_ids) add(credits, c);
    for (int64_t i : invoice_ids) add(invoices, i);
    for (int64_t t : tx_ids) add(txs, t);
    // The credits' postings and uses, the invoices those pay, and every
    // payment of those invoices (re-spreading on cash books rewrites them).
    add_all(txs, "SELECT post_tx_id FROM customer_credits WHERE id IN (SELECT value FROM json_each(?))", credits);
    add_all(txs, "SELECT tx_id FROM credit_applications WHERE credit_id IN (SELECT value FROM json_each(?))", credits);
    add_all(invoices, "SELECT invoice_id FROM invoice_payments WHERE tx_id IN (SELECT value FROM json_each(?))", txs);
    add_all(txs, "SELECT tx_id FROM invoice_payments WHERE invoice_id IN (SELECT value FROM json_each(?))", invoices);
    CreditAudit a;
    a.credits = json_id_array(credits);
    a.invoices = json_id_array(invoices);
    a.txs = json_id_array(txs);
    for (const Scope& s : kScopes) {
        a.max.push_back(db_scalar_int((std::string("SELECT COALESCE(MAX(id),0) FROM ") + s.table).c_str(), 0));
        a.before.push_back(capture_rows(s.entity, s.condition, {a.credits, a.invoices, a.txs}));
    }
    return a;
}

void credit_refuse_after_writes(ApiResponse& resp, uint32_t status, const char* message) {
    api_txn_rollback();
    api_set_error(resp, status, message);
}

void credit_finish(const CreditAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp,
                   uint32_t status, int64_t answer_id) {
    if (!ok) return credit_refuse_after_writes(resp, 500, "db error");
    for (size_t i = 0; i < audit.before.size(); i++) {
        std::string scope = std::string("(") + kScopes[i].condition + ") OR id>?4";
        record_rows_diff(op, action, audit.before[i], scope.c_str(),
                         {audit.credits, audit.invoices, audit.txs, audit.max[i]});
    }
    if (!discard_empty_operation(op)) set_undo_version(op, 1);
    if (!api_txn_commit()) return credit_refuse_after_writes(resp, 500, "db error");
    if (answer_id) return credit_answer(resp, status, answer_id);
    api_reset(resp, 200);
    api_append_ok(resp);
}

}  // namespace kesta
