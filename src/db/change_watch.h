// Row changes of the open company file, as they happen: one pre-update hook on
// the connection that hands every insert, update and delete of the main
// database to the features listening (the audit coverage check, the register
// index). A listener runs inside SQLite's hook: it may read the row's old and
// new values with sqlite3_preupdate_old/new, and must not use the connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace kesta {

using RowChangeListener = void (*)(sqlite3* db, int op, const char* table, int64_t old_rowid, int64_t new_rowid);

// Installs the hook on a newly attached connection.
void db_watch_install(sqlite3* db);

void db_watch_add(RowChangeListener listener);
void db_watch_remove(RowChangeListener listener);

}  // namespace kesta
