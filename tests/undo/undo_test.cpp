// The undo engine and the history routes.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "db/company_seed.h"
#include "db/connection.h"
#include "db/settings.h"
#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"
#include "undo/undo.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;

// Each test gets its own company file through co_, which is opened when the fixture is built and
// closed when it is destroyed, so rows and audit history never carry over between tests.
class UndoTest : public ::testing::Test {
protected:
    void SetUp() override { set_bookkeeping(false); }
    // COALESCE makes the query return 0 rather than no row when no operation exists yet, so stoll
    // always gets a number.
    int64_t last_op() { return std::stoll(co_.scalar("SELECT COALESCE(MAX(id),0) FROM audit_operations")); }
    test::Reply undo(int64_t op) { return call_checked("POST", "/api/history/" + std::to_string(op) + "/undo"); }
    // The new id is read back as MAX(id), which relies on the account just created holding the
    // largest id.
    int64_t create_account(const std::string& name, const char* type = "expense") {
        call_checked("POST", "/api/accounts", R"({"name":")" + name + R"(","type":")" + type + "\"}");
        return std::stoll(co_.scalar("SELECT MAX(id) FROM accounts"));
    }
    test::Company co_;
};

// The undo is recorded as the next operation, op+1, which is the id the reply names. Undoing op a
// second time, or undoing the undo itself, gives the same refusal, while an id with no operation
// gives 404.
TEST_F(UndoTest, AnOperationIsUndoneOnceAndAnUndoNever) {
    create_account("Food");
    int64_t op = last_op();
    test::Reply r = undo(op);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "{\"ok\":true,\"operation_id\":" + std::to_string(op + 1) + "}");
    const std::string gone = R"({"error":"operation is not undoable or was already undone"})";
    EXPECT_EQ(undo(op).body, gone);
    EXPECT_EQ(undo(op + 1).body, gone);
    EXPECT_EQ(undo(999).status, 404u);
    // The undo operation mirrors every change with old and new swapped.
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM audit_changes a JOIN audit_events ea ON ea.id=a.event_id "
                         "JOIN audit_changes b ON b.entity_type=a.entity_type AND b.entity_id=a.entity_id AND "
                         "b.field=a.field AND b.old_value IS a.new_value AND b.new_value IS a.old_value "
                         "JOIN audit_events eb ON eb.id=b.event_id AND eb.reverses_event_id=ea.id "
                         "WHERE ea.audit_operation_id=" + std::to_string(op)),
              co_.scalar("SELECT COUNT(*) FROM audit_changes"
                         " c JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id=" + std::to_string(op)));
    // The undo operation points back to op and has undo_version 0, which is why undo(op + 1) above
    // is refused.
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary||'|'||reverses_operation_id||'|'||undo_version FROM "
                         "audit_operations WHERE id=" + std::to_string(op + 1)),
              "undo|Undid operation|" + std::to_string(op) + "|0");
}

// Undo is refused with 409 when the current values differ from the values the operation left
// behind. Comparing dump_rows before and after shows that the refusal wrote nothing.
TEST_F(UndoTest, ChangedDataIsNeverOverwritten) {
    int64_t food = create_account("Food");
    int64_t created = last_op();
    call_checked("PUT", "/api/accounts/" + std::to_string(food), R"({"name":"Meals","type":"expense"})");
    // The account was renamed since it was created: undoing the creation would lose that.
    std::string before = dump_rows();
    test::Reply r = undo(created);
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.body, R"({"error":"current data no longer matches the operation"})");
    EXPECT_EQ(dump_rows(), before);

    // A changed setting likewise.
    call_checked("POST", "/api/company", R"({"name":"A"})");
    int64_t named = last_op();
    // The raw UPDATE goes around the routes, so it leaves no audit record, and the stored value no
    // longer matches the 'A' the operation recorded.
    co_.exec("UPDATE settings SET value='B' WHERE key='company_name'");
    EXPECT_EQ(undo(named).body, R"({"error":"current data no longer matches the operation"})");
}

