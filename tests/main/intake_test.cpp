// The request intake and the background jobs, driven directly: who answers
// which request, the refusals while switching or while the API lock is held,
// deferred requests and their company check, and the job table and poll.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/router.h"
#include "main/assets.h"
#include "main/host_state.h"
#include "main/intake.h"
#include "main/jobs.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using namespace std::chrono_literals;

// --- probes put in the router's family rows ---------------------------------

std::mutex g_probe_mutex;
// Calls intake_receive directly, with several route families replaced by a probe handler. It
// checks which requests are served from the asset table, answered at once, deferred to the host or
// started as background jobs, and how refusals and the job table behave. The probe records each
// request's path, query and body under g_probe_mutex. It can also be held on g_probe_cv until
// release_probes, which lets a test keep a job running while it holds the API lock. A test host
// queues deferred requests for wait_posted to collect, and intake_deferred_finish produces their
// replies. SetUp swaps in the probe and resets the job table; TearDown waits for jobs to go idle
// and puts back the handlers and host.
std::condition_variable g_probe_cv;
bool g_hold = false;  // probes wait while set
// Counts probe calls that got past the hold; tests compare it to tell whether a route ran.
int g_runs = 0;
int g_waiting = 0;  // probes inside their wait
// What the most recent probe call saw; it is written only after the hold is released.
std::string g_last_path, g_last_query, g_last_body;
const char* g_answer = nullptr;  // body the probe writes; null writes {"ran":true}
// Status the probe hands to api_reset; tests set 0 to act as a handler that set none.
uint32_t g_status = 200;

void probe(const ApiRequest& req, ApiResponse& resp) {
    std::unique_lock<std::mutex> lock(g_probe_mutex);
    // The count rises before blocking, so start_held_job can tell the job has reached the handler.
    g_waiting++;
    g_probe_cv.notify_all();
    // The wait releases the mutex, so other threads can read the counters and clear g_hold.
    g_probe_cv.wait(lock, [] { return !g_hold; });
    g_waiting--;
    // These are updated only after release, so runs() stays unchanged while a probe is held.
    g_runs++;
    g_last_path = req.path;
    g_last_query = req.query;
    g_last_body = api_body_text(req);
    api_reset(resp, g_status);
    if (g_answer)
        api_append_raw(resp, g_answer);
    else
        api_append_raw(resp, "{\"ran\":true}");
}

void release_probes() {
    {
        // g_hold is cleared under the mutex before the notify, so a probe testing the predicate
        // cannot miss the change.
        std::lock_guard<std::mutex> lock(g_probe_mutex);
        g_hold = false;
    }
    g_probe_cv.notify_all();
}

int runs() {
    std::lock_guard<std::mutex> lock(g_probe_mutex);
    return g_runs;
}

// --- a host that collects posted deferred requests ----------------------------

std::mutex g_post_mutex;
std::condition_variable g_post_cv;
std::deque<IntakeDeferred*> g_posted;

// Always accepts and queues the deferred request for the test thread to finish.
bool test_post(IntakeDeferred* d) {
    {
        std::lock_guard<std::mutex> lock(g_post_mutex);
        g_posted.push_back(d);
    }
    g_post_cv.notify_all();
    return true;
}

const IntakeHostOps kTestHost = {test_post, nullptr};

IntakeDeferred* wait_posted() {
    std::unique_lock<std::mutex> lock(g_post_mutex);
    // Returns null if nothing was posted within 5 seconds, which the tests treat as a failure.
    if (!g_post_cv.wait_for(lock, 5s, [] { return !g_posted.empty(); })) return nullptr;
    IntakeDeferred* d = g_posted.front();
    g_posted.pop_front();
    return d;
}

std::string text(const IntakeReply& r) {
    // Asset replies carry static bytes in asset and asset_size; other replies carry a response
    // body, which may be absent.
    if (r.asset) return std::string(reinterpret_cast<const char*>(r.asset), r.asset_size);
    return r.resp.body ? std::string(r.resp.body, r.resp.len) : std::string();
}

struct Sent {
    int outcome;
    IntakeReply reply;
};

