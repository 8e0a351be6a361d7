// The compiled rule cache: enabled rules read once in the order they are
// tried, conditions parsed once, and the in-memory test of a rule against a
// transaction. Whether the cache is current is the flag of rule_records.cpp;
// this file only builds behind it.

#include "rules/rule_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// The one process-wide cache. rules holds count compiled rules, and payee_rules plus
// category_rules equals count. It is reused only while built is set and conn matches the current
// connection.
struct Cache {
    sqlite3* conn = nullptr;  // the connection it was built for
    CompiledRule* rules = nullptr;
    int count = 0, payee_rules = 0, category_rules = 0;
    bool built = false;
};
Cache g_cache;

// Resetting to a default Cache clears built, so the next rule_cache_load rebuilds.
void cache_free() {
    delete[] g_cache.rules;
    g_cache = Cache{};
}

// Folds only ASCII A-Z; other bytes pass through unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Copies at most max bytes of text into out (max + 1 bytes) and returns the length.
size_t copy_cut(char* out, const char* text, size_t max) {
    // strnlen stops at max, so a longer text is cut to max bytes.
    size_t n = strnlen(text, max);
    memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

// Unknown names give RuleField::Unknown, and condition_test never matches that field.
RuleField field_kind(const char* f) {
    if (strcmp(f, "description") == 0) return RuleField::Description;
    if (strcmp(f, "payee") == 0) return RuleField::Payee;
    if (strcmp(f, "account") == 0) return RuleField::Account;
    if (strcmp(f, "amount") == 0) return RuleField::Amount;
    return RuleField::Unknown;
}

RuleOp op_kind(const char* op) {
    static const struct {
        const char* text;
        RuleOp op;
    } kOps[] = {{"contains", RuleOp::Contains}, {"equals", RuleOp::Equals}, {"lt", RuleOp::Lt},
                {"gt", RuleOp::Gt},             {"lte", RuleOp::Lte},       {"gte", RuleOp::Gte},
                {"between", RuleOp::Between}};
    // An unlisted operator gives RuleOp::Unknown, which no field test accepts.
    for (const auto& o : kOps)
        if (strcmp(op, o.text) == 0) return o.op;
    return RuleOp::Unknown;
}

// Any other text gives RuleSign::Other, which takes() in apply.cpp never accepts.
RuleSign sign_kind(const char* s) {
    if (strcmp(s, "any") == 0) return RuleSign::Any;
    if (strcmp(s, "positive") == 0) return RuleSign::Positive;
    if (strcmp(s, "negative") == 0) return RuleSign::Negative;
    return RuleSign::Other;
}

// Packs two bytes with the first in the high byte; p[1] must be readable.
uint16_t pair_of(const char* p) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
}

// The pairs of the longest plain "contains" value: every one of them must be in
// a memo that contains the value.
void compile_pairs(CompiledRule& r) {
    // Example: a value of 5 bytes gives last 3. If kRulePairsMax is at least 4, count is 4 and the
    // offsets k*3/3 are 0, 1, 2 and 3. Repeated pairs are stored once, so n_pairs never exceeds
    // count.
    r.n_pairs = 0;
    const RuleCondition* best = nullptr;
    for (int i = 0; i < r.n_conditions; i++) {
        const RuleCondition& c = r.conditions[i];
        // Only a plain, non-negated description "contains" guarantees that its bytes occur in the
        // memo. On equal lengths the earlier condition is kept.
        if (c.kind == RuleField::Description && c.test == RuleOp::Contains && !c.negate && c.value_len >= 2 &&
            (!best || c.value_len > best->value_len))
            best = &c;
    }
    // With no such condition n_pairs stays 0, and rule_matches does no pair prefilter.
    if (!best) return;
    // Spread over the value, first and last pair included.
    size_t last = best->value_len - 2;
    size_t count = last + 1 < kRulePairsMax ? last + 1 : kRulePairsMax;
    for (size_t k = 0; k < count; k++) {
        size_t a = count == 1 ? 0 : k * last / (count - 1);
        uint16_t pair = pair_of(best->folded + a);
        bool seen = false;
        for (int i = 0; i < r.n_pairs; i++) seen = seen || r.pairs[i] == pair;
        if (!seen) r.pairs[r.n_pairs++] = pair;
    }
}

