// Legacy company files for migration tests. The history tables below follow
// the migration steps: which step created a table, added a column or an
// index. Everything not listed was there from the start.

#include "support/legacy_books.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/company_schema.h"

namespace kesta::test {

namespace {

// The step that created each table; 0 for tables as old as the format.
const std::map<std::string, int> kTableSince = {
    {"rules", 11},          {"rule_conditions", 11},  {"audit_events", 21},          {"audit_event_entities", 21},
    {"audit_changes", 21},  {"audit_operations", 22}, {"collab_outbox", 27},         {"collab_replica_state", 28},
    {"collab_applied_commits", 28}, {"collab_conflicts", 30}, {"bank_connections", 4}, {"bank_accounts", 4},
    {"cloud_backup_versions", 8},   {"tax_rates", 39},        {"products", 38},        {"invoice_payments", 15},
    {"bills", 17},          {"bill_lines", 17},       {"bill_payments", 17},         {"deposit_items", 33},
    {"estimates", 34},      {"estimate_lines", 34},   {"customer_credits", 35},      {"credit_lines", 35},
    {"credit_applications", 35}, {"plaid_category_map", 5}, {"plaid_merchant_map", 9},
};

// The step that added a column to a table older than the column.
const std::map<std::string, int> kColumnSince = {
    {"transactions.external_id", 2},
    {"transactions.deleted_at", 3},
    {"transactions.review_status", 6},
    {"transactions.merchant_name", 6},
    {"transactions.plaid_category", 6},
    {"transactions.possible_duplicate", 6},
    {"transactions.pending_amount_cents", 7},
    {"transactions.duplicate_of", 37},
    {"bank_connections.sync_from", 6},
    {"accounts.system_role", 13},
    {"accounts.tax_pct", 19},
    {"accounts.report_section", 36},
    {"names.phone", 14},
    {"names.email", 14},
    {"names.contact_name", 14},
    {"names.tax_exempt", 39},
    {"names.default_tax_rate_id", 39},
    {"invoices.bill_to", 14},
    {"invoices.po_number", 16},
    {"invoices.estimate_id", 34},
    {"invoices.tax_rate_id", 39},
    {"invoices.tax_rate_name", 39},
    {"invoices.tax_rate_e4", 39},
    {"invoices.tax_cents", 39},
    {"invoices.last_emailed_at", 40},
    {"invoices.last_emailed_to", 40},
    {"imports.conn_id", 18},
    {"audit_events.audit_operation_id", 22},
    {"audit_operations.undo_version", 23},
    {"audit_event_entities.entity_global_id", 25},
    {"audit_changes.entity_global_id", 25},
    {"audit_changes.old_ref_global_id", 25},
    {"audit_changes.new_ref_global_id", 25},
    {"audit_changes.reference_type", 25},
    {"collab_outbox.first_parent_revision", 29},
    {"collab_outbox.staged_parent_revision", 29},
    {"collab_outbox.rebase_target_revision", 29},
    {"collab_outbox.rebase_count", 29},
    {"collab_outbox.skipped", 31},
    {"collab_conflicts.resolution", 31},
    {"estimates.tax_rate_id", 39},
    {"estimates.tax_rate_name", 39},
    {"estimates.tax_rate_e4", 39},
    {"estimates.tax_cents", 39},
    {"estimates.last_emailed_at", 40},
    {"estimates.last_emailed_to", 40},
    {"customer_credits.tax_rate_id", 39},
    {"customer_credits.tax_rate_name", 39},
    {"customer_credits.tax_rate_e4", 39},
    {"customer_credits.tax_cents", 39},
    {"invoice_lines.product_id", 38},
    {"invoice_lines.taxable", 39},
    {"estimate_lines.product_id", 38},
    {"estimate_lines.taxable", 39},
    {"credit_lines.product_id", 38},
    {"credit_lines.taxable", 39},
    {"settings.global_id", 26},
    {"account_profile_pref.global_id", 26},
};

// Tables that received global_id in one migration step. `column_since` puts their global_id at the
// later of their creation step and 24, so accounts (0) and invoices (0) get it at 24, and rules
// (11) and bills (17) also get it at 24.
const std::vector<std::string> kPreGlobalIdTables = {
    "accounts", "names",          "import_profiles", "imports",          "transactions", "reconciliations",
    "splits",   "rules",          "rule_conditions", "bank_connections", "bank_accounts", "invoices",
    "invoice_lines", "invoice_payments", "bills", "bill_lines", "bill_payments",
};
// Step 24 is the global-id step for the tables above. Step 26 is the step that gave settings and
// account_profile_pref their global_id, and from it on the tables returned by
// `global_id_trigger_tables()` carry their triggers.
constexpr int kGlobalIdStep = 24;
constexpr int kKeyedGlobalIdStep = 26;

// Indexes newer than their table.
const std::map<std::string, int> kIndexSince = {
    {"idx_tx_external", 2},           {"idx_tx_deleted", 3},
    {"idx_tx_review", 6},             {"idx_accounts_system_role", 13},
    {"idx_splits_reconcile_account", 20}, {"idx_audit_events_operation", 22},
    {"idx_settings_global_id", 26},   {"idx_plaid_category_map_global_id", 26},
    {"idx_account_profile_pref_global_id", 26}, {"idx_invoices_estimate", 34},
};

// Columns that later steps removed, with the step that removed them.
struct LegacyColumn {
    const char* table;
    const char* name;
    const char* definition;
    // Files whose version is below this step still have the column.
    int removed_by;
};
// These columns come after the declared columns of their table. For example,
// names.default_account_id is present in files at versions 0 through 11.
const LegacyColumn kLegacyColumns[] = {
    {"names", "default_account_id", "INTEGER REFERENCES accounts(id)", 12},
    {"invoices", "payment_tx_id", "INTEGER REFERENCES transactions(id)", 15},
};

// Tables missing from kTableSince count as present from step 0.
int table_since(const std::string& table) {
    auto it = kTableSince.find(table);
    return it == kTableSince.end() ? 0 : it->second;
}

// An explicit kColumnSince entry wins. Next, global_id of a pre-global-id table dates from
// max(creation, 24). Any other column is as old as its table.
int column_since(const std::string& table, const std::string& column) {
    auto it = kColumnSince.find(table + "." + column);
    if (it != kColumnSince.end()) return it->second;
    if (column == "global_id" &&
        std::find(kPreGlobalIdTables.begin(), kPreGlobalIdTables.end(), table) != kPreGlobalIdTables.end())
        return std::max(table_since(table), kGlobalIdStep);
    return table_since(table);
}

// A global-id column added to an existing table: nullable, no default,
// kept unique by an index instead.
bool has_added_global_id(const std::string& table, int version, LegacyOrigin origin) {
    // A new file declares global_id inside the table itself, so only older files carry the added
    // form.
    if (origin == LegacyOrigin::kCreatedNew) return false;
    // True only when the file has reached the step, the table existed before that step, and the
    // step is 24 or 26. For example, settings at version 30 gives 26 ≤ 30 and 0 < 26, so the
    // result is true. A table created by its own step can never satisfy table_since < step.
    int step = column_since(table, "global_id");
    return version >= step && table_since(table) < step &&
           (step == kGlobalIdStep || step == kKeyedGlobalIdStep);
}

// For tables in `global_id_trigger_tables()` the first match decides, from step 26 and whatever
// the origin. The other pre-global-id tables have triggers only in older files from step 24 on.
bool has_global_id_triggers(const std::string& table, int version, LegacyOrigin origin) {
    for (const auto& [t, match] : global_id_trigger_tables())
        if (t == table) return version >= kKeyedGlobalIdStep;
    bool old_table = std::find(kPreGlobalIdTables.begin(), kPreGlobalIdTables.end(), table) != kPreGlobalIdTables.end();
    return old_table && origin == LegacyOrigin::kOlderFile && version >= kGlobalIdStep;
}

// Tables outside the trigger list match rows by id.
std::string match_of(const std::string& table) {
    for (const auto& [t, match] : global_id_trigger_tables())
        if (t == table) return match;
    return "id=NEW.id";
}

// Builds the CREATE TABLE text in three groups: columns the table was created with, then columns
// appended later, then table constraints. Columns newer than `version` are left out. An added
// global_id is written as bare "global_id TEXT". In a created-new file every column stays in the
// first group, in declared order.
std::string table_sql(const DeclaredTable& table, int version, LegacyOrigin origin) {
    std::vector<std::string> original, added, constraints;
    for (const DeclaredColumn& c : table.columns) {
        if (c.name == "(table)") {
            constraints.push_back(c.definition);
            continue;
        }
        int since = column_since(table.name, c.name);
        if (since > version) continue;
        std::string def = c.name + " " + c.definition;
        if (c.name == "global_id" && has_added_global_id(table.name, version, origin)) def = "global_id TEXT";
        // Only in an older file does a column newer than its table go to the appended group. For
        // example, transactions.deleted_at (step 3) at version 5 lands there in an older file but
        // stays in declared position in a created-new file.
        bool appended = since > table_since(table.name) && origin == LegacyOrigin::kOlderFile;
        (appended ? added : original).push_back(def);
    }
    // Removed columns are still present below their removal step and are placed after the other
    // original columns.
    for (const LegacyColumn& c : kLegacyColumns)
        if (table.name == c.table && version < c.removed_by) original.push_back(std::string(c.name) + " " + c.definition);
    std::string sql = "CREATE TABLE " + table.name + "(";
    bool first = true;
    // Each part goes on its own indented line, with a comma before every part except the first.
    for (const auto* list : {&original, &added, &constraints})
        for (const std::string& part : *list) {
            sql += (first ? "\n  " : ",\n  ") + part;
            first = false;
        }
    return sql + ")";
}

// ADD_FAILURE does not stop the test, so the statements that follow still run after a failed one.
void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (err ? err : "?");
        sqlite3_free(err);
    }
}

}  // namespace

