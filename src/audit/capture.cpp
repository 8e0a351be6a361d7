// The two generic captures: rows created since a mark, and the difference
// between a before-snapshot and the live table. Both are single set-based
// queries, so an action over thousands of rows records in one pass.

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "audit/audit.h"
#include "audit/internal.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// One table that record_created_rows scans for new rows: the table itself, the entity type written
// into the history, the column of temp.audit_created_max that holds the table's highest id at the
// mark, and the columns recorded as field changes, where column i gets ordinal i+1.
struct CreatedTable {
    const char* table;
    const char* entity_type;
    const char* max_column;
    std::vector<std::string> columns;
};

// Tables are processed in this order, so event ids are assigned to imports first and to splits
// last. Each max_column must match a column that snapshot_created_max creates, so adding a table
// here means adding its column there too.
const std::vector<CreatedTable>& created_tables() {
    static const std::vector<CreatedTable> kTables = {
        {"imports", "import", "import_id", {"created_at", "profile_id", "filename", "row_count", "conn_id"}},
        {"accounts", "account", "account_id",
         {"name", "description", "type", "parent_id", "tax_pct", "system_role", "created_at"}},
        {"names", "name", "name_id",
         {"name", "type", "address1", "address2", "city", "state", "zip", "phone", "email", "contact_name", "ssn",
          "eligible_1099", "created_at"}},
        {"transactions", "transaction", "tx_id",
         {"date", "memo", "reference", "name_id", "reviewed_at", "reviewed_by", "name_reviewed", "tx_type",
          "transfer_id", "deleted_at", "review_status", "pending_amount_cents", "merchant_name", "import_hash",
          "imported_at", "import_id", "external_id", "plaid_category", "possible_duplicate", "duplicate_of"}},
        {"splits", "split", "split_id",
         {"tx_id", "account_id", "amount_cents", "memo", "name_id", "cleared", "is_transfer_split",
          "transfer_peer_split_id", "reconciliation_id"}},
    };
    return kTables;
}

// A SQL NULL gives a null pointer rather than empty text, so same_value can tell NULL apart from
// ''. The pointer is only valid until st is stepped, reset or finalized.
const char* text_or_null(sqlite3_stmt* st, int col) {
    return sqlite3_column_type(st, col) == SQLITE_NULL ? nullptr
                                                       : reinterpret_cast<const char*>(sqlite3_column_text(st, col));
}

// NULL equals only NULL; otherwise the texts are compared.
bool same_value(const char* a, const char* b) {
    // Both null counts as equal and one null as different, so NULL against '' is a change.
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

}  // namespace

// Stores each table's highest id in a one-row temp table; COALESCE gives 0 for an empty table, so
// every row of it later counts as new. It must run before the rows are created, because
// record_created_rows reads this mark and then drops it.
void snapshot_created_max() {
    db_exec(db_conn(),
            "DROP TABLE IF EXISTS temp.audit_created_max;"
            "CREATE TEMP TABLE audit_created_max AS SELECT "
            "(SELECT COALESCE(MAX(id),0) FROM imports) AS import_id,"
            "(SELECT COALESCE(MAX(id),0) FROM accounts) AS account_id,"
            "(SELECT COALESCE(MAX(id),0) FROM names) AS name_id,"
            "(SELECT COALESCE(MAX(id),0) FROM transactions) AS tx_id,"
            "(SELECT COALESCE(MAX(id),0) FROM splits) AS split_id");
}

// Global id text as the history stores it: the 32 digits, or '' (NULL in references).
const char* kGid = "CASE WHEN length(%s)=32 THEN %s ELSE '' END";

// Example: gid_of("r.global_id") gives "CASE WHEN length(r.global_id)=32 THEN r.global_id ELSE ''
// END". The 256-byte buffer holds the template plus both copies of the name, so column expressions
// passed here must stay short.
std::string gid_of(const std::string& column) {
    char buf[256];
    snprintf(buf, sizeof buf, kGid, column.c_str(), column.c_str());
    return buf;
}

