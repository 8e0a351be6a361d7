// Browser mode's request parser on arbitrary bytes cut into pieces at points
// taken from the input: the result must equal the one-piece parse, no call
// may take more than it was given or hand out bytes outside it, a body never
// passes its limit, and pipelined requests end one after the other.
//
// Input: [limit byte][cut count byte][2 bytes per cut][request bytes].

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "main/http_request.h"

namespace {

using namespace kesta;

struct Outcome {
    std::string method, target, body;
    int minor = 0;
    bool keep_alive = false, chunked = false, expect_continue = false;
    uint64_t content_length = 0;
    size_t fields = 0;
    uint32_t status = 0;
    size_t end = 0;
    bool operator==(const Outcome&) const = default;
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Parses bytes fed in the pieces that end at ends (the last is bytes' size).
std::vector<Outcome> drive(const std::string& bytes, const std::vector<size_t>& ends, uint64_t limit) {
    std::vector<Outcome> out;
    HttpParser p;
    std::string body;
    size_t taken = 0, from = 0;
    for (size_t end : ends) {
        // Each piece in a heap block of its own size: a read past it is caught.
        size_t n = end - from;
        char* piece_bytes = static_cast<char*>(malloc(n ? n : 1));
        if (n) memcpy(piece_bytes, bytes.data() + from, n);
        size_t off = 0;
        from = end;
        for (;;) {
            if (p.state == kHttpHeadDone) {
                check(p.req.method[0] && !p.req.target.empty() && p.req.target[0] == '/');
                http_parser_begin_body(p, limit);
                continue;
            }
            if (p.state == kHttpDone || p.state == kHttpFailed) {
                const HttpRequest& r = p.req;
                bool failed = p.state == kHttpFailed;
                check(failed ? p.status >= 400 && p.status <= 505 : p.body_seen == body.size());
                check(failed || r.chunked || body.size() == r.content_length);
                // Past a request's end nothing more is taken.
                HttpPiece none;
                check(http_parse(p, piece_bytes + off, n - off, &none) == 0 && none.len == 0);
                out.push_back({r.method, r.target, body, r.minor, r.keep_alive, r.chunked, r.expect_continue,
                               r.content_length, r.fields.size(), failed ? p.status : 0, taken});
                if (failed) {
                    free(piece_bytes);
                    return out;
                }
                http_parser_reset(p);
                body.clear();
                continue;
            }
            if (off == n) break;
            HttpPiece piece;
            size_t used = http_parse(p, piece_bytes + off, n - off, &piece);
            check(used <= n - off);
            check(used > 0);
            if (piece.len) {
                check(piece.data >= piece_bytes + off && piece.data + piece.len <= piece_bytes + off + used);
                body.append(piece.data, piece.len);
            }
            check(body.size() <= limit && p.head.size() <= kHttpHeadMax);
            off += used;
            taken += used;
        }
        free(piece_bytes);
    }
    check(taken <= bytes.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const uint64_t kLimits[] = {0, 1, 5, 16, 100, 4096, 1 << 20, UINT64_MAX};
    uint64_t limit = kLimits[data[0] % 8];
    size_t cuts = data[1] % 16;
    size_t at = 2 + 2 * cuts;
    if (at > size) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + at, size - at);
    std::vector<size_t> ends;
    for (size_t i = 0; i < cuts; i++) {
        size_t cut = data[2 + 2 * i] | size_t(data[3 + 2 * i]) << 8;
        ends.push_back(cut % (bytes.size() + 1));
    }
    ends.push_back(bytes.size());
    std::sort(ends.begin(), ends.end());

    auto whole = drive(bytes, {bytes.size()}, limit);
    auto split = drive(bytes, ends, limit);
    check(split == whole);
    // Requests end one after the other; only the last may be a refusal.
    for (size_t i = 0; i < whole.size(); i++) {
        check(i == 0 || whole[i].end > whole[i - 1].end);
        check(whole[i].status == 0 || i + 1 == whole.size());
    }
    // Byte by byte, the same again.
    if (bytes.size() <= 4096) {
        std::vector<size_t> each;
        for (size_t i = 1; i <= bytes.size(); i++) each.push_back(i);
        check(drive(bytes, each, limit) == whole);
    }
    return 0;
}
