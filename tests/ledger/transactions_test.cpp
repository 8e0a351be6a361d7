// Transactions, splits and journal entries through the router.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/system_accounts.h"
#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;

class TxTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        checking_ = account("Checking", "asset");
        card_ = account("Card", "liability");
        food_ = account("Food", "expense");
        rent_ = account("Rent", "expense");
        salary_ = account("Salary", "income");
    }
    int64_t account(const std::string& name, const char* type) {
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co_.last_id();
    }
    std::string id(int64_t v) { return std::to_string(v); }
    int64_t create(const std::string& body) {
        test::Reply r = call_checked("POST", "/api/transactions", body);
        EXPECT_EQ(r.status, 201u) << body << " " << r.body;
        return std::stoll(co_.scalar("SELECT MAX(id) FROM transactions"));
    }
    std::string splits_of(int64_t tx) {
        return co_.scalar("SELECT group_concat(account_id||':'||amount_cents,' ') FROM (SELECT * FROM splits WHERE "
                          "tx_id=" + id(tx) + " ORDER BY id)");
    }
    void expect_refused(const char* method, const std::string& path, const std::string& body, unsigned status,
                        const std::string& answer) {
        std::string before = dump_rows();
        test::Reply r = call(method, path, body);
        EXPECT_EQ(r.status, status) << method << " " << path << " " << body;
        EXPECT_EQ(r.body, answer) << method << " " << path << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << path << " changed the file";
    }
    test::Company co_;
    int64_t checking_ = 0, card_ = 0, food_ = 0, rent_ = 0, salary_ = 0;
};

TEST_F(TxTest, CreateWithoutCategoryGoesToUncategorized) {
    test::Reply r = call_checked("POST", "/api/transactions",
                                 R"({"date":20260105,"amount_cents":-1250,"account_id":)" + id(checking_) +
                                     R"(,"memo":"Coffee \"beans\""})");
    ASSERT_EQ(r.status, 201u);
    int64_t tx = std::stoll(co_.scalar("SELECT MAX(id) FROM transactions"));
    EXPECT_EQ(splits_of(tx), id(checking_) + ":-1250 " + id(uncat_expense_id()) + ":1250");
    EXPECT_EQ(co_.scalar("SELECT COALESCE(reviewed_at,'NULL')||'|'||reviewed_by||'|'||tx_type FROM transactions"),
              "NULL||expense");
    EXPECT_EQ(r.body.rfind("{\"id\":" + id(tx) + R"(,"date":20260105,"memo":"Coffee \"beans\"","tx_type":"expense",)", 0),
              0u)
        << r.body;
    EXPECT_NE(r.body.find(R"("reviewed_at":null,"reviewed_by":"","applied_invoices":"","applied_bills":"",)"
                          R"("source_name":"","source_file":"","deleted_at":null,"deposit_payments":0,)"
                          R"("deposit_name":"","posted_document_id":0,"splits":[{"id":)"),
              std::string::npos)
        << r.body;

    int64_t transfer = create(R"({"date":20260106,"amount_cents":-500,"account_id":)" + id(checking_) +
                              R"(,"category_account_id":)" + id(card_) + R"(,"is_transfer":true})");
    EXPECT_EQ(co_.scalar("SELECT reviewed_by||'|'||(reviewed_at IS NOT NULL) FROM transactions WHERE id=" + id(transfer)),
              "manual|1");
    EXPECT_EQ(co_.scalar("SELECT group_concat(is_transfer_split) FROM splits WHERE tx_id=" + id(transfer)), "0,1");
    int64_t income = create(R"({"date":20260107,"amount_cents":900,"account_id":)" + id(checking_) +
                            R"(,"tx_type":"income"})");
    EXPECT_EQ(splits_of(income), id(checking_) + ":900 " + id(uncat_income_id()) + ":-900");
}

