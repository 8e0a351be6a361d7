// The reconciliation guard around edits of transactions whose splits are
// reconciled: capture before, consequences after.

#include <map>
#include <set>
#include <string>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "recon/recon.h"

namespace kesta {

namespace {

// Inner joins keep only splits whose reconciliation_id names an existing reconciliation and whose
// transaction row exists; the trailing space lets a WHERE clause be appended, and captured_row
// reads the columns in this order.
constexpr const char* kCaptureColumns =
    "SELECT s.id,s.account_id,s.amount_cents,s.reconciliation_id,r.statement_date,r.amended_at IS NOT NULL,"
    "COALESCE(r.amended_at,0),t.date,s.tx_id FROM splits s JOIN reconciliations r ON r.id=s.reconciliation_id "
    "JOIN transactions t ON t.id=s.tx_id ";

// Indices 0 to 8 follow kCaptureColumns; amended_at reads 0 when NULL, so amended is what tells
// the two apart.
ReconciledSplit captured_row(const Stmt& st) {
    ReconciledSplit r;
    r.split_id = st.col_int(0);
    r.account_id = st.col_int(1);
    r.amount_cents = st.col_int(2);
    r.reconciliation_id = st.col_int(3);
    r.statement_date = st.col_int(4);
    r.amended = st.col_int(5) != 0;
    r.amended_at = st.col_int(6);
    r.tx_date = st.col_int(7);
    r.tx_id = st.col_int(8);
    return r;
}

}  // namespace

std::vector<ReconciledSplit> recon_capture(int64_t tx_id) {
    std::vector<ReconciledSplit> out;
    static const std::string sql = std::string(kCaptureColumns) + "WHERE s.tx_id=? ORDER BY s.id";
    Stmt st(db_conn(), sql.c_str());
    // A statement that fails to prepare yields an empty list, the same result as a transaction
    // with no stamped splits.
    if (!st) return out;
    st.bind(1, tx_id);
    while (st.row()) out.push_back(captured_row(st));
    return out;
}

std::map<int64_t, std::vector<ReconciledSplit>> recon_capture_many(const std::vector<int64_t>& tx_ids) {
    std::map<int64_t, std::vector<ReconciledSplit>> out;
    if (tx_ids.empty()) return out;
    // The ids travel as one JSON array, so the statement text stays the same
    // whatever the selection and its prepared form is reused.
    std::string ids = "[";
    // For ids 4, 9 and 12 this builds [4,9,12].
    for (size_t i = 0; i < tx_ids.size(); i++) ids += (i ? "," : "") + std::to_string(tx_ids[i]);
    ids += "]";
    static const std::string sql = std::string(kCaptureColumns) +
                                   "WHERE s.tx_id IN (SELECT value FROM json_each(?)) ORDER BY s.tx_id, s.id";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return out;
    st.bind(1, ids.c_str());
    while (st.row()) {
        ReconciledSplit r = captured_row(st);
        // An entry is created only when a row arrives, so unstamped transactions stay absent; an
        // id listed twice still matches once, since IN only tests membership.
        out[r.tx_id].push_back(r);
    }
    return out;
}

namespace {

// Touches only a reconciliation not yet amended, so the first amendment time is kept; nothing is
// recorded here, because the second pass of recon_apply_consequences compares the state before and
// after.
void mark_amended(int64_t rec) {
    Stmt st(db_conn(), "UPDATE reconciliations SET amended_at=strftime('%s','now') WHERE id=? AND amended_at IS NULL");
    st.bind(1, rec);
    st.step();
}

}  // namespace

void recon_apply_consequences(int64_t event_id, int64_t tx_id, const std::vector<ReconciledSplit>& captured,
                              bool record_unstamps, int& ordinal) {
    if (captured.empty()) return;
    bool deleted = false;
    int64_t date = 0;
    {
        Stmt st(db_conn(), "SELECT deleted_at IS NOT NULL, date FROM transactions WHERE id=?");
        st.bind(1, tx_id);
        if (st.row()) {
            deleted = st.col_int(0) != 0;
            date = st.col_int(1);
        } else {
            // A transaction row that is gone counts as deleted.
            deleted = true;
        }
    }
    std::vector<const ReconciledSplit*> unstamped;
    for (const ReconciledSplit& c : captured) {
        Stmt st(db_conn(), "SELECT account_id,amount_cents,COALESCE(reconciliation_id,0) FROM splits WHERE id=? AND tx_id=?");
        st.bind(1, c.split_id).bind(2, tx_id);
        // The split is gone or now belongs to another transaction: its reconciliation is amended,
        // and there is no row here to unstamp.
        if (!st.row()) {
            mark_amended(c.reconciliation_id);
            continue;
        }
        int64_t account = st.col_int(0), amount = st.col_int(1), rec = st.col_int(2);
        // Already unstamped or stamped by another reconciliation, so this capture no longer speaks
        // for it.
        if (rec != c.reconciliation_id) continue;
        // Leaving the statement: with a statement date of 100, a new date of 120 unstamps the
        // split, as do a deletion and a move to another account.
        if (deleted || account != c.account_id || date > c.statement_date) {
            Stmt un(db_conn(), "UPDATE splits SET reconciliation_id=NULL WHERE id=?");
            un.bind(1, c.split_id);
            un.step();
            mark_amended(c.reconciliation_id);
            unstamped.push_back(&c);
            continue;
        }
        // Same date and amount means the statement still adds up and the reconciliation stays as
        // it was; any other change marks it amended.
        if (date == c.tx_date && amount == c.amount_cents) continue;
        mark_amended(c.reconciliation_id);
    }
    std::set<int64_t> recorded;
    for (const ReconciledSplit& c : captured) {
        // Several captured splits can share a reconciliation; only the first of them is checked
        // and recorded.
        if (!recorded.insert(c.reconciliation_id).second) continue;
        Stmt st(db_conn(), "SELECT amended_at IS NOT NULL, COALESCE(amended_at,0) FROM reconciliations WHERE id=?");
        st.bind(1, c.reconciliation_id);
        if (!st.row()) continue;
        bool amended = st.col_int(0) != 0;
        int64_t at = st.col_int(1);
        // Nothing to record when it was already amended before the edit, since mark_amended keeps
        // the earlier time, or when nothing above marked it.
        if (amended == c.amended && at == c.amended_at) continue;
        std::string before = std::to_string(c.amended_at), after = std::to_string(at);
        record_change(event_id, "reconciliation", c.reconciliation_id, "amended_at", c.amended ? before.c_str() : nullptr,
                      amended ? after.c_str() : nullptr, ordinal++);
    }
    if (!record_unstamps) return;
    for (const ReconciledSplit* c : unstamped) {
        std::string rec = std::to_string(c->reconciliation_id);
        record_change(event_id, "split", c->split_id, "reconciliation_id", rec.c_str(), nullptr, ordinal++);
    }
}

}  // namespace kesta
