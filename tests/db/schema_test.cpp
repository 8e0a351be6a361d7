// The schema of a new company file against its declaration, and the rules
// the schema itself enforces (defaults, unique indexes, triggers, the view,
// cascades).

#include "db/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "db/connection.h"
#include "db/open.h"
#include "support/company_schema.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using test::declared_objects;
using test::schema_objects;

std::string scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "error: " + std::string(sqlite3_errmsg(db));
    // sqlite3_column_text gives a null pointer for a NULL value, and building a std::string from a
    // null pointer is undefined, so it is checked first.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // Reached on both the row and no-row paths. A failed prepare has already returned with no
    // statement to finalize.
    sqlite3_finalize(st);
    return out;
}

// Runs sql; "" when it succeeds, else the engine's message.
std::string exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    // sqlite3_exec runs every statement in the string in turn and stops at the first failure. An
    // empty string runs nothing and succeeds.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    // The message is copied before the sqlite3_free below. "?" covers a failure that reported no
    // text.
    std::string message = err ? err : "?";
    sqlite3_free(err);
    return message;
}

// Compares two name-to-SQL maps in both directions. It reports objects missing from got, objects
// whose SQL differs, and extra objects in got. The failures are non-fatal, so one run lists every
// difference.
void expect_same_objects(const std::map<std::string, std::string>& got,
                         const std::map<std::string, std::string>& want) {
    for (const auto& [name, sql] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << "missing " << name;
            continue;
        }
        EXPECT_EQ(it->second, sql) << name;
    }
    for (const auto& [name, sql] : got)
        if (!want.count(name)) ADD_FAILURE() << "unexpected " << name << ": " << sql;
}

TEST(SchemaTest, NewFileMatchesTheDeclaredSchema) {
    test::TempDir dir;
    std::string path = dir.file("new.kesta");
    // db_open returns 0 on success. db_conn below then hands out the raw handle it opened.
    ASSERT_EQ(db_open(path.c_str()), 0) << db_last_error();
    sqlite3* db = db_conn();

    expect_same_objects(schema_objects(db), declared_objects());
    std::vector<std::string> order;
    for (const auto& t : test::declared_tables()) order.push_back(t.name);
    // Compared separately because the maps above are keyed by name and carry no creation order.
    EXPECT_EQ(test::schema_table_order(db), order);

    EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), "40");
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");
    // Closed before the directory scan. The scan below fails on any file whose path contains
    // ".bak".
    db_close();

    // A new file has nothing to back up.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".bak"), std::string::npos) << entry.path();
}

// The base script lacks exactly what the migration steps add to every file.
TEST(SchemaTest, BaseScriptIsTheDeclaredSchemaWithoutWhatStepsAdd) {
    test::ScopedDb db;
    // The second run on a database that already holds everything must also succeed, which relies
    // on the guard counted at the end of this test.
    ASSERT_EQ(exec(db.db(), kBaseSchemaSql), "");
    ASSERT_EQ(exec(db.db(), kBaseSchemaSql), "") << "runs again on a file that has it all";

    // Columns as "table.column" that migration steps add, so they are stripped from the declared
    // tables before comparing.
    const std::set<std::string> step_columns = {"transactions.external_id",   "transactions.deleted_at",
                                                "transactions.review_status", "transactions.merchant_name",
                                                "transactions.plaid_category", "transactions.possible_duplicate",
                                                "transactions.pending_amount_cents", "transactions.duplicate_of",
                                                "bank_connections.sync_from"};
    // Tables, the view and indexes that only the steps create. They are left out of the expected
    // objects.
    const std::set<std::string> step_objects = {
        "plaid_category_map",       "plaid_merchant_map",       "active_transactions",
        "idx_tx_external",          "idx_tx_deleted",           "idx_tx_review",
        "idx_accounts_system_role", "idx_audit_events_operation", "idx_settings_global_id",
        "idx_plaid_category_map_global_id", "idx_account_profile_pref_global_id", "idx_invoices_estimate",
        "idx_invoices_post_tx",     "idx_bills_post_tx",     "idx_invoice_lines_sums",
        "idx_splits_transfer_peer", "idx_estimate_lines_sums", "idx_credit_lines_sums", "idx_credit_applications_sums",
        "idx_tx_transfer"};

    std::map<std::string, std::string> want;
    for (const auto& [name, sql] : declared_objects())
        if (!step_objects.count(name) && name.rfind("trg_", 0) != 0) want[name] = sql;
    for (const auto& table : test::declared_tables()) {
        test::DeclaredTable base = table;
        std::erase_if(base.columns, [&](const test::DeclaredColumn& c) { return step_columns.count(table.name + "." + c.name) > 0; });
        // Only tables still in want are rebuilt from their remaining columns. Step-only tables
        // such as plaid_category_map stay absent. The rebuilt SQL is normalized so it is
        // comparable with what schema_objects returns.
        if (want.count(table.name)) want[table.name] = test::normalize_sql(test::declared_table_sql(base));
    }
    expect_same_objects(schema_objects(db.db()), want);

    // Every statement of the script may meet an object that is already there.
    std::string script = kBaseSchemaSql;
    size_t creates = 0, guarded = 0;
    // A plain substring count, restarting one past each match so the same hit is not found twice.
    // Three CREATE statements with three guards pass. One unguarded CREATE makes it 4 against 3.
    // Either phrase appearing elsewhere in the script also shifts the count.
    for (size_t at = script.find("CREATE "); at != std::string::npos; at = script.find("CREATE ", at + 1)) creates++;
    for (size_t at = script.find("IF NOT EXISTS"); at != std::string::npos; at = script.find("IF NOT EXISTS", at + 1))
        guarded++;
    EXPECT_EQ(creates, guarded);
}

