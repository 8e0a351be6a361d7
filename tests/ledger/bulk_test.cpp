// Bulk actions on a selection of transactions through the router: what each
// does and skips, its refusals, one operation per request that one undo
// reverts, the older action-log batch undo, and the reconciliation guard on
// every path that moves a split (bulk actions, review-name, rule runs).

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

// The six bulk routes. Tests index them as 0 delete, 1 categorize, 2 name, 3 review, 4
// approve-names and 5 clear-suggestions. The reconciliation test rebuilds paths as
// "/api/transactions/bulk-" plus a suffix, so these spellings must stay in step with it.
const std::vector<std::string> kPaths = {
    "/api/transactions/bulk-delete",        "/api/transactions/bulk-categorize",
    "/api/transactions/bulk-name",          "/api/transactions/bulk-review",
    "/api/transactions/bulk-approve-names", "/api/transactions/bulk-clear-suggestions",
};

// Each test starts from a company database. SetUp creates the named accounts and payees in it.
// Helpers write rows straight through SQL on co_, while the actions under test go through the
// router with call, call_checked or once.
class BulkTest : public ::testing::Test {
protected:
    // Bookkeeping is set before any row is inserted. The two uncategorized ids come from the
    // system accounts rather than being created here.
    void SetUp() override {
        set_bookkeeping(false);
        checking_ = account("Checking", "asset");
        food_ = account("Food", "expense");
        rent_ = account("Rent", "expense");
        salary_ = account("Salary", "income");
        uncat_exp_ = uncat_expense_id();
        uncat_inc_ = uncat_income_id();
        acme_ = payee("Acme Market");
        bolt_ = payee("Bolt Hardware");
    }
    // The name goes into the SQL text unescaped, so it must not contain a single quote. The
    // returned id is the new row's id taken from last_id.
    int64_t account(const std::string& name, const char* type) {
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co_.last_id();
    }
    int64_t payee(const std::string& name) {
        co_.exec("INSERT INTO names(name) VALUES('" + name + "')");
        return co_.last_id();
    }
    // Every id spliced into SQL or JSON below is rendered through this helper.
    static std::string id(int64_t v) { return std::to_string(v); }
    // A hand-entered transaction: the staging split on checking, then one split
    // per category (amounts split evenly), then `set` applied to its row.
    int64_t tx(int64_t amount, std::vector<int64_t> categories, const std::string& set = "") {
        // The type follows the sign: a positive amount makes an income row, while zero or negative
        // makes an expense row.
        co_.exec("INSERT INTO transactions(date,memo,tx_type) VALUES(20260110,'row','" +
                 std::string(amount > 0 ? "income" : "expense") + "')");
        int64_t t = co_.last_id();
        // The checking split is inserted first and keeps the amount as given, so accounts_of
        // always lists checking first.
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(t) + "," + id(checking_) + "," +
                 id(amount) + ")");
        // Each category split gets an equal share of the opposite amount, truncated by integer
        // division. For example, -600 over two categories gives +300 each. The list must not be
        // empty, or this divides by zero.
        int64_t share = -amount / static_cast<int64_t>(categories.size());
        for (int64_t c : categories)
            co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(t) + "," + id(c) + "," +
                     id(share) + ")");
        // `set` is a raw SQL assignment list, applied after the splits exist.
        if (!set.empty()) co_.exec("UPDATE transactions SET " + set + " WHERE id=" + id(t));
        return t;
    }
    // Yields "payee|name_reviewed|reviewed|reviewed_by|deleted", with '-' for no payee and 0/1
    // flags. For example, "-|1|1|manual|0" means no payee, name reviewed, reviewed by manual and
    // not deleted. back() reads the deleted flag.
    std::string row(int64_t t) {
        return co_.scalar("SELECT COALESCE(name_id,'-')||'|'||name_reviewed||'|'||(reviewed_at IS NOT NULL)||'|'||"
                          "reviewed_by||'|'||(deleted_at IS NOT NULL) FROM transactions WHERE id=" + id(t));
    }
    // Account ids are ordered by split id, which is insertion order, so moved splits keep their
    // place in the list.
    std::string accounts_of(int64_t t) {
        return co_.scalar("SELECT group_concat(account_id,',') FROM (SELECT account_id FROM splits WHERE tx_id=" +
                          id(t) + " ORDER BY id)");
    }
    // A reconciliation of the account stamping the given split, its statement
    // balance the previous one's plus the split.
    int64_t reconcile(int64_t account, int64_t split) {
        // The statement balance is the account's latest earlier balance (by statement date, then
        // id) or 0, plus the stamped split's amount. For example, two stamps of +500 splits on one
        // account give balances of 500, then 1000.
        co_.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents,created_at) SELECT " +
                 id(account) + ",20260131,COALESCE((SELECT statement_balance_cents FROM reconciliations WHERE "
                 "account_id=" + id(account) + " ORDER BY statement_date DESC, id DESC LIMIT 1),0)+(SELECT "
                 "amount_cents FROM splits WHERE id=" + id(split) + "),1");
        int64_t r = co_.last_id();
        // The split is cleared and stamped only after the insert, because the reconciliation id is
        // needed first.
        co_.exec("UPDATE splits SET cleared=1, reconciliation_id=" + id(r) + " WHERE id=" + id(split));
        return r;
    }
    // Uses the lowest split id, so a transaction with two splits on the same account yields its
    // first one.
    int64_t split_on(int64_t t, int64_t account) {
        return std::stoll(co_.scalar("SELECT MIN(id) FROM splits WHERE tx_id=" + id(t) +
                                     " AND account_id=" + id(account)));
    }
    // Creates a payee-equals category rule through the API. The returned id is co_.last_id() read
    // after the request, taken to be the new rule.
    int64_t category_rule(int64_t account, int64_t on_payee) {
        test::Reply r = call_checked("POST", "/api/rules",
                                     R"({"action_type":"category","account_id":)" + id(account) +
                                         R"(,"conditions":[{"field":"payee","operator":"equals","value":")" +
                                         id(on_payee) + R"("}]})");
        EXPECT_EQ(r.status, 201u) << r.body;
        return co_.last_id();
    }
    // Rows in audit_operations. Each request that changes something is expected to add exactly
    // one.
    long long operations() { return co_.count("audit_operations"); }
    // The JSON is left without its closing brace, so callers can append further fields followed by
    // "}".
    static std::string ids(const std::vector<int64_t>& v) {
        std::string s = R"({"ids":[)";
        for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + id(v[i]);
        return s + "]";
    }
    // One request, one operation (or none when nothing changed).
    test::Reply once(const std::string& path, const std::string& body, long long expected_ops = 1) {
        // Counted around the single request, so any extra or missing operation shows up. Pass 0
        // when the request should change nothing.
        long long before = operations();
        test::Reply r = call_checked("POST", path, body);
        EXPECT_EQ(operations() - before, expected_ops) << path << " " << body;
        return r;
    }

    // The database the router works on; the fixture's helpers read and write it directly.
    test::Company co_;
    // Filled in by SetUp; 0 until then.
    int64_t checking_ = 0, food_ = 0, rent_ = 0, salary_ = 0, uncat_exp_ = 0, uncat_inc_ = 0, acme_ = 0, bolt_ = 0;
};

