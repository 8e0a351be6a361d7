// The request parser: the head a line at a time (a line is judged when its
// LF arrives, the size limit as soon as it is reached), then the body's
// framing a byte at a time with body bytes handed out as runs of the input.
// Every decision depends only on the bytes so far, never on how they were
// split, which is what lets the fuzzer compare any split with one piece.

#include "main/http_request.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace kesta {

namespace {

// Body framing steps (HttpParser::phase).
enum {
    kFixed,         // Content-Length bytes
    kSizeStart,     // first hex digit of a chunk size
    kSizeDigits,    // more hex digits
    kSizeExt,       // chunk extensions, ignored
    kSizeCR,        // LF after the size line's CR
    kData,          // chunk data
    kDataEnd,       // CRLF (or LF) after the data
    kDataCR,        // LF after the data's CR
    kTrailerStart,  // start of a trailer line, or the final blank line
    kTrailerLine,   // inside a trailer line, skipped
    kTrailerEndCR,  // LF of the final blank line
};

void fail(HttpParser& p, uint32_t status) {
    p.state = kHttpFailed;
    p.status = status;
}

bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c && strchr("!#$%&'*+-.^_`|~", c);
}

bool is_token(const char* s, size_t n) {
    if (!n) return false;
    for (size_t i = 0; i < n; i++)
        if (!is_tchar(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool same_word(const char* s, size_t n, const char* word) { return strlen(word) == n && strncasecmp(s, word, n) == 0; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls fn(element, length) for each non-empty element of a comma-separated
// list, blanks around it trimmed.
template <class Fn>
void each_element(const std::string& list, Fn fn) {
    const char* s = list.c_str();
    while (*s) {
        size_t n = strcspn(s, ",");
        const char* b = s;
        const char* e = s + n;
        while (b < e && (*b == ' ' || *b == '\t')) b++;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
        if (e > b) fn(b, size_t(e - b));
        s += n;
        if (*s) s++;
    }
}

// "METHOD SP origin-form SP HTTP/d.d", single spaces.
void request_line(HttpParser& p, const char* s, size_t n) {
    const char* end = s + n;
    const char* sp1 = static_cast<const char*>(memchr(s, ' ', n));
    if (!sp1 || size_t(sp1 - s) > kMethodMax || !is_token(s, size_t(sp1 - s))) return fail(p, 400);
    const char* t = sp1 + 1;
    const char* sp2 = static_cast<const char*>(memchr(t, ' ', size_t(end - t)));
    if (!sp2 || sp2 == t || *t != '/') return fail(p, 400);
    for (const char* c = t; c < sp2; c++)
        if (static_cast<unsigned char>(*c) < 0x21 || static_cast<unsigned char>(*c) > 0x7e) return fail(p, 400);
    const char* v = sp2 + 1;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (end - v != 8 || memcmp(v, "HTTP/", 5) != 0 || !digit(v[5]) || v[6] != '.' || !digit(v[7]))
        return fail(p, 400);
    if (v[5] != '1' || (v[7] != '0' && v[7] != '1')) return fail(p, 505);
    memcpy(p.req.method, s, size_t(sp1 - s));
    p.req.method[sp1 - s] = '\0';
    p.req.target.assign(t, size_t(sp2 - t));
    p.req.minor = v[7] - '0';
    p.have_line = true;
}

// "name: value": a token right before the colon; no folded lines.
void field_line(HttpParser& p, const char* s, size_t n) {
    if (s[0] == ' ' || s[0] == '\t') return fail(p, 400);
    const char* colon = static_cast<const char*>(memchr(s, ':', n));
    if (!colon || !is_token(s, size_t(colon - s))) return fail(p, 400);
    const char* b = colon + 1;
    const char* e = s + n;
    while (b < e && (*b == ' ' || *b == '\t')) b++;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
    for (const char* c = b; c < e; c++) {
        unsigned char u = static_cast<unsigned char>(*c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) return fail(p, 400);
    }
    p.req.fields.push_back({std::string(s, size_t(colon - s)), std::string(b, size_t(e - b))});
}

// The blank line: the framing and connection fields, judged together.
void finish_head(HttpParser& p) {
    HttpRequest& r = p.req;
    bool has_length = false, has_coding = false, other_coding = false, close = false, keep = false;
    int chunked = 0, hosts = 0;
    for (const HttpField& f : r.fields) {
        const char* name = f.name.c_str();
        if (strcasecmp(name, "Content-Length") == 0) {
            const std::string& v = f.value;
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return fail(p, 400);
            uint64_t n = 0;
            for (char c : v) n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + uint64_t(c - '0');
            if (has_length && n != r.content_length) return fail(p, 400);
            has_length = true;
            r.content_length = n;
        } else if (strcasecmp(name, "Transfer-Encoding") == 0) {
            has_coding = true;
            each_element(f.value, [&](const char* s, size_t n) {
                if (same_word(s, n, "chunked"))
                    chunked++;
                else
                    other_coding = true;
            });
        } else if (strcasecmp(name, "Connection") == 0) {
            each_element(f.value, [&](const char* s, size_t n) {
                close = close || same_word(s, n, "close");
                keep = keep || same_word(s, n, "keep-alive");
            });
        } else if (strcasecmp(name, "Expect") == 0) {
            r.expect_continue = r.minor == 1 && strcasecmp(f.value.c_str(), "100-continue") == 0;
        } else if (strcasecmp(name, "Host") == 0) {
            hosts++;
        }
    }
    // Two ways to frame one body, or two hosts, could be read two ways.
    if (hosts > 1 || (has_length && has_coding)) return fail(p, 400);
    // HTTP/1.0 has no transfer codings: such a body's framing cannot be trusted.
    if (has_coding && r.minor == 0) return fail(p, 400);
    if (other_coding) return fail(p, 501);
    if (has_coding && chunked != 1) return fail(p, 400);
    r.chunked = has_coding;
    if (r.chunked) r.content_length = 0;
    r.keep_alive = !close && (r.minor == 1 || keep);
    p.state = kHttpHeadDone;
}

void end_line(HttpParser& p) {
    const char* s = p.head.data() + p.line_start;
    size_t n = p.head.size() - p.line_start - 1;  // without the LF
    if (n && s[n - 1] == '\r') n--;
    p.line_start = p.head.size();
    if (memchr(s, '\r', n) || memchr(s, '\0', n)) return fail(p, 400);
    if (!p.have_line) {
        if (n) request_line(p, s, n);  // blank lines before a request are skipped
    } else if (n) {
        field_line(p, s, n);
    } else {
        finish_head(p);
    }
}

size_t parse_head(HttpParser& p, const char* data, size_t n) {
    size_t used = 0;
    while (used < n && p.state == kHttpHead) {
        size_t avail = std::min(n - used, kHttpHeadMax - p.head.size());
        const char* lf = static_cast<const char*>(memchr(data + used, '\n', avail));
        size_t take = lf ? size_t(lf - (data + used)) + 1 : avail;
        p.head.append(data + used, take);
        used += take;
        if (lf) end_line(p);
        if (p.state == kHttpHead && p.head.size() == kHttpHeadMax) fail(p, 431);
    }
    return used;
}

void size_line_done(HttpParser& p) {
    if (p.size == 0) {
        p.phase = kTrailerStart;
    } else if (p.size > p.limit - p.body_seen) {
        fail(p, 413);
    } else {
        p.phase = kData;
        p.left = p.size;
    }
}

// One framing byte of a chunked body.
void chunk_byte(HttpParser& p, unsigned char c) {
    switch (p.phase) {
        case kSizeStart:
        case kSizeDigits: {
            int v = hex_value(c);
            if (v >= 0) {
                if (p.size >> 60) return fail(p, 400);
                p.size = p.size * 16 + uint64_t(v);
                p.phase = kSizeDigits;
            } else if (p.phase == kSizeStart) {
                return fail(p, 400);
            } else if (c == ';' || c == ' ' || c == '\t') {
                p.phase = kSizeExt;
            } else if (c == '\r') {
                p.phase = kSizeCR;
            } else if (c == '\n') {
                return size_line_done(p);
            } else {
                return fail(p, 400);
            }
            break;
        }
        case kSizeExt:
            if (c == '\r')
                p.phase = kSizeCR;
            else if (c == '\n')
                return size_line_done(p);
            else if ((c < 0x20 && c != '\t') || c == 0x7f)
                return fail(p, 400);
            break;
        case kSizeCR:
            if (c != '\n') return fail(p, 400);
            return size_line_done(p);
        case kDataEnd:
            if (c == '\r')
                p.phase = kDataCR;
            else if (c == '\n')
                p.phase = kSizeStart;
            else
                return fail(p, 400);
            break;
        case kDataCR:
            if (c != '\n') return fail(p, 400);
            p.phase = kSizeStart;
            break;
        case kTrailerStart:
            if (c == '\n') {
                p.state = kHttpDone;
                return;
            }
            p.phase = c == '\r' ? kTrailerEndCR : kTrailerLine;
            break;
        case kTrailerEndCR:
            if (c != '\n') return fail(p, 400);
            p.state = kHttpDone;
            return;
        case kTrailerLine:
            if (c == '\n') p.phase = kTrailerStart;
            break;
    }
    if (p.phase == kSizeStart) {
        p.size = 0;
        p.line_len = 0;
    } else if (p.phase >= kSizeDigits && p.phase <= kSizeCR && ++p.line_len > kHttpChunkLineMax) {
        fail(p, 400);
    } else if (p.phase >= kTrailerStart && ++p.trailer_len > kHttpHeadMax) {
        fail(p, 431);
    }
}

size_t parse_body(HttpParser& p, const char* data, size_t n, HttpPiece* piece) {
    size_t used = 0;
    while (used < n && p.state == kHttpBody) {
        if (p.phase == kFixed || p.phase == kData) {
            size_t run = size_t(std::min<uint64_t>(n - used, p.left));
            if (piece) *piece = {data + used, run};
            used += run;
            p.left -= run;
            p.body_seen += run;
            if (p.left == 0) {
                if (p.phase == kFixed)
                    p.state = kHttpDone;
                else
                    p.phase = kDataEnd;
            }
            break;  // one run per call
        }
        chunk_byte(p, static_cast<unsigned char>(data[used++]));
    }
    return used;
}

}  // namespace

size_t http_parse(HttpParser& p, const char* data, size_t n, HttpPiece* piece) {
    if (piece) *piece = {};
    if (p.state == kHttpHead) return parse_head(p, data, n);
    if (p.state == kHttpBody) return parse_body(p, data, n, piece);
    return 0;
}

void http_parser_begin_body(HttpParser& p, uint64_t limit) {
    if (p.state != kHttpHeadDone) return;
    p.limit = limit;
    if (p.req.chunked) {
        p.state = kHttpBody;
        p.phase = kSizeStart;
    } else if (p.req.content_length > limit) {
        fail(p, 413);
    } else if (p.req.content_length == 0) {
        p.state = kHttpDone;
    } else {
        p.state = kHttpBody;
        p.phase = kFixed;
        p.left = p.req.content_length;
    }
}

bool http_body_pending(const HttpParser& p) {
    return p.state == kHttpBody || (p.state == kHttpHeadDone && (p.req.chunked || p.req.content_length > 0));
}

void http_parser_reset(HttpParser& p) { p = HttpParser(); }

const char* http_field(const HttpRequest& r, const char* name) {
    for (const HttpField& f : r.fields)
        if (strcasecmp(f.name.c_str(), name) == 0) return f.value.c_str();
    return nullptr;
}

}  // namespace kesta
