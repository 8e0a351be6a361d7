// The chart of accounts routes through the router on a real company file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/system_accounts.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;

// Each test works on the company file held in co_ and drives the HTTP routes through call and
// call_checked. The helpers below either check a route's effects through SQL queries on co_, or
// assert that a refused request leaves every row as it was.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override { set_bookkeeping(false); }

    // The new id is read as MAX(id) from accounts, not parsed from the reply, so this relies on
    // the created row having the highest id. If the POST fails, the returned id is an older
    // account's and later steps act on the wrong row.
    int64_t create(const std::string& body) {
        test::Reply r = call_checked("POST", "/api/accounts", body);
        EXPECT_EQ(r.status, 201u) << body << " " << r.body;
        return std::stoll(co_.scalar("SELECT MAX(id) FROM accounts"));
    }
    // Builds the account URL with an optional suffix: path(7, "/tax_pct") gives
    // "/api/accounts/7/tax_pct".
    std::string path(int64_t id, const char* tail = "") { return "/api/accounts/" + std::to_string(id) + tail; }
    // Asserts the exact status and the exact body text, and that the whole file is unchanged row
    // for row. Any write a refused request leaves behind fails the test, even when the reply is
    // right.
    void expect_refused(const char* method, const std::string& p, const std::string& body, unsigned status,
                        const std::string& answer) {
        // Taken before the call so that the comparison after it covers every table the route might
        // touch.
        std::string before = dump_rows();
        test::Reply r = call(method, p.c_str(), body);
        EXPECT_EQ(r.status, status) << method << " " << p << " " << body;
        EXPECT_EQ(r.body, answer) << method << " " << p << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << p << " changed the file";
    }
    // A two-split transaction between the accounts; returns its id.
    int64_t spend(int64_t from, int64_t to, int64_t cents, int date = 20260110) {
        // Inserts directly with SQL instead of going through the router, so no audit rows are
        // written and later audit counts see only route calls. The date defaults to 20260110.
        co_.exec("INSERT INTO transactions(date,memo) VALUES(" + std::to_string(date) + ",'t')");
        // Read right after the transactions insert, before the splits insert changes the last
        // inserted rowid.
        int64_t tx = co_.last_id();
        // Two splits that sum to zero: -cents on from and +cents on to. The delete tests rely on
        // this sign: the bank side is the negative split.
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(tx) + "," +
                 std::to_string(from) + "," + std::to_string(-cents) + "),(" + std::to_string(tx) + "," +
                 std::to_string(to) + "," + std::to_string(cents) + ")");
        return tx;
    }

    // The test's company file; scalar, count, exec and last_id all run against it.
    test::Company co_;
};

// A POST with no type gets the type expense, and parent_id is reported as 0. The stored tax_pct is
// 100 for this top-level account.
TEST_F(AccountsTest, CreateAndList) {
    test::Reply r = call_checked("POST", "/api/accounts", R"({"name":"Coffee","description":"Beans"})");
    EXPECT_EQ(r.status, 201u);
    std::string id = co_.scalar("SELECT MAX(id) FROM accounts");
    EXPECT_EQ(r.body, "{\"id\":" + id + R"(,"name":"Coffee","description":"Beans","type":"expense","parent_id":0})");
    EXPECT_EQ(co_.scalar("SELECT tax_pct FROM accounts WHERE id=" + id), "100");
    // The ordered subquery makes group_concat list the fields in ordinal order. A parent_id of 0
    // is recorded as NULL, and created_at must equal the stored row value.
    EXPECT_EQ(co_.scalar("SELECT group_concat(field||':'||COALESCE(new_value,'NULL'),' ') FROM (SELECT * FROM "
                         "audit_changes ORDER BY ordinal)"),
              "exists:1 name:Coffee description:Beans type:expense parent_id:NULL created_at:" +
                  co_.scalar("SELECT created_at FROM accounts WHERE id=" + id));
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations"),
              "account.create|Created account|1");

    // This asset exists for the ordering check below. "bank" sorts before "Payments to deposit"
    // only when case is ignored, since 'P' comes before 'b' in ASCII.
    int64_t bank = create(R"({"name":"bank","type":"asset"})");
    int64_t sub = create(R"({"name":"Beans","type":"expense","parent_id":)" + id + "}");
    // A sub-account gets a NULL tax_pct, unlike the top-level Coffee, which got 100.
    EXPECT_EQ(co_.scalar("SELECT tax_pct IS NULL FROM accounts WHERE id=" + std::to_string(sub)), "1");
    std::string list = call("GET", "/api/accounts").body;
    // Ordered by type, then name without regard to case.
    EXPECT_LT(list.find("\"name\":\"bank\""), list.find("\"name\":\"Payments to deposit\""));
    EXPECT_LT(list.find("\"name\":\"Beans\""), list.find("\"name\":\"Coffee\""));
    // The sub-account's listing carries its parent's id, along with null system_role,
    // report_section and tax_pct.
    EXPECT_NE(list.find("{\"id\":" + std::to_string(sub) + R"(,"name":"Beans","description":"","type":"expense",)"
                        "\"parent_id\":" + id + R"(,"system_role":null,"report_section":null,"tax_pct":null})"),
              std::string::npos);
    // System accounts are listed with their role, here the uncategorized expense account at the
    // top level.
    EXPECT_NE(list.find(R"("type":"expense","parent_id":0,"system_role":"uncat_expense","report_section":null,)"),
              std::string::npos);
    (void)bank;
}