TEST_F(TxTest, CreateRefusals) {
    std::string acct = R"(,"account_id":)" + id(checking_);
    struct {
        std::string body;
        unsigned status;
        std::string answer;
    } cases[] = {
        {R"({"date":20260101,"memo":")" + std::string(2001, 'm') + "\"" + acct + "}", 400,
         R"({"error":"Descriptions must be 2000 characters or fewer"})"},
        {R"({"date":20260101,"reference":")" + std::string(501, 'r') + "\"" + acct + "}", 400,
         R"({"error":"References must be 500 characters or fewer"})"},
        {R"({"amount_cents":5)" + acct + "}", 400, R"({"error":"date required"})"},
        {R"({"date":20260101,"amount_cents":5})", 400, R"({"error":"account_id required"})"},
        {R"({"date":20260101,"amount_cents":-9223372036854775808)" + acct + "}", 400,
         R"({"error":"amount_cents is outside the supported range"})"},
        {R"({"date":20260231,"amount_cents":5)" + acct + "}", 400, R"({"error":"invalid date"})"},
        {R"({"date":20260101,"amount_cents":5,"account_id":99999})", 400, R"({"error":"account not found"})"},
        {R"({"date":20260101,"amount_cents":5,"category_id":99999)" + acct + "}", 400,
         R"({"error":"category account not found"})"},
        {R"({"date":20260101,"amount_cents":5,"name_id":99999)" + acct + "}", 400,
         R"({"error":"invalid transaction reference"})"},
    };
    for (auto& c : cases) expect_refused("POST", "/api/transactions", c.body, c.status, c.answer);
    expect_refused("GET", "/api/transactions/abc", "", 404, R"({"error":"not found"})");
    expect_refused("GET", "/api/transactions/999", "", 404, R"({"error":"transaction not found"})");
    expect_refused("PUT", "/api/transactions", "", 405, R"({"error":"method not allowed"})");
}

TEST_F(TxTest, PatchAndItsRefusals) {
    int64_t tx = create(R"({"date":20260105,"amount_cents":-1250,"account_id":)" + id(checking_) +
                        R"(,"category_id":)" + id(food_) + "}");
    test::Reply r = call_checked("PATCH", "/api/transactions/" + id(tx), R"({"memo":"Lunch","amount_cents":-2000})");
    EXPECT_EQ(r.body, R"({"ok":true,"category_account_id":)" + id(food_) + R"(,"reviewed_by":""})");
    EXPECT_EQ(splits_of(tx), id(checking_) + ":-2000 " + id(food_) + ":2000");
    EXPECT_EQ(co_.scalar("SELECT group_concat(field,',') FROM (SELECT field FROM audit_changes WHERE event_id=(SELECT "
                         "MAX(id) FROM audit_events) ORDER BY ordinal)"),
              "memo,amount_cents,amount_cents");
    // Nothing changed: no history.
    long long ops = co_.count("audit_operations");
    call_checked("PATCH", "/api/transactions/" + id(tx), R"({"memo":"Lunch"})");
    EXPECT_EQ(co_.count("audit_operations"), ops);

    call_checked("PUT", "/api/transactions/" + id(tx) + "/splits",
                 R"({"splits":[{"account_id":)" + id(food_) + R"(,"amount_cents":1500},{"account_id":)" + id(rent_) +
                     R"(,"amount_cents":500}]})");
    expect_refused("PATCH", "/api/transactions/" + id(tx), R"({"amount_cents":-10})", 400,
                   R"({"error":"Cannot change the total amount of a multi-split transaction directly; edit its )"
                   R"(splits instead"})");
    EXPECT_EQ(call_checked("PATCH", "/api/transactions/" + id(tx), R"({"memo":"Split lunch"})").status, 200u);
    expect_refused("PATCH", "/api/transactions/999", R"({"memo":"x"})", 404, R"({"error":"not found"})");
    expect_refused("PATCH", "/api/transactions/" + id(tx), R"({"date":20261301})", 400, R"({"error":"invalid date"})");

    co_.exec("UPDATE transactions SET tx_type='payment' WHERE id=" + id(tx));
    expect_refused("PATCH", "/api/transactions/" + id(tx), R"({"memo":"x"})", 409,
                   R"({"error":"posted from an invoice — change it from the Invoices tab"})");
    expect_refused("DELETE", "/api/transactions/" + id(tx), "", 409,
                   R"({"error":"posted from an invoice — change it from the Invoices tab"})");
}

