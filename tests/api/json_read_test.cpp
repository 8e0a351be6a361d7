// Readers of JSON members, query parameters and path segments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/json_read.h"

namespace kesta {
namespace {

struct StringCase {
    const char* text;
    const char* name;
    int found;
    const char* value;
};

// Each row gives the text, the member name, the expected return (1 found, 0 absent) and the
// expected buffer. Strings come out unescaped and null reads as empty. Numbers, literals, arrays
// and objects come out as their raw text, with trailing white space dropped ("12 \r\n" gives
// "12"). A string cut off by the end of the text is read up to that end. A key written with
// escapes matches once unescaped. Only a top-level object has members, so an array or a bare
// string reads as absent.
TEST(JsonRead, StringTable) {
    const StringCase cases[] = {
        {R"({"name":"Acme"})", "name", 1, "Acme"},
        {R"({"name" :  "spaced"})", "name", 1, "spaced"},
        {"{\"name\"\t:\t\"tabs\"}", "name", 1, "tabs"},
        {"\r\n { \"x\" : 1 ,\n \"name\" : \"pretty\" }\n", "name", 1, "pretty"},
        {R"({"name":null})", "name", 1, ""},
        {R"({"name":"a\"b\\c\/d\ne\rf\tg\bh\fi"})", "name", 1, "a\"b\\c/d\ne\rf\tg\bh\fi"},
        {R"({"name":"ends\)", "name", 1, "ends\\"},
        {R"({"name":"unterminated)", "name", 1, "unterminated"},
        {R"({"name":42})", "name", 1, "42"},
        {"{\"name\":  12 \r\n}", "name", 1, "12"},
        {R"({"name":true,"x":1})", "name", 1, "true"},
        {R"({"name":{"a":[1,"}"]},"x":1})", "name", 1, R"({"a":[1,"}"]})"},  // nested values as their text
        {R"({"name":[]})", "name", 1, "[]"},
        {R"({"name":})", "name", 0, ""},
        {R"({"name"})", "name", 0, ""},
        {R"({"name" "x"})", "name", 0, ""},
        {R"({"other":"x"})", "name", 0, ""},
        {R"({"na\u006de":"escaped key"})", "name", 1, "escaped key"},
        {R"(["name","x"])", "name", 0, ""},
        {R"("name")", "name", 0, ""},
        {"", "name", 0, ""},
    };
    for (const StringCase& c : cases) {
        // The "junk" prefill is there to show that a miss still leaves the buffer as "", not
        // untouched.
        char buf[64] = "junk";
        EXPECT_EQ(json_read_string(c.text, c.name, buf, sizeof buf), c.found) << c.text;
        EXPECT_STREQ(buf, c.value) << c.text;
    }
    // A null text is treated as absent rather than read.
    char buf[8];
    EXPECT_EQ(json_read_string(nullptr, "name", buf, sizeof buf), 0);
}

