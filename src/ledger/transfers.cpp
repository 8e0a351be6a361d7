// Transfers: linking and unlinking the two transactions of a money movement
// between two of the user's own accounts.

#include "ledger/transfers.h"

#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

namespace kesta {

namespace {

std::string column_list(const std::vector<std::string>& columns) {
    std::string s = "id,global_id";
    for (const std::string& c : columns) s += "," + c;
    return s;
}

// Adds the split that brings the transaction back to zero, on uncategorized
// expense when it sums below zero and uncategorized income otherwise.
// Returns the sum before balancing.
int64_t balance_side(int64_t tx_id) {
    int64_t sum = db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM splits WHERE tx_id=?", tx_id, 0);
    if (sum == 0) return 0;
    Stmt st(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(?,?,?)");
    st.bind(1, tx_id).bind(2, sum < 0 ? uncat_expense_id() : uncat_income_id()).bind(3, -sum);
    st.step();
    return sum;
}

}  // namespace

void transfer_unlink_on_delete(int64_t operation_id, int64_t tx_id) {
    int64_t partner = db_scalar_int("SELECT COALESCE(transfer_id,0) FROM transactions WHERE id=?", tx_id, 0);
    if (!partner) return;
    std::string sides = "(" + std::to_string(tx_id) + "," + std::to_string(partner) + ")";
    snapshot_table("audit_unlink_tx", "SELECT " + column_list(audit_entity_columns("transaction")) + " FROM transactions WHERE id IN " + sides);
    snapshot_table("audit_unlink_split",
                   "SELECT " + column_list(audit_entity_columns("split")) + " FROM splits WHERE tx_id IN " + sides);

    std::string sql = "UPDATE splits SET transfer_peer_split_id=NULL WHERE tx_id IN " + sides +
                      " AND transfer_peer_split_id IS NOT NULL";
    db_exec(db_conn(), sql.c_str());
    int64_t sum = balance_side(partner);
    Stmt st(db_conn(),
            "UPDATE transactions SET transfer_id=NULL, "
            "tx_type=CASE WHEN id=?1 AND ?2<0 THEN 'expense' WHEN id=?1 AND ?2>0 THEN 'income' ELSE tx_type END "
            "WHERE id IN (?1,?3)");
    st.bind(1, partner).bind(2, sum).bind(3, tx_id);
    st.step();

    std::string scope = "id IN " + sides;
    record_table_diff(operation_id, "transfer.unlink", "transaction", "transactions", "temp.audit_unlink_tx",
                      scope.c_str(), audit_entity_columns("transaction"));
    scope = "tx_id IN " + sides;
    record_table_diff(operation_id, "transfer.unlink", "split", "splits", "temp.audit_unlink_split", scope.c_str(),
                      audit_entity_columns("split"));
    drop_snapshot("audit_unlink_tx");
    drop_snapshot("audit_unlink_split");
}

}  // namespace kesta