int record_created_rows(int64_t operation_id, const char* action) {
    // Set-based: each table's new rows get their events, links and field
    // changes in a handful of INSERT ... SELECT statements, so that an import
    // of a hundred thousand rows records in one pass. The rows written are those
    // that add_event, link_entity and record_change would write one by one.
    sqlite3* db = db_conn();
    int recorded = 0;
    // With no operation nothing is recorded, but the mark is still dropped so that a later call
    // cannot reuse a stale one.
    if (!operation_id) {
        db_exec(db, "DROP TABLE IF EXISTS temp.audit_created_max");
        return 0;
    }
    for (const CreatedTable& t : created_tables()) {
        std::string cols;
        for (const std::string& c : t.columns) cols += "," + c;
        // Collects the rows whose id is above the mark and numbers them from 1 in id order.
        // Example: mark 40 and new ids 41, 42 and 45 give n = 1, 2 and 3.
        std::string sql = std::string("DROP TABLE IF EXISTS temp.audit_created_rows;"
                                      "CREATE TEMP TABLE audit_created_rows AS SELECT row_number() OVER (ORDER BY id) "
                                      "AS n,id,global_id") + cols + " FROM " + t.table + " WHERE id>(SELECT " +
                          t.max_column + " FROM temp.audit_created_max)";
        // A table whose query fails, for instance because the mark table is missing, is skipped
        // and the remaining tables are still processed.
        if (db_exec(db, sql.c_str()) != SQLITE_OK) continue;
        int64_t rows = db_scalar_int("SELECT COUNT(*) FROM temp.audit_created_rows", 0);
        if (rows == 0) continue;
        // Event ids are given explicitly as base+n, so the links and changes below can compute the
        // same id from n without reading it back. Example: base 500 and three new rows give events
        // 501, 502 and 503.
        int64_t base = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM audit_events", 0);
        std::string type = t.entity_type;
        // Values that change from call to call are bound, not written into the
        // text, so that the statement cache keeps one statement per table.
        std::string b = std::to_string(base);
        // Each new row is joined with the single operation row, so every event copies its actor
        // and source from that operation.
        Stmt events(db, "INSERT INTO audit_events(id,action,actor_type,actor_id,actor_name,source,operation_id,summary,"
                        "legacy_log_id,audit_operation_id) SELECT ?2+r.n,?1,o.actor_type,o.actor_id,o.actor_name,"
                        "o.source,o.external_operation_id,'',NULL,o.id FROM temp.audit_created_rows r, audit_operations "
                        "o WHERE o.id=?3 ORDER BY r.rowid");
        events.bind(1, action ? action : "").bind(2, base).bind(3, operation_id);
        // If the events cannot be written, the table's links, changes and count are skipped as
        // well.
        if (events.step() != SQLITE_DONE) continue;
        // The entity type is written into the text; it comes only from the fixed table list. The
        // relationship and base are bound, so both passes of the loop below share one statement
        // text.
        std::string links = "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,"
                            "entity_global_id,relationship) SELECT ?2+n,'" + type + "',id," + gid_of("global_id") +
                            ",?1 FROM temp.audit_created_rows";
        // Each event is linked to its row twice, once as primary and once as changed. INSERT OR
        // IGNORE lets a link that already exists pass silently.
        for (const char* rel : {"primary", "changed"}) {
            Stmt l(db, links.c_str());
            l.bind(1, rel).bind(2, base);
            l.step();
        }
        // Every field change of every row in one statement, in event and ordinal
        // order, so that the history's indexes grow at their ends. The order
        // comes from the loops, not a sort of millions of rows: CROSS JOIN
        // keeps the rows outside, scanned in rowid order, which is n (the
        // table was filled in n order), and the ordinals inside in their order.
        std::string field_case = "CASE k.o WHEN 0 THEN 'exists'", value_case = "CASE k.o WHEN 0 THEN '1'",
                    old_case = "CASE k.o WHEN 0 THEN '0' END", ref_case = "CASE k.o", gid_case = "CASE k.o";
        // Ordinal 0 is the 'exists' pseudo-field, going from '0' to '1'. Every real column has
        // only WHEN 0 in old_case, so its old value is NULL because the row did not exist before.
        std::string ordinals = "SELECT 0 AS o";
        for (size_t i = 0; i < t.columns.size(); i++) {
            const std::string& c = t.columns[i];
            std::string k = std::to_string(i + 1);
            ordinals += " UNION ALL SELECT " + k;
            field_case += " WHEN " + k + " THEN '" + c + "'";
            value_case += " WHEN " + k + " THEN CAST(r." + c + " AS TEXT)";
            // For a column that refers to another entity, the change gets that entity's type. It
            // also gets the target's 32-character global id, looked up by key when the value is a
            // positive integer.
            std::string ref_type = audit_reference_type(t.entity_type, 0, c.c_str());
            const AuditEntity* ref = ref_type.empty() ? nullptr : entity_table(ref_type.c_str());
            // A column with no known reference gets '' as reference_type through the ELSE below,
            // and NULL as its new reference id because gid_case has no ELSE.
            if (!ref) continue;
            ref_case += " WHEN " + k + " THEN '" + ref_type + "'";
            gid_case += " WHEN " + k + " THEN CASE WHEN typeof(r." + c + ")='integer' AND r." + c +
                        ">0 THEN (SELECT CASE WHEN length(x.global_id)=32 THEN x.global_id END FROM " + ref->table +
                        " x WHERE x." + ref->key + "=r." + c + ") END";
        }
        field_case += " END";
        value_case += " END";
        ref_case += " ELSE '' END";
        gid_case += " END";
        // Example: a row with n=2 and base 500 in a table of 5 columns gives 6 change rows for
        // event 502, with ordinals 0 to 5. The old reference id is always NULL for a created row.
        // Because base is written into the text, this statement is run directly rather than
        // cached.
        std::string changes = "INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,"
                              "new_value,reference_type,old_ref_global_id,new_ref_global_id,ordinal) SELECT " + b +
                              "+r.n,'" + type + "',r.id," + gid_of("r.global_id") + "," + field_case + "," + old_case +
                              "," + value_case + "," + ref_case + ",NULL," + gid_case + ",k.o FROM "
                              "temp.audit_created_rows r CROSS JOIN (" + ordinals + ") k";
        db_exec(db, changes.c_str());
        // A new split is also linked to its transaction as root. A split with a NULL tx_id gets no
        // link, and a transaction without a global id gets ''.
        if (type == "split")
            db_exec(db, ("INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,"
                         "relationship) SELECT " + b + "+n,'transaction',r.tx_id,COALESCE((SELECT " +
                         gid_of("x.global_id") + " FROM transactions x WHERE x.id=r.tx_id),''),'root' FROM "
                         "temp.audit_created_rows r WHERE r.tx_id IS NOT NULL")
                            .c_str());
        // The count is the number of rows recorded, not the number of change rows.
        recorded += static_cast<int>(rows);
    }
    // Both temp tables are dropped, so each call needs its own earlier snapshot_created_max.
    db_exec(db, "DROP TABLE IF EXISTS temp.audit_created_rows;DROP TABLE IF EXISTS temp.audit_created_max");
    return recorded;
}

