// Running the rules: the full pass over the company file (payee suggestions by
// rule and by name, re-evaluation of earlier rule suggestions, new category
// suggestions), the recorded form that captures its effects for History and
// undo, and the re-run for one edited transaction.
//
// Each pass reads its candidates and decides in memory against the compiled
// cache, then writes through statements prepared once; nothing here opens or
// closes a transaction, so the writes batch into the caller's.

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "rules/rule_cache.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// The longest memo the single-transaction form looks at.
constexpr size_t kSingleMemoMax = 8000;

// Transactions whose suggestions may still change: live, and not excluded from review.
#define KESTA_REVIEW_OPEN "t.deleted_at IS NULL AND (t.review_status IS NULL OR t.review_status IN ('pending','accepted'))"
// The first split by split id, as f.
#define KESTA_FIRST_SPLIT " LEFT JOIN splits f ON f.id=(SELECT MIN(s.id) FROM splits s WHERE s.tx_id=t.id) "

// Candidates of new category suggestions, with whether they hold a split on the
// uncategorized expense (?1) or income (?2) account.
#define KESTA_CATEGORY_CANDIDATES                                                                         \
    "SELECT t.id, t.memo, COALESCE(t.name_id,0), COALESCE(f.account_id,0), COALESCE(f.amount_cents,0), " \
    "EXISTS(SELECT 1 FROM splits s WHERE s.tx_id=t.id AND s.account_id=?1), "                          \
    "EXISTS(SELECT 1 FROM splits s WHERE s.tx_id=t.id AND s.account_id=?2) "                           \
    "FROM transactions t" KESTA_FIRST_SPLIT "WHERE " KESTA_REVIEW_OPEN                                  \
    " AND t.reviewed_at IS NULL AND substr(t.reviewed_by,1,5)<>'rule:' "                                \
    "AND EXISTS(SELECT 1 FROM splits s WHERE s.tx_id=t.id AND s.account_id IN (?1,?2))"

struct Uncategorized {
    int64_t expense = 0;
    int64_t income = 0;
};

bool done(int rc) { return rc == SQLITE_DONE; }

// Fills the matching context from columns memo, payee, account, amount of st.
void read_context(Stmt& st, int memo_col, size_t memo_max, std::string& buf, RuleTxContext& tx) {
    const char* memo = st.col_text(memo_col);
    size_t len = static_cast<size_t>(sqlite3_column_bytes(st.get(), memo_col));
    rule_context_memo(tx, buf, memo, len < memo_max ? len : memo_max);
    tx.payee_id = st.col_int(memo_col + 1);
    tx.account_id = st.col_int(memo_col + 2);
    tx.amount_cents = st.col_int(memo_col + 3);
}

// Step 2: unconfirmed payees of transactions outside bank feeds are cleared and
// suggested again by the first payee rule that matches.
int suggest_payees_by_rule(const RuleCacheView& cache) {
    sqlite3* db = db_conn();
    // Rows whose payee is already NULL are left alone: writing NULL again changes nothing.
    if (db_exec(db,
                "UPDATE transactions SET name_id=NULL WHERE name_reviewed=0 AND external_id IS NULL AND "
                "deleted_at IS NULL AND (review_status IS NULL OR review_status IN ('pending','accepted')) "
                "AND name_id IS NOT NULL") != SQLITE_OK)
        return -1;
    if (cache.payee_rules == 0) return 0;
    struct Hit {
        int64_t tx, name;
    };
    std::vector<Hit> hits;
    {
        Stmt st(db,
                "SELECT t.id, t.memo, 0, COALESCE(f.account_id,0), COALESCE(f.amount_cents,0) FROM transactions t"
                KESTA_FIRST_SPLIT "WHERE " KESTA_REVIEW_OPEN
                " AND t.name_reviewed=0 AND t.name_id IS NULL AND t.external_id IS NULL ORDER BY t.id");
        if (!st) return -1;
        std::string memo;
        RuleTxContext tx{};
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            read_context(st, 1, SIZE_MAX, memo, tx);
            for (int i = 0; i < cache.count; i++) {
                const CompiledRule& r = cache.rules[i];
                if (r.category || !r.acts || !rule_matches(r, tx)) continue;
                hits.push_back({st.col_int(0), r.name_id});
                break;
            }
        }
        if (!done(rc)) return -1;
    }
    Stmt up(db, "UPDATE transactions SET name_id=? WHERE id=? AND name_id IS NULL AND name_reviewed=0");
    if (!up) return -1;
    for (const Hit& h : hits) {
        sqlite3_reset(up.get());
        up.bind(1, h.name).bind(2, h.tx);
        if (!done(up.step())) return -1;
    }
    return 0;
}

