// Generator of large books for benchmarks. The schema comes from db_open (a
// new company file); the rows are written with prepared statements in one
// transaction, into a temporary name that is moved into place when done.

#include "bench/books_gen.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/open.h"

namespace kesta {

namespace {

// splitmix64: small, fast and the same everywhere, so the books are too.
struct Rng {
    // Generator state: each next() first advances it by a fixed odd step, so equal seeds give
    // equal sequences, which is what makes the same arguments give the same books.
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Reduces a 64-bit draw modulo n, giving 0 to n-1; n must be positive, since a zero n divides
    // by zero.
    int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
    // True when a draw from 0 to 99 falls under percent: chance(30) holds for the 30 draws 0 to
    // 29.
    bool chance(int percent) { return below(100) < percent; }
};

// One row of the chart; role and section are bound as the account's system_role and
// report_section, null when absent.
struct Account {
    const char* name;
    const char* type;
    // Looked up by name among top-level accounts only, so a parent must come earlier in kChart
    // than its children.
    const char* parent;  // name of the parent, or null
    const char* role;
    const char* section;
};

// A small business with a bank account, a card and the usual categories.
const Account kChart[] = {
    {"Checking", "asset", nullptr, nullptr, nullptr},
    {"Savings", "asset", nullptr, nullptr, nullptr},
    {"Petty Cash", "asset", nullptr, nullptr, nullptr},
    {"Accounts Receivable", "asset", nullptr, "ar", nullptr},
    {"Payments to deposit", "asset", nullptr, "undeposited", nullptr},
    {"Equipment", "asset", nullptr, nullptr, nullptr},
    {"Credit Card", "liability", nullptr, nullptr, nullptr},
    {"Line of Credit", "liability", nullptr, nullptr, nullptr},
    {"Accounts Payable", "liability", nullptr, "ap", nullptr},
    {"Sales Tax Payable", "liability", nullptr, "sales_tax_payable", nullptr},
    {"Owner's Contributions", "equity", nullptr, nullptr, nullptr},
    {"Owner's Draw", "equity", nullptr, nullptr, nullptr},
    {"Opening Balance Equity", "equity", nullptr, nullptr, nullptr},
    {"Retained Earnings", "equity", nullptr, "retained_earnings", nullptr},
    {"Sales Revenue", "income", nullptr, nullptr, nullptr},
    {"Consulting Income", "income", nullptr, nullptr, nullptr},
    {"Shipping Income", "income", nullptr, nullptr, nullptr},
    {"Interest Income", "income", nullptr, nullptr, "other_income"},
    {"Uncategorized Income", "income", nullptr, "uncat_income", nullptr},
    {"Cost of Goods Sold", "expense", nullptr, nullptr, "cogs"},
    {"Rent & Utilities", "expense", nullptr, nullptr, nullptr},
    {"Rent", "expense", "Rent & Utilities", nullptr, nullptr},
    {"Electricity", "expense", "Rent & Utilities", nullptr, nullptr},
    {"Water", "expense", "Rent & Utilities", nullptr, nullptr},
    {"Phone & Internet", "expense", "Rent & Utilities", nullptr, nullptr},
    {"Payroll & Contractors", "expense", nullptr, nullptr, nullptr},
    {"Software & Subscriptions", "expense", nullptr, nullptr, nullptr},
    {"Office Supplies", "expense", nullptr, nullptr, nullptr},
    {"Marketing & Advertising", "expense", nullptr, nullptr, nullptr},
    {"Online Ads", "expense", "Marketing & Advertising", nullptr, nullptr},
    {"Print", "expense", "Marketing & Advertising", nullptr, nullptr},
    {"Travel & Transportation", "expense", nullptr, nullptr, nullptr},
    {"Airfare", "expense", "Travel & Transportation", nullptr, nullptr},
    {"Lodging", "expense", "Travel & Transportation", nullptr, nullptr},
    {"Fuel", "expense", "Travel & Transportation", nullptr, nullptr},
    {"Meals & Dining", "expense", nullptr, nullptr, nullptr},
    {"Insurance", "expense", nullptr, nullptr, nullptr},
    {"Bank Fees", "expense", nullptr, nullptr, nullptr},
    {"Professional Services", "expense", nullptr, nullptr, nullptr},
    {"Repairs & Maintenance", "expense", nullptr, nullptr, nullptr},
    {"Uncategorized Expense", "expense", nullptr, "uncat_expense", nullptr},
    {"Interest Expense", "expense", nullptr, nullptr, "other_expense"},
};

// A payee name takes one word from each list by index: 20 first words times 18 second words give
// 360 distinct pairs.
const char* const kPayeeFirst[] = {"Blue",   "North",  "Summit", "Harbor", "Cedar",  "Granite", "Maple",
                                    "Silver", "Pioneer", "Coastal", "Valley", "Evergreen", "Lakeside", "Union",
                                    "Golden", "Redwood", "Prairie", "Metro",  "Atlas",  "Beacon"};
const char* const kPayeeSecond[] = {"Office", "Supply", "Logistics", "Coffee",   "Hardware", "Media",
                                     "Print",  "Fuel",   "Software",  "Catering", "Freight",  "Design",
                                     "Legal",  "Cloud",  "Electric",  "Telecom",  "Travel",   "Market"};
const char* const kPayeeThird[] = {"Co", "Inc", "LLC", "Group", "& Sons", "Partners", "Works", "Depot"};
// Payee ids run from 1 to kPayees; ids above 360 would repeat a pair, so they get their number
// appended.
constexpr int kPayees = 600;

constexpr int kFirstDay = 17897;  // 2019-01-01, days since 1970-01-01
constexpr int kDays = 2192;       // through 2024-12-31

// YYYYMMDD of a day counted from 1970-01-01 (proleptic Gregorian).
int64_t ymd(int days) {
    // Shifts the count so each computed year starts on 1 March, putting a leap day last in its
    // year; era counts 400-year cycles of 146097 days. Worked for kFirstDay: z = 737365, era 5,
    // doe 6880, yoe 18, y 2018, doy 306, mp 10, d 1, m 1; since m <= 2 the year becomes 2019,
    // giving 20190101.
    int z = days + 719468;
    int era = (z >= 0 ? z : z - 146096) / 146097;
    int doe = z - era * 146097;
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int y = yoe + era * 400;
    int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int mp = (5 * doy + 2) / 153;
    int d = doy - (153 * mp + 2) / 5 + 1;
    int m = mp < 10 ? mp + 3 : mp - 9;
    return static_cast<int64_t>(y + (m <= 2)) * 10000 + m * 100 + d;
}

// Runs one or more statements; on failure prints the SQL with SQLite's message and frees that
// message.
bool exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    fprintf(stderr, "bench_make_books: %s: %s\n", sql, err ? err : "?");
    sqlite3_free(err);
    return false;
}

// Holds the two insert statements that write_books prepares; each add_ call binds every parameter,
// steps once and resets, so one statement serves every row.
struct Writer {
    sqlite3* db = nullptr;
    sqlite3_stmt* tx = nullptr;
    sqlite3_stmt* split = nullptr;
    // Finalizing a null statement does nothing, so the destructor also holds when preparing failed
    // part way.
    ~Writer() {
        sqlite3_finalize(tx);
        sqlite3_finalize(split);
    }
    bool add_tx(int64_t id, int64_t date, const std::string& memo, const char* import_hash, int64_t name_id,
                const char* type) {
        sqlite3_bind_int64(tx, 1, id);
        sqlite3_bind_int64(tx, 2, date);
        sqlite3_bind_text(tx, 3, memo.c_str(), -1, SQLITE_TRANSIENT);
        // Only imported transactions carry a hash and an import time.
        if (import_hash) {
            sqlite3_bind_text(tx, 4, import_hash, -1, SQLITE_TRANSIENT);
            // The import time comes from the date's year alone: a base value plus one fixed step
            // per year after 2019, so every import of one year shares one stamp.
            sqlite3_bind_int64(tx, 5, 1546300800 + (date / 10000 - 2019) * 31536000);
        } else {
            sqlite3_bind_null(tx, 4);
            sqlite3_bind_null(tx, 5);
        }
        // Zero stands for no payee and is stored as NULL rather than as id 0.
        if (name_id)
            sqlite3_bind_int64(tx, 6, name_id);
        else
            sqlite3_bind_null(tx, 6);
        sqlite3_bind_text(tx, 7, type, -1, SQLITE_STATIC);
        // Imported rows get an empty reviewer and manual ones "manual"; both are literals, so
        // SQLITE_STATIC needs no copy.
        sqlite3_bind_text(tx, 8, import_hash ? "" : "manual", -1, SQLITE_STATIC);
        bool ok = sqlite3_step(tx) == SQLITE_DONE;
        // Reset runs whether or not the step worked, so the next row can reuse the statement.
        sqlite3_reset(tx);
        return ok;
    }
    bool add_split(int64_t tx_id, int64_t account, int64_t cents, int64_t name_id, bool cleared, bool transfer) {
        sqlite3_bind_int64(split, 1, tx_id);
        sqlite3_bind_int64(split, 2, account);
        sqlite3_bind_int64(split, 3, cents);
        if (name_id)
            sqlite3_bind_int64(split, 4, name_id);
        else
            sqlite3_bind_null(split, 4);
        sqlite3_bind_int(split, 5, cleared ? 1 : 0);
        sqlite3_bind_int(split, 6, transfer ? 1 : 0);
        bool ok = sqlite3_step(split) == SQLITE_DONE;
        sqlite3_reset(split);
        return ok;
    }
};

// Amounts with the long tail of real books: mostly small, now and then large.
int64_t amount(Rng& rng) {
    // Cents from 100 to 9999; a 30% chance of ×10 and a 5% chance of ×25 stack, so the largest
    // amount is 9999 × 250 = 2,499,750 cents.
    int64_t base = 100 + rng.below(9900);  // 1.00 to 99.99
    if (rng.chance(30)) base *= 10;
    if (rng.chance(5)) base *= 25;
    return base;
}

// Fills accounts, payees and n transactions into the open database; returns false at the first
// failed row, leaving the caller to throw the file away.
bool write_books(sqlite3* db, int64_t n) {
    // A fixed seed, so the books depend only on n.
    Rng rng{0x6b65737461ULL};
    // Account ids in chart order.
    std::vector<int64_t> ids;
    {
        sqlite3_stmt* st = nullptr;
        // The parent is found by name among top-level rows already inserted; tax_pct is 100 only
        // for income and expense accounts without a parent (?3 is the parent name) and NULL
        // otherwise.
        sqlite3_prepare_v2(db,
                           "INSERT INTO accounts(name, type, parent_id, system_role, report_section, tax_pct) "
                           "VALUES(?, ?, (SELECT id FROM accounts WHERE name=? AND parent_id IS NULL), ?, ?, "
                           "CASE WHEN ?2 IN ('income','expense') AND ?3 IS NULL THEN 100 END)",
                           -1, &st, nullptr);
        for (const Account& a : kChart) {
            sqlite3_bind_text(st, 1, a.name, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, a.type, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, a.parent, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, a.role, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, a.section, -1, SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) {
                fprintf(stderr, "bench_make_books: account %s: %s\n", a.name, sqlite3_errmsg(db));
                sqlite3_finalize(st);
                return false;
            }
            sqlite3_reset(st);
            // ids[i] is the id of kChart[i], which id_of and the category lists rely on.
            ids.push_back(sqlite3_last_insert_rowid(db));
        }
        sqlite3_finalize(st);
    }
    // Linear search over the chart; an unknown name gives 0.
    auto id_of = [&](const char* name) {
        for (size_t i = 0; i < std::size(kChart); i++)
            if (std::string(kChart[i].name) == name) return ids[i];
        return int64_t{0};
    };
    // Categories a transaction may post to: leaf income and expense accounts without a system
    // role, so parents like "Rent & Utilities" and the uncategorized accounts are never drawn.
    std::vector<int64_t> income, expense;
    for (size_t i = 0; i < std::size(kChart); i++) {
        bool has_children = false;
        for (const Account& c : kChart) has_children |= c.parent && std::string(c.parent) == kChart[i].name;
        if (has_children || kChart[i].role) continue;
        if (std::string(kChart[i].type) == "income") income.push_back(ids[i]);
        if (std::string(kChart[i].type) == "expense") expense.push_back(ids[i]);
    }
    const int64_t checking = id_of("Checking"), savings = id_of("Savings"), card = id_of("Credit Card"),
                  owner = id_of("Owner's Contributions");

    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO names(id, name, type, city, email) VALUES(?, ?, ?, ?, ?)", -1, &st, nullptr);
        for (int i = 1; i <= kPayees; i++) {
            std::string name = std::string(kPayeeFirst[i % std::size(kPayeeFirst)]) + " " +
                               kPayeeSecond[(i / std::size(kPayeeFirst)) % std::size(kPayeeSecond)] + " " +
                               kPayeeThird[i % std::size(kPayeeThird)];
            if (i > static_cast<int>(std::size(kPayeeFirst) * std::size(kPayeeSecond))) name += " " + std::to_string(i);
            std::string email = "billing" + std::to_string(i) + "@example.com";
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            // Every fifth payee is a customer and the rest are vendors.
            sqlite3_bind_text(st, 3, i % 5 == 0 ? "customer" : "vendor", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, kPayeeFirst[i % 7], -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, email.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_DONE) {
                fprintf(stderr, "bench_make_books: payee: %s\n", sqlite3_errmsg(db));
                sqlite3_finalize(st);
                return false;
            }
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }

    Writer w;
    w.db = db;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO transactions(id, date, memo, import_hash, imported_at, name_id, tx_type, "
                           "reviewed_by) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &w.tx, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO splits(tx_id, account_id, amount_cents, name_id, cleared, is_transfer_split) "
                           "VALUES(?, ?, ?, ?, ?, ?)",
                           -1, &w.split, nullptr) != SQLITE_OK) {
        fprintf(stderr, "bench_make_books: %s\n", sqlite3_errmsg(db));
        return false;
    }