// Every refusal must return its exact status and body and leave every row unchanged. The rows are
// compared in full with dump_rows before and after.
TEST_F(BulkTest, RefusalsChangeNothing) {
    int64_t t = tx(-500, {food_});
    std::string one = id(t);
    struct Case {
        const char* method;
        std::string path, body;
        unsigned status;
        std::string answer;
    };
    std::vector<Case> cases;
    // Five refusals are shared by all six paths: GET and PUT are refused with 405. An absent ids,
    // an empty array and a non-array ("12" as a string) are each refused with 400.
    for (const std::string& p : kPaths) {
        cases.push_back({"GET", p, "", 405, R"({"error":"method not allowed"})"});
        cases.push_back({"PUT", p, ids({t}), 405, R"({"error":"method not allowed"})"});
        cases.push_back({"POST", p, "{}", 400, R"({"error":"ids required"})"});
        cases.push_back({"POST", p, R"({"ids":[]})", 400, R"({"error":"ids required"})"});
        cases.push_back({"POST", p, R"({"ids":"12"})", 400, R"({"error":"ids required"})"});
    }
    // An account_id of 0 with uncategorize false counts as missing, the same as no account_id at
    // all. An unknown id gets its own message.
    cases.push_back({"POST", kPaths[1], ids({t}), 400, R"({"error":"account_id required"})"});
    cases.push_back({"POST", kPaths[1], R"({"ids":[)" + one + R"(],"account_id":0,"uncategorize":false})", 400,
                     R"({"error":"account_id required"})"});
    cases.push_back({"POST", kPaths[1], R"({"ids":[)" + one + R"(],"account_id":99999})", 400,
                     R"({"error":"account not found"})"});
    // Only an unknown payee is refused here. A name_id of 0 is accepted and clears the payee, as
    // the name test shows.
    cases.push_back({"POST", kPaths[2], R"({"ids":[)" + one + R"(],"name_id":99999})", 400,
                     R"({"error":"name not found"})"});
    // Status, body and a full row dump are checked per case, and the case is named in each failure
    // message.
    for (const Case& c : cases) {
        std::string before = dump_rows();
        test::Reply r = call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(dump_rows(), before) << c.method << " " << c.path << " " << c.body << " changed the file";
    }
    // The other paths under /api/transactions are not bulk routes.
    EXPECT_EQ(call("POST", "/api/transactions/bulk-other", ids({t})).body, R"({"error":"not found"})");
}

