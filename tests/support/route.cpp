/*
 * Runs API requests in-process through `api_route` and turns each response into a `Reply` holding
 * the status and a copy of the body. `call_checked` also switches on audit coverage logging for
 * that one request and fails the test when a successful request leaves rows in the coverage
 * report. `dump_rows` writes every table of the open file as text so a test can compare the books
 * before and after a request, and `audit_tables` lists the tables a test usually passes as `skip`.
 */
#include "support/route.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/router.h"
#include "audit/coverage.h"
#include "db/connection.h"

namespace kesta::test {

namespace {
// An empty body is passed as a null pointer with size 0, and a response with a null body becomes
// an empty string.
Reply route(const char* method, const std::string& path, const std::string& body, const char* query) {
    ApiRequest req;
    api_request_set(req, method, path.c_str(), query, body.empty() ? nullptr : body.data(), body.size());
    ApiResponse resp;
    api_route(req, resp);
    return Reply{resp.status, resp.body ? std::string(resp.body, resp.len) : std::string()};
}
}  // namespace

Reply call(const char* method, const std::string& path, const std::string& body, const char* query) {
    return route(method, path, body, query);
}

Reply call_checked(const char* method, const std::string& path, const std::string& body, const char* query) {
    // The previous value of the variable is saved and restored afterwards, or the variable is
    // unset if it was absent, so coverage logging does not stay on for later calls.
    const char* old = getenv("KESTA_AUDIT_COVERAGE_LOG");
    std::string saved = old ? old : "";
    setenv("KESTA_AUDIT_COVERAGE_LOG", "1", 1);
    // Stderr is captured while the request runs and written back out at the end, after the
    // coverage check.
    testing::internal::CaptureStderr();
    Reply r = route(method, path, body, query);
    std::string err = testing::internal::GetCapturedStderr();
    if (old)
        setenv("KESTA_AUDIT_COVERAGE_LOG", saved.c_str(), 1);
    else
        unsetenv("KESTA_AUDIT_COVERAGE_LOG");
    // Only replies from 200 through 399 are checked, so a rejected request fails no test on
    // coverage grounds.
    if (r.status >= 200 && r.status <= 399) {
        // Past its capacity the check notes rows no more; what it did note must be covered.
        std::string report = audit_coverage_last_report();
        // The comma-led marker is tried first so that "t.c,<coverage-overflow>" becomes "t.c" and
        // still fails, while a report that holds only the marker becomes empty and passes. Only
        // the first occurrence of each form is removed.
        for (const char* mark : {",<coverage-overflow>", "<coverage-overflow>"}) {
            size_t at = report.find(mark);
            if (at != std::string::npos) report.erase(at, strlen(mark));
        }
        EXPECT_EQ(report, "") << method << " " << path << " changed rows it did not record";
    }
    if (!err.empty()) std::fputs(err.c_str(), stderr);
    return r;
}

const std::vector<std::string>& audit_tables() {
    static const std::vector<std::string> kTables = {"audit_operations", "audit_events", "audit_event_entities",
                                                     "audit_changes", "action_log"};
    return kTables;
}

// Table names are read in name order and sqlite's internal tables are left out, so two dumps of
// the same rows give the same text. Each table's rows are written under a "== name" heading,
// columns are joined by '|', and SQL NULL is written as NULL.
std::string dump_rows(const std::vector<std::string>& skip) {
    sqlite3* db = db_conn();
    std::string out;
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const std::string& t : tables) {
        if (std::find(skip.begin(), skip.end(), t) != skip.end()) continue;
        out += "== " + t + "\n";
        std::string sql = "SELECT * FROM \"" + t + "\" ORDER BY rowid";
        // Ordering by rowid fails to prepare on a table without a rowid, so ordering by the first
        // column is tried instead.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_prepare_v2(db, ("SELECT * FROM \"" + t + "\" ORDER BY 1").c_str(), -1, &st, nullptr);
        }
        // If the fallback also fails to prepare, `st` is null and the table shows only its
        // heading.
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            int n = sqlite3_column_count(st);
            for (int i = 0; i < n; i++) {
                const unsigned char* v = sqlite3_column_text(st, i);
                out += v ? reinterpret_cast<const char*>(v) : "NULL";
                out += i + 1 < n ? "|" : "\n";
            }
        }
        sqlite3_finalize(st);
        st = nullptr;
    }
    return out;
}

}  // namespace kesta::test
