// Reconciliations through the router: the session, completing, the list and
// the detail, re-completing after edits, deleting, and undoing each change.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/connection.h"
#include "db/stmt.h"
#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;

// Formats an integer as decimal text for splicing into SQL, paths and JSON bodies.
std::string id(int64_t v) { return std::to_string(v); }

// Checking is the asset account being reconciled and food the expense account each transaction
// balances against. Transactions are posted through the router, so each one has a split on both
// accounts.
class ReconTest : public ::testing::Test {
protected:
    void SetUp() override {
        checking_ = account("Checking", "asset");
        food_ = account("Food", "expense");
    }
    // Inserts an account directly, outside the routes and the audit, and returns its id.
    int64_t account(const std::string& name, const char* type) {
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co_.last_id();
    }
    // A transaction on checking against food; its checking split cleared or not.
    int64_t tx(int64_t date, int64_t amount, bool cleared, const std::string& memo = "") {
        // The transaction is posted through the route. Clearing is then set by direct SQL, and
        // only on the checking split, so the test controls which splits count without going
        // through a clearing route.
        test::Reply r = call("POST", "/api/transactions",
                             R"({"date":)" + id(date) + R"(,"amount_cents":)" + id(amount) + R"(,"account_id":)" +
                                 id(checking_) + R"(,"category_id":)" + id(food_) + R"(,"memo":")" + memo + "\"}");
        EXPECT_EQ(r.status, 201u) << r.body;
        // The new transaction is the one with the highest id.
        int64_t t = std::stoll(co_.scalar("SELECT MAX(id) FROM transactions"));
        if (cleared) co_.exec("UPDATE splits SET cleared=1 WHERE tx_id=" + id(t) + " AND account_id=" + id(checking_));
        return t;
    }
    // The checking split of a transaction.
    int64_t split(int64_t t) {
        // stoll throws if the transaction has no checking split, so a missing split fails loudly.
        return std::stoll(co_.scalar("SELECT id FROM splits WHERE tx_id=" + id(t) + " AND account_id=" + id(checking_)));
    }
    std::string state(int64_t t) {  // cleared|reconciliation_id of the checking split
        // For example "1|5" means cleared and stamped by reconciliation 5, and "0|-" means
        // uncleared and unstamped.
        return co_.scalar("SELECT cleared||'|'||COALESCE(reconciliation_id,'-') FROM splits WHERE id=" + id(split(t)));
    }
    int64_t complete(int64_t date, int64_t balance, int64_t stamped) {
        // Completing must answer 201 with a body that includes how many splits were stamped.
        test::Reply r = call_checked("POST", "/api/reconciliations",
                                     R"({"account_id":)" + id(checking_) + R"(,"statement_date":)" + id(date) +
                                         R"(,"statement_balance_cents":)" + id(balance) + "}");
        int64_t rec = std::stoll(co_.scalar("SELECT COALESCE(MAX(id),0) FROM reconciliations"));
        EXPECT_EQ(r.status, 201u) << r.body;
        EXPECT_EQ(r.body, R"({"id":)" + id(rec) + R"(,"account_id":)" + id(checking_) + R"(,"statement_date":)" +
                              id(date) + R"(,"statement_balance_cents":)" + id(balance) + R"(,"splits_stamped":)" +
                              id(stamped) + "}");
        // created_at is pinned afterwards so list and detail bodies compare exactly. The audit
        // keeps the clock value written before this change.
        co_.exec("UPDATE reconciliations SET created_at=1700000000 WHERE id=" + id(rec));
        return rec;
    }
    std::string session(const std::string& query = "") {
        // The query, such as "to=...&summary=1", is passed apart from the path.
        test::Reply r = call("GET", "/api/accounts/" + id(checking_) + "/reconcile", "", query.c_str());
        EXPECT_EQ(r.status, 200u) << r.body;
        return r.body;
    }
    std::string list() {
        test::Reply r = call("GET", "/api/accounts/" + id(checking_) + "/reconciliations");
        EXPECT_EQ(r.status, 200u) << r.body;
        return r.body;
    }
    // Unlike the tax-rate helper, this one compares the whole answer body and takes an optional
    // query.
    void expect_refused(const char* method, const std::string& path, const std::string& body, unsigned status,
                        const std::string& answer, const char* query = "") {
        std::string before = dump_rows();
        test::Reply r = call(method, path, body, query);
        EXPECT_EQ(r.status, status) << method << " " << path << " " << body;
        EXPECT_EQ(r.body, answer) << method << " " << path << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << path << " changed the file";
    }
    // One session transaction row with its single checking split.
    std::string row(int64_t t, int64_t date, const std::string& memo, int64_t amount, int cleared) {
        // Builds a session entry: the transaction with only its checking split, since food splits
        // never appear in a checking session.
        return R"({"id":)" + id(t) + R"(,"date":)" + id(date) + R"(,"memo":")" + memo + R"(","splits":[{"id":)" +
               id(split(t)) + R"(,"amount_cents":)" + id(amount) + R"(,"cleared":)" + id(cleared) + "}]}";
    }
    test::Company co_;
    int64_t checking_ = 0, food_ = 0;
};

