// The in-memory account register and its maintenance. One index is kept (the
// register the user looks at); asking for other accounts rebuilds it.

#include "ledger/register_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "db/change_watch.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

namespace kesta {

namespace {

// More changed transactions than this are cheaper to rebuild than to patch.
constexpr size_t kMaxPatch = 20000;
// Column of splits.tx_id in a split row as the pre-update hook sees it.
constexpr int kSplitTxColumn = 2;

struct IndexState {
    RegisterIndex index;
    bool valid = false;
    uint64_t generation = 0;
    int64_t data_version = -1;
    std::string key;  // split source and account list
    std::vector<int64_t> accounts;
    std::string source;
    std::unordered_set<int64_t> dirty;  // transactions changed since the last use
    bool stale = false;                 // something changed that needs a rebuild
    bool watching = false;
};

IndexState g_state;

void note(int64_t tx) {
    if (g_state.stale || !tx) return;
    g_state.dirty.insert(tx);
    if (g_state.dirty.size() > kMaxPatch) g_state.stale = true;
}

void on_change(sqlite3* db, int op, const char* table, int64_t old_rowid, int64_t new_rowid) {
    if (!g_state.valid || g_state.stale) return;
    if (strcmp(table, "transactions") == 0) {
        note(old_rowid);
        note(new_rowid);
    } else if (strcmp(table, "splits") == 0) {
        sqlite3_value* v = nullptr;
        if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, kSplitTxColumn, &v) == SQLITE_OK && v)
            note(sqlite3_value_int64(v));
        if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, kSplitTxColumn, &v) == SQLITE_OK && v)
            note(sqlite3_value_int64(v));
    } else if (strcmp(table, "accounts") == 0) {
        g_state.stale = true;  // the uncategorized accounts may have moved
    }
}

std::string id_list(const std::vector<int64_t>& ids) {
    std::string s = "(";
    for (size_t i = 0; i < ids.size(); i++) s += (i ? "," : "") + std::to_string(ids[i]);
    return s + ")";
}

const char* kSuggestion =
    "(reviewed_at IS NULL AND (reviewed_by LIKE 'rule:%' OR reviewed_by LIKE 'name:%' OR reviewed_by LIKE 'map:%'))";

void recompute_balances(std::vector<RegisterEntry>& rows) {
    int64_t balance = 0;
    for (RegisterEntry& e : rows) {
        balance += e.amount;
        e.balance = balance;
    }
}

bool entry_less(const RegisterEntry& a, const RegisterEntry& b) { return a.date != b.date ? a.date < b.date : a.id < b.id; }