// Sends one request the way a host does; ctx non-null lets it be deferred.
Sent send(const char* method, const std::string& uri, const char* body = nullptr, void* ctx = nullptr) {
    IntakeInput in;
    in.method = method;
    in.uri = uri.c_str();
    if (body) {
        in.body_len = strlen(body);
        in.body = static_cast<char*>(malloc(in.body_len + 1));
        // strlen + 1 bytes are copied so the NUL comes along, while body_len leaves it out.
        memcpy(in.body, body, in.body_len + 1);
    }
    // With ctx null the intake has nowhere to defer to and serves the route at once, as a test
    // below shows.
    in.host_ctx = ctx;
    Sent s;
    s.outcome = intake_receive(in, s.reply);
    return s;
}

int g_ctx_tag;
// Only the address matters: intake_deferred_finish must hand back this exact pointer.
void* const kCtx = &g_ctx_tag;

class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.exec("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        for (const char* family : {"/api/accounts", "/api/banks", "/api/invoices", "/api/cloud", "/api/system"})
            saved_.emplace_back(family, api_replace_family_handler(family, probe));
        intake_set_host(&kTestHost);
        intake_set_cloud_handler(probe);
        {
            std::lock_guard<std::mutex> lock(g_probe_mutex);
            g_hold = false;
            g_runs = 0;
            g_answer = nullptr;
            g_status = 200;
        }
        // Resetting the job table makes each test's first job id 1, as the expected texts assume.
        jobs_reset();
    }
    void TearDown() override {
        // Releasing first lets any held job finish, so jobs_wait_idle can succeed.
        release_probes();
        EXPECT_TRUE(jobs_wait_idle(5000));
        jobs_reset();
        host_set_switching(false);
        intake_set_host(nullptr);
        intake_set_cloud_handler(nullptr);
        for (auto& [path, fn] : saved_) api_replace_family_handler(path, fn);
    }
    // Starts a job whose probe waits until released; returns its id.
    std::string start_held_job(const char* path = "/api/banks/3/sync") {
        {
            std::lock_guard<std::mutex> lock(g_probe_mutex);
            g_hold = true;
        }
        // A bank sync POST is a job path: the reply is the started text at once, while the probe
        // blocks in the background.
        Sent s = send("POST", path, "{\"x\":1}");
        EXPECT_EQ(s.reply.status, 200u);
        // Until the job's probe waits, the job may not hold the API lock yet.
        std::unique_lock<std::mutex> lock(g_probe_mutex);
        // Waits until exactly one probe is blocked. Only after that may tests rely on the job
        // holding the API lock.
        EXPECT_TRUE(g_probe_cv.wait_for(lock, 5s, [] { return g_waiting == 1; }));
        return text(s.reply);
    }
    // Runs one job to completion with the probe answering status and body.
    void finish_job(uint32_t status, const char* body) {
        {
            std::lock_guard<std::mutex> lock(g_probe_mutex);
            g_status = status;
            g_answer = body;
        }
        Sent s = send("POST", "/api/banks/1/sync");
        ASSERT_EQ(s.reply.status, 200u) << text(s.reply);
        // Waiting for idle stores this result before the next job starts; otherwise the next job
        // would be refused with 409.
        ASSERT_TRUE(jobs_wait_idle(5000));
    }

    test::ScopedDb db_;
    std::vector<std::pair<const char*, ApiHandler>> saved_;
};

TEST_F(IntakeTest, AssetsAreServedByExactPathAndEverythingElseIsTheJson404) {
    Sent root = send("GET", "kesta://app/");
    Sent index = send("GET", "kesta://app/index.html");
    ASSERT_EQ(root.reply.status, 200u);
    EXPECT_EQ(text(root.reply), text(index.reply));
    EXPECT_STREQ(root.reply.content_type, "text/html; charset=utf-8");
    // An empty path, "/" and "/index.html" all return the same asset bytes.
    EXPECT_EQ(send("GET", "kesta://app").reply.asset, root.reply.asset);  // empty path is "/"

    // The query string is ignored when matching an asset path.
    Sent js = send("GET", "kesta://app/app.js?v=3&x=%20");
    EXPECT_EQ(js.reply.status, 200u);
    EXPECT_STREQ(js.reply.content_type, "application/javascript; charset=utf-8");
    EXPECT_STREQ(send("GET", "/style.css").reply.content_type, "text/css; charset=utf-8");
    EXPECT_STREQ(send("GET", "/icon.ico").reply.content_type, "image/x-icon");

    // Matching is exact and case-sensitive, so near names miss. "/api" and the bridge path also
    // fall to the JSON 404.
    for (const char* miss : {"/App.js", "/index.htm", "/favicon.ico", "/api", "/__kesta/bridge"}) {
        Sent s = send("GET", std::string("kesta://app") + miss);
        EXPECT_EQ(s.reply.status, 404u) << miss;
        EXPECT_EQ(text(s.reply), "{\"error\":\"not found\"}") << miss;
        EXPECT_STREQ(s.reply.content_type, "application/json");
    }
    // None of these requests reached a route family.
    EXPECT_EQ(runs(), 0);
}