    // 16 hex digits of a random draw plus at least 8 of the id: the id part keeps hashes distinct,
    // and 40 bytes hold even a 16-digit id.
    char hash[40];
    for (int64_t id = 1; id <= n; id++) {
        // Entered in date order, a few a day, with a little jitter.
        int day = kFirstDay + static_cast<int>((id - 1) * kDays / n) + static_cast<int>(rng.below(3));
        // Jitter near the end could pass the last day, so it is clamped.
        if (day >= kFirstDay + kDays) day = kFirstDay + kDays - 1;
        const int64_t date = ymd(day);
        // Only transactions more than 45 days before the last day are cleared.
        const bool cleared = day < kFirstDay + kDays - 45;
        const bool imported = rng.chance(65);
        snprintf(hash, sizeof hash, "%016llx%08llx", static_cast<unsigned long long>(rng.next()),
                 static_cast<unsigned long long>(id));
        const int64_t payee = 1 + rng.below(kPayees);
        const std::string payee_name = kPayeeFirst[payee % std::size(kPayeeFirst)];
        // One draw picks the kind: 0 to 69 a purchase, 70 to 91 a deposit, 92 to 96 a transfer, 97
        // to 99 a journal entry.
        const int kind = static_cast<int>(rng.below(100));
        bool ok = true;
        if (kind < 70) {  // a purchase, now and then split over several categories
            const int64_t money = rng.chance(60) ? checking : card;
            // Most purchases have one category line; 15% have 2 or 3.
            const int parts = rng.chance(15) ? 2 + static_cast<int>(rng.below(2)) : 1;
            int64_t total = 0;
            ok = w.add_tx(id, date, payee_name + " purchase #" + std::to_string(id % 100000), imported ? hash : nullptr,
                          payee, "expense");
            for (int p = 0; ok && p < parts; p++) {
                int64_t cents = amount(rng);
                total += cents;
                ok = w.add_split(id, expense[rng.below(static_cast<int64_t>(expense.size()))], cents, payee, cleared,
                                 false);
            }
            // The money account takes the negative sum of the category lines, so the splits add to
            // zero.
            ok = ok && w.add_split(id, money, -total, payee, cleared, false);
        } else if (kind < 92) {  // a customer pays
            int64_t cents = amount(rng) * 3;
            ok = w.add_tx(id, date, "Deposit from customer " + std::to_string(payee), imported ? hash : nullptr, payee,
                          "income") &&
                 w.add_split(id, checking, cents, payee, cleared, false) &&
                 w.add_split(id, income[rng.below(static_cast<int64_t>(income.size()))], -cents, payee, cleared, false);
        } else if (kind < 97) {  // money moves between own accounts
            int64_t cents = amount(rng) * 10;
            // Transfers never carry an import hash or payee, and both splits are marked as
            // transfer splits.
            int64_t to = rng.chance(50) ? savings : card;
            ok = w.add_tx(id, date, to == card ? "Credit card payment" : "Transfer to savings", nullptr, 0,
                          "transfer") &&
                 w.add_split(id, checking, -cents, 0, cleared, true) && w.add_split(id, to, cents, 0, cleared, true);
        } else {  // a journal entry across a few accounts
            // Two expense debits balanced by one credit to owner's contributions.
            int64_t a = amount(rng), b = amount(rng);
            ok = w.add_tx(id, date, "Adjusting entry", nullptr, 0, "journal") &&
                 w.add_split(id, expense[rng.below(static_cast<int64_t>(expense.size()))], a, 0, cleared, false) &&
                 w.add_split(id, expense[rng.below(static_cast<int64_t>(expense.size()))], b, 0, cleared, false) &&
                 w.add_split(id, owner, -(a + b), 0, cleared, false);
        }
        // The caller's transaction is left uncommitted here, so nothing of a failed run is kept.
        if (!ok) {
            fprintf(stderr, "bench_make_books: transaction %lld: %s\n", static_cast<long long>(id), sqlite3_errmsg(db));
            return false;
        }
    }
    return exec(db, "INSERT OR REPLACE INTO settings(key, value) VALUES('company_name', 'Benchmark Books')");
}

}  // namespace

