// The review queue through the router.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/system_accounts.h"
#include "review/review.h"
#include "rules/rules.h"
#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using nlohmann::json;
using test::call;
using test::call_checked;
using test::expect_undo_round_trip;

// Fixture for the review tests. Each test gets a fresh company file in co_. SetUp calls
// set_bookkeeping(false) and then adds a Checking asset, a Food expense and a Sales income
// account. Their ids are kept in bank_, food_ and sales_ for building rows and request bodies.
class ReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        bank_ = account("Checking", "asset");
        food_ = account("Food", "expense");
        sales_ = account("Sales", "income");
    }
    // Inserts one account and returns its id through last_id(). The name and type are pasted into
    // the SQL inside single quotes, so they must not contain a quote themselves.
    int64_t account(const std::string& name, const char* type) {
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co_.last_id();
    }
    // A pending bank row: first split on the bank, last on the category.
    int64_t pending(int64_t cents, const std::string& extra_cols = "", const std::string& extra_vals = "",
                    int64_t category = 0, int date = 20260105) {
        // A category of 0 means the uncategorized account on the row's side. Positive cents go to
        // uncat_income_id(); zero or negative cents go to uncat_expense_id(). For example,
        // pending(-1250) is offset to uncategorized expense.
        if (!category) category = cents > 0 ? uncat_income_id() : uncat_expense_id();
        // extra_cols and extra_vals are appended verbatim, so each must start with a comma and
        // list the same columns in the same order, as in ",merchant_name" with ",'Blue Bottle'".
        // tx_type is chosen by the same sign test as the default category.
        co_.exec("INSERT INTO transactions(date,memo,review_status,name_reviewed,tx_type" + extra_cols + ") VALUES(" +
                 std::to_string(date) + ",'row','pending',0,'" + (cents > 0 ? "income" : "expense") + "'" + extra_vals +
                 ")");
        int64_t id = co_.last_id();
        // The two splits balance to zero: the bank gets cents and the category gets -cents. The
        // bank split is inserted first, so the category split has the higher id, which is the one
        // offset() reads.
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(id) + "," +
                 std::to_string(bank_) + "," + std::to_string(cents) + "),(" + std::to_string(id) + "," +
                 std::to_string(category) + "," + std::to_string(-cents) + ")");
        return id;
    }
    // Builds a per-row review route, for example path(7, "/accept") gives "/api/review/7/accept".
    std::string path(int64_t id, const char* tail) { return "/api/review/" + std::to_string(id) + tail; }
    // Returns, as text, the account of the transaction's highest-id split. For rows made by
    // pending() this is the category side.
    std::string offset(int64_t tx) {
        return co_.scalar("SELECT account_id FROM splits WHERE id=(SELECT MAX(id) FROM splits WHERE tx_id=" +
                          std::to_string(tx) + ")");
    }
    test::Company co_;
    int64_t bank_ = 0, food_ = 0, sales_ = 0;
};

// A pending row is absent from the bank register but counted in the queue. The queue shows its
// amount, marks its offset as uncategorized and has no match. Accepting it moves it into the
// register and empties the count. A second accept fails because the row is no longer pending.
TEST_F(ReviewTest, PendingRowsStayOutOfTheBooksUntilAccepted) {
    int64_t tx = pending(-1250);
    json reg = json::parse(call("GET", "/api/transactions", "", ("account_id=" + std::to_string(bank_)).c_str()).body);
    EXPECT_TRUE(reg.empty());
    EXPECT_EQ(call("GET", "/api/review/count").body, R"({"count":1})");
    json queue = json::parse(call("GET", "/api/review").body);
    ASSERT_EQ(queue["rows"].size(), 1u);
    EXPECT_EQ(queue["rows"][0]["amount_cents"], -1250);
    EXPECT_EQ(queue["rows"][0]["offset_uncategorized"], true);
    EXPECT_EQ(queue["rows"][0]["match"], nullptr);
    EXPECT_EQ(call_checked("POST", path(tx, "/accept"), "{}").body, R"({"ok":true})");
    reg = json::parse(call("GET", "/api/transactions", "", ("account_id=" + std::to_string(bank_)).c_str()).body);
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_EQ(call("GET", "/api/review/count").body, R"({"count":0})");
    EXPECT_EQ(call("POST", path(tx, "/accept"), "{}").body, R"({"error":"not found"})");
}

