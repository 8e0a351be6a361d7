// Payees, customers and vendors through the router.

#include <gtest/gtest.h>

#include <string>

#include "db/company_seed.h"
#include "db/connection.h"
#include "rules/rules.h"
#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;

class NamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        co_.exec("INSERT INTO accounts(name,type) VALUES('Food','expense')");
        food_ = co_.last_id();
        co_.exec("INSERT INTO accounts(name,type) VALUES('Sales','income')");
        sales_ = co_.last_id();
    }
    // Posts the body, requires 201, and takes the new payee's id as MAX(id) of names, so it relies
    // on a new row getting the highest id.
    int64_t create(const std::string& body) {
        test::Reply r = call_checked("POST", "/api/names", body);
        EXPECT_EQ(r.status, 201u) << r.body;
        return std::stoll(co_.scalar("SELECT MAX(id) FROM names"));
    }
    // Snapshots every row with dump_rows, sends the request unchecked, then requires the exact
    // status and body and an identical dump, so a refused request may not leave any partial write
    // behind.
    void expect_refused(const char* method, const std::string& path, const std::string& body, unsigned status,
                        const std::string& answer) {
        std::string before = dump_rows();
        test::Reply r = call(method, path, body);
        EXPECT_EQ(r.status, status) << body;
        EXPECT_EQ(r.body, answer) << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << path << " changed the file";
    }
    test::Company co_;
    int64_t food_ = 0, sales_ = 0;
};

TEST_F(NamesTest, CreateWithDefaultsAndList) {
    // Only a name is sent; the expected reply spells out every filled-in default: type "other",
    // empty address and contact strings, eligible_1099 0, tax_exempt false, a null tax rate and 0
    // for both default accounts.
    test::Reply r = call_checked("POST", "/api/names", R"({"name":"Grocer"})");
    std::string id = co_.scalar("SELECT MAX(id) FROM names");
    EXPECT_EQ(r.body, "{\"id\":" + id +
                          R"(,"name":"Grocer","type":"other","address1":"","address2":"","city":"","state":"","zip":"",)"
                          R"("phone":"","email":"","contact_name":"","ssn":"","eligible_1099":0,"tax_exempt":false,)"
                          R"("default_tax_rate_id":null,"default_expense_account_id":0,"default_income_account_id":0})");
    // A vendor with both defaults set: payee_default_account answers the expense account for
    // "negative" and the income account for "positive".
    int64_t shop = create(R"({"name":"Acme","type":"vendor","default_expense_account_id":)" + std::to_string(food_) +
                          R"(,"default_income_account_id":)" + std::to_string(sales_) + "}");
    EXPECT_EQ(payee_default_account(shop, "negative"), food_);
    EXPECT_EQ(payee_default_account(shop, "positive"), sales_);
    // Acme was created after Grocer yet must come first, so the list is not in creation order; for
    // these two it is alphabetical.
    std::string list = call("GET", "/api/names").body;
    EXPECT_LT(list.find("\"Acme\""), list.find("\"Grocer\""));
}

TEST_F(NamesTest, Refusals) {
    // Tax rate 7 exists but has archived_at set, so the case naming 7 expects "not found" just
    // like the case naming -2.
    co_.exec("INSERT INTO tax_rates(id,name,rate_e4,archived_at) VALUES(7,'Old',5,1)");
    // Each length case is one character past its limit: 201 for 200, 33 for 32, 65 for 64. A name
    // of only spaces counts as missing.
    struct {
        std::string body;
        std::string answer;
    } cases[] = {
        {R"({"name":")" + std::string(201, 'n') + "\"}", R"({"error":"Payee name must be 200 characters or fewer"})"},
        {R"({"name":"A","type":"friend"})", R"({"error":"invalid payee type"})"},
        {R"({"name":"A","zip":")" + std::string(33, '9') + "\"}", R"({"error":"ZIP must be 32 characters or fewer"})"},
        {R"({"name":"A","ssn":")" + std::string(65, '9') + "\"}", R"({"error":"Tax ID must be 64 characters or fewer"})"},
        {R"({"name":"A","default_tax_rate_id":7})", R"({"error":"default tax rate not found"})"},
        {R"({"name":"A","default_tax_rate_id":-2})", R"({"error":"default tax rate not found"})"},
        {R"({"name":"  "})", R"({"error":"name required"})"},
    };
    // Every case must answer 400 with its exact message and change no row.
    for (auto& c : cases) expect_refused("POST", "/api/names", c.body, 400, c.answer);
    // Deleting an id that does not exist is 404, and PATCH on a payee is refused with 405, again
    // with no change to any row.
    expect_refused("DELETE", "/api/names/999", "", 404, R"({"error":"not found"})");
    expect_refused("PATCH", "/api/names/1", "", 405, R"({"error":"method not allowed"})");
}