TEST_F(ReconTest, FirstReconciliationStampsClearedSplitsUpToTheStatementDate) {
    // a and b are cleared and dated before the statement date, c is uncleared, and d is cleared
    // but dated after it.
    int64_t a = tx(20260105, -1000, true, "Groceries");
    int64_t b = tx(20260110, 5000, true, "Pay");
    int64_t c = tx(20260112, -300, false, "Lunch");
    int64_t d = tx(20260301, -200, true, "Later");

    // Up to the date, the session lists cleared and uncleared splits but sums only the cleared
    // ones: -1000 + 5000 = 4000. Lunch's -300 is listed but not counted, and d is left out
    // entirely.
    EXPECT_EQ(session("to=20260131"), R"({"opening_balance_cents":0,"session_cleared":4000,"splits":[)" +
                                          row(a, 20260105, "Groceries", -1000, 1) + "," +
                                          row(b, 20260110, "Pay", 5000, 1) + "," + row(c, 20260112, "Lunch", -300, 0) +
                                          "]}");
    // summary=1 keeps the totals but drops the list.
    EXPECT_EQ(session("to=20260131&summary=1"), R"({"opening_balance_cents":0,"session_cleared":4000,"splits":[]})");
    // Without a date everything counts, also the split after the statement.
    EXPECT_EQ(session("summary=1"), R"({"opening_balance_cents":0,"session_cleared":3800,"splits":[]})");

    // 4000 matches the cleared sum, so the two splits in range are stamped.
    int64_t rec = complete(20260131, 4000, 2);
    EXPECT_EQ(state(a), "1|" + id(rec));
    EXPECT_EQ(state(b), "1|" + id(rec));
    EXPECT_EQ(state(c), "0|-");
    // d stays cleared but unstamped because it falls after the statement date.
    EXPECT_EQ(state(d), "1|-");  // after the statement date: neither counted nor stamped

    // The list shows amended_at as null because nothing changed since completion.
    EXPECT_EQ(list(), R"([{"id":)" + id(rec) + R"(,"account_id":)" + id(checking_) +
                          R"(,"statement_date":20260131,"statement_balance_cents":4000,"created_at":1700000000,)"
                          R"("amended_at":null}])");
    // The detail lists only the splits this reconciliation stamped, each with its transaction.
    test::Reply detail = call("GET", "/api/reconciliations/" + id(rec));
    EXPECT_EQ(detail.body, R"({"id":)" + id(rec) + R"(,"account_id":)" + id(checking_) +
                               R"(,"statement_date":20260131,"statement_balance_cents":4000,"created_at":1700000000,)"
                               R"("splits":[{"split_id":)" + id(split(a)) + R"(,"tx_id":)" + id(a) +
                               R"(,"date":20260105,"memo":"Groceries","amount_cents":-1000},{"split_id":)" +
                               id(split(b)) + R"(,"tx_id":)" + id(b) +
                               R"(,"date":20260110,"memo":"Pay","amount_cents":5000}]})");

    // The next session opens on the statement balance and lists what is left.
    EXPECT_EQ(session(), R"({"opening_balance_cents":4000,"session_cleared":-200,"splits":[)" +
                             row(c, 20260112, "Lunch", -300, 0) + "," + row(d, 20260301, "Later", -200, 1) + "]}");
    // Reopening the reconciliation lists its own splits with the unstamped ones.
    EXPECT_EQ(session("to=20260131&reconciliation_id=" + id(rec)),
              R"({"opening_balance_cents":0,"session_cleared":4000,"splits":[)" +
                  row(a, 20260105, "Groceries", -1000, 1) + "," + row(b, 20260110, "Pay", 5000, 1) + "," +
                  row(c, 20260112, "Lunch", -300, 0) + "]}");
}