TEST_F(TxTest, DeletingAReconciledTransactionAmendsItsReconciliation) {
    int64_t tx = create(R"({"date":20260105,"amount_cents":-1250,"account_id":)" + id(checking_) + "}");
    co_.exec("INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(1," +
             id(checking_) + ",20260131,-1250);UPDATE splits SET cleared=1,reconciliation_id=1 WHERE account_id=" +
             id(checking_));
    EXPECT_EQ(call_checked("DELETE", "/api/transactions/" + id(tx)).body, R"({"ok":true})");
    EXPECT_EQ(co_.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(tx)), "1");
    EXPECT_EQ(co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations"), "1");
    EXPECT_EQ(co_.scalar("SELECT COALESCE(reconciliation_id,'NULL')||'/'||cleared FROM splits WHERE account_id=" +
                         id(checking_)),
              "NULL/1");
    EXPECT_EQ(co_.scalar("SELECT action FROM action_log"), "tx_delete");
    EXPECT_EQ(call("GET", "/api/transactions/" + id(tx)).status, 200u);  // still readable
    expect_refused("DELETE", "/api/transactions/" + id(tx), "", 404, R"({"error":"not found"})");
}

TEST_F(TxTest, ReplacingTheCategorySide) {
    int64_t tx = create(R"({"date":20260105,"amount_cents":-3000,"account_id":)" + id(checking_) + "}");
    std::string path = "/api/transactions/" + id(tx) + "/splits";
    expect_refused("PUT", path,
                   R"({"splits":[{"account_id":)" + id(food_) + R"(,"amount_cents":1000},{"account_id":)" + id(rent_) +
                       R"(,"amount_cents":1000}]})",
                   400, R"({"error":"The split amounts must add up to the transaction total"})");
    expect_refused("PUT", path, R"({"splits":[{"amount_cents":3000}]})", 400, R"({"error":"no valid splits provided"})");
    expect_refused("PUT", path, R"({"nothing":1})", 400, R"({"error":"splits array required"})");

    co_.exec("INSERT INTO names(id,name) VALUES(1,'Grocer');UPDATE transactions SET name_id=1,name_reviewed=1 WHERE id=" +
             id(tx));
    test::Reply r = call_checked("PUT", path,
                                 R"({"splits":[{"account_id":)" + id(food_) + R"(,"amount_cents":2000},{"account_id":)" +
                                     id(rent_) + R"(,"amount_cents":1000,"memo":"part"}]})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(splits_of(tx), id(checking_) + ":-3000 " + id(food_) + ":2000 " + id(rent_) + ":1000");
    // Three splits: the reviewed payee moved to the new splits.
    EXPECT_EQ(co_.scalar("SELECT group_concat(COALESCE(name_id,'-')) FROM (SELECT name_id FROM splits WHERE tx_id=" +
                         id(tx) + " ORDER BY id)"),
              "-,1,1");
    EXPECT_EQ(co_.scalar("SELECT COALESCE(name_id,'NULL')||'|'||reviewed_by FROM transactions WHERE id=" + id(tx)),
              "NULL|manual");

    // A split made after an undo never takes an id that the history still names.
    int64_t removed = std::stoll(co_.scalar("SELECT MAX(id) FROM splits"));
    call_checked("PUT", path, R"({"splits":[{"account_id":)" + id(food_) + R"(,"amount_cents":3000}]})");
    EXPECT_GT(std::stoll(co_.scalar("SELECT MAX(id) FROM splits")), removed);
}

TEST_F(TxTest, ReplacingEverySplit) {
    int64_t tx = create(R"({"date":20260105,"amount_cents":-3000,"account_id":)" + id(checking_) + "}");
    int64_t other = create(R"({"date":20260105,"amount_cents":-10,"account_id":)" + id(checking_) + "}");
    std::string foreign = co_.scalar("SELECT MIN(id) FROM splits WHERE tx_id=" + id(other));
    std::string path = "/api/transactions/" + id(tx) + "/splits";
    auto body = [&](const std::string& splits) { return R"({"replace_all":true,"splits":[)" + splits + "]}"; };
    std::string a = R"({"account_id":)" + id(checking_) + R"(,"amount_cents":-500})";
    std::string b = R"({"account_id":)" + id(food_) + R"(,"amount_cents":500})";
    struct {
        std::string body;
        std::string answer;
    } cases[] = {
        {body(a), R"({"error":"at least two balanced splits required"})"},
        {body(a + "," + R"({"account_id":)" + id(food_) + R"(,"amount_cents":400})"),
         R"({"error":"splits must sum to zero"})"},
        {body(a + "," + R"({"account_id":)" + id(food_) + R"(,"amount_cents":0})"),
         R"({"error":"every split needs an account and non-zero amount"})"},
        {body(R"({"split_id":)" + foreign + R"(,"account_id":)" + id(checking_) + R"(,"amount_cents":-500},)" + b),
         R"({"error":"split does not belong to transaction"})"},
        {R"({"date":19000000,"replace_all":true,"splits":[)" + a + "," + b + "]}", R"({"error":"invalid date"})"},
    };
    for (auto& c : cases) expect_refused("PUT", path, c.body, 400, c.answer);
    // The top-level date and memo are read before the array, whatever the splits hold.
    test::Reply r = call_checked("PUT", path,
                                 R"({"date":20260210,"memo":"Weekly","replace_all":true,"splits":[{"memo":"inner",)"
                                 R"("date":1,"account_id":)" + id(checking_) + R"(,"amount_cents":-500},)" + b + "]}");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(co_.scalar("SELECT date||'|'||memo FROM transactions WHERE id=" + id(tx)), "20260210|Weekly");
    EXPECT_EQ(splits_of(tx), id(checking_) + ":-500 " + id(food_) + ":500");
}

TEST_F(TxTest, ReviewAndSplitAdd) {
    int64_t tx = create(R"({"date":20260105,"amount_cents":-1250,"account_id":)" + id(checking_) + "}");
    EXPECT_EQ(call_checked("PUT", "/api/transactions/" + id(tx) + "/review", R"({"account_id":)" + id(food_) + "}").body,
              R"({"ok":true})");
    EXPECT_EQ(splits_of(tx), id(checking_) + ":-1250 " + id(food_) + ":1250");
    EXPECT_EQ(co_.scalar("SELECT reviewed_by FROM transactions WHERE id=" + id(tx)), "manual");

    test::Reply r = call_checked("POST", "/api/transactions/" + id(tx) + "/splits", R"({"account_id":)" + id(rent_) + "}");
    EXPECT_EQ(r.status, 201u);
    EXPECT_NE(r.body.find(R"("amount_cents":0,"memo":""})"), std::string::npos);
    expect_refused("POST", "/api/transactions/" + id(tx) + "/splits",
                   R"({"account_id":)" + id(rent_) + R"(,"amount_cents":5})", 400,
                   R"({"error":"Adding a non-zero split alone would unbalance the transaction; replace splits via PUT )"
                   R"(instead"})");
    expect_refused("POST", "/api/transactions/" + id(tx) + "/splits", "{}", 400, R"({"error":"account_id required"})");
}