// Each length limit is probed one past its bound: 201 characters of name against a limit of 200,
// and 2001 of description against 2000. A name of only spaces counts as missing. An unknown
// parent_id of 99999 comes back as 500 "db error", not 400.
TEST_F(AccountsTest, CreateRefusals) {
    std::string uncat = std::to_string(uncat_expense_id());
    struct {
        std::string body;
        unsigned status;
        std::string answer;
    } cases[] = {
        {R"({"name":")" + std::string(201, 'n') + "\"}", 400,
         R"({"error":"Account name must be 200 characters or fewer"})"},
        {R"({"name":"A","description":")" + std::string(2001, 'd') + "\"}", 400,
         R"({"error":"Account descriptions must be 2000 characters or fewer"})"},
        {R"({"name":"   "})", 400, R"({"error":"name required"})"},
        {R"({"description":"no name"})", 400, R"({"error":"name required"})"},
        {R"({"name":"A","parent_id":)" + uncat + "}", 400,
         R"({"error":"Cannot nest accounts under a system account"})"},
        {R"({"name":"A","type":"cash"})", 400,
         R"({"error":"type must be asset, liability, equity, income or expense"})"},
        {R"({"name":"A","parent_id":99999})", 500, R"({"error":"db error"})"},
    };
    // Every case also has to leave the file unchanged.
    for (auto& c : cases) expect_refused("POST", "/api/accounts", c.body, c.status, c.answer);
    // The collection URL accepts only some methods: DELETE here gets 405.
    expect_refused("DELETE", "/api/accounts", "", 405, R"({"error":"method not allowed"})");
    // An id with trailing non-digits, and a path that only begins with "/api/accounts", both
    // answer 404.
    expect_refused("GET", "/api/accounts/12x", "", 404, R"({"error":"not found"})");
    expect_refused("GET", "/api/accountsfoo", "", 404, R"({"error":"not found"})");
}

