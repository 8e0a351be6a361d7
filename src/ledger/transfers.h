// Transfers between two transactions: what other features ask of them, and
// the pieces the transfer routes share.
#pragma once

#include <cstdint>
#include <vector>

#include "recon/recon.h"

namespace kesta {

// When tx_id is one side of a transfer that is about to be deleted: clears the
// link on both sides, balances the partner with an uncategorized split when it
// no longer sums to zero and gives it the type its sum implies, and records the
// changes as "transfer.unlink" events of the operation. When the partner is
// being deleted by the same operation (balance_partner false) it is unlinked
// as it stands, since it will not be left in the books unbalanced.
void transfer_unlink_on_delete(int64_t operation_id, int64_t tx_id, bool balance_partner = true);

// The money split of a linked side: its first split, by id, on an asset or
// liability account; 0 when it has none.
int64_t transfer_money_split(int64_t tx_id);

// Adds the split that brings the transaction back to zero, on uncategorized
// expense when it sums below zero and on uncategorized income above zero.
// Returns the sum before balancing (0: nothing was added).
int64_t transfer_balance_side(int64_t tx_id);

// Unlinks tx from partner: clears the peer pointers of both sides and both
// transfer_id, and balances each side listed in `balance` with an uncategorized
// split (expense below zero, income above); a side that had to be balanced gets
// the type its sum implies, a balanced side keeps its type. Writes only.
void transfer_unlink_sides(int64_t tx, int64_t partner, const std::vector<int64_t>& balance);

// Before-images of the transactions and their splits (temp tables), so that a
// change of several rows can be recorded as their differences afterwards.
void transfer_snapshot(const std::vector<int64_t>& txs);
// Records, on the operation, an event per transaction and per split of txs
// that differs from the snapshot (splits linked to their transaction as
// root), and drops the snapshot.
void transfer_record_diff(int64_t operation_id, const char* action, const std::vector<int64_t>& txs);
void transfer_drop_snapshot();

// The reconciliation consequences of a change of tx, recorded on an event of
// the operation for tx (no event is left when nothing changed). Unstampings are
// not recorded here: the split differences record them.
void transfer_apply_recon(int64_t operation_id, const char* action, int64_t tx,
                          const std::vector<ReconciledSplit>& captured);

}  // namespace kesta