// Of five ids, the invoice-linked payment, the pending-review row and the unknown 99999 are
// skipped. The repeated expense is counted once, so deleted 1 plus skipped 3 accounts for only
// four ids.
TEST_F(BulkTest, DeleteSkipsDocumentsAndWhatIsNotActive) {
    int64_t payment = tx(1200, {salary_});
    // The invoice_payments row ties the income transaction to an invoice, which is what makes
    // delete skip it.
    co_.exec("INSERT INTO invoices(number,name_id,status,issue_date) VALUES('1000'," + id(acme_) + ",'sent',20260101)");
    co_.exec("INSERT INTO invoice_payments(invoice_id,tx_id,amount_cents) VALUES(" + id(co_.last_id()) + "," +
             id(payment) + ",1200)");
    int64_t expense = tx(-500, {food_});
    int64_t pending = tx(-300, {food_}, "review_status='pending'");
    EXPECT_EQ(once(kPaths[0], ids({payment, expense, pending, 99999, expense})).body, R"({"deleted":1,"skipped":3})");
    EXPECT_EQ(row(payment).back(), '0');
    EXPECT_EQ(row(pending).back(), '0');
    EXPECT_EQ(row(expense).back(), '1');

    // A deleted transaction is never deleted again: its time stays.
    co_.exec("UPDATE transactions SET deleted_at=12345 WHERE id=" + id(expense));
    // With deleted_at already set, the row is skipped, no operation is recorded (expected 0), and
    // the dump is identical, so deleted_at stays 12345.
    std::string before = dump_rows();
    EXPECT_EQ(once(kPaths[0], ids({expense}), 0).body, R"({"deleted":0,"skipped":1})");
    EXPECT_EQ(dump_rows(), before);
}