TEST_F(ReconTest, StampAuditNamesSplitTransactionAndReconciliation) {
    int64_t a = tx(20260105, -1000, true);
    int64_t rec = complete(20260131, -1000, 1);
    int64_t s = split(a);
    // The completion is the newest operation.
    std::string op = co_.scalar("SELECT MAX(id) FROM audit_operations");
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations WHERE id=" + op),
              "reconciliation.create|Completed reconciliation|1");
    // Collects the reconciliation's own creation fields in ordinal order, with ~ standing for
    // NULL.
    std::string fields = co_.scalar(
        "SELECT group_concat(f,' ') FROM (SELECT c.field||'='||COALESCE(c.old_value,'~')||'>'||"
        "COALESCE(c.new_value,'~') f FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
        "e.audit_operation_id=" + op + " AND e.action='reconciliation.create' ORDER BY c.ordinal)");
    std::string expected = "exists=0>1 account_id=~>" + id(checking_) +
                           " statement_date=~>20260131 statement_balance_cents=~>-1000 created_at=~>";
    // created_at holds the real clock value written before complete() pinned the row. So only the
    // prefix is compared, and the value is checked to be greater than the pinned stamp.
    EXPECT_EQ(fields.substr(0, expected.size()), expected);
    EXPECT_GT(std::stoll(fields.substr(expected.size())), 1700000000) << fields;
    // Within the same operation there is a separate event for stamping the split.
    std::string ev = co_.scalar("SELECT id FROM audit_events WHERE action='reconciliation.split.stamp' AND "
                                "audit_operation_id=" + op);
    ASSERT_FALSE(ev.empty());
    // The same links and change that link_entity and record_change would write.
    EXPECT_EQ(co_.scalar("SELECT group_concat(l,' ') FROM (SELECT relationship||':'||entity_type||':'||entity_id||':'||"
                         "(entity_global_id=(CASE entity_type WHEN 'split' THEN (SELECT global_id FROM splits WHERE id="
                         "entity_id) WHEN 'transaction' THEN (SELECT global_id FROM transactions WHERE id=entity_id) "
                         "ELSE (SELECT global_id FROM reconciliations WHERE id=entity_id) END)) l "
                         "FROM audit_event_entities WHERE event_id=" + ev + " ORDER BY relationship)"),
              "changed:split:" + id(s) + ":1 primary:split:" + id(s) + ":1 related:reconciliation:" + id(rec) +
                  ":1 root:transaction:" + id(a) + ":1");
    // The stamp change sets reconciliation_id from NULL to rec and is typed as a reference to the
    // reconciliation. The two 1s show the stored global ids match the reconciliation and the
    // split, and the change's ordinal is 0.
    EXPECT_EQ(co_.scalar("SELECT c.entity_type||'|'||c.entity_id||'|'||c.field||'|'||COALESCE(c.old_value,'~')||'|'||"
                         "c.new_value||'|'||c.reference_type||'|'||COALESCE(c.old_ref_global_id,'~')||'|'||"
                         "(c.new_ref_global_id=r.global_id)||'|'||(c.entity_global_id=s.global_id)||'|'||c.ordinal "
                         "FROM audit_changes c JOIN reconciliations r ON r.id=" + id(rec) +
                         " JOIN splits s ON s.id=c.entity_id WHERE c.event_id=" + ev),
              "split|" + id(s) + "|reconciliation_id|~|" + id(rec) + "|reconciliation|~|1|1|0");
    // DISTINCT collapses all events of the operation, so one value means every event shares that
    // actor and source.
    std::string actor = co_.scalar("SELECT group_concat(DISTINCT actor_type||'/'||source) FROM audit_events WHERE "
                                   "audit_operation_id=" + op);
    EXPECT_EQ(actor, "local_user/ui");
}