TEST_F(IntakeTest, TheTableHoldsEveryFileByteForByte) {
    const std::string src = KESTA_SOURCE_DIR;
    const std::pair<const char*, std::string> files[] = {
        {"/chart.umd.min.js", src + "/node_modules/chart.js/dist/chart.umd.min.js"},
        {"/qrcode.js", src + "/node_modules/qrcode-generator/dist/qrcode.js"},
        {"/icon.ico", src + "/web/icon.ico"},
        {"/welcome.html", src + "/web/welcome.html"},
    };
    auto read = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto served = [](const char* path) {
        uint64_t size = 0;
        const unsigned char* bytes = asset_lookup(path, &size, nullptr);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
    };
    for (const auto& [path, file] : files) {
        std::string want = read(file);
        ASSERT_FALSE(want.empty()) << file;
        EXPECT_EQ(served(path), want) << path;
    }
    // One style sheet: the base, then each screen's sheet in name order, each
    // ending in one newline, with a blank line between them.
    auto sheet = [&read](const std::string& file) {
        std::string text = read(file);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text + "\n";
    };
    std::string css = sheet(src + "/web/style.css");
    std::vector<std::string> screens;
    // The screens' sheet directory may be absent, in which case the sheet is the base file alone.
    if (std::filesystem::is_directory(src + "/web/styles"))
        for (const auto& e : std::filesystem::directory_iterator(src + "/web/styles"))
            if (e.path().extension() == ".css") screens.push_back(e.path().filename().string());
    // directory_iterator yields entries in no set order, so names are sorted to match the built
    // sheet.
    std::sort(screens.begin(), screens.end());
    for (const std::string& f : screens) css += "\n" + sheet(src + "/web/styles/" + f);
    EXPECT_EQ(served("/style.css"), css);
    const char* order[] = {"/index.html", "/", "/welcome.html", "/app.js", "/welcome.js", "/style.css",
                           "/datatable.js", "/backend.js", "/history.js", "/fields.js", "/notices.js",
                           "/chart.umd.min.js", "/qrcode.js", "/reports.js", "/icon.ico"};
    for (size_t i = 0; i < kAssetCount; i++) EXPECT_STREQ(g_assets[i].path, order[i]);
}

TEST_F(IntakeTest, PathsAndQueriesAreCutToTheirLimits) {
    // 14 is the length of "/api/accounts/", so the path is exactly 600 bytes. It reaches the route
    // cut to 511 bytes, and the 5000-byte query is cut to 4095.
    std::string long_path = "/api/accounts/" + std::string(600 - 14, 'p');
    std::string long_query(5000, 'q');
    Sent s = send("GET", "kesta://app" + long_path + "?" + long_query);
    EXPECT_EQ(s.reply.status, 200u);
    EXPECT_EQ(g_last_path, long_path.substr(0, 511));
    EXPECT_EQ(g_last_query, long_query.substr(0, 4095));

    // The scheme and host of a full URL are dropped before the path.
    send("PATCH", "https://kesta.invalid/api/accounts/4?a=1?b=2", "{\"name\":\"Cash\"}");
    EXPECT_EQ(g_last_path, "/api/accounts/4");
    EXPECT_EQ(g_last_query, "a=1?b=2");  // only the first '?' splits
    EXPECT_EQ(g_last_body, "{\"name\":\"Cash\"}");

    // A URL inside the query or the path is not where the path starts.
    struct {
        const char* uri;
        const char* path;
        const char* query;
    } cases[] = {
        {"/x?u=http://h/api/y", "/x", "u=http://h/api/y"},
        {"/api/accounts?next=kesta://app/api/banks/1/sync", "/api/accounts", "next=kesta://app/api/banks/1/sync"},
        {"/a/b://c/d", "/a/b://c/d", ""},
        {"kesta://app/api/system?x=https://y/z", "/api/system", "x=https://y/z"},
    };
    // A "://" in the query or inside the path does not mark a new start of the path; only a
    // leading scheme and host are stripped.
    for (auto& c : cases) {
        char path[512], query[4096];
        intake_split_uri(c.uri, path, sizeof path, query, sizeof query);
        EXPECT_STREQ(path, c.path) << c.uri;
        EXPECT_STREQ(query, c.query) << c.uri;
    }
}