TEST_F(BulkTest, DeleteUnlinksTransfersAndAmendsReconciliationsAndUndoes) {
    int64_t out = tx(-700, {food_});
    int64_t in = tx(700, {salary_});
    // Each side names the other, so deleting `out` has to unlink `in` as well.
    co_.exec("UPDATE transactions SET transfer_id=" + id(in) + " WHERE id=" + id(out) + ";UPDATE transactions SET "
             "transfer_id=" + id(out) + " WHERE id=" + id(in));
    int64_t stamped = tx(-250, {rent_});
    // The stamp is on the checking split of `stamped`, so deleting the transaction affects that
    // reconciliation.
    int64_t rec = reconcile(checking_, split_on(stamped, checking_));
    // The round trip leaves the rows as they were, since the same request is sent again below and
    // deletes both once more. That second run is what the checks inspect.
    test::Reply r = expect_undo_round_trip("POST", kPaths[0], ids({out, stamped}));
    EXPECT_EQ(r.body, R"({"deleted":2,"skipped":0})");

    call_checked("POST", kPaths[0], ids({out, stamped}));
    // The surviving partner loses its link but keeps its own type.
    EXPECT_EQ(co_.scalar("SELECT COALESCE(transfer_id,0)||'|'||tx_type FROM transactions WHERE id=" + id(in)), "0|income");
    // "01" means the stamp is gone but the split is still cleared.
    EXPECT_EQ(co_.scalar("SELECT COALESCE(reconciliation_id,0)||cleared FROM splits WHERE tx_id=" + id(stamped) +
                         " AND account_id=" + id(checking_)),
              "01");
    EXPECT_EQ(co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=" + id(rec)), "1");
    // In the newest action-log batch, `out` records its old transfer link with an empty new value.
    // `stamped` records empty old and new values.
    EXPECT_EQ(co_.scalar("SELECT group_concat(entity||':'||entity_id||':'||old_value||':'||new_value,'|') FROM (SELECT "
                         "* FROM action_log WHERE batch_id=(SELECT MAX(batch_id) FROM action_log) ORDER BY id)"),
              "transaction:" + id(out) + ":{\"transfer_id\":" + id(in) + "}:|transaction:" + id(stamped) + "::");
}

// Only `plain` and `ruled` are categorized. `two` has two category splits, and `transfer` has its
// only other split on checking itself; both are skipped, so 2 and 2.
TEST_F(BulkTest, CategorizeMovesTheOneCategorySplit) {
    int64_t plain = tx(-500, {uncat_exp_});
    int64_t two = tx(-600, {food_, rent_});
    int64_t transfer = tx(-800, {checking_});
    // reviewed_by is set without reviewed_at, a rule's suggestion not yet reviewed. Categorizing
    // replaces it with manual.
    int64_t ruled = tx(-900, {food_}, "reviewed_by='rule:4'");
    test::Reply r = expect_undo_round_trip("POST", kPaths[1],
                                           R"({"ids":[)" + id(plain) + "," + id(two) + "," + id(transfer) + "," +
                                               id(ruled) + R"(],"account_id":)" + id(rent_) + "}");
    EXPECT_EQ(r.body, R"({"categorized":2,"skipped":2})");

    // Sent again without `transfer` to inspect the effect; `two` is skipped again and stays
    // unreviewed.
    once(kPaths[1], R"({"ids":[)" + id(plain) + "," + id(two) + "," + id(ruled) + R"(],"account_id":)" + id(rent_) + "}");
    EXPECT_EQ(accounts_of(plain), id(checking_) + "," + id(rent_));
    EXPECT_EQ(accounts_of(two), id(checking_) + "," + id(food_) + "," + id(rent_));
    EXPECT_EQ(row(plain), "-|1|1|manual|0");
    EXPECT_EQ(row(ruled), "-|1|1|manual|0");
    EXPECT_EQ(row(two), "-|1|0||0");
    // The snapshot the older undo reads.
    EXPECT_EQ(co_.scalar("SELECT old_value FROM action_log WHERE tx_id=" + id(ruled) + " ORDER BY id DESC LIMIT 1"),
              R"({"old_reviewed_at":-1,"old_name_reviewed":1,"old_reviewed_by":"rule:4","splits":[{"id":)" +
                  id(split_on(ruled, rent_)) + R"(,"old_account_id":)" + id(food_) + "}]}");
}

// The given account_id (Rent) is ignored when uncategorize is true. Income goes to uncategorized
// income, expense to uncategorized expense, and review is cleared.
TEST_F(BulkTest, UncategorizeGoesToTheUncategorizedAccountOfItsSideUnreviewed) {
    int64_t income = tx(1500, {salary_}, "reviewed_at=100,reviewed_by='manual'");
    int64_t expense = tx(-400, {food_}, "reviewed_at=100,reviewed_by='manual'");
    std::string body = R"({"ids":[)" + id(income) + "," + id(expense) + R"(],"account_id":)" + id(rent_) +
                       R"(,"uncategorize":true})";
    EXPECT_EQ(expect_undo_round_trip("POST", kPaths[1], body).body, R"({"categorized":2,"skipped":0})");
    once(kPaths[1], body);
    EXPECT_EQ(accounts_of(income), id(checking_) + "," + id(uncat_inc_));
    EXPECT_EQ(accounts_of(expense), id(checking_) + "," + id(uncat_exp_));
    EXPECT_EQ(row(income), "-|1|0||0");
}

TEST_F(BulkTest, NameSetsOrClearsThePayeeAndRecategorizesEverySplit) {
    // The Acme rule targets Food. Only transactions not already reviewed are re-categorized by it;
    // `reviewed` keeps Rent.
    category_rule(food_, acme_);
    int64_t single = tx(-500, {uncat_exp_}, "name_reviewed=0");
    // Two uncategorized category splits: the rule takes both.
    int64_t multi = tx(-600, {uncat_exp_, uncat_exp_});
    int64_t reviewed = tx(-700, {rent_}, "reviewed_at=100,reviewed_by='manual'");
    std::string body = R"({"ids":[)" + id(single) + "," + id(multi) + "," + id(reviewed) + R"(],"name_id":)" +
                       id(acme_) + "}";
    EXPECT_EQ(expect_undo_round_trip("POST", kPaths[2], body).body, R"({"ok":true})");

    once(kPaths[2], body);
    EXPECT_EQ(accounts_of(single), id(checking_) + "," + id(food_));
    EXPECT_EQ(accounts_of(multi), id(checking_) + "," + id(food_) + "," + id(food_));
    EXPECT_EQ(accounts_of(reviewed), id(checking_) + "," + id(rent_));
    // `multi` is named, its name marked reviewed, and it is attributed to the newest rule, while
    // reviewed_at stays unset.
    EXPECT_EQ(row(multi), id(acme_) + "|1|0|rule:" + co_.scalar("SELECT MAX(id) FROM rules") + "|0");
    // A reviewed transaction gets the payee, but keeps its manual review and its category.
    EXPECT_EQ(row(reviewed), id(acme_) + "|1|1|manual|0");
    // One action-log row per transaction, in id order. Each records no prior payee as -1 and the
    // prior name_reviewed: 0 for `single` and 1 for the others. The new value is the payee id.
    EXPECT_EQ(co_.scalar("SELECT group_concat(old_value||'>'||new_value,'|') FROM (SELECT * FROM action_log WHERE "
                         "batch_id=(SELECT MAX(batch_id) FROM action_log) ORDER BY id)"),
              R"({"old_name_id":-1,"old_name_reviewed":0}>)" + id(acme_) + R"(|{"old_name_id":-1,"old_name_reviewed":1}>)" +
                  id(acme_) + R"(|{"old_name_id":-1,"old_name_reviewed":1}>)" + id(acme_));

    // Payee 0 clears it, marks it reviewed and takes back the payee's category.
    EXPECT_EQ(once(kPaths[2], R"({"ids":[)" + id(single) + "," + id(multi) + R"(],"name_id":0})").body, R"({"ok":true})");
    // `single` ends with no payee, name reviewed, still unreviewed and with no reviewed_by.
    EXPECT_EQ(row(single), "-|1|0||0");
    // Both rule-set Food splits return to uncategorized expense.
    EXPECT_EQ(accounts_of(multi), id(checking_) + "," + id(uncat_exp_) + "," + id(uncat_exp_));
}

// `ruled` is accepted with its payee and rule attribution unchanged. `done` keeps its original
// reviewed_at of 100. The bill_payment row is neither changed nor logged.
TEST_F(BulkTest, ReviewAcceptsSuggestionsAsTheyStand) {
    int64_t ruled = tx(-500, {food_}, "reviewed_by='rule:7',name_id=" + id(acme_) + ",name_reviewed=0");
    int64_t done = tx(-600, {rent_}, "reviewed_at=100,reviewed_by='manual'");
    int64_t locked = tx(-700, {food_}, "tx_type='bill_payment'");
    std::string body = R"({"ids":[)" + id(ruled) + "," + id(done) + "," + id(locked) + R"(],"approve_names":true})";
    // approve_names also marks the payee of `ruled` as reviewed, visible as the second field
    // turning to 1.
    EXPECT_EQ(expect_undo_round_trip("POST", kPaths[3], body).body, R"({"ok":true})");
    once(kPaths[3], body);
    EXPECT_EQ(row(ruled), id(acme_) + "|1|1|rule:7|0");
    EXPECT_EQ(co_.scalar("SELECT reviewed_at FROM transactions WHERE id=" + id(done)), "100");
    EXPECT_EQ(row(locked), "-|1|0||0");
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM action_log WHERE tx_id=" + id(locked)), "0");
    // Nothing left to accept: no history.
    EXPECT_EQ(once(kPaths[3], body, 0).body, R"({"ok":true})");
}

// Approving a payee runs its rule, here Bolt to Food, over every uncategorized category split. A
// transaction without a payee is left as it was.
TEST_F(BulkTest, ApproveNamesRecategorizesByThePayee) {
    category_rule(food_, bolt_);
    int64_t single = tx(-500, {uncat_exp_}, "name_id=" + id(bolt_) + ",name_reviewed=0");
    int64_t multi = tx(-600, {uncat_exp_, uncat_exp_}, "name_id=" + id(bolt_) + ",name_reviewed=0");
    int64_t nameless = tx(-700, {uncat_exp_}, "name_reviewed=0");
    std::string body = ids({single, multi, nameless});
    EXPECT_EQ(expect_undo_round_trip("POST", kPaths[4], body).body, R"({"ok":true})");
    once(kPaths[4], body);
    EXPECT_EQ(accounts_of(multi), id(checking_) + "," + id(food_) + "," + id(food_));
    EXPECT_EQ(row(single), id(bolt_) + "|1|0|rule:" + co_.scalar("SELECT MAX(id) FROM rules") + "|0");
    EXPECT_EQ(row(nameless), "-|1|0||0");
    // The bulk operation carries its own action name, summary and undo_version. Its events use the
    // single-transaction action name, checked as the only distinct value.
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "transaction.review_name.bulk|Reviewed payees|1");
    EXPECT_EQ(co_.scalar("SELECT group_concat(DISTINCT action) FROM audit_events WHERE audit_operation_id=(SELECT "
                         "MAX(id) FROM audit_operations)"),
              "transaction.review_name");
    // The names are already approved, so the repeat records no operation.
    EXPECT_EQ(once(kPaths[4], body, 0).body, R"({"ok":true})");
}

