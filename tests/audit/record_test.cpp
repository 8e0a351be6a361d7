// Recording operations, events, links and field changes against a real company file.

#include <gtest/gtest.h>

#include <string>

#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "support/test_db.h"

namespace kesta {
namespace {

// Exercises the audit recorder against a real company file: operations carry the actor context,
// events hang off operations, links name the entities an event touches, and field changes hold old
// and new values plus the global ids of referred rows. The fixture seeds two accounts, one
// transaction and one split, keeps their ids, and resets the actor around each test so set_actor
// does not leak. gid() reads a row's global_id and row() runs a SELECT, so expectations compare
// concatenated columns as one string. Later tests cover creation passes, table and in-memory
// diffs, legacy action log mirroring and rollback.
class AuditTest : public ::testing::Test {
protected:
    // Ids come from last_id rather than fixed numbers, so SQL and expectations are built from
    // checking_, food_, tx_ and split_.
    void SetUp() override {
        reset_actor();
        co_.exec("INSERT INTO accounts(name,type) VALUES('Checking','asset')");
        checking_ = co_.last_id();
        co_.exec("INSERT INTO accounts(name,type) VALUES('Food','expense')");
        food_ = co_.last_id();
        co_.exec("INSERT INTO transactions(date,memo) VALUES(20260105,'Lunch')");
        tx_ = co_.last_id();
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx_) + "," +
                 std::to_string(checking_) + ",-1250)");
        split_ = co_.last_id();
    }
    void TearDown() override { reset_actor(); }
    // Reads a row's global_id by table and id, to check the identity stored in audit rows.
    std::string gid(const char* table, int64_t id) {
        return co_.scalar(std::string("SELECT global_id FROM ") + table + " WHERE id=" + std::to_string(id));
    }
    // One row of a query as "a|b|c" with NULL written as "NULL".
    std::string row(const std::string& sql) {
        // Only prefixes SELECT; callers write the column list and FROM clause.
        return co_.scalar("SELECT " + sql);
    }

    test::Company co_;
    int64_t checking_ = 0, food_ = 0, tx_ = 0, split_ = 0;
};

// With no actor set, the operation stores local_user, Local user, source ui, undo_version 0 and
// NULL reverse and batch ids; after set_actor with an empty first argument, the type becomes
// external_client.
TEST_F(AuditTest, OperationsCarryTheActorContext) {
    int64_t op = open_operation("account.create", "Created account");
    ASSERT_GT(op, 0);
    EXPECT_EQ(row("actor_type||'|'||actor_id||'|'||actor_name||'|'||source||'|'||external_operation_id||'|'||"
                  "summary||'|'||undo_version||'|'||COALESCE(reverses_operation_id,'NULL')||'|'||"
                  "COALESCE(legacy_batch_id,'NULL') FROM audit_operations WHERE id=" + std::to_string(op)),
              "local_user||Local user|ui||Created account|0|NULL|NULL");

    set_actor("", nullptr, "Robot", "mcp", "ext-7");
    // op and 9 land in reverses_operation_id and legacy_batch_id.
    int64_t op2 = open_operation("rule.apply", "Applied rules", op, 9);
    reset_actor();
    EXPECT_EQ(row("actor_type||'|'||actor_name||'|'||source||'|'||external_operation_id||'|'||reverses_operation_id||"
                  "'|'||legacy_batch_id FROM audit_operations WHERE id=" + std::to_string(op2)),
              "external_client|Robot|mcp|ext-7|" + std::to_string(op) + "|9");

    // Events copy the actor from their operation, not from the current context.
    int64_t ev = add_event(op2, "rule.apply", "transaction", tx_);
    // The event's operation_id stays empty, its link back is audit_operation_id, and add_event
    // also writes a primary link to the transaction's global id.
    EXPECT_EQ(row("actor_type||'|'||actor_name||'|'||source||'|'||operation_id||'|'||summary||'|'||"
                  "audit_operation_id FROM audit_events WHERE id=" + std::to_string(ev)),
              "external_client|Robot|mcp|ext-7||" + std::to_string(op2));
    EXPECT_EQ(row("relationship||'|'||entity_global_id FROM audit_event_entities WHERE event_id=" + std::to_string(ev)),
              "primary|" + gid("transactions", tx_));
}