TEST_F(TxTest, JournalEntries) {
    auto line = [&](int64_t account, int64_t cents) {
        return R"({"account_id":)" + id(account) + R"(,"amount_cents":)" + std::to_string(cents) + "}";
    };
    test::Reply r = call_checked("POST", "/api/journal",
                                 R"({"date":20260301,"memo":"Adjust","splits":[)" + line(food_, 1000) + "," +
                                     line(rent_, -600) + "," + line(checking_, -400) + R"(,{"amount_cents":7}]})");
    EXPECT_EQ(r.status, 201u);
    std::string tx = co_.scalar("SELECT MAX(id) FROM transactions");
    EXPECT_EQ(r.body, "{\"id\":" + tx + R"(,"date":20260301,"memo":"Adjust","tx_type":"journal","name_id":0,"split_count":3})");
    EXPECT_EQ(co_.scalar("SELECT reviewed_by FROM transactions WHERE id=" + tx), "manual");
    call_checked("POST", "/api/journal",
                 R"({"date":20260301,"splits":[)" + line(uncat_expense_id(), 5) + "," + line(checking_, -5) + "]}");
    EXPECT_EQ(co_.scalar("SELECT COALESCE(reviewed_at,'NULL')||'|'||reviewed_by FROM transactions ORDER BY id DESC "
                         "LIMIT 1"),
              "NULL|");
    struct {
        std::string body;
        std::string answer;
    } cases[] = {
        {R"({"splits":[]})", R"({"error":"date required"})"},
        {R"({"date":20260301,"tx_type":"bill","splits":[]})", R"({"error":"invalid tx_type"})"},
        {R"({"date":20260301})", R"({"error":"splits array required"})"},
        {R"({"date":20260301,"splits":[)" + line(food_, 5) + R"(,{"amount_cents":-5}]})",
         R"({"error":"at least 2 splits required"})"},
        {R"({"date":20260301,"splits":[)" + line(food_, 500) + "," + line(rent_, -400) + "]}",
         R"({"error":"splits must sum to zero"})"},
        {R"({"date":20260301,"splits":[)" + line(food_, INT64_MAX) + "," + line(rent_, 1) + "]}",
         R"({"error":"split total is outside the supported range"})"},
        {R"({"date":20260301,"splits":[)" + line(99999, 5) + "," + line(rent_, -5) + "]}",
         R"({"error":"split account not found"})"},
    };
    for (auto& c : cases)
        expect_refused("POST", "/api/journal", c.body, c.answer.find("split account") != std::string::npos ? 400 : 400,
                       c.answer);
    expect_refused("GET", "/api/journal", "", 405, R"({"error":"method not allowed"})");
}