// Only the members of the object itself count: text inside values, members
// of nested objects and member order never change what is read.
TEST(JsonRead, MembersAreFoundByStructure) {
    // Traps for a reader that matches text instead of structure: the name appearing inside string
    // values, nested objects, arrays, unbalanced braces in strings, and a value ending in an
    // escaped backslash. For a duplicated member the first one wins.
    const StringCase cases[] = {
        {R"({"memo":"name","name":"x"})", "name", 1, "x"},
        {R"({"memo":"\"name\":\"fake\"","name":"real"})", "name", 1, "real"},
        {R"({"outer":{"name":"deep"}})", "name", 0, ""},
        {R"({"outer":{"name":"deep"},"name":"top"})", "name", 1, "top"},
        {R"({"list":[{"name":"in"},"name"],"name":"after"})", "name", 1, "after"},
        {R"({"memo":"paid {x} or }","name":"braces"})", "name", 1, "braces"},
        {R"({"memo":"back\\","name":"slash"})", "name", 1, "slash"},
        {R"({"name":"first","name":"second"})", "name", 1, "first"},
        {R"({"a":1 "name":"no comma"})", "name", 0, ""},  // lenient text: nothing past a fault
    };
    for (const StringCase& c : cases) {
        char buf[64] = "junk";
        EXPECT_EQ(json_read_string(c.text, c.name, buf, sizeof buf), c.found) << c.text;
        EXPECT_STREQ(buf, c.value) << c.text;
    }
    // The integer reader follows the same structural rule: "amount_cents" as a string value and
    // the earlier numeric member are both passed over before -500 is reached.
    EXPECT_EQ(json_read_int(R"({"memo":"amount_cents","date":20240105,"amount_cents":-500})", "amount_cents", 0), -500);
    // A member whose value is null still counts as present; the nested "logo" is not what makes
    // this true.
    EXPECT_TRUE(json_has_member(R"({"a":{"logo":1},"logo":null})", "logo"));
    // Neither a nested member nor the escaped name inside a string makes the member present.
    EXPECT_FALSE(json_has_member(R"({"a":{"logo":1},"b":"\"logo\""})", "logo"));

    // Nesting far deeper than any stack would allow is stepped over by count.
    std::string deep = R"({"a":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"name":"past"})";
    char buf[16];
    // The 200000 opening and 200000 closing brackets must be skipped as one value so that the
    // reader still finds the member that follows.
    EXPECT_EQ(json_read_string(deep.c_str(), "name", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "past");
    // Nesting that never closes ends the search as absent, with no crash.
    std::string open = R"({"a":)" + std::string(200000, '{');
    EXPECT_EQ(json_read_string(open.c_str(), "name", buf, sizeof buf), 0);
}

// \uXXXX escapes give UTF-8; what cannot be held in our text reads as malformed.
TEST(JsonRead, UnicodeEscapes) {
    // Each row reads member "n" twice: once plainly and once with a 100-character limit.
    struct {
        const char* text;
        const char* value;  // null: malformed
    } cases[] = {
        {R"({"n":"Caf\u00e9"})", "Caf\xC3\xA9"},
        {R"({"n":"\u00E9\u0041"})", "\xC3\xA9" "A"},
        {R"({"n":"\u20ac"})", "\xE2\x82\xAC"},
        {R"({"n":"\ud83d\ude00!"})", "\xF0\x9F\x98\x80!"},
        {R"({"n":"\uDBFF\uDFFF"})", "\xF4\x8F\xBF\xBF"},
        {"{\"n\":\"raw \xC3\xA9\"}", "raw \xC3\xA9"},
        {R"({"n":"a\u0000b"})", nullptr},
        {R"({"n":"\ud83d"})", nullptr},
        {R"({"n":"\ud83dx"})", nullptr},
        {R"({"n":"\ud83d\u0041"})", nullptr},
        {R"({"n":"\ude00"})", nullptr},
        {R"({"n":"\u12"})", nullptr},
    };
    for (auto& c : cases) {
        char buf[32];
        bool cut = false;
        // A malformed escape still returns 1 (found) but sets the same cut flag that truncation
        // sets. That is the only way a caller of json_read_string can tell.
        EXPECT_EQ(json_read_string(c.text, "n", buf, sizeof buf, &cut), 1) << c.text;
        EXPECT_EQ(cut, c.value == nullptr) << c.text;
        // The buffer is checked only for well-formed rows, since nothing is promised about what a
        // malformed value leaves behind.
        if (c.value) EXPECT_STREQ(buf, c.value) << c.text;
        // The bounded reader reports malformed text as -1 instead of a flag, so a caller cannot
        // mistake it for a good value.
        EXPECT_EQ(json_read_bounded_string(c.text, "n", buf, sizeof buf, 100), c.value ? 1 : -1) << c.text;
    }
    // An escape counts as the one character it stands for.
    char buf[16];
    EXPECT_EQ(json_read_bounded_string(R"({"n":"\ud83d\ude00\u00e9"})", "n", buf, sizeof buf, 2), 1);
    EXPECT_EQ(json_read_bounded_string(R"({"n":"\ud83d\ude00\u00e9"})", "n", buf, sizeof buf, 1), -1);
}