// A zero or unknown operation id makes add_event return 0, and link_entity and record_change skip
// zero event ids, empty types or fields and zero entity ids. Only the event of
// open_operation_with_event and its primary link survive.
TEST_F(AuditTest, ZeroIdsWriteNothing) {
    EXPECT_EQ(add_event(0, "x", "transaction", tx_), 0);
    EXPECT_EQ(add_event(987654, "x", "transaction", tx_), 0);  // no such operation
    link_entity(0, "transaction", tx_);
    record_change(0, "transaction", tx_, "memo", "a", "b", 0);
    int64_t ev = open_operation_with_event("x", "", "transaction", tx_);
    link_entity(ev, "", tx_);
    link_entity(ev, "transaction", 0);
    record_change(ev, "transaction", tx_, "", "a", "b", 0);
    record_change(ev, "", tx_, "memo", "a", "b", 0);
    record_change(ev, "transaction", 0, "memo", "a", "b", 0);
    set_undo_version(0, 1);
    EXPECT_EQ(co_.count("audit_events"), 1);
    EXPECT_EQ(co_.count("audit_event_entities"), 1);
    EXPECT_EQ(co_.count("audit_changes"), 0);
}

// The repeated root link is stored once, while the call with no relationship adds a related row,
// so uniqueness includes the relationship.
TEST_F(AuditTest, LinksAreKeptOnce) {
    int64_t ev = open_operation_with_event("x", "", "transaction", tx_);
    link_entity(ev, "split", split_, "root");
    link_entity(ev, "split", split_, "root");
    link_entity(ev, "split", split_);
    EXPECT_EQ(co_.count("audit_event_entities WHERE entity_type='split'"), 2);
    EXPECT_EQ(co_.count("audit_event_entities WHERE relationship='related'"), 1);
}

// memo goes from NULL to empty text and the two stay apart. account_id values resolve to both
// accounts' global ids with reference_type account; name_id gets reference_type name with NULL
// refs for abc; exists has no reference type. All four changes carry the split's global id and add
// one changed link.
TEST_F(AuditTest, FieldChangesKeepNullApartFromEmptyAndResolveReferences) {
    int64_t ev = open_operation_with_event("split.update", "", "transaction", tx_);
    std::string food = std::to_string(food_), checking = std::to_string(checking_);
    record_change(ev, "split", split_, "exists", "0", "1", 0);
    record_change(ev, "split", split_, "memo", nullptr, "", 1);
    record_change(ev, "split", split_, "account_id", checking.c_str(), food.c_str(), 2);
    record_change(ev, "split", split_, "name_id", "abc", nullptr, 3);
    EXPECT_EQ(row("group_concat(field||':'||COALESCE(old_value,'NULL')||'>'||COALESCE(new_value,'NULL')||':'||"
                  "reference_type||':'||COALESCE(old_ref_global_id,'NULL')||':'||COALESCE(new_ref_global_id,'NULL'),"
                  "' ') FROM (SELECT * FROM audit_changes ORDER BY ordinal,id)"),
              "exists:0>1::NULL:NULL memo:NULL>::NULL:NULL account_id:" + checking + ">" + food + ":account:" +
                  gid("accounts", checking_) + ":" + gid("accounts", food_) + " name_id:abc>NULL:name:NULL:NULL");
    EXPECT_EQ(co_.count("audit_changes WHERE entity_global_id='" + gid("splits", split_) + "'"), 4);
    EXPECT_EQ(co_.count("audit_event_entities WHERE relationship='changed' AND entity_type='split'"), 1);
}

