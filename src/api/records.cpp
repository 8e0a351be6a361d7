// Request and response records and the JSON writer. Only this file grows a
// response body; everything that builds JSON goes through these appends.

#include "api/records.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace kesta {

// Copies at most cap - 1 bytes and always writes a NUL, so cap must be at least 1; a null src
// gives "". With cap 8 and src "DELETEXY", dst becomes "DELETEX".
static void copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

// Zeroes n bytes one at a time through a volatile pointer.
static void wipe(void* p, size_t n) {
    // volatile stores so the compiler cannot drop the wipe of a buffer about to be freed
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

// free on a null body does nothing, so a request that never had a body is destroyed without a
// check.
ApiRequest::~ApiRequest() { free(body); }

// The members already hold their defaults, with a null body, so the assignment's free is harmless
// here.
ApiRequest::ApiRequest(ApiRequest&& other) noexcept { *this = std::move(other); }

// The fixed arrays are copied whole, bytes past their NUL included. The body pointer changes
// owner, and other is left with no body and length 0, so both destructors can run.
ApiRequest& ApiRequest::operator=(ApiRequest&& other) noexcept {
    if (this != &other) {
        free(body);
        memcpy(method, other.method, sizeof method);
        memcpy(path, other.path, sizeof path);
        memcpy(query, other.query, sizeof query);
        body = std::exchange(other.body, nullptr);
        body_len = std::exchange(other.body_len, 0);
    }
    return *this;
}

// The old body is freed even when the new body is null. A caller that gets false still has valid
// method, path and query.
bool api_request_set(ApiRequest& req, const char* method, const char* path, const char* query,
                     const char* body, size_t body_len) {
    copy_cut(req.method, sizeof req.method, method);
    if (!req.method[0]) strcpy(req.method, "GET");
    copy_cut(req.path, sizeof req.path, path);
    if (!req.path[0]) strcpy(req.path, "/");
    copy_cut(req.query, sizeof req.query, query);
    free(req.body);
    req.body = nullptr;
    req.body_len = 0;
    if (!body) return true;
    // One extra byte holds a NUL, so api_body_text can hand the body out as C text even when
    // body_len is 0.
    char* copy = static_cast<char*>(malloc(body_len + 1));
    if (!copy) return false;
    if (body_len) memcpy(copy, body, body_len);
    copy[body_len] = '\0';
    req.body = copy;
    req.body_len = body_len;
    return true;
}

// len is ignored when body is null, so a null body always pairs with length 0.
void api_request_adopt_body(ApiRequest& req, char* body, uint64_t len) {
    free(req.body);
    req.body = body;
    req.body_len = body ? len : 0;
}

const char* api_body_text(const ApiRequest& req) { return req.body ? req.body : ""; }

void api_request_wipe_body(ApiRequest& req) {
    // body_len + 1 also clears the NUL written after the body.
    if (req.body) wipe(req.body, req.body_len + 1);
    free(req.body);
    req.body = nullptr;
    req.body_len = 0;
}

bool api_is_get(const ApiRequest& req) { return strcmp(req.method, "GET") == 0; }
bool api_is_post(const ApiRequest& req) { return strcmp(req.method, "POST") == 0; }
bool api_is_put(const ApiRequest& req) { return strcmp(req.method, "PUT") == 0; }
bool api_is_patch(const ApiRequest& req) { return strcmp(req.method, "PATCH") == 0; }
bool api_is_delete(const ApiRequest& req) { return strcmp(req.method, "DELETE") == 0; }

ApiResponse::~ApiResponse() { free(body); }

ApiResponse::ApiResponse(ApiResponse&& other) noexcept { *this = std::move(other); }

// Status and content type are copied, and the buffer with its len and cap moves over. The source
// is left like a record that was never reset, so its later appends are dropped.
ApiResponse& ApiResponse::operator=(ApiResponse&& other) noexcept {
    if (this != &other) {
        free(body);
        status = other.status;
        memcpy(content_type, other.content_type, sizeof content_type);
        body = std::exchange(other.body, nullptr);
        len = std::exchange(other.len, 0);
        cap = std::exchange(other.cap, 0);
    }
    return *this;
}

// Makes room for `extra` more bytes plus the NUL. False drops the append.
static bool reserve(ApiResponse& resp, uint64_t extra) {
    // A record that was never reset, or whose reset could not allocate, has no buffer, so every
    // append to it is dropped.
    if (!resp.body) return false;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The bound is tested by subtraction so that len + extra + 1 cannot wrap. Sizes are capped at
    // the int64_t maximum.
    if (extra > kMax - resp.len - 1) return false;
    uint64_t need = resp.len + extra + 1;
    if (need <= resp.cap) return true;
    // The capacity doubles until it covers need. With cap 100, len 90 and extra 20, need is 111
    // and the new cap is 200.
    uint64_t cap = resp.cap ? resp.cap : kInitialBodyCapacity;
    while (cap < need) {
        // Growth stops before a doubling would pass kMax, and the append is dropped.
        if (cap > kMax / 2) return false;
        cap *= 2;
    }
    // On a platform with a 32-bit size_t, a 64-bit capacity may not fit in the realloc argument.
    if (cap > std::numeric_limits<size_t>::max()) return false;
    // When realloc fails, the old buffer is kept unchanged, so the body stays valid and the append
    // is simply lost.
    char* grown = static_cast<char*>(realloc(resp.body, static_cast<size_t>(cap)));
    if (!grown) return false;
    resp.body = grown;
    resp.cap = cap;
    return true;
}

// The body and content type are cleared. When malloc fails, body is null and cap is 0, so every
// later append is dropped until the next reset.
void api_reset(ApiResponse& resp, uint32_t status) {
    free(resp.body);
    resp.status = status;
    resp.content_type[0] = '\0';
    resp.len = 0;
    resp.body = static_cast<char*>(malloc(kInitialBodyCapacity));
    resp.cap = resp.body ? kInitialBodyCapacity : 0;
    if (resp.body) resp.body[0] = '\0';
}

void api_append_raw(ApiResponse& resp, const void* bytes, size_t count) {
    // A zero count or null bytes appends nothing.
    if (count == 0 || !bytes || !reserve(resp, count)) return;
    memcpy(resp.body + resp.len, bytes, count);
    resp.len += count;
    resp.body[resp.len] = '\0';
}

void api_append_raw(ApiResponse& resp, const char* text) {
    if (text) api_append_raw(resp, text, strlen(text));
}

// Escape sequences by byte: empty for bytes that stand for themselves.
namespace {
struct EscapeTable {
    char seq[32][7] = {};
    uint8_t len[256] = {};  // 0 means the byte is written as it is
    constexpr EscapeTable() {
        const char hex[] = "0123456789abcdef";
        for (int c = 0; c < 32; c++) {
            const char s[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '\0'};
            for (int k = 0; k < 7; k++) seq[c][k] = s[k];
            len[c] = 6;
        }
        const char* shorts[][2] = {{"\n", "\\n"}, {"\r", "\\r"}, {"\t", "\\t"}};
        for (auto& pair : shorts) {
            int c = pair[0][0];
            seq[c][0] = pair[1][0];
            seq[c][1] = pair[1][1];
            seq[c][2] = '\0';
            len[c] = 2;
        }
        len[static_cast<unsigned char>('"')] = 2;
        len[static_cast<unsigned char>('\\')] = 2;
    }
};
constexpr EscapeTable kEscapes;
}  // namespace

// Writes into the buffer directly after one reserve. The size is two quotes plus count, plus len -
// 1 for each escaped byte. The 4 bytes a"b followed by a newline need 2 + 4 + 1 + 1 = 8.
void api_append_json_string(ApiResponse& resp, const char* bytes, size_t count) {
    if (!bytes) count = 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    // Size the whole literal first so that a failed growth drops it whole.
    uint64_t out = 2 + count;
    for (size_t i = 0; i < count; i++) out += kEscapes.len[in[i]] ? kEscapes.len[in[i]] - 1 : 0;
    if (!reserve(resp, out)) return;
    char* w = resp.body + resp.len;
    *w++ = '"';
    size_t start = 0;  // first byte of the plain run not yet copied
    // Runs of plain bytes are not copied one by one. Each run is copied with one memcpy when an
    // escaped byte or the end is reached.
    for (size_t i = 0; i < count; i++) {
        unsigned char c = in[i];
        if (!kEscapes.len[c]) continue;
        if (i > start) memcpy(w, bytes + start, i - start);
        w += i - start;
        start = i + 1;
        if (c == '"' || c == '\\') {
            *w++ = '\\';
            *w++ = static_cast<char>(c);
        } else {
            memcpy(w, kEscapes.seq[c], kEscapes.len[c]);
            w += kEscapes.len[c];
        }
    }
    if (count > start) memcpy(w, bytes + start, count - start);
    w += count - start;
    *w++ = '"';
    // len is taken from the write pointer. reserve already counted the NUL written after it.
    resp.len = static_cast<uint64_t>(w - resp.body);
    resp.body[resp.len] = '\0';
}

void api_append_json_string(ApiResponse& resp, const char* text) {
    api_append_json_string(resp, text, text ? strlen(text) : 0);
}

// Output longer than the scratch buffer is cut to kFormatScratch - 1 bytes. A format error
// (negative n) or empty output appends nothing.
void api_appendf(ApiResponse& resp, const char* fmt, ...) {
    char scratch[kFormatScratch];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    size_t count = static_cast<size_t>(n) < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch - 1;
    api_append_raw(resp, scratch, count);
}

void api_append_int(ApiResponse& resp, int64_t value) {
    // 24 bytes hold any int64_t: 19 digits and a sign.
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    api_append_raw(resp, text, static_cast<size_t>(end - text));
}

// The reset discards any partial body a handler had already appended, so an error answer never
// carries half a result.
void api_set_error(ApiResponse& resp, uint32_t status, const char* message) {
    api_reset(resp, status);
    api_append_raw(resp, "{\"error\":");
    api_append_json_string(resp, message);
    api_append_raw(resp, "}");
}

void api_set_coded_error(ApiResponse& resp, uint32_t status, const char* code, const char* message) {
    api_reset(resp, status);
    api_append_raw(resp, "{\"error\":{\"code\":");
    api_append_json_string(resp, code);
    api_append_raw(resp, ",\"message\":");
    api_append_json_string(resp, message);
    api_append_raw(resp, "}}");
}

void api_append_ok(ApiResponse& resp) { api_append_raw(resp, "{\"ok\":true}"); }

void api_free_body(ApiResponse& resp) {
    free(resp.body);
    resp.body = nullptr;
    resp.len = 0;
    resp.cap = 0;
}

// The whole capacity is cleared, not only len bytes, because earlier, longer content may remain
// past the current NUL.
void api_wipe_body(ApiResponse& resp) {
    if (resp.body) wipe(resp.body, resp.cap);
    api_free_body(resp);
}

const char* api_response_text(const ApiResponse& resp) { return resp.body ? resp.body : ""; }

// Any status not listed, 200 among them, gets "OK".
const char* api_reason_phrase(uint32_t status) {
    switch (status) {
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        default: return "OK";
    }
}

}  // namespace kesta
