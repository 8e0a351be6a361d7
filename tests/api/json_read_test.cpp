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

TEST(JsonRead, StringTable) {
    const StringCase cases[] = {
        {R"({"name":"Acme"})", "name", 1, "Acme"},
        {R"({"memo":"name","name":"x"})", "name", 0, ""},  // first occurrence is inside memo's value
        {R"({"name" :  "spaced"})", "name", 1, "spaced"},
        {"{\"name\"\t:\t\"tabs\"}", "name", 1, "tabs"},
        {R"({"name":null})", "name", 1, ""},
        {R"({"name":"a\"b\\c\/d\ne\rf\tg"})", "name", 1, "a\"b\\c/d\ne\rf\tg"},
        {R"({"name":"\u00e9"})", "name", 1, "u00e9"},
        {R"({"name":"ends\)", "name", 1, "ends\\"},
        {R"({"name":"unterminated)", "name", 1, "unterminated"},
        {R"({"name":42})", "name", 1, "42"},
        {"{\"name\":  12 \r\n}", "name", 1, "12"},
        {R"({"name":true,"x":1})", "name", 1, "true"},
        {R"({"name":})", "name", 0, ""},
        {R"({"name"})", "name", 0, ""},
        {R"({"name" "x"})", "name", 0, ""},
        {R"({"other":"x"})", "name", 0, ""},
        {R"({"outer":{"name":"deep"}})", "name", 1, "deep"},
        {"", "name", 0, ""},
    };
    for (const StringCase& c : cases) {
        char buf[64] = "junk";
        EXPECT_EQ(json_read_string(c.text, c.name, buf, sizeof buf), c.found) << c.text;
        EXPECT_STREQ(buf, c.value) << c.text;
    }
    char buf[8];
    EXPECT_EQ(json_read_string(nullptr, "name", buf, sizeof buf), 0);
}

TEST(JsonRead, StringTruncation) {
    char buf[5];
    bool cut = false;
    EXPECT_EQ(json_read_string(R"({"n":"abcdefgh"})", "n", buf, sizeof buf, &cut), 1);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_TRUE(cut);
    EXPECT_EQ(json_read_string(R"({"n":"abcd"})", "n", buf, sizeof buf, &cut), 1);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_FALSE(cut);
    EXPECT_EQ(json_read_string(R"({"n":123456789})", "n", buf, sizeof buf, &cut), 1);
    EXPECT_STREQ(buf, "1234");
    EXPECT_TRUE(cut);
    char none[1];
    EXPECT_EQ(json_read_string(R"({"n":"abc"})", "n", none, 0, &cut), 1);
    EXPECT_TRUE(cut);
}

TEST(JsonRead, OverlongNameIsAbsent) {
    std::string name(126, 'n');
    std::string text = "{\"" + name + "\":\"v\"}";
    char buf[8];
    EXPECT_EQ(json_read_string(text.c_str(), name.c_str(), buf, sizeof buf), 0);
    name.resize(125);
    text = "{\"" + name + "\":\"v\"}";
    EXPECT_EQ(json_read_string(text.c_str(), name.c_str(), buf, sizeof buf), 1);
}

TEST(JsonRead, BoundedString) {
    char buf[16];
    EXPECT_EQ(json_read_bounded_string(R"({"d":"café"})", "d", buf, sizeof buf, 4), 1);
    EXPECT_EQ(json_read_bounded_string(R"({"d":"cafés"})", "d", buf, sizeof buf, 4), -1);
    EXPECT_EQ(json_read_bounded_string(R"({"d":"0123456789abcdefXYZ"})", "d", buf, sizeof buf, 100), -1);
    EXPECT_EQ(json_read_bounded_string(R"({"x":"a"})", "d", buf, sizeof buf, 4), 0);
    char none[1] = {'x'};
    EXPECT_EQ(json_read_bounded_string(R"({"d":""})", "d", none, 0, 4), -1);  // no room even for the NUL
    EXPECT_EQ(json_count_chars("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);
}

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
    ASSERT_EQ(json_read_int_array(R"({"ids":[3,"4",-5]})", "ids", out, 8), 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], -5);
    EXPECT_EQ(json_read_int_array(R"({"ids":[1,2,3,4]})", "ids", out, 2), 2u);
    EXPECT_EQ(json_read_int_array(R"({"ids":5})", "ids", out, 8), 0u);
    EXPECT_EQ(json_read_int_array(R"({"ids":[]})", "ids", out, 8), 0u);
    EXPECT_EQ(json_read_int_array(R"({"ids":[ 1 ,\n 2)", "ids", out, 8), 2u);
    EXPECT_EQ(json_read_int_array(R"({"x":[1]})", "ids", out, 8), 0u);
}

TEST(JsonRead, ObjectArrays) {
    const char* text = R"({"date":1,"splits":[{"a":1,"m":{"x":2}}, {"a":2}
,{"a":3}],"after":1})";
    JsonObjectArray it;
    ASSERT_TRUE(json_array_open(it, text, "splits", 10));
    std::vector<std::string> got;
    std::string elem;
    while (json_array_next(it, elem)) got.push_back(elem);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], R"({"a":1,"m":{"x":2}})");
    EXPECT_EQ(got[2], R"({"a":3})");
    EXPECT_EQ(json_read_int(got[1].c_str(), "a", 0), 2);

    ASSERT_TRUE(json_array_open(it, text, "splits", 2));
    int n = 0;
    while (json_array_next(it, elem)) n++;
    EXPECT_EQ(n, 2);

    EXPECT_FALSE(json_array_open(it, R"({"splits":null})", "splits", 10));
    EXPECT_FALSE(json_array_next(it, elem));
    EXPECT_FALSE(json_array_open(it, R"({"x":1})", "splits", 10));

    ASSERT_TRUE(json_array_open(it, R"({"s":[{"a":1},5,{"a":2}]})", "s", 10));
    EXPECT_TRUE(json_array_next(it, elem));
    EXPECT_FALSE(json_array_next(it, elem));  // a non-object ends the walk

    ASSERT_TRUE(json_array_open(it, R"({"s":[{"a":1},{"a":{"b":2})", "s", 10));
    EXPECT_TRUE(json_array_next(it, elem));
    EXPECT_FALSE(json_array_next(it, elem));  // the unclosed element is never handed out

    const char* tabbed = "{\"lines\":[{\"a\":1},\r\n\t{\"a\":2}]}";
    ASSERT_TRUE(json_array_open(it, tabbed, "lines", 10));
    n = 0;
    while (json_array_next(it, elem)) n++;
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(json_array_open(it, tabbed, "lines", 10, true));
    n = 0;
    while (json_array_next(it, elem)) n++;
    EXPECT_EQ(n, 2);
}

TEST(JsonRead, TextBeforeArray) {
    const char* text = R"({"memo":"top","splits":[{"memo":"inner"}]})";
    char buf[16];
    std::string head = json_text_before(text, "splits");
    ASSERT_EQ(json_read_string(head.c_str(), "memo", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "top");
    EXPECT_EQ(json_text_before(text, "none"), text);
    const char* late = R"({"splits":[{"memo":"inner"}],"memo":"top"})";
    EXPECT_EQ(json_read_string(json_text_before(late, "splits").c_str(), "memo", buf, sizeof buf), 0);
}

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
    EXPECT_EQ(query_read_int("offset=-3x", "offset", 7), -3);
    int64_t out[4];
    ASSERT_EQ(query_read_int_list("id=1&x=9&id=&id=%32&id=3&id=4&id=5", "id", out, 4), 4u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(query_read_int_list("xid=1", "id", out, 4), 0u);
}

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
