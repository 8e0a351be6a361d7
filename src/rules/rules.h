// Categorization rules: the operations other features use. Rules are rows of
// `rules` with their `rule_conditions`; a payee's default category is a
// category rule with one condition "payee equals <id>".
#pragma once

#include <cstdint>

namespace kesta {

// Records the rule and its conditions as created or removed on a new event
// ("rule.create" / "rule.delete"): the rule at ordinals 0-7, each condition at 20-26.
void record_rule(int64_t operation_id, int64_t rule_id, bool created);

// Deletes every rule whose target is the account or that has an account
// condition on it, recording each as removed. Returns how many went.
int delete_account_rules(int64_t operation_id, int64_t account_id);

// The payee's default category for sign ("negative" = expense, "positive" =
// income), falling back to a rule of sign "any"; 0 when none.
int64_t payee_default_account(int64_t payee_id, const char* sign);

// Creates, retargets (account > 0) or deletes (account <= 0) the payee's
// default rule for exactly that sign; records it when operation_id is not 0.
// Returns 1 when something changed.
int set_payee_default(int64_t operation_id, int64_t payee_id, int64_t account_id, const char* sign);

// The compiled rule cache must be rebuilt before its next use.
void rules_mark_stale();
bool rules_cache_stale();
void rules_cache_built();

}  // namespace kesta