void compile_condition(RuleCondition& c, const char* field, const char* op, int64_t negate, const char* value,
                       const char* value2) {
    copy_cut(c.field, field, kRuleFieldMax);
    copy_cut(c.op, op, kRuleOperatorMax);
    c.value_len = copy_cut(c.value, value, kRuleValueMax);
    // The loop runs through value_len inclusive, so the terminating NUL is copied into folded as
    // well.
    for (size_t i = 0; i <= c.value_len; i++) c.folded[i] = fold(c.value[i]);
    c.kind = field_kind(c.field);
    c.test = op_kind(c.op);
    c.negate = negate != 0;
    // Both numbers are parsed for every condition whatever its field; text that is not a number
    // gives 0.
    c.number = strtoll(value, nullptr, 10);
    c.number2 = strtoll(value2, nullptr, 10);
}

// Reads the enabled rules into g_cache. 0, 1 (allocation failed) or -1.
int cache_build(sqlite3* db) {
    // Freed first, so any failure below leaves the cache unbuilt.
    cache_free();
    int64_t enabled = db_scalar_int("SELECT COUNT(*) FROM rules WHERE enabled=1", -1);
    if (enabled < 0) return -1;
    // Rules past kRuleCacheMaxRules in the sort order are never read. A capacity of 0 leaves rules
    // null and count 0.
    int capacity = enabled > kRuleCacheMaxRules ? kRuleCacheMaxRules : static_cast<int>(enabled);
    if (capacity > 0) {
        g_cache.rules = new (std::nothrow) CompiledRule[capacity];
        if (!g_cache.rules) return 1;
    }
    // More conditions first, then higher priority, then the older rule.
    Stmt st(db,
            "SELECT r.id, r.action_type, COALESCE(r.account_id,0), COALESCE(r.name_id,0), r.sign, "
            "(SELECT COUNT(*) FROM rule_conditions c WHERE c.rule_id=r.id) AS nc, "
            "CASE r.action_type WHEN 'category' THEN EXISTS(SELECT 1 FROM accounts a WHERE a.id=r.account_id) "
            "WHEN 'payee' THEN EXISTS(SELECT 1 FROM names n WHERE n.id=r.name_id) ELSE 0 END "
            "FROM rules r WHERE r.enabled=1 ORDER BY nc DESC, r.priority DESC, r.id ASC");
    // LIMIT 12 caps how many conditions are compiled per rule, while nc in the ordering counts all
    // of them.
    Stmt conds(db,
               "SELECT field, operator, negate, value, value2 FROM rule_conditions WHERE rule_id=? "
               "ORDER BY id LIMIT 12");
    if (!st || !conds) return -1;
    int rows = 0, rc = SQLITE_DONE;
    // rows counts every row read, including skipped ones, so no more than capacity slots are ever
    // written.
    while (rows < capacity && (rc = st.step()) == SQLITE_ROW) {
        rows++;
        const char* action = st.col_text(1);
        bool category = strcmp(action, "category") == 0;
        if (!category && strcmp(action, "payee") != 0) continue;  // never acts
        CompiledRule& r = g_cache.rules[g_cache.count];
        r.id = st.col_int(0);
        r.category = category;
        r.account_id = st.col_int(2);
        r.name_id = st.col_int(3);
        copy_cut(r.sign, st.col_text(4), kRuleSignMax);
        r.sign_kind = sign_kind(r.sign);
        // A rule whose target account or name no longer exists is still cached, with acts false;
        // apply.cpp skips such rules.
        r.acts = st.col_int(6) != 0;
        r.n_conditions = 0;
        // The reset is needed before the statement is bound and stepped for the next rule.
        sqlite3_reset(conds.get());
        conds.bind(1, r.id);
        int crc;
        while ((crc = conds.step()) == SQLITE_ROW)
            compile_condition(r.conditions[r.n_conditions++], conds.col_text(0), conds.col_text(1), conds.col_int(2),
                              conds.col_text(3), conds.col_text(4));
        if (crc != SQLITE_DONE) return -1;
        compile_pairs(r);
        (category ? g_cache.category_rules : g_cache.payee_rules)++;
        g_cache.count++;
    }
    // rc is still SQLITE_ROW when the capacity stopped the loop, which counts as success.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return -1;
    g_cache.conn = db;
    g_cache.built = true;
    return 0;
}