TEST_F(IntakeTest, WhileSwitchingOnlyAssetsAndTheJobPollAreAnswered) {
    host_set_switching(true);
    // The poll reads idle because jobs_reset left no job.
    Sent poll = send("GET", "/api/cloud/job");
    EXPECT_EQ(poll.reply.status, 200u);
    EXPECT_EQ(text(poll.reply), "{\"job\":\"idle\"}");
    EXPECT_EQ(send("GET", "/welcome.html").reply.status, 200u);
    for (const char* m : {"GET", "POST"}) {
        Sent s = send(m, "/api/accounts");
        EXPECT_EQ(s.reply.status, 503u);
        EXPECT_EQ(text(s.reply), "{\"error\":\"Switching companies. Please wait.\"}");
    }
    EXPECT_EQ(send("POST", "/api/banks/3/sync").reply.status, 503u);   // no job starts
    // Even with a ctx, the deferrable route is refused at once instead of being deferred.
    EXPECT_EQ(send("POST", "/api/invoices/3/email", nullptr, kCtx).outcome, kIntakeAnswered);
    EXPECT_EQ(runs(), 0);
    EXPECT_FALSE(jobs_running());
}

TEST_F(IntakeTest, AHeldApiLockRefusesOrdinaryRequestsWithoutRunningThem) {
    std::mutex& api = host_api_lock();
    std::thread holder;
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, done = false;
    // The thread takes the API lock before signalling, so the requests below run only while the
    // lock is held.
    holder = std::thread([&] {
        std::lock_guard<std::mutex> hold(api);
        std::unique_lock<std::mutex> lock(m);
        locked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return locked; });
    }
    Sent s = send("GET", "/api/accounts");
    EXPECT_EQ(s.reply.status, 503u);
    EXPECT_EQ(text(s.reply), "{\"error\":\"A sync is in progress. Please wait.\"}");
    // The job poll is still answered while the lock is held.
    EXPECT_EQ(send("GET", "/api/cloud/job").reply.status, 200u);
    EXPECT_EQ(runs(), 0);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    // After join the lock is free, and the same request now reaches the probe.
    EXPECT_EQ(send("GET", "/api/accounts").reply.status, 200u);
    EXPECT_EQ(runs(), 1);
}

