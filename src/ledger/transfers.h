// Transfers between two transactions: what other features ask of them.
#pragma once

#include <cstdint>

namespace kesta {

// When tx_id is one side of a transfer that is about to be deleted: clears the
// link on both sides, balances the partner with an uncategorized split when it
// no longer sums to zero and gives it the type its sum implies, and records the
// changes as "transfer.unlink" events of the operation.
void transfer_unlink_on_delete(int64_t operation_id, int64_t tx_id);

}  // namespace kesta
