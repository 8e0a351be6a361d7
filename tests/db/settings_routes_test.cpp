// The company routes through the router on a real company file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/host_hooks.h"
#include "db/company_seed.h"
#include "db/connection.h"
#include "db/settings.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;

// One request expected to be refused, with its exact status and body.
struct Refusal {
    const char* method;
    const char* path;
    std::string body;
    unsigned status;
    std::string answer;
};

// Each refusal answers exactly and leaves every row as it was.
void expect_refusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        // Full row dumps before and after. Equality shows the refusal wrote nothing.
        std::string before = dump_rows();
        test::Reply r = call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(dump_rows(), before) << c.method << " " << c.path << " changed the file";
    }
}

class SettingsRoutes : public ::testing::Test {
protected:
    void SetUp() override { set_bookkeeping(false); }
    // Clearing the hooks keeps a title, recents or creation hook installed by one test from
    // reaching the next.
    void TearDown() override { host_install_hooks(HostHooks{}); }
    test::Company co_;
};

// Compared byte for byte, so key order and the 0/false spellings are part of the contract.
const char* kNewCashSettings =
    R"({"auto_create_payees":0,"auto_create_accounts":0,"auto_save_payee_rules":0,"bookkeeping":"cash","report_basis":"cash","bookkeeping_locked":false})";

TEST_F(SettingsRoutes, AutomationSwitches) {
    EXPECT_EQ(call("GET", "/api/settings").body, kNewCashSettings);

    // An empty patch returns the current settings and records no audit operation.
    test::Reply r = call_checked("PATCH", "/api/settings", "{}");
    EXPECT_EQ(r.body, kNewCashSettings);
    EXPECT_EQ(co_.count("audit_operations"), 0);

    // Only a JSON true turns a switch on. The string "yes" leaves auto_save_payee_rules at 0.
    r = call_checked("PATCH", "/api/settings", R"({"auto_create_payees":true,"auto_save_payee_rules":"yes"})");
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find("\"auto_create_payees\":1,\"auto_create_accounts\":0,\"auto_save_payee_rules\":0"),
              std::string::npos);
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations"),
              "config.settings|Changed automation settings|1");
    // The first change creates the setting row, so three fields are audited: exists 0>1, key and
    // value.
    EXPECT_EQ(co_.scalar("SELECT group_concat(field||':'||COALESCE(old_value,'NULL')||'>'||new_value,' ') FROM "
                         "(SELECT * FROM audit_changes ORDER BY ordinal)"),
              "exists:0>1 key:NULL>auto_create_payees value:NULL>1");

    // The same value again changes nothing and leaves no history.
    call_checked("PATCH", "/api/settings", R"({"auto_create_payees":1})");
    // Patching the value already stored adds no operation; the count stays at 1.
    EXPECT_EQ(co_.count("audit_operations"), 1);
    call_checked("PATCH", "/api/settings", R"({"auto_create_payees":false})");
    EXPECT_EQ(co_.scalar("SELECT value FROM settings WHERE key='auto_create_payees'"), "0");
    // Changing a row that exists audits only its value field.
    EXPECT_EQ(co_.scalar("SELECT group_concat(field,',') FROM audit_changes WHERE event_id=(SELECT MAX(id) FROM "
                         "audit_events)"),
              "value");

    expect_refusals({{"DELETE", "/api/settings", "", 405, R"({"error":"method not allowed"})"},
                     {"POST", "/api/settings", "{}", 405, R"({"error":"method not allowed"})"}});
}

// Counts calls of the refresh_title hook. One successful rename should give exactly 1.
int g_titles = 0;
void count_title() { g_titles++; }

