// Importing statements through the router: duplicates, suggestions, import
// records, profiles and preferences.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/system_accounts.h"
#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using nlohmann::json;
using test::call;
using test::call_checked;

// A fresh company with a checking, a card and a coffee expense account, plus one CSV profile named
// "Bank" that maps the Date, Amount and Description headers.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        co_.exec("INSERT INTO accounts(name,type) VALUES('Checking','asset')");
        checking_ = co_.last_id();
        co_.exec("INSERT INTO accounts(name,type) VALUES('Card','liability')");
        card_ = co_.last_id();
        co_.exec("INSERT INTO accounts(name,type) VALUES('Coffee','expense')");
        coffee_ = co_.last_id();
        test::Reply r = call_checked("POST", "/api/profiles",
                                     R"({"name":"Bank","date_col":"Date","amount_col":"Amount","desc_col":"Description"})");
        EXPECT_EQ(r.status, 201u) << r.body;
        // The reply body is not parsed for the new id; the highest profile id is the one just
        // created, since the company starts with none.
        profile_ = std::stoll(co_.scalar("SELECT MAX(id) FROM import_profiles"));
    }
    // Posts the CSV with the staging account, filename and the fixture's profile, expects 200 and
    // returns the parsed reply with its counts.
    json import(const std::string& csv, int64_t account, const char* filename = "bank.csv") {
        json body = {{"staging_account_id", account}, {"csv", csv}, {"filename", filename}, {"profile_id", profile_}};
        test::Reply r = call_checked("POST", "/api/import", body.dump());
        EXPECT_EQ(r.status, 200u) << r.body;
        return json::parse(r.body);
    }
    test::Company co_;
    int64_t checking_ = 0, card_ = 0, coffee_ = 0, profile_ = 0;
};

// Four data rows: two identical same-day purchases, a payment in and a zero amount.
const std::string kStatement =
    "Date,Amount,Description\n"
    "2026-01-05,-4.50,BLUE BOTTLE COFFEE\n"
    "2026-01-05,-4.50,BLUE BOTTLE COFFEE\n"  // the same purchase twice that day
    "2026-01-06,2500.00,PAYROLL ACME\n"
    "2026-01-07,0,ZERO FEE\n";

TEST_F(ImportTest, ImportingTheSameFileTwiceAddsNothing) {
    json first = import(kStatement, checking_);
    EXPECT_EQ(first["total"], 4);
    EXPECT_EQ(first["inserted"], 4);
    EXPECT_EQ(first["duplicates"], 0);
    EXPECT_EQ(first["first_error"], nullptr);
    // Each key is date|cents|description, so -4.50 becomes -450; the second identical row gets
    // "|1" appended, which keeps twin purchases in one file as two transactions.
    EXPECT_EQ(co_.scalar("SELECT group_concat(import_hash,'/') FROM (SELECT import_hash FROM transactions ORDER BY id)"),
              "20260105|-450|BLUE BOTTLE COFFEE/20260105|-450|BLUE BOTTLE COFFEE|1/20260106|250000|PAYROLL ACME/"
              "20260107|0|ZERO FEE");
    // Negative and zero amounts come in as expenses and positive ones as income, and every
    // imported row waits for review.
    EXPECT_EQ(co_.scalar("SELECT group_concat(review_status||':'||tx_type) FROM transactions"),
              "pending:expense,pending:expense,pending:income,pending:expense");
    // The zero-amount row's other split goes to the uncategorized expense account, found as the
    // split that is not on checking.
    EXPECT_EQ(co_.scalar("SELECT account_id FROM splits WHERE amount_cents=0 AND account_id<>" + std::to_string(checking_)),
              std::to_string(uncat_expense_id()));

    // The second pass rebuilds the same keys, the "|1" twin included, so all four rows count as
    // duplicates and nothing is added.
    json again = import(kStatement, checking_);
    EXPECT_EQ(again["inserted"], 0);
    EXPECT_EQ(again["duplicates"], 4);
    EXPECT_EQ(co_.count("transactions"), 4);

    // An overlapping statement brings in only what is new.
    json overlap = import("Date,Amount,Description\n2026-01-06,2500.00,PAYROLL ACME\n2026-01-09,-9.99,STREAMING\n", checking_);
    EXPECT_EQ(overlap["inserted"], 1);
    EXPECT_EQ(overlap["duplicates"], 1);

    // The same file for another account gets keys of its own.
    json other = import(kStatement, card_);
    EXPECT_EQ(other["inserted"], 4);
    EXPECT_EQ(co_.count("transactions WHERE import_hash LIKE '%|acct" + std::to_string(card_) + "'"), 4);
}

