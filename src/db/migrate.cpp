// Migration steps 1 to 40 and the driver that runs them. Each step is frozen
// history: it creates tables in the form they had when the step was written
// (later steps add the missing columns), so never edit a step, add one.
//
// Every step must be harmless on a file that already has what it adds: new
// files run all of them after the base schema, and old files may have been
// touched by the base schema of this program before their steps run.

#include "db/migrate.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"

namespace kesta {

namespace {

// Writes the failure into the shared last-error text, prefixed with the step number, and echoes it
// to stderr. A null message becomes "(unknown)".
void step_failed(int step, const char* message) {
    db_set_last_error("Company-file migration to schema v%d failed: %s", step, message ? message : "(unknown)");
    fprintf(stderr, "%s\n", db_last_error());
}

// Runs one statement text (several statements allowed) as part of a step.
int run(sqlite3* db, int step, const char* sql) {
    // sqlite3_exec runs the statements of the text in order and stops at the first error.
    // Statements that already ran are not undone here.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return 0;
    step_failed(step, sqlite3_errmsg(db));
    return -1;
}

int runf(sqlite3* db, int step, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats into a 1024-byte buffer. vsnprintf returns the length it wanted, so 1024 or more means
// the text was cut. The step then fails instead of running truncated SQL.
int runf(sqlite3* db, int step, const char* fmt, ...) {
    char sql[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(sql, sizeof sql, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof sql) {
        step_failed(step, "statement too long");
        return -1;
    }
    return run(db, step, sql);
}

// The first column of the first row as an integer; 0 when there is none or
// the query fails. `arg`, when given, is bound to the first parameter.
int64_t query_int(sqlite3* db, const char* sql, const char* arg = nullptr) {
    sqlite3_stmt* st = nullptr;
    int64_t v = 0;
    // A prepare failure also returns 0, the same as a count of zero. has_table and has_column
    // therefore treat a query that fails as "not there".
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return 0;
    // SQLITE_TRANSIENT makes SQLite copy the text, so arg only has to live for this call.
    if (arg) sqlite3_bind_text(st, 1, arg, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

bool has_table(sqlite3* db, const char* table) {
    // Only entries of type 'table' count. A view or index with the same name reads as absent.
    return query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", table) > 0;
}

// Table names come from this file only, never from outside input.
bool has_column(sqlite3* db, const char* table, const char* column) {
    char sql[160];
    // The table name is spliced in as a quoted literal, while the column name is bound. The
    // 160-byte buffer holds the fixed text plus any table name used in this file.
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM pragma_table_info('%s') WHERE name=?", table);
    return query_int(db, sql, column) > 0;
}

int add_column(sqlite3* db, int step, const char* table, const char* column, const char* definition) {
    // Returning 0 for an existing column is what lets every step built on add_column repeat
    // harmlessly on a file that already has the column.
    if (has_column(db, table, column)) return 0;
    return runf(db, step, "ALTER TABLE %s ADD COLUMN %s %s", table, column, definition);
}

int set_version(sqlite3* db, int version) {
    char sql[64];
    snprintf(sql, sizeof sql, "PRAGMA user_version = %d", version);
    return run(db, version, sql);
}

// The global-id column, its unique index and the two triggers that keep it
// filled and fixed. `match` selects the inserted row inside the trigger.
int add_global_id(sqlite3* db, int step, const char* table, const char* match) {
    // The order matters. The column is added, then every row with a NULL or empty id gets 32
    // lowercase hex characters from 16 random bytes. Only after that is the unique index built,
    // because empty strings left in place would collide under it.
    if (add_column(db, step, table, "global_id", "TEXT") != 0) return -1;
    if (runf(db, step, "UPDATE %s SET global_id=lower(hex(randomblob(16))) WHERE global_id IS NULL OR global_id=''",
             table) != 0)
        return -1;
    if (runf(db, step, "CREATE UNIQUE INDEX IF NOT EXISTS idx_%s_global_id ON %s(global_id)", table, table) != 0)
        return -1;
    // Fills the id for rows inserted without one. match must pick out the new row, for example
    // "id=NEW.id", or "key=NEW.key" for settings.
    if (runf(db, step,
             "CREATE TRIGGER IF NOT EXISTS trg_%s_global_id_insert AFTER INSERT ON %s "
             "WHEN NEW.global_id IS NULL OR NEW.global_id='' "
             "BEGIN UPDATE %s SET global_id=lower(hex(randomblob(16))) WHERE %s; END",
             table, table, table, match) != 0)
        return -1;
    // Once a row holds a non-empty id, any update that clears or changes it aborts the statement.
    // A row whose id is still NULL or empty may receive its first value.
    return runf(db, step,
                "CREATE TRIGGER IF NOT EXISTS trg_%s_global_id_immutable BEFORE UPDATE OF global_id ON %s "
                "WHEN OLD.global_id IS NOT NULL AND OLD.global_id<>'' "
                "AND (NEW.global_id IS NULL OR NEW.global_id='' OR NEW.global_id<>OLD.global_id) "
                "BEGIN SELECT RAISE(ABORT,'global_id is immutable'); END",
                table, table);
}

// Gives a role to one top-level account chosen by `where`, unless some account
// already holds it. Two candidates (say "Accounts receivable" and "ACCOUNTS
// RECEIVABLE") must not break the unique role index and leave the file
// unopenable, so only the lowest id gets the role.
int adopt_role(sqlite3* db, int step, const char* role, const char* where) {
    // where is spliced in verbatim from the fixed texts of the steps. When no candidate exists,
    // MIN(id) is NULL, id=NULL matches no row, and the update changes nothing.
    return runf(db, step,
                "UPDATE accounts SET system_role='%s' WHERE id=(SELECT MIN(id) FROM accounts "
                "WHERE parent_id IS NULL AND system_role IS NULL AND %s) "
                "AND NOT EXISTS(SELECT 1 FROM accounts WHERE system_role='%s')",
                role, where, role);
}

// ---- Steps 2 to 11: fixed statement texts --------------------------------

struct EarlyStep {
    // The version the step brings the file to, and one statement text that sqlite3_exec runs
    // whole.
    int version;
    const char* sql;
};

// Kept in ascending version order. The driver skips every entry at or below the file's version and
// stamps each version as it goes, so an entry out of order would stamp past a step that has not
// run.
const EarlyStep kEarlySteps[] = {
    {2,
     "ALTER TABLE transactions ADD COLUMN external_id TEXT;"
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_tx_external ON transactions(external_id) WHERE external_id IS NOT NULL;"},
    {3,
     "ALTER TABLE transactions ADD COLUMN deleted_at INTEGER;"
     "CREATE INDEX IF NOT EXISTS idx_tx_deleted ON transactions(deleted_at) WHERE deleted_at IS NOT NULL;"
     "CREATE VIEW IF NOT EXISTS active_transactions AS SELECT * FROM transactions WHERE deleted_at IS NULL;"},
    {4,
     "CREATE TABLE IF NOT EXISTS bank_connections("
     "  id INTEGER PRIMARY KEY,"
     "  plaid_item_id TEXT NOT NULL UNIQUE,"
     "  institution_name TEXT NOT NULL DEFAULT '',"
     "  user_id TEXT NOT NULL DEFAULT '',"
     "  cursor TEXT NOT NULL DEFAULT '',"
     "  error_code TEXT NOT NULL DEFAULT '',"
     "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
     "  last_sync_at INTEGER);"
     "CREATE TABLE IF NOT EXISTS bank_accounts("
     "  id INTEGER PRIMARY KEY,"
     "  connection_id INTEGER NOT NULL REFERENCES bank_connections(id) ON DELETE CASCADE,"
     "  plaid_account_id TEXT NOT NULL,"
     "  kesta_account_id INTEGER REFERENCES accounts(id),"
     "  name TEXT NOT NULL DEFAULT '',"
     "  official_name TEXT NOT NULL DEFAULT '',"
     "  mask TEXT NOT NULL DEFAULT '',"
     "  type TEXT NOT NULL DEFAULT '',"
     "  subtype TEXT NOT NULL DEFAULT '',"
     "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
     "CREATE INDEX IF NOT EXISTS idx_bank_accts_conn ON bank_accounts(connection_id);"
     "CREATE INDEX IF NOT EXISTS idx_bank_accts_kesta ON bank_accounts(kesta_account_id);"},
    {5,
     "CREATE TABLE IF NOT EXISTS plaid_category_map("
     "  plaid_category TEXT PRIMARY KEY,"
     "  account_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,"
     "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE);"},
    {6,
     "ALTER TABLE transactions ADD COLUMN review_status TEXT;"
     "ALTER TABLE transactions ADD COLUMN merchant_name TEXT NOT NULL DEFAULT '';"
     "ALTER TABLE transactions ADD COLUMN plaid_category TEXT NOT NULL DEFAULT '';"
     "ALTER TABLE transactions ADD COLUMN possible_duplicate INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE bank_connections ADD COLUMN sync_from TEXT NOT NULL DEFAULT '';"
     "CREATE INDEX IF NOT EXISTS idx_tx_review ON transactions(review_status) WHERE review_status IS NOT NULL;"
     "DROP VIEW IF EXISTS active_transactions;"
     "CREATE VIEW IF NOT EXISTS active_transactions AS SELECT * FROM transactions "
     "WHERE deleted_at IS NULL AND (review_status IS NULL OR review_status='accepted');"},
    {7, "ALTER TABLE transactions ADD COLUMN pending_amount_cents INTEGER;"},
    {8,
     "CREATE TABLE IF NOT EXISTS cloud_backup_versions("
     "  id INTEGER PRIMARY KEY,"
     "  version INTEGER NOT NULL,"
     "  r2_key TEXT NOT NULL DEFAULT '',"
     "  size_bytes INTEGER NOT NULL DEFAULT 0,"
     "  ciphertext_sha256 TEXT NOT NULL DEFAULT '',"
     "  generation_token TEXT NOT NULL DEFAULT '',"
     "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"},
    {9,
     "CREATE TABLE IF NOT EXISTS plaid_merchant_map("
     "  merchant TEXT PRIMARY KEY,"
     "  name_id INTEGER REFERENCES names(id) ON DELETE CASCADE);"},
    {10,
     "UPDATE accounts SET parent_id=NULL WHERE parent_id IN (SELECT id FROM accounts WHERE parent_id IS NULL "
     "AND name IN ('Uncategorized Income','Uncategorized Expense'));"},
    // The old rule tables become rules with one "description contains"
    // condition each; name rules are numbered after the category rules.
    {11,
     "CREATE TABLE IF NOT EXISTS category_rules("
     "  id INTEGER PRIMARY KEY,"
     "  pattern TEXT NOT NULL,"
     "  account_id INTEGER REFERENCES accounts(id),"
     "  sign TEXT NOT NULL DEFAULT 'any');"
     "CREATE TABLE IF NOT EXISTS name_rules("
     "  id INTEGER PRIMARY KEY,"
     "  pattern TEXT NOT NULL,"
     "  name_id INTEGER REFERENCES names(id));"
     "INSERT INTO rules(id, action_type, account_id, sign) "
     "  SELECT id, 'category', account_id, COALESCE(sign,'any') FROM category_rules ORDER BY id;"
     "INSERT INTO rule_conditions(rule_id, field, operator, negate, value) "
     "  SELECT id, 'description', 'contains', 0, pattern FROM category_rules ORDER BY id;"
     "INSERT INTO rules(id, action_type, name_id, sign) "
     "  SELECT id+(SELECT COALESCE(MAX(id),0) FROM category_rules), 'payee', name_id, 'any' FROM name_rules ORDER BY id;"
     "INSERT INTO rule_conditions(rule_id, field, operator, negate, value) "
     "  SELECT id+(SELECT COALESCE(MAX(id),0) FROM category_rules), 'description', 'contains', 0, pattern "
     "  FROM name_rules ORDER BY id;"
     "DROP TABLE category_rules;"
     "DROP TABLE name_rules;"},
};

// ---- Steps 12 to 40 -------------------------------------------------------

// A payee's default account becomes a category rule on "payee equals".
int step12(sqlite3* db) {
    // The column is added first so the SELECT below works even on a file created without it, where
    // add_column adds it empty. All rows are read into memory before any insert. Each row then
    // becomes one rule with one condition, and only then is the column dropped.
    if (add_column(db, 12, "names", "default_account_id", "INTEGER") != 0) return -1;
    struct Pending {
        int64_t name_id;
        int64_t account_id;
        // True only when the account's type is income. A missing account gives '' through
        // COALESCE, which reads as false.
        bool income;
    };
    // Holds every payee to convert, in payee-id order, so the rules are created in that order.
    std::vector<Pending> pending;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT n.id, n.default_account_id, COALESCE(a.type,'')='income' FROM names n "
                           "LEFT JOIN accounts a ON a.id=n.default_account_id "
                           "WHERE n.default_account_id IS NOT NULL ORDER BY n.id",
                           -1, &st, nullptr) != SQLITE_OK) {
        step_failed(12, sqlite3_errmsg(db));
        return -1;
    }
    int rc;
    // The loop ends on anything other than a row. Only SQLITE_DONE, checked after finalize, counts
    // as a complete read.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        pending.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2) != 0});
    // The read statement is finalized before any write, so no statement over names stays open
    // while rules are inserted and the column is later dropped.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        step_failed(12, sqlite3_errmsg(db));
        return -1;
    }

    sqlite3_stmt* rule = nullptr;
    sqlite3_stmt* cond = nullptr;
    int result = 0;
    // If either prepare fails, result becomes -1 and the loop never runs. The finalize calls below
    // then receive a null statement, which sqlite3_finalize accepts as a no-op.
    if (sqlite3_prepare_v2(db, "INSERT INTO rules(action_type, account_id, sign) VALUES('category', ?, ?)", -1, &rule,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO rule_conditions(rule_id, field, operator, negate, value) "
                           "VALUES(?, 'payee', 'equals', 0, ?)",
                           -1, &cond, nullptr) != SQLITE_OK) {
        step_failed(12, sqlite3_errmsg(db));
        result = -1;
    }
    for (size_t i = 0; result == 0 && i < pending.size(); i++) {
        const Pending& p = pending[i];
        sqlite3_bind_int64(rule, 1, p.account_id);
        // Income accounts give a "positive" rule and every other account a "negative" one. For
        // example, a payee whose default is an expense account yields a category rule on negative
        // amounts.
        sqlite3_bind_text(rule, 2, p.income ? "positive" : "negative", -1, SQLITE_STATIC);
        if (sqlite3_step(rule) != SQLITE_DONE) {
            step_failed(12, sqlite3_errmsg(db));
            result = -1;
            break;
        }
        sqlite3_reset(rule);
        // The condition value is the payee's id as decimal text; for example, payee 42 is stored
        // as "42".
        std::string name_id = std::to_string(p.name_id);
        // The condition is linked to the rule just inserted through last_insert_rowid. This must
        // be read before any other insert runs on this connection.
        sqlite3_bind_int64(cond, 1, sqlite3_last_insert_rowid(db));
        sqlite3_bind_text(cond, 2, name_id.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(cond) != SQLITE_DONE) {
            step_failed(12, sqlite3_errmsg(db));
            result = -1;
            break;
        }
        sqlite3_reset(cond);
    }
    sqlite3_finalize(rule);
    sqlite3_finalize(cond);
    if (result != 0) return -1;
    // The column is dropped only after every rule exists. If any insert failed, the step has
    // already returned -1, the column stays, and the version is not advanced.
    return run(db, 12, "ALTER TABLE names DROP COLUMN default_account_id");
}

int step13(sqlite3* db) {
    // The role column and a unique index over non-null roles come first, so each role can belong
    // to at most one account. The three roles are then adopted by name. Receivables are matched
    // regardless of case and only among asset accounts.
    if (add_column(db, 13, "accounts", "system_role", "TEXT") != 0) return -1;
    if (run(db, 13,
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_system_role ON accounts(system_role) "
            "WHERE system_role IS NOT NULL") != 0)
        return -1;
    if (adopt_role(db, 13, "uncat_income", "name='Uncategorized Income'") != 0) return -1;
    if (adopt_role(db, 13, "uncat_expense", "name='Uncategorized Expense'") != 0) return -1;
    return adopt_role(db, 13, "ar", "type='asset' AND name='accounts receivable' COLLATE NOCASE");
}

int step14(sqlite3* db) {
    // Four text columns default to ''. add_column skips any that a file already has.
    if (add_column(db, 14, "names", "phone", "TEXT NOT NULL DEFAULT ''") != 0) return -1;
    if (add_column(db, 14, "names", "email", "TEXT NOT NULL DEFAULT ''") != 0) return -1;
    if (add_column(db, 14, "names", "contact_name", "TEXT NOT NULL DEFAULT ''") != 0) return -1;
    return add_column(db, 14, "invoices", "bill_to", "TEXT NOT NULL DEFAULT ''");
}

// The invoices table as step 15 left it: no payment_tx_id, payments in their own table.
constexpr const char* kInvoicesV15Columns =
    "id INTEGER PRIMARY KEY,"
    "  number TEXT NOT NULL,"
    "  name_id INTEGER NOT NULL REFERENCES names(id),"
    "  status TEXT NOT NULL DEFAULT 'draft',"
    "  issue_date INTEGER NOT NULL,"
    "  due_date INTEGER,"
    "  terms TEXT NOT NULL DEFAULT '',"
    "  memo TEXT NOT NULL DEFAULT '',"
    "  post_tx_id INTEGER REFERENCES transactions(id),"
    "  bill_to TEXT NOT NULL DEFAULT '',"
    "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
    "  deleted_at INTEGER";
// The same columns in the same order as the definition above. The rebuild copies only those the
// current table has, so a column missing from the old table gets its default in the new one.
constexpr const char* kInvoicesV15Names[] = {"id",   "number",     "name_id", "status",     "issue_date", "due_date",
                                             "terms", "memo",      "post_tx_id", "bill_to", "created_at", "deleted_at"};

int step15(sqlite3* db) {
    // CREATE IF NOT EXISTS leaves an existing invoices table as it is. Only an older form that
    // still has payment_tx_id goes on to the conversion below.
    if (runf(db, 15, "CREATE TABLE IF NOT EXISTS invoices(%s)", kInvoicesV15Columns) != 0) return -1;
    if (run(db, 15,
            "CREATE TABLE IF NOT EXISTS invoice_lines("
            "  id INTEGER PRIMARY KEY,"
            "  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,"
            "  sort_order INTEGER NOT NULL DEFAULT 0,"
            "  description TEXT NOT NULL DEFAULT '',"
            "  quantity_e4 INTEGER NOT NULL DEFAULT 10000,"
            "  unit_price_e4 INTEGER NOT NULL DEFAULT 0,"
            "  amount_cents INTEGER NOT NULL DEFAULT 0,"
            "  account_id INTEGER NOT NULL REFERENCES accounts(id));"
            "CREATE TABLE IF NOT EXISTS invoice_payments("
            "  id INTEGER PRIMARY KEY,"
            "  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,"
            "  tx_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,"
            "  amount_cents INTEGER NOT NULL,"
            "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
            "CREATE INDEX IF NOT EXISTS idx_invoices_name ON invoices(name_id);"
            "CREATE INDEX IF NOT EXISTS idx_invoices_status ON invoices(status) WHERE deleted_at IS NULL;"
            "CREATE INDEX IF NOT EXISTS idx_invoice_lines_inv ON invoice_lines(invoice_id);"
            "CREATE INDEX IF NOT EXISTS idx_invoice_payments_inv ON invoice_payments(invoice_id);"
            "CREATE INDEX IF NOT EXISTS idx_invoice_payments_tx ON invoice_payments(tx_id);") != 0)
        return -1;
    // No payment_tx_id means nothing to convert. This covers every invoices table that was just
    // created by this step.
    if (!has_column(db, "invoices", "payment_tx_id")) return 0;

    // An invoice paid by one transaction: the payment is what that
    // transaction took off receivables.
    if (run(db, 15,
            "INSERT INTO invoice_payments(invoice_id, tx_id, amount_cents) "
            "SELECT i.id, i.payment_tx_id, -COALESCE((SELECT SUM(s.amount_cents) FROM splits s "
            "  WHERE s.tx_id=i.payment_tx_id "
            "  AND s.account_id=(SELECT id FROM accounts WHERE system_role='ar' LIMIT 1)),0) "
            "FROM invoices i WHERE i.payment_tx_id IS NOT NULL AND i.deleted_at IS NULL ORDER BY i.id;"
            "UPDATE invoices SET status='sent' WHERE status='paid';") != 0)
        return -1;

    // Builds the column list shared by both tables. For example, a file lacking bill_to gives
    // "id,number,name_id,status,issue_date,due_date,terms,memo,post_tx_id,created_at,deleted_at".
    std::string columns;
    for (const char* name : kInvoicesV15Names) {
        if (!has_column(db, "invoices", name)) continue;
        if (!columns.empty()) columns += ",";
        columns += name;
    }
    // The table is rebuilt in the step-15 form under a temporary name, and ids are copied with the
    // other columns. The old table is then dropped and the copy renamed. The two invoice indexes
    // are created again because dropping the old table removed them.
    if (runf(db, 15, "CREATE TABLE invoices_v15(%s)", kInvoicesV15Columns) != 0) return -1;
    std::string copy = "INSERT INTO invoices_v15(" + columns + ") SELECT " + columns + " FROM invoices";
    if (run(db, 15, copy.c_str()) != 0) return -1;
    return run(db, 15,
               "DROP TABLE invoices;"
               "ALTER TABLE invoices_v15 RENAME TO invoices;"
               "CREATE INDEX IF NOT EXISTS idx_invoices_name ON invoices(name_id);"
               "CREATE INDEX IF NOT EXISTS idx_invoices_status ON invoices(status) WHERE deleted_at IS NULL;");
}

int step16(sqlite3* db) { return add_column(db, 16, "invoices", "po_number", "TEXT NOT NULL DEFAULT ''"); }

// The bill tables mirror the invoice tables of step 15. The payable role then goes to the
// lowest-id top-level liability account named accounts payable in any case, unless some account
// already holds it.
int step17(sqlite3* db) {
    if (run(db, 17,
            "CREATE TABLE IF NOT EXISTS bills("
            "  id INTEGER PRIMARY KEY,"
            "  ref TEXT NOT NULL DEFAULT '',"
            "  name_id INTEGER NOT NULL REFERENCES names(id),"
            "  status TEXT NOT NULL DEFAULT 'draft',"
            "  bill_date INTEGER NOT NULL,"
            "  due_date INTEGER,"
            "  terms TEXT NOT NULL DEFAULT '',"
            "  memo TEXT NOT NULL DEFAULT '',"
            "  post_tx_id INTEGER REFERENCES transactions(id),"
            "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
            "  deleted_at INTEGER);"
            "CREATE TABLE IF NOT EXISTS bill_lines("
            "  id INTEGER PRIMARY KEY,"
            "  bill_id INTEGER NOT NULL REFERENCES bills(id) ON DELETE CASCADE,"
            "  sort_order INTEGER NOT NULL DEFAULT 0,"
            "  description TEXT NOT NULL DEFAULT '',"
            "  quantity_e4 INTEGER NOT NULL DEFAULT 10000,"
            "  unit_price_e4 INTEGER NOT NULL DEFAULT 0,"
            "  amount_cents INTEGER NOT NULL DEFAULT 0,"
            "  account_id INTEGER NOT NULL REFERENCES accounts(id));"
            "CREATE TABLE IF NOT EXISTS bill_payments("
            "  id INTEGER PRIMARY KEY,"
            "  bill_id INTEGER NOT NULL REFERENCES bills(id) ON DELETE CASCADE,"
            "  tx_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,"
            "  amount_cents INTEGER NOT NULL,"
            "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
            "CREATE INDEX IF NOT EXISTS idx_bills_name ON bills(name_id);"
            "CREATE INDEX IF NOT EXISTS idx_bills_status ON bills(status) WHERE deleted_at IS NULL;"
            "CREATE INDEX IF NOT EXISTS idx_bill_lines_bill ON bill_lines(bill_id);"
            "CREATE INDEX IF NOT EXISTS idx_bill_payments_bill ON bill_payments(bill_id);"
            "CREATE INDEX IF NOT EXISTS idx_bill_payments_tx ON bill_payments(tx_id);") != 0)
        return -1;
    return adopt_role(db, 17, "ap", "type='liability' AND name='accounts payable' COLLATE NOCASE");
}

int step18(sqlite3* db) {
    // References bank_connections. Existing import rows keep a NULL connection.
    return add_column(db, 18, "imports", "conn_id", "INTEGER REFERENCES bank_connections(id)");
}

// Existing accounts get a NULL tax percent. That is the state apply_tax_pct_default looks for.
int step19(sqlite3* db) { return add_column(db, 19, "accounts", "tax_pct", "INTEGER"); }

int step20(sqlite3* db) {
    // Leads with account_id, then reconciliation_id and tx_id, so lookups by account alone can
    // also use it.
    return run(db, 20,
               "CREATE INDEX IF NOT EXISTS idx_splits_reconcile_account ON splits(account_id,reconciliation_id,tx_id)");
}

int step21(sqlite3* db) {
    // legacy_log_id is UNIQUE, so each old log row can be carried into at most one event. Entities
    // and changes point at their event and are declared to be deleted with it.
    return run(db, 21,
               "CREATE TABLE IF NOT EXISTS audit_events("
               "  id INTEGER PRIMARY KEY,"
               "  ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
               "  action TEXT NOT NULL,"
               "  actor_type TEXT NOT NULL DEFAULT 'local_user',"
               "  actor_id TEXT NOT NULL DEFAULT '',"
               "  actor_name TEXT NOT NULL DEFAULT 'Local user',"
               "  source TEXT NOT NULL DEFAULT 'ui',"
               "  operation_id TEXT NOT NULL DEFAULT '',"
               "  summary TEXT NOT NULL DEFAULT '',"
               "  reverses_event_id INTEGER REFERENCES audit_events(id),"
               "  legacy_log_id INTEGER UNIQUE REFERENCES action_log(id));"
               "CREATE TABLE IF NOT EXISTS audit_event_entities("
               "  event_id INTEGER NOT NULL REFERENCES audit_events(id) ON DELETE CASCADE,"
               "  entity_type TEXT NOT NULL,"
               "  entity_id INTEGER NOT NULL,"
               "  relationship TEXT NOT NULL DEFAULT 'primary',"
               "  PRIMARY KEY(event_id,entity_type,entity_id,relationship));"
               "CREATE TABLE IF NOT EXISTS audit_changes("
               "  id INTEGER PRIMARY KEY,"
               "  event_id INTEGER NOT NULL REFERENCES audit_events(id) ON DELETE CASCADE,"
               "  entity_type TEXT NOT NULL,"
               "  entity_id INTEGER NOT NULL,"
               "  field TEXT NOT NULL,"
               "  old_value TEXT,"
               "  new_value TEXT,"
               "  ordinal INTEGER NOT NULL DEFAULT 0);"
               "CREATE INDEX IF NOT EXISTS idx_audit_events_ts_id ON audit_events(ts DESC,id DESC);"
               "CREATE INDEX IF NOT EXISTS idx_audit_entities_lookup ON audit_event_entities(entity_type,entity_id,event_id DESC);"
               "CREATE INDEX IF NOT EXISTS idx_audit_changes_event ON audit_changes(event_id,ordinal,id);");
}

// Every existing event becomes an operation of its own, with the same id.
int step22(sqlite3* db) {
    if (run(db, 22,
            "CREATE TABLE IF NOT EXISTS audit_operations("
            "  id INTEGER PRIMARY KEY,"
            "  ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
            "  action TEXT NOT NULL,"
            "  actor_type TEXT NOT NULL DEFAULT 'local_user',"
            "  actor_id TEXT NOT NULL DEFAULT '',"
            "  actor_name TEXT NOT NULL DEFAULT 'Local user',"
            "  source TEXT NOT NULL DEFAULT 'ui',"
            "  external_operation_id TEXT NOT NULL DEFAULT '',"
            "  summary TEXT NOT NULL DEFAULT '',"
            "  reverses_operation_id INTEGER REFERENCES audit_operations(id),"
            "  legacy_batch_id INTEGER);") != 0)
        return -1;
    if (add_column(db, 22, "audit_events", "audit_operation_id", "INTEGER REFERENCES audit_operations(id)") != 0)
        return -1;
    // Each event becomes an operation with its own id. Its operation_id goes into
    // external_operation_id, and its reverses_event_id can serve as reverses_operation_id because
    // the ids match. INSERT OR IGNORE skips ids that are already copied, and the UPDATE only fills
    // NULL links, so running the step again changes nothing.
    return run(db, 22,
               "INSERT OR IGNORE INTO audit_operations(id, ts, action, actor_type, actor_id, actor_name, source, "
               "  external_operation_id, summary, reverses_operation_id) "
               "SELECT id, ts, action, actor_type, actor_id, actor_name, source, operation_id, summary, "
               "  reverses_event_id FROM audit_events ORDER BY id;"
               "UPDATE audit_events SET audit_operation_id=id WHERE audit_operation_id IS NULL;"
               "CREATE INDEX IF NOT EXISTS idx_audit_operations_ts_id ON audit_operations(ts DESC,id DESC);"
               "CREATE UNIQUE INDEX IF NOT EXISTS idx_audit_operations_legacy_batch ON audit_operations(legacy_batch_id) "
               "  WHERE legacy_batch_id IS NOT NULL;"
               "CREATE INDEX IF NOT EXISTS idx_audit_events_operation ON audit_events(audit_operation_id,id);");
}

// NOT NULL DEFAULT 0 gives every existing operation an undo_version of 0.
int step23(sqlite3* db) { return add_column(db, 23, "audit_operations", "undo_version", "INTEGER NOT NULL DEFAULT 0"); }

// The tables that existed before global ids; files that already have them
// (every file created since) skip the step.
constexpr const char* kGlobalIdTables[] = {
    "accounts", "names",          "import_profiles", "imports",          "transactions", "reconciliations",
    "splits",   "rules",          "rule_conditions", "bank_connections", "bank_accounts", "invoices",
    "invoice_lines", "invoice_payments", "bills", "bill_lines", "bill_payments",
};

int step24(sqlite3* db) {
    // The accounts table alone decides for all seventeen tables. If it has global_id, every table
    // is taken to have it and the step does nothing. Otherwise each table gets the column, index
    // and triggers, matched by id=NEW.id.
    if (has_column(db, "accounts", "global_id")) return 0;
    for (const char* table : kGlobalIdTables)
        if (add_global_id(db, 24, table, "id=NEW.id") != 0) return -1;
    return 0;
}

int step25(sqlite3* db) {
    // The entity_global_id columns default to '' on existing rows. The two reference ids stay
    // NULL.
    if (add_column(db, 25, "audit_event_entities", "entity_global_id", "TEXT NOT NULL DEFAULT ''") != 0) return -1;
    if (add_column(db, 25, "audit_changes", "entity_global_id", "TEXT NOT NULL DEFAULT ''") != 0) return -1;
    if (add_column(db, 25, "audit_changes", "old_ref_global_id", "TEXT") != 0) return -1;
    if (add_column(db, 25, "audit_changes", "new_ref_global_id", "TEXT") != 0) return -1;
    return add_column(db, 25, "audit_changes", "reference_type", "TEXT NOT NULL DEFAULT ''");
}

// Tables keyed by something other than an integer id; runs on every file.
int step26(sqlite3* db) {
    // The match picks the inserted row by each table's own key; account_profile_pref needs both
    // columns. plaid_category_map already has global_id from step 5, so add_column skips it, while
    // the fill, index and triggers use IF NOT EXISTS and run harmlessly.
    if (add_global_id(db, 26, "settings", "key=NEW.key") != 0) return -1;
    if (add_global_id(db, 26, "plaid_category_map", "plaid_category=NEW.plaid_category") != 0) return -1;
    return add_global_id(db, 26, "account_profile_pref", "account_id=NEW.account_id AND file_type=NEW.file_type");
}

int step27(sqlite3* db) {
    // One outbox row per audit operation, keyed by that operation's id. operation_id is unique and
    // state is limited by CHECK to reserved, accepted or blocked.
    return run(db, 27,
               "CREATE TABLE IF NOT EXISTS collab_outbox("
               "  audit_operation_id INTEGER PRIMARY KEY REFERENCES audit_operations(id) ON DELETE CASCADE,"
               "  operation_id TEXT NOT NULL UNIQUE,"
               "  state TEXT NOT NULL DEFAULT 'reserved' CHECK(state IN ('reserved','accepted','blocked')),"
               "  accepted_revision INTEGER NOT NULL DEFAULT 0,"
               "  last_error TEXT NOT NULL DEFAULT '',"
               "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));");
}

int step28(sqlite3* db) {
    // The singleton column is the primary key and must equal 1, so the replica state table holds
    // at most one row. Each applied commit must sit right after its parent; for example, parent 4
    // allows only revision 5.
    return run(db, 28,
               "CREATE TABLE IF NOT EXISTS collab_replica_state("
               "  singleton INTEGER PRIMARY KEY CHECK(singleton=1),"
               "  workspace_id TEXT NOT NULL,"
               "  revision INTEGER NOT NULL CHECK(revision>=0),"
               "  key_epoch INTEGER NOT NULL CHECK(key_epoch>=1),"
               "  last_operation_id TEXT NOT NULL DEFAULT '',"
               "  last_ciphertext_sha256 TEXT NOT NULL DEFAULT '',"
               "  updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
               "CREATE TABLE IF NOT EXISTS collab_applied_commits("
               "  workspace_id TEXT NOT NULL,"
               "  revision INTEGER NOT NULL CHECK(revision>0),"
               "  operation_id TEXT NOT NULL,"
               "  parent_revision INTEGER NOT NULL CHECK(parent_revision>=0 AND revision=parent_revision+1),"
               "  key_epoch INTEGER NOT NULL CHECK(key_epoch>=1),"
               "  ciphertext_sha256 TEXT NOT NULL,"
               "  direction TEXT NOT NULL CHECK(direction IN ('local','remote')),"
               "  actor_account_id TEXT NOT NULL DEFAULT '',"
               "  actor_device_id TEXT NOT NULL DEFAULT '',"
               "  applied_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
               "  PRIMARY KEY(workspace_id,revision),"
               "  UNIQUE(workspace_id,operation_id));");
}

int step29(sqlite3* db) {
    // The staged parent defaults to -1 and is the only one of the four counters allowed below
    // zero. Existing outbox rows take these defaults.
    if (add_column(db, 29, "collab_outbox", "first_parent_revision",
                   "INTEGER NOT NULL DEFAULT 0 CHECK(first_parent_revision>=0)") != 0)
        return -1;
    if (add_column(db, 29, "collab_outbox", "staged_parent_revision",
                   "INTEGER NOT NULL DEFAULT -1 CHECK(staged_parent_revision>=-1)") != 0)
        return -1;
    if (add_column(db, 29, "collab_outbox", "rebase_target_revision",
                   "INTEGER NOT NULL DEFAULT 0 CHECK(rebase_target_revision>=0)") != 0)
        return -1;
    return add_column(db, 29, "collab_outbox", "rebase_count", "INTEGER NOT NULL DEFAULT 0 CHECK(rebase_count>=0)");
}

int step30(sqlite3* db) {
    // The UNIQUE key records each pairing of a remote change (operation and index) with a local
    // change only once. The partial-less index orders open lookups by workspace, state and remote
    // revision.
    return run(db, 30,
               "CREATE TABLE IF NOT EXISTS collab_conflicts("
               "  id INTEGER PRIMARY KEY,"
               "  workspace_id TEXT NOT NULL,"
               "  remote_revision INTEGER NOT NULL CHECK(remote_revision>0),"
               "  remote_operation_id TEXT NOT NULL,"
               "  remote_change_index INTEGER NOT NULL CHECK(remote_change_index>=0),"
               "  local_audit_operation_id INTEGER NOT NULL REFERENCES audit_operations(id) ON DELETE CASCADE,"
               "  local_change_id INTEGER NOT NULL REFERENCES audit_changes(id) ON DELETE CASCADE,"
               "  entity_type TEXT NOT NULL,"
               "  entity_global_id TEXT NOT NULL,"
               "  local_field TEXT NOT NULL,"
               "  remote_field TEXT NOT NULL,"
               "  local_reference_type TEXT NOT NULL DEFAULT '',"
               "  remote_reference_type TEXT NOT NULL DEFAULT '',"
               "  local_old_value TEXT,"
               "  local_new_value TEXT,"
               "  remote_old_value TEXT,"
               "  remote_new_value TEXT,"
               "  state TEXT NOT NULL DEFAULT 'open' CHECK(state IN ('open','resolved')),"
               "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
               "  resolved_at INTEGER,"
               "  UNIQUE(workspace_id,remote_operation_id,remote_change_index,local_change_id));"
               "CREATE INDEX IF NOT EXISTS idx_collab_conflicts_open ON collab_conflicts(workspace_id,state,remote_revision,id);");
}

int step31(sqlite3* db) {
    // The CHECK limits resolution to '', keep_local or keep_remote, and skipped to 0 or 1.
    // Existing rows start at '' and 0.
    if (add_column(db, 31, "collab_conflicts", "resolution",
                   "TEXT NOT NULL DEFAULT '' CHECK(resolution IN ('','keep_local','keep_remote'))") != 0)
        return -1;
    return add_column(db, 31, "collab_outbox", "skipped", "INTEGER NOT NULL DEFAULT 0 CHECK(skipped IN (0,1))");
}

// Books with posted documents were kept on accrual; everything else on cash.
int step32(sqlite3* db) {
    // Each insert runs only when its key is absent. report_basis copies the bookkeeping value,
    // which the first insert has just made sure exists. For example, a file with one posted bill
    // gets "accrual" for both.
    return run(db, 32,
               "INSERT INTO settings(key, value) SELECT 'bookkeeping', "
               "  CASE WHEN EXISTS(SELECT 1 FROM invoices WHERE post_tx_id IS NOT NULL) "
               "         OR EXISTS(SELECT 1 FROM bills WHERE post_tx_id IS NOT NULL) "
               "       THEN 'accrual' ELSE 'cash' END "
               "WHERE NOT EXISTS(SELECT 1 FROM settings WHERE key='bookkeeping');"
               "INSERT INTO settings(key, value) SELECT 'report_basis', "
               "  (SELECT value FROM settings WHERE key='bookkeeping') "
               "WHERE NOT EXISTS(SELECT 1 FROM settings WHERE key='report_basis');");
}

int step33(sqlite3* db) {
    // payment_tx_id is UNIQUE, so a payment transaction can sit in at most one deposit. Deleting
    // either transaction is declared to remove the item.
    return run(db, 33,
               "CREATE TABLE IF NOT EXISTS deposit_items("
               "  id INTEGER PRIMARY KEY,"
               "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
               "  deposit_tx_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,"
               "  payment_tx_id INTEGER NOT NULL UNIQUE REFERENCES transactions(id) ON DELETE CASCADE,"
               "  amount_cents INTEGER NOT NULL,"
               "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
               "CREATE INDEX IF NOT EXISTS idx_deposit_items_deposit ON deposit_items(deposit_tx_id);");
}

int step34(sqlite3* db) {
    // The new tables carry global_id as a column default, not through the triggers of
    // add_global_id. The invoice link column and its partial index follow.
    if (run(db, 34,
            "CREATE TABLE IF NOT EXISTS estimates("
            "  id INTEGER PRIMARY KEY,"
            "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
            "  number TEXT NOT NULL,"
            "  name_id INTEGER NOT NULL REFERENCES names(id),"
            "  status TEXT NOT NULL DEFAULT 'draft',"
            "  issue_date INTEGER NOT NULL,"
            "  expiry_date INTEGER,"
            "  memo TEXT NOT NULL DEFAULT '',"
            "  bill_to TEXT NOT NULL DEFAULT '',"
            "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
            "  deleted_at INTEGER);"
            "CREATE TABLE IF NOT EXISTS estimate_lines("
            "  id INTEGER PRIMARY KEY,"
            "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
            "  estimate_id INTEGER NOT NULL REFERENCES estimates(id) ON DELETE CASCADE,"
            "  sort_order INTEGER NOT NULL DEFAULT 0,"
            "  description TEXT NOT NULL DEFAULT '',"
            "  quantity_e4 INTEGER NOT NULL DEFAULT 10000,"
            "  unit_price_e4 INTEGER NOT NULL DEFAULT 0,"
            "  amount_cents INTEGER NOT NULL DEFAULT 0,"
            "  account_id INTEGER NOT NULL REFERENCES accounts(id));"
            "CREATE INDEX IF NOT EXISTS idx_estimates_name ON estimates(name_id);"
            "CREATE INDEX IF NOT EXISTS idx_estimate_lines_est ON estimate_lines(estimate_id);") != 0)
        return -1;
    if (add_column(db, 34, "invoices", "estimate_id", "INTEGER REFERENCES estimates(id)") != 0) return -1;
    return run(db, 34,
               "CREATE INDEX IF NOT EXISTS idx_invoices_estimate ON invoices(estimate_id) WHERE estimate_id IS NOT NULL");
}

int step35(sqlite3* db) {
    // tx_id is UNIQUE in credit_applications, so each transaction applies at most one credit.
    // Lines and applications are declared to be removed with their credit.
    return run(db, 35,
               "CREATE TABLE IF NOT EXISTS customer_credits("
               "  id INTEGER PRIMARY KEY,"
               "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
               "  kind TEXT NOT NULL DEFAULT 'memo',"
               "  number TEXT NOT NULL DEFAULT '',"
               "  name_id INTEGER NOT NULL REFERENCES names(id),"
               "  status TEXT NOT NULL DEFAULT 'draft',"
               "  issue_date INTEGER NOT NULL,"
               "  memo TEXT NOT NULL DEFAULT '',"
               "  bill_to TEXT NOT NULL DEFAULT '',"
               "  post_tx_id INTEGER REFERENCES transactions(id),"
               "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
               "  deleted_at INTEGER);"
               "CREATE TABLE IF NOT EXISTS credit_lines("
               "  id INTEGER PRIMARY KEY,"
               "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
               "  credit_id INTEGER NOT NULL REFERENCES customer_credits(id) ON DELETE CASCADE,"
               "  sort_order INTEGER NOT NULL DEFAULT 0,"
               "  description TEXT NOT NULL DEFAULT '',"
               "  quantity_e4 INTEGER NOT NULL DEFAULT 10000,"
               "  unit_price_e4 INTEGER NOT NULL DEFAULT 0,"
               "  amount_cents INTEGER NOT NULL DEFAULT 0,"
               "  account_id INTEGER NOT NULL REFERENCES accounts(id));"
               "CREATE TABLE IF NOT EXISTS credit_applications("
               "  id INTEGER PRIMARY KEY,"
               "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
               "  credit_id INTEGER NOT NULL REFERENCES customer_credits(id) ON DELETE CASCADE,"
               "  tx_id INTEGER NOT NULL UNIQUE REFERENCES transactions(id) ON DELETE CASCADE,"
               "  amount_cents INTEGER NOT NULL,"
               "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
               "CREATE INDEX IF NOT EXISTS idx_customer_credits_name ON customer_credits(name_id);"
               "CREATE INDEX IF NOT EXISTS idx_customer_credits_tx ON customer_credits(post_tx_id);"
               "CREATE INDEX IF NOT EXISTS idx_credit_lines_credit ON credit_lines(credit_id);"
               "CREATE INDEX IF NOT EXISTS idx_credit_applications_credit ON credit_applications(credit_id);");
}

// Existing accounts get a NULL section, the same value the seed uses for main-section accounts.
int step36(sqlite3* db) { return add_column(db, 36, "accounts", "report_section", "TEXT"); }

int step37(sqlite3* db) { return add_column(db, 37, "transactions", "duplicate_of", "INTEGER"); }

constexpr const char* kLineTables[] = {"invoice_lines", "estimate_lines", "credit_lines"};
constexpr const char* kTaxedDocuments[] = {"invoices", "estimates", "customer_credits"};

int step38(sqlite3* db) {
    // Both unique indexes skip archived products, so an archived name or sku can be reused. The
    // sku index also skips '', so any number of active products can have no sku.
    if (run(db, 38,
            "CREATE TABLE IF NOT EXISTS products("
            "  id INTEGER PRIMARY KEY,"
            "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
            "  name TEXT NOT NULL,"
            "  sku TEXT NOT NULL DEFAULT '',"
            "  description TEXT NOT NULL DEFAULT '',"
            "  unit_price_e4 INTEGER NOT NULL DEFAULT 0,"
            "  income_account_id INTEGER REFERENCES accounts(id),"
            "  taxable INTEGER NOT NULL DEFAULT 1,"
            "  archived_at INTEGER,"
            "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_products_active_name ON products(name COLLATE NOCASE) "
            "  WHERE archived_at IS NULL;"
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_products_active_sku ON products(sku COLLATE NOCASE) "
            "  WHERE archived_at IS NULL AND sku != '';") != 0)
        return -1;
    // Each line table gets a product link declared ON DELETE RESTRICT.
    for (const char* table : kLineTables)
        if (add_column(db, 38, table, "product_id", "INTEGER REFERENCES products(id) ON DELETE RESTRICT") != 0)
            return -1;
    return 0;
}

int step39(sqlite3* db) {
    // The default index is unique over is_default, but only for rows with is_default=1 that are
    // not archived. That allows at most one active default rate.
    if (run(db, 39,
            "CREATE TABLE IF NOT EXISTS tax_rates("
            "  id INTEGER PRIMARY KEY,"
            "  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,"
            "  name TEXT NOT NULL,"
            "  rate_e4 INTEGER NOT NULL DEFAULT 0,"
            "  is_default INTEGER NOT NULL DEFAULT 0,"
            "  archived_at INTEGER,"
            "  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_tax_rates_active_name ON tax_rates(name COLLATE NOCASE) "
            "  WHERE archived_at IS NULL;"
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_tax_rates_default ON tax_rates(is_default) "
            "  WHERE is_default = 1 AND archived_at IS NULL;") != 0)
        return -1;
    if (add_column(db, 39, "names", "tax_exempt", "INTEGER NOT NULL DEFAULT 0") != 0) return -1;
    if (add_column(db, 39, "names", "default_tax_rate_id", "INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT") != 0)
        return -1;
    // Four columns per document table. || stops at the first failing add_column, and the step
    // returns -1.
    for (const char* table : kTaxedDocuments) {
        if (add_column(db, 39, table, "tax_rate_id", "INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT") != 0 ||
            add_column(db, 39, table, "tax_rate_name", "TEXT NOT NULL DEFAULT ''") != 0 ||
            add_column(db, 39, table, "tax_rate_e4", "INTEGER NOT NULL DEFAULT 0") != 0 ||
            add_column(db, 39, table, "tax_cents", "INTEGER NOT NULL DEFAULT 0") != 0)
            return -1;
    }
    // Existing lines start as not taxable (0). This differs from a product's default of 1.
    for (const char* table : kLineTables)
        if (add_column(db, 39, table, "taxable", "INTEGER NOT NULL DEFAULT 0") != 0) return -1;
    return 0;
}

int step40(sqlite3* db) {
    // Two columns each on invoices and estimates. A column that is already present is skipped.
    for (const char* table : {"invoices", "estimates"}) {
        if (add_column(db, 40, table, "last_emailed_at", "INTEGER") != 0 ||
            add_column(db, 40, table, "last_emailed_to", "TEXT NOT NULL DEFAULT ''") != 0)
            return -1;
    }
    return 0;
}

using StepFn = int (*)(sqlite3*);
constexpr int kFirstLateStep = 12;
// Step n sits at index n-12; for example, step 40 is index 28.
const StepFn kLateSteps[] = {
    step12, step13, step14, step15, step16, step17, step18, step19, step20, step21,
    step22, step23, step24, step25, step26, step27, step28, step29, step30, step31,
    step32, step33, step34, step35, step36, step37, step38, step39, step40,
};
// With kFirstLateStep at 12 and 29 entries, 12+29-1 gives 40. This ties the table to
// kSchemaVersion at compile time.
static_assert(kFirstLateStep + std::size(kLateSteps) - 1 == kSchemaVersion, "a step per version");

}  // namespace

int db_user_version(sqlite3* db) {
    // A file never stamped reads 0. A failing query also reads 0.
    return static_cast<int>(query_int(db, "PRAGMA user_version"));
}

// The file's stamp decides where to start. Each step runs only if the stamp is below its version,
// and the file is stamped right after that step succeeds. The first failure returns -1 with the
// last-error text set.
int db_migrate(sqlite3* db) {
    int version = db_user_version(db);
    // A newer file is refused before anything is changed.
    if (version > kSchemaVersion) {
        db_set_last_error(
            "This company file was created with a newer version of Kesta (file schema v%d, this app supports v%d)."
            "\n\nPlease update Kesta to open this file.",
            version, kSchemaVersion);
        return -1;
    }

    // Version 0 means the file predates stamping. The only change made is adding sign to an
    // existing category_rules table that lacks it. The file is then stamped 1.
    if (version < 1) {
        if (has_table(db, "category_rules") && !has_column(db, "category_rules", "sign") &&
            run(db, 1, "ALTER TABLE category_rules ADD COLUMN sign TEXT NOT NULL DEFAULT 'any'") != 0)
            return -1;
        if (set_version(db, 1) != 0) return -1;
        version = 1;
    }

    for (const EarlyStep& step : kEarlySteps) {
        if (version >= step.version) continue;
        // An early-step failure is printed once with its own prefix and then again through
        // step_failed.
        if (sqlite3_exec(db, step.sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            const char* message = sqlite3_errmsg(db);
            fprintf(stderr, "migration v%d failed: %s\n", step.version, message ? message : "(unknown)");
            step_failed(step.version, message);
            return -1;
        }
        // Stamping after every step means the next call skips each step at or below the stamp.
        if (set_version(db, step.version) != 0) return -1;
        version = step.version;
    }

    for (int step = kFirstLateStep; step <= kSchemaVersion; step++) {
        if (version >= step) continue;
        // step-kFirstLateStep maps the version to its table entry; for example, step 12 is entry
        // 0.
        if (kLateSteps[step - kFirstLateStep](db) != 0) return -1;
        if (set_version(db, step) != 0) return -1;
        version = step;
    }
    return 0;
}

}  // namespace kesta