// The amount condition gets no reference, the account condition resolves to the checking account's
// global id, and condition 999, which was never inserted, is marked __unresolved__.
TEST_F(AuditTest, ConditionValuesPointWhereTheirFieldSays) {
    co_.exec("INSERT INTO rules(action_type,account_id) VALUES('category'," + std::to_string(food_) + ")");
    int64_t rule = co_.last_id();
    std::string r = std::to_string(rule), acct = std::to_string(checking_);
    co_.exec("INSERT INTO rule_conditions(rule_id,field,operator,value) VALUES(" + r + ",'amount','lt','1000')");
    int64_t amount = co_.last_id();
    co_.exec("INSERT INTO rule_conditions(rule_id,field,operator,value) VALUES(" + r + ",'account','equals','" + acct + "')");
    int64_t account = co_.last_id();
    int64_t ev = open_operation_with_event("rule.create", "", "rule", rule);
    record_change(ev, "rule_condition", amount, "value", nullptr, "1000", 0);
    record_change(ev, "rule_condition", account, "value", nullptr, acct.c_str(), 1);
    record_change(ev, "rule_condition", 999, "value", nullptr, "5", 2);
    EXPECT_EQ(row("group_concat(reference_type||'/'||COALESCE(new_ref_global_id,'NULL'),' ') FROM "
                  "(SELECT * FROM audit_changes ORDER BY ordinal)"),
              "/NULL account/" + gid("accounts", checking_) + " __unresolved__/NULL");
}