// Builds the chain A → B → C, so that C is a grandchild of A for the cycle check.
TEST_F(AccountsTest, UpdateKeepsTheTreeSound) {
    int64_t a = create(R"({"name":"A"})");
    int64_t b = create(R"({"name":"B","parent_id":)" + std::to_string(a) + "}");
    int64_t c = create(R"({"name":"C","parent_id":)" + std::to_string(b) + "}");
    std::string uncat = std::to_string(uncat_income_id());
    // All four refused updates send a complete body, so each is refused for its one bad field.
    expect_refused("PUT", path(a), R"({"name":"A","type":"expense","parent_id":)" + std::to_string(a) + "}", 400,
                   R"({"error":"account cannot be its own parent"})");
    // Placing A under C would close the loop A → B → C → A.
    expect_refused("PUT", path(a), R"({"name":"A","type":"expense","parent_id":)" + std::to_string(c) + "}", 400,
                   R"({"error":"An account cannot be placed under one of its own sub-accounts"})");
    expect_refused("PUT", path(a), R"({"name":"A","type":"expense","parent_id":)" + uncat + "}", 400,
                   R"({"error":"Cannot nest accounts under a system account"})");
    expect_refused("PUT", path(a), R"({"name":"","type":"expense"})", 400, R"({"error":"name required"})");

    // parent_id 0 moves C to the top level. The description "" equals the stored value, so the
    // audit below records only name and parent_id.
    test::Reply r = call_checked("PUT", path(c), R"({"name":"C2","description":"","type":"expense","parent_id":0})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Limited to the latest audit event, so only this PUT's changes are compared. The old parent
    // is B's id and the new one is NULL.
    EXPECT_EQ(co_.scalar("SELECT group_concat(field||':'||COALESCE(old_value,'NULL')||'>'||COALESCE(new_value,'NULL'),"
                         "' ') FROM (SELECT * FROM audit_changes WHERE event_id=(SELECT MAX(id) FROM audit_events) "
                         "ORDER BY ordinal)"),
              "name:C>C2 parent_id:" + std::to_string(b) + ">NULL");
    // Unchanged and unknown accounts answer ok and record nothing.
    long long ops = co_.count("audit_operations");
    // The same values as now stored, so nothing changes and no audit operation is added.
    EXPECT_EQ(call_checked("PUT", path(c), R"({"name":"C2","type":"expense"})").body, R"({"ok":true})");
    // An id with no account still answers ok, not 404, and records nothing.
    EXPECT_EQ(call_checked("PUT", path(99999), R"({"name":"X","type":"expense"})").body, R"({"ok":true})");
    EXPECT_EQ(co_.count("audit_operations"), ops);
}

// Parts has no type in the body, so it is an expense account. cogs is accepted for it, while
// other_income and any section on an asset are refused.
TEST_F(AccountsTest, SectionsFollowTheType) {
    int64_t cogs = create(R"({"name":"Parts"})");
    EXPECT_EQ(call_checked("PUT", path(cogs, "/report_section"), R"({"report_section":"cogs"})").body, R"({"ok":true})");
    EXPECT_EQ(co_.scalar("SELECT report_section FROM accounts WHERE id=" + std::to_string(cogs)), "cogs");
    expect_refused("PUT", path(cogs, "/report_section"), R"({"report_section":"other_income"})", 400,
                   R"({"error":"An expense account goes under Expenses, Cost of Goods Sold or Other Expenses."})");
    int64_t bank = create(R"({"name":"Bank","type":"asset"})");
    expect_refused("PUT", path(bank, "/report_section"), R"({"report_section":"cogs"})", 400,
                   R"({"error":"Only income and expense accounts have a P&L section."})");
    // A missing account answers 404 on this route, unlike the plain PUT above, which answers ok.
    expect_refused("PUT", path(99999, "/report_section"), R"({"report_section":""})", 404,
                   R"({"error":"account not found"})");

    // Becoming an income account clears a section it may not have.
    call_checked("PUT", path(cogs), R"({"name":"Parts","type":"income"})");
    // The switch to income cleared the cogs section, since cogs is not allowed for income.
    EXPECT_EQ(co_.scalar("SELECT COALESCE(report_section,'NULL') FROM accounts WHERE id=" + std::to_string(cogs)), "NULL");
    expect_refused("PUT", path(cogs, "/report_section"), R"({"report_section":"cogs"})", 400,
                   R"({"error":"An income account goes under Income or Other Income."})");
    // Once a product names Parts as its income account, changing its type away from income is
    // refused with 409.
    co_.exec("INSERT INTO products(name,income_account_id) VALUES('Widget'," + std::to_string(cogs) + ")");
    expect_refused("PUT", path(cogs), R"({"name":"Parts","type":"expense"})", 409,
                   R"({"error":"Products & Services use this account, so it must remain an income account."})");
}

// A is an expense account, B an income account and Bank an asset, which gives the bulk refusals
// below one account of each kind.
TEST_F(AccountsTest, TaxPercents) {
    int64_t a = create(R"({"name":"A"})");
    int64_t b = create(R"({"name":"B","type":"income"})");
    int64_t bank = create(R"({"name":"Bank","type":"asset"})");
    // 101 is over the range 0..100 and is refused. -1 is not refused: it stores NULL, clearing the
    // percent.
    expect_refused("PUT", path(a, "/tax_pct"), R"({"tax_pct":101})", 400, R"({"error":"tax_pct must be 0..100"})");
    call_checked("PUT", path(a, "/tax_pct"), R"({"tax_pct":-1})");
    EXPECT_EQ(co_.scalar("SELECT COALESCE(tax_pct,'NULL') FROM accounts WHERE id=" + std::to_string(a)), "NULL");

    // The ids used in the bulk refusal cases, which pair them with pcts of the wrong count or
    // range.
    std::string ids = std::to_string(a) + "," + std::to_string(b);
    struct {
        std::string body;
        std::string answer;
    } refusals[] = {
        {R"({"ids":[)" + ids + R"(],"pcts":[50]})", R"({"error":"ids and pcts must be lists of the same length"})"},
        {R"({"ids":[],"pcts":[]})", R"({"error":"ids and pcts must be lists of the same length"})"},
        {R"({"ids":[)" + ids + R"(],"pcts":[50,101]})", R"({"error":"tax_pct must be 0..100"})"},
        {R"({"ids":[)" + std::to_string(bank) + R"(],"pcts":[50]})",
         R"({"error":"only income and expense accounts have a tax percent"})"},
        {R"({"ids":[)" + std::to_string(a) + "," + std::to_string(a) + R"(],"pcts":[50,60]})",
         R"({"error":"an account is listed twice"})"},
    };
    // Empty lists are refused with the same length message. Any one out-of-range entry refuses the
    // whole request, as do an asset account or an id given twice.
    for (auto& c : refusals) expect_refused("PUT", "/api/accounts/tax_pct", c.body, 400, c.answer);
    // A goes from NULL to 50. B is a top-level income account, so it already holds 100, and only
    // one row counts as updated.
    test::Reply r = call_checked("PUT", "/api/accounts/tax_pct", R"({"ids":[)" + ids + R"(],"pcts":[50,100]})");
    EXPECT_EQ(r.body, R"({"ok":true,"updated":1})");  // b was already 100
    // Two operations: the single-account clear at the -1 request and this bulk update. The refused
    // calls added none.
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM audit_operations WHERE action='account.tax.update'"), "2");
}

// The children are created with beta first, so that the has_children list below shows its own
// order.
TEST_F(AccountsTest, DeleteRefusals) {
    int64_t parent = create(R"({"name":"Parent"})");
    int64_t kid_b = create(R"({"name":"beta","parent_id":)" + std::to_string(parent) + "}");
    int64_t kid_a = create(R"({"name":"Alpha","parent_id":)" + std::to_string(parent) + "}");
    expect_refused("DELETE", path(uncat_expense_id()), "", 400, R"({"error":"Cannot delete a system account"})");
    expect_refused("DELETE", path(99999), "", 404, R"({"error":"not found"})");
    // Children are listed by name ignoring case, so Alpha comes before beta even though beta has
    // the lower id.
    expect_refused("DELETE", path(parent), "", 409,
                   R"({"error":"has_children","children":[{"id":)" + std::to_string(kid_a) +
                       R"(,"name":"Alpha"},{"id":)" + std::to_string(kid_b) + R"(,"name":"beta"}]})");

    int64_t bank = create(R"({"name":"Bank","type":"asset"})");
    int64_t card = create(R"({"name":"Card","type":"liability"})");
    int64_t food = create(R"({"name":"Food"})");
    // Linking a bank-feed account to Card blocks its deletion.
    co_.exec("INSERT INTO bank_connections(id,plaid_item_id) VALUES(1,'item');"
             "INSERT INTO bank_accounts(connection_id,plaid_account_id,kesta_account_id) VALUES(1,'p'," +
             std::to_string(card) + ")");
    expect_refused("DELETE", path(card), "", 409,
                   R"({"error":"A bank feed is assigned to this account. Unassign it on the Banks page first."})");
    // A bill line that names Food blocks its deletion.
    co_.exec("INSERT INTO names(id,name) VALUES(1,'Vendor');"
             "INSERT INTO bills(id,name_id,bill_date) VALUES(1,1,20260101);"
             "INSERT INTO bill_lines(bill_id,account_id) VALUES(1," + std::to_string(food) + ")");
    expect_refused("DELETE", path(food), "", 409,
                   R"({"error":"Invoices or bills use this account, so it can't be deleted."})");

    int64_t other = create(R"({"name":"Savings","type":"asset"})");
    int64_t tx = spend(bank, other, 500);
    co_.exec("UPDATE transactions SET tx_type='payment' WHERE id=" + std::to_string(tx));
    // With tx_type 'payment', even force is refused.
    expect_refused("DELETE", path(bank), R"({"force":true})", 409,
                   R"({"error":"Some of its transactions are invoice or bill payments. Remove them from their )"
                   R"(invoices or bills first, or move the transactions to another account."})");
    // As a transfer the transaction no longer blocks. The plain delete then asks for a choice,
    // counting one split: Bank's own side.
    co_.exec("UPDATE transactions SET tx_type='transfer' WHERE id=" + std::to_string(tx));
    expect_refused("DELETE", path(bank), "", 409, R"({"error":"needs_action","split_count":1})");
    // Food is an expense account, so it cannot take Bank's splits.
    expect_refused("DELETE", path(bank), R"({"reassign_to":)" + std::to_string(food) + "}", 400,
                   R"({"error":"Choose another bank or card account to move the transactions to."})");
    // other is the counterpart of Bank's transfer, so moving Bank's split there would put both
    // sides of one transaction on the same account.
    expect_refused("DELETE", path(bank), R"({"reassign_to":)" + std::to_string(other) + "}", 409,
                   R"({"error":"Some transactions are transfers between these two accounts. Change or delete )"
                   R"(those transfers first, or delete the account with its transactions."})");
    // Individual account URLs also reject unlisted methods with 405.
    expect_refused("PATCH", path(bank), "", 405, R"({"error":"method not allowed"})");
}