// Unreviewed suggestions are dropped. A payee whose name was not yet reviewed is cleared, with its
// category splits sent to uncategorized expense. A reviewed name keeps its payee and category and
// only loses reviewed_by. A reviewed transaction is left alone.
TEST_F(BulkTest, ClearSuggestionsLeavesReviewedTransactionsAlone) {
    int64_t suggested = tx(-500, {food_, rent_}, "reviewed_by='rule:3',name_id=" + id(acme_) + ",name_reviewed=0");
    int64_t by_name = tx(800, {salary_}, "reviewed_by='name:2',name_id=" + id(acme_) + ",name_reviewed=1");
    int64_t reviewed =
        tx(-600, {food_}, "reviewed_at=100,reviewed_by='rule:3',name_id=" + id(acme_) + ",name_reviewed=0");
    std::string body = ids({suggested, by_name, reviewed});
    EXPECT_EQ(expect_undo_round_trip("POST", kPaths[5], body).body, R"({"ok":true})");
    // Captured after the round trip and before the real call, so the comparison covers exactly
    // that call.
    std::string untouched = row(reviewed) + accounts_of(reviewed);
    once(kPaths[5], body);
    EXPECT_EQ(row(suggested), "-|0|0||0");
    EXPECT_EQ(accounts_of(suggested), id(checking_) + "," + id(uncat_exp_) + "," + id(uncat_exp_));
    EXPECT_EQ(row(by_name), id(acme_) + "|1|0||0");
    EXPECT_EQ(accounts_of(by_name), id(checking_) + "," + id(salary_));
    EXPECT_EQ(row(reviewed) + accounts_of(reviewed), untouched);
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "transaction.clear_suggestion.bulk|Cleared suggestions");
    // Nothing is left to clear, so the repeat records no operation.
    EXPECT_EQ(once(kPaths[5], body, 0).body, R"({"ok":true})");
}

