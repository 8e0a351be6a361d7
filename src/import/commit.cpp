// Committing an imported bank file: every good row becomes a pending
// transaction with a stable import hash, a suggested category and payee, and
// a possible-duplicate flag; the import is one undoable operation. Also the
// list of imports and the removal of one import with its transactions.

#include "import/commit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "db/open.h"
#include "import/csv.h"
#include "import/profiles.h"
#include "ledger/transactions.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// Longest description kept, in bytes. The key formats in store_row cut the description with the
// same 511 limit, so the stored memo and the key text agree.
constexpr size_t kMemoMax = 511;
// Cap on the distinct rows OccurrenceCounter remembers for one file, which bounds its memory on
// very large files.
constexpr size_t kOccurrenceSlots = 8192;

// Lower-cases byte by byte. The cast to unsigned char keeps tolower defined for bytes above 0x7F,
// which arrive in UTF-8 text.
std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Cuts text to at most n bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& s, size_t n) {
    // When s fits it is returned whole. Otherwise n steps back while s[n] is a continuation byte
    // (10xxxxxx), so the cut falls at the start of a sequence. Example: "café" is 5 bytes, é
    // taking two; with n 4, s[4] is a continuation byte, so n becomes 3 and the result is "caf".
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

// Counts identical (date, amount, description) rows within one file, keyed by
// a 64-bit FNV-1a hash of the row, in a table of at most 8192 entries; once it
// is full, rows not in it count as first occurrences.
class OccurrenceCounter {
public:
    // The number of earlier identical rows (0 for the first).
    int next(int64_t date, int64_t cents, const std::string& description) {
        // The date and the amount are fed as their 8 bytes, lowest byte first, and then the
        // description bytes, so the same row always gives the same h.
        uint64_t h = 0xcbf29ce484222325ull;
        auto feed = [&h](const void* p, size_t n) {
            const unsigned char* b = static_cast<const unsigned char*>(p);
            for (size_t i = 0; i < n; i++) {
                h ^= b[i];
                h *= 0x100000001b3ull;
            }
        };
        unsigned char bytes[8];
        for (int i = 0; i < 8; i++) bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(date) >> (8 * i));
        feed(bytes, 8);
        for (int i = 0; i < 8; i++) bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(cents) >> (8 * i));
        feed(bytes, 8);
        feed(description.data(), description.size());
        auto it = counts_.find(h);
        // The stored count is one more than the number returned. The first sighting stores 1 and
        // returns 0, the second returns 1 and stores 2, and the third returns 2.
        if (it != counts_.end()) return it->second++;
        if (counts_.size() < kOccurrenceSlots) counts_.emplace(h, 1);
        return 0;
    }

private:
    std::unordered_map<uint64_t, int> counts_;
};

// A rule reduced to one pattern. target is the account id for category rules and the name id for
// payee rules; sign is 'any' when the rule has none.
struct FastRule {
    int64_t id, target;
    std::string pattern;
    std::string sign;
};

// Single-condition "description contains" rules, longest pattern first.
std::vector<FastRule> load_fast_rules(bool category) {
    std::vector<FastRule> out;
    // Only enabled rules with a target and exactly one condition qualify, and that condition must
    // be a non-negated description "contains". The ORDER BY makes the first match in suggest the
    // longest pattern, with ties going to the lower rule id.
    std::string sql = std::string("SELECT r.id,") + (category ? "r.account_id" : "r.name_id") +
                      ",c.value,COALESCE(r.sign,'any') FROM rules r JOIN rule_conditions c ON c.rule_id=r.id "
                      "WHERE r.enabled=1 AND r.action_type='" + (category ? "category" : "payee") + "' AND " +
                      (category ? "r.account_id" : "r.name_id") +
                      " IS NOT NULL AND c.field='description' AND c.operator='contains' AND c.negate=0 AND "
                      "(SELECT COUNT(*) FROM rule_conditions cc WHERE cc.rule_id=r.id)=1 ORDER BY LENGTH(c.value) "
                      "DESC, r.id ASC";
    Stmt st(db_conn(), sql.c_str());
    while (st && st.row()) {
        // Patterns are lower-cased to match the lower-cased text in suggest. Category patterns
        // also lose leading and trailing spaces and asterisks, so " *coffee* " becomes "coffee". A
        // pattern made only of such characters becomes "", which suggest never matches. Payee
        // patterns are kept as they are.
        std::string pattern = lower(st.col_text(2));
        if (category) {
            size_t b = pattern.find_first_not_of(" *");
            size_t e = pattern.find_last_not_of(" *");
            pattern = b == std::string::npos ? "" : pattern.substr(b, e - b + 1);
        }
        out.push_back({st.col_int(0), st.col_int(1), pattern, st.col_text(3)});
    }
    return out;
}