// With all three auto settings on, accepting uses the row's merchant and bank category. It creates
// a payee and a "Food & Drink" account, maps FOOD_AND_DRINK to that account, stamps the row
// "map:<account>" and leaves a negative-sign payee default.
TEST_F(ReviewTest, AcceptingCreatesPayeesAccountsAndRulesWhenAsked) {
    co_.exec("INSERT INTO settings(key,value) VALUES('auto_create_payees','1'),('auto_create_accounts','1'),"
             "('auto_save_payee_rules','1')");
    int64_t tx = pending(-900, ",merchant_name,plaid_category", ",'Blue Bottle','FOOD_AND_DRINK'");
    expect_undo_round_trip("POST", path(tx, "/accept"), "{}");
    // The accept after the round trip must succeed, so the round trip left the row pending again.
    call_checked("POST", path(tx, "/accept"), "{}");
    std::string account = co_.scalar("SELECT id FROM accounts WHERE name='Food & Drink'");
    ASSERT_FALSE(account.empty());
    EXPECT_EQ(offset(tx), account);
    EXPECT_EQ(co_.scalar("SELECT account_id FROM plaid_category_map WHERE plaid_category='FOOD_AND_DRINK'"), account);
    std::string payee = co_.scalar("SELECT id FROM names WHERE name='Blue Bottle'");
    // Joining three columns checks them in one query. With payee 5 and account 12 the expected
    // value is "5|map:12|accepted".
    EXPECT_EQ(co_.scalar("SELECT name_id||'|'||reviewed_by||'|'||review_status FROM transactions WHERE id=" +
                         std::to_string(tx)),
              payee + "|map:" + account + "|accepted");
    EXPECT_EQ(payee_default_account(std::stoll(payee), "negative"), std::stoll(account));
    // A code with no mapping is expected to read as title-case words, as this example shows.
    EXPECT_EQ(bank_category_label("SOME_NEW_THING"), "Some New Thing");
}

TEST_F(ReviewTest, BulkAcceptAndExcludeBySelector) {
    int64_t a = pending(-100, ",import_id", ",NULL");
    int64_t b = pending(-200);
    int64_t c = pending(-300);
    expect_undo_round_trip("POST", "/api/review/exclude-all", R"({"ids":[)" + std::to_string(a) + "]}");
    // Id 999 is not a pending row, so only a is counted as excluded.
    EXPECT_EQ(call_checked("POST", "/api/review/exclude-all", R"({"ids":[)" + std::to_string(a) + ",999]}").body,
              R"({"excluded":1})");
    // Excluding sets deleted_at instead of removing the row.
    EXPECT_EQ(co_.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + std::to_string(a)), "1");
    expect_undo_round_trip("POST", "/api/review/accept-all", R"({"account_id":)" + std::to_string(bank_) + "}");
    // An empty body accepts whatever is still pending: here b and c, since a was excluded.
    EXPECT_EQ(call_checked("POST", "/api/review/accept-all", "{}").body, R"({"accepted":2})");
    EXPECT_EQ(co_.count("transactions WHERE review_status='accepted'"), 2);
    EXPECT_EQ(call_checked("POST", "/api/review/accept-all", "{}").body, R"({"accepted":0})");
    // The two recorded operations are expected after the round trip and the real accept-all.
    EXPECT_EQ(co_.count("audit_operations WHERE action='review.accept.bulk'"), 2);  // the empty run records nothing
    (void)b, (void)c;
    // The bulk routes take POST only, so a GET gets 405.
    EXPECT_EQ(call("GET", "/api/review/accept-all").status, 405u);
    // An empty list selects nothing; it never falls through to the whole queue.
    int64_t d = pending(-400);
    // Both routes get an empty id list and account_id 0. Each reply must end in a zero count, and
    // the match on ":0}" checks that.
    for (const char* route : {"/api/review/exclude-all", "/api/review/accept-all"})
        EXPECT_EQ(call_checked("POST", route, R"({"ids":[],"account_id":0})").body.find(":0}") != std::string::npos, true)
            << route;
    // "pending|1" means d is still pending and its deleted_at is still NULL.
    EXPECT_EQ(co_.scalar("SELECT review_status||'|'||(deleted_at IS NULL) FROM transactions WHERE id=" + std::to_string(d)),
              "pending|1");
}

