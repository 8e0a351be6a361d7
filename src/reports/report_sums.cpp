// The kept day totals: for each date, the sum of each account's splits in the
// active transactions of that date. A row change marks days: a transaction's
// old and new date (read in the hook), and the date of every transaction whose
// splits changed (read at the next request). Each marked day is then summed
// again from the file, which makes a patch exact whatever happened in between.

#include "reports/report_sums.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "db/change_watch.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "reports/cash_view.h"

namespace kesta {

namespace {

// More marks than this are cheaper to rebuild than to patch day by day.
constexpr size_t kMaxDirtyTxs = 20000;
constexpr size_t kMaxDirtyDays = 1500;
// Column of splits.tx_id in a split row as the pre-update hook sees it.
constexpr int kSplitTxColumn = 2;
constexpr const char* kCashView = "cash_view_splits";

struct DayRow {
    int64_t account;
    AccountSums sums;
};

struct Kept {
    explicit Kept(const char* table) : source(table) {}
    const char* source;
    bool valid = false;
    bool stale = false;
    uint64_t generation = 0;
    int64_t data_version = -1;
    std::map<int64_t, std::vector<DayRow>> days;  // date -> one row per account
    std::unordered_set<int64_t> dirty_txs;
    std::unordered_set<int64_t> dirty_days;
    // Read inside a transaction not yet known to be committed. A rollback
    // reports no row changes; it takes back the marker row written with
    // them, which tells that these must be summed again.
    std::unordered_set<int64_t> tentative_days;
    bool tentative_build = false;
    int64_t marker = 0;
};

Kept g_kept[2] = {Kept("splits"), Kept(kCashView)};
bool g_watching = false;
int g_date_column = -1;  // of transactions.date, for the hook

void mark_tx(Kept& k, int64_t tx) {
    if (!k.valid || k.stale || !tx) return;
    k.dirty_txs.insert(tx);
    if (k.dirty_txs.size() > kMaxDirtyTxs) k.stale = true;
}

void mark_day(Kept& k, sqlite3_value* v) {
    if (!k.valid || k.stale || !v) return;
    k.dirty_days.insert(sqlite3_value_int64(v));
    if (k.dirty_days.size() > kMaxDirtyDays) k.stale = true;
}

void on_change(sqlite3* db, int op, const char* table, int64_t, int64_t) {
    bool tx_row = strcmp(table, "transactions") == 0;
    if (!tx_row && strcmp(table, "splits") != 0) return;
    for (Kept& k : g_kept) {
        if (!k.valid || k.stale) continue;
        if (tx_row && g_date_column < 0) {
            k.stale = true;
            continue;
        }
        int column = tx_row ? g_date_column : kSplitTxColumn;
        sqlite3_value* v = nullptr;
        if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, column, &v) == SQLITE_OK && v) {
            if (tx_row)
                mark_day(k, v);
            else
                mark_tx(k, sqlite3_value_int64(v));
        }
        v = nullptr;
        if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, column, &v) == SQLITE_OK && v) {
            if (tx_row)
                mark_day(k, v);
            else
                mark_tx(k, sqlite3_value_int64(v));
        }
    }
}

// The view's rows of a transaction change when nothing of its own does (a
// payment of the same invoice was removed).
void on_view_change(const int64_t* txs, size_t n, bool all) {
    Kept& k = g_kept[1];
    if (!k.valid) return;
    if (all) k.stale = true;
    for (size_t i = 0; i < n; i++) mark_tx(k, txs[i]);
}

bool fail(std::string& err) {
    err = sqlite3_errmsg(db_conn());
    return false;
}

void add_to(AccountSums& to, __int128 amount, bool transfer) {
    to.all += amount;
    if (!transfer) to.plain += amount;
}

struct DayKey {
    int64_t date, account;
    bool operator==(const DayKey& o) const { return date == o.date && account == o.account; }
};
struct DayKeyHash {
    size_t operator()(const DayKey& k) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(k.date) * 1000003u ^ static_cast<uint64_t>(k.account));
    }
};

