// The recent-companies list: its tolerant reader and its file, putting a
// company at the top (one entry per file, however it is spelled), the
// start-up pruning and the page's messages that edit it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "main/fake_host.h"
#include "main/recent.h"

namespace kesta {
namespace {

using test::HostFixture;

// Keeps only each entry's path, in list order, so the ordering tests can compare whole lists
// without caring about names or roles.
std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& e : recent_list()) out.push_back(e.path);
    return out;
}

// Returns the saved list's raw text from the app-data folder, so a test can check what was written
// to disk and not just what is in memory.
std::string recent_file(const std::string& app_data) { return test::read_text(app_data + "/recent.json"); }

TEST(RecentFile, ReadsEveryFormTolerantly) {
    struct Case {
        const char* text;
        std::vector<RecentCompany> want;
    };
    // Each case pairs a raw file text with the entries expected in order; an entry with no role
    // key in the text comes back with an empty role.
    const Case cases[] = {
        {"[{\"path\":\"/a.kesta\",\"name\":\"A\"},{\"path\":\"kesta-cloud:x\",\"name\":\"C\",\"role\":\"viewer\"}]\n",
         {{"/a.kesta", "A", ""}, {"kesta-cloud:x", "C", "viewer"}}},
        // the older form: a plain array of paths
        {"[\"/a.kesta\", \"/b.kesta\"]", {{"/a.kesta", "", ""}, {"/b.kesta", "", ""}}},
        // text before the array, white space, other keys of any kind skipped
        {"junk [ {\"x\":1, \"path\" : \"/a\", \"y\":{\"path\":\"no\"}, \"name\":\"N\"} ,\n\t\"/b\" ]",
         {{"/a", "N", ""}, {"/b", "", ""}}},
        // a backslash takes the next character as it is; no other decoding
        {"[{\"path\":\"/q\\\"uote\\\\d\\n\",\"name\":\"\\u0041\"}]", {{"/q\"uote\\dn", "u0041", ""}}},
        // elements without a path are dropped; an unfinished array ends the list
        {"[{\"name\":\"none\"},{\"path\":\"\"},{\"path\":\"/a\"},{\"path\":\"/b\"", {{"/a", "", ""}, {"/b", "", ""}}},
        // a closing brace that closes nothing is stepped over (reading once never ended on it)
        {"[{\"path\":\"/a\"}},\"/b\"]", {{"/a", "", ""}, {"/b", "", ""}}},
        {"[}", {}},
        {"no array here", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<RecentCompany> got = recent_parse(c.text);
        // The size is asserted first so the loop below never indexes past the end of want.
        // Streaming c.text names the case that failed.
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].path, c.want[i].path) << c.text;
            EXPECT_EQ(got[i].name, c.want[i].name) << c.text;
            EXPECT_EQ(got[i].role, c.want[i].role) << c.text;
        }
    }
    // at most eight, each field cut to its length in characters
    std::string many = "[";
    // Builds ["/f0","/f1",…,"/f9"]; the i ? "," : "" puts a comma before every entry except the
    // first, giving ten paths against the limit of eight.
    for (int i = 0; i < 10; i++) many += (i ? "," : "") + std::string("\"/f") + std::to_string(i) + "\"";
    EXPECT_EQ(recent_parse((many + "]").c_str()).size(), 8u);
    std::string long_name;
    // Each "é" is two bytes in UTF-8, so the name is 200 characters and 400 bytes. The role
    // "bookkeeper-extra-long" has 21 characters and is expected back as its first 15.
    for (int i = 0; i < 200; i++) long_name += "é";
    auto cut = recent_parse(("[{\"path\":\"/a\",\"name\":\"" + long_name + "\",\"role\":\"bookkeeper-extra-long\"}]").c_str());
    ASSERT_EQ(cut.size(), 1u);
    // The limit is counted in characters through host_utf8_chars, not in bytes. A byte cut could
    // split an "é" in half.
    EXPECT_EQ(host_utf8_chars(cut[0].name.c_str()), 127u);
    EXPECT_EQ(cut[0].role, "bookkeeper-extr");
}

