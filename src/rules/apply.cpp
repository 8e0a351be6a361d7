// Running the rules: the full pass over the company file, the recorded form
// that captures its effects for History and undo, and the re-run for one
// edited transaction.
//
// A full pass takes every transaction through the same steps in order: payee
// suggestion by payee rule, payee suggestion by name, re-evaluation of an
// earlier rule suggestion, new category suggestion. Each step looks only at
// the transaction itself (its row and splits) and at the rules and payees, so
// the pass streams the transactions once, alongside their splits, decides in
// memory, and then writes each changed row once. Nothing here opens or closes
// a transaction: the writes batch into the caller's.

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "recon/recon.h"
#include "rules/rule_cache.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// The longest memo the single-transaction form looks at.
constexpr size_t kSingleMemoMax = 8000;

bool done(int rc) { return rc == SQLITE_DONE; }
bool word_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct SplitRow {
    int64_t id, account, amount;
    bool transfer;
    int64_t original;  // the account before this run

    bool moved() const { return account != original; }
};

// Accounts that are categories (not asset or liability), and the two
// uncategorized accounts.
struct Accounts {
    std::unordered_map<int64_t, bool> is_category;
    int64_t uncat_expense = 0, uncat_income = 0;

    bool categorizable(const SplitRow& s) const {
        auto it = is_category.find(s.account);
        return !s.transfer && it != is_category.end() && it->second;
    }
};

int load_accounts(Accounts& a) {
    a.uncat_expense = uncat_expense_id();
    a.uncat_income = uncat_income_id();
    Stmt st(db_conn(), "SELECT id, type NOT IN ('asset','liability') FROM accounts");
    if (!st) return -1;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) a.is_category[st.col_int(0)] = st.col_int(1) != 0;
    return done(rc) ? 0 : -1;
}

// Payee names of at least 4 characters, longest first, then the older payee,
// indexed by the run of letters and digits they start with: a whole-word match
// (word_match) can only begin where the text has exactly that run. Names that
// start with anything else are tried one by one.
struct NameIndex {
    struct Name {
        int64_t id;
        std::string folded;
    };
    std::vector<Name> names;
    std::unordered_map<std::string_view, std::vector<uint32_t>> by_run;
    std::vector<uint32_t> loose;
};

int load_names(NameIndex& index) {
    Stmt st(db_conn(), "SELECT id, name FROM names WHERE LENGTH(name) >= 4 ORDER BY LENGTH(name) DESC, id");
    if (!st) return -1;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        std::string name = st.col_text(1);
        for (char& c : name) c = lower(c);
        index.names.push_back({st.col_int(0), std::move(name)});
    }
    if (!done(rc)) return -1;
    for (uint32_t i = 0; i < index.names.size(); i++) {
        const std::string& n = index.names[i].folded;
        size_t run = 0;
        while (run < n.size() && word_byte(n[run])) run++;
        if (run == 0)
            index.loose.push_back(i);
        else
            index.by_run[std::string_view(n.data(), run)].push_back(i);
    }
    return 0;
}

// The payee whose name occurs in the folded text as a whole word, 0 when none.
int64_t best_name(const NameIndex& index, const std::string& text) {
    uint32_t best = UINT32_MAX;
    for (uint32_t i : index.loose) {
        if (i >= best) break;
        if (db_word_match(text, index.names[i].folded)) best = i;
    }
    const size_t n = text.size();
    for (size_t p = 0; p < n;) {
        if (!word_byte(text[p])) {
            p++;
            continue;
        }
        size_t q = p;
        while (q < n && word_byte(text[q])) q++;
        auto hit = index.by_run.find(std::string_view(text.data() + p, q - p));
        if (hit != index.by_run.end()) {
            for (uint32_t i : hit->second) {
                if (i >= best) break;
                const std::string& name = index.names[i].folded;
                size_t end = p + name.size();
                if (end <= n && text.compare(p, name.size(), name) == 0 && (end == n || !word_byte(text[end])))
                    best = i;
            }
        }
        p = q;
    }
    return best == UINT32_MAX ? 0 : index.names[best].id;
}

void set_first_split(RuleTxContext& tx, const std::vector<SplitRow>& splits) {
    tx.account_id = splits.empty() ? 0 : splits.front().account;
    tx.amount_cents = splits.empty() ? 0 : splits.front().amount;
}