// The operation is built directly with the audit functions and marked undoable with version 1.
// Reconciliation 2 is inserted without any audit record, yet its presence alone blocks the undo of
// reconciliation 1. Once it is deleted, the undo succeeds and removes reconciliation 1.
TEST_F(UndoTest, ReconciliationsAreUndoneNewestFirst) {
    int64_t bank = create_account("Bank", "asset");
    std::string b = std::to_string(bank);
    co_.exec("INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(1," + b +
             ",20260131,0)");
    int64_t ev = open_operation_with_event("reconciliation.create", "Reconciled", "reconciliation", 1);
    record_row_state(ev, "reconciliation", 1, false);
    set_undo_version_by_event(ev, 1);
    int64_t op = last_op();
    co_.exec("INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(2," + b +
             ",20260228,0)");
    EXPECT_EQ(undo(op).body, R"({"error":"Only the most recent reconciliation can be undone."})");
    co_.exec("DELETE FROM reconciliations WHERE id=2");
    EXPECT_EQ(undo(op).status, 200u);
    EXPECT_EQ(co_.count("reconciliations"), 0);
}

// The deletion is recorded with its row state, then the global id is blanked. With the account row
// gone, undo would have to recreate it and refuses without that identity.
TEST_F(UndoTest, RemovedRowsNeedTheirIdentity) {
    int64_t food = create_account("Food");
    int64_t ev = open_operation_with_event("account_delete", "", "account", food);
    record_row_state(ev, "account", food, true);
    set_undo_version_by_event(ev, 1);
    co_.exec("UPDATE audit_changes SET entity_global_id='' WHERE event_id=" + std::to_string(ev));
    co_.exec("DELETE FROM accounts WHERE id=" + std::to_string(food));
    EXPECT_EQ(undo(last_op()).body, R"({"error":"removed entity lacks portable identity"})");
}

TEST_F(UndoTest, TheChangeTableHasACap) {
    co_.exec("INSERT INTO settings(key,value) VALUES('company_name','b')");
    std::string row = co_.scalar("SELECT rowid FROM settings WHERE key='company_name'");
    // craft builds one undoable operation with n identical changes to the company_name setting.
    // The recursive CTE counts from 1 to n to supply the ordinals. Each change goes from 'a' to
    // 'b', which matches the current value, so only the count decides whether the undo is refused.
    auto craft = [&](int n) {
        int64_t ev = open_operation_with_event("config.company", "", "setting", std::stoll(row));
        set_undo_version_by_event(ev, 1);
        co_.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" + std::to_string(n) +
                 ") INSERT INTO audit_changes(event_id,entity_type,entity_id,field,old_value,new_value,ordinal) "
                 "SELECT " + std::to_string(ev) + ",'setting'," + row + ",'value','a','b',i FROM k");
        return last_op();
    };
    // One change past kUndoMaxChanges is refused, while exactly kUndoMaxChanges is undone and sets
    // the value back to 'a'.
    int64_t too_many = craft(kUndoMaxChanges + 1);
    EXPECT_EQ(undo(too_many).body, R"({"error":"operation has too many changes to undo safely"})");
    int64_t just_right = craft(kUndoMaxChanges);
    EXPECT_EQ(call("POST", "/api/history/" + std::to_string(just_right) + "/undo").status, 200u);
    EXPECT_EQ(co_.scalar("SELECT value FROM settings WHERE key='company_name'"), "a");
}

// An operation marked undoable but holding no audit_changes rows is refused rather than treated as
// an empty success.
TEST_F(UndoTest, OperationsWithoutChangesAreRefused) {
    int64_t ev = open_operation_with_event("config.company", "", "setting", 1);
    set_undo_version_by_event(ev, 1);
    EXPECT_EQ(undo(last_op()).body, R"({"error":"operation changes cannot be safely undone"})");
}

