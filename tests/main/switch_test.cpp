// Company switching on its thread and its finish on the (test's) main loop:
// opening another file, a deleted file, a file that is no company, a previous
// company that cannot be reopened, the welcome page and shared companies; the
// menu messages that start switches; requests fired while switching over and
// over; and the bounded wait at shutdown.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "api/json_read.h"
#include "main/bridge.h"
#include "main/company.h"
#include "main/fake_host.h"
#include "main/intake.h"
#include "main/switch.h"

namespace kesta {
namespace {

using test::HostFixture;

constexpr const char* kSwitching = "{\"error\":\"Switching companies. Please wait.\"}";
constexpr const char* kUuid = "123e4567-e89b-42d3-a456-426614174000";

bool has_script(const char* script) {
    for (const auto& s : test::fake().scripts)
        if (s == script) return true;
    return false;
}

IntakeReply request(const char* method, const char* uri, void* host_ctx = nullptr) {
    IntakeInput in;
    in.method = method;
    in.uri = uri;
    in.host_ctx = host_ctx;
    IntakeReply reply;
    intake_receive(in, reply);
    return reply;
}

std::string body_of(IntakeReply& reply) { return reply.asset ? "" : api_response_text(reply.resp); }

class Switching : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        alpha_ = make_company("alpha.kesta", "Alpha");
        beta_ = make_company("beta.kesta", "Beta");
    }
    // Runs the switch's finish; exactly one thing is posted by a switch.
    void finish() {
        ASSERT_EQ(test::run_posted(), 1);
        EXPECT_FALSE(host_switching());
    }
    std::string alpha_, beta_;
};

TEST_F(Switching, AnotherFileOpensOnTheThreadAndThePageReloads) {
    open_company(alpha_);
    int32_t generation = host_company_generation();
    ASSERT_TRUE(switch_to_file(beta_.c_str()));
    EXPECT_TRUE(host_switching());
    // One switch at a time; requests are refused meanwhile.
    EXPECT_FALSE(switch_to_file(alpha_.c_str()));
    EXPECT_FALSE(switch_to_launcher());
    EXPECT_FALSE(switch_to_shared(kUuid));
    IntakeReply refused = request("GET", "/api/system");
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(body_of(refused), kSwitching);
    finish();

    EXPECT_EQ(std::string(db_path()), beta_);
    EXPECT_EQ(open_name(), "Beta");
    EXPECT_EQ(std::string(host_company_path()), beta_);
    EXPECT_GT(host_company_generation(), generation);
    EXPECT_EQ(test::fake().pages, std::vector<std::string>{"/"});
    EXPECT_GE(test::fake().titles, 1);
    ASSERT_FALSE(recent_list().empty());
    EXPECT_EQ(recent_list()[0].path, beta_);
    EXPECT_EQ(recent_list()[0].name, "Beta");
    EXPECT_TRUE(test::fake().messages.empty());
    char title[kHostTitleMax + 1];
    host_current_title(title, sizeof title);
    EXPECT_STREQ(title, "Kesta — Beta");
}

TEST_F(Switching, ADeletedFileIsDroppedFromTheRecentListWithTheNotFoundWarning) {
    open_company(alpha_);
    recent_touch(beta_.c_str(), "Beta", "");
    recent_touch(alpha_.c_str(), "Alpha", "");
    ASSERT_EQ(unlink(beta_.c_str()), 0);
    int32_t generation = host_company_generation();

    ASSERT_TRUE(switch_to_file(beta_.c_str()));
    finish();
    EXPECT_EQ(test::fake().messages,
              std::vector<std::string>{"warning|Kesta|\u201Cbeta.kesta\u201D could not be found.\n"
                                       "It may have been moved or deleted."});
    EXPECT_TRUE(has_script(kHideOverlayScript));
    ASSERT_EQ(recent_list().size(), 1u);
    EXPECT_EQ(recent_list()[0].path, alpha_);
    EXPECT_EQ(recent_parse(test::read_text(app_data_ + "/recent.json").c_str()).size(), 1u);
    // The open company was never touched.
    EXPECT_EQ(host_company_generation(), generation);
    EXPECT_EQ(std::string(db_path()), alpha_);
    EXPECT_TRUE(test::fake().pages.empty());
}

