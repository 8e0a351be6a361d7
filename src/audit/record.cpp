// Recording operations, events, entity links and field changes, and the actor
// context copied into every new operation.

#include <cstring>
#include <algorithm>
#include <string>

#include "audit/audit.h"
#include "audit/internal.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// Actor copied into each operation at insert time. It starts as the local UI user, set_actor
// replaces it, and reset_actor restores the default.
AuditActor g_actor{"local_user", "", "Local user", "ui", ""};

// Null becomes empty; longer text is cut to its first max_bytes bytes.
std::string cut(const char* text, size_t max_bytes) {
    std::string s = text ? text : "";
    if (s.size() > max_bytes) s.resize(max_bytes);
    return s;
}

// A null or empty text takes the fallback, which is not cut.
std::string or_default(const char* text, const char* fallback, size_t max_bytes) {
    return text && *text ? cut(text, max_bytes) : std::string(fallback);
}

bool empty(const char* s) { return !s || !*s; }

// The entity last linked as "changed", so that the further changes of one row
// on one event (a transaction's several columns) do not insert the same link
// again. Forgotten whenever an operation or event is opened, so that ids
// reused after a rolled-back request are never taken for linked.
struct ChangedLink {
    // event 0 means no link is remembered, so the first change on any event inserts its link.
    int64_t event = 0, id = 0;
    std::string type;
};
ChangedLink g_last_changed;

// Errors are ignored. OR IGNORE drops rows the table's constraints reject instead of failing, and
// an empty relationship is stored as "related".
void insert_link(int64_t event_id, const char* entity_type, int64_t entity_id, const char* gid,
                 const char* relationship) {
    Stmt st(db_conn(),
            "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship) "
            "VALUES(?,?,?,?,?)");
    if (!st) return;
    st.bind(1, event_id).bind(2, entity_type).bind(3, entity_id).bind(4, gid);
    st.bind(5, empty(relationship) ? "related" : relationship);
    st.step();
}

// Binds text, or NULL for a null pointer.
void bind_text_or_null(Stmt& st, int i, const char* text) {
    if (text)
        st.bind(i, text);
    else
        st.bind_null(i);
}

}  // namespace

// Each null or empty argument takes its fallback; others are cut to 31, 95, 400, 31 and 95 bytes
// in argument order. Only operations opened afterwards see the new actor.
void set_actor(const char* type, const char* id, const char* name, const char* source,
               const char* external_operation_id) {
    g_actor.type = or_default(type, "external_client", 31);
    g_actor.id = or_default(id, "", 95);
    g_actor.name = or_default(name, "External client", 400);
    g_actor.source = or_default(source, "api", 31);
    g_actor.external_operation_id = or_default(external_operation_id, "", 95);
}

void reset_actor() { g_actor = AuditActor{"local_user", "", "Local user", "ui", ""}; }

const AuditActor& current_actor() { return g_actor; }

// Clears the remembered link, then inserts an operation carrying the current actor. Null action or
// summary is stored as "", and zero reverses or batch ids as NULL. It returns the new id, or 0
// when the statement fails.
int64_t open_operation(const char* action, const char* summary, int64_t reverses_operation_id,
                       int64_t legacy_batch_id) {
    g_last_changed = ChangedLink{};
    Stmt st(db_conn(),
            "INSERT INTO audit_operations(action,actor_type,actor_id,actor_name,source,external_operation_id,"
            "summary,reverses_operation_id,legacy_batch_id) VALUES(?,?,?,?,?,?,?,?,?)");
    if (!st) return 0;
    st.bind(1, action ? action : "").bind(2, g_actor.type.c_str()).bind(3, g_actor.id.c_str());
    st.bind(4, g_actor.name.c_str()).bind(5, g_actor.source.c_str()).bind(6, g_actor.external_operation_id.c_str());
    st.bind(7, summary ? summary : "");
    if (reverses_operation_id) st.bind(8, reverses_operation_id); else st.bind_null(8);
    if (legacy_batch_id) st.bind(9, legacy_batch_id); else st.bind_null(9);
    if (st.step() != SQLITE_DONE) return 0;
    return sqlite3_last_insert_rowid(db_conn());
}

namespace {

// Copies actor columns from the operation row rather than from g_actor, so an event matches its
// operation even if the actor has changed since. The operation's external id goes into the event's
// operation_id column.
int64_t insert_event(int64_t operation_id, const char* action, int64_t legacy_log_id) {
    if (!operation_id) return 0;
    g_last_changed = ChangedLink{};
    Stmt st(db_conn(),
            "INSERT INTO audit_events(action,actor_type,actor_id,actor_name,source,operation_id,summary,"
            "legacy_log_id,audit_operation_id) "
            "SELECT ?,actor_type,actor_id,actor_name,source,external_operation_id,'',?,id "
            "FROM audit_operations WHERE id=?");
    if (!st) return 0;
    st.bind(1, action ? action : "");
    if (legacy_log_id) st.bind(2, legacy_log_id); else st.bind_null(2);
    st.bind(3, operation_id);
    // When no operation has that id, the INSERT … SELECT completes with zero changes; checking
    // sqlite3_changes returns 0 instead of the rowid of an earlier insert.
    if (st.step() != SQLITE_DONE || sqlite3_changes(db_conn()) != 1) return 0;
    return sqlite3_last_insert_rowid(db_conn());
}

}  // namespace

