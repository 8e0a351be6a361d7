/*
 * Provides scoped test access to a company file. `ScopedDb` opens a file with plain sqlite and
 * hands the handle to the program as its current connection through `db_attach`, while `Company`
 * opens it through the program's own `db_open`. Both offer exec, scalar and count helpers that
 * report failures with non-fatal test failures, and both close through `db_close`. `TempDir`
 * creates a uniquely named directory under the system temp path and deletes it recursively when
 * destroyed.
 */
#include "support/test_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "db/connection.h"

namespace kesta::test {

ScopedDb::ScopedDb(const std::string& path) {
    // sqlite can hand back a handle even when the open fails, so it is closed here and `db_` is
    // set to null, and nothing is attached.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    db_attach(db_, path.c_str());
}

ScopedDb::~ScopedDb() {
    // The connection is closed only while the program's current connection is still this handle;
    // if it has been replaced, nothing is closed here.
    if (db_conn() == db_) db_close();
}

void ScopedDb::exec(const std::string& sql) const {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (err ? err : "?");
        sqlite3_free(err);
    }
}

// Returns the first column of the first row as text, or an empty string when there is no row, the
// value is NULL or the statement fails to prepare.
std::string ScopedDb::scalar(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        return out;
    }
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

long long ScopedDb::count(const std::string& table) const {
    // The table name is pasted into the query unquoted. An empty result, such as after a failed
    // prepare, gives 0 through atoll.
    return std::atoll(scalar("SELECT COUNT(*) FROM " + table).c_str());
}

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which relies on the string's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kesta-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kesta::test

#include "db/open.h"

namespace kesta::test {

namespace {
void run(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (err ? err : "?");
        sqlite3_free(err);
    }
}

std::string first_value(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return out;
    }
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}
}  // namespace

Company::Company(const std::string& path) {
    // A failed open is recorded without stopping the test, so later helpers run against whatever
    // `db_conn()` returns.
    if (db_open(path.c_str()) != 0) ADD_FAILURE() << "cannot open " << path << ": " << db_last_error();
}

Company::~Company() { db_close(); }

void Company::exec(const std::string& sql) const { run(db_conn(), sql); }

std::string Company::scalar(const std::string& sql) const { return first_value(db_conn(), sql); }

// The argument is pasted after FROM, so it may carry a condition, for example "invoices WHERE
// status='paid'".
long long Company::count(const std::string& table_and_where) const {
    return std::atoll(first_value(db_conn(), "SELECT COUNT(*) FROM " + table_and_where).c_str());
}

// The rowid of the most recent successful insert on the current connection, or 0 if none has been
// made.
long long Company::last_id() const { return sqlite3_last_insert_rowid(db_conn()); }

}  // namespace kesta::test