TEST_F(Switching, AFileThatIsNoCompanyShowsTheOpenErrorAndReopensThePreviousCompany) {
    open_company(alpha_);
    std::ofstream(dir_.file("notes.kesta")) << "these are not books";
    ASSERT_TRUE(switch_to_file(dir_.file("notes.kesta").c_str()));
    finish();
    EXPECT_EQ(test::fake().messages,
              std::vector<std::string>{"error|Kesta|This file does not appear to be a Kesta books file."});
    EXPECT_TRUE(has_script(kHideOverlayScript));
    EXPECT_EQ(std::string(db_path()), alpha_);
    EXPECT_EQ(open_name(), "Alpha");
    EXPECT_EQ(std::string(host_company_path()), alpha_);
    EXPECT_EQ(test::fake().titles, 1);  // the title is set again
    EXPECT_TRUE(test::fake().pages.empty());
    EXPECT_TRUE(recent_list().empty());
    EXPECT_EQ(test::read_text(dir_.file("notes.kesta")), "these are not books");
}

TEST_F(Switching, WhenThePreviousCompanyCannotBeReopenedTheWelcomePageShows) {
    open_company(alpha_);
    std::ofstream(dir_.file("notes.kesta")) << "these are not books";
    // The open file is replaced behind the window's back by something unusable.
    std::ofstream(dir_.file("junk")) << "junk junk junk";
    ASSERT_EQ(rename(dir_.file("junk").c_str(), alpha_.c_str()), 0);

    ASSERT_TRUE(switch_to_file(dir_.file("notes.kesta").c_str()));
    finish();
    ASSERT_EQ(test::fake().messages.size(), 1u);
    EXPECT_EQ(test::fake().messages[0], "error|Kesta|This file does not appear to be a Kesta books file.");
    EXPECT_STREQ(db_path(), ":memory:");
    EXPECT_STREQ(host_company_path(), ":memory:");
    EXPECT_EQ(test::fake().pages, std::vector<std::string>{"/welcome.html"});
    char title[kHostTitleMax + 1];
    host_current_title(title, sizeof title);
    EXPECT_STREQ(title, "Kesta — Welcome");

    // From the welcome page a failed open stays on the welcome page.
    test::fake_reset();
    ASSERT_TRUE(switch_to_file(dir_.file("notes.kesta").c_str()));
    finish();
    EXPECT_STREQ(db_path(), ":memory:");
    EXPECT_EQ(test::fake().pages, std::vector<std::string>{"/welcome.html"});
}

TEST_F(Switching, SharedCompaniesAndTheWelcomePage) {
    open_company(alpha_);
    ASSERT_TRUE(switch_to_shared(kUuid));
    finish();
    EXPECT_STREQ(api_shared_company_id(), kUuid);
    EXPECT_STREQ(db_path(), ":memory:");
    EXPECT_STREQ(host_company_path(), ":memory:");
    EXPECT_EQ(test::fake().pages, std::vector<std::string>{"/"});
    char title[kHostTitleMax + 1];
    host_current_title(title, sizeof title);
    EXPECT_STREQ(title, "Kesta — Shared Cloud");

    // A file opened from there leaves shared mode.
    ASSERT_TRUE(switch_to_file(alpha_.c_str()));
    finish();
    EXPECT_STREQ(api_shared_company_id(), "");
    EXPECT_EQ(std::string(db_path()), alpha_);

    // An id that fails the check: the message, and the file is open again.
    test::fake_reset();
    ASSERT_TRUE(switch_to_shared("123e4567-e89b-42d3-a456-42661417400"));
    finish();
    EXPECT_EQ(test::fake().messages,
              std::vector<std::string>{"error|Kesta|The shared-company identifier was not valid."});
    EXPECT_EQ(std::string(db_path()), alpha_);
    EXPECT_STREQ(api_shared_company_id(), "");
    EXPECT_TRUE(test::fake().pages.empty());

    // The welcome page: ":memory:", no shared company.
    api_set_shared_company_id(kUuid);
    ASSERT_TRUE(switch_to_launcher());
    finish();
    EXPECT_STREQ(api_shared_company_id(), "");
    EXPECT_STREQ(db_path(), ":memory:");
    EXPECT_STREQ(host_company_path(), ":memory:");
    EXPECT_EQ(test::fake().pages, std::vector<std::string>{"/welcome.html"});
}