// Description tests compare against the folded memo. An empty "contains" value matches any memo,
// and "equals" needs the same length.
bool condition_test(const RuleCondition& c, const RuleTxContext& tx) {
    switch (c.kind) {
        case RuleField::Description:
            if (c.test == RuleOp::Contains) {
                if (c.value_len == 0) return true;
                return tx.memo_len >= c.value_len && memmem(tx.memo_folded, tx.memo_len, c.folded, c.value_len);
            }
            if (c.test == RuleOp::Equals)
                return tx.memo_len == c.value_len && memcmp(tx.memo_folded, c.folded, c.value_len) == 0;
            return false;
        case RuleField::Payee:
            // A payee_id of 0 means no payee, so no payee condition matches it, not even one whose
            // value is 0.
            return c.test == RuleOp::Equals && tx.payee_id != 0 && tx.payee_id == c.number;
        case RuleField::Account:
            return c.test == RuleOp::Equals && tx.account_id == c.number;
        case RuleField::Amount: {
            // The absolute value; the one amount without a positive twin saturates.
            int64_t a = tx.amount_cents < 0 ? (tx.amount_cents == INT64_MIN ? INT64_MAX : -tx.amount_cents)
                                            : tx.amount_cents;
            switch (c.test) {
                case RuleOp::Lt: return a < c.number;
                case RuleOp::Gt: return a > c.number;
                case RuleOp::Lte: return a <= c.number;
                case RuleOp::Gte: return a >= c.number;
                case RuleOp::Equals: return a == c.number;
                // The range is inclusive. Example: "between" 100 and 500 with amount -250 gives a
                // = 250, which matches. A number2 below number never matches.
                case RuleOp::Between: return c.number <= a && a <= c.number2;
                default: return false;
            }
        }
        case RuleField::Unknown: return false;
    }
    return false;
}

}  // namespace

// Rebuilds when the cache was never built, belongs to another connection, or the stale flag is
// set. It returns 1 when allocation fails and -1 on error, each time with an empty view. The view
// points into g_cache and is valid until the next rebuild.
int rule_cache_load(RuleCacheView& view) {
    view = RuleCacheView{nullptr, 0, 0, 0};
    sqlite3* db = db_conn();
    if (!db) return -1;
    if (!g_cache.built || g_cache.conn != db || rules_cache_stale()) {
        int rc = cache_build(db);
        if (rc != 0) {
            cache_free();
            return rc;
        }
        // The stale flag is cleared only after a successful build.
        rules_cache_built();
    }
    view = RuleCacheView{g_cache.rules, g_cache.count, g_cache.payee_rules, g_cache.category_rules};
    return 0;
}

// All conditions must hold, and a rule without conditions never matches. The pair bitset is a
// cheap rejection done before the exact tests.
bool rule_matches(const CompiledRule& rule, const RuleTxContext& tx) {
    if (rule.n_conditions == 0) return false;
    if (tx.memo_pairs)
        for (int i = 0; i < rule.n_pairs; i++)
            if (!(tx.memo_pairs[rule.pairs[i] >> 6] >> (rule.pairs[i] & 63) & 1)) return false;
    for (int i = 0; i < rule.n_conditions; i++) {
        const RuleCondition& c = rule.conditions[i];
        // A plain condition fails when its test is false, and a negated one fails when its test is
        // true.
        if (condition_test(c, tx) == c.negate) return false;
    }
    return true;
}

void rule_memo_set(RuleMemo& memo, RuleTxContext& tx, const char* text, size_t len) {
    // 1024 words of 64 bits cover all 65536 byte pairs.
    if (memo.pairs.size() != 1024) memo.pairs.assign(1024, 0);
    // Clear the previous memo's pairs rather than all 8 KB.
    for (size_t i = 0; i + 1 < memo.folded.size(); i++) memo.pairs[pair_of(&memo.folded[i]) >> 6] = 0;
    memo.folded.resize(len);
    for (size_t i = 0; i < len; i++) memo.folded[i] = fold(text[i]);
    for (size_t i = 0; i + 1 < len; i++) {
        uint16_t pair = pair_of(&memo.folded[i]);
        memo.pairs[pair >> 6] |= uint64_t{1} << (pair & 63);
    }
    // tx points into memo's buffers, so tx is valid only until memo is set again or destroyed. A
    // memo shorter than 2 bytes sets no pairs.
    tx.memo_folded = memo.folded.data();
    tx.memo_len = len;
    tx.memo_pairs = memo.pairs.data();
}

}  // namespace kesta
