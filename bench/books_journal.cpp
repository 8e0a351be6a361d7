// books_journal: writes the accrual invoice-and-payment benchmark books (one
// million transactions and more) as a company file and, on request, the same
// books as a plain-text double-entry journal, so that a plain-text accounting
// tool can be timed on identical data. Prints the totals by account type that
// both programs should show.
//
//   books_journal COMPANY_FILE [--journal JOURNAL_FILE]
//
// The journal holds every active transaction in date and id order:
//
//   2024-03-01 Office chairs
//       assets:checking  -120.00
//       expenses:office-supplies  120.00
//
// Account names are the account's type (assets, liabilities, equity, income,
// expenses) and its path in lower case, each level's runs of characters other
// than letters and digits made one "-"; descriptions are cleared of what the
// journal format reads as marks, codes or comments.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/documents_gen.h"

using namespace kesta;

namespace {

// The journal's account types, in the order their totals are printed.
const char* const kTypeWords[] = {"assets", "liabilities", "equity", "income", "expenses"};
constexpr int kTypeCount = 5;

int type_index(const char* type) {
    static const char* const kTypes[] = {"asset", "liability", "equity", "income", "expense"};
    for (int i = 0; i < kTypeCount; i++)
        if (strcmp(type, kTypes[i]) == 0) return i;
    return -1;
}

// One level of an account path: lower case, runs of other characters than
// ASCII letters and digits made one "-", no "-" at either end.
std::string path_level(const char* name) {
    std::string out;
    bool dash = false;
    for (const char* p = name; *p; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (dash && !out.empty()) out += '-';
            dash = false;
            out += c;
        } else {
            dash = true;
        }
    }
    return out.empty() ? "account" : out;
}

struct Account {
    std::string name, type;
    int64_t parent = 0;
    int type_index = -1;
    int depth = -1;
    std::string rest;     // the path below the type word, unique names of the parents included
    std::string journal;  // the full, unique journal name
};

// Journal names for every account. Parents are named before their children
// (a child's name extends its parent's unique name); names that collide get
// "-2", "-3"… in id order, the lowest id keeping the plain name, and no
// suffixed name takes a name another account has without one. A name at
// depth d has d + 2 levels, so names of different depths never collide.
void name_accounts(std::map<int64_t, Account>& accounts) {
    // Depths, with missing parents and cycles cut: such an account is top level.
    for (auto& [id, acc] : accounts)
        if (acc.parent && !accounts.count(acc.parent)) acc.parent = 0;
    int max_depth = 0;
    for (auto& [id, acc] : accounts) {
        int steps = 0;
        int64_t at = acc.parent;
        while (at && steps <= static_cast<int>(accounts.size())) {
            at = accounts[at].parent;
            steps++;
        }
        if (at) acc.parent = 0;  // a cycle, cut here
    }
    for (auto& [id, acc] : accounts) {
        acc.depth = 0;
        for (int64_t at = acc.parent; at; at = accounts[at].parent) acc.depth++;
        max_depth = std::max(max_depth, acc.depth);
    }
    for (int depth = 0; depth <= max_depth; depth++) {
        std::map<std::string, int> count;
        for (auto& [id, acc] : accounts) {
            if (acc.depth != depth) continue;
            std::string level = path_level(acc.name.c_str());
            acc.rest = acc.parent ? accounts[acc.parent].rest + ":" + level : level;
            const char* word = acc.type_index >= 0 ? kTypeWords[acc.type_index] : "other";
            acc.journal = std::string(word) + ":" + acc.rest;
            count[acc.journal]++;
        }
        std::set<std::string> used;
        for (auto& [name, n] : count) used.insert(name);
        std::set<std::string> kept_plain;
        for (auto& [id, acc] : accounts) {
            if (acc.depth != depth || count[acc.journal] == 1) continue;
            if (kept_plain.insert(acc.journal).second) continue;  // the lowest id keeps the name
            for (int k = 2;; k++) {
                std::string suffix = std::to_string(k);
                suffix.insert(suffix.begin(), '-');
                if (used.insert(acc.journal + suffix).second) {
                    acc.journal += suffix;
                    acc.rest += suffix;
                    break;
                }
            }
        }
    }
}