// Deleting an expense category moves its positive split to the uncategorized expense account. It
// also removes the rules that point at Food together with their conditions, and logs an audit
// operation and an action_log entry.
TEST_F(AccountsTest, DeletingACategoryMovesItsTransactionsToUncategorized) {
    int64_t bank = create(R"({"name":"Bank","type":"asset"})");
    int64_t food = create(R"({"name":"Food"})");
    int64_t tx = spend(bank, food, 1250);
    // last_insert_rowid() runs in the same exec, so the condition attaches to the rule inserted
    // just before it.
    co_.exec("INSERT INTO rules(action_type,account_id) VALUES('category'," + std::to_string(food) + ");"
             "INSERT INTO rule_conditions(rule_id,field,operator,value) VALUES(last_insert_rowid(),'description',"
             "'contains','cafe')");
    EXPECT_EQ(call_checked("DELETE", path(food)).body, R"({"ok":true})");
    EXPECT_EQ(co_.count("accounts WHERE id=" + std::to_string(food)), 0);
    EXPECT_EQ(co_.scalar("SELECT account_id FROM splits WHERE tx_id=" + std::to_string(tx) + " AND amount_cents>0"),
              std::to_string(uncat_expense_id()));
    EXPECT_EQ(co_.count("rules"), 0);
    EXPECT_EQ(co_.count("rule_conditions"), 0);
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "account_delete|Deleted account|1");
    EXPECT_EQ(co_.scalar("SELECT action||'|'||entity||'|'||entity_id FROM action_log"),
              "account_delete|account|" + std::to_string(food));
}