// A reconciliation of an expense account, whose stamped split a bulk action,
// the review of a payee or a rule run moves to another account: the split
// leaves the statement (still cleared), the reconciliation becomes amended,
// both recorded in the same operation, and undo puts both back.
TEST_F(BulkTest, MovingAReconciledSplitUnstampsItAndAmendsItsReconciliation) {
    struct Case {
        const char* what;
        std::string setup;  // applied to the transaction
        std::string method, path, body;
    };
    int64_t rule = 0;
    // Makes a -500 expense whose +500 uncategorized split is stamped on the uncategorized expense
    // account. Each call's balance builds on the last: 500, 1000 and so on.
    auto stamped = [&](const std::string& set) {
        int64_t t = tx(-500, {uncat_exp_}, set);
        return std::make_pair(t, reconcile(uncat_exp_, split_on(t, uncat_exp_)));
    };
    // The moved split must be unstamped yet still cleared, and its reconciliation amended. Both
    // changes must appear among audit changes newer than op_before, amended_at first.
    auto check = [&](const char* what, int64_t t, int64_t rec, int64_t op_before) {
        EXPECT_EQ(co_.scalar("SELECT COALESCE(reconciliation_id,0)||'|'||cleared FROM splits WHERE tx_id=" + id(t) +
                             " AND account_id<>" + id(checking_)),
                  "0|1")
            << what;
        EXPECT_EQ(co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=" + id(rec)), "1") << what;
        EXPECT_EQ(co_.scalar("SELECT group_concat(f) FROM (SELECT c.entity_type||'.'||c.field f FROM audit_changes c "
                             "JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id>" + id(op_before) +
                             " AND c.field IN ('reconciliation_id','amended_at') ORDER BY c.id)"),
                  "reconciliation.amended_at,split.reconciliation_id")
            << what;
    };
    // Suffix of the bulk path and the extra body fields; approve-names needs none.
    const std::vector<std::pair<const char*, std::string>> bulk = {
        {"categorize", R"(,"account_id":)" + id(food_)},
        {"name", R"(,"name_id":)" + id(acme_)},
        {"approve-names", ""},
    };
    // The Acme rule sends the split to Rent, so name and approve-names move it through the rule,
    // while categorize moves it to Food directly.
    rule = category_rule(rent_, acme_);
    for (const auto& [what, extra] : bulk) {
        SCOPED_TRACE(what);
        // A fresh transaction and reconciliation per pass, so no pass sees an earlier one's stamp.
        auto [t, rec] = stamped("name_id=" + id(acme_) + ",name_reviewed=0");
        std::string path = std::string("/api/transactions/bulk-") + what;
        std::string body = R"({"ids":[)" + id(t) + "]" + extra + "}";
        expect_undo_round_trip("POST", path, body);
        // Read after the round trip, so only the repeated request's audit changes are examined.
        int64_t op = std::stoll(co_.scalar("SELECT MAX(id) FROM audit_operations"));
        once(path, body);
        check(what, t, rec, op);
    }
    {
        auto [t, rec] = stamped("name_id=" + id(acme_) + ",name_reviewed=0");
        // The single-transaction review of a payee, sent as PUT with no body.
        expect_undo_round_trip("PUT", "/api/transactions/" + id(t) + "/review-name");
        int64_t op = std::stoll(co_.scalar("SELECT MAX(id) FROM audit_operations"));
        EXPECT_EQ(call_checked("PUT", "/api/transactions/" + id(t) + "/review-name").body, R"({"ok":true})");
        check("review-name", t, rec, op);
    }
    {
        // A rule run: creating a rule moves the stamped split of an open transaction.
        auto [t, rec] = stamped("name_id=" + id(bolt_) + ",name_reviewed=1");
        // Creating this Bolt-to-Food rule runs it at once over the open transaction with payee
        // Bolt, moving its stamped split.
        std::string body = R"({"action_type":"category","account_id":)" + id(food_) +
                           R"(,"conditions":[{"field":"payee","operator":"equals","value":")" + id(bolt_) + R"("}]})";
        expect_undo_round_trip("POST", "/api/rules", body);
        int64_t op = std::stoll(co_.scalar("SELECT MAX(id) FROM audit_operations"));
        EXPECT_EQ(call_checked("POST", "/api/rules", body).status, 201u);
        EXPECT_EQ(accounts_of(t), id(checking_) + "," + id(food_));
        check("rule run", t, rec, op);
    }
    (void)rule;
}

// Ten thousand transactions with ids 100001 to 110000, each a -100 checking split and a +100
// uncategorized one, with payee Acme unreviewed. Each of four actions must take all of them in a
// single request and a single operation.
TEST_F(BulkTest, EveryIdIsTakenInOneOperation) {
    co_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
             "INSERT INTO transactions(id,date,memo,tx_type,name_id,name_reviewed) SELECT 100000+i,20260101,'row',"
             "'expense'," + id(acme_) + ",0 FROM n;"
             "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id," + id(checking_) +
             ",-100 FROM transactions WHERE id>100000;"
             "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id," + id(uncat_exp_) +
             ",100 FROM transactions WHERE id>100000");
    // The body lists every id; each case appends its extra fields and the closing brace.
    std::string all = R"({"ids":[)";
    for (int i = 1; i <= 10000; i++) all += (i > 1 ? "," : "") + id(100000 + i);
    all += "]";
    struct Case {
        std::string path, extra, answer;
        std::string check;  // a count that must equal 10000 afterwards
    } cases[] = {
        {kPaths[1], R"(,"account_id":)" + id(food_), R"({"categorized":10000,"skipped":0})",
         "SELECT COUNT(*) FROM splits WHERE account_id=" + id(food_)},
        {kPaths[3], "", R"({"ok":true})", "SELECT COUNT(*) FROM transactions WHERE id>100000 AND reviewed_at IS NULL"},
        {kPaths[4], "", R"({"ok":true})", "SELECT COUNT(*) FROM transactions WHERE id>100000 AND name_reviewed=1"},
        {kPaths[0], "", R"({"deleted":10000,"skipped":0})",
         "SELECT COUNT(*) FROM transactions WHERE id>100000 AND deleted_at IS NOT NULL"},
    };
    // Order matters: categorize marks rows reviewed, so reviewed_at is reset before review. Delete
    // runs last so the earlier cases act on live rows.
    for (const Case& c : cases) {
        if (c.path == kPaths[3]) co_.exec("UPDATE transactions SET reviewed_at=NULL");
        long long before = operations();
        test::Reply r = call("POST", c.path, all + c.extra + "}");
        EXPECT_EQ(r.body, c.answer) << c.path;
        EXPECT_EQ(operations() - before, 1) << c.path;
        // The review query counts rows still unreviewed, so success is 0 rather than 10000.
        if (c.path == kPaths[3])
            EXPECT_EQ(co_.scalar(c.check), "0");
        else
            EXPECT_EQ(co_.scalar(c.check), "10000") << c.path;
    }
}

