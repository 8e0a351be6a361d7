// Deleting an account: the refusals that protect documents, bank feeds and
// sub-accounts, and the fate of the account's transactions (moved to an
// uncategorized account or another bank account, or deleted with it).

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "ledger/accounts.h"
#include "ledger/transfers.h"
#include "recon/recon.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// True when the scalar query yields a nonzero value. When the query returns no row, the default of
// 0 makes it false.
bool exists_for(const char* sql, int64_t id) { return db_scalar_int(sql, id, 0) != 0; }

// 409 has_children with the children by name; false when there are none.
bool refuse_children(int64_t id, ApiResponse& resp) {
    // Children are listed by case-insensitive name, then by exact name, then by id, so the order
    // is stable.
    Stmt st(db_conn(), "SELECT id,name FROM accounts WHERE parent_id=? ORDER BY lower(name), name, id");
    st.bind(1, id);
    bool any = false;
    while (st.row()) {
        // The first child resets the response to 409 and opens the body. Each later child is
        // preceded by a comma.
        if (!any) {
            api_reset(resp, 409);
            api_append_raw(resp, "{\"error\":\"has_children\",\"children\":[");
        } else {
            api_append_raw(resp, ",");
        }
        any = true;
        api_appendf(resp, "{\"id\":%lld,\"name\":", static_cast<long long>(st.col_int(0)));
        api_append_json_string(resp, st.col_text(1));
        api_append_raw(resp, "}");
    }
    // The body is closed only when a child was written. With no children, the response is left
    // untouched.
    if (any) api_append_raw(resp, "]}");
    return any;
}

// Records the account's values as removed on the action-log entry's event.
void record_account_removal(int64_t event, int64_t id) {
    // Every column is cast to text because the removal is recorded as text values.
    Stmt st(db_conn(),
            "SELECT name,description,type,CAST(parent_id AS TEXT),system_role,CAST(tax_pct AS TEXT),"
            "CAST(created_at AS TEXT),report_section FROM accounts WHERE id=?");
    st.bind(1, id);
    if (!st.row()) return;
    const char* fields[] = {"name", "description", "type", "parent_id", "system_role", "tax_pct", "created_at",
                            "report_section"};
    // The "exists" change takes ordinal 0, and the fields count up from 1. With no section set,
    // the seven recorded fields take ordinals 1 through 7.
    record_change(event, "account", id, "exists", "1", "0", 0);
    int ordinal = 1;
    for (int i = 0; i < 8; i++) {
        // Only report_section is skipped when NULL. Any other NULL column is recorded as a null
        // value.
        if (st.col_null(i) && i == 7) continue;  // a section is recorded only when set
        record_change(event, "account", id, fields[i], st.col_null(i) ? nullptr : st.col_text(i), nullptr,
                      ordinal++);
    }
}

// Records one event for each split, on that split's transaction, and then moves all the splits in
// a single update. The records have to come first, because the query finds splits by their old
// account.
void move_splits(int64_t op, int64_t from, int64_t to) {
    std::string target = std::to_string(to), source = std::to_string(from);
    {
        Stmt st(db_conn(), "SELECT id, tx_id FROM splits WHERE account_id=? ORDER BY tx_id, id");
        st.bind(1, from);
        while (st.row()) {
            int64_t split = st.col_int(0), tx = st.col_int(1);
            int64_t event = add_event(op, "account.delete.reassign", "transaction", tx);
            record_change(event, "split", split, "account_id", source.c_str(), target.c_str(), 0);
        }
    }
    Stmt up(db_conn(), "UPDATE splits SET account_id=? WHERE account_id=?");
    up.bind(1, to).bind(2, from);
    up.step();
}

