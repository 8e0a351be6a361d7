/*
 * Reads a transaction's audited fields into a TxState and records audit changes only where before
 * and after differ, numbering them through a shared ordinal. finish_undoable_operation ends a
 * request transaction: it rolls back on failure, or marks a non-empty operation undoable and
 * commits.
 */
#include "ledger/tx_state.h"

#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

TxState load_tx_state(int64_t tx) {
    TxState s;
    Stmt st(db_conn(),
            "SELECT tx_type,memo,reference,reviewed_by,date,name_id,name_reviewed,reviewed_at "
            "FROM transactions WHERE id=?");
    st.bind(1, tx);
    // A missing transaction gives a default-constructed state.
    if (!st.row()) return s;
    s.tx_type = st.col_text(0);
    s.memo = st.col_text(1);
    s.reference = st.col_text(2);
    s.reviewed_by = st.col_text(3);
    s.date = st.col_int(4);
    // NULL is tracked apart from the value, so an absent name and a name_id of 0 stay distinct.
    s.has_name = !st.col_null(5);
    s.name_id = st.col_int(5);
    s.name_reviewed = st.col_int(6);
    s.reviewed = !st.col_null(7);
    s.reviewed_at = st.col_int(7);
    return s;
}

void record_tx_text(int64_t ev, int64_t tx, const char* field, const std::string& a, const std::string& b, int& order) {
    if (a != b) record_change(ev, "transaction", tx, field, a.c_str(), b.c_str(), order++);
}

void record_int_change(int64_t ev, const char* type, int64_t id, const char* field, bool had, int64_t a, bool has,
                       int64_t b, int& order) {
    // Nothing is recorded when both are absent or both are present and equal; an absent-to-present
    // change is recorded with a null old value.
    if (had == has && (!had || a == b)) return;
    record_change_int(ev, type, id, field, had ? &a : nullptr, has ? &b : nullptr, order++);
}

void finish_undoable_operation(int64_t op, bool ok, ApiResponse& resp) {
    if (!ok) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // An operation that recorded nothing is discarded; any other gets undo version 1.
    if (!discard_empty_operation(op)) set_undo_version(op, 1);
    api_txn_commit_ok(resp);
}

}  // namespace kesta
