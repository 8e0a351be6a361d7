// Routes on single splits through the router: account and payee, the
// cleared toggle, cleared in bulk.

#include <gtest/gtest.h>

#include <string>

#include "db/company_seed.h"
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

class SplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        checking_ = account("Checking", "asset");
        food_ = account("Food", "expense");
        rent_ = account("Rent", "expense");
        co_.exec("INSERT INTO names(name) VALUES('Grocer')");
        grocer_ = id(co_.last_id());
    }
    std::string account(const std::string& name, const char* type) {
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return id(co_.last_id());
    }
    static std::string id(int64_t v) { return std::to_string(v); }
    std::string create(int64_t cents, const std::string& category = "") {
        std::string body = R"({"date":20260105,"amount_cents":)" + id(cents) + R"(,"account_id":)" + checking_ +
                           (category.empty() ? "" : R"(,"category_account_id":)" + category) + "}";
        EXPECT_EQ(call_checked("POST", "/api/transactions", body).status, 201u) << body;
        return co_.scalar("SELECT MAX(id) FROM transactions");
    }
    std::string split(const std::string& tx, int index) {
        return co_.scalar("SELECT id FROM splits WHERE tx_id=" + tx + " ORDER BY id LIMIT 1 OFFSET " + id(index));
    }
    std::string row(const std::string& split_id) {
        return co_.scalar("SELECT account_id||'/'||COALESCE(name_id,'-')||'/'||cleared||'/'||COALESCE(reconciliation_id,"
                          "'-') FROM splits WHERE id=" + split_id);
    }
    std::string review(const std::string& tx) {
        return co_.scalar("SELECT (reviewed_at IS NOT NULL)||'/'||reviewed_by FROM transactions WHERE id=" + tx);
    }
    // A reconciliation of the account stamping the split (balanced on it); returns its id.
    std::string reconcile(const std::string& split_id) {
        co_.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents,created_at) SELECT " +
                 checking_ + ",20260131,COALESCE((SELECT statement_balance_cents FROM reconciliations WHERE account_id=" +
                 checking_ + " ORDER BY statement_date DESC,id DESC LIMIT 1),0)+amount_cents,1700000000 FROM splits "
                 "WHERE id=" + split_id);
        std::string rec = id(co_.last_id());
        co_.exec("UPDATE splits SET cleared=1, reconciliation_id=" + rec + " WHERE id=" + split_id);
        return rec;
    }
    std::string amended(const std::string& rec) {
        return co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=" + rec);
    }
    void expect_refused(const char* method, const std::string& path, const std::string& body, unsigned status,
                        const std::string& message) {
        std::string before = dump_rows();
        test::Reply r = call(method, path, body);
        EXPECT_EQ(r.status, status) << method << " " << path << " " << body;
        EXPECT_EQ(r.body, R"({"error":")" + message + "\"}") << method << " " << path << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << path << " " << body << " changed the file";
    }
    std::string last_action() { return co_.scalar("SELECT action FROM audit_operations ORDER BY id DESC LIMIT 1"); }

    test::Company co_;
    std::string checking_, food_, rent_, grocer_;
};

TEST_F(SplitTest, UpdateAccountAndPayee) {
    std::string tx = create(-1200);
    std::string category = split(tx, 1);
    std::string path = "/api/splits/" + category;
    EXPECT_EQ(call_checked("PATCH", path, R"({"account_id":)" + food_ + R"(,"name_id":)" + grocer_ + "}").body,
              R"({"ok":true})");
    EXPECT_EQ(row(category), food_ + "/" + grocer_ + "/0/-");
    // Two splits and no accounting edit: the review state is left alone.
    EXPECT_EQ(review(tx), "0/");
    EXPECT_EQ(last_action(), "split.update");
    // A payee below 1 clears it.
    call_checked("PATCH", path, R"({"name_id":0})");
    EXPECT_EQ(row(category), food_ + "/-/0/-");

    // An accounting edit decides the review state: reviewed without an
    // uncategorized split, unreviewed with one.
    call_checked("PATCH", path, R"({"account_id":)" + rent_ + R"(,"accounting_edit":true})");
    EXPECT_EQ(review(tx), "1/manual");
    call_checked("PATCH", path, R"({"account_id":)" + id(uncat_expense_id()) + R"(,"accounting_edit":true})");
    EXPECT_EQ(review(tx), "0/");
    // So does any account change on a transaction of more than two splits.
    call_checked("PUT", "/api/transactions/" + tx + "/splits",
                 R"({"splits":[{"account_id":)" + food_ + R"(,"amount_cents":700},{"account_id":)" + rent_ +
                     R"(,"amount_cents":500}]})");
    co_.exec("UPDATE transactions SET reviewed_at=NULL, reviewed_by='' WHERE id=" + tx);
    call_checked("PATCH", "/api/splits/" + split(tx, 2), R"({"account_id":)" + food_ + "}");
    EXPECT_EQ(review(tx), "1/manual");

    // Nothing changed: no history.
    long long ops = co_.count("audit_operations");
    call_checked("PATCH", "/api/splits/" + split(tx, 2), R"({"account_id":)" + food_ + "}");
    EXPECT_EQ(co_.count("audit_operations"), ops);
}