bool legacy_has_table(int version, const std::string& table) {
    // These two rule tables are absent from the declared schema and exist only before step 11, the
    // step that created rules and rule_conditions.
    if (table == "category_rules" || table == "name_rules") return version < 11;
    // Any other table must be declared. It is present once the file's version reaches the table's
    // creation step, and undeclared names give false.
    for (const DeclaredTable& t : declared_tables())
        if (t.name == table) return table_since(table) <= version;
    return false;
}

const std::vector<std::string>& pre_global_id_tables() { return kPreGlobalIdTables; }

void make_legacy_books(const std::string& path, int version, LegacyOrigin origin) {
    sqlite3* db = nullptr;
    // ASSERT_EQ returns from this void function on failure, so no file is built.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // All schema statements run in one transaction, committed below after user_version is set.
    exec(db, "PRAGMA journal_mode=WAL; BEGIN");
    for (const DeclaredTable& table : declared_tables())
        if (table_since(table.name) <= version) exec(db, table_sql(table, version, origin));
    if (version < 11) {
        // The sign column is included only from version 1 on.
        std::string sign = version >= 1 ? ", sign TEXT NOT NULL DEFAULT 'any'" : "";
        exec(db, "CREATE TABLE category_rules(id INTEGER PRIMARY KEY, pattern TEXT NOT NULL, "
                 "account_id INTEGER REFERENCES accounts(id)" + sign + ")");
        exec(db, "CREATE TABLE name_rules(id INTEGER PRIMARY KEY, pattern TEXT NOT NULL, "
                 "name_id INTEGER REFERENCES names(id))");
    }
    for (const DeclaredIndex& index : declared_indexes()) {
        // The table name is the text between the first "on " and the first '(', so "unique on
        // names(email)" gives "names".
        size_t on = index.definition.find("on ") + 3;
        std::string table = index.definition.substr(on, index.definition.find('(') - on);
        auto it = kIndexSince.find(index.name);
        // An index appears at the later of its table's creation step and its own step. For
        // example, idx_tx_deleted is max(0, 3) = 3.
        int since = std::max(table_since(table), it == kIndexSince.end() ? 0 : it->second);
        if (since <= version) exec(db, declared_index_sql(index));
    }
    if (version >= 3) {
        // From step 3 the view exists. Before step 6 it has the older definition, which keeps rows
        // where deleted_at is null.
        exec(db, version >= 6 ? declared_view_sql()
                              : "CREATE VIEW active_transactions AS SELECT * FROM transactions WHERE deleted_at IS NULL");
    }
    for (const DeclaredTable& table : declared_tables()) {
        if (table_since(table.name) > version || !has_global_id_triggers(table.name, version, origin)) continue;
        // Only pre-global-id tables with the added column get an explicit unique index here. The
        // step-26 tables get theirs from the declared indexes through kIndexSince.
        if (has_added_global_id(table.name, version, origin) &&
            std::find(kPreGlobalIdTables.begin(), kPreGlobalIdTables.end(), table.name) != kPreGlobalIdTables.end())
            exec(db, "CREATE UNIQUE INDEX idx_" + table.name + "_global_id ON " + table.name + "(global_id)");
        exec(db, global_id_insert_trigger_sql(table.name, match_of(table.name)));
        exec(db, global_id_immutable_trigger_sql(table.name, match_of(table.name)));
    }
    // user_version records the step the file claims to be at.
    exec(db, "PRAGMA user_version=" + std::to_string(version));
    exec(db, "COMMIT");
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

std::vector<std::string> expected_migration_differences(int version) {
    std::vector<std::string> diffs;
    // Returns the declared global_id definition in normalized form, or an empty string if the
    // table declares none.
    auto added_def = [](const std::string& table) {
        for (const DeclaredColumn& c : declared_table(table).columns)
            if (c.name == "global_id") return normalize_sql(c.definition);
        return std::string();
    };
    // Tables that existed before their global-id step got the column added.
    for (const std::string& table : kPreGlobalIdTables) {
        // The column line appears only when a file at `version` already had the table. The index
        // and the two trigger lines are added for every listed table.
        if (legacy_has_table(version, table))
            diffs.push_back("column " + table + ".global_id: TEXT | " + added_def(table));
        diffs.push_back("extra idx_" + table + "_global_id");
        diffs.push_back("extra trg_" + table + "_global_id_immutable");
        diffs.push_back("extra trg_" + table + "_global_id_insert");
    }
    // These two tables get their column line at every version.
    for (const char* table : {"settings", "account_profile_pref"})
        diffs.push_back("column " + std::string(table) + ".global_id: TEXT | " + added_def(table));
    // Sorted so the list compares equal to `shape_differences` output, which is sorted.
    std::sort(diffs.begin(), diffs.end());
    return diffs;
}

}  // namespace kesta::test
