// Request and batch transactions on the open company file.

#include "api/request_txn.h"

#include <cstdio>

#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {
// Meaningful only while in_batch is set. failed stays set once any savepoint step fails, so the
// batch can only end in a rollback.
struct TxnState {
    bool in_batch = false;
    int depth = 0;  // open request savepoints inside the batch
    bool failed = false;
};
TxnState g_txn;

// The depth is passed twice, for formats that name the savepoint twice.
int exec_savepoint(const char* fmt, int depth) {
    char sql[96];
    snprintf(sql, sizeof sql, fmt, depth, depth);
    return db_exec(db_conn(), sql);
}
}  // namespace

int api_txn_begin() {
    if (!g_txn.in_batch) return db_exec(db_conn(), "BEGIN");
    // Inside a batch, the first handler opens kesta_request_1, and a nested one opens
    // kesta_request_2.
    int rc = exec_savepoint("SAVEPOINT kesta_request_%d", g_txn.depth + 1);
    if (rc == SQLITE_OK)
        g_txn.depth++;
    else
        g_txn.failed = true;
    return rc;
}

bool api_txn_commit() {
    if (!g_txn.in_batch) return db_exec(db_conn(), "COMMIT") == SQLITE_OK;
    // At depth 0 there is no savepoint to release, so the result only says whether the batch is
    // still sound.
    if (g_txn.depth == 0) return !g_txn.failed;
    if (exec_savepoint("RELEASE SAVEPOINT kesta_request_%d", g_txn.depth) != SQLITE_OK) {
        g_txn.failed = true;
        return false;
    }
    g_txn.depth--;
    return true;
}

void api_txn_commit_ok(ApiResponse& resp) {
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    api_reset(resp, 200);
    api_append_ok(resp);
}

void api_txn_rollback() {
    if (!g_txn.in_batch) {
        db_exec(db_conn(), "ROLLBACK");
        return;
    }
    // A rollback with no open savepoint ends the whole batch and forgets its state.
    if (g_txn.depth == 0) {
        db_exec(db_conn(), "ROLLBACK");
        api_txn_clear_state();
        return;
    }
    // Rolling back to a savepoint leaves it open, so it is also released, and the depth drops only
    // when both succeed.
    if (exec_savepoint("ROLLBACK TO SAVEPOINT kesta_request_%d;RELEASE SAVEPOINT kesta_request_%d",
                       g_txn.depth) == SQLITE_OK)
        g_txn.depth--;
    else
        g_txn.failed = true;
}

int api_batch_begin() {
    sqlite3* db = db_conn();
    // A batch can start only while SQLite is in autocommit mode, that is, with no transaction
    // already open on the connection.
    if (!db || g_txn.in_batch || !sqlite3_get_autocommit(db)) return -1;
    if (db_exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return -1;
    g_txn = TxnState{true, 0, false};
    return 0;
}

int api_batch_end() {
    if (!g_txn.in_batch) return -1;
    // The batch commits only when nothing failed and every handler's savepoint was released.
    // Otherwise it rolls back, and the state is cleared either way.
    if (!g_txn.failed && g_txn.depth == 0 && db_exec(db_conn(), "COMMIT") == SQLITE_OK) {
        api_txn_clear_state();
        return 0;
    }
    db_exec(db_conn(), "ROLLBACK");
    api_txn_clear_state();
    return -1;
}

void api_batch_abort() {
    if (g_txn.in_batch) db_exec(db_conn(), "ROLLBACK");
    api_txn_clear_state();
}

bool api_batch_open() { return g_txn.in_batch; }
int api_batch_depth() { return g_txn.depth; }
bool api_batch_failed() { return g_txn.failed; }

void api_txn_clear_state() { g_txn = TxnState{}; }

}  // namespace kesta