TEST_F(SplitTest, UpdateRefusals) {
    std::string tx = create(-1200, food_);
    std::string category = split(tx, 1);
    std::string deleted = create(-5);
    std::string deleted_split = split(deleted, 1);
    call_checked("DELETE", "/api/transactions/" + deleted);
    std::string posted = create(-300, food_);
    co_.exec("UPDATE transactions SET tx_type='bill_payment' WHERE id=" + posted);
    struct {
        std::string split, body;
        unsigned status;
        std::string message;
    } cases[] = {
        {category, "{}", 400, "nothing to update"},
        {category, R"({"accounting_edit":true})", 400, "nothing to update"},
        {"99999", R"({"account_id":)" + rent_ + "}", 404, "not found"},
        {deleted_split, R"({"account_id":)" + rent_ + "}", 404, "not found"},
        {split(posted, 1), R"({"name_id":)" + grocer_ + "}", 409, "posted from a bill — change it from the Bills tab"},
        {category, R"({"account_id":99999,"name_id":)" + grocer_ + "}", 400, "account not found"},
        {category, R"({"account_id":null})", 400, "account not found"},
        {category, R"({"account_id":)" + rent_ + R"(,"name_id":99999})", 400, "name not found"},
    };
    for (auto& c : cases) expect_refused("PATCH", "/api/splits/" + c.split, c.body, c.status, c.message);
    for (const char* method : {"GET", "POST", "DELETE", "PUT"}) {
        expect_refused(method, "/api/splits/" + category, "", 405, "method not allowed");
        expect_refused(method, "/api/splits/" + category + "/cleared", "", 405, "method not allowed");
        expect_refused(method, "/api/splits/cleared-bulk", "", 405, "method not allowed");
    }
    for (const char* path : {"/api/splits", "/api/splits/abc", "/api/splits/0", "/api/splits/1/other", "/api/splitsx"})
        expect_refused("PATCH", path, R"({"account_id":1})", 404, "not found");
}

TEST_F(SplitTest, MovingAReconciledSplitUnstampsIt) {
    std::string tx = create(-1200, food_);
    std::string bank = split(tx, 0);
    std::string rec = reconcile(bank);
    EXPECT_EQ(call_checked("PATCH", "/api/splits/" + bank, R"({"account_id":)" + rent_ + "}").body, R"({"ok":true})");
    EXPECT_EQ(row(bank), rent_ + "/-/1/-");
    EXPECT_EQ(amended(rec), "1");
    // A payee change leaves the stamp alone.
    std::string other = create(-400, food_);
    std::string rec2 = reconcile(split(other, 0));
    call_checked("PATCH", "/api/splits/" + split(other, 0), R"({"name_id":)" + grocer_ + "}");
    EXPECT_EQ(row(split(other, 0)), checking_ + "/" + grocer_ + "/1/" + rec2);
    EXPECT_EQ(amended(rec2), "0");
}