// Dates of the active transactions, looked up by id: a plain array when the
// ids are dense enough, else a sorted list.
class TxDates {
public:
    bool load(std::string& err) {
        Stmt st(db_conn(), "SELECT id,date FROM active_transactions ORDER BY id");
        if (!st) return fail(err);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) sorted_.push_back({st.col_int(0), st.col_int(1)});
        if (rc != SQLITE_DONE) return fail(err);
        bool dense = sorted_.empty() ||
                     (sorted_.front().first >= 0 && static_cast<uint64_t>(sorted_.back().first) <= sorted_.size() * 4 + 4096);
        if (dense) {
            dense_.assign(sorted_.empty() ? 0 : static_cast<size_t>(sorted_.back().first) + 1, kNone);
            for (const auto& [id, date] : sorted_) dense_[static_cast<size_t>(id)] = date;
            sorted_.clear();
            sorted_.shrink_to_fit();
        }
        use_dense_ = dense;
        return true;
    }
    // False when the transaction is not active.
    bool date_of(int64_t id, int64_t& date) const {
        if (use_dense_) {
            if (id < 0 || static_cast<uint64_t>(id) >= dense_.size()) return false;
            date = dense_[static_cast<size_t>(id)];
            return date != kNone;
        }
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(id, INT64_MIN));
        if (it == sorted_.end() || it->first != id) return false;
        date = it->second;
        return true;
    }

private:
    static constexpr int64_t kNone = INT64_MIN;
    std::vector<std::pair<int64_t, int64_t>> sorted_;
    std::vector<int64_t> dense_;
    bool use_dense_ = false;
};

using DaySums = std::unordered_map<DayKey, AccountSums, DayKeyHash>;

void store(Kept& k, const DaySums& sums) {
    k.days.clear();
    for (const auto& [key, s] : sums) k.days[key.date].push_back({key.account, s});
}

// Every day from nothing: one pass over the transactions and one over the
// split table, summed here (a grouped join costs several times as much).
// With `cash`, the same pass gives the cash view's days too: the splits it
// keeps, then its own rows (reading the view itself would look up every
// split in its filter).
bool build(Kept& k, std::string& err, Kept* cash) {
    TxDates dates;
    if (!dates.load(err)) return false;
    CashViewOmits omits;
    DaySums sums, cash_sums;
    if (cash) {
        auto added = [&](int64_t tx, int64_t account, int64_t amount, bool transfer) {
            int64_t date;
            if (dates.date_of(tx, date)) add_to(cash_sums[DayKey{date, account}], amount, transfer);
        };
        if (!cash_view_omits(omits, added, &err)) return false;
    }
    std::string sql = std::string("SELECT tx_id,account_id,amount_cents,is_transfer_split FROM ") + k.source;
    Stmt st(db_conn(), sql.c_str());
    if (!st) return fail(err);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        int64_t date, tx = st.col_int(0), account = st.col_int(1), amount = st.col_int(2);
        if (!dates.date_of(tx, date)) continue;
        bool transfer = st.col_int(3) != 0;
        add_to(sums[DayKey{date, account}], amount, transfer);
        if (cash && !omits.omits(tx, account)) add_to(cash_sums[DayKey{date, account}], amount, transfer);
    }
    if (rc != SQLITE_DONE) return fail(err);
    store(k, sums);
    if (cash) store(*cash, cash_sums);
    return true;
}

bool refresh(Kept& k, std::string& err, Kept* cash = nullptr, bool* cash_built = nullptr);

// The cash view's days: with the stored splits' days, when those must be
// built as well; else from them and the rows where the view differs.
bool build_cash(Kept& k, std::string& err) {
    bool built = false;
    if (!refresh(g_kept[0], err, &k, &built)) return false;
    if (built) return true;
    std::map<int64_t, std::vector<DayRow>> days = g_kept[0].days;
    auto apply = [&](int64_t date, int64_t account, int64_t amount, bool transfer, int sign) {
        std::vector<DayRow>& rows = days[date];
        auto it = std::find_if(rows.begin(), rows.end(), [&](const DayRow& r) { return r.account == account; });
        if (it == rows.end()) it = rows.insert(rows.end(), DayRow{account, {}});
        add_to(it->sums, static_cast<__int128>(amount) * sign, transfer);
    };
    if (!cash_view_difference(apply, &err)) return false;
    k.days = std::move(days);
    return true;
}