// Deletes every transaction with a split on the account. False when the delete fails.
bool delete_transactions(int64_t op, int64_t account) {
    // Collects the ids first, because the deletion below removes the very splits this query reads.
    std::vector<int64_t> txs;
    {
        Stmt st(db_conn(), "SELECT DISTINCT tx_id FROM splits WHERE account_id=? ORDER BY tx_id");
        st.bind(1, account);
        while (st.row()) txs.push_back(st.col_int(0));
    }
    // Transfer links are undone while the transactions still exist.
    for (int64_t tx : txs) transfer_unlink_on_delete(op, tx);
    // Other accounts' reconciliations that lose splits become amended.
    std::vector<int64_t> touched;
    {
        // Other accounts' reconciliations that hold splits of these transactions are found now,
        // because those splits are gone once the delete runs.
        Stmt st(db_conn(),
                "SELECT DISTINCT s.reconciliation_id FROM splits s JOIN reconciliations r ON r.id=s.reconciliation_id "
                "WHERE r.account_id<>?1 AND s.tx_id IN (SELECT tx_id FROM splits WHERE account_id=?1) "
                "ORDER BY s.reconciliation_id");
        st.bind(1, account);
        while (st.row()) touched.push_back(st.col_int(0));
    }
    // Records each transaction and then its splits as removed under one event. The ordinal is
    // threaded through so that the rows of that event stay in sequence.
    for (int64_t tx : txs) {
        int64_t event = add_event(op, "account.delete.transaction", "transaction", tx);
        int ordinal = record_row_state(event, "transaction", tx, true);
        std::vector<int64_t> splits;
        {
            Stmt st(db_conn(), "SELECT id FROM splits WHERE tx_id=? ORDER BY id");
            st.bind(1, tx);
            while (st.row()) splits.push_back(st.col_int(0));
        }
        for (int64_t s : splits) {
            ordinal = record_row_state(event, "split", s, true, ordinal);
            link_entity(event, "transaction", tx, "root");
        }
    }
    {
        // The splits go with their transactions (cascade).
        Stmt del(db_conn(), "DELETE FROM transactions WHERE id IN (SELECT value FROM json_each(?))");
        // The ids go in as a JSON array for json_each. An empty list becomes "[]" and deletes
        // nothing.
        std::string ids = "[";
        for (size_t i = 0; i < txs.size(); i++) ids += (i ? "," : "") + std::to_string(txs[i]);
        ids += "]";
        del.bind(1, ids.c_str());
        if (del.step() != SQLITE_DONE) return false;
    }
    // The other accounts' reconciliations are marked amended, and then the account's own
    // reconciliations are removed.
    for (int64_t rec : touched) recon_mark_amended(op, "account.delete.amend_reconciliation", rec);
    recon_remove_account_reconciliations(op, account);
    return true;
}

}  // namespace