TEST_F(SettingsRoutes, CompanyName) {
    HostHooks hooks;
    hooks.refresh_title = count_title;
    host_install_hooks(hooks);
    g_titles = 0;
    EXPECT_EQ(call("GET", "/api/company").body, R"({"name":""})");
    // The escaped quotes must survive storage and come back escaped the same way in the GET.
    test::Reply r = call_checked("POST", "/api/company", R"({"name":"Acme \"Books\""})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(call("GET", "/api/company").body, R"({"name":"Acme \"Books\""})");
    EXPECT_EQ(g_titles, 1);
    EXPECT_EQ(co_.scalar("SELECT action||'|'||undo_version FROM audit_operations"), "config.company|1");

    expect_refusals({
        {"POST", "/api/company", "{}", 400, R"({"error":"bad request"})"},
        {"POST", "/api/company", R"({"name":")" + std::string(512, 'x') + "\"}", 400,
         R"({"error":"Company names must be 511 bytes or fewer"})"},
        {"PUT", "/api/company", R"({"name":"x"})", 405, R"({"error":"method not allowed"})"},
    });
}

TEST_F(SettingsRoutes, InvoicePresentation) {
    EXPECT_EQ(call("GET", "/api/invoice-settings").body,
              R"({"display_name":"","addr":"","phone":"","email":"","website":"","logo":""})");
    // 121 characters, one past the 120 limit for business names.
    std::string over(121, 'n');
    expect_refusals({
        {"POST", "/api/invoice-settings", R"({"addr":"1 Main St","display_name":")" + over + "\"}", 400,
         R"({"error":"business names must be 120 characters or fewer"})"},
        {"POST", "/api/invoice-settings", R"({"addr":")" + std::string(401, 'a') + "\"}", 400,
         R"({"error":"addresses must be 400 characters or fewer"})"},
        {"POST", "/api/invoice-settings", R"({"phone":")" + std::string(41, '5') + "\"}", 400,
         R"({"error":"phone numbers must be 40 characters or fewer"})"},
        {"POST", "/api/invoice-settings", R"({"email":")" + std::string(121, 'e') + "\"}", 400,
         R"({"error":"email addresses must be 120 characters or fewer"})"},
        {"POST", "/api/invoice-settings", R"({"website":")" + std::string(121, 'w') + "\"}", 400,
         R"({"error":"websites must be 120 characters or fewer"})"},
    });

    // 120 characters of a two-byte letter are within the limit.
    std::string name;
    // Each é is two bytes in UTF-8. The name is 240 bytes but 120 characters, so the limit counts
    // characters.
    for (int i = 0; i < 120; i++) name += "\xc3\xa9";
    EXPECT_EQ(call_checked("POST", "/api/invoice-settings", R"({"display_name":")" + name + R"(","phone":"555"})").status,
              200u);
    EXPECT_EQ(co_.scalar("SELECT undo_version FROM audit_operations"), "1");

    call_checked("POST", "/api/invoice-settings", R"({"logo":"data:image/png;base64,AAAA"})");
    EXPECT_EQ(co_.scalar("SELECT group_concat(field||':'||COALESCE(old_value,'NULL')||'>'||new_value,' ') FROM "
                         "(SELECT * FROM audit_changes WHERE event_id=(SELECT MAX(id) FROM audit_events) ORDER BY ordinal)"),
              "exists:0>1 key:NULL>invoice_logo content_bytes:NULL>26");
    // Unlike the text fields, whose operation above had undo_version 1, the logo change is
    // recorded with undo_version 0.
    EXPECT_EQ(co_.scalar("SELECT undo_version FROM audit_operations ORDER BY id DESC LIMIT 1"), "0");
    EXPECT_EQ(call("GET", "/api/invoice-settings").body,
              R"({"display_name":")" + name +
                  R"(","addr":"","phone":"555","email":"","website":"","logo":"data:image/png;base64,AAAA"})");
}

void recents(std::vector<RecentCompany>& out) {
    // The second entry has quotes in its path and an empty role, to check escaping and empty
    // strings in the arrays.
    out = {{"/home/u/Acme.kesta", "Acme", "local"}, {"/home/u/B \"2\".kesta", "B", ""}};
}