// A value cut at the buffer never ends in half a character.
TEST(JsonRead, CutsFallBetweenCharacters) {
    // Each row passes a size smaller than the value needs. One byte of the size always goes to the
    // NUL, so the room for text is size minus 1.
    struct {
        const char* text;
        size_t size;
        const char* value;
    } cases[] = {
        {"{\"n\":\"\xC3\xA9\xC3\xA9\"}", 4, "\xC3\xA9"},
        {"{\"n\":\"a\xF0\x9F\x98\x80\"}", 4, "a"},
        {R"({"n":"a\u20acb"})", 3, "a"},
        {R"({"n":"a\u20acb"})", 5, "a\xE2\x82\xAC"},
        {R"({"n":"\ud83d\ude00"})", 4, ""},
        {"{\"n\":{\"a\":\"\xC3\xA9\"}}", 8, "{\"a\":\""},  // a nested value's text too
        {"{\"n\":\"abcde\\\xC3\xA9\"}", 7, "abcde"},  // an escaped character in lenient text
    };
    for (auto& c : cases) {
        // buf has 8 bytes, but each row passes its own smaller size, so only that many bytes may
        // be written.
        char buf[8];
        bool cut = false;
        // Every row is found and cut. The cut flag is set whether the loss falls inside text, an
        // escape or nested raw text.
        EXPECT_EQ(json_read_string(c.text, "n", buf, c.size, &cut), 1) << c.text;
        EXPECT_TRUE(cut) << c.text;
        EXPECT_STREQ(buf, c.value) << c.text;
    }
}

// A buffer of 5 holds at most 4 characters plus the NUL. A value of exactly 4 characters fits and
// is not flagged as cut.
TEST(JsonRead, StringTruncation) {
    char buf[5];
    bool cut = false;
    EXPECT_EQ(json_read_string(R"({"n":"abcdefgh"})", "n", buf, sizeof buf, &cut), 1);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_TRUE(cut);
    EXPECT_EQ(json_read_string(R"({"n":"abcd"})", "n", buf, sizeof buf, &cut), 1);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_FALSE(cut);
    // Raw number text is cut the same way as strings: 123456789 becomes "1234".
    EXPECT_EQ(json_read_string(R"({"n":123456789})", "n", buf, sizeof buf, &cut), 1);
    EXPECT_STREQ(buf, "1234");
    EXPECT_TRUE(cut);
    char none[1];
    // With a size of 0 there is no room even for a NUL, so nothing is written. The member still
    // reads as found and is marked cut.
    EXPECT_EQ(json_read_string(R"({"n":"abc"})", "n", none, 0, &cut), 1);
    EXPECT_TRUE(cut);
}

// 125 bytes is the longest name that can match: a 126-byte name reads as absent even when the
// member is there.
TEST(JsonRead, OverlongNameIsAbsent) {
    std::string name(126, 'n');
    std::string text = "{\"" + name + "\":\"v\"}";
    char buf[8];
    EXPECT_EQ(json_read_string(text.c_str(), name.c_str(), buf, sizeof buf), 0);
    name.resize(125);
    text = "{\"" + name + "\":\"v\"}";
    EXPECT_EQ(json_read_string(text.c_str(), name.c_str(), buf, sizeof buf), 1);
}