TEST_F(ReconTest, Refusals) {
    int64_t a = tx(20260105, -1000, true);
    int64_t rec = complete(20260131, -1000, 1);
    // The later reconciliation stamps nothing and repeats the -1000 balance.
    int64_t later = complete(20260228, -1000, 0);
    // This cleared split is unstamped, so the next statement must equal -1000 + -50 = -1050. The
    // invalid-date cases use -1050 so that only their date is wrong.
    tx(20260110, -50, true);  // cleared after the first reconciliation, before its date
    std::string acct = R"({"account_id":)" + id(checking_);
    // The order of checks: account_id present, date present, date valid, account exists, date not
    // before the latest reconciliation, then the balance. -1049 is one cent off and is refused.
    struct {
        std::string body;
        unsigned status;
        std::string answer;
    } posts[] = {
        {R"({"statement_date":20260331,"statement_balance_cents":0})", 400, R"({"error":"account_id required"})"},
        {acct + R"(,"statement_balance_cents":0})", 400, R"({"error":"statement_date required"})"},
        {acct + R"(,"statement_date":20260230,"statement_balance_cents":-1050})", 400, R"({"error":"invalid date"})"},
        {acct + R"(,"statement_date":99999999,"statement_balance_cents":-1050})", 400, R"({"error":"invalid date"})"},
        {R"({"account_id":99999,"statement_date":20260331,"statement_balance_cents":0})", 404,
         R"({"error":"account not found"})"},
        {acct + R"(,"statement_date":20260227,"statement_balance_cents":-1050})", 409,
         R"({"error":"Statement date cannot be earlier than the latest reconciliation"})"},
        {acct + R"(,"statement_date":20260331,"statement_balance_cents":-1049})", 400,
         R"({"error":"Cleared transactions do not match the statement balance"})"},
    };
    for (auto& c : posts) expect_refused("POST", "/api/reconciliations", c.body, c.status, c.answer);

    std::string one = "/api/reconciliations/" + id(rec);
    // Re-completing with a balance that does not add up is refused.
    expect_refused("PATCH", one, R"({"statement_balance_cents":-999})", 400,
                   R"({"error":"Cleared transactions do not match the statement balance"})");
    expect_refused("PATCH", "/api/reconciliations/99999", "{}", 404, R"({"error":"not found"})");
    // rec is not the newest (later is), so it cannot be deleted.
    expect_refused("DELETE", one, "", 409, R"({"error":"Only the most recent reconciliation can be deleted."})");
    expect_refused("DELETE", "/api/reconciliations/99999", "", 404, R"({"error":"not found"})");
    expect_refused("GET", "/api/reconciliations/99999", "", 404, R"({"error":"not found"})");

    const char* method_not_allowed = R"({"error":"method not allowed"})";
    const char* not_found = R"({"error":"not found"})";
    // Wrong methods on known paths give 405. A non-numeric id, id 0, an unknown suffix or a longer
    // prefix give "not found". A missing account is named as such.
    struct {
        const char* method;
        std::string path;
        unsigned status;
        std::string answer;
    } paths[] = {
        {"PUT", one, 405, method_not_allowed},
        {"POST", one, 405, method_not_allowed},
        {"GET", "/api/reconciliations", 405, method_not_allowed},
        {"DELETE", "/api/reconciliations", 405, method_not_allowed},
        {"GET", "/api/reconciliations/abc", 404, not_found},
        {"DELETE", "/api/reconciliations/abc", 404, not_found},
        {"GET", "/api/reconciliations/0", 404, not_found},
        {"GET", one + "/splits", 404, not_found},
        {"GET", "/api/reconciliationsx", 404, not_found},
        {"POST", "/api/accounts/" + id(checking_) + "/reconcile", 405, method_not_allowed},
        {"DELETE", "/api/accounts/" + id(checking_) + "/reconciliations", 405, method_not_allowed},
        {"GET", "/api/accounts/99999/reconcile", 404, R"({"error":"account not found"})"},
        {"GET", "/api/accounts/99999/reconciliations", 404, R"({"error":"account not found"})"},
    };
    for (auto& p : paths) expect_refused(p.method, p.path, "", p.status, p.answer);
    // A reconciliation of another account cannot be reopened here.
    int64_t savings = account("Savings", "asset");
    // The later reconciliation belongs to checking, so asking to reopen it under savings answers a
    // plain not found.
    expect_refused("GET", "/api/accounts/" + id(savings) + "/reconcile", "", 404, not_found,
                   ("reconciliation_id=" + id(later)).c_str());
    // None of the refusals disturbed a's stamp.
    EXPECT_EQ(state(a), "1|" + id(rec));
}