// Setting version 0 by operation id and then 1 by event leaves undo_version 1. stamp_global_id
// writes the given id onto split 555's change row and both its links, primary and changed.
TEST_F(AuditTest, UndoVersionAndGlobalIdStamps) {
    int64_t ev = open_operation_with_event("x", "", "split", 555);
    record_change(ev, "split", 555, "amount_cents", "1", "2", 0);
    set_undo_version(1, 0);
    set_undo_version_by_event(ev, 1);
    EXPECT_EQ(co_.scalar("SELECT undo_version FROM audit_operations"), "1");
    stamp_global_id(ev, "split", 555, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(co_.count("audit_changes WHERE entity_global_id='0123456789abcdef0123456789abcdef'"), 1);
    EXPECT_EQ(co_.count("audit_event_entities WHERE entity_global_id='0123456789abcdef0123456789abcdef'"), 2);
}

// next_batch_id gives 1 in a fresh file and 2 once a row with batch 1 is logged.
// discard_empty_operation returns 1 when it removes an operation with no changes, taking its
// events, links and action_log row; with a recorded change it returns 0 and the operation stays.
TEST_F(AuditTest, EmptyOperationsAreDiscardedWithTheirLegacyRows) {
    int64_t batch = next_batch_id();
    EXPECT_EQ(batch, 1);
    int64_t ev = append_action_log("tx_bulk_review", "tx", tx_, tx_, batch, "{}", "", "Reviewed");
    int64_t op = std::stoll(co_.scalar("SELECT audit_operation_id FROM audit_events WHERE id=" + std::to_string(ev)));
    EXPECT_EQ(next_batch_id(), 2);
    EXPECT_EQ(discard_empty_operation(op), 1);
    EXPECT_EQ(co_.count("audit_operations"), 0);
    EXPECT_EQ(co_.count("audit_events"), 0);
    EXPECT_EQ(co_.count("audit_event_entities"), 0);
    EXPECT_EQ(co_.count("action_log"), 0);

    int64_t kept = open_operation_with_event("x", "", "transaction", tx_);
    record_change(kept, "transaction", tx_, "memo", "a", "b", 0);
    EXPECT_EQ(discard_empty_operation(1), 0);
    EXPECT_EQ(co_.count("audit_operations"), 1);
}

// Both batch-4 rows share one operation, whose batch id, summary and action come from the first;
// batch 0 gets its own, two in all. Each log row gets an event pointing back through
// legacy_log_id.
TEST_F(AuditTest, ActionLogRowsAreMirroredAndGroupedByBatch) {
    int64_t a = append_action_log("tx_bulk_name", "tx", tx_, tx_, 4, "{\"old_name_id\":-1}", "7", "Named");
    co_.exec("INSERT INTO transactions(date,memo) VALUES(20260107,'Fuel')");
    int64_t other = co_.last_id();
    int64_t b = append_action_log("tx_bulk_name", "tx", other, other, 4, "", "7", "Named");
    int64_t c = append_action_log("tx_delete", "transaction", tx_, tx_, 0, nullptr, nullptr, "Deleted");
    EXPECT_EQ(co_.count("audit_operations"), 2);
    EXPECT_EQ(co_.scalar("SELECT legacy_batch_id||'|'||summary||'|'||action FROM audit_operations ORDER BY id LIMIT 1"),
              "4|Named|tx_bulk_name");
    EXPECT_EQ(co_.scalar("SELECT COUNT(DISTINCT audit_operation_id) FROM audit_events WHERE id IN (" +
                         std::to_string(a) + "," + std::to_string(b) + ")"),
              "1");
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM audit_events e JOIN action_log l ON l.id=e.legacy_log_id"), "3");
    // The transaction is the root of a row about something else, never of itself.
    EXPECT_EQ(co_.count("audit_event_entities WHERE relationship='root' AND event_id=" + std::to_string(a)), 1);
    EXPECT_EQ(co_.count("audit_event_entities WHERE relationship='root' AND event_id=" + std::to_string(c)), 0);
    // nullptr old and new values are stored as empty text, while entity_id holds the transaction
    // id.
    EXPECT_EQ(co_.scalar("SELECT COALESCE(entity_id,'NULL')||'|'||old_value||'|'||new_value FROM action_log "
                         "WHERE action='tx_delete'"),
              std::to_string(tx_) + "||");
}

// Audit rows join the open request transaction, so rollback removes the memo change and its
// operation and change rows together.
TEST_F(AuditTest, RollbackTakesTheAuditRowsWithTheChange) {
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    co_.exec("UPDATE transactions SET memo='Dinner'");
    int64_t ev = open_operation_with_event("transaction.update", "Updated", "transaction", tx_);
    record_change(ev, "transaction", tx_, "memo", "Lunch", "Dinner", 0);
    api_txn_rollback();
    EXPECT_EQ(co_.scalar("SELECT memo FROM transactions"), "Lunch");
    EXPECT_EQ(co_.count("audit_operations"), 0);
    EXPECT_EQ(co_.count("audit_changes"), 0);
}

TEST_F(AuditTest, CreatedRowsAreRecordedInOnePass) {
    // snapshot_created_max marks the current top ids; record_creation_operation then records the
    // name, transaction and split inserted after it, returns 3, sets undo_version 1 and drops the
    // temp audit_created_max table.
    snapshot_created_max();
    co_.exec("INSERT INTO names(name) VALUES('Grocer')");
    co_.exec("INSERT INTO transactions(date,memo) VALUES(20260106,'Groceries')");
    int64_t tx = co_.last_id();
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx) + "," +
             std::to_string(food_) + ",990)");
    int64_t split = co_.last_id();
    EXPECT_EQ(record_creation_operation("import.create", "Imported"), 3);
    EXPECT_EQ(co_.scalar("SELECT undo_version FROM audit_operations"), "1");
    EXPECT_EQ(co_.count("temp.sqlite_master WHERE name='audit_created_max'"), 0);
    std::string s = std::to_string(split);
    // A created split records exists 1 and each undoable column in a fixed order, keeping NULL for
    // unset references and empty text for memo.
    EXPECT_EQ(co_.scalar("SELECT group_concat(field||':'||COALESCE(new_value,'NULL'),' ') FROM (SELECT * FROM "
                         "audit_changes WHERE entity_type='split' ORDER BY ordinal)"),
              "exists:1 tx_id:" + std::to_string(tx) + " account_id:" + std::to_string(food_) +
                  " amount_cents:990 memo: name_id:NULL cleared:0 is_transfer_split:0 transfer_peer_split_id:NULL "
                  "reconciliation_id:NULL");
    EXPECT_EQ(co_.count("audit_event_entities WHERE relationship='root' AND entity_id=" + std::to_string(tx)), 1);

    // Ids follow the events in row order and each event's changes in ordinal order.
    snapshot_created_max();
    // No change id exceeds one from a later event or ordinal, and primary entities of the same
    // type rise with event id.
    for (int i = 0; i < 3; i++)
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx) + "," +
                 std::to_string(food_) + "," + std::to_string(100 + i) + ")");
    EXPECT_EQ(record_creation_operation("split.create", "Added"), 3);
    EXPECT_EQ(co_.count("audit_changes a JOIN audit_changes b ON b.id>a.id WHERE (b.event_id,b.ordinal)<(a.event_id,"
                        "a.ordinal)"),
              0);
    EXPECT_EQ(co_.count("audit_event_entities a JOIN audit_event_entities b ON b.event_id>a.event_id AND "
                        "b.entity_type=a.entity_type WHERE a.relationship='primary' AND b.relationship='primary' AND "
                        "b.entity_id<a.entity_id"),
              0);

    // Recording again prepares nothing new: the cache keeps one statement per kind.
    size_t cached = stmt_cache_size();
    snapshot_created_max();
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx) + "," +
             std::to_string(food_) + ",7)");
    EXPECT_EQ(record_creation_operation("split.create", "Added"), 1);
    EXPECT_EQ(stmt_cache_size(), cached);

    // Nothing created: no operation is left behind.
    snapshot_created_max();
    // Nothing created returns 0 and opens no operation, leaving the three from before.
    EXPECT_EQ(record_creation_operation("import.create", "Imported"), 0);
    EXPECT_EQ(co_.count("audit_operations"), 3);
}