// Opens an operation, records the rows created since the mark under it, and keeps the operation
// only if something was recorded. If open_operation returns 0, record_created_rows just drops the
// mark and returns 0.
int record_creation_operation(const char* action, const char* summary) {
    int64_t op = open_operation(action, summary);
    int n = record_created_rows(op, action);
    if (!op) return n;
    if (n > 0) {
        set_undo_version(op, 1);
    } else {
        // An operation with no recorded rows is deleted, so the history holds no empty operations.
        Stmt st(db_conn(), "DELETE FROM audit_operations WHERE id=?");
        st.bind(1, op);
        st.step();
    }
    return n;
}

// Writes a whole-row image of one row under an existing event: 'exists' plus every column. For a
// removal, old values are the row's and new values are NULL; otherwise the reverse. It returns the
// next free ordinal so the caller can keep numbering, and it returns the given ordinal unchanged
// when the entity is unknown, the event is 0, there are no columns, or the row is not found. A
// removal therefore has to be recorded before the row is deleted.
int record_row_state(int64_t event_id, const char* entity_type, int64_t id, bool removal, int ordinal) {
    const AuditEntity* e = entity_table(entity_type);
    const std::vector<std::string>& columns = audit_entity_columns(entity_type);
    if (!e || !event_id || columns.empty()) return ordinal;
    std::string sql = "SELECT ";
    // Every column is cast to text, so values are stored and compared as text. Example: columns a
    // and b give "SELECT CAST(a AS TEXT),CAST(b AS TEXT)".
    for (size_t i = 0; i < columns.size(); i++) sql += (i ? ",CAST(" : "CAST(") + columns[i] + " AS TEXT)";
    sql += std::string(" FROM ") + e->table + " WHERE " + e->key + "=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return ordinal;
    st.bind(1, id);
    if (!st.row()) return ordinal;
    record_change(event_id, entity_type, id, "exists", removal ? "1" : "0", removal ? "0" : "1", ordinal++);
    for (size_t i = 0; i < columns.size(); i++) {
        const char* value = text_or_null(st.get(), static_cast<int>(i));
        record_change(event_id, entity_type, id, columns[i].c_str(), removal ? value : nullptr,
                      removal ? nullptr : value, ordinal++);
    }
    return ordinal;
}

