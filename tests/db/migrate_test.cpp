// Migrating company files of earlier versions: every fixture reaches the
// shape of a new file (apart from the global-id differences old files keep),
// and each step moves the data placed in front of it.

#include "db/migrate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "db/connection.h"
#include "db/open.h"
#include "support/company_schema.h"
#include "support/legacy_books.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using test::LegacyOrigin;

// A plain connection to a fixture, outside the process's company-file state.
class RawDb {
public:
    // A failed open only records a non-fatal failure, so the test goes on and the queries that
    // follow report their own errors instead of stopping here.
    explicit RawDb(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
    }
    // Closes whatever handle the open left behind, including the one SQLite hands back after a
    // failed open.
    ~RawDb() { sqlite3_close(db_); }
    // Copying is deleted so that two objects never close the same handle.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    sqlite3* db() const { return db_; }
    // Runs one or more semicolon-separated statements in a single call, which lets a fixture's
    // whole insert script go through at once.
    void exec(const std::string& sql) const {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The failing SQL is printed with SQLite's message so the broken statement of a long
            // script can be found; "?" covers an error that came without text.
            ADD_FAILURE() << sql << ": " << (err ? err : "?");
            sqlite3_free(err);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

std::string scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "error: " + std::string(sqlite3_errmsg(db));
    // Only the first row is read; any further rows are dropped when the statement is finalized.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

// All rows of a query, columns joined by '|' and rows by ';'.
std::string rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "error: " + std::string(sqlite3_errmsg(db));
    std::string out;
    // For example, rows (1, NULL) and (2, 'x') give "1|NULL;2|x".
    while (sqlite3_step(st) == SQLITE_ROW) {
        // The separator goes before every row but the first, so one row has no trailing ';' and no
        // rows give "".
        if (!out.empty()) out += ";";
        for (int i = 0; i < sqlite3_column_count(st); i++) {
            if (i) out += "|";
            const unsigned char* t = sqlite3_column_text(st, i);
            // NULL is written as the word NULL while empty text stays empty, so "||NULL" reads as
            // two empty strings followed by a NULL.
            out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
    }
    sqlite3_finalize(st);
    return out;
}

// Builds the reference shape from a file that db_open creates from nothing; the temporary folder
// disappears when the function returns, but the shape is a value and outlives it.
test::SchemaShape new_file_shape() {
    test::TempDir dir;
    std::string path = dir.file("new.kesta");
    EXPECT_EQ(db_open(path.c_str()), 0) << db_last_error();
    test::SchemaShape shape = test::schema_shape(db_conn());
    // Closing frees the process-wide connection for the next db_open.
    db_close();
    return shape;
}

// Every fixture of one test lives in the test's own temporary folder, and TearDown closes the
// shared connection even when an assertion left the test early.
class MigrateTest : public ::testing::Test {
protected:
    // A fixture at version, with the rows of `sql` placed in it.
    std::string fixture(int version, const std::string& sql = "", LegacyOrigin origin = LegacyOrigin::kOlderFile) {
        // The counter keeps two fixtures of the same version apart, and with them their backup
        // names; the third fixture of a test, at version 14, becomes "v14-3.kesta".
        std::string path = dir_.file("v" + std::to_string(version) + "-" + std::to_string(++count_) + ".kesta");
        test::make_legacy_books(path, version, origin);
        if (!sql.empty()) {
            // The raw connection closes at the end of this block, before the path is handed to
            // db_open.
            RawDb raw(path);
            raw.exec(sql);
        }
        return path;
    }
    // Opens (and so migrates) path; fails the test when the open fails.
    sqlite3* open(const std::string& path) {
        // db_open returns 0 on success; a failure is only recorded here, so callers still check
        // the returned handle with ASSERT_NE against nullptr.
        EXPECT_EQ(db_open(path.c_str()), 0) << db_last_error();
        return db_conn();
    }
    void TearDown() override { db_close(); }

    test::TempDir dir_;
    int count_ = 0;
};

TEST_F(MigrateTest, EveryVersionReachesTheShapeOfANewFile) {
    const test::SchemaShape want = new_file_shape();
    // Each listed version gets its own fixture, and every one must end at user_version 40.
    for (int version : {0, 1, 3, 4, 6, 10, 11, 13, 14, 15, 17, 21, 22, 23, 24, 25, 26, 30, 31, 34, 35, 38, 39}) {
        // Failures inside the loop name the version that produced them.
        SCOPED_TRACE("version " + std::to_string(version));
        std::string path = fixture(version);
        sqlite3* db = open(path);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(scalar(db, "PRAGMA user_version"), "40");
        EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
        // Only the differences that expected_migration_differences allows for this version may
        // remain between the migrated shape and a new file.
        EXPECT_EQ(test::shape_differences(test::schema_shape(db), want), test::expected_migration_differences(version));
        // The legacy rule tables are gone and so is every leftover of a rebuild.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                             "('category_rules','name_rules','invoices_v15')"),
                  "0");
        // Closed before the backup is read and before the next iteration opens another file.
        db_close();

        // The file as it was is kept beside it, once.
        std::string backup = path + ".pre-migration-v" + std::to_string(version) + ".bak";
        ASSERT_TRUE(std::filesystem::exists(backup));
        RawDb kept(backup);
        // The backup still reports the old user_version, which shows it is the file as it stood
        // before migration.
        EXPECT_EQ(scalar(kept.db(), "PRAGMA user_version"), std::to_string(version));
    }
}

// A file created by the previous version differs from a new one only by
// what the last step adds, so after it the schema text is the same.
TEST_F(MigrateTest, AFileCreatedByTheLastVersionEndsIdenticalToANewFile) {
    // kCreatedNew builds a version-39 file as a new file of that version would have been made, not
    // as one migrated from older versions.
    sqlite3* db = open(fixture(39, "", LegacyOrigin::kCreatedNew));
    ASSERT_NE(db, nullptr);
    // The comparison is exact, object by object, against the declared schema.
    EXPECT_EQ(test::schema_objects(db), test::declared_objects());
}

// One early file carries rows in front of every step that moves data.
TEST_F(MigrateTest, StepsMoveTheRowsOfAnEarlyFile) {
    // Accounts 9 and 11 are deliberate duplicates of role names, and invoice 3 is deleted while
    // pointing at a payment, to test the edge cases of the role and payment steps.
    std::string path = fixture(0, R"SQL(
        INSERT INTO accounts(id, name, type, parent_id) VALUES
          (1, 'Checking', 'asset', NULL), (2, 'Salary', 'income', NULL), (3, 'Food', 'expense', NULL),
          (4, 'Uncategorized Income', 'income', NULL), (5, 'Uncategorized Expense', 'expense', NULL),
          (6, 'Old misc', 'expense', 5), (7, 'Groceries', 'expense', 3),
          (8, 'Accounts Receivable', 'asset', NULL), (9, 'ACCOUNTS RECEIVABLE', 'asset', NULL),
          (10, 'accounts payable', 'liability', NULL), (11, 'Uncategorized Income', 'income', 2);
        INSERT INTO names(id, name, default_account_id) VALUES (1, 'Employer', 2), (2, 'Grocer', 3), (3, 'Nobody', NULL);
        INSERT INTO category_rules(id, pattern, account_id) VALUES (1, 'COFFEE', 3), (2, 'PAYROLL', 2);
        INSERT INTO name_rules(id, pattern, name_id) VALUES (1, 'ACME', 1);
        INSERT INTO transactions(id, date, memo) VALUES (1, 20190105, 'Invoice 1000'), (2, 20190110, 'Payment'),
          (3, 20190111, 'Cash payment');
        INSERT INTO splits(tx_id, account_id, amount_cents) VALUES (1, 8, 12500), (1, 2, -12500),
          (2, 1, 12500), (2, 8, -12500), (3, 1, 300), (3, 2, -300);
        INSERT INTO invoices(id, number, name_id, status, issue_date, post_tx_id, payment_tx_id, deleted_at) VALUES
          (1, '1000', 1, 'paid', 20190105, 1, 2, NULL), (2, '1001', 1, 'paid', 20190106, NULL, 3, NULL),
          (3, '1002', 1, 'sent', 20190107, NULL, 2, 1560000000), (4, '1003', 1, 'draft', 20190108, NULL, NULL, NULL);
        INSERT INTO invoice_lines(invoice_id, description, amount_cents, account_id) VALUES (1, 'Work', 12500, 2);
        INSERT INTO settings(key, value) VALUES ('company_name', 'Early Books');
    )SQL");
    // A single open runs every step from 0 to 40 on this file.
    sqlite3* db = open(path);
    ASSERT_NE(db, nullptr);

    // Steps 1 and 11: old rules, category rules first, name rules after them.
    EXPECT_EQ(rows(db, "SELECT id, action_type, account_id, name_id, sign FROM rules WHERE id<=3 ORDER BY id"),
              "1|category|3|NULL|any;2|category|2|NULL|any;3|payee|NULL|1|any");
    EXPECT_EQ(rows(db, "SELECT rule_id, field, operator, negate, value FROM rule_conditions WHERE rule_id<=3 ORDER BY rule_id"),
              "1|description|contains|0|COFFEE;2|description|contains|0|PAYROLL;3|description|contains|0|ACME");
    // Step 10: nothing stays under an uncategorized account.
    EXPECT_EQ(rows(db, "SELECT id, parent_id FROM accounts WHERE id IN (6,7,11) ORDER BY id"), "6|NULL;7|3;11|2");
    // Step 12: default accounts became rules on the payee, by the account's type.
    EXPECT_EQ(rows(db, "SELECT r.account_id, r.sign, c.field, c.operator, c.value FROM rules r "
                       "JOIN rule_conditions c ON c.rule_id=r.id WHERE r.id>3 ORDER BY r.id"),
              "2|positive|payee|equals|1;3|negative|payee|equals|2");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('names') WHERE name='default_account_id'"), "0");
    // Steps 13 and 17: roles by name; a second receivables account keeps none.
    // (the open then adds the roles the books still lack, as new accounts after these)
    EXPECT_EQ(rows(db, "SELECT id, system_role FROM accounts WHERE system_role IS NOT NULL AND id<=11 ORDER BY id"),
              "4|uncat_income;5|uncat_expense;8|ar;10|ap");
    // Step 15: payments out of payment_tx_id, paid invoices back to sent.
    EXPECT_EQ(rows(db, "SELECT invoice_id, tx_id, amount_cents FROM invoice_payments ORDER BY invoice_id"),
              "1|2|12500;2|3|0");
    EXPECT_EQ(rows(db, "SELECT id, status FROM invoices ORDER BY id"), "1|sent;2|sent;3|sent;4|draft");
    // The line of invoice 1 survives the rebuild of the invoice tables.
    EXPECT_EQ(scalar(db, "SELECT description FROM invoice_lines WHERE invoice_id=1"), "Work");
    // Steps 24 and 26: every row has a global id of its own.
    for (const std::string& table : test::pre_global_id_tables()) {
        // A valid global id is exactly 32 characters, all lowercase hex; the GLOB pattern matches
        // any character outside 0-9 and a-f.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM " + table +
                                 " WHERE global_id IS NULL OR length(global_id)<>32 OR global_id GLOB '*[^0-9a-f]*'"),
                  "0")
            << table;
        // A nonzero difference between the row count and the distinct count would mean two rows
        // share an id; NULLs are already ruled out by the query above.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*)-COUNT(DISTINCT global_id) FROM " + table), "0") << table;
    }
    // Settings are checked apart from the listed tables, by requiring every settings row to have a
    // 32-character id.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM settings WHERE length(global_id)=32"),
              scalar(db, "SELECT COUNT(*) FROM settings"));
    // Step 32: a posted invoice means accrual books.
    EXPECT_EQ(rows(db, "SELECT key, value FROM settings WHERE key IN ('bookkeeping','report_basis') ORDER BY key"),
              "bookkeeping|accrual;report_basis|accrual");
    EXPECT_EQ(scalar(db, "SELECT value FROM settings WHERE key='company_name'"), "Early Books");
}

