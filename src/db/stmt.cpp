// Prepared-statement wrapper and the per-connection statement cache.

#include "db/stmt.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/connection.h"

namespace kesta {

struct StmtCacheEntry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
};

namespace {
// Lets lookups by string_view skip building a std::string on every hit.
struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct StmtCache {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, StmtCacheEntry, SqlHash, std::equal_to<>> entries;  // nodes: entry pointers stay valid
    uint64_t generation = 0;  // bumped by every clear
};
StmtCache g_cache;

// Queries whose text carries their filters (the register's, for one) would
// otherwise pile up over a long session; past this many, the idle ones go.
constexpr size_t kStmtCacheMax = 512;

// Finalizes every cached statement no Stmt holds right now.
void drop_idle() {
    for (auto it = g_cache.entries.begin(); it != g_cache.entries.end();) {
        if (it->second.in_use) {
            ++it;
            continue;
        }
        sqlite3_finalize(it->second.stmt);
        it = g_cache.entries.erase(it);
    }
}
}  // namespace

void stmt_cache_clear(sqlite3* db) {
    if (g_cache.db != db) return;
    for (auto& [sql, entry] : g_cache.entries) sqlite3_finalize(entry.stmt);
    g_cache.entries.clear();
    g_cache.db = nullptr;
    g_cache.generation++;
}

size_t stmt_cache_size() { return g_cache.entries.size(); }

Stmt::Stmt(sqlite3* db, const char* sql) {
    if (!db) {
        rc_ = SQLITE_MISUSE;
        return;
    }
    // Only the company file's own connection is cached; a statement already in
    // use (a nested caller) gets a private copy.
    if (db == db_conn()) {
        if (g_cache.db != db) {
            stmt_cache_clear(g_cache.db);
            g_cache.db = db;
        }
        auto it = g_cache.entries.find(std::string_view(sql));
        if (it == g_cache.entries.end()) {
            if (g_cache.entries.size() >= kStmtCacheMax) drop_idle();
            it = g_cache.entries.emplace(sql, StmtCacheEntry{}).first;
        }
        StmtCacheEntry& entry = it->second;
        if (!entry.in_use) {
            if (!entry.stmt) rc_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &entry.stmt, nullptr);
            if (entry.stmt) {
                entry.in_use = true;
                stmt_ = entry.stmt;
                entry_ = &entry;
                generation_ = g_cache.generation;
                cached_ = true;
                return;
            }
            g_cache.entries.erase(it);
            return;
        }
    }
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
}

Stmt::~Stmt() {
    if (!stmt_) return;
    if (!cached_) {
        sqlite3_finalize(stmt_);
        return;
    }
    // The cache may have been cleared (and the statement finalized) meanwhile.
    if (generation_ != g_cache.generation) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    entry_->in_use = false;
}

Stmt& Stmt::bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
}

Stmt& Stmt::bind(int i, const char* text) {
    if (stmt_) {
        if (text)
            sqlite3_bind_text(stmt_, i, text, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(stmt_, i);
    }
    return *this;
}

Stmt& Stmt::bind(int i, std::string_view text) {
    if (stmt_) sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bind_null(int i) {
    if (stmt_) sqlite3_bind_null(stmt_, i);
    return *this;
}

int Stmt::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

const char* Stmt::col_text(int i) const {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

int db_exec(sqlite3* db, const char* sql) {
    if (!db) return SQLITE_MISUSE;
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int64_t db_scalar_int(const char* sql, int64_t def) {
    Stmt st(db_conn(), sql);
    return st && st.row() ? st.col_int(0) : def;
}

int64_t db_scalar_int(const char* sql, int64_t param, int64_t def) {
    Stmt st(db_conn(), sql);
    if (!st) return def;
    st.bind(1, param);
    return st.row() ? st.col_int(0) : def;
}

}  // namespace kesta