struct Payee {
    int64_t id;
    std::string name;
    size_t rank;  // place in the longest-first order
};

// OR-ing with 0x20 turns ASCII capitals into small letters for the range test. All other bytes,
// including every byte of a multi-byte UTF-8 sequence, count as separators.
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The first run of ASCII letters and digits, lower-cased ("" when none).
std::string first_word(const std::string& s) {
    // Example: "  *Acme-Foods" skips "  *" and stops at "-", giving "acme"; "***" gives "".
    size_t b = 0;
    while (b < s.size() && !ascii_alnum(static_cast<unsigned char>(s[b]))) b++;
    size_t e = b;
    while (e < s.size() && ascii_alnum(static_cast<unsigned char>(s[e]))) e++;
    return lower(s.substr(b, e - b));
}

// Payee names found in a description as whole words, longest first: only the
// payees whose first word occurs in the description are tried.
class PayeeFinder {
public:
    // rank is the order of adding, and import_file adds names longest first, so a lower rank means
    // a longer name. Names with no ASCII letter or digit have no word to key on and go to
    // wordless_, which find tries for every text.
    void add(int64_t id, const std::string& name) {
        Payee p{id, name, count_++};
        std::string w = first_word(name);
        if (w.empty())
            wordless_.push_back(p);
        else
            by_word_[w].push_back(p);
    }
    // A payee replaces best only when it has a lower rank and db_word_match accepts it, so the
    // longest matching name wins whatever order candidates arrive in. The text is split into ASCII
    // letter-and-digit runs the same way first_word splits names. Each distinct lower-cased run
    // selects the payees whose first word it is, and seen keeps a repeated word from trying its
    // bucket twice. Example: "POS ACME FOODS 4411" tries "pos", "acme", "foods" and "4411". The
    // result is 0 when nothing matches.
    int64_t find(const std::string& text) const {
        const Payee* best = nullptr;
        auto consider = [&](const Payee& p) {
            if ((!best || p.rank < best->rank) && db_word_match(text, p.name)) best = &p;
        };
        for (const Payee& p : wordless_) consider(p);
        std::vector<std::string> seen;
        for (size_t i = 0; i < text.size();) {
            while (i < text.size() && !ascii_alnum(static_cast<unsigned char>(text[i]))) i++;
            size_t e = i;
            while (e < text.size() && ascii_alnum(static_cast<unsigned char>(text[e]))) e++;
            if (e > i) {
                std::string w = lower(text.substr(i, e - i));
                auto it = by_word_.find(w);
                if (it != by_word_.end() && std::find(seen.begin(), seen.end(), w) == seen.end()) {
                    seen.push_back(w);
                    for (const Payee& p : it->second) consider(p);
                }
            }
            i = e;
        }
        return best ? best->id : 0;
    }

private:
    std::unordered_map<std::string, std::vector<Payee>> by_word_;
    std::vector<Payee> wordless_;
    size_t count_ = 0;
};

// State for one file import. It is built before the request transaction opens and passed to
// store_row for each parsed row. Once failed is set, store_row ignores the remaining rows and
// import_file rolls back.
struct ImportRun {
    int64_t account = 0, import_id = 0, imported_at = 0;
    std::vector<FastRule> category_rules, payee_rules;
    PayeeFinder payees;
    std::unordered_set<int64_t> duplicate_targets;  // transactions a live pending duplicate points at
    // The account's transactions that a new row may duplicate, by amount: (day number, id).
    std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>> by_amount;
    // Identifies repeats within this file only; rows already in the database are not counted.
    OccurrenceCounter occurrences;
    // duplicates counts rows skipped because their key is already on the account. It does not
    // count rows stored with a possible-duplicate flag.
    int inserted = 0, duplicates = 0;
    bool failed = false;
};

}  // namespace

// Declared ahead of its definition at the end of the file. A non-null targets set lets the caller
// test already-claimed originals in memory instead of with a query per candidate.
int64_t duplicate_candidate(int64_t account, int64_t cents, int64_t date, int64_t connection_id, int64_t exclude,
                            const std::unordered_set<int64_t>* targets);