TEST(RecentFile, WritesOneLineEscapingOnlyQuoteAndBackslash) {
    // The first path has a backslash and quotes and the name holds a raw tab. Its role is empty,
    // so the expected text below leaves the role key out entirely.
    std::vector<RecentCompany> list = {{"/b\\s \"q\".kesta", "Tab\there", ""}, {"kesta-cloud:id", "Shared", "owner"}};
    std::string text = recent_format(list);
    EXPECT_EQ(text,
              "[{\"path\":\"/b\\\\s \\\"q\\\".kesta\",\"name\":\"Tab\there\"},"
              "{\"path\":\"kesta-cloud:id\",\"name\":\"Shared\",\"role\":\"owner\"}]\n");
    // Parsing the written text must give back the exact path and name, including the backslash and
    // quotes.
    std::vector<RecentCompany> back = recent_parse(text.c_str());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].path, list[0].path);
    EXPECT_EQ(back[0].name, list[0].name);
    EXPECT_EQ(back[1].role, "owner");
    // An empty list is still written as a valid array with its newline.
    EXPECT_EQ(recent_format({}), "[]\n");
}

// These cases accept upper and lower case hex and version digits 1 and 4. They reject 0 and 9,
// accept variant a, b and 8 and reject c. Exactly 36 characters with a dash at position 8 are
// needed.
TEST(RecentUuid, ChecksTheSharedCompanyIdText) {
    const struct {
        const char* id;
        bool ok;
    } cases[] = {
        {"123e4567-e89b-42d3-a456-426614174000", true},
        {"123E4567-E89B-42D3-B456-426614174000", true},
        {"123e4567-e89b-12d3-8456-426614174000", true},
        {"123e4567-e89b-92d3-a456-426614174000", false},  // version digit 9
        {"123e4567-e89b-02d3-a456-426614174000", false},  // version digit 0
        {"123e4567-e89b-42d3-c456-426614174000", false},  // variant c
        {"123e4567-e89b-42d3-a456-42661417400", false},   // 35 characters
        {"123e4567-e89b-42d3-a456-4266141740000", false}, // 37
        {"123e4567ae89b-42d3-a456-426614174000", false},  // no dash at 8
        {"123e4567-e89b-42d3-a456-42661417400g", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host_uuid_text_ok(c.id), c.ok) << c.id;
}

// The fixture gives each test a directory (dir_), an app-data folder (app_data_) and make_company
// for creating real company files.
class Recent : public HostFixture {};

TEST_F(Recent, TheSameFileUnderAnotherSpellingMovesToTheTopInsteadOfBeingAddedTwice) {
    std::string books = make_company("Books.kesta", "Books");
    std::string other = make_company("Other.kesta", "Other");
    std::string lower = make_company("books.kesta", "lower");  // another file on Linux
    // The link points at Books.kesta, so touching it must find the existing entry rather than add
    // a new one.
    ASSERT_EQ(symlink(books.c_str(), dir_.file("link.kesta").c_str()), 0);
    // The sub folder must exist for "./sub/../Books.kesta" to resolve to Books.kesta.
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0700), 0);

    recent_touch(books.c_str(), "Books", "");
    recent_touch(other.c_str(), "Other", "");
    // The entry keeps the path already stored for Books.kesta but takes the new name. The list
    // goes from other, books to books, other.
    recent_touch(dir_.file("link.kesta").c_str(), "By link", "");
    EXPECT_EQ(paths(), (std::vector<std::string>{books, other}));
    EXPECT_EQ(recent_list()[0].name, "By link");

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // Relative paths are resolved against the working directory, so the test moves into dir_ and
    // restores the old directory afterwards so later tests are not affected.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    recent_touch("Other.kesta", "Relative", "");
    // After the line above the order is other, books; this dotted spelling moves books back to the
    // top.
    recent_touch("./sub/../Books.kesta", "Dotted", "");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(paths(), (std::vector<std::string>{books, other}));

    recent_touch(lower.c_str(), "lower", "");
    // books.kesta differs from Books.kesta only in case, and is still added as a third, separate
    // entry at the top.
    EXPECT_EQ(paths(), (std::vector<std::string>{lower, books, other}));
    // saved each time, in the file's own form
    EXPECT_EQ(recent_parse(recent_file(app_data_).c_str()).size(), 3u);
}

