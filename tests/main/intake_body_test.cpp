// Request bodies through the whole intake to the real routes of a company
// file, as a script would send them: what is not JSON in UTF-8 is refused
// before anything runs, and what is JSON reads by its structure, whatever the
// order of its members or the text inside its values.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "db/company_seed.h"
#include "main/intake.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

// Sends request bodies through intake_receive to the real account, transaction and journal routes
// of a test company database, and checks both the answer and the stored rows. send builds an
// IntakeInput the way a host would, with a heap copy of the body followed by a NUL, and expects
// every request to be answered at once. The fixture clears the host, calls set_bookkeeping(false)
// and inserts two accounts whose ids the tests use. The cases show that bodies that are not JSON
// or not UTF-8 are refused before any route runs, and that deep nesting, a byte order mark, member
// order and Unicode escapes are read correctly.
struct Answer {
    unsigned status;
    std::string body;
};

Answer send(const char* method, const std::string& path, const std::string& body) {
    IntakeInput in;
    in.method = method;
    // uri points into path's buffer, which lives until send returns, past the call that reads it.
    in.uri = path.c_str();
    if (!body.empty()) {
        // An empty body leaves in.body unset, so a GET is sent with no body rather than an empty
        // one.
        in.body_len = body.size();
        in.body = static_cast<char*>(malloc(body.size() + 1));
        // body_len excludes the extra NUL byte, so a NUL inside the body (the "NUL byte" case)
        // stays part of the data.
        memcpy(in.body, body.data(), body.size());
        in.body[body.size()] = '\0';
    }
    IntakeReply reply;
    EXPECT_EQ(intake_receive(in, reply), kIntakeAnswered);
    // A reply without a body reads as an empty string.
    return {reply.status, reply.resp.body ? std::string(reply.resp.body, reply.resp.len) : ""};
}

class IntakeBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        intake_set_host(nullptr);
        set_bookkeeping(false);
        checking_ = account("Checking", "asset");
        food_ = account("Food", "expense");
    }
    int64_t account(const std::string& name, const char* type) {
        // name and type are pasted into the SQL text, so they must not contain a single quote;
        // last_id gives the new row's id.
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co_.last_id();
    }
    std::string id(int64_t v) { return std::to_string(v); }
    test::Company co_;
    int64_t checking_ = 0, food_ = 0;
};

TEST_F(IntakeBodyTest, BadBodiesAreRefusedAndChangeNothing) {
    const std::string not_json = R"({"error":"request body is not valid JSON"})";
    const std::string not_utf8 = R"({"error":"request body is not valid UTF-8"})";
    struct {
        const char* what;
        std::string body;
        unsigned status;
        std::string answer;
    } cases[] = {
        {"not JSON at all", R"({"name":[)", 400, not_json},
        {"truncated", R"({"name":"Acme")", 400, not_json},
        {"trailing garbage", R"({"name":"Acme"} and more)", 400, not_json},
        {"two values", R"({"name":"A"}{"name":"B"})", 400, not_json},
        {"trailing comma", R"({"name":"Acme",})", 400, not_json},
        {"single quotes", R"({'name':'Acme'})", 400, not_json},
        {"white space only", "  \n", 400, not_json},
        {"raw control byte", "{\"name\":\"Ac\x01me\"}", 400, not_json},
        {"NUL byte", std::string("{\"name\":\"Ac\0me\"}", 15), 400, not_json},
        {"deep and unclosed", R"({"name":"Acme","x":)" + std::string(100000, '['), 400, not_json},
        {"Latin-1", "{\"name\":\"Caf\xE9\"}", 400, not_utf8},
        {"overlong form", "{\"name\":\"\xC0\xAF\"}", 400, not_utf8},
        {"surrogate as UTF-8", "{\"name\":\"\xED\xA0\x80\"}", 400, not_utf8},
        {"Latin-1 after a fault", "{\"name\":\"Caf\xE9", 400, not_utf8},
        // Well-formed JSON: the handler's own refusals.
        {"empty object", "{}", 400, R"({"error":"name required"})"},
        {"a list", R"(["Acme"])", 400, R"({"error":"name required"})"},
        {"NUL escaped", R"({"name":"Ac\u0000me"})", 400, R"({"error":"Account name must be 200 characters or fewer"})"},
        {"lone surrogate escaped", R"({"name":"\ud83d"})", 400,
         R"({"error":"Account name must be 200 characters or fewer"})"},
    };
    // A full dump of the rows before and after each case shows that a refused body leaves no
    // partial write. "Latin-1 after a fault" is also truncated JSON, yet it gets the UTF-8 answer,
    // so that check wins over the JSON one.
    for (auto& c : cases) {
        std::string before = test::dump_rows();
        Answer a = send("POST", "/api/accounts", c.body);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.body, c.answer) << c.what;
        EXPECT_EQ(test::dump_rows(), before) << c.what << " changed the file";
    }
    // The check comes before any route runs, whatever the route.
    std::string before = test::dump_rows();
    // The same truncated body gets the not-JSON answer on every path, including one with no route,
    // so the check runs before routing.
    for (const char* path : {"/api/transactions", "/api/journal", "/api/nothing", "/api/cloud/job"})
        EXPECT_EQ(send("POST", path, "{\"a\":").body, not_json) << path;
    EXPECT_EQ(test::dump_rows(), before);
}