// Adds an event and, when a type and nonzero id are given, a "primary" link whose global id is
// looked up now.
int64_t add_event(int64_t operation_id, const char* action, const char* entity_type, int64_t entity_id,
                  int64_t legacy_log_id) {
    int64_t event_id = insert_event(operation_id, action, legacy_log_id);
    if (event_id && !empty(entity_type) && entity_id) link_entity(event_id, entity_type, entity_id, "primary");
    return event_id;
}

// Like add_event but trusts the caller's gid and does no look-up; the event has no legacy log id.
int64_t add_event_with_gid(int64_t operation_id, const char* action, const char* entity_type, int64_t entity_id,
                           const std::string& gid) {
    int64_t event_id = insert_event(operation_id, action, 0);
    if (event_id && !empty(entity_type) && entity_id) insert_link(event_id, entity_type, entity_id, gid.c_str(), "primary");
    return event_id;
}

// If the operation cannot be opened, op is 0 and add_event returns 0 without inserting.
int64_t open_operation_with_event(const char* action, const char* summary, const char* entity_type,
                                  int64_t entity_id, int64_t legacy_log_id) {
    int64_t op = open_operation(action, summary);
    return add_event(op, action, entity_type, entity_id, legacy_log_id);
}

// Highest id any event has linked for this type, or 0 when none or on failure.
int64_t audit_max_entity_id(const char* entity_type) {
    Stmt st(db_conn(), "SELECT COALESCE(MAX(entity_id),0) FROM audit_event_entities WHERE entity_type=?");
    if (!st) return 0;
    st.bind(1, entity_type ? entity_type : "");
    return st.row() ? st.col_int(0) : 0;
}

// One above both the table's largest id and the largest id the history names: table max 10 and
// audit max 14 give 15, so an id the history already mentions is not handed out again.
int64_t audit_fresh_id(const char* table, const char* entity_type) {
    std::string sql = std::string("SELECT COALESCE(MAX(id),0) FROM ") + table;
    return std::max(db_scalar_int(sql.c_str(), 0), audit_max_entity_id(entity_type)) + 1;
}

// The global id is looked up at link time and may be "" if the row has none yet.
void link_entity(int64_t event_id, const char* entity_type, int64_t entity_id, const char* relationship) {
    if (!event_id || empty(entity_type) || !entity_id) return;
    insert_link(event_id, entity_type, entity_id, lookup_global_id(entity_type, entity_id).c_str(), relationship);
}

void record_change(int64_t event_id, const char* entity_type, int64_t entity_id, const char* field,
                   const char* old_value, const char* new_value, int ordinal) {
    if (!event_id || empty(entity_type) || empty(field) || !entity_id) return;
    record_change_with_gid(event_id, entity_type, entity_id, lookup_global_id(entity_type, entity_id), field,
                           old_value, new_value, ordinal, nullptr);
}