// The older journal's batch undo reverts each of the four bulk actions that
// write it, re-categorized splits included.
TEST_F(BulkTest, ActionLogBatchUndoRevertsEachLegacyBulkAction) {
    // `a` and `c` are linked as a transfer. `b` has two uncategorized splits and a rule
    // attribution, so the legacy batches include link removal, moved splits and payee rule runs.
    category_rule(food_, acme_);
    int64_t a = tx(-500, {uncat_exp_}, "name_reviewed=0");
    int64_t b = tx(-600, {uncat_exp_, uncat_exp_}, "reviewed_by='rule:99'");
    int64_t c = tx(-700, {rent_});
    co_.exec("UPDATE transactions SET transfer_id=" + id(c) + " WHERE id=" + id(a) + ";UPDATE transactions SET "
             "transfer_id=" + id(a) + " WHERE id=" + id(c));
    struct Case {
        std::string path, body;
    } cases[] = {
        {kPaths[0], ids({a, b})},
        {kPaths[1], R"({"ids":[)" + id(a) + "," + id(b) + "," + id(c) + R"(],"account_id":)" + id(rent_) + "}"},
        {kPaths[2], R"({"ids":[)" + id(a) + "," + id(b) + R"(],"name_id":)" + id(acme_) + "}"},
        {kPaths[3], R"({"ids":[)" + id(a) + "," + id(b) + "," + id(c) + R"(],"approve_names":true})"},
    };
    // Each action must change the state, and undoing its whole batch by the newest batch_id must
    // restore the dump exactly.
    for (const Case& k : cases) {
        std::string before = dump_rows(test::audit_tables());
        EXPECT_EQ(call_checked("POST", k.path, k.body).status, 200u) << k.path;
        EXPECT_NE(dump_rows(test::audit_tables()), before) << k.path;
        std::string batch = co_.scalar("SELECT MAX(batch_id) FROM action_log");
        test::Reply r = call_checked("POST", "/api/action-log/undo-batch", R"({"batch_id":)" + batch + "}");
        EXPECT_EQ(r.status, 200u) << k.path << " " << r.body;
        // Only the prefix of the body is fixed; rfind at position 0 tests that the body starts
        // with it.
        EXPECT_EQ(r.body.rfind(R"({"ok":true)", 0), 0u) << k.path << " " << r.body;
        // MIN(undone) of 1 means every row in the batch is flagged undone.
        EXPECT_EQ(co_.scalar("SELECT MIN(undone) FROM action_log WHERE batch_id=" + batch), "1") << k.path;
        EXPECT_EQ(dump_rows(test::audit_tables()), before) << k.path;
    }
    // One transaction: its single row is the whole operation.
    std::string before = dump_rows(test::audit_tables());
    // With one id, the batch holds a single row, which is undone by its own id.
    call_checked("POST", kPaths[2], R"({"ids":[)" + id(b) + R"(],"name_id":)" + id(acme_) + "}");
    std::string row_id = co_.scalar("SELECT MAX(id) FROM action_log");
    EXPECT_EQ(call_checked("POST", "/api/action-log/" + row_id + "/undo").body.rfind(R"({"ok":true)", 0), 0u);
    EXPECT_EQ(dump_rows(test::audit_tables()), before);
}

