// Request and response records and the JSON writer.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "api/records.h"

namespace kesta {
namespace {

// Builds from len, not from a NUL, so embedded bytes survive. A null body reads as "".
std::string body(const ApiResponse& r) { return std::string(r.body ? r.body : "", r.len); }

// Writes a single JSON string literal into a freshly reset response and returns exactly those
// bytes.
std::string json_string(const std::string& text) {
    ApiResponse r;
    api_reset(r, 200);
    api_append_json_string(r, text.data(), text.size());
    return body(r);
}

TEST(Writer, SetErrorEscapesQuoteAndLineFeed) {
    ApiResponse r;
    // api_set_error works without an earlier api_reset and sets the status itself.
    api_set_error(r, 400, "bad \"name\"\nhere");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(body(r), R"({"error":"bad \"name\"\nhere"})");
    // len agrees with strlen, so the body is NUL-terminated with nothing hidden after it.
    EXPECT_EQ(r.len, strlen(r.body));
}

TEST(Writer, EscapeTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\\b", R"("a\\b")"},
        {"tab\there", R"("tab\there")"},
        {"cr\rlf\n", R"("cr\rlf\n")"},
        // Other control bytes would make the browser's JSON.parse fail.
        {"\x01", R"("\u0001")"},
        {"\f", R"("\u000c")"},
        {"\x1f", R"("\u001f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xff\xfe bad", "\"\xff\xfe bad\""},  // malformed UTF-8 passes through
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.out;
}

TEST(Writer, NullTextIsEmptyString) {
    ApiResponse r;
    api_reset(r, 200);
    api_append_json_string(r, nullptr);
    EXPECT_EQ(body(r), "\"\"");
}

// A reset gives a 256-byte capacity. Appending 300 bytes doubles it once to 512. Another 700 bytes
// brings the length to 1000, so it doubles again to 1024. A NUL is kept right after the last byte.
TEST(Writer, GrowsByDoubling) {
    ApiResponse r;
    api_reset(r, 200);
    EXPECT_EQ(r.cap, 256u);
    std::string chunk(300, 'x');
    api_append_raw(r, chunk.data(), chunk.size());
    EXPECT_EQ(r.cap, 512u);
    api_append_raw(r, std::string(700, 'y').c_str());
    EXPECT_EQ(r.cap, 1024u);
    EXPECT_EQ(r.len, 1000u);
    EXPECT_EQ(r.body[r.len], '\0');
}

TEST(Writer, FormattedAppendIsCutAt1023Bytes) {
    ApiResponse r;
    api_reset(r, 200);
    std::string big(5000, 'z');
    // The 5000-byte result is cut to 1023 bytes, not rejected.
    api_appendf(r, "%s", big.c_str());
    EXPECT_EQ(r.len, 1023u);
    api_appendf(r, "%s", "");  // a result of 0 appends nothing
    EXPECT_EQ(r.len, 1023u);
}

TEST(Writer, AppendsToANeverResetRecordAreDropped) {
    // A record that was never reset has no buffer. Every append is silently dropped, and the
    // status stays at its default of 200.
    ApiResponse r;
    api_append_raw(r, "abc");
    api_append_json_string(r, "abc");
    api_append_int(r, 5);
    api_append_ok(r);
    EXPECT_EQ(r.body, nullptr);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.status, 200u);
}

TEST(Writer, IntegersOkAndCodedErrors) {
    ApiResponse r;
    api_reset(r, 201);
    api_append_int(r, INT64_MIN);
    api_append_raw(r, " ");
    api_append_int(r, 42);
    api_append_raw(r, " ");
    api_append_ok(r);
    EXPECT_EQ(body(r), "-9223372036854775808 42 {\"ok\":true}");
    // The coded error replaces the whole body and the status, discarding what was appended before.
    api_set_coded_error(r, 409, "company_moved_to_cloud", "It \"moved\".");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(body(r), R"({"error":{"code":"company_moved_to_cloud","message":"It \"moved\"."}})");
}

TEST(Writer, ResetAndFreeBody) {
    ApiResponse r;
    api_reset(r, 500);
    strcpy(r.content_type, "text/csv; charset=utf-8");
    api_append_raw(r, "x");
    // A reset empties the length, the body text and the content type but keeps the buffer.
    // api_free_body releases it, and appends after that are dropped.
    api_reset(r, 200);
    EXPECT_EQ(r.len, 0u);
    EXPECT_STREQ(r.content_type, "");
    EXPECT_STREQ(r.body, "");
    api_free_body(r);
    EXPECT_EQ(r.body, nullptr);
    EXPECT_EQ(r.cap, 0u);
    api_append_raw(r, "dropped");
    EXPECT_EQ(r.len, 0u);
}

TEST(Writer, ReasonPhrases) {
    struct {
        uint32_t status;
        const char* phrase;
    } cases[] = {{200, "OK"},           {201, "Created"},   {204, "No Content"},           {400, "Bad Request"},
                 {401, "OK"},           {403, "OK"},        {404, "Not Found"},            {405, "Method Not Allowed"},
                 {409, "Conflict"},     {500, "Internal Server Error"}, {502, "OK"}, {503, "OK"}};
    for (auto& c : cases) EXPECT_STREQ(api_reason_phrase(c.status), c.phrase) << c.status;
}