// Inserts the "changed" link only when the row differs from the last one linked, so runs of
// changes to one row link once. Interleaving rows A, B, A runs the link insert for A again.
void record_change_with_gid(int64_t event_id, const char* entity_type, int64_t entity_id, const std::string& gid,
                            const char* field, const char* old_value, const char* new_value, int ordinal,
                            GidCache* references) {
    if (!event_id || empty(entity_type) || empty(field) || !entity_id) return;
    if (g_last_changed.event != event_id || g_last_changed.id != entity_id || g_last_changed.type != entity_type) {
        insert_link(event_id, entity_type, entity_id, gid.c_str(), "changed");
        g_last_changed = ChangedLink{event_id, entity_id, entity_type};
    }
    // Reference ids are resolved only for positive integer values. With a cache, each (type, id)
    // is looked up once per cache, and "" results are cached as well.
    std::string ref_type = audit_reference_type(entity_type, entity_id, field);
    auto ref_gid = [&](int64_t id) {
        if (!references) return lookup_global_id(ref_type.c_str(), id);
        // try_emplace first stores "", and fresh is true only on the first insertion, so a failed
        // look-up is not retried.
        auto [it, fresh] = references->try_emplace({ref_type, id});
        if (fresh) it->second = lookup_global_id(ref_type.c_str(), id);
        return it->second;
    };
    std::string old_ref, new_ref;
    bool has_old_ref = false, has_new_ref = false;
    // An unresolved reference type is still stored in reference_type, but no global ids are looked
    // up for it.
    if (!ref_type.empty() && ref_type != kUnresolvedReference) {
        int64_t ref_id;
        if (audit_positive_id(old_value, &ref_id)) {
            old_ref = ref_gid(ref_id);
            has_old_ref = !old_ref.empty();
        }
        if (audit_positive_id(new_value, &ref_id)) {
            new_ref = ref_gid(ref_id);
            has_new_ref = !new_ref.empty();
        }
    }
    Stmt st(db_conn(),
            "INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,new_value,"
            "reference_type,old_ref_global_id,new_ref_global_id,ordinal) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    if (!st) return;
    st.bind(1, event_id).bind(2, entity_type).bind(3, entity_id).bind(4, gid.c_str()).bind(5, field);
    // A null pointer is stored as SQL NULL, distinct from an empty string.
    bind_text_or_null(st, 6, old_value);
    bind_text_or_null(st, 7, new_value);
    st.bind(8, ref_type.c_str());
    // An empty look-up result is stored as NULL, not as "".
    bind_text_or_null(st, 9, has_old_ref ? old_ref.c_str() : nullptr);
    bind_text_or_null(st, 10, has_new_ref ? new_ref.c_str() : nullptr);
    st.bind(11, ordinal);
    st.step();
}

// Formats integers as decimal text, e.g. 1250 becomes "1250"; a null pointer is passed as null and
// stored as NULL.
void record_change_int(int64_t event_id, const char* entity_type, int64_t entity_id, const char* field,
                       const int64_t* old_value, const int64_t* new_value, int ordinal) {
    std::string o = old_value ? std::to_string(*old_value) : std::string();
    std::string n = new_value ? std::to_string(*new_value) : std::string();
    record_change(event_id, entity_type, entity_id, field, old_value ? o.c_str() : nullptr,
                  new_value ? n.c_str() : nullptr, ordinal);
}

// A zero operation id or a non-positive version does nothing.
void set_undo_version(int64_t operation_id, int version) {
    if (!operation_id || version <= 0) return;
    Stmt st(db_conn(), "UPDATE audit_operations SET undo_version=? WHERE id=?");
    if (!st) return;
    st.bind(1, version).bind(2, operation_id);
    st.step();
}

// Finds the operation through the event; if the event is missing, the subquery is NULL and no row
// changes.
void set_undo_version_by_event(int64_t event_id, int version) {
    if (!event_id || version <= 0) return;
    Stmt st(db_conn(),
            "UPDATE audit_operations SET undo_version=? "
            "WHERE id=(SELECT audit_operation_id FROM audit_events WHERE id=?)");
    if (!st) return;
    st.bind(1, version).bind(2, event_id);
    st.step();
}

// Deletes an operation that recorded no field change, returning 1. It returns 0 and deletes
// nothing when any change exists or the check cannot run.
int discard_empty_operation(int64_t operation_id) {
    if (!operation_id) return 0;
    {
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM audit_changes c JOIN audit_events e ON e.id=c.event_id "
                "WHERE e.audit_operation_id=?)");
        if (!st) return 0;
        st.bind(1, operation_id);
        // A failed read counts as not empty, so nothing is deleted on error.
        if (!st.row() || st.col_int(0)) return 0;
    }
    int64_t batch = 0;
    {
        Stmt st(db_conn(), "SELECT COALESCE(legacy_batch_id,0) FROM audit_operations WHERE id=?");
        st.bind(1, operation_id);
        // Without a row or a batch, batch stays 0 and action_log is left alone.
        if (st.row()) batch = st.col_int(0);
    }
    // Links and events first; the action_log rows they mirror are then free to go.
    Stmt links(db_conn(),
               "DELETE FROM audit_event_entities WHERE event_id IN "
               "(SELECT id FROM audit_events WHERE audit_operation_id=?)");
    links.bind(1, operation_id);
    links.step();
    Stmt events(db_conn(), "DELETE FROM audit_events WHERE audit_operation_id=?");
    events.bind(1, operation_id);
    events.step();
    if (batch) {
        Stmt log(db_conn(), "DELETE FROM action_log WHERE batch_id=?");
        log.bind(1, batch);
        log.step();
    }
    // The operation row goes last, after everything that refers to it.
    Stmt op(db_conn(), "DELETE FROM audit_operations WHERE id=?");
    op.bind(1, operation_id);
    op.step();
    return 1;
}

// Fills in a global id learned after the fact on this event's link rows and change rows for that
// entity. It does nothing on zero ids or empty text, and a statement that fails to prepare is
// skipped.
void stamp_global_id(int64_t event_id, const char* entity_type, int64_t entity_id, const char* global_id) {
    if (!event_id || empty(entity_type) || !entity_id || empty(global_id)) return;
    const char* sqls[] = {
        "UPDATE audit_event_entities SET entity_global_id=? WHERE event_id=? AND entity_type=? AND entity_id=?",
        "UPDATE audit_changes SET entity_global_id=? WHERE event_id=? AND entity_type=? AND entity_id=?",
    };
    for (const char* sql : sqls) {
        Stmt st(db_conn(), sql);
        if (!st) continue;
        st.bind(1, global_id).bind(2, event_id).bind(3, entity_type).bind(4, entity_id);
        st.step();
    }
}

}  // namespace kesta