// The limit counts characters, not bytes. "café" is 4 characters in 5 bytes and passes a limit of
// 4, while "cafés" fails it. A value that passes the limit but does not fit the buffer (21
// characters into 16 bytes) is also -1, not cut. An absent member is 0.
TEST(JsonRead, BoundedString) {
    char buf[16];
    EXPECT_EQ(json_read_bounded_string(R"({"d":"café"})", "d", buf, sizeof buf, 4), 1);
    EXPECT_EQ(json_read_bounded_string(R"({"d":"cafés"})", "d", buf, sizeof buf, 4), -1);
    EXPECT_EQ(json_read_bounded_string(R"({"d":"0123456789abcdefXYZ"})", "d", buf, sizeof buf, 100), -1);
    EXPECT_EQ(json_read_bounded_string(R"({"x":"a"})", "d", buf, sizeof buf, 4), 0);
    char none[1] = {'x'};
    EXPECT_EQ(json_read_bounded_string(R"({"d":""})", "d", none, 0, 4), -1);  // no room even for the NUL
    // The count is of UTF-8 characters. 1 + 2 + 3 + 4 bytes make 4 characters.
    EXPECT_EQ(json_count_chars("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);
}

// The fallback of -7 comes back for null, "null", an empty string and a missing member. Text that
// is present but not numeric ("abc") gives 0 instead. Quoted and fractional numbers keep their
// integer part (12.7 gives 12). Values beyond the 64-bit range are clamped, so
// 99999999999999999999 gives INT64_MAX.
TEST(JsonRead, IntegerTable) {
    struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {R"({"amount_cents":-1250})", -1250},
        {R"({"amount_cents":"12.5"})", 12},
        {R"({"amount_cents":12.7})", 12},
        {R"({"amount_cents":"42"})", 42},
        {R"({"amount_cents":null})", -7},
        {R"({"amount_cents":"null"})", -7},
        {R"({"amount_cents":""})", -7},
        {R"({"other":5})", -7},
        {R"({"amount_cents":"abc"})", 0},
        {R"({"amount_cents":9223372036854775807})", INT64_MAX},
        {R"({"amount_cents":99999999999999999999})", INT64_MAX},
        {R"({"amount_cents":-9223372036854775808})", INT64_MIN},
    };
    for (auto& c : cases) EXPECT_EQ(json_read_int(c.text, "amount_cents", -7), c.value) << c.text;
}

// Only the exact lowercase words, the numbers 1 and 0, and the quoted "true", "false" and "1" are
// read. Anything else, including "TRUE", "yes", null and the word truest, gives the fallback -1.
TEST(JsonRead, BooleanTable) {
    struct {
        const char* text;
        int value;
    } cases[] = {
        {R"({"b":true})", 1},  {R"({"b":"true"})", 1}, {R"({"b":1})", 1},      {R"({"b":"1"})", 1},
        {R"({"b":false})", 0}, {R"({"b":"false"})", 0}, {R"({"b":0})", 0},    {R"({"b":"yes"})", -1},
        {R"({"b":null})", -1}, {R"({"x":true})", -1},   {R"({"b":truest})", -1}, {R"({"b":"TRUE"})", -1},
    };
    for (auto& c : cases) EXPECT_EQ(json_read_bool(c.text, "b", -1), c.value) << c.text;
}

TEST(JsonRead, IntegerArrays) {
    int64_t out[8];
    // The return value is the number of elements stored. A quoted "4" is read as a number.
    ASSERT_EQ(json_read_int_array(R"({"ids":[3,"4",-5]})", "ids", out, 8), 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], -5);
    // Each element is one value: nested ones and words are skipped, 1.5 is 1.
    ASSERT_EQ(json_read_int_array(R"({"x":[9],"ids":[[7,8],1.5,{"a":2},"x9",true,6]})", "ids", out, 8), 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 6);
    // The last argument caps how many elements are stored. Here 2 of the 4 are taken.
    EXPECT_EQ(json_read_int_array(R"({"ids":[1,2,3,4]})", "ids", out, 2), 2u);
    EXPECT_EQ(json_read_int_array(R"({"ids":5})", "ids", out, 8), 0u);
    EXPECT_EQ(json_read_int_array(R"({"ids":[]})", "ids", out, 8), 0u);
    // An array left open at the end of the text yields the elements read before the text ran out.
    EXPECT_EQ(json_read_int_array("{\"ids\":[ 1 ,\n 2", "ids", out, 8), 2u);
    EXPECT_EQ(json_read_int_array(R"({"x":[1]})", "ids", out, 8), 0u);
    EXPECT_EQ(json_read_int_array(R"({"x":{"ids":[1]}})", "ids", out, 8), 0u);
}