TEST_F(Switching, MenuMessagesStartSwitchesAndDialogs) {
    open_company(alpha_);
    struct Case {
        const char* msg;
        bool handled;
    };
    // Messages that are not these menus are left to the host.
    for (const char* m : {"win:min", "page:ready", "menu:file-opens", "print:pdf:x", "nonsense", ""})
        EXPECT_FALSE(host_bridge_message(m, strlen(m))) << m;

    // The open dialog answered by the seam: the overlay, then the switch.
    answer_dialog(beta_);
    EXPECT_TRUE(host_bridge_message("menu:file-open", 14));
    EXPECT_TRUE(has_script("if(window.showOpeningOverlay)window.showOpeningOverlay(\"Opening beta…\")"));
    EXPECT_TRUE(host_switching());
    // While it runs: another open is ignored (its answer stays unused), so are the launcher and shared ids.
    answer_dialog(alpha_);
    host_bridge_message("menu:file-open", 14);
    host_bridge_message("nav:launcher", 12);
    std::string open_msg = std::string("platform:open:") + kUuid;
    host_bridge_message(open_msg.c_str(), open_msg.size());
    EXPECT_TRUE(test::file_exists(answer_file_));
    finish();
    EXPECT_EQ(std::string(db_path()), beta_);
    EXPECT_EQ(test::fake().open_dialogs, 0);

    // Cancel changes nothing; without a seam answer the host's own dialog opens.
    test::fake_reset();
    answer_dialog("cancel");
    host_bridge_message("menu:file-open", 14);
    EXPECT_FALSE(host_switching());
    host_bridge_message("menu:file-open", 14);
    EXPECT_EQ(test::fake().open_dialogs, 1);
    EXPECT_TRUE(test::fake().scripts.empty());

    // From the recent menu: no overlay from the host.
    std::string recent = "menu:file-recent:" + alpha_;
    EXPECT_TRUE(host_bridge_message(recent.c_str(), recent.size()));
    finish();
    EXPECT_EQ(std::string(db_path()), alpha_);
    EXPECT_TRUE(test::fake().scripts.empty());

    // A bad shared id never starts a switch.
    test::fake_reset();
    const char* bad = "platform:open:123e4567-e89b-42d3-a456";
    EXPECT_TRUE(host_bridge_message(bad, strlen(bad)));
    EXPECT_FALSE(host_switching());
    EXPECT_TRUE(has_script(kHideOverlayScript));
    EXPECT_EQ(test::fake().messages,
              std::vector<std::string>{"error|Kesta|The shared-company identifier was not valid."});

    // The current company path: not empty, not a shared company, at most 259 characters.
    for (const char* m : {"db:active-path:", "db:active-path:KESTA-CLOUD:abc"}) host_bridge_message(m, strlen(m));
    std::string too_long = "db:active-path:/" + std::string(259, 'x');
    host_bridge_message(too_long.c_str(), too_long.size());
    EXPECT_EQ(std::string(host_company_path()), alpha_);
    host_bridge_message("db:active-path:/books/x.kesta", 29);
    EXPECT_STREQ(host_company_path(), "/books/x.kesta");
}

TEST_F(Switching, FileAndHelpMenus) {
    const struct {
        const char* msg;
        const char* script;
    } scripts[] = {
        {"menu:file-new", "showNewCompanyModal()"},
        {"menu:file-import", "setView('import')"},
        {"menu:file-backup", "openBackup()"},
        {"menu:file-settings", "openSettings()"},
    };
    for (const auto& c : scripts) {
        test::fake_reset();
        EXPECT_TRUE(host_bridge_message(c.msg, strlen(c.msg)));
        EXPECT_EQ(test::fake().scripts, std::vector<std::string>{c.script}) << c.msg;
    }
    test::fake_reset();
    host_bridge_message("menu:help-about", 15);
    EXPECT_EQ(test::fake().messages,
              std::vector<std::string>{"info|About Kesta|Kesta\nVersion 1.4.2\n\nFast, local-first accounting software."});
    host_bridge_message("menu:help-report", 16);
    ASSERT_EQ(test::fake().uris.size(), 1u);
    const std::string& mail = test::fake().uris[0];
    EXPECT_EQ(mail.rfind("mailto:", 0), 0u);
    EXPECT_NE(mail.find("?subject=Kesta%20Issue%20Report&body="), std::string::npos);
    EXPECT_NE(mail.find("%0A---%0AKesta%201.4.2"), std::string::npos);
    EXPECT_EQ(mail.find(' '), std::string::npos);
    EXPECT_EQ(mail.find('\n'), std::string::npos);
}

TEST(SwitchText, TheOpeningOverlayNamesTheFile) {
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"/books/Acme.kesta", "Opening Acme…"},
        {"/books/Acme.KESTA", "Opening Acme…"},
        {"/books/old.db", "Opening old…"},
        {"/books/v1.kesta.bak", "Opening v1.kesta.bak…"},
        {"/books/.kesta", "Opening company…"},
        {"relative.kesta", "Opening relative…"},
        {"/b/Say \"hi\"\\\n\r.kesta", "Opening Say \\\"hi\\\"\\\\ …"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(switch_overlay_script(c.path),
                  std::string("if(window.showOpeningOverlay)window.showOpeningOverlay(\"") + c.text + "\")")
            << c.path;
    std::string long_name = "/b/" + std::string(700, 'n') + ".kesta";
    std::string script = switch_overlay_script(long_name.c_str());
    EXPECT_EQ(script, "if(window.showOpeningOverlay)window.showOpeningOverlay(\"Opening " + std::string(574, 'n') + "\")");
}