// Three pending rows share the bank category TRAVEL. Picking a category for one of them can be
// limited to that row, or it can teach the map and move the others.
TEST_F(ReviewTest, PickingACategoryTeachesTheMapping) {
    int64_t a = pending(-500, ",plaid_category", ",'TRAVEL'");
    int64_t b = pending(-600, ",plaid_category", ",'TRAVEL'");
    int64_t c = pending(-700, ",plaid_category", ",'TRAVEL'");
    std::string body = R"({"account_id":)" + std::to_string(food_) + R"(,"scope":"one"})";
    // With scope "one", only a changes and no map row is written. propagatable reports the two
    // other TRAVEL rows that could have followed.
    EXPECT_EQ(call_checked("PATCH", path(a, "/category"), body).body, R"({"ok":true,"propagated":0,"propagatable":2})");
    EXPECT_EQ(co_.count("plaid_category_map"), 0);
    expect_undo_round_trip("PATCH", path(b, "/category"), R"({"account_id":)" + std::to_string(food_) + "}");
    // Without a scope, the pick is saved to the map and applied to the other TRAVEL rows. One row
    // is counted, and c is checked below.
    EXPECT_EQ(call_checked("PATCH", path(b, "/category"), R"({"account_id":)" + std::to_string(food_) + "}").body,
              R"({"ok":true,"propagated":1,"propagatable":0})");
    EXPECT_EQ(offset(c), std::to_string(food_));
    // A propagated row is stamped "map:<account>", the same stamp that accept gives.
    EXPECT_EQ(co_.scalar("SELECT reviewed_by FROM transactions WHERE id=" + std::to_string(c)),
              "map:" + std::to_string(food_));
    // An account_id of 0 is refused before anything is written.
    EXPECT_EQ(call("PATCH", path(a, "/category"), R"({"account_id":0})").body,
              R"({"error":"valid account_id required"})");
}

// Payee 7 has a negative-sign default of Food. Picking it for one row with merchant "SHELL 55"
// applies the default and teaches the merchant map, which also names the other row with that
// merchant.
TEST_F(ReviewTest, PickingAPayeeTeachesTheMerchant) {
    co_.exec("INSERT INTO names(id,name) VALUES(7,'Shell')");
    set_payee_default(0, 7, food_, "negative");
    int64_t a = pending(-4000, ",merchant_name", ",'SHELL 55'");
    int64_t b = pending(-3000, ",merchant_name", ",'SHELL 55'");
    expect_undo_round_trip("PATCH", path(a, "/payee"), R"({"name_id":7})");
    // propagated 1 is row b, which has the same merchant name.
    EXPECT_EQ(call_checked("PATCH", path(a, "/payee"), R"({"name_id":7})").body, R"({"ok":true,"propagated":1})");
    // "7|1|name:7" means the payee is set, confirmed, and recorded as the reviewer through name 7.
    EXPECT_EQ(co_.scalar("SELECT name_id||'|'||name_reviewed||'|'||reviewed_by FROM transactions WHERE id=" +
                         std::to_string(a)),
              "7|1|name:7");
    // Picking the payee moves a's offset to the payee's negative default, Food.
    EXPECT_EQ(offset(a), std::to_string(food_));
    EXPECT_EQ(co_.scalar("SELECT name_id FROM transactions WHERE id=" + std::to_string(b)), "7");
    EXPECT_EQ(co_.scalar("SELECT name_id FROM plaid_merchant_map WHERE merchant='SHELL 55'"), "7");
    // An unknown name_id is refused with "name not found".
    EXPECT_EQ(call("PATCH", path(a, "/payee"), R"({"name_id":99})").body, R"({"error":"name not found"})");
    expect_undo_round_trip("PATCH", path(b, "/payee"), "{}");
}

TEST_F(ReviewTest, AmountUpdates) {
    // Row 50 has no review status. Its bank split says -1200 while the bank now reports -1300 in
    // pending_amount_cents, which makes the difference an amount update rather than a pending row.
    co_.exec("INSERT INTO transactions(id,date,memo,pending_amount_cents) VALUES(50,20260105,'bank',-1300)");
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(50," + std::to_string(bank_) + ",-1200),(50," +
             std::to_string(food_) + ",1200)");
    json queue = json::parse(call("GET", "/api/review").body);
    ASSERT_EQ(queue["updates"].size(), 1u);
    EXPECT_EQ(queue["updates"][0]["new_amount_cents"], -1300);
    EXPECT_EQ(call("GET", "/api/review/count").body, R"({"count":1})");
    expect_undo_round_trip("POST", "/api/review/50/accept-update");
    call_checked("POST", "/api/review/50/accept-update");
    // Accepting rewrites both sides: the bank split becomes -1300 and the category split 1300.
    EXPECT_EQ(co_.scalar("SELECT group_concat(amount_cents) FROM splits WHERE tx_id=50"), "-1300,1300");
    // The log shows amounts in dollars, so -1200 cents reads as "-$12.00".
    EXPECT_EQ(co_.scalar("SELECT detail FROM action_log"), "Amount -$12.00 → -$13.00");

    // A third split, even one of 0 on Food, makes the row count as split, so accept-update refuses
    // it. Dismissing the update is still allowed.
    co_.exec("UPDATE transactions SET pending_amount_cents=-5 WHERE id=50;INSERT INTO splits(tx_id,account_id,"
             "amount_cents) VALUES(50," + std::to_string(food_) + ",0)");
    EXPECT_EQ(call("POST", "/api/review/50/accept-update").body,
              R"({"error":"transaction is split — adjust it manually, then dismiss the update"})");
    expect_undo_round_trip("POST", "/api/review/50/dismiss-update");
    // Row 51 does not exist, so dismissing its update returns 404.
    EXPECT_EQ(call("POST", "/api/review/51/dismiss-update").status, 404u);
}