TEST(JsonRead, StringArrays) {
    std::vector<std::string> out;
    // Non-string elements (1 and null) are skipped and escapes are decoded. The return is the
    // count appended to out, which is why out is cleared between reads.
    EXPECT_EQ(json_read_string_array(R"({"samples":[1,"01/13/2024",null,"a\"b\u00e9"]})", "samples", out, 8), 2);
    EXPECT_EQ(out, (std::vector<std::string>{"01/13/2024", "a\"b\xC3\xA9"}));
    out.clear();
    EXPECT_EQ(json_read_string_array(R"({"samples":["a","b","c"]})", "samples", out, 2), 2);
    EXPECT_EQ(json_read_string_array(R"({"samples":[]})", "samples", out, 8), 0);
    // A value that is not an array, and a member that is not there, both give -1. An empty array
    // gives 0.
    EXPECT_EQ(json_read_string_array(R"({"samples":"[x]"})", "samples", out, 8), -1);
    EXPECT_EQ(json_read_string_array(R"({"memo":"\"samples\":[\"x\"]"})", "samples", out, 8), -1);
    out.clear();
    // A null name reads the top-level array itself.
    EXPECT_EQ(json_read_string_array(R"(["top","level"])", nullptr, out, 8), 2);
    EXPECT_EQ(out.back(), "level");
}

TEST(JsonRead, ObjectArrays) {
    // The newline inside the raw string checks that white space between elements is allowed.
    const char* text = R"({"date":1,"splits":[{"a":1,"m":{"x":2}}, {"a":2}
,{"a":3}],"after":1})";
    JsonObjectArray it;
    // The last argument of json_array_open caps how many elements json_array_next will hand out.
    ASSERT_TRUE(json_array_open(it, text, "splits", 10));
    std::vector<std::string> got;
    std::string elem;
    while (json_array_next(it, elem)) got.push_back(elem);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], R"({"a":1,"m":{"x":2}})");
    EXPECT_EQ(got[2], R"({"a":3})");
    // An element can be passed straight back into the member readers.
    EXPECT_EQ(json_read_int(got[1].c_str(), "a", 0), 2);

    ASSERT_TRUE(json_array_open(it, text, "splits", 2));
    int n = 0;
    while (json_array_next(it, elem)) n++;
    EXPECT_EQ(n, 2);

    // A null array does not open, and json_array_next on the failed iterator keeps returning
    // false.
    EXPECT_FALSE(json_array_open(it, R"({"splits":null})", "splits", 10));
    EXPECT_FALSE(json_array_next(it, elem));
    EXPECT_FALSE(json_array_open(it, R"({"x":1})", "splits", 10));

    ASSERT_TRUE(json_array_open(it, R"({"s":[{"a":1},5,{"a":2}]})", "s", 10));
    EXPECT_TRUE(json_array_next(it, elem));
    // The walk stops at the first element that is not an object. The later {"a":2} is never
    // reached.
    EXPECT_FALSE(json_array_next(it, elem));  // a non-object ends the walk

    ASSERT_TRUE(json_array_open(it, R"({"s":[{"a":1},{"a":{"b":2})", "s", 10));
    EXPECT_TRUE(json_array_next(it, elem));
    EXPECT_FALSE(json_array_next(it, elem));  // the unclosed element is never handed out
    ASSERT_TRUE(json_array_open(it, R"({"s":[{"a":[1}]}})", "s", 10));
    EXPECT_FALSE(json_array_next(it, elem));  // nor one closed by a bracket

    // Any JSON white space separates elements.
    ASSERT_TRUE(json_array_open(it, "{\"lines\":[{\"a\":1} ,\r\n\t{\"a\":2}\t]}", "lines", 10));
    n = 0;
    while (json_array_next(it, elem)) n++;
    EXPECT_EQ(n, 2);

    // An element ends at its own closing brace, whatever its strings hold.
    ASSERT_TRUE(json_array_open(it, R"({"s":[{"m":"paid {x} or }","a":1},{"m":"{","a":2}]})", "s", 10));
    got.clear();
    while (json_array_next(it, elem)) got.push_back(elem);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], R"({"m":"paid {x} or }","a":1})");
    EXPECT_EQ(json_read_int(got[1].c_str(), "a", 0), 2);

    // The array of the object itself, not one of the same name further in.
    EXPECT_FALSE(json_array_open(it, R"({"x":{"s":[{"a":1}]}})", "s", 10));
    ASSERT_TRUE(json_array_open(it, R"([{"a":1},{"a":2}])", nullptr, 10));
    n = 0;
    while (json_array_next(it, elem)) n++;
    EXPECT_EQ(n, 2);
}