// --- requests fired while switching over and over -------------------------------

std::mutex g_deferred_mutex;
std::deque<IntakeDeferred*> g_deferred;

bool post_deferred(IntakeDeferred* d) {
    std::lock_guard<std::mutex> lock(g_deferred_mutex);
    g_deferred.push_back(d);
    return true;
}
const IntakeHostOps kDeferredHost = {post_deferred, nullptr};

// In the place of a remote route that uses the company file: reads the same
// two facts a half-switched company would disagree on, with a pause between.
void company_probe(const ApiRequest&, ApiResponse& resp) {
    std::string name;
    settings_get_copy("company_name", name);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    api_reset(resp, 200);
    api_append_raw(resp, "{\"company_name\":");
    api_append_json_string(resp, name.c_str());
    api_append_raw(resp, ",\"db_path\":");
    api_append_json_string(resp, db_path());
    api_append_raw(resp, "}");
}

TEST_F(Switching, RequestsFiredWhileSwitchingSeeOneWholeCompanyOrTheSwitchingRefusal) {
    ApiHandler saved = api_replace_family_handler("/api/banks", company_probe);
    intake_set_host(&kDeferredHost);
    open_company(alpha_);
    int ctx = 0;
    int refused = 0, alpha_seen = 0, beta_seen = 0, changed = 0;

    auto check = [&](IntakeReply& reply, bool deferred) {
        std::string body = body_of(reply);
        if (reply.status == 503) {
            // Refused while switching, or while a queued request holds the company file.
            EXPECT_TRUE(body == kSwitching || body == "{\"error\":\"A sync is in progress. Please wait.\"}") << body;
            refused++;
            return;
        }
        if (deferred && reply.status == 409) {
            EXPECT_EQ(body, "{\"error\":\"Company changed before the request finished.\"}");
            changed++;
            return;
        }
        ASSERT_EQ(reply.status, 200u) << body;
        char name[64], path[PATH_MAX];
        ASSERT_TRUE(json_read_string(body.c_str(), "company_name", name, sizeof name)) << body;
        ASSERT_TRUE(json_read_string(body.c_str(), "db_path", path, sizeof path)) << body;
        bool alpha = std::string(name) == "Alpha" && path == alpha_;
        bool beta = std::string(name) == "Beta" && path == beta_;
        EXPECT_TRUE(alpha || beta) << body;
        alpha_seen += alpha;
        beta_seen += beta;
    };
    auto drain_deferred = [&] {
        for (;;) {
            IntakeDeferred* d;
            {
                std::lock_guard<std::mutex> lock(g_deferred_mutex);
                if (g_deferred.empty()) return;
                d = g_deferred.front();
                g_deferred.pop_front();
            }
            IntakeReply reply;
            intake_deferred_finish(d, reply);
            check(reply, true);
        }
    };

    for (int round = 0; round < 40; round++) {
        const std::string& target = round % 2 ? alpha_ : beta_;
        // Locked requests queued just before the switch run on their own threads.
        for (int i = 0; i < 3; i++) {
            IntakeReply reply = request("POST", "/api/banks/1/refresh", &ctx);
            if (reply.status) check(reply, true);
        }
        ASSERT_TRUE(switch_to_file(target.c_str()));
        while (host_switching()) {
            IntakeReply sys = request("GET", "/api/system");
            check(sys, false);
            IntakeReply late = request("POST", "/api/banks/1/refresh", &ctx);
            if (late.status) check(late, true);
            drain_deferred();
            test::run_posted(0);
        }
        IntakeReply after = request("GET", "/api/system");
        check(after, false);
        EXPECT_EQ(std::string(db_path()), target);
        drain_deferred();
    }
    while (host_in_flight().load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drain_deferred();
    intake_set_host(nullptr);
    api_replace_family_handler("/api/banks", saved);

    EXPECT_GT(refused, 0);
    EXPECT_GT(alpha_seen, 0);
    EXPECT_GT(beta_seen, 0);
    (void)changed;  // whether a queued request lost the race varies from run to run
}

TEST_F(Switching, ShutdownWaitsABoundedTimeForTheSwitchThread) {
    open_company(alpha_);
    EXPECT_TRUE(switch_wait(0));  // none running
    std::unique_lock<std::mutex> api(host_api_lock());  // a request holds the company file
    ASSERT_TRUE(switch_to_file(beta_.c_str()));
    EXPECT_FALSE(switch_wait(100));
    api.unlock();
    EXPECT_TRUE(switch_wait(5000));
    finish();
    EXPECT_EQ(std::string(db_path()), beta_);
}

}  // namespace
}  // namespace kesta
