// Browser mode's request parser: which heads it takes and which it refuses
// with what status, the body's framing (Content-Length, chunked, limits),
// that any split of the same bytes gives the same result, and that pipelined
// requests come out one after the other without one taking the next's bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/http_request.h"

namespace kesta {
namespace {

// Runs the request parser over byte strings and records what each request came out as, so the
// tests can compare outcomes between whole and split inputs. drive feeds the bytes piece by piece
// through http_parse. When a head is done it calls http_parser_begin_body, after each finished
// request it calls http_parser_reset, and it stops at the first refusal. Outcome uses defaulted
// equality, which is what lets the split test demand identical vectors for every way of cutting
// the bytes. The cases cover accepted and refused heads, keep-alive, body framing and limits,
// pipelining, and the byte offset at which each request ended.
struct Outcome {
    std::string method, target, body;
    int minor = 0;
    bool keep_alive = false;
    uint32_t status = 0;  // 0: a whole request; else the refusal
    size_t end = 0;       // bytes taken when it ended
    // Member-wise comparison: two runs match only if every field agrees, including the refusal
    // status and the end offset.
    bool operator==(const Outcome&) const = default;
};

// Feeds bytes in the pieces cut at `cuts` (ascending offsets), every head
// given `limit` for its body, as the server does; stops at a refusal.
std::vector<Outcome> drive(const std::string& bytes, const std::vector<size_t>& cuts, uint64_t limit,
                           size_t* head_end = nullptr) {
    std::vector<Outcome> out;
    HttpParser p;
    std::string body;
    size_t taken = 0;
    // The last piece always ends at bytes.size(), so cuts lists only interior split points; with
    // no cuts the whole string is one piece.
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    size_t from = 0;
    // Each pass offers the parser only bytes [from, end), the way a socket read that returned that
    // much would.
    for (size_t end : ends) {
        size_t off = from;
        from = end;
        // States are checked before any new bytes are fed. A head or request that completed on the
        // previous call is therefore handled even when the current piece has nothing left.
        for (;;) {
            if (p.state == kHttpHeadDone) {
                // Records the offset at which the first request's body would start. It is taken
                // before the body limit is applied, so the test can show that a refusal took no
                // body byte.
                if (head_end && out.empty()) *head_end = taken;
                // The parser waits in kHttpHeadDone until it is given a body limit. The continue
                // re-reads the state, which may now be kHttpFailed if the head's Content-Length
                // already exceeds the limit.
                http_parser_begin_body(p, limit);
                continue;
            }
            if (p.state == kHttpDone || p.state == kHttpFailed) {
                const HttpRequest& r = p.req;
                // taken is a running total over all pieces, so end is an absolute offset into
                // bytes. For pipelined requests it is where that request's last byte lies.
                out.push_back({r.method, r.target, body, r.minor, r.keep_alive,
                               p.state == kHttpFailed ? p.status : 0, taken});
                // Bytes after a refusal are never offered, so a refusal is always the last element
                // of the result.
                if (p.state == kHttpFailed) return out;
                // Reset and a cleared body let the next pipelined request start clean, with no
                // part of the previous body in it.
                http_parser_reset(p);
                body.clear();
                continue;
            }
            // Only when no state needs handling and the piece is used up does the loop move on to
            // the next cut.
            if (off == end) break;
            HttpPiece piece;
            // The parser may consume fewer bytes than offered, stopping at the end of a head or of
            // a request so the following bytes stay unread. The loop then re-checks the state and
            // offers the rest.
            size_t used = http_parse(p, bytes.data() + off, end - off, &piece);
            EXPECT_LE(used, end - off);
            // A body piece must point inside the bytes just consumed, [off, off + used), not into
            // a copy held by the parser.
            if (piece.len) {
                EXPECT_GE(piece.data, bytes.data() + off);
                EXPECT_LE(piece.data + piece.len, bytes.data() + off + used);
                body.append(piece.data, piece.len);
            }
            // The collected body must never exceed the limit, even for a chunked body that is
            // refused partway through.
            EXPECT_LE(body.size(), limit);
            off += used;
            taken += used;
        }
    }
    return out;
}

// The default limit of 1 << 20 is 1048576 bytes, which is why a Content-Length of 1048577 gets 413
// in the cases below.
std::vector<Outcome> drive_whole(const std::string& bytes, uint64_t limit = 1 << 20) { return drive(bytes, {}, limit); }

// The status of the first request of bytes: 0 when whole, -1 when still incomplete.
int first_status(const std::string& bytes, uint64_t limit = 1 << 20) {
    auto out = drive_whole(bytes, limit);
    // An empty result means the parser neither finished nor refused a request, so it is still
    // waiting for bytes.
    return out.empty() ? -1 : int(out[0].status);
}

TEST(HttpRequest, HeadsTakenAndRefusedWithTheirStatus) {
    const std::string ok = "Host: 127.0.0.1:8080\r\n\r\n";
    // The prefix h is 19 bytes. Subtracting it and the 4 bytes of the closing CRLFCRLF pads the X
    // value so the head totals exactly n. At kHttpHeadMax it is taken; one byte more gives 431.
    auto head_of = [](size_t n) {  // a head of exactly n bytes
        std::string h = "GET / HTTP/1.1\r\nX: ";
        return h + std::string(n - h.size() - 4, 'a') + "\r\n\r\n";
    };
    struct Case {
        std::string bytes;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n" + ok, 0},
        {"GET /api/system?x=1 HTTP/1.1\nHost: a\n\n", 0},  // bare LF line ends
        {"GET / HTTP/1.0\r\n\r\n", 0},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0},  // blank lines before a request
        {"ABCDEFGHIJKLMNO / HTTP/1.1\r\n\r\n", 0},  // a 15-byte method
        {"GET / HTTP/1.1\r\nX-Empty:\r\nX-Odd: \x80\xff\t!\r\n\r\n", 0},
        {"GET / HTTP/1.1\r\nContent-Length:  5 \r\n\r\nhello", 0},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", 0},
        // Request lines
        {"ABCDEFGHIJKLMNOP / HTTP/1.1\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1 \r\n\r\n", 400},
        {"GET\t/ HTTP/1.1\r\n\r\n", 400},
        {"GET /a b HTTP/1.1\r\n\r\n", 400},
        {"GET HTTP/1.1\r\n\r\n", 400},
        {"OPTIONS * HTTP/1.1\r\n\r\n", 400},
        {"GET http://evil.example/ HTTP/1.1\r\n\r\n", 400},
        {"GET / http/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.10\r\n\r\n", 400},
        {std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / HTTP/1.2\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\n\r\n", 505},
        // Fields
        {"GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", 400},  // obs-fold
        {"GET / HTTP/1.1\r\n\tX-A: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX-A: a\x01z\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX-A: a\rz\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX-A: a\x7fz\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        // Framing
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n", 501},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},  // no codings in 1.0
        {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", 413},
        // Size of the head: 64 KiB with its blank line is the most.
        {head_of(kHttpHeadMax), 0},
        {head_of(kHttpHeadMax + 1), 431},
        // Incomplete: waits for more.
        {"GET / HTTP/1.1\r\nHost: a\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhell", -1},
    };
    // Only the first 120 bytes go into the failure message, so the 64 KiB heads don't flood the
    // log.
    for (const Case& c : cases) EXPECT_EQ(first_status(c.bytes), c.status) << c.bytes.substr(0, 120);
}

TEST(HttpRequest, AnOverlongHeadIsRefusedAsSoonAs64KiBHaveArrived) {
    // No blank line ever arrives, so the parser can refuse on size alone. An end equal to
    // kHttpHeadMax shows it stopped at the limit instead of reading all 200000 bytes.
    std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(200000, 'a');
    auto out = drive_whole(endless);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, 431u);
    EXPECT_EQ(out[0].end, kHttpHeadMax);
    // Without any line end at all, and with many short fields, the same.
    EXPECT_EQ(drive_whole(std::string(100000, 'G'))[0].end, kHttpHeadMax);
    // Each "X-A: b\r\n" field is 8 bytes, so this is close to 8750 short lines, none long on its
    // own. Refusing at kHttpHeadMax shows the limit counts the whole head.
    std::string fields = "GET / HTTP/1.1\r\n";
    while (fields.size() < 70000) fields += "X-A: b\r\n";
    out = drive_whole(fields);
    EXPECT_EQ(out[0].status, 431u);
    EXPECT_EQ(out[0].end, kHttpHeadMax);
}

TEST(HttpRequest, KeepAliveFollowsTheVersionAndConnection) {
    struct Case {
        const char* head;
        int minor;
        bool keep_alive;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 1, true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 1, false},
        {"GET / HTTP/1.1\r\nConnection: Upgrade, CLOSE\r\n\r\n", 1, false},
        {"GET / HTTP/1.0\r\n\r\n", 0, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", 0, false},
    };
    // HTTP/1.1 keeps the connection unless Connection lists close. HTTP/1.0 closes unless it lists
    // keep-alive, and close wins when both appear. Tokens match regardless of case, as "CLOSE"
    // shows.
    for (const Case& c : cases) {
        auto out = drive_whole(c.head);
        ASSERT_EQ(out.size(), 1u) << c.head;
        EXPECT_EQ(out[0].minor, c.minor) << c.head;
        EXPECT_EQ(out[0].keep_alive, c.keep_alive) << c.head;
    }
    HttpParser p;
    std::string head =
        "POST /up HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\nCookie: a=1\r\ncookie: b=2\r\n\r\n";
    // No piece pointer and no begin_body call, so the parser stays in kHttpHeadDone and its fields
    // can be inspected there.
    http_parse(p, head.data(), head.size(), nullptr);
    ASSERT_EQ(p.state, kHttpHeadDone);
    // The Expect value is matched regardless of case ("100-Continue").
    EXPECT_TRUE(p.req.expect_continue);
    // Lookup ignores the case of the name and returns the first of repeated fields. Both cookie
    // lines are still stored: Expect, Content-Length and the two cookies make 4.
    EXPECT_STREQ(http_field(p.req, "COOKIE"), "a=1");
    EXPECT_EQ(http_field(p.req, "Host"), nullptr);
    EXPECT_EQ(p.req.fields.size(), 4u);
}

TEST(HttpRequest, TheHeadEndsBeforeTheFirstBodyByteAndTheLimitIsDecidedThere) {
    const std::string head = "POST /api/accounts HTTP/1.1\r\nHost: a\r\nContent-Length: 10000000000\r\n\r\n";
    size_t head_end = 0;
    // The 4 'x' bytes after the head must stay untaken, because the 10000000000-byte declared
    // length is refused against kHttpApiBodyMax.
    auto out = drive(head + "xxxx", {}, kHttpApiBodyMax, &head_end);
    EXPECT_EQ(head_end, head.size());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, 413u);
    EXPECT_EQ(out[0].end, head.size());  // not one body byte taken

    // Past the head, a refusal takes nothing more.
    HttpParser p;
    std::string bytes = head + "xxxx";
    // The first call consumes only the head, even though body bytes follow in the same buffer.
    EXPECT_EQ(http_parse(p, bytes.data(), bytes.size(), nullptr), head.size());
    EXPECT_TRUE(http_body_pending(p));
    // Until a limit is given the parser takes nothing, so the body bytes stay where they are.
    EXPECT_EQ(http_parse(p, bytes.data() + head.size(), 4, nullptr), 0u);  // waits for the limit
    // 1 << 20 is still far below the declared 10000000000, so begin_body itself moves the parser
    // to kHttpFailed.
    http_parser_begin_body(p, 1 << 20);
    EXPECT_EQ(p.state, kHttpFailed);
    // A failed parser consumes no further bytes.
    EXPECT_EQ(http_parse(p, bytes.data() + head.size(), 4, nullptr), 0u);
}

TEST(HttpRequest, BodiesByContentLengthAndByChunks) {
    struct Case {
        std::string bytes;
        uint64_t limit;
        int status;
        const char* body;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nWikipedia", 9, 0, "Wikipedia"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;name=\"v\"\r\npedia\r\n0\r\n\r\n", 9, 0,
         "Wikipedia"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4 ; a=1\nWiki\nA\nfor chunks\n0\nX-Sum: 1\nY: 2\n\n",
         1 << 20, 0, "Wikifor chunks"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n000004\r\nWiki\r\n0;last\r\nT: x\r\n\r\n", 4, 0, "Wiki"},
        // The limit: Content-Length from the head, chunks as soon as the total would pass it.
        {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nWikipedia", 8, 413, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 8, 413, "Wiki"},
        // Bad framing
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 100, 400, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", 100, 400, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiX\r\n", 100, 400, "Wiki"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\rX", 100, 400, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;a\x01\r\n", 100, 400, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", UINT64_MAX, 400, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'e') + "\r\n", 100, 400, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\rX", 100, 400, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + std::string(70000, 't'), 100, 431, ""},
    };
    // For Content-Length the limit is judged from the head, so a limit of 8 refuses the 9-byte
    // body before any of it is taken. Chunks are refused when the next chunk would push the total
    // past the limit: 4 bytes pass, then 4 + 5 = 9 > 8, so the body kept is the first chunk only.
    for (const Case& c : cases) {
        auto out = drive_whole(c.bytes, c.limit);
        ASSERT_EQ(out.size(), 1u) << c.bytes.substr(0, 100);
        EXPECT_EQ(out[0].status, uint32_t(c.status)) << c.bytes.substr(0, 100);
        EXPECT_EQ(out[0].body, c.body) << c.bytes.substr(0, 100);
        // end is checked only for accepted requests: a whole request, trailers and final blank
        // line included, must consume exactly all of its bytes.
        if (c.status == 0) {
            EXPECT_EQ(out[0].end, c.bytes.size()) << c.bytes.substr(0, 100);
        }
    }
}

TEST(HttpRequest, PipelinedRequestsComeOutInOrderEachTakingOnlyItsOwnBytes) {
    const std::string a = "GET /api/system HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string b = "POST /api/accounts HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n{\"name\":1}\n";
    const std::string c = "POST /__kesta/bridge HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndark\r\n0\r\n\r\n";
    const std::string d = "GET /last HTTP/1.0\r\n\r\n";
    // Four requests in one piece. Content-Length 11 and the chunked terminator are what mark where
    // each following request begins.
    auto out = drive_whole(a + b + c + d);
    ASSERT_EQ(out.size(), 4u);
    std::vector<std::string> targets, bodies;
    for (const Outcome& o : out) {
        targets.push_back(o.target);
        bodies.push_back(o.body);
        EXPECT_EQ(o.status, 0u);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/system", "/api/accounts", "/__kesta/bridge", "/last"}));
    EXPECT_EQ(bodies, (std::vector<std::string>{"", "{\"name\":1}\n", "dark", ""}));
    // The ends are cumulative sizes, so no request took even one byte of the next.
    EXPECT_EQ(out[0].end, a.size());
    EXPECT_EQ(out[1].end, a.size() + b.size());
    EXPECT_EQ(out[2].end, a.size() + b.size() + c.size());
    EXPECT_EQ(out[3].end, a.size() + b.size() + c.size() + d.size());

    // A bad request after good ones: the good ones are answered, the rest is not read.
    out = drive_whole(a + "BAD\r\n\r\n" + a);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].status, 0u);
    EXPECT_EQ(out[1].status, 400u);
    EXPECT_EQ(out[1].end, a.size() + 5);
}

TEST(HttpRequest, EverySplitOfTheSameBytesGivesTheSameResult) {
    // The pipeline mixes leading blank lines, CRLF and bare LF endings, a chunk extension and a
    // trailer, so cuts land inside each kind of token.
    const std::string pipeline =
        "\r\nPOST /a?q=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello"
        "POST /b HTTP/1.1\nTransfer-Encoding: chunked\n\n3;x=y\r\nabc\r\n2\ned\n0\r\nT: 1\r\n\r\n"
        "GET /c HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    const std::string inputs[] = {
        pipeline,
        pipeline + "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n",                  // ends in a 400
        pipeline + "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n",  // 413 at 16
        pipeline + "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab",        // incomplete
    };
    for (const std::string& in : inputs) {
        // With a limit of 16, the 5-byte bodies fit, while a chunk of size hex 20, that is 32,
        // passes it and is refused.
        auto whole = drive(in, {}, 16);
        ASSERT_FALSE(whole.empty());
        // Every single cut, plus pairs whose second cut steps by 7, keeps the run short while
        // still splitting inside every token.
        for (size_t i = 1; i < in.size(); i++) {
            ASSERT_EQ(drive(in, {i}, 16), whole) << "cut at " << i;
            for (size_t j = i + 1; j < in.size(); j += 7) ASSERT_EQ(drive(in, {i, j}, 16), whole) << i << "," << j;
        }
        std::vector<size_t> every;
        for (size_t i = 1; i < in.size(); i++) every.push_back(i);
        // One byte per piece, the finest possible split.
        EXPECT_EQ(drive(in, every, 16), whole);
    }
}

}  // namespace
}  // namespace kesta
