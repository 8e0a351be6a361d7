// The host's portable parts: titles, company-path comparison, the app-data
// folder with "window.json" and "prefs.json", and the hand-off socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "main/app_data.h"
#include "main/host_state.h"
#include "platform/handoff.h"
#include "platform/platform.h"
#include "support/test_db.h"

namespace kesta {
namespace {

// Wraps host_title_for with a buffer of kHostTitleMax plus one byte for the terminator.
std::string title(const char* name, const char* path) {
    char out[kHostTitleMax + 1];
    host_title_for(name, path, out, sizeof out);
    return out;
}

// The title uses the company name when it is non-empty, otherwise the last path part without its
// last extension. ":memory:" and an empty path give "Welcome". Only "/" separates path parts, so a
// backslash stays in the name.
TEST(HostTitle, FollowsTheCompanyNameThenTheFileNameThenWelcome) {
    struct Case {
        const char* name;
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"Acme Ltd", "/books/acme.kesta", "Kesta — Acme Ltd"},
        {"", "/books/Acme.v2.kesta", "Kesta — Acme.v2"},
        {nullptr, "relative/Household", "Kesta — Household"},
        {"", "/odd\\dir/back\\slash.kesta", "Kesta — back\\slash"},  // a backslash is part of the name
        {"", ":memory:", "Kesta — Welcome"},
        {"", "", "Kesta — Welcome"},
        {"Say \"hi\"", ":memory:", "Kesta — Say \"hi\""},
    };
    for (const Case& c : cases) EXPECT_EQ(title(c.name, c.path), c.want) << c.path;