namespace {

bool hash_exists_on_account(int64_t account, const std::string& key) {
    // Found through the unique hash first: one row at most.
    Stmt st(db_conn(),
            "SELECT EXISTS(SELECT 1 FROM transactions t CROSS JOIN splits s ON s.tx_id=t.id WHERE t.import_hash=? AND "
            "+s.account_id=?)");
    st.bind(1, key).bind(2, account);
    return st.row() && st.col_int(0);
}

// Unlike hash_exists_on_account, a hash on any account counts; the caller uses it to pick a key
// that no transaction holds yet.
bool hash_taken(const std::string& key) {
    Stmt st(db_conn(), "SELECT EXISTS(SELECT 1 FROM transactions WHERE import_hash=?)");
    st.bind(1, key);
    return st.row() && st.col_int(0);
}

// The suggested category account, payee and marker for a row.
void suggest(const ImportRun& run, int64_t cents, const std::string& description, int64_t& category, int64_t& payee,
             std::string& marker) {
    // store_row has already cut the description to kMemoMax, so the substr changes nothing for it.
    // Lower-casing matches the patterns from load_fast_rules.
    std::string text = lower(description.substr(0, kMemoMax));
    category = 0;
    payee = 0;
    marker.clear();
    // Category rules honour sign: "negative" rules skip inflows (cents above 0), "positive" rules
    // skip outflows and zero, and "any" always applies. The first hit is the longest pattern and
    // sets the marker "rule:<id>".
    for (const FastRule& r : run.category_rules) {
        if ((r.sign == "negative" && cents > 0) || (r.sign == "positive" && cents <= 0)) continue;
        if (!r.pattern.empty() && text.find(r.pattern) != std::string::npos) {
            category = r.target;
            marker = "rule:" + std::to_string(r.id);
            break;
        }
    }
    // Payee rules have no sign test. When none hits, the payee is looked up by name in the
    // description as it was written, not lower-cased.
    for (const FastRule& r : run.payee_rules)
        if (!r.pattern.empty() && text.find(r.pattern) != std::string::npos) {
            payee = r.target;
            break;
        }
    if (!payee) payee = run.payees.find(description.substr(0, kMemoMax));
    // With no category from a rule, the matched payee's default account for the row's direction is
    // used, and the marker becomes "name:<payee id>". Zero amounts count as negative here.
    if (!category && payee) {
        int64_t by_name = payee_default_account(payee, cents <= 0 ? "negative" : "positive");
        if (by_name) {
            category = by_name;
            marker = "name:" + std::to_string(payee);
        }
    }
    // The last resort is the uncategorized expense account for zero and negative amounts and the
    // uncategorized income account otherwise; the marker stays empty.
    if (!category) category = cents <= 0 ? uncat_expense_id() : uncat_income_id();
}

// Writes one parsed row as a pending transaction with two splits, unless its import key shows that
// the row is already on the account.
void store_row(ImportRun& run, int64_t date, int64_t cents, const std::string& raw_description,
               const std::string& external_id) {
    if (run.failed) return;
    std::string description = cut_utf8(raw_description, kMemoMax);
    // n sets identical rows in one file apart so each gets its own key. Example: the first COFFEE
    // row for -1250 cents on 20240105 gets base "20240105|-1250|COFFEE"; an identical second one
    // gets "20240105|-1250|COFFEE|1". For account 7, account_key adds "|acct7".
    int n = run.occurrences.next(date, cents, description);
    // 700 bytes hold two 20-character numbers, 511 description bytes, the separators and n, so
    // none of the formats here is cut.
    char buf[700];
    snprintf(buf, sizeof buf, n ? "%lld|%lld|%.511s|%d" : "%lld|%lld|%.511s", static_cast<long long>(date),
             static_cast<long long>(cents), description.c_str(), n);
    std::string base = buf;
    std::string account_key = base + "|acct" + std::to_string(run.account);
    std::string key;
    // With an external id the key is "ofx:<id>|acct<account>". The row is a duplicate when that
    // key, or a numbered form of it ending in "|<n>", is already on this account.
    if (!external_id.empty()) {
        snprintf(buf, sizeof buf, "ofx:%.511s|acct%lld", external_id.c_str(), static_cast<long long>(run.account));
        std::string ext_key = buf;
        snprintf(buf, sizeof buf, "ofx:%.480s|acct%lld|", external_id.c_str(), static_cast<long long>(run.account));
        std::string numbered_prefix = buf;
        Stmt numbered(db_conn(),
                      "SELECT EXISTS(SELECT 1 FROM transactions t JOIN splits s ON s.tx_id=t.id WHERE "
                      "substr(t.import_hash,1,length(?1))=?1 AND s.account_id=?2)");
        numbered.bind(1, numbered_prefix).bind(2, run.account);
        if (hash_exists_on_account(run.account, ext_key) || (numbered.row() && numbered.col_int(0))) {
            run.duplicates++;
            return;
        }
        // A transaction on this account may still carry the older date|amount|description key. It
        // is given the external key when no transaction holds that key yet, and the row counts as
        // a duplicate either way. A failed update fails the whole run.
        for (const std::string& old_key : {base, account_key}) {
            if (!hash_exists_on_account(run.account, old_key)) continue;
            if (!hash_taken(ext_key)) {
                Stmt up(db_conn(), "UPDATE transactions SET import_hash=? WHERE import_hash=?");
                up.bind(1, ext_key).bind(2, old_key);
                if (up.step() != SQLITE_DONE) run.failed = true;
            }
            run.duplicates++;
            return;
        }
        // When the external key is already held by a transaction outside this account, the
        // suffixes "|1" to "|99" are tried in turn. If every one is taken, the unnumbered key is
        // used.
        key = ext_key;
        for (int i = 1; i <= 99 && hash_taken(key); i++) {
            snprintf(buf, sizeof buf, "ofx:%.480s|acct%lld|%d", external_id.c_str(), static_cast<long long>(run.account), i);
            key = buf;
        }
        if (hash_taken(key)) key = ext_key;
    } else {
        // One look at both keys: which exist, and whether on this account.
        Stmt keys(db_conn(),
                  "SELECT t.import_hash,EXISTS(SELECT 1 FROM splits s WHERE s.tx_id=t.id AND +s.account_id=?3) FROM "
                  "transactions t WHERE t.import_hash IN (?1,?2)");
        // Any key found on this account makes the row a duplicate. A base key held only outside
        // this account switches the row to account_key, so identical rows in two accounts can both
        // be stored.
        keys.bind(1, base).bind(2, account_key).bind(3, run.account);
        bool base_taken = false;
        while (keys.row()) {
            if (keys.col_int(1)) {
                run.duplicates++;
                return;
            }
            if (base == keys.col_text(0)) base_taken = true;
        }
        key = base_taken ? account_key : base;
    }
    int64_t category = 0, payee = 0;
    std::string marker;
    suggest(run, cents, description, category, payee, marker);
    // The possible-duplicate search mirrors duplicate_candidate in memory: same amount, at most
    // three days apart, and not already claimed. The nearest candidate wins and a tie goes to the
    // lower id. Example: a candidate 2 days off with id 40 and one 1 day off with id 55 give 55.
    int64_t duplicate = 0, best_distance = 0, day = date_day_number(date);
    for (auto [other_day, id] : run.by_amount[cents]) {
        int64_t distance = std::llabs(other_day - day);
        if (distance > 3 || run.duplicate_targets.count(id)) continue;
        if (!duplicate || distance < best_distance || (distance == best_distance && id < duplicate)) {
            duplicate = id;
            best_distance = distance;
        }
    }
    // Claiming the original stops a later row of this file from flagging the same transaction.
    if (duplicate) run.duplicate_targets.insert(duplicate);
    // The marker of the suggestion is written with the row.
    Stmt tx(db_conn(),
            "INSERT INTO transactions(date,memo,import_hash,imported_at,import_id,name_id,name_reviewed,tx_type,"
            "review_status,possible_duplicate,duplicate_of,reviewed_by) VALUES(?,?,?,?,?,?,0,?,'pending',?,?,?)");
    // Each row starts pending review with name_reviewed 0. The suggested category goes only into
    // the splits below. Positive amounts are typed income; zero and negative amounts are expense.
    tx.bind(1, date).bind(2, description).bind(3, key).bind(4, run.imported_at).bind(5, run.import_id);
    if (payee) tx.bind(6, payee); else tx.bind_null(6);
    tx.bind(7, cents > 0 ? "income" : "expense").bind(8, duplicate ? 1 : 0);
    if (duplicate) tx.bind(9, duplicate); else tx.bind_null(9);
    tx.bind(10, marker);
    if (tx.step() != SQLITE_DONE) {
        run.failed = true;
        return;
    }
    // Read right after the insert, before another insert on the connection changes it.
    int64_t id = sqlite3_last_insert_rowid(db_conn());
    // A row that is not itself a possible duplicate can be the original of a later one.
    if (!duplicate) run.by_amount[cents].emplace_back(day, id);
    // The two splits balance: cents go on the staging account and -cents on the suggested
    // category. The reset lets the same statement run again with new bindings.
    Stmt split(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents,memo) VALUES(?,?,?,?)");
    split.bind(1, id).bind(2, run.account).bind(3, cents).bind(4, description);
    if (split.step() != SQLITE_DONE) run.failed = true;
    sqlite3_reset(split.get());
    split.bind(1, id).bind(2, category).bind(3, -cents).bind(4, "");
    if (split.step() != SQLITE_DONE) run.failed = true;
    // A row is counted only while the run has not failed.
    if (!run.failed) run.inserted++;
}

// Only the first 500 bytes are examined, upper-cased so the markers match in any case. OFX markers
// may appear anywhere in them. QIF needs "!TYPE:" within the first 200 bytes or "!OPTION:" at the
// very start. Anything else is taken as CSV.
std::string file_type_of(const std::string& text) {
    std::string head = text.substr(0, 500);
    for (char& c : head) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (head.find("OFXHEADER") != std::string::npos || head.find("<OFX>") != std::string::npos ||
        head.find("DATA:OFXSGML") != std::string::npos)
        return "ofx";
    std::string start = head.substr(0, 200);
    if (start.find("!TYPE:") != std::string::npos || start.rfind("!OPTION:", 0) == 0) return "qif";
    return "csv";
}

// A file that cannot be a bank statement holds control bytes other than tab,
// CR, LF and form feed. The page's JSON writes them as \u00XX escapes (which
// the body readers keep as text), so the raw body is searched for those too.
bool looks_binary(const char* body, const std::string& text) {
    // Only the first 64 KiB of the text are scanned directly.
    size_t n = std::min<size_t>(text.size(), 65536);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') return true;
    }
    for (const char* p = strstr(body, "\\u00"); p; p = strstr(p + 1, "\\u00")) {
        int hi = p[4] == '0' ? 0 : p[4] == '1' ? 1 : -1;
        if (hi < 0) continue;  // p[5] exists only after a digit
        char lo = static_cast<char>(tolower(static_cast<unsigned char>(p[5])));
        int v = lo >= '0' && lo <= '9' ? lo - '0' : lo >= 'a' && lo <= 'f' ? lo - 'a' + 10 : -1;
        if (v < 0) continue;
        int c = hi * 16 + v;
        if (c != '\t' && c != '\r' && c != '\n' && c != '\f') return true;
    }
    return false;
}

