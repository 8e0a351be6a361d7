// Categorization rules: the operations other features use. Rules are rows of
// `rules` with their `rule_conditions`; a payee's default category is a
// category rule with one condition "payee equals <id>". Rules only ever
// suggest: they change transactions whose review is still open and mark where
// the suggestion came from ("rule:<id>" in `reviewed_by`, or a payee with
// `name_reviewed` 0). None of these opens or closes a transaction.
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

// One run of every enabled rule over the whole company file: payee suggestions
// by rule and by name, earlier rule suggestions judged again, then new category
// suggestions. 0 on success (also when the rule cache cannot be allocated, in
// which case nothing is done); -1 when a statement failed.
int apply_rules();

// apply_rules on a fresh cache, recording every transaction and split it
// changed as events with `action` on the operation. A reconciled split that
// the run moves to another account leaves its statement (unstamped, still
// cleared, its reconciliation amended), recorded on the same operation; the
// plain apply_rules does not, so whatever may move reconciled splits uses this
// form. Returns the number of field changes recorded, or -1 when the run
// failed (the caller rolls back).
int apply_rules_recorded(int64_t operation_id, const char* action);

// Re-runs the category rules for one transaction that is still open for
// review: its categorizable splits go back to the uncategorized account of its
// side, then the first rule that can act takes them. A reviewed transaction is
// left alone. Returns the resulting category account (0 when the transaction
// does not exist or a reviewed one has no category), -1 on a database failure.
// It records nothing and leaves reconciled splits to the caller, which
// captures them before (recon_capture) and applies the consequences after.
int64_t categorize_transaction(int64_t tx_id);

// The compiled rule cache must be rebuilt before its next use.
void rules_mark_stale();
bool rules_cache_stale();
void rules_cache_built();

}  // namespace kesta
