// Removing an account's reconciliations when a change to the account makes
// them meaningless, and marking others amended.

#include <string>
#include <vector>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "recon/recon.h"
#include "recon/stamp.h"

namespace kesta {

// Collects the ids first inside a block so the SELECT is finished before the loop writes; latest
// statement date, then highest id, comes first, and that is the order of removal and of the
// recorded events.
void recon_remove_account_reconciliations(int64_t operation_id, int64_t account_id) {
    std::vector<int64_t> recons;
    {
        Stmt st(db_conn(), "SELECT id FROM reconciliations WHERE account_id=? ORDER BY statement_date DESC, id DESC");
        if (!st) return;
        st.bind(1, account_id);
        while (st.row()) recons.push_back(st.col_int(0));
    }
    for (int64_t rec : recons) {
        int64_t event = add_event(operation_id, "reconciliation.delete", "reconciliation", rec);
        // The row's state is recorded while the row still exists, before the DELETE below.
        record_row_state(event, "reconciliation", rec, true);
        // The splits keep cleared = 1: only the stamp goes.
        if (recon_collect_stamped(rec) < 0 ||
            recon_record_touched(operation_id, "reconciliation.split.unstamp", rec, false, false) < 0 ||
            recon_stamp_touched(0) < 0) {
            // Reached when any stamp helper returns a negative result: one UPDATE unstamps the
            // splits so none still points at the deleted row, and no per-split change is recorded.
            Stmt unstamp(db_conn(), "UPDATE splits SET reconciliation_id=NULL WHERE reconciliation_id=?");
            unstamp.bind(1, rec);
            unstamp.step();
        }
        Stmt del(db_conn(), "DELETE FROM reconciliations WHERE id=?");
        del.bind(1, rec);
        del.step();
    }
}

bool recon_mark_amended(int64_t operation_id, const char* action, int64_t reconciliation_id) {
    Stmt st(db_conn(),
            "UPDATE reconciliations SET amended_at=strftime('%s','now') WHERE id=? AND amended_at IS NULL "
            "RETURNING amended_at");
    if (!st) return false;
    st.bind(1, reconciliation_id);
    // No row comes back when the id is unknown or amended_at is already set, so nothing is
    // recorded and the earlier amendment time stands.
    if (!st.row()) return false;
    std::string now = std::to_string(st.col_int(0));
    // Steps the statement to its end before the event rows are written.
    while (st.row()) {
    }
    int64_t event = add_event(operation_id, action, "reconciliation", reconciliation_id);
    record_change(event, "reconciliation", reconciliation_id, "amended_at", nullptr, now.c_str(), 0);
    return true;
}

}  // namespace kesta