// One split changes amount, one is deleted and one added; the no-op update adds nothing. That
// gives 1 + 4 + 4: the changed field, exists 1>0 plus three columns to NULL for the removed row,
// and the reverse for the added one.
TEST_F(AuditTest, TableDiffKeepsTheIdentityOfRemovedRows) {
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx_) + "," +
             std::to_string(food_) + ",1250)");
    int64_t second = co_.last_id();
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx_) + "," +
             std::to_string(food_) + ",0)");  // keeps the removed id from being reused below
    std::string removed_gid = gid("splits", second);
    // The snapshot copies ids, global ids and the compared columns into a temp table; 0 means it
    // was made.
    ASSERT_EQ(snapshot_table("audit_test_split", "SELECT id,global_id,tx_id,account_id,amount_cents FROM splits"), 0);
    co_.exec("UPDATE splits SET amount_cents=-1300 WHERE id=" + std::to_string(split_));
    co_.exec("UPDATE splits SET amount_cents=amount_cents WHERE id=" + std::to_string(split_));
    co_.exec("DELETE FROM splits WHERE id=" + std::to_string(second));
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx_) + "," +
             std::to_string(food_) + ",1300)");
    int64_t added = co_.last_id();
    int64_t op = open_operation("split.replace", "Replaced");
    // The where text "1" takes every row, and only the three listed columns are compared.
    int written = record_table_diff(op, "split.replace", "split", "splits", "temp.audit_test_split", "1",
                                    {"tx_id", "account_id", "amount_cents"});
    // Dropped so the same snapshot name can be taken again below.
    drop_snapshot("audit_test_split");
    EXPECT_EQ(written, 1 + 4 + 4);
    EXPECT_EQ(co_.scalar("SELECT group_concat(entity_id||'.'||field||':'||COALESCE(old_value,'NULL')||'>'||"
                         "COALESCE(new_value,'NULL'),' ') FROM (SELECT * FROM audit_changes ORDER BY id)"),
              std::to_string(split_) + ".amount_cents:-1250>-1300 " + std::to_string(second) + ".exists:1>0 " +
                  std::to_string(second) + ".tx_id:" + std::to_string(tx_) + ">NULL " + std::to_string(second) +
                  ".account_id:" + std::to_string(food_) + ">NULL " + std::to_string(second) +
                  ".amount_cents:1250>NULL " + std::to_string(added) + ".exists:0>1 " + std::to_string(added) +
                  ".tx_id:NULL>" + std::to_string(tx_) + " " + std::to_string(added) + ".account_id:NULL>" +
                  std::to_string(food_) + " " + std::to_string(added) + ".amount_cents:NULL>1300");
    // The removed split's changes keep the global id it had before deletion.
    EXPECT_EQ(co_.count("audit_changes WHERE entity_id=" + std::to_string(second) + " AND entity_global_id='" +
                        removed_gid + "'"),
              4);
    // Each of the three changed splits links its transaction as root.
    EXPECT_EQ(co_.count("audit_event_entities WHERE relationship='root' AND entity_type='transaction'"), 3);
    EXPECT_EQ(co_.count("audit_event_entities WHERE entity_id=" + std::to_string(second) +
                        " AND entity_type='split' AND entity_global_id='" + removed_gid + "'"),
              2);  // primary and changed
    // Ordinals count only what is written; references carry the referred row's identity.
    EXPECT_EQ(co_.scalar("SELECT group_concat(ordinal,',') FROM (SELECT ordinal FROM audit_changes WHERE entity_id=" +
                         std::to_string(split_) + " OR entity_id=" + std::to_string(added) + " ORDER BY id)"),
              "0,0,1,2,3");
    // Ordinals run 0 for the changed split and 0 to 3 for the added one; the removed split's
    // account_id resolves its old value to the food account's global id and its new NULL to NULL.
    EXPECT_EQ(co_.scalar("SELECT reference_type||':'||COALESCE(old_ref_global_id,'NULL')||'>'||"
                         "COALESCE(new_ref_global_id,'NULL') FROM audit_changes WHERE field='account_id' AND entity_id=" +
                         std::to_string(second)),
              "account:" + gid("accounts", food_) + ">NULL");
    // amount_cents is not a reference, so its type is empty.
    EXPECT_EQ(co_.scalar("SELECT reference_type FROM audit_changes WHERE field='amount_cents' AND entity_id=" +
                         std::to_string(split_)),
              "");

    // A second comparison of the same kind prepares nothing new.
    size_t cached = stmt_cache_size();
    ASSERT_EQ(snapshot_table("audit_test_split", "SELECT id,global_id,tx_id,account_id,amount_cents FROM splits"), 0);
    co_.exec("UPDATE splits SET amount_cents=5 WHERE id=" + std::to_string(added));
    // Only the added split's amount differs from the new snapshot, so one change is written.
    EXPECT_EQ(record_table_diff(open_operation("split.replace", "Replaced"), "split.replace", "split", "splits",
                                "temp.audit_test_split", "1", {"tx_id", "account_id", "amount_cents"}),
              1);
    drop_snapshot("audit_test_split");
    EXPECT_EQ(stmt_cache_size(), cached);
}