// Sums the marked days again from the file.
bool patch(Kept& k, std::unordered_set<int64_t>& days, std::string& err) {
    if (!k.dirty_txs.empty()) {
        Stmt st(db_conn(), "SELECT DISTINCT date FROM transactions WHERE id IN (SELECT value FROM json_each(?))");
        if (!st) return fail(err);
        st.bind(1, json_id_array(k.dirty_txs).c_str());
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) days.insert(st.col_int(0));
        if (rc != SQLITE_DONE) return fail(err);
    }
    // One lookup per transaction: the planner takes each part of the cash
    // view by its transaction key, where a join would scan the view.
    Stmt txs(db_conn(), "SELECT id FROM active_transactions WHERE date=?");
    std::string sql =
        std::string("SELECT account_id,amount_cents,is_transfer_split FROM ") + k.source + " WHERE tx_id=?";
    Stmt splits(db_conn(), sql.c_str());
    if (!txs || !splits) return fail(err);
    for (int64_t day : days) {
        std::vector<int64_t> ids;
        txs.bind(1, day);
        int rc;
        while ((rc = txs.step()) == SQLITE_ROW) ids.push_back(txs.col_int(0));
        sqlite3_reset(txs.get());
        if (rc != SQLITE_DONE) return fail(err);
        std::map<int64_t, AccountSums> by_account;
        for (int64_t id : ids) {
            splits.bind(1, id);
            while ((rc = splits.step()) == SQLITE_ROW)
                add_to(by_account[splits.col_int(0)], splits.col_int(1), splits.col_int(2) != 0);
            sqlite3_reset(splits.get());
            if (rc != SQLITE_DONE) return fail(err);
        }
        if (by_account.empty()) {
            k.days.erase(day);
            continue;
        }
        std::vector<DayRow>& rows = k.days[day];
        rows.clear();
        for (const auto& [account, s] : by_account) rows.push_back({account, s});
    }
    return true;
}

// With `cash`, a rebuild builds its days too and says so in cash_built.
bool refresh(Kept& k, std::string& err, Kept* cash, bool* cash_built) {
    sqlite3* db = db_conn();
    if (!db) {
        err = "no company file is open";
        return false;
    }
    if (!g_watching) {
        db_watch_add(on_change);
        cash_view_listen(on_view_change);
        g_watching = true;
    }
    bool in_txn = !sqlite3_get_autocommit(db);
    int index = &k == &g_kept[0] ? 0 : 1;
    if (k.valid && (k.tentative_build || !k.tentative_days.empty())) {
        bool kept = db_scalar_int("SELECT n FROM temp.report_sums_state WHERE kind=?", index, -1) == k.marker;
        if (!kept) {
            if (k.tentative_build) k.stale = true;
            for (int64_t day : k.tentative_days) k.dirty_days.insert(day);
        }
        if (!kept || !in_txn) {
            k.tentative_days.clear();
            k.tentative_build = false;
        }
    }
    int64_t version = db_scalar_int("PRAGMA data_version", 0);
    bool rebuild = !k.valid || k.stale || k.generation != db_generation() || k.data_version != version;
    if (!rebuild && k.dirty_txs.empty() && k.dirty_days.empty()) return true;
    std::unordered_set<int64_t> days;
    if (rebuild) {
        k.valid = false;
        g_date_column = static_cast<int>(
            db_scalar_int("SELECT cid FROM pragma_table_info('transactions') WHERE name='date'", -1));
        bool ok = &k == &g_kept[1] ? build_cash(k, err) : build(k, err, cash);
        if (!ok) return false;
        if (cash_built) *cash_built = cash != nullptr;
        k.tentative_days.clear();
    } else {
        days.swap(k.dirty_days);
        if (!patch(k, days, err)) {
            k.valid = false;
            return false;
        }
    }
    if (in_txn) {
        k.tentative_build = k.tentative_build || rebuild;
        k.tentative_days.insert(days.begin(), days.end());
        std::string mark = "CREATE TEMP TABLE IF NOT EXISTS report_sums_state(kind INTEGER PRIMARY KEY,n INTEGER);"
                           "INSERT OR REPLACE INTO temp.report_sums_state VALUES(" +
                           std::to_string(index) + "," + std::to_string(++k.marker) + ")";
        if (db_exec(db, mark.c_str()) != SQLITE_OK) {
            err = sqlite3_errmsg(db);
            k.valid = false;
            return false;
        }
    }
    k.dirty_txs.clear();
    k.dirty_days.clear();
    k.stale = false;
    k.valid = true;
    k.generation = db_generation();
    k.data_version = version;
    return true;
}

}  // namespace

bool report_sums(const char* source, int64_t from, int64_t to, SumsByAccount& out, std::string& err) {
    Kept& k = strcmp(source, kCashView) == 0 ? g_kept[1] : g_kept[0];
    if (!refresh(k, err)) return false;
    out.clear();
    for (auto it = k.days.lower_bound(from); it != k.days.end() && it->first <= to; ++it)
        for (const DayRow& r : it->second) {
            AccountSums& s = out[r.account];
            s.all += r.sums.all;
            s.plain += r.sums.plain;
        }
    return true;
}

}  // namespace kesta
