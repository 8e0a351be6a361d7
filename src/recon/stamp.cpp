// Set-based stamping and unstamping of a reconciliation's splits, with the
// audit events of each split (see stamp.h).

#include "recon/stamp.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// seq numbers the touched splits in recording order; the global ids are
// taken once, as the audit stores them (only a 32-digit one counts).
constexpr const char* kWorkTable =
    "CREATE TEMP TABLE IF NOT EXISTS recon_touch(seq INTEGER PRIMARY KEY, split_id INTEGER NOT NULL, "
    "tx_id INTEGER NOT NULL, cleared INTEGER NOT NULL, split_gid TEXT NOT NULL, tx_gid TEXT NOT NULL)";

int64_t refill(const char* select_sql, int64_t a, int64_t b, int params) {
    // The temp table lasts as long as the connection, so only the first call on it creates the
    // table.
    if (db_exec(db_conn(), kWorkTable) != SQLITE_OK) return -1;
    if (db_exec(db_conn(), "DELETE FROM temp.recon_touch") != SQLITE_OK) return -1;
    Stmt st(db_conn(), select_sql);
    if (!st) return -1;
    st.bind(1, a);
    if (params > 1) st.bind(2, b);
    if (st.step() != SQLITE_DONE) return -1;
    return sqlite3_changes(db_conn());
}

// Keeps a global id only when it is exactly 32 characters. Any other length, and NULL
// (length(NULL) is NULL, so the CASE falls to ELSE), becomes '' so the NOT NULL columns accept it.
#define GID(col) "CASE WHEN length(" col ")=32 THEN " col " ELSE '' END"

}  // namespace

int64_t recon_opening_balance(int64_t account, int64_t rec) {
    // With no reconciliation given, the newest one by statement date, then id, supplies the
    // balance, or 0 when the account has none.
    if (!rec)
        return db_scalar_int(
            "SELECT statement_balance_cents FROM reconciliations WHERE account_id=? "
            "ORDER BY statement_date DESC, id DESC LIMIT 1",
            account, 0);
    // Self-join: p ranges over the same account's reconciliations ordered before r, meaning an
    // earlier statement date, or the same date and a lower id. The first of them in descending
    // order is r's predecessor.
    Stmt st(db_conn(),
            "SELECT p.statement_balance_cents FROM reconciliations r JOIN reconciliations p "
            "ON p.account_id=r.account_id AND (p.statement_date<r.statement_date OR "
            "(p.statement_date=r.statement_date AND p.id<r.id)) WHERE r.id=? "
            "ORDER BY p.statement_date DESC, p.id DESC LIMIT 1");
    st.bind(1, rec);
    // No predecessor, or an unknown rec, leaves no row and gives 0.
    return st.row() ? st.col_int(0) : 0;
}

bool recon_cleared_sum(int64_t account, int64_t rec, int64_t date, int64_t* sum) {
    // SUM reports an integer overflow as an error, which is the refusal we want.
    Stmt st(db_conn(),
            "SELECT COALESCE(SUM(s.amount_cents),0) FROM splits s CROSS JOIN active_transactions t ON t.id=s.tx_id "
            "WHERE s.account_id=?1 AND t.date<=?3 AND ((s.reconciliation_id IS NULL AND s.cleared=1) OR "
            "(?2<>0 AND s.reconciliation_id=?2))");
    st.bind(1, account).bind(2, rec).bind(3, date);
    // No row means the step failed, for example with SUM's overflow error, and *sum is then left
    // untouched. An account with no matching splits still gets a row, 0 by COALESCE.
    if (!st.row()) return false;
    *sum = st.col_int(0);
    return true;
}

int64_t recon_collect_to_stamp(int64_t account, int64_t date) {
    return refill(
        "INSERT INTO temp.recon_touch(split_id,tx_id,cleared,split_gid,tx_gid) SELECT s.id,s.tx_id,s.cleared,"
        GID("s.global_id") "," GID("t.global_id") " FROM splits s "
        "CROSS JOIN active_transactions t ON t.id=s.tx_id WHERE s.account_id=?1 AND s.reconciliation_id IS NULL "
        "AND s.cleared=1 AND t.date<=?2 ORDER BY s.tx_id,s.id",
        account, date, 2);
}

// Stamped splits are found account by account through the (account_id,
// reconciliation_id) index instead of by a scan of every split.
int64_t recon_collect_stamped(int64_t reconciliation_id) {
    // Joins all of transactions, not only active_transactions, and with LEFT, so a split whose
    // transaction is inactive or missing is still collected and unstamped. Its tx_gid is then ''.
    return refill(
        "INSERT INTO temp.recon_touch(split_id,tx_id,cleared,split_gid,tx_gid) SELECT s.id,s.tx_id,s.cleared,"
        GID("s.global_id") ",COALESCE(" GID("t.global_id") ",'') FROM splits s "
        "LEFT JOIN transactions t ON t.id=s.tx_id WHERE s.account_id IN (SELECT id FROM accounts) AND "
        "s.reconciliation_id=?1 ORDER BY s.tx_id,s.id",
        reconciliation_id, 0, 1);
}