// Random changes through the routes that exist, then undo from the newest back
// to the first: the books end as they began.
TEST_F(UndoTest, RandomOperationsUndoneInReverseRestoreTheBooks) {
    // The fixed seed makes the 300 steps the same on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::vector<int64_t> accounts;
    for (int i = 0; i < 6; i++) accounts.push_back(create_account("Base" + std::to_string(i), i % 2 ? "income" : "expense"));
    int64_t bank = create_account("Bank", "asset");
    for (int i = 0; i < 40; i++) {
        // Raw inserts leave no audit records, so these 40 balanced transactions are part of the
        // starting books. Each one moves 100+i cents from the bank into one of the six accounts,
        // and the day part cycles through 18 values.
        co_.exec("INSERT INTO transactions(date,memo) VALUES(202601" + std::to_string(10 + i % 18) + ",'t')");
        std::string tx = co_.scalar("SELECT MAX(id) FROM transactions");
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + tx + "," + std::to_string(bank) + ",-" +
                 std::to_string(100 + i) + "),(" + tx + "," + std::to_string(accounts[i % 6]) + "," +
                 std::to_string(100 + i) + ")");
    }
    // The snapshot is taken after setup, so undoing only the operations recorded by the routes
    // must restore it. first_op is the first id those operations can get.
    std::string start = dump_rows(test::audit_tables());
    int64_t first_op = last_op() + 1;
    int done = 0;
    for (int step = 0; step < 300; step++) {
        // pick draws from the current pool, which grows when a create returns 201 and shrinks when
        // a delete returns 200.
        auto pick = [&]() { return accounts[rng() % accounts.size()]; };
        std::string id = std::to_string(pick());
        test::Reply r;
        switch (rng() % 8) {
            case 0:
                r = call_checked("POST", "/api/accounts",
                                 R"({"name":"N)" + std::to_string(step) + R"(","type":")" +
                                     (rng() % 2 ? "income" : "expense") + R"(","parent_id":)" +
                                     (rng() % 2 ? id : "0") + "}");
                if (r.status == 201) accounts.push_back(std::stoll(co_.scalar("SELECT MAX(id) FROM accounts")));
                break;
            case 1:
                r = call_checked("PUT", "/api/accounts/" + id,
                                 R"({"name":"R)" + std::to_string(step) + R"(","type":")" +
                                     (rng() % 2 ? "income" : "expense") + R"(","parent_id":)" +
                                     (rng() % 3 ? "0" : std::to_string(pick())) + "}");
                break;
            case 2:
                r = call_checked("PUT", "/api/accounts/" + id + "/tax_pct",
                                 R"({"tax_pct":)" + std::to_string(static_cast<int>(rng() % 130) - 20) + "}");
                break;
            case 3:
                r = call_checked("PUT", "/api/accounts/" + id + "/report_section",
                                 rng() % 2 ? R"({"report_section":""})" : R"({"report_section":"other_income"})");
                break;
            case 4:
                // Deletes are attempted only while the pool holds more than four accounts, so
                // later steps keep having targets.
                if (accounts.size() > 4) {
                    r = call_checked("DELETE", "/api/accounts/" + id);
                    if (r.status == 200)
                        accounts.erase(std::find(accounts.begin(), accounts.end(), std::stoll(id)));
                }
                break;
            case 5:
                r = call_checked("PATCH", "/api/settings",
                                 rng() % 2 ? R"({"auto_create_payees":true})" : R"({"auto_create_payees":false})");
                break;
            case 6:
                r = call_checked("POST", "/api/company", R"({"name":"Co)" + std::to_string(rng() % 3) + "\"}");
                break;
            default:
                r = call_checked("POST", "/api/invoice-settings", R"({"phone":")" + std::to_string(rng() % 3) + "\"}");
                break;
        }
        // Refused requests are allowed. The check below needs only that more than 150 of the 300
        // steps succeed.
        if (r.status >= 200 && r.status < 300) done++;
    }
    EXPECT_GT(done, 150);
    std::vector<int64_t> ops;
    {
        // group_concat yields the undoable ids newest first, for example "57,55". The loop takes
        // "57" up to the comma and moves pos to 3. Then find returns npos, so substr takes the
        // rest, "55", and pos jumps to the end.
        std::string list = co_.scalar("SELECT group_concat(id) FROM (SELECT id FROM audit_operations WHERE id>=" +
                                      std::to_string(first_op) + " AND undo_version=1 ORDER BY id DESC)");
        size_t pos = 0;
        while (pos < list.size()) {
            size_t comma = list.find(',', pos);
            ops.push_back(std::stoll(list.substr(pos, comma - pos)));
            pos = comma == std::string::npos ? list.size() : comma + 1;
        }
    }
    ASSERT_GT(ops.size(), 100u);

    // A middle operation whose account was renamed again later is refused and changes nothing.
    std::string middle = co_.scalar(
        "SELECT MIN(ea.audit_operation_id) FROM audit_changes ca JOIN audit_events ea ON ea.id=ca.event_id "
        "JOIN audit_operations oa ON oa.id=ea.audit_operation_id WHERE oa.undo_version=1 AND ca.entity_type='account' "
        "AND ca.field='name' AND ea.audit_operation_id>=" + std::to_string(first_op) +
        " AND EXISTS(SELECT 1 FROM audit_changes cb JOIN audit_events eb ON eb.id=cb.event_id WHERE "
        "cb.entity_type='account' AND cb.entity_id=ca.entity_id AND cb.field IN ('name','exists') AND "
        "eb.audit_operation_id>ea.audit_operation_id)");
    ASSERT_FALSE(middle.empty());
    std::string before = dump_rows();
    test::Reply refused = call("POST", "/api/history/" + middle + "/undo");
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(refused.body, R"({"error":"current data no longer matches the operation"})");
    EXPECT_EQ(dump_rows(), before);

    // Undoing newest first means each operation finds the data exactly as it left it, because
    // everything after it has already been undone.
    for (int64_t op : ops) {
        test::Reply r = undo(op);
        ASSERT_EQ(r.status, 200u) << "operation " << op << ": " << r.body;
    }
    // The audit tables are left out of the comparison because each undo adds operations, events
    // and changes to them.
    EXPECT_EQ(dump_rows(test::audit_tables()), start);
}