    std::string long_name(300, 'e');
    // A 300-character name is cut to 255.
    EXPECT_EQ(title(long_name.c_str(), ":memory:"), "Kesta — " + std::string(255, 'e'));
    std::string accents;
    for (int i = 0; i < 300; i++) accents += "é";
    // "Kesta — " is 8 characters, and 300 "é" are cut to 255. The cap counts characters, not
    // bytes.
    EXPECT_EQ(host_utf8_chars(title(accents.c_str(), ":memory:").c_str()), 8u + 255u);
}

// Quotes and backslashes get a backslash before them, and the output stops at the given limit of
// 274.
TEST(HostTitle, EscapesForADoubleQuotedScriptStringAndCutsWithoutSplittingAnEscape) {
    char out[600];
    host_escape_script_string("Kesta — A \"B\" C\\D", 274, out, sizeof out);
    EXPECT_STREQ(out, "Kesta — A \\\"B\\\" C\\\\D");
    std::string s(273, 'a');
    host_escape_script_string((s + "\"z").c_str(), 274, out, sizeof out);
    // 273 "a" plus an escaped quote pair would be 275, over the limit. The pair is dropped whole,
    // and "z" after it is dropped too.
    EXPECT_EQ(std::string(out), s);  // the pair would pass 274: left out whole
}

TEST(HostPaths, TheSameFileMatchesByAnyPathAndCaseMatters) {
    test::TempDir dir;
    std::string books = dir.file("Books.kesta"), lower = dir.file("books.kesta");
    std::ofstream(books) << "x";
    std::ofstream(lower) << "y";
    ASSERT_EQ(symlink(books.c_str(), dir.file("link.kesta").c_str()), 0);
    mkdir(dir.file("sub").c_str(), 0700);

    // A symlink and a ".." path both resolve to the same file. Names that differ only in case are
    // separate files here. A missing file never matches, and ":memory:" does not even match
    // itself.
    EXPECT_TRUE(host_same_company_file(books.c_str(), dir.file("link.kesta").c_str()));
    EXPECT_TRUE(host_same_company_file(books.c_str(), dir.file("sub/../Books.kesta").c_str()));
    EXPECT_FALSE(host_same_company_file(books.c_str(), lower.c_str()));
    EXPECT_FALSE(host_same_company_file(books.c_str(), dir.file("missing.kesta").c_str()));
    EXPECT_FALSE(host_same_company_file(":memory:", ":memory:"));

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // A relative path is resolved against the current directory, which is restored afterwards.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_TRUE(host_same_company_file("Books.kesta", books.c_str()));
    EXPECT_EQ(chdir(cwd), 0);
}

TEST(HostPlacement, ReadsTheFourNumbersAndRefusesSmallOrIncompleteWindows) {
    struct Case {
        const char* text;
        int rc;
        long x, y, w, h;
        int maximized;
    };
    // Whitespace between tokens is accepted and "maximized" defaults to 0. A width of 300 or a
    // height of 200 is refused as too small, and a missing or non-numeric field or empty text
    // returns -1.
    const Case cases[] = {
        {"{\"x\":10,\"y\":-20,\"w\":900,\"h\":700,\"maximized\":1}\n", 0, 10, -20, 900, 700, 1},
        {"{ \"x\" : 5 , \"y\":\n\t6, \"w\":320, \"h\":240 }", 0, 5, 6, 320, 240, 0},
        {"{\"x\":0,\"y\":0,\"w\":300,\"h\":700}", -1, 0, 0, 0, 0, 0},
        {"{\"x\":0,\"y\":0,\"w\":900,\"h\":200}", -1, 0, 0, 0, 0, 0},
        {"{\"x\":0,\"y\":0,\"w\":900}", -1, 0, 0, 0, 0, 0},
        {"{\"x\":\"a\",\"y\":0,\"w\":900,\"h\":700}", -1, 0, 0, 0, 0, 0},
        {"", -1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HostPlacement p;
        ASSERT_EQ(host_placement_parse(c.text, p), c.rc) << c.text;
        if (c.rc) continue;
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.w, c.w);
        EXPECT_EQ(p.h, c.h);
        EXPECT_EQ(p.maximized, c.maximized);
    }
    char line[160];
    host_placement_format(HostPlacement{-8, 30, 1280, 800, 1}, line, sizeof line);
    // The formatted line ends with a newline and always includes "maximized".
    EXPECT_STREQ(line, "{\"x\":-8,\"y\":30,\"w\":1280,\"h\":800,\"maximized\":1}\n");
}

// Points XDG_DATA_HOME at a temporary folder for one test.
class AppDataTest : public ::testing::Test {
protected:
    // Each test gets its own data folder. The previous XDG_DATA_HOME is saved so TearDown can
    // restore it, or unset it if there was none.
    void SetUp() override {
        const char* old = getenv("XDG_DATA_HOME");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
        ASSERT_EQ(host_app_data_init(), 0);
    }
    void TearDown() override {
        if (had_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    test::TempDir dir_;
    bool had_ = false;
    std::string old_;
};

TEST_F(AppDataTest, TheFolderIsCreatedAndItsFilesRoundTrip) {
    // The folder is "Kesta" under XDG_DATA_HOME and is created by host_app_data_init.
    EXPECT_EQ(std::string(host_app_data_dir()), dir_.file("data/Kesta"));
    struct stat st;
    ASSERT_EQ(stat(host_app_data_dir(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    HostPlacement p;
    EXPECT_EQ(host_placement_load(p), -1);  // no file yet
    ASSERT_EQ(host_placement_save(HostPlacement{40, 50, 1000, 700, 0}), 0);
    ASSERT_EQ(host_placement_load(p), 0);
    EXPECT_EQ(p.x, 40);
    EXPECT_EQ(p.w, 1000);
    std::ifstream in(dir_.file("data/Kesta/window.json"));
    std::string line;
    std::getline(in, line);
    // window.json holds one line in the same form host_placement_format writes.
    EXPECT_EQ(line, "{\"x\":40,\"y\":50,\"w\":1000,\"h\":700,\"maximized\":0}");

    // Dark mode is off until it is set, and each setting reads back at once.
    EXPECT_FALSE(host_prefs_dark());
    ASSERT_EQ(host_prefs_set_dark(true), 0);
    EXPECT_TRUE(host_prefs_dark());
    ASSERT_EQ(host_prefs_set_dark(false), 0);
    EXPECT_FALSE(host_prefs_dark());
}

// Adapts host_same_company_file to the handoff callback: 1 when the offered path is the file
// passed as ctx.
int decide_same(const char* path, void* ctx) {
    return host_same_company_file(path, static_cast<const char*>(ctx));
}

TEST(Handoff, TheWindowWithTheFileAnswersOneAndOthersZero) {
    test::TempDir dir;
    std::string books = dir.file("Books.kesta");
    std::ofstream(books) << "x";
    ASSERT_EQ(symlink(books.c_str(), dir.file("alias.kesta").c_str()), 0);
    char sock[512];
    int fd = handoff_listen(dir.path().c_str(), sock, sizeof sock);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(stat(sock, &st), 0);
    // The socket file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A socket nobody listens on any more: skipped and removed.
    std::string stale = dir.file("kesta-999999.sock");
    {
        // Bound but never listened on and then closed, this socket refuses connections, like one
        // left behind by an exited window.
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, stale.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(s);
    }

    // One offer is a symlink to the served file and should be taken (1); the other is a different
    // file and should be declined (0). The offer runs on its own thread while this thread serves.
    // The server is retried up to 500 times at 10 ms intervals while it returns a negative value.
    for (auto [offered, want] : {std::pair{dir.file("alias.kesta"), 1}, std::pair{dir.file("Other.kesta"), 0}}) {
        int answer = -1;
        std::thread second([&, p = offered] { answer = handoff_offer(dir.path().c_str(), p.c_str()); });
        int served = -1;
        for (int i = 0; i < 500 && served < 0; i++) {
            served = handoff_serve_one(fd, decide_same, const_cast<char*>(books.c_str()));
            if (served < 0) usleep(10000);
        }
        second.join();
        EXPECT_EQ(served, want) << offered;
        EXPECT_EQ(answer, want) << offered;
    }
    // The offers skipped the stale socket and removed its file.
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    handoff_close(fd, sock);
    EXPECT_NE(access(sock, F_OK), 0);
    // With the socket closed and its file removed, an offer finds no listener and returns 0.
    EXPECT_EQ(handoff_offer(dir.path().c_str(), books.c_str()), 0);  // nobody listens
}

}  // namespace
}  // namespace kesta