// The account must exist before the body's file is looked at. Everything read from the database
// for matching is loaded before the transaction opens, so the transaction holds only the writes
// and the audit.
void import_file(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
    if (!req.body || !req.body_len) return api_set_error(resp, 400, "body required");
    const char* body = api_body_text(req);
    int64_t account = json_read_int(body, "staging_account_id", 0);
    if (!account) return api_set_error(resp, 400, "staging_account_id required");
    if (!db_scalar_int("SELECT COUNT(*) FROM accounts WHERE id=?", account, 0))
        return api_set_error(resp, 400, "staging account not found");
    // One byte more than the whole body, so any string value read from the body fits.
    std::vector<char> csv_buf(req.body_len + 1);
    bool csv_cut = false;
    bool has_csv = json_read_string(body, "csv", csv_buf.data(), csv_buf.size(), &csv_cut);
    // The buffer holds the whole body, so a cut value is a malformed one: a NUL
    // in the file, where the text stops. The raw body still shows it was binary.
    if (has_csv && csv_cut && looks_binary(body, csv_buf.data()))
        return api_set_error(resp, 400, "This file is not a text statement: it holds binary data.");
    // An empty value gets the same answer as a missing one.
    if (!has_csv || !csv_buf[0]) return api_set_error(resp, 400, "csv required");
    std::string text = csv_buf.data();
    std::string type = file_type_of(text);
    int64_t profile_id = json_read_int(body, "profile_id", 0);
    // Only CSV gets past these checks; OFX and QIF are recognised only to be refused.
    if (type == "csv" && !profile_id) return api_set_error(resp, 400, "profile_id required for CSV import");
    if (type != "csv")
        return api_set_error(resp, 400, "OFX and QIF files cannot be imported by this version of Kesta yet");
    if (looks_binary(body, text))
        return api_set_error(resp, 400, "This file is not a text statement: it holds binary data.");
    // ofx_negate goes only into the account preference; nothing else here reads it.
    bool negate = json_read_bool(body, "ofx_negate", 0) == 1;
    char filename[256];
    json_read_string(body, "filename", filename, sizeof filename);
    ImportProfile profile;
    // A missing profile is not refused. The import still runs, stores no rows and reports "import
    // profile not found" as first_error.
    bool have_profile = load_profile(profile_id, profile);

    ImportRun run;
    run.account = account;
    run.category_rules = load_fast_rules(true);
    run.payee_rules = load_fast_rules(false);
    {
        // Names shorter than four bytes are never suggested. Adding them longest first gives
        // PayeeFinder the ranks it compares.
        Stmt st(db_conn(), "SELECT id,name FROM names WHERE LENGTH(name)>=4 ORDER BY LENGTH(name) DESC, id");
        while (st.row()) run.payees.add(st.col_int(0), st.col_text(1));
        // Originals already claimed by a live duplicate flagged 1 are collected here so that new
        // rows do not flag them again.
        Stmt d(db_conn(), "SELECT duplicate_of FROM transactions WHERE duplicate_of IS NOT NULL AND deleted_at IS NULL "
                          "AND possible_duplicate=1");
        while (d.row()) run.duplicate_targets.insert(d.col_int(0));
        // Duplicates are looked for in memory, among the staging account's transactions.
        Stmt a(db_conn(), "SELECT s.amount_cents,t.date,t.id FROM splits s JOIN transactions t ON t.id=s.tx_id WHERE "
                          "s.account_id=? AND t.deleted_at IS NULL AND NOT (t.review_status IS 'pending' AND "
                          "t.possible_duplicate=1)");
        // Transactions that are pending possible duplicates are left out, as duplicate_candidate
        // also does, so a duplicate never serves as an original.
        a.bind(1, account);
        while (a.row()) run.by_amount[a.col_int(0)].emplace_back(date_day_number(a.col_int(1)), a.col_int(2));
    }
    // The account's preference as it was before the import, read so that its audit entry can show
    // the old values after the upsert below. old_pref_row 0 means there was none.
    int64_t old_pref_row = 0;
    std::string old_profile, old_negate;
    bool old_profile_null = true;
    {
        Stmt st(db_conn(), "SELECT rowid,profile_id,ofx_negate FROM account_profile_pref WHERE account_id=? AND file_type=?");
        st.bind(1, account).bind(2, type);
        if (st.row()) {
            old_pref_row = st.col_int(0);
            old_profile_null = st.col_null(1);
            old_profile = st.col_text(1);
            old_negate = st.col_text(2);
        }
    }
    // Everything from the import row to the audit runs in one transaction, and a failure rolls all
    // of it back.
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    // Taken before the first insert and paired with record_created_rows below.
    snapshot_created_max();
    // SQLite's current Unix time in seconds, shared by every row of this import.
    run.imported_at = db_scalar_int("SELECT strftime('%s','now')", 0);
    {
        Stmt st(db_conn(), "INSERT INTO imports(filename,profile_id) VALUES(?,?)");
        st.bind(1, filename);
        if (profile_id) st.bind(2, profile_id); else st.bind_null(2);
        if (st.step() != SQLITE_DONE) {
            api_txn_rollback();
            return api_set_error(resp, 500, "database error during import");
        }
        run.import_id = sqlite3_last_insert_rowid(db_conn());
    }
    ParseCounts counts;
    // parse_delimited calls store_row for each good row and fills counts with the totals and the
    // first error.
    if (have_profile)
        parse_delimited(text, profile,
                        [&run](int64_t date, int64_t cents, const std::string& d, const std::string& ext) {
                            store_row(run, date, cents, d, ext);
                        },
                        counts);
    else
        counts.first_error = "import profile not found";
    // A database failure in any row discards the whole import, the imports row included.
    if (run.failed) {
        api_txn_rollback();
        return api_set_error(resp, 500, "database error during import");
    }
    {
        // row_count is the number of transactions written; rows skipped as duplicates are not
        // included.
        Stmt st(db_conn(), "UPDATE imports SET row_count=? WHERE id=?");
        st.bind(1, run.inserted).bind(2, run.import_id);
        st.step();
        // One preference per account and file type, holding the profile used (NULL when it was not
        // found) and the negate flag. Every import replaces it.
        Stmt pref(db_conn(),
                  "INSERT INTO account_profile_pref(account_id,file_type,profile_id,ofx_negate) VALUES(?,?,?,?) "
                  "ON CONFLICT(account_id,file_type) DO UPDATE SET profile_id=excluded.profile_id,"
                  "ofx_negate=excluded.ofx_negate");
        pref.bind(1, account).bind(2, type);
        if (profile_id && have_profile) pref.bind(3, profile_id); else pref.bind_null(3);
        pref.bind(4, negate ? 1 : 0);
        pref.step();
    }
    // The operation is opened after the writes; record_created_rows then adds to it the rows this
    // request created.
    int64_t op = open_operation("import.create", "Imported transactions");
    int recorded = record_created_rows(op, "import.create");
    {
        Stmt st(db_conn(), "SELECT rowid,profile_id,ofx_negate,ofx_desc_fields FROM account_profile_pref WHERE "
                           "account_id=? AND file_type=?");
        st.bind(1, account).bind(2, type);
        if (st.row()) {
            int64_t row = st.col_int(0);
            std::string profile_now = st.col_text(1), negate_now = st.col_text(2);
            bool null_now = st.col_null(1);
            int64_t ev = 0;
            int o = 0;
            // The preference event is made on first use only, so an unchanged preference adds
            // none. o orders the changes within the event and ends as their count.
            auto event = [&]() { return ev ? ev : (ev = add_event(op, "import.preference", "profile_pref", row)); };
            // A new preference is recorded as its appearance ("exists" going from 0 to 1) with
            // each column coming from NULL. An existing one is recorded only by the columns that
            // changed, with NULL and empty text told apart by the null flags.
            if (!old_pref_row) {
                std::string acct = std::to_string(account);
                record_change(event(), "profile_pref", row, "exists", "0", "1", o++);
                record_change(event(), "profile_pref", row, "account_id", nullptr, acct.c_str(), o++);
                record_change(event(), "profile_pref", row, "file_type", nullptr, type.c_str(), o++);
                record_change(event(), "profile_pref", row, "profile_id", nullptr, null_now ? nullptr : profile_now.c_str(), o++);
                record_change(event(), "profile_pref", row, "ofx_negate", nullptr, negate_now.c_str(), o++);
                record_change(event(), "profile_pref", row, "ofx_desc_fields", nullptr, "", o++);
            } else {
                if (old_profile_null != null_now || old_profile != profile_now)
                    record_change(event(), "profile_pref", row, "profile_id", old_profile_null ? nullptr : old_profile.c_str(),
                                  null_now ? nullptr : profile_now.c_str(), o++);
                if (old_negate != negate_now)
                    record_change(event(), "profile_pref", row, "ofx_negate", old_negate.c_str(), negate_now.c_str(), o++);
            }
            recorded += o;
        }
    }
    // An import that created nothing and changed no preference leaves no operation behind.
    if (recorded > 0)
        set_undo_version(op, 1);
    else
        discard_empty_operation(op);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "database error during import");
    }
    // The response carries the counts even when no row was stored; first_error is null when
    // parsing found no error.
    api_reset(resp, 200);
    api_appendf(resp, "{\"total\":%d,\"inserted\":%d,\"duplicates\":%d,\"errors\":%d,\"import_id\":%lld,\"first_error\":",
                counts.rows, run.inserted, run.duplicates, counts.errors, static_cast<long long>(run.import_id));
    if (counts.first_error.empty())
        api_append_raw(resp, "null");
    else
        api_append_json_string(resp, counts.first_error.c_str());
    api_append_raw(resp, "}");
}

