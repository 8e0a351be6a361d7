// The older action log's routes: a flat list of its rows, and the undo of the
// newest row or the newest batch. Rows whose operation the undo engine can
// revert are handed to it; the rest are reverted from the JSON snapshot each
// bulk action stored in old_value.

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "rules/rules.h"
#include "undo/history_routes.h"
#include "undo/undo.h"

namespace kesta {

namespace {

// Snapshots are cut to this length on both undo paths, matching the substr limit in undo_row's
// SELECT.
constexpr size_t kOldValueMax = 8191;

// Every filter is optional and they are joined with AND; rows come newest first.
void list_rows(const ApiRequest& req, ApiResponse& resp) {
    const char* q = req.query;
    char entity[64], action[64];
    query_read_string(q, "entity", entity, sizeof entity);
    query_read_string(q, "action", action, sizeof action);
    int64_t entity_id = query_read_int(q, "entity_id", 0);
    char start[32], end[32];
    bool has_start = query_read_string(q, "start_ts", start, sizeof start) && start[0];
    bool has_end = query_read_string(q, "end_ts", end, sizeof end) && end[0];
    int64_t limit = query_read_int(q, "limit", 100);
    // An out-of-range limit resets to 100 instead of clamping, so limit=1000 lists 100 rows.
    if (limit < 1 || limit > 500) limit = 100;
    int64_t offset = query_read_int(q, "offset", 0);
    if (offset < 0) offset = 0;

    std::vector<std::string> where;
    // Only the filters present get placeholders. The bind lambdas look up each name and skip any
    // that is missing, which is why all seven are bound below without conditions.
    if (entity[0]) where.push_back("entity=:entity");
    if (action[0]) where.push_back("action=:action");
    if (entity_id) where.push_back("entity_id=:eid");
    if (has_start) where.push_back("ts>=:start");
    if (has_end) where.push_back("ts<=:end");
    std::string sql = "SELECT id,ts,action,entity,COALESCE(entity_id,0),COALESCE(tx_id,0),COALESCE(batch_id,0),"
                      "COALESCE(old_value,''),COALESCE(new_value,''),COALESCE(detail,''),undone<>0 FROM action_log";
    // The first condition gets WHERE and the rest AND.
    for (size_t i = 0; i < where.size(); i++) sql += (i ? " AND " : " WHERE ") + where[i];
    sql += " ORDER BY id DESC LIMIT :limit OFFSET :offset";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_conn(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return api_set_error(resp, 500, "db error");
    // SQLITE_TRANSIENT makes SQLite copy the text at bind time.
    auto bind_text = [st](const char* name, const char* v) {
        if (int i = sqlite3_bind_parameter_index(st, name)) sqlite3_bind_text(st, i, v, -1, SQLITE_TRANSIENT);
    };
    auto bind_int = [st](const char* name, int64_t v) {
        if (int i = sqlite3_bind_parameter_index(st, name)) sqlite3_bind_int64(st, i, v);
    };
    bind_text(":entity", entity);
    bind_text(":action", action);
    bind_int(":eid", entity_id);
    // A non-numeric timestamp parses to 0. An empty one parses to 0 too, but its placeholder is
    // absent, so nothing is bound.
    bind_int(":start", strtoll(start, nullptr, 10));
    bind_int(":end", strtoll(end, nullptr, 10));
    bind_int(":limit", limit);
    bind_int(":offset", offset);
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    // The COALESCE calls in the SELECT turn NULL ids into 0 and NULL texts into "", so every row
    // has the same shape.
    for (bool first = true; sqlite3_step(st) == SQLITE_ROW; first = false) {
        auto text = [st](int i) { return reinterpret_cast<const char*>(sqlite3_column_text(st, i)); };
        api_appendf(resp, "%s{\"id\":%lld,\"ts\":%lld,\"action\":", first ? "" : ",",
                    static_cast<long long>(sqlite3_column_int64(st, 0)), static_cast<long long>(sqlite3_column_int64(st, 1)));
        api_append_json_string(resp, text(2));
        api_append_raw(resp, ",\"entity\":");
        api_append_json_string(resp, text(3));
        api_appendf(resp, ",\"entity_id\":%lld,\"tx_id\":%lld,\"batch_id\":%lld,\"old_value\":",
                    static_cast<long long>(sqlite3_column_int64(st, 4)), static_cast<long long>(sqlite3_column_int64(st, 5)),
                    static_cast<long long>(sqlite3_column_int64(st, 6)));
        api_append_json_string(resp, text(7));
        api_append_raw(resp, ",\"new_value\":");
        api_append_json_string(resp, text(8));
        api_append_raw(resp, ",\"detail\":");
        api_append_json_string(resp, text(9));
        api_appendf(resp, ",\"undone\":%d}", sqlite3_column_int(st, 10));
    }
    // The statement is a raw handle, not a Stmt, so it has to be finalized by hand.
    sqlite3_finalize(st);
    api_append_raw(resp, "]");
}

// Binds three integers to positions 1..3 in order and steps once; the step result is not passed
// back.
void exec_bound(const char* sql, int64_t a, int64_t b = 0, int64_t c = 0) {
    Stmt st(db_conn(), sql);
    st.bind(1, a).bind(2, b).bind(3, c);
    st.step();
}

// reviewed_at back from the snapshot: NULL when negative or absent.
void restore_review(int64_t tx, const char* snapshot, bool with_reviewed_by) {
    // name_reviewed falls back to 0 when the snapshot lacks it.
    int64_t reviewed_at = json_read_int(snapshot, "old_reviewed_at", -1);
    int64_t name_reviewed = json_read_int(snapshot, "old_name_reviewed", 0);
    // The tx id sits at position 4 with reviewed_by and at 3 without it; the binds below follow
    // that.
    Stmt st(db_conn(), with_reviewed_by
                           ? "UPDATE transactions SET reviewed_at=?, name_reviewed=?, reviewed_by=? WHERE id=?"
                           : "UPDATE transactions SET reviewed_at=?, name_reviewed=? WHERE id=?");
    if (reviewed_at < 0) st.bind_null(1); else st.bind(1, reviewed_at);
    st.bind(2, name_reviewed);
    if (with_reviewed_by) {
        char by[64];
        json_read_string(snapshot, "old_reviewed_by", by, sizeof by);
        st.bind(3, by).bind(4, tx);
    } else {
        st.bind(3, tx);
    }
    st.step();
}

// Reverts one legacy row from its snapshot. batch_mode: the batch undo's
// handling of deletions.
void revert_row(const std::string& action, int64_t tx, const char* snapshot, bool batch_mode) {
    // Chooses the revert by action text; any other action changes nothing here.
    if (action == "tx_bulk_categorize") {
        JsonObjectArray it;
        std::string elem;
        if (json_array_open(it, snapshot, "splits", 1024))
            while (json_array_next(it, elem)) {
                // Elements with a missing id or old_account_id read as 0 and are skipped.
                int64_t id = json_read_int(elem.c_str(), "id", 0), acct = json_read_int(elem.c_str(), "old_account_id", 0);
                if (id && acct) exec_bound("UPDATE splits SET account_id=? WHERE id=?", acct, id);
            }
        if (tx) restore_review(tx, snapshot, true);
    } else if (action == "tx_bulk_review") {
        if (tx) restore_review(tx, snapshot, false);
    } else if (action == "tx_bulk_name") {
        if (!tx) return;
        // -1 marks an absent old name, which is written back as NULL.
        int64_t name = json_read_int(snapshot, "old_name_id", -1);
        Stmt st(db_conn(), "UPDATE transactions SET name_id=?, name_reviewed=? WHERE id=?");
        if (name < 0) st.bind_null(1); else st.bind(1, name);
        st.bind(2, json_read_int(snapshot, "old_name_reviewed", 0)).bind(3, tx);
        st.step();
    } else if ((action == "tx_delete" && !batch_mode) || action == "tx_bulk_delete") {
        if (!tx) return;
        exec_bound("UPDATE transactions SET deleted_at=NULL WHERE id=?", tx);
        int64_t peer = json_read_int(snapshot, "transfer_id", 0);
        // In batch mode the partner id comes from the snapshot. The second update links the
        // partner back only while it has no link.
        if (batch_mode && peer) {
            exec_bound("UPDATE transactions SET transfer_id=? WHERE id=?", peer, tx);
            exec_bound("UPDATE transactions SET transfer_id=? WHERE id=? AND transfer_id IS NULL", tx, peer);
        } else {
            // Outside batch mode the partner is found through the transaction's own transfer_id
            // and relinked to it only if the partner's link is empty.
            exec_bound("UPDATE transactions SET transfer_id=? WHERE id=(SELECT transfer_id FROM transactions WHERE "
                       "id=?)   AND transfer_id IS NULL",
                       tx, tx);
        }
    }
}

// Runs the foreign-key check and releases the savepoint, answering ok or the refusal.
void finish_legacy_undo(ApiResponse& resp) {
    // Any broken reference in the whole database returns 409 and rolls back, not only one this
    // undo touched.
    bool broken;
    {
        Stmt fk(db_conn(), "PRAGMA foreign_key_check");
        broken = fk && fk.row();
    }
    if (broken) {
        api_txn_rollback();
        return api_set_error(resp, 409, "current data has dependent changes that prevent undo");
    }
    // Marked before commit, inside the undo's transaction.
    rules_mark_stale();
    // Foreign keys are deferred, so an outstanding violation can still fail the commit; that is
    // answered 409 after rollback.
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 409, "undo conflicts with current data");
    }
    api_reset(resp, 200);
    api_append_ok(resp);
}

// These four actions store JSON snapshots; tx_delete and account_delete are single actions.
bool bulk_action(const std::string& action) {
    return action == "tx_bulk_delete" || action == "tx_bulk_categorize" || action == "tx_bulk_name" ||
           action == "tx_bulk_review";
}

// Returns 0 when every row is undone. Only this row may be undone, whether singly or as the newest
// row of its batch.
int64_t newest_open_row() { return db_scalar_int("SELECT COALESCE(MAX(id),0) FROM action_log WHERE undone=0", 0); }

int64_t operation_of_event(int64_t event) {
    return db_scalar_int("SELECT COALESCE(audit_operation_id,0) FROM audit_events WHERE id=?", event, 0);
}

// Whether reverting the row from its snapshot puts back everything its mirror
// event records. A bulk action also records what its snapshot cannot hold
// (splits re-categorized by the rules, reconciliations marked amended, a
// deleted transfer's partner balanced); reverting only part of that while
// recording the whole event as reversed would leave books and history apart.
bool snapshot_reverts_all(const std::string& action, int64_t event, int64_t op) {
    const char* covered = action == "tx_bulk_categorize"
                              ? "(c.entity_type='split' AND c.field='account_id') OR (c.entity_type='transaction' AND "
                                "c.field IN ('reviewed_at','name_reviewed','reviewed_by'))"
                          : action == "tx_bulk_review"
                              ? "c.entity_type='transaction' AND c.field IN ('reviewed_at','name_reviewed')"
                          : action == "tx_bulk_name"
                              ? "c.entity_type='transaction' AND c.field IN ('name_id','name_reviewed')"
                              : "c.entity_type='transaction' AND c.field='deleted_at'";
    std::string sql = std::string("SELECT COUNT(*) FROM audit_changes c WHERE c.event_id=? AND NOT (") + covered + ")";
    if (db_scalar_int(sql.c_str(), event, 0) > 0) return false;
    // Events of the operation that are no row's mirror (a transfer unlinked
    // by a deletion) are not reverted by any row.
    return db_scalar_int("SELECT COUNT(*) FROM audit_events WHERE audit_operation_id=? AND legacy_log_id IS NULL", op,
                         0) == 0;
}

void undo_row(int64_t id, ApiResponse& resp) {
    std::string action, snapshot;
    int64_t tx = 0;
    {
        // substr counts characters, so multi-byte text can run past 8191 bytes; the resize then
        // caps the bytes.
        Stmt st(db_conn(), "SELECT action,COALESCE(tx_id,0),COALESCE(substr(old_value,1,8191),'') FROM action_log "
                           "WHERE id=?");
        st.bind(1, id);
        if (!st.row()) return api_set_error(resp, 404, "not found");
        action = st.col_text(0);
        tx = st.col_int(1);
        snapshot = st.col_text(2);
        if (snapshot.size() > kOldValueMax) snapshot.resize(kOldValueMax);
    }
    // Checked after the read, so an unknown id gets 404 before 409.
    if (id != newest_open_row()) return api_set_error(resp, 409, "can only undo the most recent action");
    // The newest mirror event of this row, or 0 when the row has none.
    int64_t event = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM audit_events WHERE legacy_log_id=?", id, 0);
    int64_t op = event ? operation_of_event(event) : 0;
    // Deletes go to the undo engine when it can revert the operation; otherwise they fall back to
    // the snapshot.
    if ((action == "account_delete" || action == "tx_delete") && op && is_undoable(op))
        return undo_operation(resp, op);
    // A bulk action on one transaction: its row is its whole operation.
    if (bulk_action(action) && op && is_undoable(op) &&
        db_scalar_int("SELECT COUNT(*) FROM action_log WHERE batch_id=(SELECT batch_id FROM action_log WHERE id=?)", id,
                      0) == 1)
        return undo_operation(resp, op);
    // Applies only to multi-row batches. A row with no mirror event is reverted from its snapshot
    // without this check.
    if (bulk_action(action) && event && op && !snapshot_reverts_all(action, event, op))
        return api_set_error(resp, 409, "This change was part of a larger bulk change; undo the whole batch instead");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "undo failed");
    // Deferred foreign keys let the reverts pass through inconsistent states until
    // finish_legacy_undo checks.
    db_exec(db_conn(), "PRAGMA defer_foreign_keys = ON");
    revert_row(action, tx, snapshot.c_str(), false);
    exec_bound("UPDATE action_log SET undone=1 WHERE id=?", id);
    if (event && op) {
        // The mirror event's reversal is recorded under a new undo operation opened against op.
        int64_t undo_op = open_operation("undo", "Undid operation", op);
        record_reverse_event(event, undo_op);
    }
    finish_legacy_undo(resp);
}