// The length of the UTF-8 sequence at p (at most n bytes), 0 when invalid.
size_t utf8_length(const unsigned char* p, size_t n) {
    unsigned char c = p[0];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || len > n || (len == 2 && c < 0xc2) || (len == 4 && c > 0xf4)) return 0;
    for (size_t i = 1; i < len; i++)
        if ((p[i] & 0xc0) != 0x80) return 0;
    if (len == 3 && c == 0xe0 && p[1] < 0xa0) return 0;  // overlong
    if (len == 3 && c == 0xed && p[1] >= 0xa0) return 0;  // surrogate
    if (len == 4 && ((c == 0xf0 && p[1] < 0x90) || (c == 0xf4 && p[1] >= 0x90))) return 0;
    return len;
}

// The description as the journal shows it: one line of plain text. Line
// breaks and control characters become spaces; ";", "#" and "|" (comments,
// tags, payee-note separators) are dropped; runs of spaces become one, so
// that no two spaces can start a note; a leading status mark ("*", "!") or
// code ("(…)") is dropped. Bytes that are not UTF-8 become "?".
void journal_description(const unsigned char* text, size_t n, std::string& out) {
    out.clear();
    bool space = false;
    for (size_t i = 0; i < n;) {
        size_t len = utf8_length(text + i, n - i);
        bool blank = false;
        if (!len) {
            if (space && !out.empty()) out += ' ';
            space = false;
            out += '?';
            i++;
            continue;
        }
        unsigned char c = text[i];
        if (len == 1) {
            blank = c < 0x20 || c == 0x7f || c == ' ' || c == ';' || c == '#' || c == '|';
        } else if (len == 2 && c == 0xc2 && text[i + 1] < 0xa0) {
            blank = true;  // C1 controls and the next-line character
        } else if (len == 3 && c == 0xe2 && text[i + 1] == 0x80 && (text[i + 2] == 0xa8 || text[i + 2] == 0xa9)) {
            blank = true;  // line and paragraph separators
        }
        if (blank) {
            space = true;
        } else {
            if (space && !out.empty()) out += ' ';
            space = false;
            out.append(reinterpret_cast<const char*>(text + i), len);
        }
        i += len;
    }
    size_t start = 0;
    while (start < out.size()) {
        char c = out[start];
        if (c == ' ' || c == '*' || c == '!') {
            start++;
        } else if (c == '(') {
            size_t close = out.find(')', start);
            start = close == std::string::npos ? start + 1 : close + 1;
        } else {
            break;
        }
    }
    out.erase(0, start);
}

// Appends cents as "-1234.56".
void put_amount(std::string& out, int64_t cents) {
    uint64_t u = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    *--p = static_cast<char>('0' + u % 10);
    *--p = static_cast<char>('0' + u / 10 % 10);
    *--p = '.';
    u /= 100;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (cents < 0) *--p = '-';
    out.append(p, end - p);
}

void put_date(std::string& out, int64_t date) {
    char buf[32];
    int len = snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(date / 10000),
                       static_cast<long long>(date / 100 % 100), static_cast<long long>(date % 100));
    out.append(buf, len);
}

struct Totals {
    int64_t by_type[kTypeCount + 1] = {};  // the last one: accounts of no known type
    int64_t transactions = 0, splits = 0, unbalanced = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the accounts and names them. False when they cannot be read.
bool read_accounts(sqlite3* db, std::map<int64_t, Account>& accounts) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, name, type, COALESCE(parent_id,0) FROM accounts", -1, &st, nullptr) !=
        SQLITE_OK)
        return false;
    while (sqlite3_step(st) == SQLITE_ROW) {
        Account& a = accounts[sqlite3_column_int64(st, 0)];
        a.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        a.type = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        a.parent = sqlite3_column_int64(st, 3);
        a.type_index = type_index(a.type.c_str());
    }
    bool ok = sqlite3_finalize(st) == SQLITE_OK;
    name_accounts(accounts);
    return ok;
}