// Name 7's default account is income, so the rule gets sign positive, matches the payee equal to
// "7" and is not negated.
TEST_F(MigrateTest, NameDefaultAccountsBecomeRules) {
    sqlite3* db = open(fixture(11, R"SQL(
        INSERT INTO accounts(id, name, type) VALUES (1, 'Consulting', 'income');
        INSERT INTO names(id, name, default_account_id) VALUES (7, 'Client Co', 1);
    )SQL"));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(rows(db, "SELECT r.action_type, r.account_id, r.sign, c.field, c.operator, c.negate, c.value "
                       "FROM rules r JOIN rule_conditions c ON c.rule_id=r.id"),
              "category|1|positive|payee|equals|0|7");
}

// The amount comes out as 4000 and not 0 because transaction 1 takes 4000 out of account 2, the
// account with the ar role.
TEST_F(MigrateTest, AnInvoicePaidThroughItsPaymentColumnGetsAPaymentRow) {
    sqlite3* db = open(fixture(14, R"SQL(
        INSERT INTO accounts(id, name, type, system_role) VALUES (1, 'Bank', 'asset', NULL), (2, 'AR', 'asset', 'ar');
        INSERT INTO names(id, name) VALUES (1, 'Client');
        INSERT INTO transactions(id, date) VALUES (1, 20200101);
        INSERT INTO splits(tx_id, account_id, amount_cents) VALUES (1, 1, 4000), (1, 2, -4000);
        INSERT INTO invoices(id, number, name_id, status, issue_date, payment_tx_id, bill_to)
          VALUES (1, '1000', 1, 'paid', 20200101, 1, 'Client Street 1');
    )SQL"));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(rows(db, "SELECT invoice_id, tx_id, amount_cents FROM invoice_payments"), "1|1|4000");
    // The paid status becomes sent, and bill_to survives the step that drops payment_tx_id.
    EXPECT_EQ(rows(db, "SELECT status, bill_to FROM invoices"), "sent|Client Street 1");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE name='payment_tx_id'"), "0");
}

TEST_F(MigrateTest, AuditEventsBecomeOperations) {
    sqlite3* db = open(fixture(21, R"SQL(
        INSERT INTO audit_events(id, ts, action, actor_id, source, operation_id, summary, reverses_event_id)
          VALUES (1, 1600000000, 'account.create', 'u1', 'ui', 'op-a', 'Created account', NULL),
                 (2, 1600000100, 'undo', 'u1', 'undo', 'op-b', 'Undid', 1);
        INSERT INTO audit_changes(event_id, entity_type, entity_id, field, new_value) VALUES (1, 'account', 1, 'name', 'Bank');
    )SQL"));
    ASSERT_NE(db, nullptr);
    // Each event becomes an operation with the same id. Its text operation_id moves to
    // external_operation_id, reverses_event_id 1 becomes reverses_operation_id 1, and undo_version
    // starts at 0.
    EXPECT_EQ(rows(db, "SELECT id, ts, action, actor_id, source, external_operation_id, summary, reverses_operation_id, "
                       "undo_version FROM audit_operations ORDER BY id"),
              "1|1600000000|account.create|u1|ui|op-a|Created account|NULL|0;"
              "2|1600000100|undo|u1|undo|op-b|Undid|1|0");
    EXPECT_EQ(rows(db, "SELECT id, audit_operation_id FROM audit_events ORDER BY id"), "1|1;2|2");
    // The existing change row gets empty strings for the two new global-id and reference columns
    // and NULL for the old reference.
    EXPECT_EQ(rows(db, "SELECT entity_global_id, reference_type, old_ref_global_id FROM audit_changes"), "||NULL");
}

TEST_F(MigrateTest, FilesWithoutGlobalIdsGetThemOnEveryRow) {
    // The rows must give every table in pre_global_id_tables at least one row, because the loop
    // below refuses an empty table.
    sqlite3* db = open(fixture(23, R"SQL(
        INSERT INTO accounts(id, name, type) VALUES (1, 'Bank', 'asset'), (2, 'Food', 'expense');
        INSERT INTO names(id, name) VALUES (1, 'Grocer');
        INSERT INTO import_profiles(id, name, date_col, amount_col, desc_col) VALUES (1, 'Bank CSV', 'A', 'B', 'C');
        INSERT INTO imports(id, profile_id) VALUES (1, 1);
        INSERT INTO transactions(id, date, import_id) VALUES (1, 20210101, 1);
        INSERT INTO reconciliations(id, account_id, statement_date, statement_balance_cents) VALUES (1, 1, 20210131, 0);
        INSERT INTO splits(tx_id, account_id, amount_cents, reconciliation_id) VALUES (1, 1, -900, 1), (1, 2, 900, NULL);
        INSERT INTO rules(id, action_type, account_id) VALUES (1, 'category', 2);
        INSERT INTO rule_conditions(rule_id, field, operator, value) VALUES (1, 'description', 'contains', 'MART');
        INSERT INTO bank_connections(id, plaid_item_id) VALUES (1, 'item-1');
        INSERT INTO bank_accounts(connection_id, plaid_account_id, kesta_account_id) VALUES (1, 'acct-1', 1);
        INSERT INTO invoices(id, number, name_id, issue_date) VALUES (1, '1000', 1, 20210101);
        INSERT INTO invoice_lines(invoice_id, account_id) VALUES (1, 2);
        INSERT INTO invoice_payments(invoice_id, tx_id, amount_cents) VALUES (1, 1, 900);
        INSERT INTO bills(id, name_id, bill_date) VALUES (1, 1, 20210101);
        INSERT INTO bill_lines(bill_id, account_id) VALUES (1, 2);
        INSERT INTO bill_payments(bill_id, tx_id, amount_cents) VALUES (1, 1, 900);
    )SQL"));
    ASSERT_NE(db, nullptr);
    for (const std::string& table : test::pre_global_id_tables()) {
        SCOPED_TRACE(table);
        // A table with no rows would pass the id checks trivially, so each table must be non-empty
        // first.
        EXPECT_NE(scalar(db, "SELECT COUNT(*) FROM " + table), "0");
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM " + table +
                                 " WHERE global_id IS NULL OR length(global_id)<>32 OR global_id GLOB '*[^0-9a-f]*'"),
                  "0");
        // Both triggers must exist for every table, named trg_<table>_global_id_insert and
        // trg_<table>_global_id_immutable.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN ('trg_" + table +
                                 "_global_id_insert','trg_" + table + "_global_id_immutable')"),
                  "2");
    }
    // The added column has no default: the trigger fills new rows.
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO accounts(name, type) VALUES('Savings', 'asset')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The insert named no global_id, yet the row has a 32-character one, filled in by the insert
    // trigger.
    EXPECT_EQ(scalar(db, "SELECT length(global_id) FROM accounts WHERE name='Savings'"), "32");
    EXPECT_NE(sqlite3_exec(db, "UPDATE accounts SET global_id='x' WHERE id=1", nullptr, nullptr, nullptr), SQLITE_OK);
    // The message is read from the same connection right after the failed update, so it is the one
    // the immutable trigger raised.
    EXPECT_STREQ(sqlite3_errmsg(db), "global_id is immutable");
}