// Refuses an existing path outright so a kept file is never overwritten.
int bench_make_books(const char* path, int64_t n_transactions) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        fprintf(stderr, "bench_make_books: %s exists\n", path);
        return -1;
    }
    // Writes under a ".part" name and removes leftovers of an earlier interrupted run, including
    // its WAL and shared-memory files.
    const std::string tmp = std::string(path) + ".part";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(tmp + suffix, ec);

    // The program's own open lays down the schema of a new company file.
    if (db_open(tmp.c_str()) != 0) {
        fprintf(stderr, "bench_make_books: %s\n", db_last_error());
        return -1;
    }
    db_close();

    sqlite3* db = nullptr;
    bool ok = sqlite3_open(tmp.c_str(), &db) == SQLITE_OK &&
              // A bulk load that is thrown away when interrupted needs no journal.
              exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-524288;") &&
              // The generated chart brings its own system accounts.
              exec(db, "BEGIN") && exec(db, "DELETE FROM accounts") && write_books(db, n_transactions) &&
              exec(db, "COMMIT") &&
              exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_checkpoint(TRUNCATE);");
    // A failed close also counts as failure, so a file that may be incomplete is never renamed
    // into place.
    if (sqlite3_close(db) != SQLITE_OK) ok = false;
    if (ok) fs::rename(tmp, path, ec);
    // Covers both a failed load and a failed rename; either way the temporary files go.
    if (!ok || ec) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(tmp + suffix, ec);
        return -1;
    }
    return 0;
}