TEST_F(ReconTest, OverflowingSumsAreRefused) {
    // Two cleared splits whose sum leaves the 64-bit range.
    tx(20260105, 9000000000000000000, true);
    tx(20260106, 9000000000000000000, true);
    std::string body = R"({"account_id":)" + id(checking_) + R"(,"statement_date":20260131,"statement_balance_cents":0})";
    // Completing refuses with an overflow message and writes nothing.
    expect_refused("POST", "/api/reconciliations", body, 400, R"({"error":"Cleared transactions balance overflow"})");
    // The session reports the same overflow instead of showing a wrapped total.
    expect_refused("GET", "/api/accounts/" + id(checking_) + "/reconcile", "", 400,
                   R"({"error":"Cleared transactions balance overflow"})");

    // The previous balance plus the cleared sum overflowing is a mismatch, not a wrap-around.
    int64_t savings = account("Savings", "asset");
    // The previous statement balance is the largest 64-bit value, inserted directly.
    co_.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" + id(savings) +
             ",20251231,9223372036854775807)");
    // A 1-cent transaction with no category_id is accepted.
    test::Reply r = call("POST", "/api/transactions",
                         R"({"date":20260105,"amount_cents":1,"account_id":)" + id(savings) + "}");
    ASSERT_EQ(r.status, 201u);
    co_.exec("UPDATE splits SET cleared=1 WHERE account_id=" + id(savings));
    // The maximum plus one cent would wrap to exactly the minimum sent as the statement balance.
    // The refusal as a mismatch shows the sum is checked instead of wrapping.
    expect_refused("POST", "/api/reconciliations",
                   R"({"account_id":)" + id(savings) +
                       R"(,"statement_date":20260131,"statement_balance_cents":-9223372036854775808})",
                   400, R"({"error":"Cleared transactions do not match the statement balance"})");
}

TEST_F(ReconTest, SameStatementDateIsAcceptedEarlierIsNot) {
    tx(20260105, -1000, true);
    int64_t first = complete(20260131, -1000, 1);
    int64_t b = tx(20260120, -500, true);
    // Same statement date as the first is accepted: -1000 + -500 = -1500, stamping only b.
    int64_t second = complete(20260131, -1500, 1);
    EXPECT_EQ(state(b), "1|" + id(second));
    // The newer of two on the same date is the one after the first in id order.
    expect_refused("DELETE", "/api/reconciliations/" + id(first), "", 409,
                   R"({"error":"Only the most recent reconciliation can be deleted."})");
    // The list is newest first, so the second reconciliation heads it.
    EXPECT_EQ(list().find(R"([{"id":)" + id(second)), 0u) << list();
}

