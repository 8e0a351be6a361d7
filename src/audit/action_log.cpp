// The older action log: each row is mirrored by an audit event, so History and
// undo treat both alike.

#include <cstring>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

// Writes the action_log row, then its mirror in the audit history. Zero ids are stored as SQL NULL
// and null texts as "". Returns 0 when the row cannot be written.
int64_t append_action_log(const char* action, const char* entity, int64_t entity_id, int64_t tx_id,
                          int64_t batch_id, const char* old_value, const char* new_value, const char* detail) {
    int64_t log_id;
    {
        Stmt st(db_conn(),
                "INSERT INTO action_log(action,entity,entity_id,tx_id,batch_id,old_value,new_value,detail) "
                "VALUES(?,?,?,?,?,?,?,?)");
        if (!st) return 0;
        st.bind(1, action ? action : "").bind(2, entity ? entity : "");
        if (entity_id) st.bind(3, entity_id); else st.bind_null(3);
        if (tx_id) st.bind(4, tx_id); else st.bind_null(4);
        if (batch_id) st.bind(5, batch_id); else st.bind_null(5);
        st.bind(6, old_value ? old_value : "").bind(7, new_value ? new_value : "").bind(8, detail ? detail : "");
        if (st.step() != SQLITE_DONE) return 0;
        log_id = sqlite3_last_insert_rowid(db_conn());
    }
    int64_t op = 0;
    // Rows of one batch share an operation: the first opens it with the batch id as
    // legacy_batch_id, and later ones find it by that id.
    if (batch_id) {
        Stmt st(db_conn(), "SELECT COALESCE(id,0) FROM audit_operations WHERE legacy_batch_id=?");
        st.bind(1, batch_id);
        if (st.row()) op = st.col_int(0);
    }
    if (!op) op = open_operation(action, detail ? detail : "", 0, batch_id);
    int64_t event = add_event(op, action, entity, entity_id, log_id);
    // A row about a transaction that is its own tx_id is not linked to itself as root.
    bool self = entity && strcmp(entity, "transaction") == 0 && entity_id == tx_id;
    if (tx_id && !self) link_entity(event, "transaction", tx_id, "root");
    return event;
}

int64_t next_batch_id() {
    // One above the largest batch id in use, so 1 when the log is empty; also 1 when the statement
    // fails.
    Stmt st(db_conn(), "SELECT COALESCE(MAX(batch_id),0)+1 FROM action_log");
    return st && st.row() ? st.col_int(0) : 1;
}

}  // namespace kesta