// Each test gets a fresh in-memory company file, with the system accounts removed and fixed ids
// seeded. Accounts 1 and 2, name 1 and tax rate 1 are what the tests below refer to.
class SchemaRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db_open(":memory:"), 0) << db_last_error();
        db_ = db_conn();
        // The rules below are about the tables, not the system's own accounts.
        ASSERT_EQ(exec(db_,
                       "DELETE FROM accounts;"
                       "INSERT INTO accounts(id, name, type) VALUES(1, 'Checking', 'asset'), (2, 'Food', 'expense');"
                       "INSERT INTO names(id, name) VALUES(1, 'Grocer');"
                       "INSERT INTO tax_rates(id, name, rate_e4) VALUES(1, 'State', 60000);"),
                  "");
    }
    // Closing drops the in-memory database, so the next SetUp starts from an empty file.
    void TearDown() override { db_close(); }
    sqlite3* db_ = nullptr;
};

TEST_F(SchemaRulesTest, GlobalIdsAreFilledAndFixed) {
    std::string gid = scalar(db_, "SELECT global_id FROM accounts WHERE id=1");
    EXPECT_EQ(gid.size(), 32u);
    // 32 lowercase hex characters. Uppercase or any other character fails here.
    EXPECT_EQ(gid.find_first_not_of("0123456789abcdef"), std::string::npos) << gid;

    ASSERT_EQ(exec(db_, "INSERT INTO settings(key, value) VALUES('company_name', 'Acme')"), "");
    std::string setting_gid = scalar(db_, "SELECT global_id FROM settings WHERE key='company_name'");
    EXPECT_EQ(setting_gid.size(), 32u);
    // Writing back the current value is accepted. Only a different value is refused, and the empty
    // string counts as different.
    EXPECT_EQ(exec(db_, "UPDATE settings SET global_id='" + setting_gid + "' WHERE key='company_name'"), "");
    EXPECT_EQ(exec(db_, "UPDATE settings SET global_id='other' WHERE key='company_name'"), "global_id is immutable");
    EXPECT_EQ(exec(db_, "UPDATE settings SET global_id='' WHERE key='company_name'"), "global_id is immutable");

    // An empty global id on insert is filled in by the trigger.
    ASSERT_EQ(exec(db_, "INSERT INTO plaid_category_map(plaid_category, global_id) VALUES('TRAVEL', '')"), "");
    // An empty global_id on insert is replaced with a 32-character value, not kept.
    EXPECT_EQ(scalar(db_, "SELECT length(global_id) FROM plaid_category_map"), "32");
}