// Refusals come first, in this order: missing account, system account, children, bank feed,
// document lines, products, then the checks on the body. Only after all of them does a transaction
// open. Income, expense and equity accounts hand their splits to an uncategorized account. Asset
// and liability accounts either move their splits to a chosen account or delete the transactions.
void delete_account(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    std::string type;
    {
        Stmt st(db_conn(), "SELECT type, system_role IS NOT NULL FROM accounts WHERE id=?");
        st.bind(1, id);
        if (!st.row()) return api_set_error(resp, 404, "not found");
        if (st.col_int(1)) return api_set_error(resp, 400, "Cannot delete a system account");
        type = st.col_text(0);
    }
    if (refuse_children(id, resp)) return;
    if (exists_for("SELECT EXISTS(SELECT 1 FROM bank_accounts WHERE kesta_account_id=?)", id))
        return api_set_error(resp, 409, "A bank feed is assigned to this account. Unassign it on the Banks page first.");
    if (exists_for("SELECT EXISTS(SELECT 1 FROM invoice_lines WHERE account_id=?1) "
                   "OR EXISTS(SELECT 1 FROM bill_lines WHERE account_id=?1) "
                   "OR EXISTS(SELECT 1 FROM estimate_lines WHERE account_id=?1) "
                   "OR EXISTS(SELECT 1 FROM credit_lines WHERE account_id=?1)",
                   id))
        return api_set_error(resp, 409, "Invoices or bills use this account, so it can't be deleted.");
    if (exists_for("SELECT EXISTS(SELECT 1 FROM products WHERE income_account_id=?)", id))
        return api_set_error(resp, 409, "Products & Services use this account, so it can't be deleted.");

    const char* body = api_body_text(req);
    int64_t reassign_to = json_read_int(body, "reassign_to", 0);
    bool force = json_read_bool(body, "force", 0) == 1;
    // With force, the transactions would be deleted. That is refused when any of them is a
    // document, payment or credit transaction, or is linked to a credit or a payment row.
    if (force && exists_for("SELECT EXISTS(SELECT 1 FROM splits s JOIN transactions t ON t.id=s.tx_id "
                            "WHERE s.account_id=?1 AND (t.tx_type IN ('invoice','payment','bill','bill_payment',"
                            "'deposit','credit_memo','credit_apply','credit_refund') "
                            "OR EXISTS(SELECT 1 FROM customer_credits c WHERE c.post_tx_id=t.id AND c.deleted_at IS NULL) "
                            "OR EXISTS(SELECT 1 FROM invoice_payments p WHERE p.tx_id=t.id) "
                            "OR EXISTS(SELECT 1 FROM bill_payments p WHERE p.tx_id=t.id)))",
                            id))
        return api_set_error(resp, 409,
                             "Some of its transactions are invoice or bill payments. Remove them from their invoices "
                             "or bills first, or move the transactions to another account.");

    // Only income selects uncategorized income. Equity and expense both select uncategorized
    // expense.
    bool balance_sheet = type == "asset" || type == "liability";
    int64_t move_to = 0;
    if (!balance_sheet) {
        move_to = type == "income" ? uncat_income_id() : uncat_expense_id();
        if (!move_to) return api_set_error(resp, 500, "db error");
    } else if (reassign_to) {
        Stmt st(db_conn(), "SELECT type FROM accounts WHERE id=?");
        st.bind(1, reassign_to);
        std::string target_type = st.row() ? st.col_text(0) : "";
        // A target that is missing yields an empty type, and so is refused in the same way as a
        // non-balance-sheet account.
        if (reassign_to == id || (target_type != "asset" && target_type != "liability"))
            return api_set_error(resp, 400, "Choose another bank or card account to move the transactions to.");
        // A transaction with splits on both accounts would end up with both splits on the target,
        // so such transactions are refused.
        Stmt both(db_conn(),
                  "SELECT EXISTS(SELECT 1 FROM splits a JOIN splits b ON a.tx_id=b.tx_id "
                  "WHERE a.account_id=? AND b.account_id=?)");
        both.bind(1, id).bind(2, reassign_to);
        if (both.row() && both.col_int(0))
            return api_set_error(resp, 409,
                                 "Some transactions are transfers between these two accounts. Change or delete those "
                                 "transfers first, or delete the account with its transactions.");
        move_to = reassign_to;
    } else if (!force) {
        int64_t count = db_scalar_int(
            "SELECT COUNT(DISTINCT s.tx_id) FROM splits s JOIN active_transactions t ON t.id=s.tx_id "
            "WHERE s.account_id=?",
            id, 0);
        if (count > 0) {
            api_reset(resp, 409);
            api_appendf(resp, "{\"error\":\"needs_action\",\"split_count\":%lld}", static_cast<long long>(count));
            return;
        }
    }

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t event = append_action_log("account_delete", "account", id, 0, 0, nullptr, nullptr, "Deleted account");
    // The operation id is read from the action-log event, so every record below shares that
    // operation.
    int64_t op = db_scalar_int("SELECT COALESCE(audit_operation_id,0) FROM audit_events WHERE id=?", event, 0);
    record_account_removal(event, id);
    // On the move path, the account's reconciliations and rules are removed before its splits
    // change account.
    if (move_to) {
        recon_remove_account_reconciliations(op, id);
        delete_account_rules(op, id);
        move_splits(op, id, move_to);
    } else {
        delete_account_rules(op, id);
        if (!delete_transactions(op, id)) {
            api_txn_rollback();
            return api_set_error(resp, 409, "account transactions could not be deleted");
        }
    }
    Stmt del(db_conn(), "DELETE FROM accounts WHERE id=?");
    del.bind(1, id);
    if (del.step() != SQLITE_DONE) {
        api_txn_rollback();
        return api_set_error(resp, 409, "account could not be deleted");
    }
    // Rules are re-applied once the account is gone. On failure, everything is rolled back and the
    // rules are marked stale.
    if (apply_rules_recorded(op, "account.delete.effect") < 0) {
        api_txn_rollback();
        rules_mark_stale();
        return api_set_error(resp, 500, "db error");
    }
    set_undo_version(op, 1);
    api_txn_commit_ok(resp);
}

}  // namespace kesta
