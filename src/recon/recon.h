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

#include <map>
#include <vector>

namespace kesta {

// A reconciled (stamped) split as it was before an edit of its transaction.
struct ReconciledSplit {
    int64_t split_id = 0;
    int64_t account_id = 0;
    int64_t amount_cents = 0;
    int64_t reconciliation_id = 0;
    int64_t statement_date = 0;
    bool amended = false;  // amended_at was set
    int64_t amended_at = 0;
    int64_t tx_date = 0;
    int64_t tx_id = 0;
};

// The transaction's stamped splits, before it is edited or deleted.
std::vector<ReconciledSplit> recon_capture(int64_t tx_id);

// The same for many transactions at once (bulk actions): one query for all of
// them, keyed by transaction id; transactions without stamped splits are absent.
std::map<int64_t, std::vector<ReconciledSplit>> recon_capture_many(const std::vector<int64_t>& tx_ids);

// After the edit: marks reconciliations amended and unstamps splits that left
// their statement (deleted transaction, another account, a date past the
// statement), then records on the event, once per reconciliation, the change
// of amended_at, and with record_unstamps each unstamping as a change of
// reconciliation_id. `ordinal` is advanced past what was recorded.
void recon_apply_consequences(int64_t event_id, int64_t tx_id, const std::vector<ReconciledSplit>& captured,
                              bool record_unstamps, int& ordinal);

}  // namespace kesta