// Step 3: the longest payee name of at least 4 characters found as a whole word.
// Deleted transactions are left out: a suggestion there is never seen, and it
// would make the run impossible to undo (undo refuses to touch deleted rows).
int suggest_payees_by_name() {
    return db_exec(db_conn(),
                   "UPDATE transactions SET name_id = (  SELECT n.id FROM names n   WHERE LENGTH(n.name) >= 4     "
                   "AND word_match(transactions.memo || ' ' || COALESCE(transactions.merchant_name,''), n.name)   "
                   "ORDER BY LENGTH(n.name) DESC LIMIT 1) WHERE name_id IS NULL AND name_reviewed = 0 "
                   "AND deleted_at IS NULL") == SQLITE_OK
               ? 0
               : -1;
}

// Step 4: transactions a rule categorized earlier are judged again, so that a
// rule that no longer matches (or was deleted) gives its suggestion back.
int revisit_rule_suggestions(const RuleCacheView& cache, const Uncategorized& uncat) {
    sqlite3* db = db_conn();
    struct Redo {
        int64_t tx, split, account;  // account 0: leave the split where it is
        int64_t rule;                // the new marker's rule, 0 for ''
        bool mark;
    };
    std::vector<Redo> redo;
    {
        Stmt st(db,
                "SELECT t.id, t.memo, COALESCE(t.name_id,0), COALESCE(f.account_id,0), COALESCE(f.amount_cents,0), "
                "t.reviewed_by FROM transactions t" KESTA_FIRST_SPLIT "WHERE " KESTA_REVIEW_OPEN
                " AND t.reviewed_at IS NULL AND substr(t.reviewed_by,1,5)='rule:' ORDER BY t.id");
        Stmt cats(db,
                  "SELECT s.id, s.account_id FROM splits s JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? "
                  "AND s.is_transfer_split=0 AND a.type NOT IN ('asset','liability') ORDER BY s.id LIMIT 2");
        if (!st || !cats) return -1;
        std::string memo;
        RuleTxContext tx{};
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            int64_t id = st.col_int(0);
            int64_t split = 0, split_account = 0;
            int n = 0;
            sqlite3_reset(cats.get());
            cats.bind(1, id);
            while (cats.row()) {
                split = cats.col_int(0);
                split_account = cats.col_int(1);
                n++;
            }
            if (n != 1) continue;
            read_context(st, 1, SIZE_MAX, memo, tx);
            bool income = tx.amount_cents > 0;
            int64_t result = income ? uncat.income : uncat.expense;
            int64_t marker_rule = 0;
            for (int i = 0; i < cache.count; i++) {
                const CompiledRule& r = cache.rules[i];
                if (!r.category || !r.acts) continue;
                if ((income && r.sign_kind == RuleSign::Negative) || (!income && r.sign_kind == RuleSign::Positive))
                    continue;
                if (!rule_matches(r, tx)) continue;
                result = r.account_id;
                marker_rule = r.id;
                break;
            }
            char marker[32] = "";
            if (marker_rule) snprintf(marker, sizeof marker, "rule:%lld", static_cast<long long>(marker_rule));
            bool move = result && result != split_account;
            bool mark = strcmp(st.col_text(5), marker) != 0;
            if (move || mark) redo.push_back({id, split, move ? result : 0, marker_rule, mark});
        }
        if (!done(rc)) return -1;
    }
    Stmt move(db, "UPDATE splits SET account_id=? WHERE id=?");
    Stmt mark(db, "UPDATE transactions SET reviewed_by=? WHERE id=?");
    if (!move || !mark) return -1;
    for (const Redo& r : redo) {
        if (r.account) {
            sqlite3_reset(move.get());
            move.bind(1, r.account).bind(2, r.split);
            if (!done(move.step())) return -1;
        }
        if (r.mark) {
            char marker[32] = "";
            if (r.rule) snprintf(marker, sizeof marker, "rule:%lld", static_cast<long long>(r.rule));
            sqlite3_reset(mark.get());
            mark.bind(1, marker).bind(2, r.tx);
            if (!done(mark.step())) return -1;
        }
    }
    return 0;
}

// Whether the rule's update would find an uncategorized split to move.
bool can_act(const CompiledRule& r, bool has_expense, bool has_income) {
    switch (r.sign_kind) {
        case RuleSign::Any: return has_expense || has_income;
        case RuleSign::Positive: return has_income;
        case RuleSign::Negative: return has_expense;
        case RuleSign::Other: return false;
    }
    return false;
}

