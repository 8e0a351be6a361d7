// Audit capture: what every mutating handler records about its change, in the
// company file and inside the handler's own request savepoint.
//
// Three levels: an operation (one user action, the unit of History and undo),
// its events (one per touched row) and, under each event, entity links and
// field changes (old and new text of one column, or of the pseudo-field
// "exists"). Recording never fails a request: a failed insert yields id 0 and
// every later call given id 0 writes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kesta {

// --- entity types ------------------------------------------------------------

struct AuditEntity {
    const char* type;   // "account", "split", ...
    const char* table;  // "accounts", "splits", ...
    const char* key;    // "id", or "rowid" for the key-value tables
};

// The table and key column of an entity type; null for an unknown type.
const AuditEntity* entity_table(const char* entity_type);
// The entity type whose table is table; null when the table records nothing.
const AuditEntity* entity_for_table(const char* table);
// Every entity type, for whoever needs to walk them (undo, coverage).
const std::vector<AuditEntity>& audit_entities();

// The columns undo may write back for an entity type (empty for an unknown
// type); recorded field changes stay within them.
const std::vector<std::string>& audit_entity_columns(const char* entity_type);

// The row's 32-digit global id, or "" when the row, its id or the type is unknown.
std::string lookup_global_id(const char* entity_type, int64_t id);

// The largest id of the entity type that the history names (0 when none), so
// that new rows never take an id an older change still refers to. Every
// recorded change links its entity, so the links' index answers this without
// reading the history.
int64_t audit_max_entity_id(const char* entity_type);
// An id for a new row of table (whose rows are the entity type's): above every
// live row and every id the history names.
int64_t audit_fresh_id(const char* table, const char* entity_type);

// --- actor context -----------------------------------------------------------

struct AuditActor {
    std::string type, id, name, source, external_operation_id;
};
// Missing or empty values become "external_client", "", "External client", "api", "".
void set_actor(const char* type, const char* id, const char* name, const char* source,
               const char* external_operation_id);
// Back to "local_user", "", "Local user", "ui", "".
void reset_actor();
const AuditActor& current_actor();

// --- recording -----------------------------------------------------------------

// A new operation with the actor context; 0 when the insert fails.
int64_t open_operation(const char* action, const char* summary, int64_t reverses_operation_id = 0,
                       int64_t legacy_batch_id = 0);
// A new event of the operation, linked to its entity as "primary"; 0 on failure.
int64_t add_event(int64_t operation_id, const char* action, const char* entity_type, int64_t entity_id,
                  int64_t legacy_log_id = 0);
int64_t open_operation_with_event(const char* action, const char* summary, const char* entity_type,
                                  int64_t entity_id, int64_t legacy_log_id = 0);
// relationship: "primary", "changed", "root" or "related" (the default).
void link_entity(int64_t event_id, const char* entity_type, int64_t entity_id,
                 const char* relationship = "related");
// Old and new values are text or null (SQL NULL: the row or value did not exist).
void record_change(int64_t event_id, const char* entity_type, int64_t entity_id, const char* field,
                   const char* old_value, const char* new_value, int ordinal);
// Integer convenience: values recorded in decimal.
void record_change_int(int64_t event_id, const char* entity_type, int64_t entity_id, const char* field,
                       const int64_t* old_value, const int64_t* new_value, int ordinal);
void set_undo_version(int64_t operation_id, int version);
void set_undo_version_by_event(int64_t event_id, int version);
// 1 when the operation had no field change and was removed (with its events and
// the action_log rows of its batch), else 0.
int discard_empty_operation(int64_t operation_id);
// Writes the global id into that event's links and changes of the entity.
void stamp_global_id(int64_t event_id, const char* entity_type, int64_t entity_id, const char* global_id);

// --- generic captures ------------------------------------------------------------

// Marks the largest ids of imports, accounts, names, transactions and splits.
void snapshot_created_max();
// Records every row of those tables created since the mark; drops the mark.
// Returns the number of rows recorded.
int record_created_rows(int64_t operation_id, const char* action);
// An operation holding every created row (undoable), or none when nothing was created.
int record_creation_operation(const char* action, const char* summary);

// Records the row as it stands now as removed (removal: "exists" 1 -> 0 and
// each column old -> NULL) or as created ("exists" 0 -> 1, NULL -> each column),
// every column undo may write back, ordinals from `ordinal`. Returns the next
// ordinal. Call it before deleting the row, or after creating it.
int record_row_state(int64_t event_id, const char* entity_type, int64_t id, bool removal, int ordinal = 0);

// (Re)creates temp table `name` as a copy of what select_sql returns; the
// before-snapshot of a change that touches many rows. 0 or -1.
int snapshot_table(const char* name, const std::string& select_sql);
void drop_snapshot(const char* name);
// One event per row that differs between the snapshot and the live table
// (rows of the live table within scope, rows of the snapshot all). Returns the
// number of field changes written.
int record_table_diff(int64_t operation_id, const char* action, const char* entity_type, const char* live_table,
                      const char* before_table, const char* scope_condition,
                      const std::vector<std::string>& columns);

// --- small captures ----------------------------------------------------------------

// The same comparison kept in memory, for changes that touch a handful of rows
// (one document, its lines, its posting), where creating and dropping temp
// tables costs more than the rows themselves. The events written are those of
// record_table_diff.
struct RowImage {
    std::string gid;
    std::vector<std::optional<std::string>> values;  // audit_entity_columns order, as text
};
struct RowImages {
    std::string entity_type;
    std::map<int64_t, RowImage> rows;
};
// Parameters of a condition (?1, ?2, ...): integers or texts. Conditions are
// fixed texts, so that their statements stay prepared.
using SqlArgs = std::vector<std::variant<int64_t, std::string>>;

// The rows of the entity's table that satisfy condition, as they stand.
RowImages capture_rows(const char* entity_type, const char* condition, const SqlArgs& args);
// One event per row that differs between before and the live table (rows of
// the live table within scope, every row of before). Returns the number of
// field changes written.
int record_rows_diff(int64_t operation_id, const char* action, const RowImages& before, const char* scope_condition,
                     const SqlArgs& args);

// --- the older action log ----------------------------------------------------------

// Writes an action_log row and its mirror event; returns the event id (0 on failure).
int64_t append_action_log(const char* action, const char* entity, int64_t entity_id, int64_t tx_id,
                          int64_t batch_id, const char* old_value, const char* new_value, const char* detail);
int64_t next_batch_id();

}  // namespace kesta