// The first payee rule that matches, 0 when none.
int64_t payee_by_rule(const RuleCacheView& cache, const RuleTxContext& tx) {
    for (int i = 0; i < cache.count; i++) {
        const CompiledRule& r = cache.rules[i];
        if (!r.category && r.acts && rule_matches(r, tx)) return r.name_id;
    }
    return 0;
}

// An earlier rule suggestion judged again. With exactly one categorizable
// split, the first category rule that matches and whose sign is not the
// other side's gives its account and marker; none gives the uncategorized
// account of the side and no marker. Returns the marker's rule (0: none), or
// -1 when the transaction is left as it is.
int64_t revisit(const RuleCacheView& cache, const Accounts& accounts, RuleTxContext& tx,
                std::vector<SplitRow>& splits) {
    SplitRow* category = nullptr;
    int n = 0;
    for (SplitRow& s : splits)
        if (accounts.categorizable(s) && n++ == 0) category = &s;
    if (n != 1) return -1;
    bool income = tx.amount_cents > 0;
    int64_t result = income ? accounts.uncat_income : accounts.uncat_expense;
    int64_t marker = 0;
    for (int i = 0; i < cache.count; i++) {
        const CompiledRule& r = cache.rules[i];
        if (!r.category || !r.acts) continue;
        if ((income && r.sign_kind == RuleSign::Negative) || (!income && r.sign_kind == RuleSign::Positive)) continue;
        if (!rule_matches(r, tx)) continue;
        result = r.account_id;
        marker = r.id;
        break;
    }
    if (result && result != category->account) {
        category->account = result;
        set_first_split(tx, splits);
    }
    return marker;
}

// Whether a rule of this sign takes a split on this account: 'any' either
// uncategorized account, 'positive' only income, 'negative' only expense,
// anything else none.
bool takes(RuleSign sign, const Accounts& a, int64_t account) {
    bool expense = a.uncat_expense && account == a.uncat_expense;
    bool income = a.uncat_income && account == a.uncat_income;
    switch (sign) {
        case RuleSign::Any: return expense || income;
        case RuleSign::Positive: return income;
        case RuleSign::Negative: return expense;
        case RuleSign::Other: return false;
    }
    return false;
}

// A new category suggestion: the first category rule that matches and finds an
// uncategorized split to take moves those splits to its account. Returns the
// rule, or null when none acted.
const CompiledRule* suggest_category(const RuleCacheView& cache, const Accounts& accounts, const RuleTxContext& tx,
                                     std::vector<SplitRow>& splits) {
    bool has[4] = {};  // indexed by RuleSign: whether a rule of that sign finds a split
    for (const SplitRow& s : splits)
        for (RuleSign sign : {RuleSign::Any, RuleSign::Positive, RuleSign::Negative})
            has[static_cast<int>(sign)] = has[static_cast<int>(sign)] || takes(sign, accounts, s.account);
    if (!has[static_cast<int>(RuleSign::Any)]) return nullptr;
    for (int i = 0; i < cache.count; i++) {
        const CompiledRule& r = cache.rules[i];
        if (!r.category || !r.acts || !has[static_cast<int>(r.sign_kind)] || !rule_matches(r, tx)) continue;
        for (SplitRow& s : splits) {
            if (!takes(r.sign_kind, accounts, s.account)) continue;
            s.account = r.account_id;
        }
        return &r;
    }
    return nullptr;
}

bool is_rule_marker(const char* marker) { return strncmp(marker, "rule:", 5) == 0; }

void format_marker(char* out, size_t size, int64_t rule) {
    if (rule)
        snprintf(out, size, "rule:%lld", static_cast<long long>(rule));
    else
        out[0] = '\0';
}

// The changes of a run, written after the reading is done: each changed
// transaction row once, then each moved split once.
struct Changes {
    struct Tx {
        int64_t tx;
        bool payee, marker;  // which of the two changed
        int64_t name;        // 0: NULL
        int64_t rule;        // 0: ''
    };
    struct Move {
        int64_t split, account;
        int64_t from;  // the account before
    };
    std::vector<Tx> txs;
    std::vector<Move> moves;
};