TEST_F(SettingsRoutes, SystemSummary) {
    HostHooks hooks;
    hooks.recent_companies = recents;
    host_install_hooks(hooks);
    // The uncategorized account ids come from seeding, so they are read from the file rather than
    // hard-coded.
    std::string exp_id = co_.scalar("SELECT id FROM accounts WHERE system_role='uncat_expense'");
    std::string inc_id = co_.scalar("SELECT id FROM accounts WHERE system_role='uncat_income'");
    EXPECT_EQ(call("GET", "/api/system").body,
              "{\"uncategorized_expense_id\":" + exp_id + ",\"uncategorized_income_id\":" + inc_id +
                  R"(,"first_run":true,"company_name":"","is_sample":false,"is_memory":true,"company_mode":"local",)"
                  R"("shared_company_id":"","db_path":":memory:","recovery_copy":false,"moved_to_cloud":"",)"
                  R"("downloaded_from":"","last_bank_tx_date":"","recents":["/home/u/Acme.kesta","/home/u/B \"2\".kesta"],)"
                  R"("recent_names":["Acme","B"],"recent_roles":["local",""]})");
    // Before the recovery settings exist, POST is refused as a wrong method.
    EXPECT_EQ(call("POST", "/api/system").status, 405u);

    // These rows flip first_run, is_sample and recovery_copy. Only the transaction with a
    // non-empty external_id counts toward last_bank_tx_date.
    co_.exec("INSERT INTO accounts(name,type) VALUES('Checking','asset');"
             "INSERT INTO settings(key,value) VALUES('recovery_source_company_id','c1'),"
             "('recovery_shared_path','/x/y'),('cloud_downloaded_from','c1 1700000000'),('is_sample','1');"
             "INSERT INTO transactions(date,external_id) VALUES(20260314,'ext-1'),(20260401,'');");
    std::string body = call("GET", "/api/system").body;
    EXPECT_NE(body.find("\"first_run\":false"), std::string::npos);
    EXPECT_NE(body.find("\"is_sample\":true"), std::string::npos);
    // 20260314 comes from the 'ext-1' row and is shown as 2026-03-14. The later 20260401 row has
    // an empty external_id and is not used.
    EXPECT_NE(body.find(R"("recovery_copy":true,"moved_to_cloud":"","downloaded_from":"c1 1700000000",)"
                        R"("last_bank_tx_date":"2026-03-14","recovery_shared_path":"/x/y","recents":)"),
              std::string::npos)
        << body;
    EXPECT_EQ(call("POST", "/api/system").status, 403u);  // a recovery copy refuses every write first
}