// Deposits are matched against income held in undeposited funds, and withdrawals against the
// payee's posted bills. Here 10000 + 5000 held equals the 15000 deposit. Bills B-1 and B-2 of
// payee 2 total 4000 + 6000 = 10000, the same as the withdrawal.
TEST_F(ReviewTest, MatchSuggestions) {
    int64_t undeposited = undeposited_id();
    co_.exec("INSERT INTO names(id,name) VALUES(1,'Client'),(2,'Vendor'),(3,'Other vendor')");
    // Makes an income transaction parked on the undeposited account and offset to Sales, and
    // returns its id.
    auto held = [&](int64_t cents) {
        co_.exec("INSERT INTO transactions(date,memo,tx_type) VALUES(20260101,'held','income')");
        int64_t id = co_.last_id();
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(id) + "," +
                 std::to_string(undeposited) + "," + std::to_string(cents) + "),(" + std::to_string(id) + "," +
                 std::to_string(sales_) + "," + std::to_string(-cents) + ")");
        return id;
    };
    int64_t h1 = held(10000), h2 = held(5000);
    int64_t in = pending(15000);
    co_.exec("INSERT INTO bills(id,name_id,bill_date,status,ref) VALUES(1,2,20260101,'posted','B-1'),"
             "(2,2,20260102,'posted','B-2'),(3,3,20260103,'posted','B-3');"
             "INSERT INTO bill_lines(bill_id,account_id,amount_cents) VALUES(1," + std::to_string(food_) + ",4000),(2," +
             std::to_string(food_) + ",6000),(3," + std::to_string(food_) + ",10000)");
    // Payee 3's bill B-3 is exactly 10000 on its own, but out belongs to payee 2, so only payee
    // 2's bills may match.
    int64_t out = pending(-10000, ",name_id", ",2");
    // 9999 equals no sum of payee 2's bills, so no match is offered.
    int64_t odd = pending(-9999, ",name_id", ",2");
    json rows = json::parse(call("GET", "/api/review").body)["rows"];
    // Finds a queue row by id with a linear scan. It returns a null json when the id is absent, so
    // a failed lookup shows up as a failed expectation and not an exception.
    auto row = [&](int64_t id) {
        for (const json& r : rows)
            if (r["id"] == id) return r;
        return json();
    };
    EXPECT_EQ(row(in)["match"]["kind"], "deposit");
    EXPECT_EQ(row(in)["match"]["documents"].size(), 2u);
    // The held documents are expected in id order: h1 first, then h2.
    EXPECT_EQ(row(in)["match"]["documents"][0]["id"], h1);
    EXPECT_EQ(row(in)["match"]["documents"][1]["id"], h2);
    EXPECT_EQ(row(out)["match"]["kind"], "bills");
    EXPECT_EQ(row(out)["match"]["documents"].size(), 2u);  // the payee's two bills, not the other's exact one
    EXPECT_EQ(row(odd)["match"], nullptr);
}

}  // namespace
}  // namespace kesta

namespace kesta {
namespace {

// Ten thousand pending rows accepted through one request must be a single step that one undo
// restores.
TEST_F(ReviewTest, AcceptingTenThousandRowsIsOneUndoableOperation) {
    // One transaction around the bulk inserts keeps the setup to a single commit.
    co_.exec("BEGIN");
    // Ids run from 100001 to 110000, and dates cycle through 20260101..20260128 because i%28 runs
    // from 0 to 27.
    co_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
             "INSERT INTO transactions(id,date,memo,review_status,name_reviewed,tx_type) SELECT 100000+i,20260101+i%28,"
             "'row '||i,'pending',0,'expense' FROM n");
    // Bank amounts are -(id%900+1), so every row is between 1 and 900 cents out and never 0. For
    // example, id 100001 gives -(101+1) = -102.
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id," + std::to_string(bank_) +
             ",-(id%900+1) FROM transactions WHERE id>100000");
    // The balancing split on uncategorized expense keeps each row at a zero sum.
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id," + std::to_string(uncat_expense_id()) +
             ",id%900+1 FROM transactions WHERE id>100000");
    co_.exec("COMMIT");
    test::Reply r = expect_undo_round_trip("POST", "/api/review/accept-all", "{}");
    EXPECT_EQ(r.body, R"({"accepted":10000})");
    // All 10000 rows are pending again after the round trip, so a single undo reverted the whole
    // bulk accept.
    EXPECT_EQ(co_.count("transactions WHERE review_status='pending'"), 10000);
}

}  // namespace
}  // namespace kesta