// One statement per table, fed the changes as a JSON list. With row-by-row
// statements SQLite keeps a statement journal for each; once a run dirties
// more pages than the page cache holds, that journal lives in a temporary
// file and every row costs several file writes, which doubled the run.
int write_changes(const Changes& c) {
    sqlite3* db = db_conn();
    if (!c.txs.empty()) {
        std::string list = "[";
        char item[96];
        for (const Changes::Tx& t : c.txs) {
            char marker[32];
            format_marker(marker, sizeof marker, t.rule);
            snprintf(item, sizeof item, "%s[%lld,%d,%lld,%d,\"%s\"]", list.size() > 1 ? "," : "",
                     static_cast<long long>(t.tx), t.payee ? 1 : 0, static_cast<long long>(t.name), t.marker ? 1 : 0,
                     marker);
            list += item;
        }
        list += "]";
        Stmt st(db,
                "UPDATE transactions SET "
                "name_id = CASE WHEN j.value->>1 THEN NULLIF(j.value->>2, 0) ELSE name_id END, "
                "reviewed_by = CASE WHEN j.value->>3 THEN j.value->>4 ELSE reviewed_by END "
                "FROM json_each(?) j WHERE transactions.id = j.value->>0");
        if (!st) return -1;
        st.bind(1, std::string_view(list));
        if (!done(st.step())) return -1;
    }
    if (!c.moves.empty()) {
        std::string list = "[";
        char item[64];
        for (const Changes::Move& m : c.moves) {
            snprintf(item, sizeof item, "%s[%lld,%lld]", list.size() > 1 ? "," : "", static_cast<long long>(m.split),
                     static_cast<long long>(m.account));
            list += item;
        }
        list += "]";
        Stmt st(db, "UPDATE splits SET account_id = j.value->>1 FROM json_each(?) j WHERE splits.id = j.value->>0");
        if (!st) return -1;
        st.bind(1, std::string_view(list));
        if (!done(st.step())) return -1;
    }
    return 0;
}

// Reads the splits of transaction tx from a cursor ordered by transaction and
// split id that may stand on an earlier transaction's splits.
struct SplitCursor {
    Stmt& st;
    bool row = false;  // st holds a row not consumed yet
    int rc = SQLITE_ROW;

    int read(int64_t tx, std::vector<SplitRow>& out) {
        out.clear();
        for (;;) {
            if (!row) {
                if (rc != SQLITE_ROW) return done(rc) ? 0 : -1;
                rc = st.step();
                if (rc != SQLITE_ROW) return done(rc) ? 0 : -1;
                row = true;
            }
            int64_t at = st.col_int(0);
            if (at > tx) return 0;
            if (at == tx)
                out.push_back({st.col_int(1), st.col_int(2), st.col_int(3), st.col_int(4) != 0, st.col_int(2)});
            row = false;
        }
    }
};

