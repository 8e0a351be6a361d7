// Request and response records of the local API, and the JSON writer that
// builds every response body. There is no document tree: handlers append text.
//
// Body buffer rules (the response record's):
//  - a record that was never reset has no buffer; appends to it are dropped;
//  - after a reset the body is never null and is always NUL-terminated at len;
//  - the record owns the buffer and frees it on reset, free_body and destruction;
//  - an append that cannot grow the buffer is dropped whole, silently.
#pragma once

#include <cstdint>
#include <cstddef>

#include "api/limits.h"

namespace kesta {

struct ApiRequest {
    char method[kMethodMax + 1] = "GET";
    char path[kPathMax + 1] = "/";
    char query[kQueryMax + 1] = "";
    // Owned (malloc), with one NUL after body_len bytes; null when there is none.
    char* body = nullptr;
    uint64_t body_len = 0;

    ApiRequest() = default;
    ~ApiRequest();
    ApiRequest(const ApiRequest&) = delete;
    ApiRequest& operator=(const ApiRequest&) = delete;
    ApiRequest(ApiRequest&& other) noexcept;
    ApiRequest& operator=(ApiRequest&& other) noexcept;
};

struct ApiResponse {
    uint32_t status = 200;
    char content_type[kContentTypeMax + 1] = "";
    char* body = nullptr;  // owned (malloc)
    uint64_t len = 0;
    uint64_t cap = 0;

    ApiResponse() = default;
    ~ApiResponse();
    ApiResponse(const ApiResponse&) = delete;
    ApiResponse& operator=(const ApiResponse&) = delete;
    ApiResponse(ApiResponse&& other) noexcept;
    ApiResponse& operator=(ApiResponse&& other) noexcept;
};

// Fills a request record, cutting method, path and query to their limits (an
// empty method becomes "GET", an empty path "/"). The body is copied; pass
// null for none. Returns false only when the body copy could not be allocated
// (the record then has no body).
bool api_request_set(ApiRequest& req, const char* method, const char* path, const char* query,
                     const char* body, size_t body_len);

// Takes ownership of a malloc'd body that already has a NUL at body[len].
void api_request_adopt_body(ApiRequest& req, char* body, uint64_t len);

// The body as text: "" when the request has none.
const char* api_body_text(const ApiRequest& req);

// Overwrites the body with zero bytes (secrets) and frees it.
void api_request_wipe_body(ApiRequest& req);

bool api_is_get(const ApiRequest& req);
bool api_is_post(const ApiRequest& req);
bool api_is_put(const ApiRequest& req);
bool api_is_patch(const ApiRequest& req);
bool api_is_delete(const ApiRequest& req);

// --- writer --------------------------------------------------------------

void api_reset(ApiResponse& resp, uint32_t status);
void api_append_raw(ApiResponse& resp, const void* bytes, size_t count);
void api_append_raw(ApiResponse& resp, const char* text);
// A JSON string literal. Null gives "". Escapes quote, backslash, \n, \r, \t
// and writes the other control bytes as \u00XX so that every body parses in
// the web view; all other bytes (UTF-8, even malformed) pass through as they are.
void api_append_json_string(ApiResponse& resp, const char* text);
// Same for counted bytes, which may hold NUL (written as \u0000).
void api_append_json_string(ApiResponse& resp, const char* bytes, size_t count);
void api_appendf(ApiResponse& resp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void api_append_int(ApiResponse& resp, int64_t value);
void api_set_error(ApiResponse& resp, uint32_t status, const char* message);
// The coded error body: {"error":{"code":...,"message":...}}.
void api_set_coded_error(ApiResponse& resp, uint32_t status, const char* code, const char* message);
void api_append_ok(ApiResponse& resp);
void api_free_body(ApiResponse& resp);
// Overwrites the body with zero bytes before freeing it.
void api_wipe_body(ApiResponse& resp);

// Text of the response body: "" when there is none.
const char* api_response_text(const ApiResponse& resp);

// The reason phrase sent with a status ("OK" for every status not in the table).
const char* api_reason_phrase(uint32_t status);

}  // namespace kesta
