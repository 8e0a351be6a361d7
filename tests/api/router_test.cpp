// Guards, dispatch and the audit coverage hook of the router.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/router.h"
#include "support/test_db.h"

namespace kesta {
namespace {

// Drives the router through probe handlers swapped into its family table, then checks which family
// answers, which guard refuses and what the coverage hook sees. route() fills an ApiRequest and
// calls api_route, and body() turns a null response body into an empty string, so tests compare
// plain strings. The fixture keeps every displaced handler in SetUp and restores it in TearDown,
// and it clears the shared company id, so no test inherits another's routing state. Settings rows
// written through set() switch the recovery and moved-to-cloud guards on and off.
std::string body(const ApiResponse& r) { return r.body ? std::string(r.body, r.len) : std::string(); }

// A null body_text is passed as a null pointer with length 0; otherwise the length comes from
// strlen, so the body must be NUL-terminated.
ApiResponse route(const char* method, const char* path, const char* body_text = nullptr) {
    ApiRequest req;
    api_request_set(req, method, path, "", body_text, body_text ? strlen(body_text) : 0);
    ApiResponse resp;
    api_route(req, resp);
    return resp;
}

// Probes put in family rows: each answers with its own name.
#define PROBE(fn, label)                                      \
    void fn(const ApiRequest&, ApiResponse& resp) {           \
        api_reset(resp, 200);                                 \
        api_append_raw(resp, "{\"family\":\"" label "\"}");   \
    }
// Each probe answers 200 with a JSON object naming its family, so the body shows which row
// dispatch chose, e.g. GET /api/importX gives {"family":"import"}.
PROBE(probe_accounts, "accounts")
PROBE(probe_imports, "imports")
PROBE(probe_import, "import")
PROBE(probe_backup_copy, "backup/copy")
PROBE(probe_backup, "backup")
PROBE(probe_system, "system")
PROBE(probe_transactions, "transactions")
PROBE(probe_cloud, "cloud")
PROBE(probe_shell, "shell")

class RouterTest : public ::testing::Test {
protected:
    // The settings table comes first because set() writes into it; each api_replace_family_handler
    // call returns the handler it displaced, which saved_ keeps for TearDown.
    void SetUp() override {
        db_.exec("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        // Longer paths such as /api/imports and /api/backup/copy sit beside their shorter prefixes
        // so the dispatch test can show which row wins.
        const std::pair<const char*, ApiHandler> probes[] = {
            {"/api/accounts", probe_accounts}, {"/api/imports", probe_imports}, {"/api/import", probe_import},
            {"/api/backup/copy", probe_backup_copy}, {"/api/backup", probe_backup}, {"/api/system", probe_system},
            {"/api/transactions", probe_transactions}, {"/api/cloud", probe_cloud}, {"/api/shell", probe_shell},
        };
        for (auto& [path, fn] : probes) saved_.emplace_back(path, api_replace_family_handler(path, fn));
    }
    void TearDown() override {
        // Puts each original handler back and clears the shared company id so a later test does
        // not start in shared mode.
        for (auto& [path, fn] : saved_) api_replace_family_handler(path, fn);
        api_set_shared_company_id("");
    }
    void set(const char* key, const char* value) {
        // Key and value are spliced into the SQL unescaped, so neither may contain a single quote;
        // INSERT OR REPLACE lets a test overwrite a key it set earlier.
        db_.exec(std::string("INSERT OR REPLACE INTO settings VALUES('") + key + "','" + value + "')");
    }

    test::ScopedDb db_;
    // Family path paired with the handler displaced in SetUp, replayed in TearDown.
    std::vector<std::pair<const char*, ApiHandler>> saved_;
};

// Prefix rows such as /api/accounts match any path that starts with them, with no boundary check,
// while /api/backup and /api/system answer only their exact path. /api/importsX reaching imports
// rather than import shows the longer row is matched first. OPTIONS on any path gets 204 with an
// empty body.
TEST_F(RouterTest, DispatchByFirstMatchingFamily) {
    struct {
        const char* method;
        const char* path;
        uint32_t status;
        const char* body;
    } cases[] = {
        {"GET", "/api/accounts", 200, R"({"family":"accounts"})"},
        {"GET", "/api/accountsfoo", 200, R"({"family":"accounts"})"},  // plain prefix, no boundary
        {"GET", "/api/importsX", 200, R"({"family":"imports"})"},
        {"GET", "/api/importX", 200, R"({"family":"import"})"},
        {"POST", "/api/backup/copy", 200, R"({"family":"backup/copy"})"},
        {"POST", "/api/backup", 200, R"({"family":"backup"})"},
        {"POST", "/api/backupx", 404, R"({"error":"not found"})"},  // exact rows need the whole path
        {"GET", "/api/system/", 404, R"({"error":"not found"})"},
        {"GET", "/api/nothing", 404, R"({"error":"not found"})"},
        {"GET", "/", 404, R"({"error":"not found"})"},
        {"POST", "/api/load-sample", 404, R"({"error":"not found"})"},  // a family this build does not serve
        {"OPTIONS", "/api/anything/at/all", 204, ""},
        {"OPTIONS", "/api/accounts", 204, ""},
    };
    for (auto& c : cases) {
        ApiResponse r = route(c.method, c.path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(body(r), c.body) << c.method << " " << c.path;
    }
    // Any path works here, since OPTIONS answers 204 regardless of family.
    EXPECT_STREQ(api_reason_phrase(route("OPTIONS", "/x").status), "No Content");
}

// With a shared company id set, only /api/system, /api/shell exactly or under a slash,
// /api/cloud/shared exactly or under a slash, /api/cloud/download and OPTIONS pass; every other
// path, including sharedx, shellx and /api/cloud/enable, gets 409 with the shared-mode error.
TEST_F(RouterTest, SharedModeAllowsOnlyCloudAndHostRoutes) {
    api_set_shared_company_id("6f1c2a1e-0000-4000-8000-000000000001");
    const std::string refused =
        R"({"error":{"code":"local_route_in_shared_mode","message":"This shared company uses Kesta Cloud. Local company routes are disabled."}})";
    struct {
        const char* method;
        const char* path;
        bool passes;
    } cases[] = {
        {"GET", "/api/accounts", false},
        {"POST", "/api/transactions", false},
        {"GET", "/api/system", true},
        {"POST", "/api/cloud/shared/session", true},
        {"GET", "/api/cloud/shared", true},
        {"GET", "/api/cloud/sharedx", false},
        {"POST", "/api/cloud/download", true},
        {"POST", "/api/cloud/enable", false},
        {"GET", "/api/shell", true},
        {"POST", "/api/shell/open-folder", true},
        {"GET", "/api/shellx", false},
        {"OPTIONS", "/api/accounts", true},
    };
    for (auto& c : cases) {
        ApiResponse r = route(c.method, c.path);
        // Passing cases only check that the body is not the refusal, since probes answer 200 and
        // OPTIONS answers 204.
        if (c.passes) {
            EXPECT_NE(body(r), refused) << c.method << " " << c.path;
        } else {
            EXPECT_EQ(r.status, 409u) << c.path;
            EXPECT_EQ(body(r), refused) << c.method << " " << c.path;
        }
    }
}

// A non-empty recovery_source_company_id lets GET through but answers POST and DELETE on books
// families with 403. /api/backup and /api/shell stay open while /api/backup/copy is refused;
// setting the value back to empty lifts the guard.
TEST_F(RouterTest, RecoveryCopyIsReadOnly) {
    set("recovery_source_company_id", "abc");
    const std::string refused =
        R"({"error":"This recovery copy is read-only and disconnected. Open the shared books to make changes."})";
    EXPECT_EQ(route("GET", "/api/accounts").status, 200u);
    ApiResponse r = route("POST", "/api/accounts");
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(body(r), refused);
    EXPECT_EQ(route("DELETE", "/api/transactions/3").status, 403u);
    EXPECT_EQ(route("POST", "/api/backup").status, 200u);
    EXPECT_EQ(route("POST", "/api/shell/x").status, 200u);
    EXPECT_EQ(route("POST", "/api/backup/copy").status, 403u);
    set("recovery_source_company_id", "");
    EXPECT_EQ(route("POST", "/api/accounts").status, 200u);
}

// cloud_moved_to refuses writes with 409 and a coded error but lets /api/cloud/enable and
// /api/backup/copy through, unlike the recovery guard, which refuses backup/copy; GET and OPTIONS
// are unaffected.
TEST_F(RouterTest, MovedToCloudRefusesChanges) {
    set("cloud_moved_to", "https://cloud.example/c/1");
    ApiResponse r = route("POST", "/api/transactions", "{}");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(body(r),
              R"({"error":{"code":"company_moved_to_cloud","message":"This company moved to Kesta Cloud. Open it from Shared companies to make changes; this copy is kept read-only."}})");
    EXPECT_EQ(route("POST", "/api/cloud/enable").status, 200u);
    EXPECT_EQ(route("POST", "/api/backup/copy").status, 200u);
    EXPECT_EQ(route("GET", "/api/transactions").status, 200u);
    EXPECT_EQ(route("PATCH", "/api/accounts/1").status, 409u);
    EXPECT_EQ(route("OPTIONS", "/api/accounts").status, 204u);
}

// sqlite3_total_changes counts rows changed on the connection, so an unchanged count shows the
// refused DELETE wrote nothing to the file.
TEST_F(RouterTest, GuardsLeaveTheFileUntouched) {
    set("cloud_moved_to", "x");
    long long changes = sqlite3_total_changes(db_.db());
    route("DELETE", "/api/accounts/1");
    EXPECT_EQ(sqlite3_total_changes(db_.db()), changes);
}

// No fixture and no company database: an unknown path still gets 404.
TEST(RouterNoFile, RoutesWithoutACompanyFile) {
    ApiResponse r = route("POST", "/api/nothing");
    EXPECT_EQ(r.status, 404u);
}

// --- audit coverage hook -------------------------------------------------

struct CoverageProbe {
    // Counts begin calls, so the test can tell whether the hook ran at all.
    int begins = 0;
    // -1 means begin has not been called yet; begin stores its argument here.
    int64_t since = -1;
    // Text that end copies into the router's buffer; an empty report prints nothing.
    std::string report;
};
// Global so the plain function pointers in kProbeHook can reach it.
CoverageProbe g_probe;

void probe_begin(int64_t since) {
    g_probe.begins++;
    g_probe.since = since;
}
// snprintf writes at most cap bytes including the terminator, so a long report is cut to fit the
// router's buffer.
void probe_end(char* msg, size_t cap) { snprintf(msg, cap, "%s", g_probe.report.c_str()); }
const ApiCoverageHook kProbeHook = {probe_begin, probe_end};

// Refuses with 400, showing that a non-success answer prints nothing even with a non-empty report.
void probe_refuse(const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 400, "no"); }

// The hook runs only when KESTA_AUDIT_COVERAGE_LOG is exactly 1. begin receives 41, the id of the
// only audit_operations row, and end's text is printed to stderr as AUDIT COVERAGE, method, path
// and report; the probe body still comes back unchanged.
TEST_F(RouterTest, CoverageCheckWrapsDispatchWithoutChangingTheAnswer) {
    db_.exec("CREATE TABLE audit_operations(id INTEGER PRIMARY KEY); INSERT INTO audit_operations VALUES(41)");
    api_set_coverage_hook(&kProbeHook);
    g_probe = CoverageProbe{};
    g_probe.report = "accounts row 7 inserted";

    unsetenv("KESTA_AUDIT_COVERAGE_LOG");
    route("POST", "/api/accounts");
    EXPECT_EQ(g_probe.begins, 0);
    // "true" also leaves the check off.
    setenv("KESTA_AUDIT_COVERAGE_LOG", "true", 1);
    route("POST", "/api/accounts");
    EXPECT_EQ(g_probe.begins, 0);

    setenv("KESTA_AUDIT_COVERAGE_LOG", "1", 1);
    testing::internal::CaptureStderr();
    ApiResponse r = route("POST", "/api/accounts");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_probe.begins, 1);
    EXPECT_EQ(g_probe.since, 41);
    EXPECT_EQ(err, "AUDIT COVERAGE POST /api/accounts: accounts row 7 inserted\n");
    EXPECT_EQ(body(r), R"({"family":"accounts"})");

    // Refused requests and clean reports write nothing.
    ApiHandler old = api_replace_family_handler("/api/accounts", probe_refuse);
    testing::internal::CaptureStderr();
    r = route("POST", "/api/accounts");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, 400u);
    api_replace_family_handler("/api/accounts", old);
    // An empty report after a successful answer prints nothing either.
    g_probe.report.clear();
    testing::internal::CaptureStderr();
    route("POST", "/api/accounts");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Unset the variable and remove the hook so later tests run without the check.
    unsetenv("KESTA_AUDIT_COVERAGE_LOG");
    api_set_coverage_hook(nullptr);
}

}  // namespace
}  // namespace kesta