// The transaction paid (bank → card) touches both accounts. The transaction kept touches only card
// and food, so it must survive the bank's forced delete.
TEST_F(AccountsTest, ForceDeletesTheTransactionsAndAmendsOtherReconciliations) {
    int64_t bank = create(R"({"name":"Bank","type":"asset"})");
    int64_t card = create(R"({"name":"Card","type":"liability"})");
    int64_t food = create(R"({"name":"Food"})");
    int64_t paid = spend(bank, card, 300);      // touches the card's reconciliation
    int64_t kept = spend(card, food, 700);      // stays
    // Reconciliation 1 on card holds card's split from paid. Reconciliation 2 is on bank itself
    // and holds every bank split.
    co_.exec("INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(1," +
             std::to_string(card) + ",20260131,300);"
             "UPDATE splits SET reconciliation_id=1, cleared=1 WHERE account_id=" + std::to_string(card) +
             " AND tx_id=" + std::to_string(paid) + ";"
             "INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(2," +
             std::to_string(bank) + ",20260131,-300);"
             "UPDATE splits SET reconciliation_id=2, cleared=1 WHERE account_id=" + std::to_string(bank));
    EXPECT_EQ(call_checked("DELETE", path(bank), R"({"force":true})").body, R"({"ok":true})");
    EXPECT_EQ(co_.count("transactions WHERE id=" + std::to_string(paid)), 0);
    EXPECT_EQ(co_.count("splits WHERE tx_id=" + std::to_string(paid)), 0);
    EXPECT_EQ(co_.count("transactions WHERE id=" + std::to_string(kept)), 1);
    // Card's reconciliation lost a cleared split when paid was deleted, so it is marked amended.
    EXPECT_EQ(co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=1"), "1");
    // Bank's own reconciliation goes away with the account.
    EXPECT_EQ(co_.count("reconciliations WHERE id=2"), 0);
    // The removed transaction is recorded whole, so that undo can bring it back.
    EXPECT_EQ(co_.count("audit_changes WHERE entity_type='split' AND field='exists' AND old_value='1'"), 2);
    EXPECT_EQ(co_.count("audit_changes WHERE entity_type='transaction' AND field='exists' AND old_value='1' AND "
                        "entity_global_id<>''"),
              1);
}

// Reassigning moves Bank's negative split to Savings, and the food side stays as it was.
TEST_F(AccountsTest, ReassigningMovesSplitsToAnotherBankAccount) {
    int64_t bank = create(R"({"name":"Bank","type":"asset"})");
    int64_t savings = create(R"({"name":"Savings","type":"asset"})");
    int64_t food = create(R"({"name":"Food"})");
    int64_t tx = spend(bank, food, 400);
    EXPECT_EQ(call_checked("DELETE", path(bank), R"({"reassign_to":)" + std::to_string(savings) + "}").body,
              R"({"ok":true})");
    EXPECT_EQ(co_.scalar("SELECT account_id FROM splits WHERE tx_id=" + std::to_string(tx) + " AND amount_cents<0"),
              std::to_string(savings));
    EXPECT_EQ(co_.count("audit_events WHERE action='account.delete.reassign'"), 1);
}

}  // namespace
}  // namespace kesta