TEST_F(Recent, ANinthCompanyPushesOutTheOldest) {
    std::vector<std::string> files;
    for (int i = 1; i <= 9; i++) {
        files.push_back(make_company("c" + std::to_string(i) + ".kesta", "C" + std::to_string(i)));
        recent_touch(files.back().c_str(), ("C" + std::to_string(i)).c_str(), "");
    }
    std::vector<std::string> got = paths();
    ASSERT_EQ(got.size(), 8u);
    // After c9 the list is c9 down to c2, so files[8] is first and files[1] is last.
    EXPECT_EQ(got.front(), files[8]);
    EXPECT_EQ(got.back(), files[1]);  // c1 went
    // Touching one already listed keeps eight and drops nothing else.
    recent_touch(files[4].c_str(), "C5", "");
    got = paths();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.front(), files[4]);
    EXPECT_EQ(got.back(), files[1]);
}

TEST_F(Recent, SharedCompaniesCompareWithoutRegardToCase) {
    recent_touch("kesta-cloud:123e4567-e89b-42d3-a456-426614174000", "One", "owner");
    // The same id written in upper case matches the first entry, and the later touch replaces its
    // name and role.
    recent_touch("KESTA-CLOUD:123E4567-E89B-42D3-A456-426614174000", "Again", "viewer");
    ASSERT_EQ(recent_list().size(), 1u);
    EXPECT_EQ(recent_list()[0].name, "Again");
    EXPECT_EQ(recent_list()[0].role, "viewer");
}

TEST_F(Recent, TheOldArrayOfPathsLoadsWithEmptyNamesAndStartUpDropsMissingFiles) {
    std::string a = make_company("a.kesta", "A");
    std::string gone = dir_.file("gone.kesta");
    std::ofstream(app_data_ + "/recent.json") << "[\"" << a << "\",\"" << gone
                                              << "\",\"kesta-cloud:123e4567-e89b-42d3-a456-426614174000\"]";
    // recent_load returns 0 when the file was read. Each entry in the older form has an empty
    // name.
    ASSERT_EQ(recent_load(), 0);
    ASSERT_EQ(recent_list().size(), 3u);
    for (const auto& e : recent_list()) EXPECT_EQ(e.name, "");

    // gone.kesta was never created, so it is dropped. The shared company is not a file and stays.
    recent_prune_missing();
    EXPECT_EQ(paths(), (std::vector<std::string>{a, "kesta-cloud:123e4567-e89b-42d3-a456-426614174000"}));
    // saved in the current form
    EXPECT_EQ(recent_file(app_data_),
              "[{\"path\":\"" + a + "\",\"name\":\"\"},"
              "{\"path\":\"kesta-cloud:123e4567-e89b-42d3-a456-426614174000\",\"name\":\"\"}]\n");

    // A missing or unreadable file leaves the list as it is.
    unlink((app_data_ + "/recent.json").c_str());
    // With no file, recent_load returns -1 and the two entries already in memory stay as they
    // were.
    EXPECT_EQ(recent_load(), -1);
    EXPECT_EQ(recent_list().size(), 2u);
}