TEST_F(SchemaRulesTest, UniqueIndexesRefuseDuplicates) {
    struct Case {
        const char* setup;
        const char* refused;  // must fail with a UNIQUE violation
        const char* allowed;  // must succeed
    };
    // Each case runs setup, then refused, then allowed. In order, the cases cover: a system_role
    // held by only one account, while rows without a role don't collide; product names unique
    // regardless of case unless archived; SKUs unique regardless of case, with empty SKUs exempt;
    // a single default among unarchived tax rates; tax rate names unique regardless of case unless
    // archived.
    const Case cases[] = {
        {"UPDATE accounts SET system_role='ar' WHERE id=1", "UPDATE accounts SET system_role='ar' WHERE id=2",
         "INSERT INTO accounts(name, type) VALUES('A', 'asset'), ('B', 'asset')"},
        {"INSERT INTO products(name) VALUES('Widget')", "INSERT INTO products(name) VALUES('widget')",
         "INSERT INTO products(name, archived_at) VALUES('WIDGET', 1)"},
        {"INSERT INTO products(name, sku) VALUES('P1', 'SKU-1')", "INSERT INTO products(name, sku) VALUES('P2', 'sku-1')",
         "INSERT INTO products(name, sku) VALUES('P3', ''), ('P4', '')"},
        {"UPDATE tax_rates SET is_default=1 WHERE id=1", "INSERT INTO tax_rates(name, is_default) VALUES('City', 1)",
         "INSERT INTO tax_rates(name, is_default, archived_at) VALUES('Old', 1, 1)"},
        {"", "INSERT INTO tax_rates(name) VALUES('STATE')", "INSERT INTO tax_rates(name, archived_at) VALUES('state', 1)"},
    };
    // All cases share one database, so rows from earlier cases and SetUp remain. The last case has
    // no setup and collides with 'State' from SetUp.
    for (const Case& c : cases) {
        EXPECT_EQ(exec(db_, c.setup), "") << c.setup;
        EXPECT_NE(exec(db_, c.refused).find("UNIQUE constraint failed"), std::string::npos) << c.refused;
        EXPECT_EQ(exec(db_, c.allowed), "") << c.allowed;
    }
}

TEST_F(SchemaRulesTest, ActiveTransactionsHideDeletedAndUnacceptedOnes) {
    ASSERT_EQ(exec(db_,
                   "INSERT INTO transactions(id, date, review_status, deleted_at) VALUES"
                   "(1, 20240101, NULL, NULL), (2, 20240101, 'accepted', NULL), (3, 20240101, 'pending', NULL),"
                   "(4, 20240101, 'excluded', NULL), (5, 20240101, NULL, 1700000000)"),
              "");
    // Only rows with no deleted_at and a review_status of NULL or 'accepted' show. Pending (3),
    // excluded (4) and deleted (5) are hidden. group_concat over the ordered subquery yields
    // "1,2".
    EXPECT_EQ(scalar(db_, "SELECT group_concat(id) FROM (SELECT id FROM active_transactions ORDER BY id)"), "1,2");
    // Every column of transactions is there, the newest included.
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM pragma_table_info('active_transactions')"),
              scalar(db_, "SELECT COUNT(*) FROM pragma_table_info('transactions')"));
}

TEST_F(SchemaRulesTest, DeletesCascadeOrAreRestricted) {
    // Every child row points at transaction 1. The deposit item points at it as payment_tx_id,
    // with transaction 2 as the deposit.
    ASSERT_EQ(exec(db_,
                   "INSERT INTO transactions(id, date) VALUES(1, 20240101), (2, 20240102);"
                   "INSERT INTO splits(tx_id, account_id, amount_cents) VALUES(1, 1, -500), (1, 2, 500);"
                   "INSERT INTO invoices(id, number, name_id, issue_date, tax_rate_id) VALUES(1, '1000', 1, 20240101, 1);"
                   "INSERT INTO invoice_payments(invoice_id, tx_id, amount_cents) VALUES(1, 1, 500);"
                   "INSERT INTO bills(id, name_id, bill_date) VALUES(1, 1, 20240101);"
                   "INSERT INTO bill_payments(bill_id, tx_id, amount_cents) VALUES(1, 1, 500);"
                   "INSERT INTO deposit_items(deposit_tx_id, payment_tx_id, amount_cents) VALUES(2, 1, 500);"
                   "INSERT INTO customer_credits(id, name_id, issue_date) VALUES(1, 1, 20240101);"
                   "INSERT INTO credit_applications(credit_id, tx_id, amount_cents) VALUES(1, 1, 500);"),
              "");
    ASSERT_EQ(exec(db_, "DELETE FROM transactions WHERE id=1"), "");
    // Deleting transaction 1 must have cascaded into all five child tables, leaving each empty.
    for (const char* table : {"splits", "invoice_payments", "bill_payments", "deposit_items", "credit_applications"})
        EXPECT_EQ(scalar(db_, std::string("SELECT COUNT(*) FROM ") + table), "0") << table;

    // Tax rate 1 is still referenced by invoice 1, so the delete is refused.
    EXPECT_NE(exec(db_, "DELETE FROM tax_rates WHERE id=1").find("FOREIGN KEY constraint failed"), std::string::npos);
    ASSERT_EQ(exec(db_, "UPDATE invoices SET tax_rate_id=NULL; UPDATE names SET default_tax_rate_id=1"), "");
    // With the invoice reference cleared, the reference from names.default_tax_rate_id alone still
    // blocks the delete.
    EXPECT_NE(exec(db_, "DELETE FROM tax_rates WHERE id=1").find("FOREIGN KEY constraint failed"), std::string::npos);
}

}  // namespace
}  // namespace kesta