TEST(Request, FieldsAreCutNeverRejected) {
    ApiRequest req;
    std::string path = "/api/" + std::string(595, 'p');
    std::string query(5000, 'q');
    // An empty method becomes "GET". Overlong fields are cut rather than refused: the path to 511
    // bytes and the query to 4095. The body is copied with a NUL after its last byte.
    ASSERT_TRUE(api_request_set(req, "", path.c_str(), query.c_str(), "{}", 2));
    EXPECT_STREQ(req.method, "GET");
    EXPECT_EQ(strlen(req.path), 511u);
    EXPECT_EQ(strlen(req.query), 4095u);
    EXPECT_EQ(req.body_len, 2u);
    EXPECT_EQ(req.body[2], '\0');
    // The method is cut to 15 characters, an empty path becomes "/", and a null query or body
    // reads as "".
    ASSERT_TRUE(api_request_set(req, "VERYLONGMETHODNAME", "", nullptr, nullptr, 0));
    EXPECT_STREQ(req.method, "VERYLONGMETHODN");
    EXPECT_STREQ(req.path, "/");
    EXPECT_STREQ(req.query, "");
    EXPECT_STREQ(api_body_text(req), "");
}

TEST(Request, MethodTestsAreExactAndCaseSensitive) {
    ApiRequest req;
    api_request_set(req, "get", "/", "", nullptr, 0);
    EXPECT_FALSE(api_is_get(req));
    api_request_set(req, "GETX", "/", "", nullptr, 0);
    EXPECT_FALSE(api_is_get(req));
    const char* methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    // tests[t] is aligned with methods[t], so only the diagonal of the 5×5 grid may be true.
    bool (*tests[])(const ApiRequest&) = {api_is_get, api_is_post, api_is_put, api_is_patch, api_is_delete};
    for (int m = 0; m < 5; m++) {
        api_request_set(req, methods[m], "/", "", nullptr, 0);
        for (int t = 0; t < 5; t++) EXPECT_EQ(tests[t](req), m == t) << methods[m];
    }
}

// What a browser's UTF-8 decoder makes of bytes: each maximal ill-formed
// subsequence becomes U+FFFD. The web view decodes a response this way before
// it parses the JSON.
std::string decode_like_browser(const std::string& in) {
    std::string out;
    size_t i = 0, n = in.size();
    auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < n) {
        unsigned char c = b(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        size_t need;
        // The accepted range for the first continuation byte: the full 80..BF unless the lead byte
        // narrows it.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // E0 needs A0..BF next, so three-byte overlong forms are rejected.
            if (c == 0xE0) lo = 0xA0;
            // ED needs 80..9F next, which excludes the encoded surrogates D800..DFFF.
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            // F0 needs 90..BF next, which rejects four-byte overlong forms.
            if (c == 0xF0) lo = 0x90;
            // F4 needs 80..8F next, which keeps code points at or below U+10FFFF.
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Lone continuation bytes, C0, C1 and F5..FF can start nothing, so each one becomes
            // its own U+FFFD.
            out += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        size_t j = i + 1, got = 0;
        while (got < need && j < n) {
            unsigned char d = b(j);
            if (d < lo || d > hi) break;
            // Only the first continuation byte has a narrowed range. The later ones take the full
            // 80..BF.
            lo = 0x80;
            hi = 0xBF;
            j++;
            got++;
        }
        if (got == need)
            out.append(in, i, j - i);
        else
            out += "\xEF\xBF\xBD";
        // On a short or broken sequence, all the bytes read so far become a single U+FFFD.
        // Decoding resumes at the byte that failed, which is then tried as a new lead. For
        // example, E2 82 41 gives U+FFFD then "A".
        i = j;
    }
    return out;
}

TEST(Writer, OutputParsesAsJsonForAnyBytes) {
    // The fixed seed makes any failing round repeat exactly.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> len(0, 64), byte(0, 255), pick(0, 3);
    const char* hot = "\"\\\n\r\t\x01\x1f\x7f\xc3\xa9\xed\xa0\x80\xf4\x90\xe2\x82";
    for (int round = 0; round < 20000; round++) {
        std::string text;
        int n = len(rng);
        for (int k = 0; k < n; k++)
            text += static_cast<char>(pick(rng) == 0 ? hot[byte(rng) % strlen(hot)] : byte(rng));
        ApiResponse r;
        api_reset(r, 200);
        api_append_raw(r, "{\"v\":");
        api_append_json_string(r, text.data(), text.size());
        api_append_raw(r, "}");
        std::string decoded = decode_like_browser(body(r));
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(decoded)) << decoded;
        // The writer must pass ill-formed UTF-8 through unchanged. Decoding the response must then
        // give the same text as decoding the input directly.
        ASSERT_EQ(parsed["v"].get<std::string>(), decode_like_browser(text));
    }
}

}  // namespace
}  // namespace kesta
