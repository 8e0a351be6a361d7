// Incremental parsing of HTTP/1.1 requests for browser mode's server: the
// request line, the header fields and the body's framing (Content-Length or
// chunked), fed the bytes of a connection as they arrive, in pieces of any
// size, with the same outcome however they are split. The parser stops at the
// end of the head so the server can check the request and choose the body's
// limit before a body byte is taken, and it never takes a byte past the end
// of its request, so pipelined requests are parsed one after the other.
// Sockets, answers and routes belong to the server (http_server_gtk.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/limits.h"

namespace kesta {

// The head (request line, fields and the blank line) may take this many bytes.
constexpr size_t kHttpHeadMax = 65536;
// A chunk-size line, extensions included; the trailer section takes at most kHttpHeadMax.
constexpr size_t kHttpChunkLineMax = 4096;
// The largest request body any local API route accepts.
constexpr uint64_t kHttpApiBodyMax = uint64_t(256) << 20;

struct HttpField {
    std::string name;   // as sent
    std::string value;  // without the surrounding blanks
};

struct HttpRequest {
    char method[kMethodMax + 1] = "";
    std::string target;             // origin-form: a path with its query
    int minor = 1;                  // HTTP/1.minor, 0 or 1
    std::vector<HttpField> fields;  // in arrival order
    bool keep_alive = true;         // the connection may carry another request
    bool chunked = false;
    uint64_t content_length = 0;    // when not chunked (0 without the field)
    bool expect_continue = false;   // HTTP/1.1 with "Expect: 100-continue"
};

enum HttpState {
    kHttpHead,      // reading the head
    kHttpHeadDone,  // head complete: call http_parser_begin_body
    kHttpBody,      // reading the body
    kHttpDone,      // request complete: http_parser_reset before the next one
    kHttpFailed,    // refused with status; nothing more is taken
};

// Parser state of one connection. Fields after `limit` are the parser's own.
struct HttpParser {
    HttpState state = kHttpHead;
    uint32_t status = 0;  // kHttpFailed: 400, 413, 431, 501 or 505
    HttpRequest req;
    uint64_t limit = 0;      // the body's limit, from http_parser_begin_body
    uint64_t body_seen = 0;  // body bytes handed out so far (decoded)

    std::string head;       // the head's bytes so far
    size_t line_start = 0;  // where head's current line begins
    bool have_line = false; // the request line has been read
    int phase = 0;          // body framing step
    uint64_t left = 0;      // bytes left of the body or of the current chunk
    uint64_t size = 0;      // chunk size being read
    size_t line_len = 0;    // bytes of the current chunk-size or trailer line
    size_t trailer_len = 0; // bytes of the trailer section
};

// Body bytes handed out by one http_parse call: a run inside the data given.
struct HttpPiece {
    const char* data = nullptr;
    size_t len = 0;
};

// Takes bytes from data[0..n) and returns how many it took, never more than n.
// It stops early when the head completes (kHttpHeadDone), after one run of
// body bytes (in *piece, pointing into data), when the request completes
// (kHttpDone) or when it fails (kHttpFailed, counting the byte that decided).
// In kHttpHeadDone, kHttpDone and kHttpFailed it takes nothing.
size_t http_parse(HttpParser& p, const char* data, size_t n, HttpPiece* piece);

// After kHttpHeadDone: the body may take at most limit bytes. A Content-Length
// over it fails with 413 here, before any body byte; a chunked body fails as
// soon as a chunk would take it over. Without a body the request is done.
void http_parser_begin_body(HttpParser& p, uint64_t limit);

// True from the end of the head until the whole body has been taken.
bool http_body_pending(const HttpParser& p);

// Back to an empty parser for the next request of the connection.
void http_parser_reset(HttpParser& p);

// The value of the first field named name (any case), or null.
const char* http_field(const HttpRequest& r, const char* name);

}  // namespace kesta
