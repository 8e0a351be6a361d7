// The migration driver: raises a company file step by step from its
// user_version to the current schema version. It runs inside the open's
// transaction (foreign keys off, base schema already applied) and never
// commits or rolls back itself; a failure leaves that to the caller.
#pragma once

#include <sqlite3.h>

namespace kesta {

// PRAGMA user_version of db, 0 when it cannot be read.
int db_user_version(sqlite3* db);

// Runs every step after the file's version up to kSchemaVersion, writing the
// version after each. 0 on success; -1 with the last error set (and a line on
// standard error) when the version is too new or a step fails.
int db_migrate(sqlite3* db);

}  // namespace kesta