TEST_F(ReconTest, AmountChangeMarksAmendedUntilRecompleted) {
    int64_t a = tx(20260105, -1000, true);
    int64_t b = tx(20260106, -200, true);
    // -1000 + -200 = -1200 stamps both splits.
    int64_t rec = complete(20260131, -1200, 2);
    tx(20260201, -300, true);
    // Opens on -1200 and adds -300, giving -1500.
    int64_t next = complete(20260228, -1500, 1);

    // Changing a stamped amount from -1000 to -1100 keeps the stamp but breaks the statement's
    // sum.
    test::Reply r = call_checked("PATCH", "/api/transactions/" + id(a), R"({"amount_cents":-1100})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(state(a), "1|" + id(rec));  // still stamped, but the statement no longer adds up
    // Only rec is marked amended; next still shows amended_at null.
    EXPECT_NE(list().find(R"("statement_balance_cents":-1200,"created_at":1700000000,"amended_at":1})"),
              std::string::npos)
        << list();
    EXPECT_NE(list().find(R"("statement_balance_cents":-1500,"created_at":1700000000,"amended_at":null})"),
              std::string::npos)
        << list();

    // Re-completing with the old balance no longer matches.
    expect_refused("PATCH", "/api/reconciliations/" + id(rec), "{}", 400,
                   R"({"error":"Cleared transactions do not match the statement balance"})");
    // The new balance: an undoable operation that also marks the next reconciliation amended.
    r = expect_undo_round_trip("PATCH", "/api/reconciliations/" + id(rec), R"({"statement_balance_cents":-1300})");
    // The helper undoes the re-completion, so the same PATCH is repeated below to keep it.
    EXPECT_EQ(r.body, R"({"ok":true})");
    // -1100 + -200 = -1300 matches the new statement balance.
    r = call_checked("PATCH", "/api/reconciliations/" + id(rec), R"({"statement_balance_cents":-1300})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Re-completing clears amended_at.
    EXPECT_EQ(co_.scalar("SELECT statement_balance_cents||'|'||COALESCE(amended_at,'-') FROM reconciliations WHERE id=" +
                         id(rec)),
              "-1300|-");
    // Raising rec's balance to -1300 changed next's opening balance, so next became amended.
    EXPECT_EQ(co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=" + id(next)), "1");
    EXPECT_EQ(state(b), "1|" + id(rec));
    // The next one re-completes on the new opening balance.
    expect_refused("PATCH", "/api/reconciliations/" + id(next), "{}", 400,
                   R"({"error":"Cleared transactions do not match the statement balance"})");
    // The new opening of -1300 plus -300 gives -1600.
    r = call_checked("PATCH", "/api/reconciliations/" + id(next), R"({"statement_balance_cents":-1600})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    // No reconciliation is left marked amended.
    EXPECT_EQ(list().find("amended_at\":1"), std::string::npos) << list();

    // Re-completing an intact reconciliation with nothing new to stamp records nothing.
    std::string before = dump_rows();
    // An empty PATCH on an intact reconciliation with nothing new to stamp answers ok but writes
    // no rows and no audit.
    r = call_checked("PATCH", "/api/reconciliations/" + id(next), "{}");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(dump_rows(), before);
}

TEST_F(ReconTest, RecompletingStampsSplitsClearedSinceAndUndoes) {
    tx(20260105, -1000, true);
    int64_t rec = complete(20260131, -1000, 1);
    // Cleared after completion yet dated inside the period, so it is unstamped.
    int64_t late = tx(20260115, -40, true);  // cleared after completing, inside the period
    // -1000 + -40 = -1040 re-completes and stamps the late split.
    test::Reply r = expect_undo_round_trip("PATCH", "/api/reconciliations/" + id(rec),
                                           R"({"statement_balance_cents":-1040})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Repeated because the round trip undid it.
    call_checked("PATCH", "/api/reconciliations/" + id(rec), R"({"statement_balance_cents":-1040})");
    EXPECT_EQ(state(late), "1|" + id(rec));
    // Re-completion is recorded under its own action, apart from creation.
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "reconciliation.amend|Re-completed amended reconciliation");
}

TEST_F(ReconTest, DateMovedPastStatementUnstampsButStaysCleared) {
    int64_t a = tx(20260105, -1000, true);
    tx(20260106, -200, true);
    int64_t rec = complete(20260131, -1200, 2);
    // Moving a past the statement date unstamps it and marks rec amended, but a stays cleared.
    test::Reply r = call_checked("PATCH", "/api/transactions/" + id(a), R"({"date":20260205})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(state(a), "1|-");
    EXPECT_EQ(co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=" + id(rec)), "1");
    // It counts in the next session.
    EXPECT_EQ(session("summary=1"), R"({"opening_balance_cents":-1200,"session_cleared":-1000,"splits":[]})");
    // The reconciliation re-completes without it.
    r = call_checked("PATCH", "/api/reconciliations/" + id(rec), R"({"statement_balance_cents":-200})");
    // Re-completing rec at -200 (b alone) succeeds.
    EXPECT_EQ(r.body, R"({"ok":true})");
    // The new statement opens on -200 and adds a's -1000, giving -1200 with one split stamped.
    complete(20260228, -1200, 1);
    // Ids grow, so rec + 1 is the reconciliation just created.
    EXPECT_EQ(state(a), "1|" + id(rec + 1));
}

TEST_F(ReconTest, DeletingTheNewestUnclearsItsSplits) {
    int64_t a = tx(20260105, -1000, true);
    int64_t first = complete(20260131, -1000, 1);
    int64_t b = tx(20260210, -300, true);
    int64_t c = tx(20260211, -20, true);
    // -1000 + -300 + -20 = -1320, stamping b and c.
    int64_t second = complete(20260228, -1320, 2);

    // Deletion undoes back to the exact rows, then is repeated to keep it.
    test::Reply r = expect_undo_round_trip("DELETE", "/api/reconciliations/" + id(second));
    EXPECT_EQ(r.body, R"({"ok":true})");
    r = call_checked("DELETE", "/api/reconciliations/" + id(second));
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Deleting unclears as well as unstamps.
    EXPECT_EQ(state(b), "0|-");
    EXPECT_EQ(state(c), "0|-");
    // The earlier reconciliation's splits are untouched.
    EXPECT_EQ(state(a), "1|" + id(first));
    // Each of the two splits gets its own unstamp event.
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM audit_events WHERE action='reconciliation.split.unstamp' AND "
                         "audit_operation_id=(SELECT MAX(id) FROM audit_operations)"),
              "2");
    // From b's newest unstamp event: reconciliation_id goes to NULL first, then cleared 1>0.
    EXPECT_EQ(co_.scalar("SELECT group_concat(field||':'||old_value||'>'||COALESCE(new_value,'~'),' ') FROM "
                         "(SELECT c.* FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
                         "e.action='reconciliation.split.unstamp' AND c.entity_id=" + id(split(b)) +
                         " ORDER BY e.id DESC, c.ordinal LIMIT 2)"),
              "reconciliation_id:" + id(second) + ">~ cleared:1>0");
    // Now the first is the newest.
    r = expect_undo_round_trip("DELETE", "/api/reconciliations/" + id(first));
    // With the second gone, the first is the newest and may be deleted.
    EXPECT_EQ(r.body, R"({"ok":true})");
}

TEST_F(ReconTest, CompletingUndoes) {
    tx(20260105, -1000, true);
    tx(20260106, -20, true);
    tx(20260107, -3, false);
    // Only the cleared splits count: -1000 + -20 = -1020; the uncleared -3 is ignored.
    test::Reply r = expect_undo_round_trip("POST", "/api/reconciliations",
                                           R"({"account_id":)" + id(checking_) +
                                               R"(,"statement_date":20260131,"statement_balance_cents":-1020})");
    EXPECT_EQ(r.status, 201u) << r.body;
    // A completion with nothing cleared is still a reconciliation of its own.
    r = expect_undo_round_trip("POST", "/api/reconciliations",
                               R"({"account_id":)" + id(checking_) +
                                   R"(,"statement_date":20251231,"statement_balance_cents":0})");
    // After the undo no reconciliation exists. A statement dated before every transaction
    // therefore balances at 0 and still creates a reconciliation that stamps nothing.
    EXPECT_NE(r.body.find(R"("splits_stamped":0})"), std::string::npos) << r.body;
}

TEST_F(ReconTest, DeletedTransactionsAreNeverCountedNorStamped) {
    int64_t a = tx(20260105, -1000, true);
    int64_t gone = tx(20260106, -500, true);
    // The transaction is deleted while cleared.
    ASSERT_EQ(call("DELETE", "/api/transactions/" + id(gone)).status, 200u);
    // The session omits the deleted transaction, so the total is -1000, not -1500.
    EXPECT_EQ(session(), R"({"opening_balance_cents":0,"session_cleared":-1000,"splits":[)" +
                             row(a, 20260105, "", -1000, 1) + "]}");
    int64_t rec = complete(20260131, -1000, 1);
    // The deleted transaction stays cleared but is not stamped.
    EXPECT_EQ(state(gone), "1|-");

    // Re-completing leaves out a deleted transaction cleared inside the period.
    int64_t f = tx(20260110, -200, true);
    int64_t gone2 = tx(20260111, -700, true);
    ASSERT_EQ(call("DELETE", "/api/transactions/" + id(gone2)).status, 200u);
    // Reopening rec counts a and f (-1000 + -200 = -1200) and omits the deleted gone2.
    EXPECT_EQ(session("to=20260131&reconciliation_id=" + id(rec)),
              R"({"opening_balance_cents":0,"session_cleared":-1200,"splits":[)" + row(a, 20260105, "", -1000, 1) +
                  "," + row(f, 20260110, "", -200, 1) + "]}");
    // Re-completing at -1200 stamps f but not gone2.
    test::Reply r = call_checked("PATCH", "/api/reconciliations/" + id(rec), R"({"statement_balance_cents":-1200})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(state(f), "1|" + id(rec));
    EXPECT_EQ(state(gone2), "1|-");
    // The detail does not list the deleted transaction either.
    EXPECT_EQ(call("GET", "/api/reconciliations/" + id(rec)).body.find("\"tx_id\":" + id(gone2)), std::string::npos);

    // Deleting a stamped transaction unstamps it and amends the reconciliation.
    ASSERT_EQ(call_checked("DELETE", "/api/transactions/" + id(f)).status, 200u);
    // Deleting a stamped transaction unstamps its split but leaves it cleared.
    EXPECT_EQ(state(f), "1|-");
    EXPECT_NE(list().find("\"amended_at\":1"), std::string::npos);
    // rec re-completes with a alone at -1000, and f stays unstamped.
    r = call_checked("PATCH", "/api/reconciliations/" + id(rec), R"({"statement_balance_cents":-1000})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(state(f), "1|-");
}

// Ties in date order: transaction id, then split id, whatever the insertion order.
TEST_F(ReconTest, OrderOfSessionAndDetailBreaksTiesByTransactionThenSplit) {
    // The rows are inserted with chosen ids. Transaction 12 has the earliest date but the highest
    // id, and 11's checking split has a lower id than 10's. Only ordering by date, then
    // transaction id, then split id gives the expected order.
    co_.exec("INSERT INTO transactions(id,date,memo) VALUES(10,20260105,'ten'),(11,20260105,'eleven'),"
             "(12,20260104,'twelve')");
    const std::string c = id(checking_), f = id(food_);
    // Food splits are uncleared and never listed. The checking sum is -4 - 2 - 3 - 1 = -10.
    co_.exec("INSERT INTO splits(id,tx_id,account_id,amount_cents,cleared) VALUES"
             "(100,11,"+c+",-1,1),(101,11,"+f+",1,0),(102,10,"+c+",-2,1),(103,10,"+c+",-3,1),(104,10,"+f+",5,0),"
             "(90,12,"+c+",-4,1),(91,12,"+f+",4,0)");
    std::string t = R"(,"splits":[)";
    EXPECT_EQ(session(), R"({"opening_balance_cents":0,"session_cleared":-10,"splits":[)"
                         R"({"id":12,"date":20260104,"memo":"twelve")" + t + R"({"id":90,"amount_cents":-4,"cleared":1}]},)"
                         R"({"id":10,"date":20260105,"memo":"ten")" + t + R"({"id":102,"amount_cents":-2,"cleared":1},)"
                         R"({"id":103,"amount_cents":-3,"cleared":1}]},)"
                         R"({"id":11,"date":20260105,"memo":"eleven")" + t + R"({"id":100,"amount_cents":-1,"cleared":1}]}]})");
    // Balance -10 matches and stamps all four checking splits.
    int64_t rec = complete(20260131, -10, 4);
    std::string body = call("GET", "/api/reconciliations/" + id(rec)).body;
    // Only the part from "splits" on is compared, since that is where the order shows.
    std::string splits = body.substr(body.find("\"splits\""));
    EXPECT_EQ(splits, R"("splits":[{"split_id":90,"tx_id":12,"date":20260104,"memo":"twelve","amount_cents":-4},)"
                      R"({"split_id":102,"tx_id":10,"date":20260105,"memo":"ten","amount_cents":-2},)"
                      R"({"split_id":103,"tx_id":10,"date":20260105,"memo":"ten","amount_cents":-3},)"
                      R"({"split_id":100,"tx_id":11,"date":20260105,"memo":"eleven","amount_cents":-1}]})");
}

}  // namespace
}  // namespace kesta