TEST_F(SplitTest, ClearedToggle) {
    std::string tx = create(-1200, food_);
    std::string bank = split(tx, 0);
    std::string path = "/api/splits/" + bank + "/cleared";
    EXPECT_EQ(call_checked("PATCH", path).body, R"({"ok":true})");
    EXPECT_EQ(row(bank), checking_ + "/-/1/-");
    EXPECT_EQ(last_action(), "split.cleared");
    call_checked("PATCH", path);
    EXPECT_EQ(row(bank), checking_ + "/-/0/-");

    // On a reconciled split the stamp goes and the split stays cleared.
    std::string rec = reconcile(bank);
    EXPECT_EQ(call_checked("PATCH", path).body, R"({"ok":true})");
    EXPECT_EQ(row(bank), checking_ + "/-/1/-");
    EXPECT_EQ(amended(rec), "1");
    EXPECT_EQ(co_.scalar("SELECT action||'/'||summary FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "split.unreconcile/Removed reconciliation from split");
    EXPECT_EQ(co_.scalar("SELECT group_concat(entity_type||'.'||field,',') FROM (SELECT c.entity_type,c.field FROM "
                         "audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id=(SELECT "
                         "MAX(id) FROM audit_operations) ORDER BY c.id)"),
              "split.reconciliation_id,reconciliation.amended_at");

    std::string deleted = create(-5);
    std::string deleted_split = split(deleted, 0);
    call_checked("DELETE", "/api/transactions/" + deleted);
    expect_refused("PATCH", "/api/splits/99999/cleared", "", 404, "not found");
    expect_refused("PATCH", "/api/splits/" + deleted_split + "/cleared", "", 404, "not found");
}

TEST_F(SplitTest, ClearedBulk) {
    std::string a = split(create(-100), 0), b = split(create(-200), 0), c = split(create(-300), 0);
    std::string path = "/api/splits/cleared-bulk";
    // Every id given counts, also one that names no split.
    EXPECT_EQ(call_checked("PATCH", path, R"({"cleared":1,"split_ids":[)" + a + "," + b + ",99999]}").body,
              R"({"updated":3})");
    EXPECT_EQ(row(a) + " " + row(b) + " " + row(c), checking_ + "/-/1/- " + checking_ + "/-/1/- " + checking_ + "/-/0/-");
    EXPECT_EQ(co_.scalar("SELECT action||'/'||summary FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "split.cleared_bulk/Changed cleared status");
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
                         "e.audit_operation_id=(SELECT MAX(id) FROM audit_operations) AND c.field='cleared'"),
              "2");

    // None given: nothing to do and nothing recorded.
    long long ops = co_.count("audit_operations");
    EXPECT_EQ(call_checked("PATCH", path, R"({"cleared":0,"split_ids":[]})").body, R"({"updated":0})");
    EXPECT_EQ(call_checked("PATCH", path, R"({"cleared":0})").body, R"({"updated":0})");
    EXPECT_EQ(co_.count("audit_operations"), ops);

    // Un-clearing is refused as a whole when any split is reconciled.
    std::string rec = reconcile(c);
    expect_refused("PATCH", path, R"({"cleared":0,"split_ids":[)" + a + "," + c + "]}", 409,
                   "Cannot un-clear a reconciled split. Delete the reconciliation first.");
    for (const char* body : {R"({"cleared":2,"split_ids":[1]})", R"({"split_ids":[1]})", R"({"cleared":-1})"})
        expect_refused("PATCH", path, body, 400, "cleared must be 0 or 1");
    EXPECT_EQ(call_checked("PATCH", path, R"({"cleared":0,"split_ids":[)" + a + "," + b + "]}").body,
              R"({"updated":2})");
    EXPECT_EQ(row(a) + " " + row(c), checking_ + "/-/0/- " + checking_ + "/-/1/" + rec);

    // Every id of a long list is taken.
    std::string ids;
    for (int i = 0; i < 3000; i++) ids += (i ? "," : "") + a;
    EXPECT_EQ(call_checked("PATCH", path, R"({"cleared":1,"split_ids":[)" + ids + "]}").body, R"({"updated":3000})");
}

TEST_F(SplitTest, EveryChangeRoundTrips) {
    std::string tx = create(-1200, food_);
    std::string bank = split(tx, 0), category = split(tx, 1);
    expect_undo_round_trip("PATCH", "/api/splits/" + category,
                           R"({"account_id":)" + rent_ + R"(,"name_id":)" + grocer_ + R"(,"accounting_edit":true})");
    expect_undo_round_trip("PATCH", "/api/splits/" + bank + "/cleared");
    call_checked("PATCH", "/api/splits/" + bank + "/cleared");
    expect_undo_round_trip("PATCH", "/api/splits/" + bank + "/cleared");
    expect_undo_round_trip("PATCH", "/api/splits/cleared-bulk", R"({"cleared":0,"split_ids":[)" + bank + "]}");
    std::string other = split(create(-50), 0);
    expect_undo_round_trip("PATCH", "/api/splits/cleared-bulk",
                           R"({"cleared":1,"split_ids":[)" + bank + "," + other + "]}");
    reconcile(bank);
    expect_undo_round_trip("PATCH", "/api/splits/" + bank + "/cleared");
    expect_undo_round_trip("PATCH", "/api/splits/" + bank, R"({"account_id":)" + rent_ + "}");
}

}  // namespace
}  // namespace kesta