#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::expect_undo_round_trip;

// The setup gives the delete routes something to act on: a reconciliation, a rule with its
// condition, and transactions on bank, card and food.
TEST_F(AccountsTest, EveryChangeUndoesExactly) {
    int64_t bank = create(R"({"name":"Bank","type":"asset"})");
    int64_t card = create(R"({"name":"Card","type":"liability"})");
    int64_t food = create(R"({"name":"Food"})");
    int64_t parent = create(R"({"name":"Parent","type":"expense"})");
    spend(bank, food, 1250);
    spend(card, food, 700);
    int64_t t = spend(bank, card, 300);
    co_.exec("INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(1," +
             std::to_string(card) + ",20260131,300);"
             "UPDATE splits SET reconciliation_id=1, cleared=1 WHERE account_id=" + std::to_string(card) +
             " AND tx_id=" + std::to_string(t) + ";"
             "INSERT INTO rules(action_type,account_id) VALUES('category'," + std::to_string(food) + ");"
             "INSERT INTO rule_conditions(rule_id,field,operator,value) VALUES(last_insert_rowid(),'description',"
             "'contains','cafe');");

    // Each call is checked by expect_undo_round_trip with the same method, path and body as a
    // direct route call.
    expect_undo_round_trip("POST", "/api/accounts", R"({"name":"New","parent_id":)" + std::to_string(parent) + "}");
    expect_undo_round_trip("PUT", path(food), R"({"name":"Meals","description":"x","type":"expense","parent_id":)" +
                                                  std::to_string(parent) + "}");
    expect_undo_round_trip("PUT", path(food, "/report_section"), R"({"report_section":"cogs"})");
    expect_undo_round_trip("PUT", path(food, "/tax_pct"), R"({"tax_pct":40})");
    expect_undo_round_trip("PUT", "/api/accounts/tax_pct",
                           R"({"ids":[)" + std::to_string(food) + "," + std::to_string(parent) + R"(],"pcts":[10,20]})");
    // Deleting food moves its splits to uncategorized and removes the rule set up above.
    expect_undo_round_trip("DELETE", path(food));
    // Created only now, so that it exists as the reassign target for card.
    int64_t savings = create(R"({"name":"Savings","type":"asset"})");
    // Reassign and force both delete card. The force call still finds card, so it relies on this
    // round trip leaving card in place again.
    expect_undo_round_trip("DELETE", path(card), R"({"reassign_to":)" + std::to_string(savings) + "}");
    expect_undo_round_trip("DELETE", path(card), R"({"force":true})");
}

}  // namespace
}  // namespace kesta