TEST_F(NamesTest, UpdateKeepsTaxSettingsUnlessNamed) {
    // Tax rate 3 is inserted first so the payee created next can name it as its default.
    co_.exec("INSERT INTO tax_rates(id,name,rate_e4) VALUES(3,'State',60000)");
    int64_t id = create(R"({"name":"Acme","address1":"1 Main","tax_exempt":true,"default_tax_rate_id":3,)"
                        R"("default_expense_account_id":)" + std::to_string(food_) + "}");
    std::string path = "/api/names/" + std::to_string(id);
    EXPECT_EQ(call_checked("PUT", path, R"({"name":"Acme Co"})").body, R"({"ok":true})");
    // "Acme Co||1|3" shows that after a PUT naming only the name, address1 is empty while
    // tax_exempt stays 1 and the default tax rate stays 3.
    EXPECT_EQ(co_.scalar("SELECT name||'|'||address1||'|'||tax_exempt||'|'||default_tax_rate_id FROM names WHERE id=" +
                         std::to_string(id)),
              "Acme Co||1|3");
    // An explicit 0 clears the default expense account, so the "negative" default becomes 0.
    call_checked("PUT", path, R"({"name":"Acme Co","default_expense_account_id":0})");
    EXPECT_EQ(payee_default_account(id, "negative"), 0);
    // The test expects a PUT to an id that does not exist to still answer {"ok":true}.
    EXPECT_EQ(call_checked("PUT", "/api/names/999", R"({"name":"x"})").body, R"({"ok":true})");
}

TEST_F(NamesTest, DeleteUnnamesTransactionsAndRemovesItsRules) {
    int64_t id = create(R"({"name":"Grocer","default_expense_account_id":)" + std::to_string(food_) + "}");
    std::string n = std::to_string(id);
    // Both transactions carry the payee and are marked reviewed. Their memos share the text
    // "Grocer market", which is the pattern the next request must suggest.
    co_.exec("INSERT INTO transactions(id,date,memo,name_id,name_reviewed) VALUES(1,20260101,'Grocer market',"
             + n + ",1),(2,20260102,'Grocer market 5'," + n + ",1)");
    // This split also names the payee; the last check requires every split's name_id to be cleared
    // by the delete.
    co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents,name_id) VALUES(1," + std::to_string(food_) + ",5," + n + ")");
    EXPECT_EQ(call("GET", "/api/names/" + n + "/suggest-pattern").body, R"({"pattern":"Grocer market"})");
    // While an invoice points at the payee, the delete must answer 409 and leave every row as it
    // was.
    co_.exec("INSERT INTO invoices(number,name_id,issue_date) VALUES('1',"+ n + ",20260101)");
    expect_refused("DELETE", "/api/names/" + n, "", 409,
                   R"({"error":"This payee is on invoices or bills, so it can't be deleted."})");
    co_.exec("DELETE FROM invoices");
    // The delete at the next line must still answer ok, so after this round trip the payee has to
    // exist again.
    test::expect_undo_round_trip("DELETE", "/api/names/" + n);
    EXPECT_EQ(call_checked("DELETE", "/api/names/" + n).body, R"({"ok":true})");
    // After the delete, both transactions lose the payee and name_reviewed goes back to 0, giving
    // "NULL/0,NULL/0".
    EXPECT_EQ(co_.scalar("SELECT group_concat(COALESCE(name_id,'NULL')||'/'||name_reviewed) FROM transactions"),
              "NULL/0,NULL/0");
    EXPECT_EQ(co_.count("rules"), 0);
    EXPECT_EQ(co_.count("splits WHERE name_id IS NOT NULL"), 0);
}

TEST_F(NamesTest, ChangesRoundTrip) {
    test::expect_undo_round_trip("POST", "/api/names",
                                 R"({"name":"Acme","city":"Springfield","default_income_account_id":)" +
                                     std::to_string(sales_) + "}");
    // The payee is created outside the round trip so that the PUT has a row to change.
    int64_t id = create(R"({"name":"Acme"})");
    test::expect_undo_round_trip("PUT", "/api/names/" + std::to_string(id),
                                 R"({"name":"Acme Inc","type":"customer","eligible_1099":1,)"
                                 R"("default_expense_account_id":)" + std::to_string(food_) + "}");
}

}  // namespace
}  // namespace kesta