// Newest imports first; a missing profile or bank connection shows as "".
void list_imports(ApiResponse& resp) {
    Stmt st(db_conn(),
            "SELECT i.id,i.created_at,i.filename,i.row_count,COALESCE(p.name,''),COALESCE(c.institution_name,'') "
            "FROM imports i LEFT JOIN import_profiles p ON p.id=i.profile_id LEFT JOIN bank_connections c ON "
            "c.id=i.conn_id ORDER BY i.created_at DESC, i.id DESC");
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (bool first = true; st && st.row(); first = false) {
        api_appendf(resp, "%s{\"id\":%lld,\"created_at\":%lld,\"filename\":", first ? "" : ",",
                    static_cast<long long>(st.col_int(0)), static_cast<long long>(st.col_int(1)));
        api_append_json_string(resp, st.col_text(2));
        api_appendf(resp, ",\"row_count\":%lld,\"profile_name\":", static_cast<long long>(st.col_int(3)));
        api_append_json_string(resp, st.col_text(4));
        api_append_raw(resp, ",\"institution_name\":");
        api_append_json_string(resp, st.col_text(5));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

// Every refusal happens before the transaction opens. An unknown import gives 404. A reconciled
// split gives 409. The first locked transaction gives 409 with document_lock's message.
void delete_import(int64_t id, ApiResponse& resp) {
    if (!db_scalar_int("SELECT COUNT(*) FROM imports WHERE id=?", id, 0)) return api_set_error(resp, 404, "not found");
    if (db_scalar_int("SELECT EXISTS(SELECT 1 FROM splits s JOIN transactions t ON t.id=s.tx_id WHERE t.import_id=? AND "
                      "s.reconciliation_id IS NOT NULL)",
                      id, 0))
        return api_set_error(resp, 409,
                             "This import has reconciled transactions — remove them from their reconciliations first");
    std::vector<int64_t> txs;
    {
        Stmt st(db_conn(), "SELECT id FROM transactions WHERE import_id=? ORDER BY id");
        st.bind(1, id);
        while (st.row()) txs.push_back(st.col_int(0));
    }
    for (int64_t tx : txs)
        if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    // The import, each transaction and each split are captured with record_row_state before the
    // deletes run. Each split's event is linked to its transaction as root.
    int64_t op = open_operation("import.delete", "Deleted import");
    int64_t ev = add_event(op, "import.delete", "import", id);
    record_row_state(ev, "import", id, true);
    for (int64_t tx : txs) {
        int64_t e = add_event(op, "import.delete.transaction", "transaction", tx);
        record_row_state(e, "transaction", tx, true);
    }
    {
        Stmt st(db_conn(), "SELECT s.id,s.tx_id FROM splits s JOIN transactions t ON t.id=s.tx_id WHERE t.import_id=? "
                           "ORDER BY s.id");
        st.bind(1, id);
        std::vector<std::pair<int64_t, int64_t>> splits;
        while (st.row()) splits.emplace_back(st.col_int(0), st.col_int(1));
        for (auto [split, tx] : splits) {
            int64_t e = add_event(op, "import.delete.split", "split", split);
            link_entity(e, "transaction", tx, "root");
            record_row_state(e, "split", split, true);
        }
    }
    set_undo_version(op, 1);
    Stmt del_tx(db_conn(), "DELETE FROM transactions WHERE import_id=?");
    del_tx.bind(1, id);
    Stmt del(db_conn(), "DELETE FROM imports WHERE id=?");
    del.bind(1, id);
    // The transactions are deleted first, then the import row. The || chain stops at the first
    // failing step, and any failure also rolls back the captured audit.
    if (del_tx.step() != SQLITE_DONE || del.step() != SQLITE_DONE || !api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    api_reset(resp, 200);
    api_append_ok(resp);
}

}  // namespace

namespace {


}  // namespace

// With no targets set, each candidate is checked against the database to see whether it is already
// claimed.
int64_t find_duplicate_candidate(int64_t account, int64_t cents, int64_t date, int64_t connection_id, int64_t exclude) {
    return duplicate_candidate(account, cents, date, connection_id, exclude, nullptr);
}

int64_t duplicate_candidate(int64_t account, int64_t cents, int64_t date, int64_t connection_id, int64_t exclude,
                            const std::unordered_set<int64_t>* targets) {
    // Finds the transaction a new amount most likely repeats. It must be on the account with the
    // same amount within three days, must not be a pending possible duplicate or the excluded id,
    // and must not be claimed yet. The window goes through day numbers, so it crosses month ends:
    // for 20240301 it runs from 20240227 to 20240304.
    int64_t day = date_day_number(date);
    // Transactions within three days, found by date first: far fewer than the account's splits.
    Stmt st(db_conn(),
            "SELECT t.id,t.date FROM transactions t CROSS JOIN splits s ON s.tx_id=t.id WHERE t.date BETWEEN ?6 AND ?7 "
            "AND +s.account_id=?1 AND s.amount_cents=?2 AND t.deleted_at IS NULL AND t.id<>?5 AND "
            "NOT (t.review_status IS 'pending' AND t.possible_duplicate=1) AND "
            "(?4=0 OR t.import_id IS NULL OR NOT EXISTS(SELECT 1 FROM imports i WHERE i.id=t.import_id AND "
            "i.conn_id=?4))");
    // Transactions that a live duplicate already points at (other than the excluded one).
    Stmt taken(db_conn(),
               "SELECT EXISTS(SELECT 1 FROM transactions d WHERE d.duplicate_of=? AND d.id<>? AND d.deleted_at IS NULL "
               "AND d.possible_duplicate=1)");
    if (!st) return 0;
    // connection_id 0 turns the connection test off. Otherwise, transactions imported through that
    // same connection are skipped.
    st.bind(1, account).bind(2, cents).bind(4, connection_id).bind(5, exclude);
    st.bind(6, date_from_day_number(day - 3)).bind(7, date_from_day_number(day + 3));
    int64_t best = 0, best_distance = 0;
    while (st.row()) {
        int64_t distance = std::llabs(date_day_number(st.col_int(1)) - day);
        int64_t id = st.col_int(0);
        if (distance > 3) continue;
        // targets, when given, replaces the per-candidate query. taken is reset after each use so
        // that it can be bound again.
        if (targets) {
            if (targets->count(id)) continue;
        } else {
            taken.bind(1, id).bind(2, exclude);
            bool already = taken.row() && taken.col_int(0);
            sqlite3_reset(taken.get());
            if (already) continue;
        }
        // The nearest candidate wins and, among equals, the lowest id, so the result does not
        // depend on the order of rows.
        if (!best || distance < best_distance || (distance == best_distance && id < best)) {
            best = id;
            best_distance = distance;
        }
    }
    return best;
}

// Paths must match exactly; any other path gets 404.
void import_route(const ApiRequest& req, ApiResponse& resp) {
    if (strcmp(req.path, "/api/import") == 0) return import_file(req, resp);
    if (strcmp(req.path, "/api/import/detect-date-format") == 0) return detect_date_format_route(req, resp);
    api_set_error(resp, 404, "not found");
}

void imports_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/imports";
    // /api/imports answers GET with the list. /api/imports/{id} with nothing after the id answers
    // DELETE only. A zero or unreadable id gives 404.
    if (strcmp(req.path, prefix) == 0) {
        if (api_is_get(req)) return list_imports(resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    int64_t id = path_read_id(req.path, prefix);
    if (!id || path_rest(req.path, prefix)[0]) return api_set_error(resp, 404, "not found");
    if (!api_is_delete(req)) return api_set_error(resp, 405, "method not allowed");
    delete_import(id, resp);
}

}  // namespace kesta
