// Prepared statements with RAII: a Stmt is reset and its bindings cleared when
// it leaves scope. Statements on the open company file's connection are kept
// prepared between uses (keyed by their SQL text) until the file is closed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kesta {

struct StmtCacheEntry;

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    // The prepare result (SQLITE_OK when the statement is usable).
    int prepare_rc() const { return rc_; }

    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
    Stmt& bind(int i, const char* text);  // null binds NULL
    Stmt& bind(int i, std::string_view text);
    Stmt& bind_null(int i);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    bool row() { return step() == SQLITE_ROW; }

    int64_t col_int(int i) const { return sqlite3_column_int64(stmt_, i); }
    const char* col_text(int i) const;  // "" for NULL
    bool col_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    StmtCacheEntry* entry_ = nullptr;  // cached statements only
    uint64_t generation_ = 0;
    bool cached_ = false;
    int rc_ = SQLITE_OK;
};

// Finalizes every cached statement of db (before it is closed).
void stmt_cache_clear(sqlite3* db);
// How many statements the cache holds; it must not grow with each call of a
// handler, so statement texts carry no values that change from call to call.
size_t stmt_cache_size();

// A JSON array of the ids, for a statement to read with json_each(?): one
// statement text whatever the number of ids.
template <class Ids>
std::string json_id_array(const Ids& ids) {
    std::string s = "[";
    for (int64_t id : ids) {
        if (s.size() > 1) s += ',';
        s += std::to_string(id);
    }
    return s + "]";
}

// Runs one or more statements without results; returns the SQLite result code.
int db_exec(sqlite3* db, const char* sql);

// Column 0 of the first row of sql on the open company file, as an integer
// (def when the statement fails or has no row).
int64_t db_scalar_int(const char* sql, int64_t def);
int64_t db_scalar_int(const char* sql, int64_t param, int64_t def);

}  // namespace kesta