TEST_F(TxTest, EveryChangeRoundTrips) {
    std::string acct = R"(,"account_id":)" + id(checking_);
    expect_undo_round_trip("POST", "/api/transactions", R"({"date":20260105,"amount_cents":-1250)" + acct + "}");
    int64_t tx = create(R"({"date":20260105,"amount_cents":-1250)" + acct + "}");
    std::string path = "/api/transactions/" + id(tx);
    co_.exec("INSERT INTO names(id,name) VALUES(1,'Grocer')");
    co_.exec("INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(1," +
             id(checking_) + ",20260131,-1250);UPDATE splits SET cleared=1,reconciliation_id=1 WHERE tx_id=" + id(tx) +
             " AND account_id=" + id(checking_));
    expect_undo_round_trip("PATCH", path, R"({"memo":"Lunch","date":20260220,"amount_cents":-900,"name_id":1})");
    expect_undo_round_trip("PUT", path + "/review", R"({"account_id":)" + id(food_) + R"(,"name_id":1})");
    expect_undo_round_trip("POST", path + "/splits", R"({"account_id":)" + id(rent_) + R"(,"memo":"x"})");
    expect_undo_round_trip("PUT", path + "/splits",
                           R"({"splits":[{"account_id":)" + id(food_) + R"(,"amount_cents":1000},{"account_id":)" +
                               id(rent_) + R"(,"amount_cents":250}]})");
    expect_undo_round_trip("PUT", path + "/splits",
                           R"({"replace_all":true,"date":20260110,"splits":[{"account_id":)" + id(card_) +
                               R"(,"amount_cents":-1250},{"account_id":)" + id(food_) + R"(,"amount_cents":1250}]})");
    expect_undo_round_trip("DELETE", path);
    expect_undo_round_trip("POST", "/api/journal",
                           R"({"date":20260301,"splits":[{"account_id":)" + id(food_) +
                               R"(,"amount_cents":10},{"account_id":)" + id(rent_) + R"(,"amount_cents":-10}]})");
}

}  // namespace
}  // namespace kesta