TEST_F(IntakeTest, EachRequestGoesToItsAnswerer) {
    // Asset: static bytes. Poll: job status text. Job: started in the background. Unlocked and
    // Locked: deferred to the host with mode 0 and 1. Now: the route ran inside intake_receive.
    enum Who { Asset, Poll, Job, Unlocked, Locked, Now };
    struct Case {
        const char* method;
        const char* uri;
        Who who;
    };
    const Case cases[] = {
        {"GET", "/", Asset},
        {"DELETE", "/api/cloud/job?id=4", Poll},
        {"POST", "/api/cloud/backup-now", Job},
        {"POST", "/api/cloud/download", Job},
        {"POST", "/api/banks/3/sync", Job},
        {"GET", "/api/banks/3/sync", Now},
        {"POST", "/api/banks//sync", Now},  // 16 bytes: not a job path
        {"POST", "/api/cloud/enable", Unlocked},
        {"POST", "/api/cloud/unlock", Unlocked},
        {"POST", "/api/cloud/restore", Unlocked},
        {"GET", "/api/cloud/restore", Now},
        {"GET", "/api/cloud/list", Unlocked},
        {"GET", "/api/cloud/shared/companies", Unlocked},
        {"POST", "/api/cloud/shared/companies", Now},
        {"GET", "/api/cloud/shared/mfa", Unlocked},
        {"POST", "/api/cloud/shared/mfa/verify", Unlocked},
        {"POST", "/api/cloud/shared/session", Unlocked},
        {"DELETE", "/api/cloud/shared/session", Unlocked},
        {"GET", "/api/cloud/shared/session", Now},
        {"POST", "/api/cloud/shared/verification/request", Unlocked},
        {"POST", "/api/cloud/shared/verification/confirm", Unlocked},
        {"PUT", "/api/cloud/shared/companies/7/accounts", Unlocked},
        {"GET", "/api/cloud/shared/companies/7/exports/x", Unlocked},
        {"GET", "/api/cloud/shared/companies/7/exports/x?save=1", Now},
        {"POST", "/api/banks", Locked},
        {"POST", "/api/banks/link-token", Locked},
        {"POST", "/api/banks/12/link-token", Locked},
        {"POST", "/api/banks/12/refresh", Locked},
        {"POST", "/api/banks/x/refresh", Now},
        {"POST", "/api/invoices/9/email", Locked},
        {"POST", "/api/estimates/9/email", Locked},
        {"GET", "/api/invoices/9/email", Now},
        {"DELETE", "/api/banks/5", Locked},
        {"DELETE", "/api/banks/5/accounts", Now},
        {"GET", "/api/accounts", Now},
    };
    // The estimates family gets the probe too, so its email path counts as run; it is cleared
    // after the loop.
    api_replace_family_handler("/api/estimates", probe);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.uri);
        int before = runs();
        // Every case is sent with kCtx, so deferral is possible whenever the route allows it.
        Sent s = send(c.method, c.uri, nullptr, kCtx);
        switch (c.who) {
        case Asset:
            EXPECT_NE(s.reply.asset, nullptr);
            break;
        case Poll:
            EXPECT_NE(text(s.reply).find("\"job\":"), std::string::npos);
            break;
        case Job:
            EXPECT_NE(text(s.reply).find("\"started\":true"), std::string::npos) << text(s.reply);
            // Waiting for idle keeps the next Job case from being refused as a second job.
            EXPECT_TRUE(jobs_wait_idle(5000));
            break;
        case Unlocked:
        case Locked: {
            ASSERT_EQ(s.outcome, kIntakeDeferred);
            IntakeDeferred* d = wait_posted();
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->mode, c.who == Locked ? 1 : 0);
            IntakeReply r;
            // finish returns the ctx given at send time, and the probe's 200 becomes the reply.
            EXPECT_EQ(intake_deferred_finish(d, r), kCtx);
            EXPECT_EQ(r.status, 200u);
            break;
        }
        case Now:
            EXPECT_EQ(s.outcome, kIntakeAnswered);
            EXPECT_EQ(runs(), before + 1);
            break;
        }
    }
    api_replace_family_handler("/api/estimates", nullptr);
    // All locked deferred requests were finished, so nothing is left counted in flight.
    EXPECT_EQ(host_in_flight().load(), 0);
}

TEST_F(IntakeTest, WithoutADeferralADeferredRouteIsServedNow) {
    Sent s = send("POST", "/api/invoices/3/email", "{}", nullptr);
    EXPECT_EQ(s.outcome, kIntakeAnswered);
    EXPECT_EQ(s.reply.status, 200u);
    EXPECT_EQ(runs(), 1);
}

