// The body check: JSON grammar and UTF-8, as a table of bodies, and against
// an independent JSON parser on many generated ones.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "api/json_check.h"

namespace kesta {
namespace {

const char* name_of(JsonCheck c) {
    switch (c) {
        case JsonCheck::kOk: return "ok";
        case JsonCheck::kNotJson: return "not json";
        case JsonCheck::kNotUtf8: return "not utf-8";
    }
    return "?";
}

JsonCheck check(const std::string& s) { return json_check(s.data(), s.size()); }

TEST(JsonCheck, Table) {
    using enum JsonCheck;
    struct {
        std::string body;
        JsonCheck want;
    } cases[] = {
        // Well-formed values of every kind, with and without white space.
        {R"({"name":"Acme","n":-12.5e+3,"ok":true,"no":false,"x":null,"a":[1,[],{}]})", kOk},
        {" \t\r\n{ \"a\" : [ 1 , 2 ] }\n", kOk},
        {"42", kOk},
        {R"("just a string")", kOk},
        {"[]", kOk},
        {R"({"e":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"})", kOk},
        {R"({"lone":"\ud800"})", kOk},  // the grammar allows it; the readers refuse the value
        {R"({"nul":"\u0000"})", kOk},
        {"{\"raw\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"}", kOk},
        {"0", kOk},
        {"-0.0e0", kOk},
        // Grammar faults.
        {"", kNotJson},
        {"   ", kNotJson},
        {R"({"name":[)", kNotJson},
        {R"({"name":"Acme")", kNotJson},
        {R"({"name":"Acme"} x)", kNotJson},
        {R"({"a":1}{"b":2})", kNotJson},
        {R"({"a":1,})", kNotJson},
        {R"([1,])", kNotJson},
        {R"({'a':1})", kNotJson},
        {R"({a:1})", kNotJson},
        {R"({"a" 1})", kNotJson},
        {R"({"a":01})", kNotJson},
        {R"({"a":1.})", kNotJson},
        {R"({"a":.5})", kNotJson},
        {R"({"a":1e})", kNotJson},
        {R"({"a":-})", kNotJson},
        {R"({"a":+1})", kNotJson},
        {R"({"a":tru})", kNotJson},
        {R"({"a":True})", kNotJson},
        {R"({"a":NaN})", kNotJson},
        {R"({"a":"\x"})", kNotJson},
        {R"({"a":"\u12G4"})", kNotJson},
        {R"({"a":"\u12"})", kNotJson},
        {"{\"a\":\"tab\there\"}", kNotJson},
        {std::string("{\"a\":\"nul\0byte\"}", 16), kNotJson},
        {std::string("{\"a\":1}\0", 8), kNotJson},
        {"{\"a\":1]", kNotJson},
        {"[1}", kNotJson},
        {"\xEF\xBB\xBF{}", kNotJson},  // a byte-order mark is the intake's to drop
        // Bytes that are not UTF-8, inside strings or anywhere else.
        {"{\"name\":\"Caf\xE9\"}", kNotUtf8},
        {"{\"name\":\"\xC0\xAF\"}", kNotUtf8},          // overlong '/'
        {"{\"name\":\"\xE0\x80\xAF\"}", kNotUtf8},      // overlong, three bytes
        {"{\"name\":\"\xF0\x80\x80\xAF\"}", kNotUtf8},  // overlong, four bytes
        {"{\"name\":\"\xED\xA0\x80\"}", kNotUtf8},      // a surrogate written as UTF-8
        {"{\"name\":\"\xF4\x90\x80\x80\"}", kNotUtf8},  // past U+10FFFF
        {"{\"name\":\"\xC3\"}", kNotUtf8},              // cut short
        {"{\"name\":\"\x80\"}", kNotUtf8},              // a lone continuation byte
        {"{\"name\":\"\xFF\"}", kNotUtf8},
        {"{\"a\":1} \xE9", kNotUtf8},       // after a grammar fault, still found
        {"{\xE9:1}", kNotUtf8},             // outside strings
        {"{\"a\":[\"\xE9\"", kNotUtf8},     // and in a body that is not JSON either
    };
    for (auto& c : cases) EXPECT_STREQ(name_of(check(c.body)), name_of(c.want)) << c.body;
}

TEST(JsonCheck, DepthCostsNoStack) {
    std::string open(100000, '[');
    EXPECT_EQ(check(open), JsonCheck::kNotJson);
    EXPECT_EQ(check(open + std::string(100000, ']')), JsonCheck::kOk);
    std::string objects;
    for (int i = 0; i < 50000; i++) objects += "{\"a\":[";
    for (int i = 0; i < 50000; i++) objects += "]}";
    EXPECT_EQ(check(objects), JsonCheck::kOk);
    objects.back() = ']';  // the outermost closes the wrong kind
    EXPECT_EQ(check(objects), JsonCheck::kNotJson);
}

TEST(JsonCheck, Utf8AloneTable) {
    EXPECT_TRUE(utf8_valid("", 0));
    EXPECT_TRUE(utf8_valid("plain ascii, long enough to take the fast path", 47));
    EXPECT_TRUE(utf8_valid("\xEF\xBF\xBF\xF0\x90\x80\x80", 7));
    EXPECT_FALSE(utf8_valid("ascii ascii ascii \xE9", 19));
    EXPECT_FALSE(utf8_valid("\xED\xBF\xBF", 3));
}

// Random bodies built from JSON's own pieces, some of them damaged, judged by
// an independent parser. It differs from ours only where ours is meant to:
// it refuses escaped lone surrogates and numbers past a double's range, which
// the grammar allows.
TEST(JsonCheck, AgreesWithAnIndependentParser) {
    static const char* const kPieces[] = {
        "{", "}", "[", "]", ",", ":", " ", "\n", "\"", "\"a\"", "\"k\":", "1", "-2.5e3", "0", "01", "true",
        "false", "null", "nul", "\\", "\\n", "\\u00e9", "\\uD83D\\uDE00", "\\u12", "\xC3\xA9", "\xE9", "\xC0\xAF",
        "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\t", "x", ".", "e",
    };
    std::mt19937 rng(7);
    int agreed_ok = 0;
    for (int i = 0; i < 200000; i++) {
        std::string s;
        // Half the bodies are well-formed skeletons with something spliced in.
        if (i % 2) s = R"({"a":[1,"x",{"b":null}],"c":"d"})";
        size_t pieces = 1 + rng() % 8;
        for (size_t k = 0; k < pieces; k++) {
            const char* piece = kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
            s.insert(s.empty() ? 0 : rng() % (s.size() + 1), piece);
        }
        bool ours = check(s) == JsonCheck::kOk;
        bool theirs = nlohmann::json::accept(s);
        if (ours == theirs) {
            agreed_ok += ours;
            continue;
        }
        bool allowed = false;
        if (ours) {
            try {
                (void)nlohmann::json::parse(s);
            } catch (const nlohmann::json::exception& e) {
                allowed = e.id == 406 || s.find("\\uD") != std::string::npos;  // 406: number overflow
            }
        }
        EXPECT_TRUE(allowed) << "ours " << ours << " theirs " << theirs << ": " << s;
    }
    EXPECT_GT(agreed_ok, 1000);  // the generator reaches well-formed bodies too
}

}  // namespace
}  // namespace kesta