TEST_F(MigrateTest, BookkeepingFollowsPostedDocuments) {
    struct Case {
        const char* rows;
        const char* expected;
    };
    // A posted bill means accrual, an unposted one means cash, and a bookkeeping value already set
    // wins over a posted bill. When only bookkeeping is set, report_basis follows it; two values
    // already set are both kept, even when they differ.
    const Case cases[] = {
        {"INSERT INTO bills(name_id, bill_date, post_tx_id) VALUES (1, 20220101, 1);", "accrual|accrual"},
        {"INSERT INTO bills(name_id, bill_date) VALUES (1, 20220101);", "cash|cash"},
        {"INSERT INTO bills(name_id, bill_date, post_tx_id) VALUES (1, 20220101, 1);"
         "INSERT INTO settings(key, value) VALUES ('bookkeeping', 'cash');",
         "cash|cash"},
        {"INSERT INTO settings(key, value) VALUES ('bookkeeping', 'accrual'), ('report_basis', 'cash');",
         "accrual|cash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        // Every case gets a fresh version-31 fixture that has vendor 1 and transaction 1, so
        // post_tx_id 1 points at a real row.
        sqlite3* db = open(fixture(31, std::string("INSERT INTO names(id, name) VALUES (1, 'Vendor');"
                                                   "INSERT INTO transactions(id, date) VALUES (1, 20220101);") +
                                           c.rows));
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(scalar(db, "SELECT (SELECT value FROM settings WHERE key='bookkeeping') || '|' || "
                             "(SELECT value FROM settings WHERE key='report_basis')"),
                  c.expected);
        // Closed so that the next case's open does not inherit this connection.
        db_close();
    }
}

// A new file runs every step: the legacy payee column comes and goes, and
// only the keyed tables carry global-id triggers.
TEST_F(MigrateTest, NewFilesRunEveryStep) {
    test::TempDir dir;
    sqlite3* db = open(dir.file("fresh.kesta"));
    ASSERT_NE(db, nullptr);
    // The legacy payee column, added and then removed by the steps, is absent in the end.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('names') WHERE name='default_account_id'"), "0");
    // Ordered by table name, so three triggers give the three names joined in alphabetical order.
    EXPECT_EQ(rows(db, "SELECT tbl_name FROM sqlite_master WHERE type='trigger' AND name LIKE '%_insert' ORDER BY tbl_name"),
              "account_profile_pref;plaid_category_map;settings");
    // A new file has no posted documents, so both settings start as cash.
    EXPECT_EQ(rows(db, "SELECT key, value FROM settings ORDER BY key"), "bookkeeping|cash;report_basis|cash");
}

// A process killed at any moment of a migration leaves the file whole at
// its old version or at the new one; the next open finishes the job.
TEST(MigrateCrashTest, AKilledMigrationLeavesTheFileWholeAtOneVersion) {
    namespace fs = std::filesystem;
    // The master is filled once at version 21, and each run migrates its own copy.
    test::TempDir dir;
    std::string master = dir.file("master.kesta");
    test::make_legacy_books(master, 21);
    {
        // Enough rows that giving each a global id takes a while and spills
        // uncommitted pages to the log.
        RawDb raw(master);
        // The script makes 20000 transactions with two splits each, 40000 in all, and 5000 audit
        // events; the later checks count against these totals.
        raw.exec(R"SQL(
            INSERT INTO accounts(id, name, type) VALUES (1, 'Bank', 'asset'), (2, 'Food', 'expense');
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000)
              INSERT INTO transactions(id, date, memo) SELECT i, 20200101 + i % 28, 'Purchase number ' || i FROM n;
            INSERT INTO splits(tx_id, account_id, amount_cents) SELECT id, 1, -(id % 5000) FROM transactions;
            INSERT INTO splits(tx_id, account_id, amount_cents) SELECT id, 2, id % 5000 FROM transactions;
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000)
              INSERT INTO audit_events(id, action, summary) SELECT i, 'transaction.create', 'Created ' || i FROM n;
        )SQL");
    }
    // The schema before migration is kept so that any copy left at version 21 can be compared to
    // it object by object.
    std::map<std::string, std::string> old_objects;
    {
        RawDb raw(master);
        old_objects = test::schema_objects(raw.db());
    }

    // This counts the runs whose kill landed during the migration's write; only those test that a
    // partly written log is thrown away.
    int killed_midway = 0;
    int run = 0;
    // -1: kill as soon as the migration has written pages to the log, which
    // lands mid-way whatever the load of the machine; then fixed delays.
    for (int delay_ms : {-1, 0, 10, 30, 60, 120, 240, 480, 960}) {
        SCOPED_TRACE("kill after " + std::to_string(delay_ms) + " ms");
        // Each run has its own folder, so its backup, log and shared-memory files cannot collide
        // with those of another run.
        std::string folder = dir.file("run" + std::to_string(++run));
        fs::create_directory(folder);
        std::string path = folder + "/books.kesta";
        fs::copy_file(master, path);

        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child opens the file and ends with _exit, so the parent's exit handlers and buffered
        // test output are not run twice.
        if (pid == 0) _exit(db_open(path.c_str()) == 0 ? 0 : 1);
        // The backup is moved into place only when complete; the migration
        // starts right after it.
        int status = 0;
        bool exited = false;
        // The file is polled every 200 microseconds. If the child finishes before the backup
        // appears, there is nothing to kill.
        while (!fs::exists(path + ".pre-migration-v21.bak")) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!exited) {
            if (delay_ms < 0) {
                std::error_code size_ec;
                // The loop waits for a non-empty log, or until waitpid stops returning 0 because
                // the child has ended; a missing log file only sets size_ec and polling goes on.
                while (waitpid(pid, &status, WNOHANG) == 0) {
                    auto size = fs::file_size(path + "-wal", size_ec);
                    if (!size_ec && size > 0) break;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            }
            // SIGKILL cannot be caught, so the child gets no chance to clean up or roll back.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // WIFSIGNALED is true only if the kill came before the child exited.
        const bool killed = WIFSIGNALED(status);
        std::error_code ec;
        // The log is measured before this test opens the file again.
        const auto wal_size = fs::file_size(path + "-wal", ec);
        const bool had_log = !ec && wal_size > 0;

        std::string version;
        {
            RawDb raw(path);
            version = scalar(raw.db(), "PRAGMA user_version");
            EXPECT_EQ(scalar(raw.db(), "PRAGMA integrity_check"), "ok");
            // Only two states are allowed: the untouched version-21 schema with all 40000 splits,
            // or version 40 with every split carrying a global id; anything in between fails.
            if (version == "21") {
                EXPECT_EQ(test::schema_objects(raw.db()), old_objects);
                EXPECT_EQ(scalar(raw.db(), "SELECT COUNT(*) FROM splits"), "40000");
            } else {
                EXPECT_EQ(version, "40");
                EXPECT_EQ(scalar(raw.db(), "SELECT COUNT(*) FROM splits WHERE length(global_id)=32"), "40000");
            }
        }
        if (killed && version == "21" && had_log) killed_midway++;

        // Reopening through db_open must finish the migration in every case and turn all 5000
        // events into operations.
        ASSERT_EQ(db_open(path.c_str()), 0) << db_last_error();
        EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
        EXPECT_EQ(scalar(db_conn(), "SELECT COUNT(*) FROM audit_operations"), "5000");
        db_close();
    }
    // At least one kill must have hit a migration that had written pages.
    EXPECT_GT(killed_midway, 0);
}

}  // namespace
}  // namespace kesta