// One row of a bulk batch can be undone on its own only when its snapshot
// puts back everything the row recorded; otherwise the whole batch must go.
TEST_F(BulkTest, OneRowOfABatchIsUndoneAloneOnlyWhenItsSnapshotCoversIt) {
    // Created before the rule, and with no payee, so creating the rule moves nothing. Naming them
    // Acme later makes the rule move their splits to Rent.
    int64_t a = tx(-300, {uncat_exp_}), b = tx(-400, {uncat_exp_});
    category_rule(rent_, acme_);
    std::string before = dump_rows(test::audit_tables());
    once(kPaths[2], R"({"ids":[)" + id(a) + "," + id(b) + R"(],"name_id":)" + id(acme_) + "}");
    // ASSERT stops here, since the refusal below depends on the rule having moved a split.
    ASSERT_EQ(accounts_of(b), id(checking_) + "," + id(rent_)) << "the payee's rule moved the split";
    std::string newest = co_.scalar("SELECT MAX(id) FROM action_log");
    std::string after = dump_rows();
    // The row's snapshot holds only the payee, not the split the rule moved, so undoing it alone
    // is refused with 409 and nothing changes.
    test::Reply r = call("POST", "/api/action-log/" + newest + "/undo");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.body, R"({"error":"This change was part of a larger bulk change; undo the whole batch instead"})");
    EXPECT_EQ(dump_rows(), after);
    std::string batch = co_.scalar("SELECT MAX(batch_id) FROM action_log");
    // Undoing the whole batch brings back both payees and both split accounts.
    EXPECT_EQ(call_checked("POST", "/api/action-log/undo-batch", R"({"batch_id":)" + batch + "}").status, 200u);
    EXPECT_EQ(dump_rows(test::audit_tables()), before);

    // A payee alone is what the snapshot holds: the row goes back by itself.
    int64_t c = tx(-500, {food_}, "reviewed_at=1, reviewed_by='manual'");
    // Both are manually reviewed, so naming them moves no split, and the row's snapshot covers
    // everything it changed.
    int64_t d = tx(-600, {food_}, "reviewed_at=1, reviewed_by='manual'");
    once(kPaths[2], R"({"ids":[)" + id(c) + "," + id(d) + R"(],"name_id":)" + id(bolt_) + "}");
    newest = co_.scalar("SELECT MAX(id) FROM action_log");
    std::string reverted = co_.scalar("SELECT tx_id FROM action_log WHERE id=" + newest);
    r = call_checked("POST", "/api/action-log/" + newest + "/undo");
    EXPECT_EQ(r.body, R"({"ok":true})");
    // A leading '-' means name_id is null again.
    EXPECT_EQ(row(std::stoll(reverted)).substr(0, 1), "-") << "its payee is gone again";
}

// Deleting both sides of a transfer together leaves neither balanced by the
// other's deletion: each keeps its splits and type, and undo restores the link.
TEST_F(BulkTest, DeletingBothSidesOfATransferBalancesNeither) {
    // Moving `b`'s checking split to Savings makes `a` and `b` two sides of a Checking-to-Savings
    // transfer, which /api/transfers then links.
    int64_t savings = account("Savings", "asset");
    int64_t a = tx(-500, {uncat_exp_}), b = tx(500, {uncat_inc_});
    co_.exec("UPDATE splits SET account_id=" + id(savings) + " WHERE tx_id=" + id(b) + " AND account_id=" + id(checking_));
    ASSERT_EQ(call_checked("POST", "/api/transfers", R"({"tx_id_a":)" + id(a) + R"(,"tx_id_b":)" + id(b) + "}").status,
              200u);
    // Snapshots taken after linking: deletion must leave every split and type exactly as they were
    // here.
    std::string splits_before = co_.scalar("SELECT group_concat(id||':'||account_id||':'||amount_cents) FROM splits");
    std::string types_before = co_.scalar("SELECT group_concat(tx_type) FROM transactions");
    test::Reply r = expect_undo_round_trip("POST", kPaths[0], ids({a, b}) + "}");
    EXPECT_EQ(r.body, R"({"deleted":2,"skipped":0})");
    once(kPaths[0], ids({a, b}) + "}");
    EXPECT_EQ(co_.scalar("SELECT group_concat(id||':'||account_id||':'||amount_cents) FROM splits"), splits_before);
    EXPECT_EQ(co_.scalar("SELECT group_concat(tx_type) FROM transactions"), types_before);
    // Only `a` and `b` exist, so 0 means both are deleted and unlinked.
    EXPECT_EQ(co_.count("transactions WHERE transfer_id IS NOT NULL OR deleted_at IS NULL"), 0);
}

}  // namespace
}  // namespace kesta