// The in-memory comparison writes what the table comparison writes: the same
// events in the same order, with the same links and field changes.
TEST_F(AuditTest, RowImagesRecordWhatTheTableDiffRecords) {
    // capture_rows images the four splits matching where, with args bound as ?1 and ?2;
    // record_rows_diff compares them with rows matching scope, whose ?3 is the top id before the
    // edits, so later inserts count as added.
    co_.exec("INSERT INTO transactions(date,memo) VALUES(20260106,'Dinner')");
    int64_t other = co_.last_id();
    auto split = [&](int64_t tx, int64_t account, int cents) {
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents,memo) VALUES(" + std::to_string(tx) + "," +
                 std::to_string(account) + "," + std::to_string(cents) + ",'m')");
        return co_.last_id();
    };
    // moved changes transaction, gone is deleted, kept gets new cleared and peer values, split_
    // changes amount and account, then a new split joins other.
    int64_t moved = split(tx_, food_, 700), gone = split(tx_, food_, 550), kept = split(other, food_, 1);
    const char* where = "tx_id IN (?1,?2)";
    const char* scope = "tx_id IN (?1,?2) OR id>?3";
    int64_t max = std::stoll(co_.scalar("SELECT MAX(id) FROM splits"));
    std::string gone_gid = gid("splits", gone);
    const SqlArgs args = {tx_, other};
    RowImages images = capture_rows("split", where, args);
    ASSERT_EQ(images.rows.size(), 4u);
    ASSERT_EQ(snapshot_table("audit_test_split", "SELECT id,global_id,tx_id,account_id,amount_cents,memo,name_id,"
                                                 "cleared,is_transfer_split,transfer_peer_split_id,reconciliation_id "
                                                 "FROM splits WHERE tx_id IN (" + std::to_string(tx_) + "," +
                                                 std::to_string(other) + ")"),
              0);
    co_.exec("UPDATE splits SET amount_cents=-1300,account_id=" + std::to_string(food_) + " WHERE id=" +
             std::to_string(split_));
    co_.exec("UPDATE splits SET tx_id=" + std::to_string(other) + " WHERE id=" + std::to_string(moved));
    co_.exec("DELETE FROM splits WHERE id=" + std::to_string(gone));
    co_.exec("UPDATE splits SET cleared=1,transfer_peer_split_id=" + std::to_string(split_) + " WHERE id=" +
             std::to_string(kept));
    split(other, checking_, 600);

    int64_t by_table = open_operation("split.replace", "Replaced");
    // The table diff gets the same scope as literal SQL, with every undoable split column.
    int written = record_table_diff(by_table, "split.replace", "split", "splits", "temp.audit_test_split",
                                    ("tx_id IN (" + std::to_string(tx_) + "," + std::to_string(other) + ") OR id>" +
                                     std::to_string(max)).c_str(),
                                    audit_entity_columns("split"));
    drop_snapshot("audit_test_split");
    int64_t by_rows = open_operation("split.replace", "Replaced");
    SqlArgs scope_args = args;
    scope_args.push_back(max);
    // Both ways must write the same number of changes for the same edits.
    EXPECT_EQ(record_rows_diff(by_rows, "split.replace", images, scope, scope_args), written);

    // Each operation's rows, with event ids replaced by their rank.
    auto recorded = [&](int64_t op) {
        std::string o = std::to_string(op);
        std::string rank = "(SELECT COUNT(*) FROM audit_events e2 WHERE e2.audit_operation_id=" + o +
                           " AND e2.id<=x.event_id)";
        return co_.scalar("SELECT group_concat(r,' ') FROM (SELECT " + rank +
                          "||':'||x.entity_type||':'||x.entity_id||':'||x.entity_global_id||':'||x.relationship AS r "
                          "FROM audit_event_entities x JOIN audit_events e ON e.id=x.event_id WHERE "
                          "e.audit_operation_id=" + o + " ORDER BY 1)") + "\n" +
               co_.scalar("SELECT group_concat(r,' ') FROM (SELECT " + rank +
                          "||':'||x.entity_id||':'||x.entity_global_id||':'||x.field||':'||COALESCE(x.old_value,'N')||"
                          "'>'||COALESCE(x.new_value,'N')||':'||x.reference_type||':'||COALESCE(x.old_ref_global_id,"
                          "'N')||'>'||COALESCE(x.new_ref_global_id,'N')||':'||x.ordinal AS r FROM audit_changes x JOIN "
                          "audit_events e ON e.id=x.event_id WHERE e.audit_operation_id=" + o + " ORDER BY x.id)");
    };
    std::string table = recorded(by_table);
    EXPECT_EQ(recorded(by_rows), table);
    EXPECT_NE(table.find(":transaction:" + std::to_string(tx_) + ":"), std::string::npos);  // the moved split's root
    // The deleted split's exists 1>0 change keeps its pre-deletion global id.
    EXPECT_NE(table.find(std::to_string(gone) + ":" + gone_gid + ":exists:1>0"), std::string::npos);
}

// With true, exists plus eight account columns take ordinals 0 to 8 and the call returns the next
// one, 9; every new value except exists stays NULL.
TEST_F(AuditTest, RowStateRecordsEveryUndoableColumn) {
    int64_t ev = open_operation_with_event("account_delete", "", "account", food_);
    int next = record_row_state(ev, "account", food_, true);
    EXPECT_EQ(next, 1 + 8);
    EXPECT_EQ(co_.scalar("SELECT group_concat(field,',') FROM (SELECT field FROM audit_changes ORDER BY ordinal)"),
              "exists,name,description,type,parent_id,tax_pct,system_role,created_at,report_section");
    EXPECT_EQ(co_.count("audit_changes WHERE new_value IS NOT NULL AND field<>'exists'"), 0);
}

}  // namespace
}  // namespace kesta
