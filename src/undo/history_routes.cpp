// History routes: browsing audit operations and their events, undoing an
// operation, and the older action log with its own undo of the newest row or
// batch (reverting the bulk actions from the snapshots they stored).

#include "undo/history_routes.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "undo/undo.h"

namespace kesta {

namespace {

void method_not_allowed(ApiResponse& resp) { api_set_error(resp, 405, "method not allowed"); }

// Keeps SQL NULL apart from an empty string, since a change may record either one.
void append_text_or_null(ApiResponse& resp, const Stmt& st, int col) {
    if (st.col_null(col))
        api_append_raw(resp, "null");
    else
        api_append_json_string(resp, st.col_text(col));
}

// Condition shared by the list filter and the labels: a transaction linked to
// the operation is deleted now and the operation did not record that.
const char* kDeletedSince =
    "EXISTS(SELECT 1 FROM audit_events e JOIN audit_event_entities x ON x.event_id=e.id "
    "JOIN transactions t ON t.id=x.entity_id WHERE e.audit_operation_id=o.id AND x.entity_type='transaction' "
    "AND t.deleted_at IS NOT NULL AND NOT EXISTS(SELECT 1 FROM audit_changes c JOIN audit_events e2 ON "
    "e2.id=c.event_id WHERE e2.audit_operation_id=o.id AND c.entity_type='transaction' AND c.entity_id=t.id "
    "AND c.field='deleted_at'))";

// The order matters. Reversed wins; then an operation mirroring the newest open legacy row counts
// as available through the legacy undo. Only after that are the engine and later deletions
// consulted.
const char* undo_status(int64_t op) {
    if (db_scalar_int("SELECT EXISTS(SELECT 1 FROM audit_operations WHERE reverses_operation_id=?)", op, 0))
        return "undone";
    int64_t newest_legacy = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM action_log WHERE undone=0", 0);
    // own_legacy is 0 for an operation without legacy rows, so that case skips the comparison even
    // when no legacy row is open.
    int64_t own_legacy =
        db_scalar_int("SELECT COALESCE(MAX(legacy_log_id),0) FROM audit_events WHERE audit_operation_id=?", op, 0);
    if (own_legacy && own_legacy == newest_legacy) return "available";
    if (!is_undoable(op)) return "not_available";
    std::string sql = std::string("SELECT ") + kDeletedSince + " FROM audit_operations o WHERE o.id=?";
    return db_scalar_int(sql.c_str(), op, 0) ? "not_available" : "available";
}

void append_transaction_summary(ApiResponse& resp, int64_t op) {
    // Counts the distinct transactions the operation touched; the MIN is that transaction when the
    // count is 1.
    Stmt count(db_conn(),
               "SELECT COUNT(DISTINCT x.entity_id), MIN(x.entity_id) FROM audit_event_entities x JOIN audit_events e "
               "ON e.id=x.event_id WHERE e.audit_operation_id=? AND x.entity_type='transaction'");
    count.bind(1, op);
    int64_t n = 0, tx = 0;
    if (count.row()) {
        n = count.col_int(0);
        tx = count.col_int(1);
    }
    api_append_raw(resp, ",\"transaction\":");
    // The amount is the first split on an asset or liability account, else the first split, else
    // 0.
    Stmt st(db_conn(),
            "SELECT t.id,t.date,t.memo,COALESCE(n.name,''),COALESCE((SELECT s.amount_cents FROM splits s JOIN "
            "accounts a ON a.id=s.account_id WHERE s.tx_id=t.id AND a.type IN ('asset','liability') ORDER BY s.id "
            "LIMIT 1),(SELECT s.amount_cents FROM splits s WHERE s.tx_id=t.id ORDER BY s.id LIMIT 1),0),t.tx_type "
            "FROM transactions t LEFT JOIN names n ON n.id=t.name_id WHERE t.id=?");
    st.bind(1, tx);
    // The short-circuit means the query steps only when exactly one transaction is linked;
    // otherwise "transaction" is null.
    if (n == 1 && st.row()) {
        api_appendf(resp, "{\"id\":%lld,\"date\":%lld,\"memo\":", static_cast<long long>(st.col_int(0)),
                    static_cast<long long>(st.col_int(1)));
        api_append_json_string(resp, st.col_text(2));
        api_append_raw(resp, ",\"name\":");
        api_append_json_string(resp, st.col_text(3));
        api_appendf(resp, ",\"amount_cents\":%lld,\"tx_type\":", static_cast<long long>(st.col_int(4)));
        api_append_json_string(resp, st.col_text(5));
        api_append_raw(resp, "}");
    } else {
        api_append_raw(resp, "null");
    }
    api_append_raw(resp, ",\"changes\":[");
    // transaction_id is the change's own id for a transaction. Otherwise it is the event's
    // smallest linked transaction, then the split's current transaction, then 0. At most 40
    // changes are listed, in event order.
    Stmt ch(db_conn(),
            "SELECT c.entity_type,c.entity_id,CASE WHEN c.entity_type='transaction' THEN c.entity_id ELSE "
            "COALESCE((SELECT MIN(x.entity_id) FROM audit_event_entities x WHERE x.event_id=c.event_id AND "
            "x.entity_type='transaction'),(SELECT s.tx_id FROM splits s WHERE c.entity_type='split' AND "
            "s.id=c.entity_id),0) END,c.field,c.old_value,c.new_value FROM audit_changes c JOIN audit_events e ON "
            "e.id=c.event_id WHERE e.audit_operation_id=? ORDER BY c.event_id,c.ordinal,c.id LIMIT 40");
    ch.bind(1, op);
    bool first = true;
    while (ch.row()) {
        api_append_raw(resp, first ? "{\"entity_type\":" : ",{\"entity_type\":");
        first = false;
        api_append_json_string(resp, ch.col_text(0));
        api_appendf(resp, ",\"entity_id\":%lld,\"transaction_id\":%lld,\"field\":", static_cast<long long>(ch.col_int(1)),
                    static_cast<long long>(ch.col_int(2)));
        api_append_json_string(resp, ch.col_text(3));
        api_append_raw(resp, ",\"old_value\":");
        append_text_or_null(resp, ch, 4);
        api_append_raw(resp, ",\"new_value\":");
        append_text_or_null(resp, ch, 5);
        api_append_raw(resp, "}");
    }
    api_appendf(resp, "],\"transaction_count\":%lld", static_cast<long long>(n));
}

void list_operations(const ApiRequest& req, ApiResponse& resp) {
    const char* q = req.query;
    // Paging runs by descending id: a client sends the previous next_cursor as before_id.
    int64_t before_id = query_read_int(q, "before_id", 0);
    char from_ts[32], to_ts[32], actor_type[32], source[32], action[64], text[128], status[24], entity_type[64];
    bool has_from = query_read_string(q, "from_ts", from_ts, sizeof from_ts) && from_ts[0];
    bool has_to = query_read_string(q, "to_ts", to_ts, sizeof to_ts) && to_ts[0];
    query_read_string(q, "actor_type", actor_type, sizeof actor_type);
    query_read_string(q, "source", source, sizeof source);
    query_read_string(q, "action", action, sizeof action);
    query_read_string(q, "q", text, sizeof text);
    query_read_string(q, "undo_status", status, sizeof status);
    query_read_string(q, "entity_type", entity_type, sizeof entity_type);
    int64_t entity_id = query_read_int(q, "entity_id", 0);
    int64_t limit = query_read_int(q, "limit", 50);
    // An out-of-range limit resets to 50.
    if (limit < 1 || limit > 200) limit = 50;

    // Every value is bound; only fixed texts are put together here.
    std::string sql = "SELECT o.id FROM audit_operations o WHERE 1";
    if (before_id > 0) sql += " AND o.id<:before";
    if (has_from) sql += " AND o.ts>=:from";
    // from_ts is inclusive and to_ts exclusive.
    if (has_to) sql += " AND o.ts<:to";
    if (actor_type[0]) sql += " AND o.actor_type=:actor";
    if (source[0]) sql += " AND o.source=:source";
    if (action[0]) sql += " AND o.action=:action";
    if (text[0])
        sql += " AND (o.summary LIKE :q OR o.action LIKE :q OR o.actor_name LIKE :q OR o.external_operation_id LIKE :q)";
    std::string reversed = "EXISTS(SELECT 1 FROM audit_operations r WHERE r.reverses_operation_id=o.id)";
    // In SQL, an operation is available when its undo_version is positive, it is not reversed, and
    // no linked transaction was deleted since. not_available is everything else that is not
    // undone.
    std::string available = "(o.undo_version>0 AND NOT " + reversed + " AND NOT " + kDeletedSince + ")";
    if (status[0]) {
        if (strcmp(status, "undone") == 0)
            sql += " AND " + reversed;
        else if (strcmp(status, "available") == 0)
            sql += " AND " + available;
        else if (strcmp(status, "not_available") == 0)
            sql += " AND NOT " + reversed + " AND NOT " + available;
        else
            sql += " AND 0";
    }
    if (entity_type[0]) {
        sql += " AND EXISTS(SELECT 1 FROM audit_events e JOIN audit_event_entities x ON x.event_id=e.id WHERE "
               "e.audit_operation_id=o.id AND x.entity_type=:etype";
        // entity_id narrows results only together with entity_type.
        if (entity_id) sql += " AND x.entity_id=:eid";
        sql += ")";
    }
    sql += " ORDER BY o.id DESC LIMIT :limit";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_conn(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return api_set_error(resp, 500, "db error");
    auto bind = [st](const char* name, const char* value) {
        int i = sqlite3_bind_parameter_index(st, name);
        if (i) sqlite3_bind_text(st, i, value, -1, SQLITE_TRANSIENT);
    };
    auto bind_int = [st](const char* name, int64_t value) {
        int i = sqlite3_bind_parameter_index(st, name);
        if (i) sqlite3_bind_int64(st, i, value);
    };
    bind_int(":before", before_id);
    bind_int(":from", strtoll(from_ts, nullptr, 10));
    bind_int(":to", strtoll(to_ts, nullptr, 10));
    bind(":actor", actor_type);
    bind(":source", source);
    bind(":action", action);
    std::string like = std::string("%") + text + "%";
    bind(":q", like.c_str());
    bind(":etype", entity_type);
    bind_int(":eid", entity_id);
    // One extra row is fetched to tell whether more exist. Example: limit 50 and 51 rows gives
    // has_more true, 50 items, and next_cursor set to the 50th id.
    bind_int(":limit", limit + 1);
    std::vector<int64_t> ids;
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    bool more = static_cast<int64_t>(ids.size()) > limit;
    if (more) ids.resize(static_cast<size_t>(limit));

    api_reset(resp, 200);
    api_append_raw(resp, "{\"items\":[");
    for (size_t i = 0; i < ids.size(); i++) {
        int64_t op = ids[i];
        Stmt o(db_conn(),
               "SELECT id,ts,action,actor_type,actor_id,actor_name,source,external_operation_id,summary,"
               "COALESCE(reverses_operation_id,0),COALESCE((SELECT MAX(r.id) FROM audit_operations r WHERE "
               "r.reverses_operation_id=o.id),0),(SELECT COUNT(*) FROM audit_events e WHERE e.audit_operation_id=o.id),"
               "(SELECT COUNT(*) FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
               "e.audit_operation_id=o.id) FROM audit_operations o WHERE id=?");
        o.bind(1, op);
        // An operation that cannot be re-read is left out.
        if (!o.row()) continue;
        api_appendf(resp, "%s{\"id\":%lld,\"ts\":%lld", i ? "," : "", static_cast<long long>(o.col_int(0)),
                    static_cast<long long>(o.col_int(1)));
        const char* names[] = {"action", "actor_type", "actor_id", "actor_name", "source", "external_operation_id",
                               "summary"};
        // The seven names match columns 2..8 in order.
        for (int k = 0; k < 7; k++) {
            api_appendf(resp, ",\"%s\":", names[k]);
            api_append_json_string(resp, o.col_text(2 + k));
        }
        api_appendf(resp, ",\"reverses_operation_id\":%lld,\"reversed_by_operation_id\":%lld,\"event_count\":%lld,"
                          "\"change_count\":%lld,\"fields\":[",
                    static_cast<long long>(o.col_int(9)), static_cast<long long>(o.col_int(10)),
                    static_cast<long long>(o.col_int(11)), static_cast<long long>(o.col_int(12)));
        // Lists up to five distinct fields, in the order they first changed.
        Stmt f(db_conn(),
               "SELECT field FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id=? "
               "GROUP BY field ORDER BY MIN(c.id) LIMIT 5");
        f.bind(1, op);
        bool first = true;
        while (f.row()) {
            if (!first) api_append_raw(resp, ",");
            first = false;
            api_append_json_string(resp, f.col_text(0));
        }
        api_append_raw(resp, "]");
        append_transaction_summary(resp, op);
        api_append_raw(resp, ",\"undo_status\":");
        api_append_json_string(resp, undo_status(op));
        api_append_raw(resp, "}");
    }
    api_appendf(resp, "],\"next_cursor\":%lld,\"has_more\":%s}",
                static_cast<long long>(more && !ids.empty() ? ids.back() : 0), more ? "true" : "false");
}

void list_events(int64_t op, const ApiRequest& req, ApiResponse& resp) {
    // An unknown operation gets 404 rather than an empty list.
    if (!db_scalar_int("SELECT COUNT(*) FROM audit_operations WHERE id=?", op, 0))
        return api_set_error(resp, 404, "not found");
    int64_t after = query_read_int(req.query, "after_id", 0);
    int64_t limit = query_read_int(req.query, "limit", 100);
    if (limit < 1 || limit > 500) limit = 100;
    // Events page by ascending id after after_id, fetching one extra row the same way as
    // list_operations.
    Stmt st(db_conn(), "SELECT id,action FROM audit_events WHERE audit_operation_id=? AND id>? ORDER BY id LIMIT ?");
    st.bind(1, op).bind(2, after).bind(3, limit + 1);
    std::vector<std::pair<int64_t, std::string>> events;
    while (st.row()) events.emplace_back(st.col_int(0), st.col_text(1));
    bool more = static_cast<int64_t>(events.size()) > limit;
    if (more) events.resize(static_cast<size_t>(limit));
    api_reset(resp, 200);
    api_append_raw(resp, "{\"items\":[");
    for (size_t i = 0; i < events.size(); i++) {
        api_appendf(resp, "%s{\"id\":%lld,\"action\":", i ? "," : "", static_cast<long long>(events[i].first));
        api_append_json_string(resp, events[i].second.c_str());
        api_append_raw(resp, ",\"entities\":[");
        Stmt x(db_conn(),
               "SELECT entity_type,entity_id,relationship FROM audit_event_entities WHERE event_id=? "
               "ORDER BY relationship,entity_type,entity_id");
        x.bind(1, events[i].first);
        for (bool first = true; x.row(); first = false) {
            api_append_raw(resp, first ? "{\"entity_type\":" : ",{\"entity_type\":");
            api_append_json_string(resp, x.col_text(0));
            api_appendf(resp, ",\"entity_id\":%lld,\"relationship\":", static_cast<long long>(x.col_int(1)));
            api_append_json_string(resp, x.col_text(2));
            api_append_raw(resp, "}");
        }
        api_append_raw(resp, "],\"changes\":[");
        Stmt c(db_conn(),
               "SELECT id,entity_type,entity_id,field,old_value,new_value FROM audit_changes WHERE event_id=? "
               "ORDER BY ordinal,id");
        c.bind(1, events[i].first);
        for (bool first = true; c.row(); first = false) {
            api_appendf(resp, "%s{\"id\":%lld,\"entity_type\":", first ? "" : ",", static_cast<long long>(c.col_int(0)));
            api_append_json_string(resp, c.col_text(1));
            api_appendf(resp, ",\"entity_id\":%lld,\"field\":", static_cast<long long>(c.col_int(2)));
            api_append_json_string(resp, c.col_text(3));
            api_append_raw(resp, ",\"old_value\":");
            append_text_or_null(resp, c, 4);
            api_append_raw(resp, ",\"new_value\":");
            append_text_or_null(resp, c, 5);
            api_append_raw(resp, "}");
        }
        api_append_raw(resp, "]}");
    }
    api_appendf(resp, "],\"next_cursor\":%lld,\"has_more\":%s}",
                static_cast<long long>(more && !events.empty() ? events.back().first : 0), more ? "true" : "false");
}

}  // namespace

// Accepts GET on the collection, GET on /{id}/events and POST on /{id}/undo; any other id path or
// method gets 405.
void history_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/history";
    if (strcmp(req.path, prefix) == 0) {
        if (!api_is_get(req)) return method_not_allowed(resp);
        return list_operations(req, resp);
    }
    int64_t id = path_read_id(req.path, prefix);
    if (!id) return api_set_error(resp, 404, "not found");
    const char* rest = path_rest(req.path, prefix);
    if (strcmp(rest, "/events") == 0 && api_is_get(req)) return list_events(id, req, resp);
    if (strcmp(rest, "/undo") == 0 && api_is_post(req)) return undo_operation(resp, id);
    method_not_allowed(resp);
}

}  // namespace kesta