TEST_F(UndoTest, HistoryListsWithFiltersAndCursor) {
    // These are six operations: five account creations, then the company name change, which is the
    // newest.
    for (int i = 0; i < 5; i++) create_account("A" + std::to_string(i));
    call_checked("POST", "/api/company", R"({"name":"Acme"})");
    std::string all = call("GET", "/api/history").body;
    EXPECT_NE(all.find(R"("next_cursor":0,"has_more":false})"), std::string::npos);

    std::string page = call("GET", "/api/history", "", "limit=2").body;
    std::string third = std::to_string(last_op() - 1);
    // limit=2 returns the two newest operations, so the cursor is the id of the second one,
    // last_op()-1. A page requested with before_id equal to that id must not contain it again.
    EXPECT_NE(page.find("\"next_cursor\":" + third + ",\"has_more\":true"), std::string::npos) << page;
    page = call("GET", "/api/history", "", ("limit=2&before_id=" + third).c_str()).body;
    EXPECT_EQ(page.find("\"id\":" + third + ","), std::string::npos);

    // Exactly limit rows: no further page.
    EXPECT_NE(call("GET", "/api/history", "", "limit=6").body.find(R"("next_cursor":0,"has_more":false})"),
              std::string::npos);
    // Out-of-range limits fall back to 50.
    EXPECT_NE(call("GET", "/api/history", "", "limit=0").body.find(R"("has_more":false)"), std::string::npos);

    std::string company = call("GET", "/api/history", "", "action=config.company").body;
    EXPECT_NE(company.find(R"("summary":"Changed company name")"), std::string::npos);
    EXPECT_EQ(company.find("account.create"), std::string::npos);
    // The q filter matches the summary text; '+' stands for the space in "company name".
    EXPECT_NE(call("GET", "/api/history", "", "q=company+name").body.find("config.company"), std::string::npos);
    // Nothing has been undone yet, so the list is empty. An unknown undo_status value also yields
    // an empty list rather than an error.
    EXPECT_EQ(call("GET", "/api/history", "", "undo_status=undone").body, R"({"items":[],"next_cursor":0,"has_more":false})");
    EXPECT_EQ(call("GET", "/api/history", "", "undo_status=bogus").body, R"({"items":[],"next_cursor":0,"has_more":false})");
    std::string acct = co_.scalar("SELECT MAX(id) FROM accounts");
    std::string by_entity = call("GET", "/api/history", "", ("entity_type=account&entity_id=" + acct).c_str()).body;
    // The fields of an account creation are listed in this order.
    EXPECT_NE(by_entity.find("\"fields\":[\"exists\",\"name\",\"description\",\"type\",\"parent_id\"]"),
              std::string::npos)
        << by_entity;
    EXPECT_NE(by_entity.find(R"("transaction":null)"), std::string::npos);
    EXPECT_NE(by_entity.find(R"("undo_status":"available")"), std::string::npos);

    // Undoing the company name change makes it show up under undo_status=undone.
    undo(last_op());
    EXPECT_NE(call("GET", "/api/history", "", "undo_status=undone").body.find("config.company"), std::string::npos);

    // Operation 1 is the first account creation in this fresh file, so its events list an account
    // entity.
    std::string events = call("GET", "/api/history/1/events").body;
    EXPECT_NE(events.find(R"("entities":[{"entity_type":"account")"), std::string::npos) << events;
    EXPECT_EQ(call("GET", "/api/history/999/events").body, R"({"error":"not found"})");
    // A known id with a wrong verb or an unknown subpath gives 405, while a non-numeric id gives
    // 404.
    EXPECT_EQ(call("GET", "/api/history/1/undo").status, 405u);
    EXPECT_EQ(call("GET", "/api/history/1/other").status, 405u);
    EXPECT_EQ(call("POST", "/api/history").status, 405u);
    EXPECT_EQ(call("GET", "/api/history/abc").status, 404u);
}

