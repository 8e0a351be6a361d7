// Helpers of the reconciliation routes: the balances a session and a
// completion check against, and stamping or unstamping many splits at once
// with their audit events.
//
// Completing or deleting a reconciliation can touch every split of an
// account, so the touched splits are gathered into one work table and their
// events, links and field changes are written by a few set-based statements
// instead of a dozen statements per split. What is recorded is exactly what
// add_event / link_entity / record_change would record one split at a time.
// Internal to src/recon.
//
// The queries over an account's splits say CROSS JOIN so that the splits
// drive the join (through the (account_id, reconciliation_id) index) and the
// transactions are looked up by id; with statistics the planner otherwise
// may walk every transaction by date instead.
#pragma once

#include <cstdint>

namespace kesta {

// The statement balance of the reconciliation before `reconciliation_id` in
// its account's order (statement date, then id), 0 for the first; with
// reconciliation_id 0, the balance of the account's latest one.
int64_t recon_opening_balance(int64_t account, int64_t reconciliation_id);

// Sum over the account's splits in active transactions dated <= date that are
// cleared and unstamped, or (reconciliation_id non-zero) stamped by that
// reconciliation. False when the sum overflows or the query fails.
bool recon_cleared_sum(int64_t account, int64_t reconciliation_id, int64_t date, int64_t* sum);

// Fills the work table with the splits a completion on `account` up to
// `date` stamps: cleared, unstamped, in active transactions dated <= date,
// ordered by transaction id, then split id. Returns how many, -1 on failure.
int64_t recon_collect_to_stamp(int64_t account, int64_t date);

// Fills the work table with the splits stamped by the reconciliation, ordered
// by transaction id, then split id. Returns how many, -1 on failure.
int64_t recon_collect_stamped(int64_t reconciliation_id);

// One event per split of the work table under the operation: the split as
// primary entity, its transaction as root, the reconciliation as related, and
// the change of reconciliation_id (NULL -> id when stamping, id -> NULL when
// unstamping; with uncleared also cleared 1 -> 0 for a cleared split).
// Returns 0, or -1 when a statement failed.
int recon_record_touched(int64_t operation_id, const char* action, int64_t reconciliation_id, bool stamp,
                         bool uncleared);

// Sets reconciliation_id on every split of the work table (0 unstamps them;
// with unclear they also become uncleared); returns the number of rows
// changed, -1 on failure.
int64_t recon_stamp_touched(int64_t reconciliation_id, bool unclear = false);

}  // namespace kesta
