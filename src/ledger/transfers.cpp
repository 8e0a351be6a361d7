// Transfers: linking and unlinking the two transactions of a money movement
// between two of the user's own accounts. The routes live in
// transfer_routes.cpp; this file holds what they share with the features that
// delete transactions.

#include "ledger/transfers.h"

#include <string>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

namespace kesta {

namespace {

// Temp table names for the before-images; transfer_record_diff reads them with the "temp." prefix.
constexpr const char* kTxBefore = "audit_transfer_tx";
constexpr const char* kSplitBefore = "audit_transfer_split";

std::string column_list(const std::vector<std::string>& columns) {
    // id and global_id always lead, ahead of the audited columns.
    std::string s = "id,global_id";
    for (const std::string& c : columns) s += "," + c;
    return s;
}

// "(1,2)": the ids go into the snapshot and scope texts, which take no parameters.
std::string id_list(const std::vector<int64_t>& ids) {
    std::string s = "(";
    for (size_t i = 0; i < ids.size(); i++) {
        if (i) s += ',';
        s += std::to_string(ids[i]);
    }
    return s + ")";
}

}  // namespace

int64_t transfer_balance_side(int64_t tx_id) {
    // Example: splits summing to -300 get a +300 split on uncategorized expense, and -300 is
    // returned. The insert's result is not checked.
    int64_t sum = db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM splits WHERE tx_id=?", tx_id, 0);
    if (sum == 0) return 0;
    Stmt st(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(?,?,?)");
    st.bind(1, tx_id).bind(2, sum < 0 ? uncat_expense_id() : uncat_income_id()).bind(3, -sum);
    st.step();
    return sum;
}

int64_t transfer_money_split(int64_t tx_id) {
    // COALESCE over the subquery turns "no such split" into 0.
    return db_scalar_int("SELECT COALESCE((SELECT s.id FROM splits s JOIN accounts a ON a.id=s.account_id WHERE "
                         "s.tx_id=? AND a.type IN ('asset','liability') ORDER BY s.id LIMIT 1),0)",
                         tx_id, 0);
}

void transfer_snapshot(const std::vector<int64_t>& txs) {
    // The same id list scopes both tables, so the snapshot holds the transactions and all of their
    // splits.
    std::string sides = id_list(txs);
    snapshot_table(kTxBefore,
                   "SELECT " + column_list(audit_entity_columns("transaction")) + " FROM transactions WHERE id IN " + sides);
    snapshot_table(kSplitBefore,
                   "SELECT " + column_list(audit_entity_columns("split")) + " FROM splits WHERE tx_id IN " + sides);
}

void transfer_drop_snapshot() {
    drop_snapshot(kTxBefore);
    drop_snapshot(kSplitBefore);
}

void transfer_record_diff(int64_t operation_id, const char* action, const std::vector<int64_t>& txs) {
    std::string sides = id_list(txs);
    std::string scope = "id IN " + sides;
    // Scopes match the snapshot's, so rows inserted or deleted between snapshot and diff are
    // compared as well.
    record_table_diff(operation_id, action, "transaction", "transactions", (std::string("temp.") + kTxBefore).c_str(), scope.c_str(),
                      audit_entity_columns("transaction"));
    scope = "tx_id IN " + sides;
    record_table_diff(operation_id, action, "split", "splits", (std::string("temp.") + kSplitBefore).c_str(), scope.c_str(),
                      audit_entity_columns("split"));
    // The snapshot is dropped after one diff; a later change needs a fresh transfer_snapshot.
    transfer_drop_snapshot();
}

void transfer_apply_recon(int64_t operation_id, const char* action, int64_t tx,
                          const std::vector<ReconciledSplit>& captured) {
    if (captured.empty()) return;
    // The event is created up front, so consequences have somewhere to be recorded; an ordinal
    // still at 0 afterwards means none were, and it is deleted.
    int64_t ev = add_event(operation_id, action, "transaction", tx);
    int ordinal = 0;
    recon_apply_consequences(ev, tx, captured, false, ordinal);
    if (ordinal > 0 || !ev) return;
    // Nothing to record: the event would only clutter the history.
    Stmt st(db_conn(), "DELETE FROM audit_events WHERE id=?");
    st.bind(1, ev);
    st.step();
}

void transfer_unlink_sides(int64_t tx, int64_t partner, const std::vector<int64_t>& balance) {
    // Peer pointers are cleared first, then the listed sides are balanced, then both transfer_id
    // values are cleared.
    Stmt peers(db_conn(),
               "UPDATE splits SET transfer_peer_split_id=NULL WHERE tx_id IN (?,?) AND transfer_peer_split_id IS NOT NULL");
    peers.bind(1, tx).bind(2, partner);
    peers.step();
    for (int64_t side : balance) {
        int64_t sum = transfer_balance_side(side);
        if (sum == 0) continue;  // already balanced: keeps its type
        Stmt st(db_conn(), "UPDATE transactions SET tx_type=? WHERE id=?");
        st.bind(1, sum < 0 ? "expense" : "income").bind(2, side);
        st.step();
    }
    Stmt st(db_conn(), "UPDATE transactions SET transfer_id=NULL WHERE id IN (?,?)");
    st.bind(1, tx).bind(2, partner);
    st.step();
}

void transfer_unlink_on_delete(int64_t operation_id, int64_t tx_id, bool balance_partner) {
    // Read before anything changes; an unlinked transaction returns without snapshot or events.
    int64_t partner = db_scalar_int("SELECT COALESCE(transfer_id,0) FROM transactions WHERE id=?", tx_id, 0);
    if (!partner) return;
    std::vector<int64_t> sides = {tx_id, partner};
    transfer_snapshot(sides);
    // The deleted side keeps its splits and type as they were, for undo and history.
    transfer_unlink_sides(tx_id, partner, balance_partner ? std::vector<int64_t>{partner} : std::vector<int64_t>{});
    transfer_record_diff(operation_id, "transfer.unlink", sides);
}

}  // namespace kesta
