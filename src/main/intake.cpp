// Who answers a request, decided in a fixed order: assets, the job poll, the
// switching refusal, the job routes, the deferred routes (unlocked, then
// locked), and everything else now under a try-locked API lock.

#include "main/intake.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "api/json_check.h"
#include "api/json_read.h"
#include "main/assets.h"
#include "main/host_state.h"
#include "main/jobs.h"

namespace kesta {

namespace {

// Set by intake_set_host; while it is null or has no post, defer refuses, so every API request is
// answered on the calling thread.
const IntakeHostOps* g_host = nullptr;
ApiHandler g_cloud_handler = nullptr;

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

bool ends_with(const char* s, const char* suffix) {
    size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

bool is(const char* a, const char* b) { return strcmp(a, b) == 0; }

// The length test needs at least one byte between "/api/banks/" (11 bytes) and "/sync" (5):
// "/api/banks/7/sync" has 17 bytes and passes, "/api/banks//sync" has 16 and does not.
bool is_job_route(const char* method, const char* path) {
    if (!is(method, "POST")) return false;
    return is(path, "/api/cloud/backup-now") || is(path, "/api/cloud/download") ||
           (strlen(path) > 16 && starts_with(path, "/api/banks/") && ends_with(path, "/sync"));
}

// Remote-only routes served without the API lock.
bool is_unlocked_deferred(const char* method, const char* path, const char* query) {
    if (is(method, "POST") && (is(path, "/api/cloud/enable") || is(path, "/api/cloud/unlock") ||
                               is(path, "/api/cloud/restore")))
        return true;
    if (is(method, "GET") && (is(path, "/api/cloud/list") || is(path, "/api/cloud/shared/companies") ||
                              is(path, "/api/cloud/shared/mfa")))
        return true;
    if (is(method, "POST") &&
        (is(path, "/api/cloud/shared/session") || is(path, "/api/cloud/shared/verification/request") ||
         is(path, "/api/cloud/shared/verification/confirm") || starts_with(path, "/api/cloud/shared/mfa/")))
        return true;
    if (is(method, "DELETE") && is(path, "/api/cloud/shared/session")) return true;
    // Any method under this prefix is deferred unlocked, except an export path whose query holds
    // "save=1"; that one falls through to the locked checks and then to the API lock.
    if (starts_with(path, "/api/cloud/shared/companies/"))
        return !(strstr(path, "/exports/") && strstr(query, "save=1"));
    return false;
}

// Routes that wait on the remote service and touch the company file.
bool is_locked_deferred(const char* method, const char* path) {
    // POST matches the bank creation and link-token paths, or one of the four prefix/id/rest forms
    // when path_read_id finds an id above 0; DELETE matches only "/api/banks/<id>" with nothing
    // after the id.
    if (is(method, "POST")) {
        if (is(path, "/api/banks") || is(path, "/api/banks/link-token")) return true;
        static const struct { const char* prefix; const char* rest; } kForms[] = {
            {"/api/banks", "/link-token"},
            {"/api/banks", "/refresh"},
            {"/api/invoices", "/email"},
            {"/api/estimates", "/email"},
        };
        for (const auto& f : kForms)
            if (path_read_id(path, f.prefix) > 0 && is(path_rest(path, f.prefix), f.rest)) return true;
        return false;
    }
    if (is(method, "DELETE")) return path_read_id(path, "/api/banks") > 0 && is(path_rest(path, "/api/banks"), "");
    return false;
}

// Stores go through a volatile pointer so they are not dropped as dead writes before the memory is
// freed.
void wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

void free_request_body(ApiRequest& req, bool secret) {
    if (secret)
        api_request_wipe_body(req);
    else
        api_request_adopt_body(req, nullptr, 0);
}

// Runs on a detached worker thread. Mode 1 blocks on the API lock and routes only if the company
// generation still matches the one recorded by defer; the in-flight count drops after the lock is
// released. Any other mode goes to the cloud handler, or answers 404 when none is set.
void run_deferred(IntakeDeferred* d) {
    if (d->mode == 1) {
        {
            std::lock_guard<std::mutex> api(host_api_lock());
            if (host_company_generation() == d->generation)
                api_route(d->req, d->resp);
            else
                api_set_error(d->resp, 409, "Company changed before the request finished.");
        }
        host_in_flight().fetch_sub(1);
    } else if (g_cloud_handler) {
        g_cloud_handler(d->req, d->resp);
    } else {
        api_set_error(d->resp, 404, "not found");
    }
    const IntakeHostOps* host = g_host;
    // A post that returns true takes d; the host later completes it with intake_deferred_finish.
    // Otherwise the host is told to drop its context and d is wiped and freed here.
    if (host && host->post && host->post(d)) return;
    // Nobody will complete it: wipe and free here.
    api_wipe_body(d->resp);
    api_request_wipe_body(d->req);
    if (host && host->drop) host->drop(d->host_ctx);
    delete d;
}

// Starts req on a worker; false (req untouched) when no deferral or thread can be had.
bool defer(ApiRequest& req, int mode, void* host_ctx) {
    if (!host_ctx || !g_host || !g_host->post) return false;
    IntakeDeferred* d = new (std::nothrow) IntakeDeferred;
    if (!d) return false;
    memcpy(d->req.method, req.method, sizeof req.method);
    memcpy(d->req.path, req.path, sizeof req.path);
    memcpy(d->req.query, req.query, sizeof req.query);
    d->mode = mode;
    d->generation = host_company_generation();
    d->host_ctx = host_ctx;
    api_request_adopt_body(d->req, std::exchange(req.body, nullptr), std::exchange(req.body_len, 0));
    if (mode == 1) host_in_flight().fetch_add(1);
    try {
        std::thread(run_deferred, d).detach();
    } catch (const std::system_error&) {
        if (mode == 1) host_in_flight().fetch_sub(1);
        api_request_adopt_body(req, std::exchange(d->req.body, nullptr), std::exchange(d->req.body_len, 0));
        delete d;
        return false;
    }
    return true;
}

// A body for the API is one JSON value in UTF-8, checked once here so that no
// handler meets anything else. A leading byte-order mark, which some tools
// write, is dropped. False (resp set to the refusal) when the body fails.
bool body_acceptable(ApiRequest& req, ApiResponse& resp) {
    // An empty or absent body passes unchecked.
    if (!req.body || !req.body_len) return true;
    static const char kBom[] = "\xEF\xBB\xBF";
    size_t skip = req.body_len >= 3 && memcmp(req.body, kBom, 3) == 0 ? 3 : 0;
    switch (json_check(req.body + skip, req.body_len - skip)) {
        case JsonCheck::kOk: break;
        case JsonCheck::kNotJson: api_set_error(resp, 400, "request body is not valid JSON"); return false;
        case JsonCheck::kNotUtf8: api_set_error(resp, 400, "request body is not valid UTF-8"); return false;
    }
    if (skip) {
        // Assumes a NUL at body[body_len]. Example: body_len 5 holding the mark then "{}" moves 3
        // bytes ("{}" and its NUL) to the front, leaving body_len 2.
        memmove(req.body, req.body + skip, req.body_len - skip + 1);  // with the NUL
        req.body_len -= skip;
    }
    return true;
}

// A handler that set no status is answered 500; the asset fields are cleared, so the reply carries
// only the JSON response.
void answer_json(IntakeReply& reply, ApiResponse&& resp) {
    if (resp.status == 0) resp.status = 500;
    reply.status = resp.status;
    reply.content_type = "application/json";
    reply.asset = nullptr;
    reply.asset_size = 0;
    reply.resp = std::move(resp);
}

}  // namespace

void intake_set_host(const IntakeHostOps* ops) { g_host = ops; }
void intake_set_cloud_handler(ApiHandler handler) { g_cloud_handler = handler; }

bool intake_is_secret_path(const char* path) {
    return starts_with(path, "/api/cloud/shared/mfa") || starts_with(path, "/api/cloud/shared/verification/") ||
           is(path, "/api/cloud/shared/session") || is(path, "/api/cloud/enable") || is(path, "/api/cloud/unlock");
}

void intake_split_uri(const char* uri, char* path, size_t path_cap, char* query, size_t query_cap) {
    const char* u = uri ? uri : "";
    size_t ulen = strnlen(u, kIntakeUriMax);  // the URL as the host could hold it
    const char* end = u + ulen;
    // Scheme and host only when the URL starts with them: a "://" further on,
    // in the path or the query, is text of the request and moves nothing.
    const char* scheme = strstr(u, "://");
    if (scheme && scheme < end && scheme > u && strcspn(u, "/?#") == size_t(scheme - u) + 1) {
        const char* slash = static_cast<const char*>(memchr(scheme + 3, '/', size_t(end - scheme - 3)));
        u = slash ? slash : end;
    }
    const char* q = static_cast<const char*>(memchr(u, '?', size_t(end - u)));
    size_t plen = size_t((q ? q : end) - u);
    if (plen > path_cap - 1) plen = path_cap - 1;
    memcpy(path, u, plen);
    path[plen] = '\0';
    if (!path[0] && path_cap > 1) strcpy(path, "/");
    size_t qlen = q ? size_t(end - q - 1) : 0;
    if (qlen > query_cap - 1) qlen = query_cap - 1;
    if (qlen) memcpy(query, q + 1, qlen);
    query[qlen] = '\0';
}

// Returns kIntakeDeferred when the request went to a worker; reply is then filled later by
// intake_deferred_finish. reply.secret is set first so that every path, answered or deferred,
// reports it.
int intake_receive(IntakeInput& in, IntakeReply& reply) {
    ApiRequest req;
    api_request_set(req, in.method && in.method[0] ? in.method : "GET", "", "", nullptr, 0);
    intake_split_uri(in.uri, req.path, sizeof req.path, req.query, sizeof req.query);
    api_request_adopt_body(req, std::exchange(in.body, nullptr), std::exchange(in.body_len, 0));
    const char* path = req.path;
    bool secret = intake_is_secret_path(path);
    reply.secret = secret;

    // Non-API paths drop the body unread and are served from the assets, or answered 404.
    if (!starts_with(path, "/api/")) {
        free_request_body(req, secret);
        const char* type = nullptr;
        uint64_t size = 0;
        reply.asset = asset_lookup(path, &size, &type);
        if (reply.asset) {
            reply.status = 200;
            reply.content_type = type;
            reply.asset_size = size;
        } else {
            ApiResponse resp;
            api_set_error(resp, 404, "not found");
            answer_json(reply, std::move(resp));
        }
        return kIntakeAnswered;
    }
    ApiResponse resp;
    if (!body_acceptable(req, resp)) {
        // nothing runs
    } else if (is(path, "/api/cloud/job")) {
        // The job poll comes before the switching test, so it is still answered while companies
        // switch.
        jobs_poll(req.query, resp);
    } else if (host_switching()) {
        api_set_error(resp, 503, "Switching companies. Please wait.");
    } else if (is_job_route(req.method, path)) {
        jobs_start(req, resp);
    } else {
        // -1 means the request is not deferred, 0 means a worker without the lock, 1 means a
        // worker that takes the API lock.
        int mode = is_unlocked_deferred(req.method, path, req.query) ? 0
                   : is_locked_deferred(req.method, path)             ? 1
                                                                        : -1;
        if (mode >= 0 && defer(req, mode, in.host_ctx)) return kIntakeDeferred;
        // Only tries the lock and never waits for it here: while a locked route or sync holds it,
        // the request is refused with 503.
        std::unique_lock<std::mutex> api(host_api_lock(), std::try_to_lock);
        if (api.owns_lock())
            api_route(req, resp);
        else
            api_set_error(resp, 503, "A sync is in progress. Please wait.");
    }
    free_request_body(req, secret);
    answer_json(reply, std::move(resp));
    return kIntakeAnswered;
}

// Returns the host context so the host can find the connection that waits for this answer; d is
// deleted here, so it must not be used afterwards.
void* intake_deferred_finish(IntakeDeferred* d, IntakeReply& reply) {
    bool secret = intake_is_secret_path(d->req.path);
    answer_json(reply, std::move(d->resp));
    reply.secret = secret;
    free_request_body(d->req, secret);
    void* ctx = d->host_ctx;
    delete d;
    return ctx;
}

void intake_release_body(char* body, uint64_t len, bool secret) {
    // Wipes len + 1 bytes, so the trailing NUL is cleared along with the secret body.
    if (body && secret) wipe(body, len + 1);
    free(body);
}

}  // namespace kesta