TEST_F(IntakeTest, ALockedDeferredRequestAnswers409WhenTheCompanyChangedWhileItWaited) {
    {
        // The API lock is held while sending, so the deferred worker must wait for it.
        std::unique_lock<std::mutex> api(host_api_lock());
        Sent s = send("POST", "/api/invoices/42/email", "{\"to\":\"a@b.c\"}", kCtx);
        ASSERT_EQ(s.outcome, kIntakeDeferred);
        // Locked deferred requests are counted in flight while they wait.
        EXPECT_EQ(host_in_flight().load(), 1);
        std::this_thread::sleep_for(20ms);  // the worker is now waiting for the lock
        host_bump_company_generation();     // a switch, done under the lock
    }
    IntakeDeferred* d = wait_posted();
    ASSERT_NE(d, nullptr);
    // By the time the request is posted back, it is no longer counted.
    EXPECT_EQ(host_in_flight().load(), 0);
    IntakeReply r;
    // The company generation changed while the request waited, so it answers 409 without calling
    // the route.
    intake_deferred_finish(d, r);
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(text(r), "{\"error\":\"Company changed before the request finished.\"}");
    EXPECT_EQ(runs(), 0);  // nothing was sent

    // The same request without a switch runs the route.
    Sent s = send("POST", "/api/invoices/42/email", "{\"to\":\"a@b.c\"}", kCtx);
    ASSERT_EQ(s.outcome, kIntakeDeferred);
    d = wait_posted();
    ASSERT_NE(d, nullptr);
    intake_deferred_finish(d, r);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(g_last_body, "{\"to\":\"a@b.c\"}");
}

TEST_F(IntakeTest, UnlockedDeferredRequestsRunWhileTheApiLockIsHeld) {
    // The API lock is held for the rest of this test, and the unlocked kind still completes under
    // it.
    std::unique_lock<std::mutex> api(host_api_lock());
    Sent s = send("GET", "/api/cloud/list", nullptr, kCtx);
    ASSERT_EQ(s.outcome, kIntakeDeferred);
    IntakeDeferred* d = wait_posted();
    ASSERT_NE(d, nullptr);
    IntakeReply r;
    intake_deferred_finish(d, r);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(host_in_flight().load(), 0);  // only the locked kind is counted
}

TEST_F(IntakeTest, DeferredAnswersAreJsonAndSecretBodiesAreMarkedForWiping) {
    struct Case {
        const char* method;
        const char* path;
        bool secret;
    };
    const Case cases[] = {
        {"POST", "/api/cloud/enable", true},
        {"POST", "/api/cloud/unlock", true},
        {"POST", "/api/cloud/shared/session", true},
        {"POST", "/api/cloud/shared/mfa/verify", true},
        {"GET", "/api/cloud/shared/mfa", true},
        {"POST", "/api/cloud/shared/verification/confirm", true},
        {"POST", "/api/cloud/restore", false},
        {"POST", "/api/banks/2/refresh", false},
    };
    // All cases share a probe status of 0 and the same password-like body, so the 500 and the
    // secret flag follow the path, not the body.
    g_status = 0;  // a handler that forgot its status
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Sent s = send(c.method, c.path, "{\"password\":\"hunter2\"}", kCtx);
        ASSERT_EQ(s.outcome, kIntakeDeferred);
        IntakeDeferred* d = wait_posted();
        ASSERT_NE(d, nullptr);
        IntakeReply r;
        intake_deferred_finish(d, r);
        EXPECT_EQ(r.status, 500u);
        EXPECT_STREQ(r.content_type, "application/json");
        EXPECT_EQ(r.secret, c.secret);
    }
}

// --- background jobs --------------------------------------------------------------

TEST_F(IntakeTest, ASecondJobIsRefusedAndOrdinaryRequestsWaitForTheFirst) {
    // The probe is held, so job 1 keeps running through the checks below.
    EXPECT_EQ(start_held_job(), "{\"started\":true,\"job_id\":1}");
    // While a job runs, a second one is refused with 409, even a different kind such as
    // backup-now.
    Sent second = send("POST", "/api/banks/4/sync");
    EXPECT_EQ(second.reply.status, 409u);
    EXPECT_EQ(text(second.reply), "{\"error\":\"A sync is already in progress.\"}");
    EXPECT_EQ(text(send("POST", "/api/cloud/backup-now").reply), "{\"error\":\"A sync is already in progress.\"}");

    // The job holds the API lock (its probe is waiting): ordinary requests get 503.
    Sent busy = send("GET", "/api/accounts");
    EXPECT_EQ(busy.reply.status, 503u);
    EXPECT_EQ(text(busy.reply), "{\"error\":\"A sync is in progress. Please wait.\"}");

    // Polling by matching id or with no id reports the running job; an unknown id reads idle.
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=1").reply), "{\"job\":\"running\",\"job_id\":1}");
    EXPECT_EQ(text(send("GET", "/api/cloud/job").reply), "{\"job\":\"running\",\"job_id\":1}");
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=2").reply), "{\"job\":\"idle\"}");

    release_probes();
    ASSERT_TRUE(jobs_wait_idle(5000));
    EXPECT_EQ(g_last_path, "/api/banks/3/sync");
    EXPECT_EQ(g_last_body, "{\"x\":1}");  // the job ran on its own copy of the body
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=1").reply),
              "{\"job\":\"done\",\"job_id\":1,\"status\":200,\"result\":{\"ran\":true}}");
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=1").reply), "{\"job\":\"idle\"}");  // delivered once
    EXPECT_EQ(send("GET", "/api/accounts").reply.status, 200u);
}