int recon_record_touched(int64_t operation_id, const char* action, int64_t reconciliation_id, bool stamp,
                         bool uncleared) {
    // Without an operation nothing is recorded, and that counts as success.
    if (!operation_id) return 0;
    // Event ids follow the newest event in seq order: base + seq.
    int64_t base = db_scalar_int(
        "SELECT COALESCE((SELECT MAX(id) FROM audit_events),0)-COALESCE((SELECT MIN(seq) FROM temp.recon_touch),1)+1",
        INT64_MIN);
    // Worked example: a newest event id of 500 and seqs 1..3 give base 500, so the events get 501,
    // 502 and 503. The aggregates return a row whenever the query runs, so the fallback INT64_MIN
    // means it failed.
    if (base == INT64_MIN) return -1;
    std::string rec = std::to_string(reconciliation_id);
    // An empty global id is kept as it is in the entity link, and NULLIF turns it into NULL in the
    // change's reference columns.
    std::string rec_gid = lookup_global_id("reconciliation", reconciliation_id);
    {
        // One event per work row, with actor and source taken from the operation row. ORDER BY seq
        // inserts them in increasing id order. With no such operation row, no event is written but
        // the step still succeeds.
        Stmt st(db_conn(),
                "INSERT INTO audit_events(id,action,actor_type,actor_id,actor_name,source,operation_id,summary,"
                "audit_operation_id) SELECT ?1+k.seq,?2,o.actor_type,o.actor_id,o.actor_name,o.source,"
                "o.external_operation_id,'',o.id FROM audit_operations o CROSS JOIN temp.recon_touch k WHERE o.id=?3 "
                "ORDER BY k.seq");
        if (!st) return -1;
        st.bind(1, base).bind(2, action).bind(3, operation_id);
        if (st.step() != SQLITE_DONE) return -1;
    }
    // The links add_event, link_entity and record_change would write, one
    // kind at a time so that each statement appends in event order.
    const char* links[] = {
        "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship) "
        "SELECT ?1+seq,'split',split_id,split_gid,'primary' FROM temp.recon_touch",
        "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship) "
        "SELECT ?1+seq,'transaction',tx_id,tx_gid,'root' FROM temp.recon_touch",
        "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship) "
        "SELECT ?1+seq,'reconciliation',?2,?3,'related' FROM temp.recon_touch",
        "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship) "
        "SELECT ?1+seq,'split',split_id,split_gid,'changed' FROM temp.recon_touch",
    };
    for (const char* sql : links) {
        Stmt st(db_conn(), sql);
        if (!st) return -1;
        st.bind(1, base);
        // Only the reconciliation link has ?2 and ?3; the other three bind just the event base.
        if (strstr(sql, "?2")) st.bind(2, reconciliation_id).bind(3, rec_gid.c_str());
        if (st.step() != SQLITE_DONE) return -1;
    }
    {
        // ?4 (stamp) picks the direction: stamping writes old NULL and new id, unstamping writes
        // old id and new NULL. The reference global ids follow the same pattern.
        Stmt st(db_conn(),
                "INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,"
                "new_value,reference_type,old_ref_global_id,new_ref_global_id,ordinal) "
                "SELECT ?1+seq,'split',split_id,split_gid,'reconciliation_id',CASE WHEN ?4 THEN NULL ELSE ?2 END,"
                "CASE WHEN ?4 THEN ?2 END,'reconciliation',CASE WHEN ?4 THEN NULL ELSE NULLIF(?3,'') END,"
                "CASE WHEN ?4 THEN NULLIF(?3,'') END,0 FROM temp.recon_touch");
        if (!st) return -1;
        st.bind(1, base).bind(2, rec.c_str()).bind(3, rec_gid.c_str()).bind(4, stamp ? 1 : 0);
        if (st.step() != SQLITE_DONE) return -1;
    }
    // cleared is the value captured at collection, so this still sees splits that
    // recon_stamp_touched has since uncleared.
    if (uncleared) {
        // Written after every reconciliation_id change; readers order an
        // event's changes by ordinal, so each event still reads 0 then 1.
        Stmt st(db_conn(),
                "INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,"
                "new_value,reference_type,old_ref_global_id,new_ref_global_id,ordinal) "
                "SELECT ?1+seq,'split',split_id,split_gid,'cleared','1','0','',NULL,NULL,1 FROM temp.recon_touch "
                "WHERE cleared=1");
        if (!st) return -1;
        st.bind(1, base);
        if (st.step() != SQLITE_DONE) return -1;
    }
    return 0;
}

int64_t recon_stamp_touched(int64_t reconciliation_id, bool unclear) {
    Stmt st(db_conn(),
            "UPDATE splits SET reconciliation_id=?1, cleared=CASE WHEN ?2 THEN 0 ELSE cleared END "
            "WHERE id IN (SELECT split_id FROM temp.recon_touch)");
    if (!st) return -1;
    // An id of 0 binds NULL, which unstamps the splits.
    if (reconciliation_id) st.bind(1, reconciliation_id); else st.bind_null(1);
    st.bind(2, unclear ? 1 : 0);
    if (st.step() != SQLITE_DONE) return -1;
    // Splits deleted since collection match no row and are not counted.
    return sqlite3_changes(db_conn());
}

#undef GID

}  // namespace kesta