// Replaces any earlier snapshot of the same name with a temp table built from select_sql, and
// returns 0 on success or -1 on failure. The name is placed into the SQL as it stands.
int snapshot_table(const char* name, const std::string& select_sql) {
    drop_snapshot(name);
    std::string sql = std::string("CREATE TEMP TABLE ") + name + " AS " + select_sql;
    return db_exec(db_conn(), sql.c_str()) == SQLITE_OK ? 0 : -1;
}

void drop_snapshot(const char* name) {
    std::string sql = std::string("DROP TABLE IF EXISTS temp.") + name;
    db_exec(db_conn(), sql.c_str());
}

// The same comparison written one row and one field at a time.
static int record_table_diff_rows(int64_t operation_id, const char* action, const char* entity_type,
                                  const char* live_table, const char* before_table, const char* scope_condition,
                                  const std::vector<std::string>& columns) {
    // Result columns: 0 is the id, 1 and 2 say whether the row existed before and exists now, 3 is
    // the global id, and then each column's before and live text sit at 4+2i and 5+2i. Example:
    // i=2 reads columns 8 and 9. Every id of the snapshot is compared, but live ids only within
    // the scope; a null or empty scope becomes "1", which matches every row.
    std::string sql = "SELECT ids.id,b.id IS NOT NULL,n.id IS NOT NULL,COALESCE(n.global_id,b.global_id)";
    for (const std::string& c : columns) sql += ",CAST(b." + c + " AS TEXT),CAST(n." + c + " AS TEXT)";
    sql += std::string(" FROM (SELECT id FROM ") + before_table + " UNION SELECT id FROM " + live_table + " WHERE " +
           (scope_condition && *scope_condition ? scope_condition : "1") + ") ids LEFT JOIN " + before_table +
           " b ON b.id=ids.id LEFT JOIN " + live_table + " n ON n.id=ids.id ORDER BY ids.id";
    sqlite3_stmt* st = nullptr;
    // If the statement cannot be prepared, nothing is written and 0 is returned.
    if (sqlite3_prepare_v2(db_conn(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return 0;
    bool is_split = strcmp(entity_type, "split") == 0;
    int tx_col = -1;  // index of tx_id among the columns, for linking a split's transaction
    for (size_t i = 0; i < columns.size(); i++)
        if (columns[i] == "tx_id") tx_col = static_cast<int>(i);
    int written = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        int64_t id = sqlite3_column_int64(st, 0);
        bool before = sqlite3_column_int(st, 1) != 0;
        bool now = sqlite3_column_int(st, 2) != 0;
        // A row counts as changed if it came or went, or if any column's text differs; the loop
        // stops at the first difference.
        bool existence_changed = before != now;
        bool changed = existence_changed;
        for (size_t i = 0; !changed && i < columns.size(); i++) {
            int col = 4 + 2 * static_cast<int>(i);
            changed = !same_value(text_or_null(st, col), text_or_null(st, col + 1));
        }
        if (!changed) continue;
        int64_t event = add_event(operation_id, action, entity_type, id);
        int ordinal = 0;
        // written counts change rows, not events.
        if (existence_changed) {
            record_change(event, entity_type, id, "exists", before ? "1" : "0", now ? "1" : "0", ordinal++);
            written++;
        }
        for (size_t i = 0; i < columns.size(); i++) {
            int col = 4 + 2 * static_cast<int>(i);
            const char* old_value = before ? text_or_null(st, col) : nullptr;
            const char* new_value = now ? text_or_null(st, col + 1) : nullptr;
            // When the row came or went, every column is written, even one that is NULL on both
            // sides.
            if (!existence_changed && same_value(old_value, new_value)) continue;
            record_change(event, entity_type, id, columns[i].c_str(), old_value, new_value, ordinal++);
            written++;
        }
        // The global id comes from the live row if it still exists, otherwise from the snapshot.
        const char* gid = text_or_null(st, 3);
        if (gid) stamp_global_id(event, entity_type, id, gid);
        if (is_split && tx_col >= 0) {
            // The transaction is taken from the row as it was if it existed before, otherwise from
            // the row as it is now.
            int col = 4 + 2 * tx_col + (before ? 0 : 1);
            const char* tx = text_or_null(st, col);
            if (tx) link_entity(event, "transaction", strtoll(tx, nullptr, 10), "root");
        }
    }
    sqlite3_finalize(st);
    return written;
}

int record_table_diff(int64_t operation_id, const char* action, const char* entity_type, const char* live_table,
                      const char* before_table, const char* scope_condition,
                      const std::vector<std::string>& columns) {
    // A condition's value refers to whatever its own row names, so those are
    // recorded one by one; every other entity's references are fixed per column.
    if (strcmp(entity_type, "rule_condition") == 0 || columns.empty())
        return record_table_diff_rows(operation_id, action, entity_type, live_table, before_table, scope_condition,
                                      columns);
    // Set-based form of the comparison: the differing rows are first gathered into
    // temp.audit_diff_rows, and then events, links and changes are each written with one
    // statement.
    sqlite3* db = db_conn();
    // m is the number of columns; a row that came or went writes 1+m change rows.
    const std::string m = std::to_string(columns.size());
    // The rows that differ, in id order (the table's rowid order), with each
    // column's old and new text (o1, n1, ...) and whether it differs (x1, ...).
    std::string inner = "SELECT ids.id AS id,b.id IS NOT NULL AS had,n.id IS NOT NULL AS has,"
                        "COALESCE(n.global_id,b.global_id) AS gid";
    for (size_t i = 0; i < columns.size(); i++) {
        std::string k = std::to_string(i + 1);
        inner += ",CAST(b." + columns[i] + " AS TEXT) AS o" + k + ",CAST(n." + columns[i] + " AS TEXT) AS n" + k;
    }
    inner += std::string(" FROM (SELECT id FROM ") + before_table + " UNION SELECT id FROM " + live_table + " WHERE " +
             (scope_condition && *scope_condition ? scope_condition : "1") + ") ids LEFT JOIN " + before_table +
             " b ON b.id=ids.id LEFT JOIN " + live_table + " n ON n.id=ids.id";
    // IS NOT compares with NULL taken into account: NULL against NULL is equal and NULL against ''
    // differs, as in same_value. Each x flag is 0 or 1.
    std::string flags, any = "had<>has";
    for (size_t i = 0; i < columns.size(); i++) {
        std::string k = std::to_string(i + 1);
        flags += ",o" + k + " IS NOT n" + k + " AS x" + k;
        any += " OR o" + k + " IS NOT n" + k;
    }
    // Only differing rows are kept, inserted in id order, so rowid 1..R follows the id. egid turns
    // a NULL global id into ''.
    std::string sql = "DROP TABLE IF EXISTS temp.audit_diff_rows;CREATE TEMP TABLE audit_diff_rows AS SELECT *" + flags +
                      ",CASE WHEN gid IS NULL THEN '' ELSE gid END AS egid FROM (" + inner + ") WHERE " + any +
                      " ORDER BY id";
    if (db_exec(db, sql.c_str()) != SQLITE_OK) return 0;
    std::string all_x;
    for (size_t i = 0; i < columns.size(); i++) all_x += "+x" + std::to_string(i + 1);
    // This gives the same total the row-by-row path would write. Example: m=3, one added row and
    // one row with two differing columns give (1+3)+2 = 6. It is computed before the operation is
    // checked, so the count is returned even when nothing is recorded.
    int written = static_cast<int>(db_scalar_int(
        ("SELECT COALESCE(SUM(CASE WHEN had<>has THEN 1+" + m + " ELSE 0" + all_x + " END),0) FROM temp.audit_diff_rows")
            .c_str(),
        0));
    int64_t rows = db_scalar_int("SELECT COUNT(*) FROM temp.audit_diff_rows", 0);
    // Without an operation, or with no differing rows, the temp table is dropped and only the
    // count is returned.
    if (!operation_id || rows == 0) {
        db_exec(db, "DROP TABLE IF EXISTS temp.audit_diff_rows");
        return written;
    }
    // The rows add_event, link_entity, record_change and stamp_global_id would
    // write one by one, written a table at a time; event ids follow the rows.
    int64_t base = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM audit_events", 0);
    // Bound where the statement is cached (see record_created_rows).
    std::string b = std::to_string(base), type = entity_type;
    // Event id is base plus the row's rowid, so the links and changes can derive it the same way.
    Stmt events(db, "INSERT INTO audit_events(id,action,actor_type,actor_id,actor_name,source,operation_id,summary,"
                    "legacy_log_id,audit_operation_id) SELECT ?2+r.rowid,?1,o.actor_type,o.actor_id,o.actor_name,"
                    "o.source,o.external_operation_id,'',NULL,o.id FROM temp.audit_diff_rows r, audit_operations o "
                    "WHERE o.id=?3 ORDER BY r.rowid");
    events.bind(1, action ? action : "").bind(2, base).bind(3, operation_id);
    // If the events cannot be written, nothing else is recorded, but the computed count is still
    // returned.
    if (events.step() != SQLITE_DONE) {
        db_exec(db, "DROP TABLE IF EXISTS temp.audit_diff_rows");
        return written;
    }
    // Rows with id 0 are left out here, and also from the changes below.
    for (const char* rel : {"primary", "changed"}) {
        Stmt l(db, ("INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,"
                    "relationship) SELECT ?2+rowid,'" + type + "',id,egid,?1 FROM temp.audit_diff_rows WHERE id<>0")
                       .c_str());
        l.bind(1, rel).bind(2, base);
        l.step();
    }
    // Field changes: "exists" (ordinal 0) and every column when the row came
    // or went; otherwise the differing columns, numbered from 0 in column order.
    std::string field_case = "CASE k.o WHEN 0 THEN 'exists'", old_case = "CASE k.o WHEN 0 THEN CAST(r.had AS TEXT)",
                new_case = "CASE k.o WHEN 0 THEN CAST(r.has AS TEXT)", ref_case = "CASE k.o",
                old_ref = "CASE k.o", new_ref = "CASE k.o", shift = "CASE k.o WHEN 0 THEN 0";
    // keep keeps every ordinal of a row that came or went; otherwise it keeps only the ordinal k
    // whose x_k is 1. before_x builds up the text "0+r.x1+r.x2..." for the shift.
    std::string ordinals = "SELECT 0 AS o", keep = "r.had<>r.has", before_x = "0";
    // A value counts as a key only if it is all digits and positive; only then is the target's
    // 32-character global id looked up. Example: '17' looks up key 17, while '', '-3' and 'abc'
    // give NULL.
    auto ref_gid = [](const AuditEntity* ref, const std::string& v) {
        return "CASE WHEN " + v + " GLOB '[0-9]*' AND " + v + " NOT GLOB '*[^0-9]*' AND CAST(" + v +
               " AS INTEGER)>0 THEN (SELECT CASE WHEN length(x.global_id)=32 THEN x.global_id END FROM " + ref->table +
               " x WHERE x." + ref->key + "=CAST(" + v + " AS INTEGER)) END";
    };
    for (size_t i = 0; i < columns.size(); i++) {
        const std::string& c = columns[i];
        std::string k = std::to_string(i + 1);
        ordinals += " UNION ALL SELECT " + k;
        keep += " OR (k.o=" + k + " AND r.x" + k + ")";
        field_case += " WHEN " + k + " THEN '" + c + "'";
        old_case += " WHEN " + k + " THEN r.o" + k;
        new_case += " WHEN " + k + " THEN r.n" + k;
        // The shift for column k is the sum of x over the columns before it. Example: with x1=1,
        // x2=0 and x3=1, column 1 gets ordinal 0 and column 3 gets ordinal 1, just as the
        // row-by-row path numbers them.
        shift += " WHEN " + k + " THEN " + before_x;
        before_x += "+r.x" + k;
        std::string ref_type = audit_reference_type(entity_type, 0, c.c_str());
        const AuditEntity* ref = ref_type.empty() ? nullptr : entity_table(ref_type.c_str());
        if (!ref) continue;
        ref_case += " WHEN " + k + " THEN '" + ref_type + "'";
        old_ref += " WHEN " + k + " THEN " + ref_gid(ref, "r.o" + k);
        new_ref += " WHEN " + k + " THEN " + ref_gid(ref, "r.n" + k);
    }
    field_case += " END";
    old_case += " END";
    new_case += " END";
    // Without a column that refers to anything, there is no WHEN to close.
    bool refs = ref_case != "CASE k.o";
    ref_case = refs ? ref_case + " ELSE '' END" : "''";
    old_ref = refs ? old_ref + " END" : "NULL";
    new_ref = refs ? new_ref + " END" : "NULL";
    shift += " END";
    // A row that came or went numbers every column in order; otherwise a
    // column's ordinal is how many differing columns come before it. The loops
    // give the order: rows outside in rowid order, ordinals inside.
    std::string changes = "INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,"
                          "new_value,reference_type,old_ref_global_id,new_ref_global_id,ordinal) SELECT " + b +
                          "+r.rowid,'" + type + "',r.id,r.egid," + field_case + "," + old_case + "," + new_case + "," +
                          ref_case + "," + old_ref + "," + new_ref + ",CASE WHEN r.had<>r.has THEN k.o ELSE " + shift +
                          " END FROM temp.audit_diff_rows r CROSS JOIN (" + ordinals + ") k WHERE r.id<>0 AND (" + keep +
                          ")";
    // Example: base 900 and a row with rowid 2 whose columns 1 and 3 differ give two changes for
    // event 902, with ordinals 0 and 1. Had the row come or gone instead, k.o itself would be the
    // ordinal, from 0 to m.
    db_exec(db, changes.c_str());
    // A split's event also names its transaction, as it was or as it is.
    for (size_t i = 0; i < columns.size(); i++) {
        // Only a split's tx_id column adds a root link to a transaction.
        if (type != "split" || columns[i] != "tx_id") continue;
        std::string k = std::to_string(i + 1);
        std::string tx = "CAST(CASE WHEN r.had THEN r.o" + k + " ELSE r.n" + k + " END AS INTEGER)";
        // A zero or NULL tx_id gives no link, because the WHERE test is then false or NULL.
        db_exec(db, ("INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,"
                     "relationship) SELECT " + b + "+r.rowid,'transaction'," + tx + ",COALESCE((SELECT CASE WHEN "
                     "length(x.global_id)=32 THEN x.global_id ELSE '' END FROM transactions x WHERE x.id=" + tx +
                     "),''),'root' FROM temp.audit_diff_rows r WHERE " + tx + "<>0")
                        .c_str());
    }
    // The temp table is dropped on this path too, so the next call starts fresh.
    db_exec(db, "DROP TABLE IF EXISTS temp.audit_diff_rows");
    return written;
}

// --- small captures ----------------------------------------------------------------

namespace {

// Arguments bind to placeholders 1, 2 and so on in order; int64 values bind as integers and any
// other value is read as a string.
void bind_args(Stmt& st, const SqlArgs& args) {
    for (size_t i = 0; i < args.size(); i++) {
        int at = static_cast<int>(i) + 1;
        if (const int64_t* v = std::get_if<int64_t>(&args[i]))
            st.bind(at, *v);
        else
            st.bind(at, std::string_view(std::get<std::string>(args[i])));
    }
}

// Columns are the key at 0, the global id at 1 and the text values from 2 on. The text ends with
// "WHERE ", so the caller must append a condition.
std::string image_select(const AuditEntity& e, const std::vector<std::string>& columns) {
    std::string sql = std::string("SELECT ") + e.key + ",global_id";
    for (const std::string& c : columns) sql += ",CAST(" + c + " AS TEXT)";
    return sql + " FROM " + e.table + " WHERE ";
}

// A NULL global id becomes ''. Values are optional, so a NULL column stays apart from an empty one
// when images are compared.
RowImage read_image(sqlite3_stmt* st, size_t columns) {
    RowImage r;
    r.gid = sqlite3_column_type(st, 1) == SQLITE_NULL ? "" : reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    r.values.reserve(columns);
    for (size_t i = 0; i < columns; i++) {
        const char* v = text_or_null(st, static_cast<int>(i) + 2);
        r.values.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    return r;
}

}  // namespace

// The condition is appended after WHERE as it stands, and its ? placeholders take args. Rows are
// keyed by the entity's key. entity_type is set even when nothing is read, because
// record_rows_diff takes the type from it.
RowImages capture_rows(const char* entity_type, const char* condition, const SqlArgs& args) {
    RowImages out;
    out.entity_type = entity_type;
    const AuditEntity* e = entity_table(entity_type);
    const std::vector<std::string>& columns = audit_entity_columns(entity_type);
    if (!e) return out;
    Stmt st(db_conn(), (image_select(*e, columns) + condition).c_str());
    if (!st) return out;
    bind_args(st, args);
    while (st.row()) out.rows.emplace(st.col_int(0), read_image(st.get(), columns.size()));
    return out;
}

// Works like record_table_diff, but compares images held in memory by capture_rows with the rows
// as they stand now, and writes one event at a time.
int record_rows_diff(int64_t operation_id, const char* action, const RowImages& before, const char* scope_condition,
                     const SqlArgs& args) {
    const char* type = before.entity_type.c_str();
    const AuditEntity* e = entity_table(type);
    const std::vector<std::string>& columns = audit_entity_columns(type);
    if (!e) return 0;
    // The rows as they stand: those in scope, and those of before that left it.
    std::map<int64_t, RowImage> now = capture_rows(type, scope_condition, args).rows;
    {
        // A row from before that has left the scope is fetched by its key, so it shows as changed
        // rather than removed; a row that is not found at all counts as gone. The reset lets the
        // same statement take the next id.
        Stmt one(db_conn(), (image_select(*e, columns) + e->key + "=?").c_str());
        for (const auto& [id, row] : before.rows) {
            if (now.count(id) || !one) continue;
            one.bind(1, id);
            if (one.row()) now.emplace(id, read_image(one.get(), columns.size()));
            sqlite3_reset(one.get());
        }
    }
    // std::set sorts the ids, so events are written in ascending id order.
    std::set<int64_t> ids;
    for (const auto& [id, row] : before.rows) ids.insert(id);
    for (const auto& [id, row] : now) ids.insert(id);
    int tx_col = -1;  // a split's event also names its transaction
    if (strcmp(type, "split") == 0)
        for (size_t i = 0; i < columns.size(); i++)
            if (columns[i] == "tx_id") tx_col = static_cast<int>(i);
    int written = 0;
    GidCache references;
    for (int64_t id : ids) {
        auto b = before.rows.find(id);
        auto n = now.find(id);
        const RowImage* had = b == before.rows.end() ? nullptr : &b->second;
        const RowImage* has = n == now.end() ? nullptr : &n->second;
        // When the row exists on both sides, its optional values are compared whole, so a NULL
        // against '' counts as a change.
        bool existence_changed = !had != !has;
        if (!existence_changed && had->values == has->values) continue;
        // Without an operation nothing is written and the count stays 0.
        if (!operation_id) continue;
        // The row's own global id, also when it is gone.
        const std::string& own = (has ? has : had)->gid;
        // Only a 32-character global id is recorded; any other value becomes ''.
        const std::string gid = own.size() == 32 ? own : std::string();
        int64_t event = add_event_with_gid(operation_id, action, type, id, gid);
        int ordinal = 0;
        if (existence_changed) {
            // The same GidCache is passed to every change of this call.
            record_change_with_gid(event, type, id, gid, "exists", had ? "1" : "0", has ? "1" : "0", ordinal++,
                                   &references);
            written++;
        }
        for (size_t i = 0; i < columns.size(); i++) {
            const std::optional<std::string>* o = had ? &had->values[i] : nullptr;
            const std::optional<std::string>* v = has ? &has->values[i] : nullptr;
            const char* old_value = o && *o ? (*o)->c_str() : nullptr;
            const char* new_value = v && *v ? (*v)->c_str() : nullptr;
            if (!existence_changed && same_value(old_value, new_value)) continue;
            record_change_with_gid(event, type, id, gid, columns[i].c_str(), old_value, new_value, ordinal++,
                                   &references);
            written++;
        }
        if (tx_col >= 0) {
            // The transaction comes from the image as it was if the row existed before, otherwise
            // from the image as it is now.
            const std::optional<std::string>& tx = (had ? had : has)->values[static_cast<size_t>(tx_col)];
            if (tx) link_entity(event, "transaction", strtoll(tx->c_str(), nullptr, 10), "root");
        }
    }
    return written;
}

}  // namespace kesta