bool build(IndexState& s) {
    sqlite3* db = db_conn();
    std::string accounts = id_list(s.accounts);
    // Sums of the accounts' splits per transaction, read along the split index.
    std::vector<std::pair<int64_t, int64_t>> sums;
    {
        std::string sql = "SELECT tx_id, amount_cents FROM " + s.source + " WHERE account_id IN " + accounts;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
        while (sqlite3_step(st) == SQLITE_ROW) sums.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
        sqlite3_finalize(st);
    }
    std::sort(sums.begin(), sums.end());
    std::vector<RegisterEntry> rows;
    for (size_t i = 0; i < sums.size();) {
        RegisterEntry e{0, sums[i].first, 0, 0, false};
        for (; i < sums.size() && sums[i].first == e.id; i++)
            if (__builtin_add_overflow(e.amount, sums[i].second, &e.amount)) return false;
        rows.push_back(e);
    }
    // Uncategorized: a split on either uncategorized account.
    std::vector<int64_t> uncat;
    {
        std::string sql = "SELECT tx_id FROM splits WHERE account_id IN (" + std::to_string(uncat_expense_id()) + "," +
                          std::to_string(uncat_income_id()) + ")";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
        while (sqlite3_step(st) == SQLITE_ROW) uncat.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        std::sort(uncat.begin(), uncat.end());
    }
    // Date, state and suggestion of each transaction: one pass over the table
    // when the register holds much of it, else one lookup each.
    int64_t total = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM transactions", 0);
    const char* columns = "SELECT id,date,deleted_at IS NULL AND (review_status IS NULL OR review_status='accepted'),";
    std::string sql = std::string(columns) + kSuggestion + " FROM transactions";
    bool scan = static_cast<int64_t>(rows.size()) * 16 > total;
    if (!scan) sql += " WHERE id=?";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    std::vector<RegisterEntry> kept;
    kept.reserve(rows.size());
    auto take = [&](RegisterEntry& e) {
        if (!sqlite3_column_int(st, 2)) return;
        e.date = sqlite3_column_int64(st, 1);
        e.uncategorized = sqlite3_column_int(st, 3) != 0 || std::binary_search(uncat.begin(), uncat.end(), e.id);
        kept.push_back(e);
    };
    if (scan) {
        size_t i = 0;
        while (sqlite3_step(st) == SQLITE_ROW && i < rows.size()) {
            int64_t id = sqlite3_column_int64(st, 0);
            while (i < rows.size() && rows[i].id < id) i++;
            if (i < rows.size() && rows[i].id == id) take(rows[i++]);
        }
    } else {
        for (RegisterEntry& e : rows) {
            sqlite3_bind_int64(st, 1, e.id);
            if (sqlite3_step(st) == SQLITE_ROW) take(e);
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    std::sort(kept.begin(), kept.end(), entry_less);
    recompute_balances(kept);
    s.index.rows = std::move(kept);
    return true;
}

// Re-reads the changed transactions and puts them back in place. Works in the
// existing vector: a patch after one edit touches only what follows it.
bool patch(IndexState& s) {
    std::vector<RegisterEntry>& rows = s.index.rows;
    auto dirty = [&](const RegisterEntry& e) { return s.dirty.count(e.id) > 0; };
    size_t first_changed = static_cast<size_t>(std::find_if(rows.begin(), rows.end(), dirty) - rows.begin());
    rows.erase(std::remove_if(rows.begin() + static_cast<std::ptrdiff_t>(first_changed), rows.end(), dirty), rows.end());
    std::string accounts = id_list(s.accounts);
    std::string uncat = "(" + std::to_string(uncat_expense_id()) + "," + std::to_string(uncat_income_id()) + ")";
    std::string sql = std::string("SELECT t.date,(SELECT COUNT(*) FROM ") + s.source +
                      " a WHERE a.tx_id=t.id AND +a.account_id IN " + accounts +
                      "),(SELECT COALESCE(SUM(amount_cents),0) FROM " + s.source +
                      " a WHERE a.tx_id=t.id AND +a.account_id IN " + accounts +
                      "),EXISTS(SELECT 1 FROM splits u WHERE u.tx_id=t.id AND +u.account_id IN " + uncat + ") OR " +
                      "(t.reviewed_at IS NULL AND (t.reviewed_by LIKE 'rule:%' OR t.reviewed_by LIKE 'name:%' OR "
                      "t.reviewed_by LIKE 'map:%')) FROM active_transactions t WHERE t.id=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return false;
    for (int64_t id : s.dirty) {
        st.bind(1, id);
        if (st.row() && st.col_int(1) > 0) {
            RegisterEntry e{st.col_int(0), id, st.col_int(2), 0, st.col_int(3) != 0};
            auto at = std::lower_bound(rows.begin(), rows.end(), e, entry_less);
            first_changed = std::min(first_changed, static_cast<size_t>(at - rows.begin()));
            rows.insert(at, e);
        }
        sqlite3_reset(st.get());
    }
    // Balances change only from the first entry that moved on.
    int64_t balance = first_changed > 0 && first_changed <= rows.size() ? rows[first_changed - 1].balance : 0;
    for (size_t i = first_changed; i < rows.size(); i++) rows[i].balance = balance += rows[i].amount;
    return true;
}

}  // namespace

size_t RegisterIndex::lower_bound(int64_t date, int64_t id) const {
    auto it = std::lower_bound(rows.begin(), rows.end(), RegisterEntry{date, id, 0, 0, false}, entry_less);
    return static_cast<size_t>(it - rows.begin());
}

const RegisterIndex* register_index_for(const std::vector<int64_t>& accounts, const char* split_source) {
    if (!db_conn() || accounts.empty()) return nullptr;
    if (!g_state.watching) {
        db_watch_add(on_change);
        g_state.watching = true;
    }
    std::string key = std::string(split_source) + id_list(accounts);
    int64_t version = db_scalar_int("PRAGMA data_version", 0);
    bool same = g_state.valid && g_state.generation == db_generation() && g_state.key == key &&
                g_state.data_version == version && !g_state.stale;
    if (same && g_state.dirty.empty()) return &g_state.index;
    if (same && patch(g_state)) {
        g_state.dirty.clear();
        return &g_state.index;
    }
    g_state.valid = false;
    g_state.accounts = accounts;
    g_state.source = split_source;
    g_state.dirty.clear();
    g_state.stale = false;
    if (!build(g_state)) return nullptr;
    g_state.valid = true;
    g_state.generation = db_generation();
    g_state.key = key;
    g_state.data_version = version;
    return &g_state.index;
}

}  // namespace kesta
