// Process-wide company-file state: the connection, its path and the last error.

#include "db/connection.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/request_txn.h"
#include "db/change_watch.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "rules/rules.h"

namespace kesta {

namespace {
// All state tied to the open file. path and last_error are fixed buffers one byte larger than
// their limits, and longer text is cut by snprintf/vsnprintf.
struct DbState {
    sqlite3* conn = nullptr;
    char path[kCompanyPathMax + 1] = "";
    char last_error[kDbErrorMax + 1] = "";
    // Only db_attach changes this. It rises by one per attach and db_close never resets it.
    uint64_t generation = 0;
};
DbState g_db;
}  // namespace

sqlite3* db_conn() { return g_db.conn; }
uint64_t db_generation() { return g_db.generation; }
const char* db_path() { return g_db.path; }
const char* db_last_error() { return g_db.last_error; }

void db_set_last_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_db.last_error, sizeof g_db.last_error, fmt, ap);
    va_end(ap);
}

void db_clear_last_error() { g_db.last_error[0] = '\0'; }

// Re-attaching the connection that is already open does not close it. It still bumps the
// generation and installs the hook again. A null path is stored as "".
void db_attach(sqlite3* conn, const char* path) {
    if (g_db.conn && g_db.conn != conn) db_close();
    g_db.conn = conn;
    g_db.generation++;
    db_watch_install(conn);
    // Large imports, rule runs and their history touch many pages at once.
    if (conn) sqlite3_exec(conn, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
    snprintf(g_db.path, sizeof g_db.path, "%s", path ? path : "");
}

// The caches tied to the file are cleared before the handle goes away, and the cached statements
// are cleared before sqlite3_close_v2 runs on it.
void db_close() {
    api_txn_clear_state();
    system_accounts_clear_cache();
    rules_mark_stale();
    if (g_db.conn) {
        stmt_cache_clear(g_db.conn);
        sqlite3_close_v2(g_db.conn);
    }
    g_db.conn = nullptr;
    g_db.path[0] = '\0';
}

}  // namespace kesta
