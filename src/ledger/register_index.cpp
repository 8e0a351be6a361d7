// The in-memory account register and its maintenance. Two indexes are kept:
// a cash-basis page reads its rows from the index over the splits and its
// balances from the index over the cash view, and neither may evict the
// other. Asking for other accounts rebuilds the least recently used one.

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
#include "reports/cash_view.h"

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
    uint64_t used = 0;                  // when it last answered, for eviction
    bool tentative = false;             // read inside a transaction not yet known to be committed
};

constexpr const char* kCashView = "cash_view_splits";

IndexState g_slots[2];
bool g_watching = false;
uint64_t g_uses = 0;

void note(IndexState& s, int64_t tx) {
    if (!s.valid || s.stale || !tx) return;
    s.dirty.insert(tx);
    if (s.dirty.size() > kMaxPatch) s.stale = true;
}

void on_change(sqlite3* db, int op, const char* table, int64_t old_rowid, int64_t new_rowid) {
    for (IndexState& s : g_slots) {
        if (!s.valid || s.stale) continue;
        if (strcmp(table, "transactions") == 0) {
            note(s, old_rowid);
            note(s, new_rowid);
        } else if (strcmp(table, "splits") == 0) {
            sqlite3_value* v = nullptr;
            if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, kSplitTxColumn, &v) == SQLITE_OK && v)
                note(s, sqlite3_value_int64(v));
            if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, kSplitTxColumn, &v) == SQLITE_OK && v)
                note(s, sqlite3_value_int64(v));
        } else if (strcmp(table, "accounts") == 0) {
            s.stale = true;  // the uncategorized accounts may have moved
        }
    }
}