TEST_F(SettingsRoutes, ResetWipesTheBooksAndKeepsTheSettings) {
    call_checked("POST", "/api/company", R"({"name":"Acme"})");
    co_.exec("INSERT INTO accounts(name,type) VALUES('Checking','asset');"
             "INSERT INTO names(name) VALUES('Grocer');"
             "INSERT INTO transactions(date) VALUES(20260101);");
    test::Reply r = call("POST", "/api/reset");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(co_.count("transactions"), 0);
    EXPECT_EQ(co_.count("names"), 0);
    EXPECT_EQ(co_.count("audit_operations"), 0);
    // Settings survive the reset, while books and audit history are emptied.
    EXPECT_EQ(co_.scalar("SELECT value FROM settings WHERE key='company_name'"), "Acme");
    // The four system accounts are recreated in this id order.
    EXPECT_EQ(co_.scalar("SELECT group_concat(system_role,',') FROM (SELECT system_role FROM accounts ORDER BY id)"),
              "uncat_expense,uncat_income,retained_earnings,undeposited");
    EXPECT_EQ(co_.scalar("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(call("GET", "/api/reset").status, 405u);
}

// Arguments seen by the last creation hook call. calls carries over from the previous value, so it
// counts every call.
struct Created {
    std::string name, mode, template_word;
    HostBasis basis;
    bool choose = false, no_reload = false;
    int calls = 0;
};
Created g_created;

void fake_setup(const char* name, const char* mode, const char* template_word, HostBasis basis, ApiResponse& resp) {
    // The setup hook has no choose or no_reload arguments, so both are recorded as false.
    g_created = Created{name, mode, template_word, basis, false, false, g_created.calls + 1};
    api_reset(resp, 200);
    api_append_ok(resp);
}

void fake_new(const char* name, bool choose, const char* template_word, HostBasis basis, bool no_reload,
              ApiResponse& resp) {
    g_created = Created{name, "", template_word, basis, choose, no_reload, g_created.calls + 1};
    api_reset(resp, 200);
    api_append_ok(resp);
}

TEST_F(SettingsRoutes, CreationRoutesValidateThenHandOver) {
    const std::string unavailable = R"({"error":"not available"})";
    // With no hooks installed, valid requests get 500. The 400 cases still answer without hooks,
    // so names are checked for missing or blank values, and bookkeeping for cash or accrual,
    // before the hook is needed.
    expect_refusals({
        {"POST", "/api/setup", R"({"name":"Acme"})", 500, unavailable},
        {"POST", "/api/new-company", R"({"name":"Acme"})", 500, unavailable},
        {"POST", "/api/setup", R"({"mode":"empty"})", 400, R"({"error":"name required"})"},
        {"POST", "/api/setup", R"({"name":"   "})", 400, R"({"error":"name required"})"},
        {"POST", "/api/new-company", R"({"name":"A","bookkeeping":"hybrid"})", 400,
         R"({"error":"bookkeeping must be cash or accrual"})"},
        {"GET", "/api/setup", "", 405, R"({"error":"method not allowed"})"},
    });
    HostHooks hooks;
    hooks.first_run_setup = fake_setup;
    hooks.new_company = fake_new;
    host_install_hooks(hooks);
    // Reset so calls counts only the two requests below.
    g_created = Created{};
    EXPECT_EQ(call("POST", "/api/setup", R"({"name":"Acme","template":"freelance","bookkeeping":"accrual"})").body,
              R"({"ok":true})");
    EXPECT_EQ(g_created.name, "Acme");
    // No mode in the request, so setup hands over "empty".
    EXPECT_EQ(g_created.mode, "empty");
    EXPECT_EQ(g_created.template_word, "freelance");
    EXPECT_EQ(g_created.basis, HostBasis::Accrual);
    call("POST", "/api/new-company", R"({"name":"B","choose_location":true,"no_reload":1})");
    // Without template or bookkeeping, new-company passes "none" and NotGiven. choose_location
    // true and no_reload 1 both arrive as true.
    EXPECT_EQ(g_created.template_word, "none");
    EXPECT_EQ(g_created.basis, HostBasis::NotGiven);
    EXPECT_TRUE(g_created.choose);
    EXPECT_TRUE(g_created.no_reload);
    EXPECT_EQ(g_created.calls, 2);
}

}  // namespace
}  // namespace kesta

#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

TEST_F(SettingsRoutes, UndoableChangesRoundTrip) {
    test::expect_undo_round_trip("PATCH", "/api/settings", R"({"auto_create_accounts":true})");
    // Applied for real so the next round trip starts with auto_create_accounts already 1. It then
    // turns an existing switch off while creating another.
    call_checked("PATCH", "/api/settings", R"({"auto_create_accounts":true})");
    test::expect_undo_round_trip("PATCH", "/api/settings", R"({"auto_create_accounts":false,"auto_create_payees":1})");
    test::expect_undo_round_trip("POST", "/api/company", R"({"name":"Acme"})");
    test::expect_undo_round_trip("POST", "/api/invoice-settings", R"({"addr":"1 Main St\nSpringfield","email":"a@b.c"})");
    // The convert route is exercised with no body.
    test::expect_undo_round_trip("POST", "/api/settings/convert");
}

}  // namespace
}  // namespace kesta