// One file per transaction count under the temporary folder; an existing file is reused as it is,
// without checking its contents.
std::string bench_books_file(int64_t n_transactions) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec) / "kesta-bench";
    fs::create_directories(folder, ec);
    std::string path = (folder / ("books-" + std::to_string(n_transactions) + ".kesta")).string();
    if (fs::exists(path, ec)) return path;
    fprintf(stderr, "making %s (once; kept for later runs)\n", path.c_str());
    return bench_make_books(path.c_str(), n_transactions) == 0 ? path : std::string();
}

}  // namespace kesta

namespace kesta {

namespace {

// Every scratch copy made during this run, each listed once, so earlier copies and the last one
// can be removed.
std::vector<std::string> g_scratches;

void remove_files(const std::string& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
}

}  // namespace

std::string bench_open_scratch(const std::string& kept) {
    // Closes the open file first, since the scratch it may use is about to be removed.
    db_close();
    // Earlier copies are closed now: a run keeps one at a time.
    for (const std::string& path : g_scratches) remove_files(path);
    // Each call copies afresh; removing the old copy first lets copy_file write without an exists
    // error.
    std::string scratch = kept + ".scratch";
    remove_files(scratch);
    std::error_code ec;
    std::filesystem::copy_file(kept, scratch, ec);
    if (ec) {
        fprintf(stderr, "cannot copy %s: %s\n", kept.c_str(), ec.message().c_str());
        return "";
    }
    // Registers the exit cleanup only on the first successful copy, since the list is non-empty
    // afterwards.
    if (g_scratches.empty())
        std::atexit([] {
            db_close();
            for (const std::string& path : g_scratches) remove_files(path);
        });
    if (std::find(g_scratches.begin(), g_scratches.end(), scratch) == g_scratches.end()) g_scratches.push_back(scratch);
    if (db_open(scratch.c_str()) != 0) {
        fprintf(stderr, "cannot open %s: %s\n", scratch.c_str(), db_last_error());
        return "";
    }
    return scratch;
}

}  // namespace kesta