TEST_F(Recent, AddAndRemoveMessagesRefuseWhatIsNotAFileAndKeepOtherWindowsChanges) {
    std::string a = make_company("a.kesta", "A");
    std::string b = make_company("b.kesta", "B");
    // Refused: a folder, a missing file, a shared-company path (upper-case prefix here),
    // ":memory:", an empty path and a message with no path.
    std::string refused[] = {
        "{\"path\":\"" + dir_.path() + "\",\"name\":\"folder\"}",
        "{\"path\":\"" + dir_.file("missing.kesta") + "\"}",
        "{\"path\":\"KESTA-CLOUD:123e4567-e89b-42d3-a456-426614174000\"}",
        "{\"path\":\":memory:\"}",
        "{\"path\":\"\"}",
        "{\"name\":\"no path\"}",
    };
    for (const std::string& m : refused) recent_add_message(m.c_str());
    EXPECT_TRUE(recent_list().empty());

    recent_add_message(("{\"path\":\"" + a + "\",\"name\":\"Alpha\"}").c_str());
    // Another window lists b in the file meanwhile: the next message reads it first.
    std::ofstream(app_data_ + "/recent.json") << "[{\"path\":\"" << b << "\",\"name\":\"B\"},{\"path\":\"" << a
                                              << "\",\"name\":\"Alpha\"}]";
    std::string c = make_company("c.kesta", "C");
    // The message reads the file first, so c goes on top of b, a as another window wrote them, not
    // on top of the lone a held in memory.
    recent_add_message(("{\"path\":\"" + c + "\"}").c_str());
    EXPECT_EQ(paths(), (std::vector<std::string>{c, b, a}));

    recent_remove_message("kesta-cloud:x");
    recent_remove_message("");
    // A 260-character path, an empty one and an unlisted shared one each match nothing, so all
    // three entries remain.
    recent_remove_message(std::string(260, 'x').c_str());
    EXPECT_EQ(paths().size(), 3u);
    recent_remove_message(b.c_str());
    EXPECT_EQ(paths(), (std::vector<std::string>{c, a}));
    // The removal is saved as well as applied in memory.
    EXPECT_EQ(recent_parse(recent_file(app_data_).c_str()).size(), 2u);
}

TEST_F(Recent, SharedCompanyMessagesCheckTheIdAndRoleAndRefreshFromTheAccountList) {
    const char* id1 = "123e4567-e89b-42d3-a456-426614174001";
    const char* id2 = "123e4567-e89b-42d3-a456-426614174002";
    // An id that fails the check and a role of "admin" are both refused, leaving the list empty.
    recent_shared_message("{\"id\":\"not-a-uuid\",\"name\":\"X\",\"role\":\"owner\"}");
    recent_shared_message("{\"id\":\"123e4567-e89b-42d3-a456-426614174001\",\"name\":\"X\",\"role\":\"admin\"}");
    EXPECT_TRUE(recent_list().empty());
    recent_shared_message("{\"id\":\"123e4567-e89b-42d3-a456-426614174001\",\"name\":\"One\",\"role\":\"owner\"}");
    recent_shared_message("{\"id\":\"123e4567-e89b-42d3-a456-426614174002\",\"name\":\"Two\",\"role\":\"viewer\"}");
    std::string a = make_company("a.kesta", "A");
    // The list is now a, Two, One: a touched last sits on top.
    recent_touch(a.c_str(), "A", "");
    ASSERT_EQ(recent_list().size(), 3u);

    // Two is gone from the account; One has a new name and an unknown role.
    std::string lines = std::string("ffffffff-e89b-42d3-a456-426614174009\towner\tElse\n") + id1 +
                        "\tsuperuser\tOne renamed\n";
    // Each line is id, role and name separated by tabs. Two's id is absent, so it is dropped. The
    // ffffffff id is not already listed, so nothing is added and the list goes to two entries. One
    // gets the new name but keeps owner, because superuser is not a role it takes.
    recent_refresh_message(lines.c_str());
    std::vector<RecentCompany> list = recent_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, a);
    EXPECT_EQ(list[1].path, std::string("kesta-cloud:") + id1);
    EXPECT_EQ(list[1].name, "One renamed");
    EXPECT_EQ(list[1].role, "owner");
    // An empty name field keeps the stored name while the role is still replaced, and the change
    // reaches the saved file.
    recent_refresh_message((std::string(id1) + "\tbookkeeper\t").c_str());  // empty name keeps the name
    EXPECT_EQ(recent_list()[1].name, "One renamed");
    EXPECT_EQ(recent_list()[1].role, "bookkeeper");
    EXPECT_EQ(recent_parse(recent_file(app_data_).c_str())[1].role, "bookkeeper");
    (void)id2;
}

}  // namespace
}  // namespace kesta