// The cash view's rows of a transaction also change when nothing of its own
// does (an earlier payment on the same invoice was removed).
void on_view_change(const int64_t* txs, size_t n, bool all) {
    for (IndexState& s : g_slots) {
        if (!s.valid || s.source != kCashView) continue;
        if (all) s.stale = true;
        for (size_t i = 0; i < n; i++) note(s, txs[i]);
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

// Marks the rows whose transaction has a cleared split on another account.
// Rows found cleared from their own splits are settled already; the rest are
// few in books that are kept up (only what is not yet cleared at the bank),
// so they are looked up one by one, else read from one pass over the splits.
bool resolve_cleared(std::vector<RegisterEntry>& rows, int64_t total) {
    sqlite3* db = db_conn();
    size_t open = 0;
    for (const RegisterEntry& e : rows) open += e.cleared ? 0 : 1;
    if (!open) return true;
    bool scan = static_cast<int64_t>(open) * 16 > total;
    const char* sql = scan ? "SELECT tx_id FROM splits WHERE cleared=1"
                           : "SELECT 1 FROM splits WHERE tx_id=? AND cleared=1 LIMIT 1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    if (scan) {
        std::vector<int64_t> cleared;
        while (sqlite3_step(st) == SQLITE_ROW) cleared.push_back(sqlite3_column_int64(st, 0));
        std::sort(cleared.begin(), cleared.end());
        for (RegisterEntry& e : rows)
            if (!e.cleared) e.cleared = std::binary_search(cleared.begin(), cleared.end(), e.id);
    } else {
        for (RegisterEntry& e : rows) {
            if (e.cleared) continue;
            sqlite3_bind_int64(st, 1, e.id);
            e.cleared = sqlite3_step(st) == SQLITE_ROW;
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    return true;
}

bool build(IndexState& s) {
    sqlite3* db = db_conn();
    std::string accounts = id_list(s.accounts);
    // Sums of the accounts' splits per transaction, read along the split index,
    // with whether one of them is cleared (the cash view has no cleared flag).
    struct SplitRow {
        int64_t tx, amount;
        bool cleared;
        bool operator<(const SplitRow& o) const { return tx < o.tx; }
    };
    std::vector<SplitRow> sums;
    {
        std::string sql = "SELECT tx_id, amount_cents, " + std::string(s.source == "splits" ? "cleared=1" : "0") +
                          " FROM " + s.source + " WHERE account_id IN " + accounts;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
        while (sqlite3_step(st) == SQLITE_ROW)
            sums.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2) != 0});
        sqlite3_finalize(st);
    }
    std::sort(sums.begin(), sums.end());
    std::vector<RegisterEntry> rows;
    for (size_t i = 0; i < sums.size();) {
        RegisterEntry e{0, sums[i].tx, 0, 0, false, false, false, false};
        for (; i < sums.size() && sums[i].tx == e.id; i++) {
            if (__builtin_add_overflow(e.amount, sums[i].amount, &e.amount)) return false;
            e.cleared = e.cleared || sums[i].cleared;
        }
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
    // Date, state, suggestions and payee review of each transaction: one pass
    // over the table when the register holds much of it, else one lookup each.
    int64_t total = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM transactions", 0);
    std::string sql = std::string("SELECT id,date,deleted_at IS NULL AND (review_status IS NULL OR "
                                  "review_status='accepted'),") +
                      kSuggestion + ",name_reviewed=0,name_id IS NOT NULL AND name_reviewed=0 FROM transactions";
    bool scan = static_cast<int64_t>(rows.size()) * 16 > total;
    if (!scan) sql += " WHERE id=?";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    std::vector<RegisterEntry> kept;
    kept.reserve(rows.size());
    auto take = [&](RegisterEntry& e) {
        if (!sqlite3_column_int(st, 2)) return;
        e.date = sqlite3_column_int64(st, 1);
        bool rule_suggestion = sqlite3_column_int(st, 3) != 0;
        e.uncategorized = rule_suggestion || std::binary_search(uncat.begin(), uncat.end(), e.id);
        e.unreviewed = sqlite3_column_int(st, 4) != 0;
        e.suggested = rule_suggestion || sqlite3_column_int(st, 5) != 0;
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
    if (!resolve_cleared(kept, total)) return false;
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
    // The transaction's amounts on the accounts, read by a plain select: an
    // aggregate over the cash view would scan the whole view for each one.
    std::string amounts_sql = "SELECT amount_cents FROM " + s.source + " WHERE tx_id=? AND +account_id IN " + accounts;
    Stmt amounts(db_conn(), amounts_sql.c_str());
    if (!amounts) return false;
    std::string sql = std::string("SELECT t.date,0,0,") +
                      "EXISTS(SELECT 1 FROM splits u WHERE u.tx_id=t.id AND +u.account_id IN " + uncat + ")," +
                      "(t.reviewed_at IS NULL AND (t.reviewed_by LIKE 'rule:%' OR t.reviewed_by LIKE 'name:%' OR "
                      "t.reviewed_by LIKE 'map:%')),EXISTS(SELECT 1 FROM splits c WHERE c.tx_id=t.id AND "
                      "c.cleared=1),t.name_reviewed=0,t.name_id IS NOT NULL AND t.name_reviewed=0 "
                      "FROM active_transactions t WHERE t.id=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return false;
    // Re-read entries are merged in at the end: inserting each one in place
    // would move the rows after it once per entry, which a bulk change of
    // thousands of transactions turns into seconds.
    std::vector<RegisterEntry> fresh;
    for (int64_t id : s.dirty) {
        amounts.bind(1, id);
        int64_t on_accounts = 0, amount = 0;
        for (; amounts.row(); on_accounts++) amount += amounts.col_int(0);
        sqlite3_reset(amounts.get());
        st.bind(1, id);
        if (on_accounts > 0 && st.row()) {
            bool rule_suggestion = st.col_int(4) != 0;
            RegisterEntry e{};
            e.date = st.col_int(0);
            e.id = id;
            e.amount = amount;
            e.uncategorized = st.col_int(3) != 0 || rule_suggestion;
            e.cleared = st.col_int(5) != 0;
            e.unreviewed = st.col_int(6) != 0;
            e.suggested = rule_suggestion || st.col_int(7) != 0;
            fresh.push_back(e);
        }
        sqlite3_reset(st.get());
    }
    if (!fresh.empty()) {
        std::sort(fresh.begin(), fresh.end(), entry_less);
        auto at = std::lower_bound(rows.begin(), rows.end(), fresh.front(), entry_less);
        first_changed = std::min(first_changed, static_cast<size_t>(at - rows.begin()));
        size_t kept = rows.size();
        rows.insert(rows.end(), fresh.begin(), fresh.end());
        std::inplace_merge(rows.begin() + static_cast<std::ptrdiff_t>(first_changed),
                           rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(), entry_less);
    }
    // Balances change only from the first entry that moved on.
    int64_t balance = first_changed > 0 && first_changed <= rows.size() ? rows[first_changed - 1].balance : 0;
    for (size_t i = first_changed; i < rows.size(); i++) rows[i].balance = balance += rows[i].amount;
    return true;
}

}  // namespace

size_t RegisterIndex::lower_bound(int64_t date, int64_t id) const {
    auto it = std::lower_bound(rows.begin(), rows.end(), RegisterEntry{date, id, 0, 0, false, false, false, false}, entry_less);
    return static_cast<size_t>(it - rows.begin());
}

const RegisterIndex* register_index_for(const std::vector<int64_t>& accounts, const char* split_source) {
    if (!db_conn() || accounts.empty()) return nullptr;
    if (!g_watching) {
        db_watch_add(on_change);
        cash_view_listen(on_view_change);
        g_watching = true;
    }
    // The view reports what changed in it as it catches up.
    if (strcmp(split_source, kCashView) == 0 && !cash_view_refresh()) return nullptr;
    std::string key = std::string(split_source) + id_list(accounts);
    IndexState* slot = nullptr;
    for (IndexState& s : g_slots)
        if (s.valid && s.key == key) slot = &s;
    if (!slot) {
        slot = &g_slots[0];
        for (IndexState& s : g_slots) {
            if (!s.valid) {
                slot = &s;
                break;
            }
            if (s.used < slot->used) slot = &s;
        }
    }
    IndexState& st = *slot;
    st.used = ++g_uses;
    sqlite3* db = db_conn();
    int64_t version = db_scalar_int("PRAGMA data_version", 0);
    // What was read inside a transaction that has ended since may have been
    // rolled back, and a rollback reports no row changes.
    bool in_txn = !sqlite3_get_autocommit(db);
    bool same = st.valid && st.generation == db_generation() && st.key == key && st.data_version == version &&
                !st.stale && !(st.tentative && !in_txn);
    if (same && st.dirty.empty()) return &st.index;
    if (same && patch(st)) {
        st.dirty.clear();
        st.tentative = st.tentative || in_txn;
        return &st.index;
    }
    st.valid = false;
    st.accounts = accounts;
    st.source = split_source;
    st.dirty.clear();
    st.stale = false;
    if (!build(st)) return nullptr;
    st.valid = true;
    st.tentative = in_txn;
    st.generation = db_generation();
    st.key = key;
    st.data_version = version;
    return &st.index;
}

}  // namespace kesta
