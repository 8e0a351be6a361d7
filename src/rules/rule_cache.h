// The compiled rule cache (inside the rules feature only): the enabled rules in
// the order they are tried, with their conditions parsed once, and the test of
// one rule against one transaction in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kesta {

constexpr int kRuleCacheMaxRules = 1024;
constexpr int kRuleMaxConditions = 12;
// Fixed text widths of the cache; longer stored texts are cut.
constexpr size_t kRuleSignMax = 11;
constexpr size_t kRuleFieldMax = 15;
constexpr size_t kRuleOperatorMax = 11;
constexpr size_t kRuleValueMax = 255;

enum class RuleField : uint8_t { Description, Payee, Account, Amount, Unknown };
enum class RuleOp : uint8_t { Contains, Equals, Lt, Gt, Lte, Gte, Between, Unknown };
enum class RuleSign : uint8_t { Any, Positive, Negative, Other };

struct RuleCondition {
    char field[kRuleFieldMax + 1];
    char op[kRuleOperatorMax + 1];
    char value[kRuleValueMax + 1];
    char folded[kRuleValueMax + 1];  // value in ASCII lower case, for description tests
    size_t value_len;
    RuleField kind;
    RuleOp test;
    bool negate;
    int64_t number, number2;  // value and value2 as integers (non-numbers are 0)
};

// Byte pairs a memo must hold for the rule to match at all: pairs of its
// longest plain "contains" value. A cheap test that rejects most rules before
// any text is searched.
constexpr int kRulePairsMax = 8;

struct CompiledRule {
    int64_t id;
    bool category;       // else a payee rule
    int64_t account_id;  // target of a category rule
    int64_t name_id;     // target of a payee rule
    char sign[kRuleSignMax + 1];
    RuleSign sign_kind;
    // False when the target account or payee does not exist: such a rule never acts.
    bool acts;
    int n_conditions;  // those kept, at most kRuleMaxConditions
    RuleCondition conditions[kRuleMaxConditions];
    int n_pairs;
    uint16_t pairs[kRulePairsMax];
};

// What a rule looks at: the memo in lower case, the payee (0 when none), and
// the first split's account and amount.
struct RuleTxContext {
    const char* memo_folded;
    size_t memo_len;
    const uint64_t* memo_pairs;  // bit set of the memo's byte pairs; null: not known
    int64_t payee_id;
    int64_t account_id;
    int64_t amount_cents;
};

struct RuleCacheView {
    const CompiledRule* rules;
    int count;
    int payee_rules;
    int category_rules;
};

// The cache for the open connection, rebuilt when it was marked stale or built
// for another connection. 0 on success; 1 when it could not be allocated (the
// caller then does nothing); -1 when reading the rules failed.
int rule_cache_load(RuleCacheView& view);

// True when the rule has at least one condition and every condition holds.
bool rule_matches(const CompiledRule& rule, const RuleTxContext& tx);

// The folded memo of the transaction being matched and the set of its byte
// pairs, reused from one transaction to the next.
struct RuleMemo {
    std::string folded;
    std::vector<uint64_t> pairs;
};

// Puts text (len bytes) into the memo and points the context's memo at it.
void rule_memo_set(RuleMemo& memo, RuleTxContext& tx, const char* text, size_t len);

}  // namespace kesta