// Values are percent-decoded, and '+' reads as a space. Names are matched whole, so "xq" is not
// "q", and the first "q" wins. An empty value is found, while a name with no '=' is not. Broken
// percent escapes stay literal. A long value is cut to 15 bytes in a 16-byte buffer and still
// returns 1.
TEST(QueryRead, StringTable) {
    struct {
        const char* query;
        const char* name;
        int found;
        const char* value;
    } cases[] = {
        {"q=a%20b+c", "q", 1, "a b c"},
        {"xq=1&q=2", "q", 1, "2"},
        {"xq=1", "q", 0, ""},
        {"a=1&q=first&q=second", "q", 1, "first"},
        {"q=", "q", 1, ""},
        {"q=%zz%4", "q", 1, "%zz%4"},
        {"q=%41%6a", "q", 1, "Aj"},
        {"q", "q", 0, ""},
        {"", "q", 0, ""},
        {"q=0123456789abcdefghij", "q", 1, "0123456789abcde"},
    };
    for (auto& c : cases) {
        char buf[16] = "junk";
        EXPECT_EQ(query_read_string(c.query, c.name, buf, sizeof buf), c.found) << c.query;
        EXPECT_STREQ(buf, c.value) << c.query;
    }
}

TEST(QueryRead, Integers) {
    EXPECT_EQ(query_read_int("limit=50&offset=100", "offset", 7), 100);
    EXPECT_EQ(query_read_int("limit=50", "offset", 7), 7);
    // Leading digits are read and the rest is ignored: "-3x" gives -3.
    EXPECT_EQ(query_read_int("offset=-3x", "offset", 7), -3);
    int64_t out[4];
    // Empty values are skipped and %32 decodes to 2. The cap of 4 stops before 5, and the x member
    // is ignored.
    ASSERT_EQ(query_read_int_list("id=1&x=9&id=&id=%32&id=3&id=4&id=5", "id", out, 4), 4u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(query_read_int_list("xid=1", "id", out, 4), 0u);
}

// The prefix must end at a '/' or at the end of the path, so "/api/accountsfoo" does not match.
// The id is 0 when the segment is missing, not all digits, or too large. As a result, "/0" cannot
// be told apart from an invalid id. The rest starts at the next '/' after the id segment, even
// when that segment is not a number.
TEST(PathRead, Table) {
    struct {
        const char* path;
        const char* prefix;
        int64_t id;
        const char* rest;
        bool match;
    } cases[] = {
        {"/api/accounts/12/merge", "/api/accounts", 12, "/merge", true},
        {"/api/accounts/12", "/api/accounts", 12, "", true},
        {"/api/accounts/12x", "/api/accounts", 0, "", true},
        {"/api/accounts", "/api/accounts", 0, "", true},
        {"/api/accounts/", "/api/accounts", 0, "", true},
        {"/api/accounts/0", "/api/accounts", 0, "", true},
        {"/api/accounts/x/merge", "/api/accounts", 0, "/merge", true},
        {"/api/accountsfoo/1", "/api/accounts", 0, "", false},
        {"/api/invoices/12/email", "/api/invoices", 12, "/email", true},
        {"/api/accounts/99999999999999999999", "/api/accounts", 0, "", true},
        {"/api/acc", "/api/accounts", 0, "", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(path_read_id(c.path, c.prefix), c.id) << c.path;
        EXPECT_STREQ(path_rest(c.path, c.prefix), c.rest) << c.path;
        EXPECT_EQ(path_prefix_match(c.path, c.prefix), c.match) << c.path;
    }
}

}  // namespace
}  // namespace kesta