TEST_F(IntakeBodyTest, DeepButWellFormedBodiesAreServed) {
    // 100000 levels of nesting are served. "Deep and unclosed" is therefore refused for being
    // unclosed, not for its depth.
    std::string body = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"name":"Deep"})";
    Answer a = send("POST", "/api/accounts", body);
    EXPECT_EQ(a.status, 201u) << a.body;
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM accounts WHERE name='Deep'"), "1");
}

TEST_F(IntakeBodyTest, AByteOrderMarkIsDropped) {
    // The three leading bytes are the UTF-8 byte order mark; the account is created as if they
    // were absent.
    Answer a = send("POST", "/api/accounts", "\xEF\xBB\xBF{\"name\":\"Marked\"}");
    EXPECT_EQ(a.status, 201u) << a.body;
    EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM accounts WHERE name='Marked'"), "1");
}

// Member order, and text inside values, never change what is read.
TEST_F(IntakeBodyTest, MembersAreReadByStructure) {
    // The memo's text equals a member name and comes before amount_cents. The stored memo and
    // amount show that values are found by key, not by searching the text.
    Answer a = send("POST", "/api/transactions",
                    R"({"memo":"amount_cents","date":20240105,"amount_cents":-500,"account_id":)" + id(checking_) + "}");
    ASSERT_EQ(a.status, 201u) << a.body;
    std::string tx = co_.scalar("SELECT MAX(id) FROM transactions");
    EXPECT_EQ(co_.scalar("SELECT memo FROM transactions WHERE id=" + tx), "amount_cents");
    EXPECT_EQ(co_.scalar("SELECT amount_cents FROM splits WHERE tx_id=" + tx + " AND account_id=" + id(checking_)),
              "-500");

    co_.exec("INSERT INTO names(name) VALUES('Grocer')");
    std::string grocer = id(co_.last_id());
    // The split memos hold braces, brackets and an escaped quote, and name_id follows the array,
    // so only real JSON structure tells where each value ends.
    a = send("POST", "/api/journal",
             R"({"date":20240106,"memo":"Entry","splits":[{"account_id":)" + id(food_) +
                 R"(,"amount_cents":700,"memo":"paid {x} or }"},{"memo":"\"}]","account_id":)" + id(checking_) +
                 R"(,"amount_cents":-700}],"name_id":)" + grocer + "}");
    ASSERT_EQ(a.status, 201u) << a.body;
    tx = co_.scalar("SELECT MAX(id) FROM transactions");
    EXPECT_EQ(co_.scalar("SELECT name_id FROM transactions WHERE id=" + tx), grocer);
    EXPECT_EQ(co_.scalar("SELECT group_concat(memo,'|') FROM (SELECT memo FROM splits WHERE tx_id=" + tx +
                         " ORDER BY id)"),
              "paid {x} or }|\"}]");
}

// A name sent escaped or as raw UTF-8 reads back as the same text.
TEST_F(IntakeBodyTest, UnicodeRoundTrip) {
    const std::string want = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
    // Lowercase escapes with a surrogate pair, uppercase escapes and raw UTF-8 must all store and
    // list as the same bytes.
    for (const std::string& sent : {std::string(R"(Caf\u00e9 \ud83d\ude00)"), std::string(R"(Caf\u00E9 \uD83D\uDE00)"),
                                    want}) {
        Answer a = send("POST", "/api/accounts", R"({"name":")" + sent + R"(","parent_id":)" + id(food_) + "}");
        ASSERT_EQ(a.status, 201u) << sent << " " << a.body;
        int64_t made = nlohmann::json::parse(a.body)["id"];
        Answer list = send("GET", "/api/accounts", "");
        ASSERT_EQ(list.status, 200u);
        std::string got;
        // The new account is found by the id returned from the POST, not by its name.
        for (const auto& acc : nlohmann::json::parse(list.body))
            if (acc["id"] == made) got = acc["name"];
        EXPECT_EQ(got, want) << sent;
        EXPECT_EQ(co_.scalar("SELECT name FROM accounts WHERE id=" + id(made)), want) << sent;
        co_.exec("DELETE FROM accounts WHERE id=" + id(made));  // names are unique among siblings
    }
}

}  // namespace
}  // namespace kesta
