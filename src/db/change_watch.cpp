// The pre-update hook dispatcher.

#include "db/change_watch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kesta {

namespace {

// One per feature that follows the file; a full table is a build fault, not a
// condition to run with (a listener left out would go stale unseen).
constexpr int kMaxListeners = 16;
RowChangeListener g_listeners[kMaxListeners] = {};

void on_preupdate(void*, sqlite3* db, int op, const char* db_name, const char* table, sqlite3_int64 old_rowid,
                  sqlite3_int64 new_rowid) {
    if (strcmp(db_name, "main") != 0) return;
    for (RowChangeListener l : g_listeners)
        if (l) l(db, op, table, old_rowid, new_rowid);
}

}  // namespace

void db_watch_install(sqlite3* db) {
    if (db) sqlite3_preupdate_hook(db, on_preupdate, nullptr);
}

void db_watch_add(RowChangeListener listener) {
    for (RowChangeListener& l : g_listeners)
        if (l == listener) return;
    for (RowChangeListener& l : g_listeners)
        if (!l) {
            l = listener;
            return;
        }
    fprintf(stderr, "kesta: too many row-change listeners\n");
    abort();
}

void db_watch_remove(RowChangeListener listener) {
    for (RowChangeListener& l : g_listeners)
        if (l == listener) l = nullptr;
}

}  // namespace kesta
