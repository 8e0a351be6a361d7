// Reconciliations: what other features ask of them.
#pragma once

#include <cstdint>

namespace kesta {

// Removes every reconciliation of the account, newest first, recording the
// removal on the operation: each reconciliation's row going away, and each
// stamped split losing its stamp. The splits stay cleared.
void recon_remove_account_reconciliations(int64_t operation_id, int64_t account_id);

// Marks the reconciliation amended (amended_at = now where it is NULL),
// recording the change as an event with action. True when it changed.
bool recon_mark_amended(int64_t operation_id, const char* action, int64_t reconciliation_id);

}  // namespace kesta