TEST_F(ImportTest, SuggestionsAndPossibleDuplicates) {
    // The rule's value carries padding, asterisks and mixed case, yet the coffee row is still
    // expected to be categorized by it; the name "Acme" is expected to be attached to the payroll
    // row.
    co_.exec("INSERT INTO rules(action_type,account_id) VALUES('category'," + std::to_string(coffee_) + ");"
             "INSERT INTO rule_conditions(rule_id,field,operator,value) VALUES(last_insert_rowid(),'description',"
             "'contains',' *Bottle* ');"
             "INSERT INTO names(name) VALUES('Acme')");
    std::string acme = co_.scalar("SELECT id FROM names WHERE name='Acme'");
    // An entered transaction two days before one of the imported ones, same amount.
    call_checked("POST", "/api/transactions",
                 R"({"date":20260107,"amount_cents":250000,"tx_type":"income","account_id":)" + std::to_string(checking_) + "}");
    import(kStatement, checking_);
    // The second split of the coffee transaction must be on the coffee account, and reviewed_by
    // names the rule by its id.
    EXPECT_EQ(co_.scalar("SELECT reviewed_by||'|'||(SELECT account_id FROM splits WHERE tx_id=t.id ORDER BY id LIMIT 1 "
                         "OFFSET 1) FROM transactions t WHERE memo='BLUE BOTTLE COFFEE' LIMIT 1"),
              "rule:" + co_.scalar("SELECT MIN(id) FROM rules") + "|" + std::to_string(coffee_));
    // The payroll row is one day from the entered transaction, which is the only one before the
    // import and so has id 1; it is flagged and points at it.
    EXPECT_EQ(co_.scalar("SELECT COALESCE(name_id,0)||'|'||possible_duplicate||'|'||COALESCE(duplicate_of,0) FROM "
                         "transactions WHERE memo='PAYROLL ACME'"),
              acme + "|1|1");
    // Four days apart is not a duplicate.
    import("Date,Amount,Description\n2026-01-11,2500.00,LATER PAY\n", checking_);
    EXPECT_EQ(co_.scalar("SELECT possible_duplicate FROM transactions WHERE memo='LATER PAY'"), "0");
}

TEST_F(ImportTest, BadRowsAreReportedAndGoodRowsStay) {
    // Three data rows: one good, one with a bad date and one whose quote never closes; only the
    // first error's text is reported.
    json r = import("Date,Amount,Description\n2026-01-05,-1,ok\nnope,1,bad\n2026-01-06,\"unclosed,1\n", checking_);
    EXPECT_EQ(r["inserted"], 1);
    EXPECT_EQ(r["errors"], 2);
    EXPECT_EQ(r["first_error"], "bad date: nope");
    json body = {{"staging_account_id", checking_}, {"csv", std::string("PK\x03\x04\x01\x02", 6)}, {"profile_id", profile_}};
    EXPECT_EQ(call("POST", "/api/import", body.dump()).body,
              R"({"error":"This file is not a text statement: it holds binary data."})");
    // A NUL first: the text value stops there, the file is still binary.
    body["csv"] = std::string("\0\0\x01\x02PK", 6);
    EXPECT_EQ(call("POST", "/api/import", body.dump()).body,
              R"({"error":"This file is not a text statement: it holds binary data."})");
    // Each malformed request gets its own error, and a refused import must leave every row in the
    // database as it was.
    struct {
        std::string body;
        std::string answer;
    } cases[] = {
        {"", R"({"error":"body required"})"},
        {R"({"csv":"a"})", R"({"error":"staging_account_id required"})"},
        {R"({"staging_account_id":99999,"csv":"a"})", R"({"error":"staging account not found"})"},
        {R"({"staging_account_id":)" + std::to_string(checking_) + "}", R"({"error":"csv required"})"},
        {R"({"staging_account_id":)" + std::to_string(checking_) + R"(,"csv":"a,b"})",
         R"({"error":"profile_id required for CSV import"})"},
    };
    for (auto& c : cases) {
        std::string before = test::dump_rows();
        EXPECT_EQ(call("POST", "/api/import", c.body).body, c.answer);
        EXPECT_EQ(test::dump_rows(), before);
    }
    // Only POST reaches the import, and a deeper path under it is not a route.
    EXPECT_EQ(call("GET", "/api/import").status, 405u);
    EXPECT_EQ(call("POST", "/api/import/other").status, 404u);
}