// One full run; with moves, the splits it moved to another account.
int run_rules(std::vector<Changes::Move>* moves) {
    RuleCacheView cache;
    int rc = rule_cache_load(cache);
    if (rc > 0) return 0;  // no memory for the cache: the run does nothing
    if (rc < 0) return -1;
    Accounts accounts;
    NameIndex names;
    if (load_accounts(accounts) < 0 || load_names(names) < 0) return -1;

    Changes changes;
    {
        Stmt txs(db_conn(),
                 "SELECT id, memo, COALESCE(merchant_name,''), COALESCE(name_id,0), name_reviewed, "
                 "external_id IS NULL, deleted_at IS NULL, "
                 "review_status IS NULL OR review_status IN ('pending','accepted'), reviewed_at IS NULL, "
                 "reviewed_by, memo IS NULL FROM transactions ORDER BY id");
        Stmt split_rows(db_conn(),
                        "SELECT tx_id, id, account_id, amount_cents, is_transfer_split FROM splits ORDER BY tx_id, id");
        if (!txs || !split_rows) return -1;
        SplitCursor cursor{split_rows};
        std::vector<SplitRow> splits;
        RuleMemo memo;
        RuleTxContext tx{};
        std::string text;
        while ((rc = txs.step()) == SQLITE_ROW) {
            const int64_t id = txs.col_int(0);
            const int64_t old_name = txs.col_int(3);
            const bool name_open = txs.col_int(4) == 0;
            const bool outside_feed = txs.col_int(5) != 0, live = txs.col_int(6) != 0;
            // Live and not excluded from review: its suggestions may still change.
            const bool open = live && txs.col_int(7) != 0;
            const bool unreviewed = txs.col_int(8) != 0;
            const bool rule_marked = is_rule_marker(txs.col_text(9));
            bool needs_splits = (open && name_open && outside_feed && cache.payee_rules) || (open && unreviewed);
            if (!needs_splits && !(name_open && live)) continue;
            if (cursor.read(id, splits) < 0) return -1;
            const char* memo_text = txs.col_text(1);
            size_t memo_len = static_cast<size_t>(sqlite3_column_bytes(txs.get(), 1));
            rule_memo_set(memo, tx, memo_text, memo_len);
            set_first_split(tx, splits);

            // Payees: an unconfirmed payee outside bank feeds is withdrawn and
            // suggested again, first by payee rule, then by whole-word name.
            int64_t name = old_name;
            if (name_open && outside_feed && open) {
                name = 0;
                if (cache.payee_rules) {
                    tx.payee_id = 0;
                    name = payee_by_rule(cache, tx);
                }
            }
            // Deleted transactions get no name: a suggestion there is never seen,
            // and undo refuses to touch deleted rows, so the run could not be undone.
            if (!name && name_open && live && !txs.col_int(10) && !names.names.empty()) {
                text.assign(memo_text, memo_len);
                text += ' ';
                text += txs.col_text(2);
                for (char& c : text) c = lower(c);
                name = best_name(names, text);
            }
            Changes::Tx change{id, name != old_name, false, name, 0};
            tx.payee_id = name;

            // Categories: an earlier rule suggestion is judged again; a
            // transaction without one (or that just lost it) may get a new one.
            if (open && unreviewed) {
                int64_t marker = rule_marked ? revisit(cache, accounts, tx, splits) : -1;
                if (!rule_marked || marker == 0)
                    if (const CompiledRule* r = suggest_category(cache, accounts, tx, splits)) marker = r->id;
                if (marker >= 0) {
                    char text_marker[32];
                    format_marker(text_marker, sizeof text_marker, marker);
                    change.marker = strcmp(text_marker, txs.col_text(9)) != 0;
                    change.rule = marker;
                }
                for (const SplitRow& s : splits)
                    if (s.moved()) changes.moves.push_back({s.id, s.account, s.original});
            }
            if (change.payee || change.marker) changes.txs.push_back(change);
        }
        if (!done(rc)) return -1;
    }
    if (write_changes(changes) < 0) return -1;
    if (moves) *moves = std::move(changes.moves);
    return 0;
}

// The reconciliation guard after a run: a stamped split that the run moved to
// another account leaves its statement (unstamped, its reconciliation
// amended), recorded on an event of the run's operation for its transaction.
// Only moved splits are looked at, so a run over a large file pays for what
// it moved, not for what it read.
int guard_moves(int64_t operation_id, const char* action, const std::vector<Changes::Move>& moves) {
    std::map<int64_t, std::vector<ReconciledSplit>> by_tx;
    Stmt st(db_conn(),
            "SELECT s.tx_id,s.amount_cents,s.reconciliation_id,r.statement_date,r.amended_at IS NOT NULL,"
            "COALESCE(r.amended_at,0),t.date FROM splits s JOIN reconciliations r ON r.id=s.reconciliation_id "
            "JOIN transactions t ON t.id=s.tx_id WHERE s.id=?");
    if (!st) return -1;
    for (const Changes::Move& m : moves) {
        st.bind(1, m.split);
        int rc = st.step();
        if (rc == SQLITE_ROW) {
            ReconciledSplit r;
            r.split_id = m.split;
            r.account_id = m.from;
            r.amount_cents = st.col_int(1);
            r.reconciliation_id = st.col_int(2);
            r.statement_date = st.col_int(3);
            r.amended = st.col_int(4) != 0;
            r.amended_at = st.col_int(5);
            r.tx_date = st.col_int(6);
            by_tx[st.col_int(0)].push_back(r);
            rc = st.step();
        }
        if (!done(rc)) return -1;
        sqlite3_reset(st.get());
    }
    for (const auto& [tx, captured] : by_tx) {
        int64_t ev = add_event(operation_id, action, "transaction", tx);
        int o = 0;
        recon_apply_consequences(ev, tx, captured, true, o);
    }
    return 0;
}

}  // namespace

