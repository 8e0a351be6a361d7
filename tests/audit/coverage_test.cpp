// The audit coverage check: rows a request changes without recording them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/router.h"
#include "audit/audit.h"
#include "audit/coverage.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

// Checks the audit coverage pass that wraps a routed request: with KESTA_AUDIT_COVERAGE_LOG set to
// 1, rows in books tables that a request changes without a matching audit change are listed as
// table#id on stderr and kept as the last report. The fixture empties the /api/rules slot; run()
// puts one probe handler there, turns the check on, routes POST /api/rules and returns what was
// printed. The probes cover silent, recorded and idle writes, very many rows and a refused answer.
// exec asserts each statement succeeds and prints the connection's error otherwise.
void exec(const char* sql) { ASSERT_EQ(db_exec(db_conn(), sql), SQLITE_OK) << sqlite3_errmsg(db_conn()); }

// Probe handlers put in the place of a family the build does not serve yet.
void silent_change(const ApiRequest&, ApiResponse& resp) {
    // Both the changed transaction and the new split go unrecorded, so both appear in the report.
    exec("UPDATE transactions SET memo='changed' WHERE id=1");
    exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(1,1,5)");
    api_reset(resp, 200);
    api_append_ok(resp);
}

void recorded_change(const ApiRequest&, ApiResponse& resp) {
    exec("UPDATE transactions SET memo='changed' WHERE id=1");
    // Recording the memo change covers the only row this handler touched, so the check prints
    // nothing.
    int64_t ev = open_operation_with_event("transaction.update", "", "transaction", 1);
    record_change(ev, "transaction", 1, "memo", "old", "changed", 0);
    api_reset(resp, 200);
    api_append_ok(resp);
}

void idle_writes(const ApiRequest&, ApiResponse& resp) {
    // None of these three writes is reported, as the quiet test checks.
    exec("UPDATE transactions SET memo=memo WHERE id=1");  // writes the same values
    exec("CREATE TEMP TABLE IF NOT EXISTS scratch(x); INSERT INTO scratch VALUES(1)");
    exec("INSERT INTO action_log(action) VALUES('note')");  // not a books table
    api_reset(resp, 200);
    api_append_ok(resp);
}

void many_rows(const ApiRequest&, ApiResponse& resp) {
    // 8300 new names make the list longer than the report can hold, which the overflow test
    // expects to see marked with <coverage-overflow>.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<8300) "
         "INSERT INTO names(name) SELECT 'n'||i FROM n");
    api_reset(resp, 200);
    api_append_ok(resp);
}

void refused_after_change(const ApiRequest&, ApiResponse& resp) {
    // The change is made but the 409 answer means no line is printed, though the stored report
    // still lists transactions#1.
    exec("UPDATE transactions SET memo='refused' WHERE id=1");
    api_set_error(resp, 409, "refused");
}

class CoverageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Seeds account 1000 and transaction 1, the ids the probes and expected reports use.
        co_.exec("INSERT INTO accounts(id,name,type) VALUES(1000,'Checking','asset');"
                 "INSERT INTO transactions(id,date,memo) VALUES(1,20260101,'old');"
                 "UPDATE splits SET account_id=1000");
        // A null handler empties the slot; the old one is kept in saved_ for TearDown.
        saved_ = api_replace_family_handler("/api/rules", nullptr);
    }
    void TearDown() override {
        api_replace_family_handler("/api/rules", saved_);
        unsetenv("KESTA_AUDIT_COVERAGE_LOG");
    }
    // Routes with the check on; returns what it printed.
    std::string run(ApiHandler h, test::Reply* reply = nullptr) {
        api_replace_family_handler("/api/rules", h);
        setenv("KESTA_AUDIT_COVERAGE_LOG", "1", 1);
        testing::internal::CaptureStderr();
        test::Reply r = test::call("POST", "/api/rules");
        std::string err = testing::internal::GetCapturedStderr();
        // The reply is copied out only when the caller asks for it.
        if (reply) *reply = r;
        return err;
    }

    test::Company co_;
    ApiHandler saved_ = nullptr;
};

// transactions#1 comes before the new split, whose id is read back as the largest splits id.
// stderr and audit_coverage_last_report carry the same list, and the handler's 200 body is
// unchanged.
TEST_F(CoverageTest, ReportsRowsNoChangeCovers) {
    co_.exec("UPDATE splits SET account_id=1000");
    test::Reply reply;
    std::string err = run(silent_change, &reply);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "{\"ok\":true}");
    std::string split = co_.scalar("SELECT MAX(id) FROM splits");
    EXPECT_EQ(err, "AUDIT COVERAGE POST /api/rules: transactions#1,splits#" + split + "\n");
    EXPECT_EQ(std::string(audit_coverage_last_report()), "transactions#1,splits#" + split);
}

TEST_F(CoverageTest, RecordedIdleAndRefusedRequestsAreQuiet) {
    EXPECT_EQ(run(recorded_change), "");
    EXPECT_EQ(run(idle_writes), "");
    test::Reply reply;
    EXPECT_EQ(run(refused_after_change, &reply), "");  // only successful answers are reported
    EXPECT_EQ(reply.status, 409u);
    // The last run was the refused one: nothing printed, yet its list stays as the last report.
    EXPECT_EQ(std::string(audit_coverage_last_report()), "transactions#1");
}

TEST_F(CoverageTest, TooManyRowsAreFlaggedAsOverflow) {
    std::string err = run(many_rows);
    EXPECT_NE(err.find("<coverage-overflow>"), std::string::npos);
    // The stored report stays within 2047 characters however many rows changed.
    EXPECT_LE(strlen(audit_coverage_last_report()), 2047u);
}

// "yes" leaves the check off even with a silent change to report.
TEST_F(CoverageTest, OffUnlessTheVariableIsExactlyOne) {
    api_replace_family_handler("/api/rules", silent_change);
    setenv("KESTA_AUDIT_COVERAGE_LOG", "yes", 1);
    testing::internal::CaptureStderr();
    test::call("POST", "/api/rules");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kesta