TEST_F(IntakeTest, FailedAndEmptyJobResults) {
    // These make jobs 1 to 3. Statuses 404 and 502 are reported as error, and the empty 204 body
    // becomes result null.
    finish_job(404, "{\"error\":\"not found\"}");
    finish_job(204, "");
    finish_job(502, "{\"error\":\"bank down\"}");
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=1").reply),
              "{\"job\":\"error\",\"job_id\":1,\"status\":404,\"result\":{\"error\":\"not found\"}}");
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=2").reply),
              "{\"job\":\"done\",\"job_id\":2,\"status\":204,\"result\":null}");
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=3").reply),
              "{\"job\":\"error\",\"job_id\":3,\"status\":502,\"result\":{\"error\":\"bank down\"}}");
}

TEST_F(IntakeTest, TheFifthUncollectedResultReplacesTheSmallestId) {
    // Five results are finished but only four are kept, so id 1, the smallest, is gone.
    for (int i = 0; i < 5; i++) finish_job(200, "{}");
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=1").reply), "{\"job\":\"idle\"}");
    for (int id = 2; id <= 5; id++)
        EXPECT_EQ(text(send("GET", "/api/cloud/job?id=" + std::to_string(id)).reply),
                  "{\"job\":\"done\",\"job_id\":" + std::to_string(id) + ",\"status\":200,\"result\":{}}");
}

TEST_F(IntakeTest, APollWithoutIdCollectsSlotThreeFirstThenReportsTheRunningJob) {
    for (int i = 0; i < 4; i++) finish_job(200, "{}");  // slots 0..3 hold jobs 1..4
    start_held_job();                                    // job 5 runs
    // id=0 acts as a poll without an id.
    auto poll = [] { return text(send("GET", "/api/cloud/job?id=0").reply); };
    // The first poll collects slot 3, holding job 4, before it reports the running job.
    EXPECT_NE(poll().find("\"job_id\":4,"), std::string::npos);
    EXPECT_EQ(poll(), "{\"job\":\"running\",\"job_id\":5}");
    release_probes();
    ASSERT_TRUE(jobs_wait_idle(5000));
    // Job 5 took the empty slot 3; then slots 2, 1, 0.
    for (int id : {5, 3, 2, 1}) EXPECT_NE(poll().find("\"job_id\":" + std::to_string(id) + ","), std::string::npos);
    EXPECT_EQ(poll(), "{\"job\":\"idle\"}");
}

TEST_F(IntakeTest, AJobAcceptedBeforeASwitchStoresTheCompanyChangedError) {
    {
        // Holding the API lock keeps the accepted job from starting until after the switch.
        std::unique_lock<std::mutex> api(host_api_lock());
        // The job is accepted and numbered at once, even though the lock is held.
        EXPECT_EQ(text(send("POST", "/api/cloud/download").reply), "{\"started\":true,\"job_id\":1}");
        host_bump_company_generation();
    }
    ASSERT_TRUE(jobs_wait_idle(5000));
    // The stored 409 came without the route ever running.
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(text(send("GET", "/api/cloud/job?id=1").reply),
              "{\"job\":\"error\",\"job_id\":1,\"status\":409,\"result\":{\"error\":\"Company changed before the "
              "background job started.\"}}");
}

}  // namespace
}  // namespace kesta