int apply_rules() { return run_rules(nullptr); }

int apply_rules_recorded(int64_t operation_id, const char* action) {
    int changes = -1;
    if (snapshot_table("audit_rule_tx_before", "SELECT id,global_id,name_id,name_reviewed,reviewed_by FROM transactions") ==
            0 &&
        snapshot_table("audit_rule_split_before", "SELECT id,global_id,tx_id,account_id FROM splits") == 0) {
        rules_mark_stale();
        std::vector<Changes::Move> moves;
        if (run_rules(&moves) == 0 && guard_moves(operation_id, action, moves) == 0) {
            changes = record_table_diff(operation_id, action, "transaction", "transactions",
                                        "temp.audit_rule_tx_before", "1", {"name_id", "name_reviewed", "reviewed_by"});
            // tx_id never changes here; it is listed so that each split event links its transaction.
            changes += record_table_diff(operation_id, action, "split", "splits", "temp.audit_rule_split_before", "1",
                                         {"tx_id", "account_id"});
        }
    }
    drop_snapshot("audit_rule_tx_before");
    drop_snapshot("audit_rule_split_before");
    return changes;
}

int64_t categorize_transaction(int64_t tx_id) {
    Accounts accounts;
    if (load_accounts(accounts) < 0) return -1;
    std::vector<SplitRow> splits;
    {
        Stmt st(db_conn(),
                "SELECT id, account_id, amount_cents, is_transfer_split FROM splits WHERE tx_id=? ORDER BY id");
        if (!st) return -1;
        st.bind(1, tx_id);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            splits.push_back({st.col_int(0), st.col_int(1), st.col_int(2), st.col_int(3) != 0, st.col_int(1)});
        if (!done(rc)) return -1;
    }
    bool reviewed = false, open = false;
    std::string memo_text;
    int64_t payee = 0;
    {
        Stmt row(db_conn(),
                 "SELECT reviewed_at IS NOT NULL, deleted_at IS NULL AND (review_status IS NULL OR review_status IN "
                 "('pending','accepted')), substr(memo,1,?), COALESCE(name_id,0) FROM transactions WHERE id=?");
        if (!row) return -1;
        row.bind(1, static_cast<int64_t>(kSingleMemoMax)).bind(2, tx_id);
        if (!row.row()) return 0;
        reviewed = row.col_int(0) != 0;
        open = row.col_int(1) != 0;
        memo_text.assign(row.col_text(2), static_cast<size_t>(sqlite3_column_bytes(row.get(), 2)));
        payee = row.col_int(3);
    }
    if (reviewed) {  // left as it is
        for (const SplitRow& s : splits)
            if (accounts.categorizable(s)) return s.account;
        return 0;
    }
    bool income = !splits.empty() && splits.front().amount > 0;
    int64_t side = income ? accounts.uncat_income : accounts.uncat_expense;
    // Back to uncategorized, no suggestion; then the rules may suggest again.
    if (side)
        for (SplitRow& s : splits)
            if (accounts.categorizable(s)) s.account = side;
    Changes changes;
    int64_t winner = 0;
    RuleCacheView cache;
    int rc = rule_cache_load(cache);
    if (rc < 0) return -1;
    if (rc == 0 && open) {
        RuleMemo memo;
        RuleTxContext tx{};
        size_t len = memo_text.size() < kSingleMemoMax ? memo_text.size() : kSingleMemoMax;
        rule_memo_set(memo, tx, memo_text.data(), len);
        tx.payee_id = payee;
        set_first_split(tx, splits);
        if (const CompiledRule* r = suggest_category(cache, accounts, tx, splits)) {
            winner = r->account_id;
            changes.txs.push_back({tx_id, false, true, 0, r->id});
        }
    }
    // The marker is written once, so that a re-run that ends where it began
    // leaves the row untouched.
    if (changes.txs.empty()) {
        Stmt clear(db_conn(), "UPDATE transactions SET reviewed_by='' WHERE id=? AND reviewed_by<>''");
        if (!clear) return -1;
        clear.bind(1, tx_id);
        if (!done(clear.step())) return -1;
    }
    for (const SplitRow& s : splits)
        if (s.moved()) changes.moves.push_back({s.id, s.account, s.original});
    if (write_changes(changes) < 0) return -1;
    return winner ? winner : side;
}

}  // namespace kesta