void undo_batch(const ApiRequest& req, ApiResponse& resp) {
    int64_t batch = json_read_int(api_body_text(req), "batch_id", 0);
    // A missing batch_id reads as 0 and is refused.
    if (!batch) return api_set_error(resp, 400, "batch_id required");
    int64_t batch_newest =
        db_scalar_int("SELECT COALESCE(MAX(id),0) FROM action_log WHERE batch_id=? AND undone=0", batch, 0);
    if (!batch_newest) return api_set_error(resp, 404, "not found or already undone");
    // Example: batch rows 10..12 are open and row 13 is open, so the batch is not newest and gets
    // 409.
    if (batch_newest != newest_open_row()) return api_set_error(resp, 409, "can only undo the most recent action");
    std::string action;
    {
        // The oldest open row's action stands for the batch when choosing the undo engine.
        Stmt st(db_conn(), "SELECT action FROM action_log WHERE batch_id=? AND undone=0 ORDER BY id LIMIT 1");
        st.bind(1, batch);
        if (st.row()) action = st.col_text(0);
    }
    int64_t op = db_scalar_int("SELECT COALESCE((SELECT id FROM audit_operations WHERE legacy_batch_id=?),0)", batch, 0);
    // Every bulk action records all it changes (re-categorized splits, unlinked
    // transfers, reconciliation consequences), which the snapshots alone cannot
    // put back: the undo engine reverts those operations whole.
    if (bulk_action(action) && op && is_undoable(op)) return undo_operation(resp, op);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "undo failed");
    db_exec(db_conn(), "PRAGMA defer_foreign_keys = ON");
    {
        // Rows with empty or NULL snapshots are skipped. All rows are collected before any revert,
        // so no writes run while this SELECT is still stepping.
        Stmt st(db_conn(), "SELECT action,COALESCE(tx_id,0),old_value FROM action_log WHERE batch_id=? AND undone=0 "
                           "AND old_value IS NOT NULL AND old_value<>'' ORDER BY id");
        st.bind(1, batch);
        std::vector<std::tuple<std::string, int64_t, std::string>> rows;
        while (st.row()) rows.emplace_back(st.col_text(0), st.col_int(1), st.col_text(2));
        for (auto& [a, tx, snap] : rows)
            if (a != "tx_delete") revert_row(a, tx, snap.substr(0, kOldValueMax).c_str(), true);
    }
    // Every row of the batch is marked undone, including those skipped for lacking a snapshot.
    exec_bound("UPDATE action_log SET undone=1 WHERE batch_id=?", batch);
    // The operation is reached through the batch's first mirror event, and every mirror event is
    // then reversed in id order.
    int64_t first_event = db_scalar_int(
        "SELECT COALESCE(MIN(e.id),0) FROM audit_events e JOIN action_log l ON l.id=e.legacy_log_id WHERE l.batch_id=?",
        batch, 0);
    int64_t mirrored = first_event ? operation_of_event(first_event) : 0;
    if (mirrored) {
        int64_t undo_op = open_operation("undo", "Undid bulk operation", mirrored);
        Stmt st(db_conn(), "SELECT e.id FROM audit_events e JOIN action_log l ON l.id=e.legacy_log_id WHERE "
                           "l.batch_id=? ORDER BY e.id");
        st.bind(1, batch);
        std::vector<int64_t> events;
        while (st.row()) events.push_back(st.col_int(0));
        for (int64_t ev : events) record_reverse_event(ev, undo_op);
    }
    finish_legacy_undo(resp);
}

}  // namespace

void action_log_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/action-log";
    if (strcmp(req.path, prefix) == 0) {
        if (!api_is_get(req)) return api_set_error(resp, 405, "method not allowed");
        return list_rows(req, resp);
    }
    // This route is matched before path_read_id, because "undo-batch" is not an id.
    if (strcmp(req.path, "/api/action-log/undo-batch") == 0) {
        if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
        return undo_batch(req, resp);
    }
    int64_t id = path_read_id(req.path, prefix);
    if (!id) return api_set_error(resp, 404, "not found");
    // Any suffix other than /undo, or a method other than POST, gets 405.
    if (strcmp(path_rest(req.path, prefix), "/undo") != 0 || !api_is_post(req))
        return api_set_error(resp, 405, "method not allowed");
    undo_row(id, resp);
}

}  // namespace kesta