struct Posting {
    int64_t tx;
    int64_t cents;
    int32_t account;  // index into the account table
};

struct Tx {
    int64_t date, id;
    size_t text_at, text_len;  // the description in the text arena
    size_t first, last;        // its postings
};

// The books in date, id and split id order. Reading both tables in storage
// order and sorting in memory is several times faster than letting the
// database walk the date index and look up every row.
bool walk_books(sqlite3* db, FILE* journal, Totals& totals) {
    std::map<int64_t, Account> accounts;
    if (!read_accounts(db, accounts)) {
        fprintf(stderr, "cannot read the accounts: %s\n", sqlite3_errmsg(db));
        return false;
    }
    std::vector<const Account*> table;
    std::map<int64_t, int32_t> index;
    for (auto& [id, acc] : accounts) {
        index[id] = static_cast<int32_t>(table.size());
        table.push_back(&acc);
    }

    std::vector<Posting> postings;
    std::vector<Tx> txs;
    std::string arena, description;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT tx_id, account_id, amount_cents FROM splits ORDER BY id", -1, &st, nullptr);
    while (st && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto it = index.find(sqlite3_column_int64(st, 1));
        int32_t account = it == index.end() ? -1 : it->second;  // the foreign key forbids it
        postings.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 2), account});
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (rc == SQLITE_DONE)
        rc = sqlite3_prepare_v2(db, "SELECT id, date, memo FROM active_transactions ORDER BY id", -1, &st, nullptr);
    while (st && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        Tx tx{sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 0), arena.size(), 0, 0, 0};
        if (journal) {
            journal_description(sqlite3_column_text(st, 2), sqlite3_column_bytes(st, 2), description);
            arena += description;
            tx.text_len = description.size();
        }
        txs.push_back(tx);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        fprintf(stderr, "cannot read the books: %s\n", sqlite3_errmsg(db));
        return false;
    }
    // Stable: a transaction's postings stay in split id order.
    std::stable_sort(postings.begin(), postings.end(), [](const Posting& a, const Posting& b) { return a.tx < b.tx; });
    size_t at = 0;
    for (Tx& tx : txs) {
        while (at < postings.size() && postings[at].tx < tx.id) at++;
        tx.first = at;
        while (at < postings.size() && postings[at].tx == tx.id) at++;
        tx.last = at;
    }
    std::sort(txs.begin(), txs.end(),
              [](const Tx& a, const Tx& b) { return a.date != b.date ? a.date < b.date : a.id < b.id; });

    std::string out;
    out.reserve(1 << 21);
    for (const Tx& tx : txs) {
        totals.transactions++;
        if (journal) {
            if (totals.transactions > 1) out += '\n';
            put_date(out, tx.date);
            if (tx.text_len) {
                out += ' ';
                out.append(arena, tx.text_at, tx.text_len);
            }
            out += '\n';
        }
        int64_t balance = 0;
        for (size_t i = tx.first; i < tx.last; i++) {
            const Posting& p = postings[i];
            const Account* acc = p.account >= 0 ? table[p.account] : nullptr;
            totals.splits++;
            balance += p.cents;
            totals.by_type[acc && acc->type_index >= 0 ? acc->type_index : kTypeCount] += p.cents;
            if (!journal) continue;
            out += "    ";
            out += acc ? acc->journal : "other:unknown";
            out += "  ";
            put_amount(out, p.cents);
            out += '\n';
        }
        if (balance != 0) totals.unbalanced++;
        if (journal && out.size() >= (1 << 20)) {
            if (fwrite(out.data(), 1, out.size(), journal) != out.size()) break;
            out.clear();
        }
    }
    if (journal && fwrite(out.data(), 1, out.size(), journal) != out.size()) {
        fprintf(stderr, "cannot write the journal\n");
        return false;
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: books_journal COMPANY_FILE [--journal JOURNAL_FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* company = nullptr;
    const char* journal_path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--journal") == 0 && i + 1 < argc)
            journal_path = argv[++i];
        else if (argv[i][0] != '-' && !company)
            company = argv[i];
        else
            return usage();
    }
    if (!company) return usage();
    namespace fs = std::filesystem;
    std::error_code ec;
    auto full = [&ec](const char* path) { return fs::weakly_canonical(fs::absolute(path, ec), ec); };
    if (journal_path && full(company) == full(journal_path)) {
        fprintf(stderr, "the company file and the journal must be two files\n");
        return 2;
    }
    for (const char* path : {company, journal_path})
        if (path && fs::exists(path, ec)) {
            fprintf(stderr, "%s exists; remove it first\n", path);
            return 1;
        }

    std::string kept = bench_documents_file(true);
    if (kept.empty()) return 1;
    // A kept file left with a write-ahead log would be copied without it.
    sqlite3* db = nullptr;
    if (sqlite3_open(kept.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s: %s\n", kept.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    sqlite3_close(db);
    auto start = std::chrono::steady_clock::now();
    if (!fs::copy_file(kept, company, ec)) {
        fprintf(stderr, "cannot write %s: %s\n", company, ec.message().c_str());
        return 1;
    }
    printf("company file: %s (accrual books, copied in %.2f s)\n", company, seconds_since(start));

    if (sqlite3_open_v2(company, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s: %s\n", company, sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    // Reading through a mapping spares a copy of every page.
    sqlite3_exec(db, "PRAGMA mmap_size=4294967296", nullptr, nullptr, nullptr);
    FILE* journal = nullptr;
    if (journal_path && !(journal = fopen(journal_path, "wb"))) {
        fprintf(stderr, "cannot write %s\n", journal_path);
        sqlite3_close(db);
        return 1;
    }
    start = std::chrono::steady_clock::now();
    Totals totals;
    bool ok = walk_books(db, journal, totals);
    sqlite3_close(db);
    if (journal && fclose(journal) != 0) ok = false;
    if (!ok) {
        if (journal_path) fs::remove(journal_path, ec);
        return 1;
    }
    double took = seconds_since(start);
    if (journal_path)
        printf("journal: %s (%lld transactions, %lld postings, %lld bytes, written in %.2f s)\n", journal_path,
               static_cast<long long>(totals.transactions), static_cast<long long>(totals.splits),
               static_cast<long long>(fs::file_size(journal_path, ec)), took);
    else
        printf("%lld active transactions, %lld splits (read in %.2f s)\n", static_cast<long long>(totals.transactions),
               static_cast<long long>(totals.splits), took);
    if (totals.unbalanced)
        printf("warning: %lld transactions do not balance; a journal reader will refuse them\n",
               static_cast<long long>(totals.unbalanced));

    printf("\nTotals of the splits of active transactions by account type, debits positive and\n"
           "credits negative (the journal's own signs; a balance of each top-level account):\n");
    int64_t sum = 0;
    std::string line;
    for (int i = 0; i <= kTypeCount; i++) {
        if (i == kTypeCount && totals.by_type[i] == 0) continue;
        line.clear();
        put_amount(line, totals.by_type[i]);
        printf("  %-12s %18s\n", i < kTypeCount ? kTypeWords[i] : "other", line.c_str());
        sum += totals.by_type[i];
    }
    line.clear();
    put_amount(line, sum);
    printf("  %-12s %18s\n", "sum", line.c_str());
    return 0;
}