// The action log has its own undo rule: only its newest row that has not been undone may be
// undone, either by row id or by batch. After batch+1 is undone, transaction 2 gets back its old
// name_reviewed of 0, and the first row becomes the newest that can be undone. Each successful
// action-log undo also records an 'undo' audit operation, which is why exactly two are counted.
// Once both rows are undone, a further undo of the first row is refused with the same message.
TEST_F(UndoTest, ActionLogUndoOfTheNewestRowOnly) {
    co_.exec("INSERT INTO transactions(id,date,name_id,name_reviewed) VALUES(1,20260101,NULL,1),(2,20260101,NULL,1)");
    int64_t batch = next_batch_id();
    append_action_log("tx_bulk_name", "tx", 1, 1, batch, R"({"old_name_id":-1,"old_name_reviewed":0})", "5", "Named");
    append_action_log("tx_bulk_name", "tx", 2, 2, batch + 1, R"({"old_name_id":-1,"old_name_reviewed":0})", "5", "Named");
    std::string first = co_.scalar("SELECT MIN(id) FROM action_log");
    EXPECT_EQ(call("POST", "/api/action-log/" + first + "/undo").body,
              R"({"error":"can only undo the most recent action"})");
    EXPECT_EQ(call("POST", "/api/action-log/undo-batch", "{}").body, R"({"error":"batch_id required"})");
    EXPECT_EQ(call("POST", "/api/action-log/undo-batch", R"({"batch_id":)" + std::to_string(batch) + "}").body,
              R"({"error":"can only undo the most recent action"})");
    EXPECT_EQ(call("POST", "/api/action-log/undo-batch", R"({"batch_id":)" + std::to_string(batch + 1) + "}").body,
              R"({"ok":true})");
    EXPECT_EQ(co_.scalar("SELECT name_reviewed FROM transactions WHERE id=2"), "0");
    EXPECT_EQ(call("POST", "/api/action-log/" + first + "/undo").body, R"({"ok":true})");
    std::string rows = call("GET", "/api/action-log", "", "action=tx_bulk_name&limit=1").body;
    EXPECT_NE(rows.find(R"("undone":1})"), std::string::npos) << rows;
    EXPECT_EQ(co_.count("audit_operations WHERE action='undo'"), 2);
    EXPECT_EQ(call("POST", "/api/action-log/" + first + "/undo").body,
              R"({"error":"can only undo the most recent action"})");
}

}  // namespace
}  // namespace kesta
