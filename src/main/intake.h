// The request intake shared by both hosts: every request the page makes to
// the app's origin comes here as method, URL and body, and is answered from
// the asset table, the job poll, a background job, a deferred-request thread
// or the router under the API lock. It runs on the host's main loop and never
// blocks there; the host only moves bytes in and out.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "api/router.h"

namespace kesta {

constexpr size_t kIntakeUriMax = 8191;

// What the host hands over for one request.
struct IntakeInput {
    const char* method = nullptr;  // null or "" reads as "GET"
    const char* uri = nullptr;     // a whole URL, or a path with its query
    char* body = nullptr;          // malloc'd with a NUL after body_len; the intake takes it
    uint64_t body_len = 0;
    // The host's handle on the waiting request, kept by a deferred request until
    // it is completed; null when this request cannot be deferred.
    void* host_ctx = nullptr;
};

// A finished answer. Either asset bytes (constant, not owned) or resp's body.
struct IntakeReply {
    uint32_t status = 0;
    const char* content_type = "application/json";
    const unsigned char* asset = nullptr;
    uint64_t asset_size = 0;
    ApiResponse resp;
    // The body carried a password, key or code: overwrite it before freeing it
    // (intake_release_body does).
    bool secret = false;
};

enum IntakeOutcome { kIntakeAnswered = 0, kIntakeDeferred = 1 };

// A request served on a thread of its own; the host gets it back through post.
struct IntakeDeferred {
    ApiRequest req;
    ApiResponse resp;
    int mode = 0;  // 0: no API lock (remote calls only), 1: under the API lock
    int32_t generation = 0;
    void* host_ctx = nullptr;
};

struct IntakeHostOps {
    // Worker thread: hand d to the main loop, where the host calls
    // intake_deferred_finish. False when it cannot be posted.
    bool (*post)(IntakeDeferred* d);
    // Worker thread: release host_ctx of a request that could not be posted.
    void (*drop)(void* host_ctx);
};

// The host's completion ops (one host per process). Null: nothing is deferred.
void intake_set_host(const IntakeHostOps* ops);

// The handler of the remote-only deferred routes (the cloud family, run without
// the API lock and without the route guards). Null answers 404 "not found".
void intake_set_cloud_handler(ApiHandler handler);

// Answers the request now (kIntakeAnswered, reply filled) or accepts it for a
// worker (kIntakeDeferred: the host keeps host_ctx until the post comes back).
// The intake owns in.body from here on. A non-empty body on an /api/ path
// that is not JSON, or not UTF-8, is refused with 400 before anything runs.
int intake_receive(IntakeInput& in, IntakeReply& reply);

// Main loop, for a posted request: fills the reply (status 0 becomes 500,
// content type "application/json"), frees d (the request body wiped when it
// was secret) and returns host_ctx.
void* intake_deferred_finish(IntakeDeferred* d, IntakeReply& reply);

// Frees a body taken out of a reply: overwritten with zero bytes first when secret.
void intake_release_body(char* body, uint64_t len, bool secret);

// Paths whose bodies carry passwords, codes or keys.
bool intake_is_secret_path(const char* path);

// The path and query of a request URL as the intake reads them: scheme and host
// dropped, path cut to 511 bytes ("/" when empty), query cut to 4095 bytes.
void intake_split_uri(const char* uri, char* path, size_t path_cap, char* query, size_t query_cap);

}  // namespace kesta