// Step 5: uncategorized splits move to the account of the first matching rule
// that can take them. only_tx 0 runs over every candidate; otherwise over that
// transaction alone, and *winner receives the account (0 when no rule acted).
int suggest_categories(const RuleCacheView& cache, const Uncategorized& uncat, int64_t only_tx, int64_t* winner) {
    if (winner) *winner = 0;
    if (cache.category_rules == 0) return 0;
    sqlite3* db = db_conn();
    struct Hit {
        int64_t tx;
        const CompiledRule* rule;
    };
    std::vector<Hit> hits;
    {
        Stmt st(db, only_tx ? KESTA_CATEGORY_CANDIDATES " AND t.id=?3" : KESTA_CATEGORY_CANDIDATES " ORDER BY t.id");
        if (!st) return -1;
        st.bind(1, uncat.expense).bind(2, uncat.income);
        if (only_tx) st.bind(3, only_tx);
        std::string memo;
        RuleTxContext tx{};
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            read_context(st, 1, only_tx ? kSingleMemoMax : SIZE_MAX, memo, tx);
            bool has_expense = st.col_int(5) != 0, has_income = st.col_int(6) != 0;
            for (int i = 0; i < cache.count; i++) {
                const CompiledRule& r = cache.rules[i];
                if (!r.category || !r.acts || !can_act(r, has_expense, has_income) || !rule_matches(r, tx)) continue;
                hits.push_back({st.col_int(0), &r});
                break;
            }
        }
        if (!done(rc)) return -1;
    }
    Stmt move(db,
              "UPDATE splits SET account_id=?1 WHERE tx_id=?2 AND (  (?3='any'      AND account_id IN (?4,?5)) OR  "
              "(?3='positive' AND account_id=?5)        OR  (?3='negative' AND account_id=?4))");
    Stmt mark(db, "UPDATE transactions SET reviewed_by=? WHERE id=? AND reviewed_at IS NULL");
    if (!move || !mark) return -1;
    for (const Hit& h : hits) {
        sqlite3_reset(move.get());
        move.bind(1, h.rule->account_id).bind(2, h.tx).bind(3, h.rule->sign).bind(4, uncat.expense).bind(5, uncat.income);
        if (!done(move.step())) return -1;
        if (sqlite3_changes(db) == 0) continue;
        char marker[32];
        snprintf(marker, sizeof marker, "rule:%lld", static_cast<long long>(h.rule->id));
        sqlite3_reset(mark.get());
        mark.bind(1, marker).bind(2, h.tx);
        if (!done(mark.step())) return -1;
        if (winner) *winner = h.rule->account_id;
    }
    return 0;
}

}  // namespace

int apply_rules() {
    RuleCacheView cache;
    int rc = rule_cache_load(cache);
    if (rc > 0) return 0;  // no memory for the cache: the run does nothing
    if (rc < 0) return -1;
    Uncategorized uncat{uncat_expense_id(), uncat_income_id()};
    if (suggest_payees_by_rule(cache) < 0 || suggest_payees_by_name() < 0 ||
        revisit_rule_suggestions(cache, uncat) < 0 || suggest_categories(cache, uncat, 0, nullptr) < 0)
        return -1;
    return 0;
}

int apply_rules_recorded(int64_t operation_id, const char* action) {
    int changes = -1;
    if (snapshot_table("audit_rule_tx_before", "SELECT id,global_id,name_id,name_reviewed,reviewed_by FROM transactions") ==
            0 &&
        snapshot_table("audit_rule_split_before", "SELECT id,global_id,tx_id,account_id FROM splits") == 0) {
        rules_mark_stale();
        if (apply_rules() == 0) {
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
    sqlite3* db = db_conn();
    bool reviewed = false;
    int64_t first_amount = 0;
    {
        Stmt st(db,
                "SELECT t.reviewed_at IS NOT NULL, COALESCE(f.amount_cents,0) FROM transactions t" KESTA_FIRST_SPLIT
                "WHERE t.id=?");
        if (!st) return -1;
        st.bind(1, tx_id);
        if (!st.row()) return 0;
        reviewed = st.col_int(0) != 0;
        first_amount = st.col_int(1);
    }
    if (reviewed) {
        Stmt st(db,
                "SELECT s.account_id FROM splits s JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? "
                "AND s.is_transfer_split=0 AND a.type NOT IN ('asset','liability') ORDER BY s.id LIMIT 1");
        if (!st) return -1;
        st.bind(1, tx_id);
        return st.row() ? st.col_int(0) : 0;
    }
    Uncategorized uncat{uncat_expense_id(), uncat_income_id()};
    int64_t side = first_amount > 0 ? uncat.income : uncat.expense;
    if (side) {
        Stmt st(db,
                "UPDATE splits SET account_id=?1 WHERE tx_id=?2 AND is_transfer_split=0 AND account_id<>?1 "
                "AND account_id IN (SELECT id FROM accounts WHERE type NOT IN ('asset','liability'))");
        if (!st) return -1;
        st.bind(1, side).bind(2, tx_id);
        if (!done(st.step())) return -1;
    }
    {
        Stmt st(db, "UPDATE transactions SET reviewed_by='' WHERE id=? AND reviewed_by<>''");
        if (!st) return -1;
        st.bind(1, tx_id);
        if (!done(st.step())) return -1;
    }
    RuleCacheView cache;
    int rc = rule_cache_load(cache);
    if (rc < 0) return -1;
    int64_t winner = 0;
    if (rc == 0 && suggest_categories(cache, uncat, tx_id, &winner) < 0) return -1;
    return winner ? winner : side;
}

}  // namespace kesta