TEST_F(ImportTest, ImportsAreListedRemovedAndUndone) {
    test::expect_undo_round_trip("POST", "/api/import",
                                 json({{"staging_account_id", checking_}, {"csv", kStatement}, {"profile_id", profile_}})
                                     .dump());
    json r = import(kStatement, checking_, "jan.csv");
    std::string id = std::to_string(r["import_id"].get<int64_t>());
    json list = json::parse(call("GET", "/api/imports").body);
    EXPECT_EQ(list[0]["filename"], "jan.csv");
    EXPECT_EQ(list[0]["row_count"], 4);
    EXPECT_EQ(list[0]["profile_name"], "Bank");

    // Clearing reconciliations first, because an import with reconciled splits cannot be deleted,
    // as the end of this test shows.
    co_.exec("UPDATE splits SET reconciliation_id=NULL");
    test::expect_undo_round_trip("DELETE", "/api/imports/" + id);
    EXPECT_EQ(call_checked("DELETE", "/api/imports/" + id).body, R"({"ok":true})");
    EXPECT_EQ(co_.count("transactions"), 0);
    // The same file can come in again afterwards.
    EXPECT_EQ(import(kStatement, checking_)["inserted"], 4);
    EXPECT_EQ(call("DELETE", "/api/imports/999").status, 404u);

    // Reconciling the newest checking split makes the latest import undeletable.
    co_.exec("INSERT INTO reconciliations(id,account_id,statement_date,statement_balance_cents) VALUES(1," +
             std::to_string(checking_) + ",20260131,0);UPDATE splits SET reconciliation_id=1 WHERE id=(SELECT MAX(id) "
             "FROM splits WHERE account_id=" + std::to_string(checking_) + ")");
    std::string latest = co_.scalar("SELECT MAX(id) FROM imports");
    EXPECT_EQ(call("DELETE", "/api/imports/" + latest).body,
              R"({"error":"This import has reconciled transactions — remove them from their reconciliations first"})");
}

TEST_F(ImportTest, ProfilesAndPreferences) {
    std::string p = std::to_string(profile_);
    json list = json::parse(call("GET", "/api/profiles").body);
    // Fields not sent when the profile was created come back with defaults: no credit column, ISO
    // dates, no negation and one row skipped for the header.
    EXPECT_EQ(list[0].dump(), R"({"amount_col":"Amount","credit_col":"","date_col":"Date","date_format":"%Y-%m-%d",)"
                              R"("desc_col":"Description","id":)" + p + R"(,"name":"Bank","negate_amount":0,"skip_rows":1})");
    test::expect_undo_round_trip("PUT", "/api/profiles/" + p,
                                 R"({"name":"Bank 2","date_col":"D","amount_col":"A","desc_col":"T","skip_rows":2})");
    EXPECT_EQ(call("POST", "/api/profiles", R"({"name":"x","date_col":"d","amount_col":"a"})").body,
              R"({"error":"desc_col required"})");
    EXPECT_EQ(call("PUT", "/api/profiles/" + p, R"({"name":" "})").body, R"({"error":"name required"})");

    std::string pref = "/api/accounts/" + std::to_string(checking_) + "/profile_pref";
    // An account with no stored preference answers with zeros and an empty field list.
    EXPECT_EQ(call("GET", pref, "", "file_type=csv").body, R"({"profile_id":0,"ofx_negate":0,"ofx_desc_fields":""})");
    test::expect_undo_round_trip("PUT", pref, R"({"file_type":"csv","profile_id":)" + p + R"(,"ofx_negate":true})");
    call_checked("PUT", pref, R"({"file_type":"csv","profile_id":)" + p + "}");
    // The PUT sent without ofx_negate reads back 0.
    EXPECT_EQ(call("GET", pref, "", "file_type=csv").body,
              R"({"profile_id":)" + p + R"(,"ofx_negate":0,"ofx_desc_fields":""})");

    import(kStatement, checking_);
    // A profile still used by an import cannot be deleted; once that import is deleted the profile
    // can be.
    EXPECT_EQ(call("DELETE", "/api/profiles/" + p).body,
              R"({"error":"This import profile is used by existing imports and cannot be deleted"})");
    std::string imp = co_.scalar("SELECT MAX(id) FROM imports");
    call_checked("DELETE", "/api/imports/" + imp);
    test::expect_undo_round_trip("DELETE", "/api/profiles/" + p);

    // 13 cannot be a month, so the first sample can only be day-first; the unreadable "x" does not
    // stop the guess.
    EXPECT_EQ(call("POST", "/api/import/detect-date-format", R"({"samples":["13/01/2024","x"]})").body,
              R"({"format":"%d/%m/%Y"})");
    EXPECT_EQ(call("POST", "/api/import/detect-date-format", R"({"samples":[]})").body, R"({"error":"no samples"})");
    EXPECT_EQ(call("POST", "/api/import/detect-date-format", "{}").body, R"({"error":"samples array required"})");
}

}  // namespace
}  // namespace kesta
