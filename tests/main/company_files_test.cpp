// The company routes' host hooks: file names from company names, the unique
// name in the app-data folder, creating companies (first-run setup, new
// company, over an existing file and over one that another process has open),
// saving files and company copies, and cancelled dialogs that change nothing.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/host_hooks.h"
#include "db/stmt.h"
#include "main/company_files.h"
#include "main/fake_host.h"
#include "main/switch.h"
#include "support/route.h"

namespace kesta {
namespace {

using test::HostFixture;

// Each case maps a company name to its file name. Characters such as ":", "/", "?", "<", ">", "|",
// "*", '"' and backslash, together with the spaces around them, fold into a single "_". Control
// characters and tabs are dropped. Leading and trailing spaces and dots are trimmed. Reserved
// device names get a leading "_" only when the whole name matches, in any case, so "COM0",
// "CONSOLE" and "CON.txt" pass unchanged.
TEST(CompanyFileNames, SanitizingTurnsACompanyNameIntoAFileName) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Acme: Books / 2024?", "Acme_Books_2024"},
        {"CON", "_CON"},
        {"con", "_con"},
        {"Com7", "_Com7"},
        {"LPT1", "_LPT1"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {"CON.txt", "CON.txt"},
        {" . . ", ""},
        {"...", ""},
        {"  leading and trailing  ", "leading_and_trailing"},
        {"a<>|*\"b", "a_b"},
        {"a_ b", "a_b"},
        {"back\\slash", "back_slash"},
        {"tab\there\x01!", "tabhere!"},
        {"Café Zürich", "Café_Zürich"},
        {"ends with dot.", "ends_with_dot"},
    };
    for (const auto& c : cases) EXPECT_EQ(host_sanitize_name(c.name), c.file) << c.name;
    // When sanitizing leaves nothing, the file stem falls back to "Company".
    EXPECT_EQ(host_company_file_stem(" . . "), "Company");
    EXPECT_EQ(host_company_file_stem(""), "Company");
    // At most 100 characters, counted as characters, then the trailing rule.
    std::string accents;
    for (int i = 0; i < 150; i++) accents += "é";
    // 150 "é" are 300 bytes. The 100-character cap keeps 100 of them, which is 200 bytes, so the
    // cut counts characters and never splits a two-byte character.
    EXPECT_EQ(host_sanitize_name(accents.c_str()), accents.substr(0, 200));
    // 99 "a", a space and "b" are 101 characters. Cutting to 100 leaves a trailing space, which
    // the trailing rule then removes.
    EXPECT_EQ(host_sanitize_name((std::string(99, 'a') + " b").c_str()), std::string(99, 'a'));
}

// The copy name is the sanitized company name when it is non-empty, otherwise the file name
// without its last extension, followed by "_" and the local time. TZ is forced to UTC so the
// expected times are fixed, and it is restored afterwards so later tests keep the caller's zone.
TEST(CompanyFileNames, ACopyIsNamedAfterTheCompanyOrTheFileWithTheLocalTime) {
    const char* old_tz = getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    time_t when = 1709647629;  // 2024-03-05 14:07:09 UTC
    EXPECT_EQ(host_copy_file_name("", "/books/Acme.kesta", when), "Acme_2024-03-05_14-07-09.kesta");
    // Only the last extension is removed, so "Acme.v2.kesta" keeps "Acme.v2".
    EXPECT_EQ(host_copy_file_name("", "/books/Acme.v2.kesta", when), "Acme.v2_2024-03-05_14-07-09.kesta");
    EXPECT_EQ(host_copy_file_name("Acme: Ltd", "/books/x.kesta", when), "Acme_Ltd_2024-03-05_14-07-09.kesta");
    // "..." sanitizes to empty, so the file name "Plain" is used; it has no extension to drop.
    EXPECT_EQ(host_copy_file_name("...", "/books/Plain", when), "Plain_2024-03-05_14-07-09.kesta");
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Adds the company hooks to the host fixture. TearDown installs an empty HostHooks so that later
// tests do not run against these hooks.
class CompanyHooks : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        host_install_company_hooks();
    }
    void TearDown() override {
        host_install_hooks(HostHooks{});
        HostFixture::TearDown();
    }
    std::string app(const std::string& name) { return app_data_ + "/" + name; }
    // The reload a replaced company posts, as the main loop would run it.
    void reload() { EXPECT_EQ(test::run_posted(0), 1); }
    // Counts accounts with no system_role; -1 is the fallback value if the query yields nothing.
    long long user_accounts() { return db_scalar_int("SELECT COUNT(*) FROM accounts WHERE system_role IS NULL", -1); }
};

TEST_F(CompanyHooks, SetupAndNewCompanyCreateOpenAndListCompanies) {
    // First run from the welcome page: a unique name in the app-data folder.
    test::Reply r = test::call("POST", "/api/setup", "{\"name\":\"Acme: Books / 2024?\",\"template\":\"personal\"}");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "{\"ok\":true}");
    // Setup names the file from the sanitized company name inside the app-data folder, not in the
    // current directory.
    EXPECT_EQ(std::string(db_path()), app("Acme_Books_2024.kesta"));
    EXPECT_EQ(open_name(), "Acme: Books / 2024?");
    std::string basis;
    settings_get_copy("bookkeeping", basis);
    EXPECT_EQ(basis, "accrual");  // when not given
    // The "personal" template adds more than the three equity accounts seen below with no
    // template.
    EXPECT_GT(user_accounts(), 3);
    reload();
    // The posted reload navigates the fake window back to the start page.
    EXPECT_EQ(test::fake().pages, std::vector<std::string>{"/"});
    EXPECT_EQ(std::string(host_company_path()), app("Acme_Books_2024.kesta"));

    // The same name again, without a chosen place: "Acme_Books_2024 (2)".
    r = test::call("POST", "/api/new-company", "{\"name\":\"Acme: Books / 2024?\",\"bookkeeping\":\"cash\"}");
    EXPECT_EQ(r.body, "{\"ok\":true}");
    // The taken stem gets " (2)" rather than overwriting the first file.
    EXPECT_EQ(std::string(db_path()), app("Acme_Books_2024 (2).kesta"));
    settings_get_copy("bookkeeping", basis);
    EXPECT_EQ(basis, "cash");
    EXPECT_EQ(user_accounts(), 3);  // the equity accounts only: template "none"
    reload();
    // The recent list is newest first, so the second company comes before the first.
    std::vector<RecentCompany> list = recent_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, app("Acme_Books_2024 (2).kesta"));
    EXPECT_EQ(list[1].path, app("Acme_Books_2024.kesta"));
    EXPECT_EQ(list[0].name, "Acme: Books / 2024?");

    // The system summary reads the same list.
    r = test::call("GET", "/api/system");
    EXPECT_NE(r.body.find("\"recents\":[\"" + list[0].path + "\",\"" + list[1].path + "\"]"), std::string::npos) << r.body;

    // "Acme" twice: "Acme (2).kesta".
    test::call("POST", "/api/new-company", "{\"name\":\"Acme\"}");
    test::call("POST", "/api/new-company", "{\"name\":\"Acme\"}");
    EXPECT_EQ(std::string(db_path()), app("Acme (2).kesta"));
    // The first "Acme" file stays on disk beside "Acme (2)".
    EXPECT_TRUE(test::file_exists(app("Acme.kesta")));

    // no_reload: the window's path and the recent list change at once, no reload.
    test::run_posted(0);
    test::fake_reset();
    r = test::call("POST", "/api/new-company", "{\"name\":\"Quiet\",\"no_reload\":true}");
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(test::run_posted(0), 0);
    EXPECT_EQ(std::string(host_company_path()), app("Quiet.kesta"));
    EXPECT_EQ(recent_list()[0].path, app("Quiet.kesta"));
    // The title is refreshed once, even though no reload runs.
    EXPECT_EQ(test::fake().titles, 1);
}

// An open file that has no company yet is renamed into the app-data folder under the chosen name,
// and its original path disappears.
TEST_F(CompanyHooks, SetupRenamesAnOpenEmptyFileOrRefusesATakenName) {
    std::string start = dir_.file("untitled.kesta");
    open_company(start);
    test::Reply r = test::call("POST", "/api/setup", "{\"name\":\"Household\",\"template\":\"none\"}");
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(std::string(db_path()), app("Household.kesta"));
    EXPECT_FALSE(test::file_exists(start));
    std::string sample;
    settings_get_copy("is_sample", sample);
    EXPECT_EQ(sample, "0");
    reload();

    // Another open file whose company name is taken in the app-data folder.
    std::string other = make_company("other.kesta", "");
    // This file has an empty company name, but "Household.kesta" already exists from the first
    // setup.
    open_company(other);
    r = test::call("POST", "/api/setup", "{\"name\":\"Household\"}");
    EXPECT_EQ(r.status, 409u);
    // On the name clash, nothing moves: the open path, the file and the empty queue all stay as
    // they were.
    EXPECT_EQ(r.body, "{\"error\":\"a file with that name already exists — choose a different company name\"}");
    EXPECT_EQ(std::string(db_path()), other);
    EXPECT_TRUE(test::file_exists(other));
    EXPECT_EQ(test::run_posted(0), 0);
}

// answer_dialog writes the reply to the file named by KESTA_TEST_DIALOG. Each hook below is
// answered "cancel" and must reply {"cancelled":true} with status 200.
TEST_F(CompanyHooks, CancelledDialogsAnswerCancelledAndChangeNothing) {
    std::string books = make_company("books.kesta", "Books");
    open_company(books);
    recent_touch(books.c_str(), "Books", "");
    std::string before_recent = test::read_text(app_data_ + "/recent.json");
    int32_t generation = host_company_generation();

    answer_dialog("cancel");
    test::Reply r = test::call("POST", "/api/new-company", "{\"name\":\"New\",\"choose_location\":true}");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "{\"cancelled\":true}");

    ApiResponse resp;
    answer_dialog("cancel");
    hook_save_file("export.csv", "a,b\n", 4, resp);
    EXPECT_EQ(resp.status, 200u);
    EXPECT_STREQ(api_response_text(resp), "{\"cancelled\":true}");

    answer_dialog("cancel");
    hook_save_company_copy(resp);
    EXPECT_STREQ(api_response_text(resp), "{\"cancelled\":true}");

    // The host's own dialog cancelled, too.
    hook_save_company_copy(resp);
    EXPECT_STREQ(api_response_text(resp), "{\"cancelled\":true}");
    EXPECT_EQ(test::fake().save_dialogs, 1);

    // The checks from here on confirm nothing changed: the same open file, the same generation, no
    // posted reload, a byte-identical recent.json, no new file and no navigation.
    EXPECT_EQ(std::string(db_path()), books);
    EXPECT_EQ(host_company_generation(), generation);
    EXPECT_EQ(test::run_posted(0), 0);
    EXPECT_EQ(test::read_text(app_data_ + "/recent.json"), before_recent);
    EXPECT_FALSE(test::file_exists(app("New.kesta")));
    EXPECT_TRUE(test::fake().pages.empty());
}

// The dialog path gets ".kesta" appended, so it names old.kesta. The company is built in
// "<path>.new-company.tmp" and then moved over the old file, and the temporary file is gone
// afterwards.
TEST_F(CompanyHooks, ANewCompanyOverAnExistingFileIsBuiltBesideItThenMovedOver) {
    std::string old_books = make_company("old.kesta", "Old");
    std::string current = make_company("current.kesta", "Current");
    open_company(current);
    answer_dialog(dir_.file("old"));  // the default extension is added
    test::Reply r = test::call("POST", "/api/new-company",
                               "{\"name\":\"Fresh\",\"choose_location\":true,\"template\":\"freelance\"}");
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(std::string(db_path()), old_books);
    EXPECT_EQ(open_name(), "Fresh");
    EXPECT_FALSE(test::file_exists(old_books + ".new-company.tmp"));
    reload();
    EXPECT_EQ(recent_list()[0].path, old_books);
}

// A child process keeps the target file open through its own SQLite connection. The pipes order
// the steps: "ready" tells the parent the child has opened and read the file, and "done" lets the
// child close it. _exit keeps the child from running the test framework's teardown.
TEST_F(CompanyHooks, ANewCompanyOverAFileAnotherProcessHasOpenIsRefusedAndBothStayIntact) {
    std::string held = make_company("held.kesta", "Held");
    std::string current = make_company("current.kesta", "Current");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // another program with the company file open
        sqlite3* db = nullptr;
        sqlite3_open(held.c_str(), &db);
        sqlite3_exec(db, "SELECT COUNT(*) FROM settings", nullptr, nullptr, nullptr);
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(1);
        if (read(done[0], &c, 1) < 0) _exit(1);
        sqlite3_close(db);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    open_company(current);
    answer_dialog(held);
    test::Reply r = test::call("POST", "/api/new-company", "{\"name\":\"Fresh\",\"choose_location\":true}");
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, "{\"error\":\"Could not overwrite the existing file (it may be open elsewhere).\"}");
    // The refusal leaves the current company open and removes the temporary file built beside the
    // target.
    EXPECT_EQ(std::string(db_path()), current);
    EXPECT_EQ(open_name(), "Current");
    EXPECT_FALSE(test::file_exists(held + ".new-company.tmp"));

    ASSERT_EQ(write(done[1], &c, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    // After the child closes the file, it still opens with its own name, so the failed replace did
    // not damage it.
    EXPECT_EQ(db_open(held.c_str()), 0);
    EXPECT_EQ(open_name(), "Held");
}

TEST_F(CompanyHooks, SavingAFileAndACopyOfTheCompany) {
    ApiResponse resp;
    // With ":memory:" open there is no file to copy, so the hook answers 400.
    hook_save_company_copy(resp);
    EXPECT_EQ(resp.status, 400u);
    EXPECT_STREQ(api_response_text(resp), "{\"error\":\"no database file to back up\"}");

    std::string books = make_company("books.kesta", "Books");
    open_company(books);
    // This row marks the open company, so the copy opened at the end can be checked for it.
    db_exec(db_conn(), "INSERT INTO accounts(name,type) VALUES('Copied','income')");

    // Saving bytes where the dialog says, with the default extension.
    answer_dialog(dir_.file("report"));
    // The dialog path "report" gets the ".csv" of the suggested name, and the bytes are written
    // there unchanged.
    hook_save_file("report.csv", "a,b\n1,2\n", 8, resp);
    EXPECT_EQ(resp.status, 200u);
    EXPECT_EQ(std::string(api_response_text(resp)), "{\"path\":\"" + dir_.file("report.csv") + "\"}");
    EXPECT_EQ(test::read_text(dir_.file("report.csv")), "a,b\n1,2\n");
    answer_dialog(dir_.file("no/such/folder/x.csv"));
    hook_save_file("x.csv", "x", 1, resp);
    EXPECT_EQ(resp.status, 500u);
    EXPECT_STREQ(api_response_text(resp), "{\"error\":\"could not open file for writing\"}");

    // The dialog proposes "<name>_<time>.kesta".
    test::fake().save_answer = [](const HostSaveDialog& d, std::string& path) {
        EXPECT_EQ(d.kind, HostDialogKind::SaveCopy);
        EXPECT_EQ(std::string(d.initial_name).rfind("Books_", 0), 0u) << d.initial_name;
        EXPECT_STREQ(d.default_ext, "kesta");
        path = "/nonexistent-folder/copy.kesta";
        return kDialogChosen;
    };
    hook_save_company_copy(resp);
    EXPECT_STREQ(api_response_text(resp), "{\"error\":\"could not write backup copy\"}");

    answer_dialog(dir_.file("copy.kesta"));
    hook_save_company_copy(resp);
    EXPECT_EQ(std::string(api_response_text(resp)), "{\"path\":\"" + dir_.file("copy.kesta") + "\"}");
    EXPECT_EQ(std::string(db_path()), books);  // still open
    // A copy onto the open file itself would replace it under its connection.
    answer_dialog(books);
    hook_save_company_copy(resp);
    EXPECT_EQ(resp.status, 500u);

    ASSERT_EQ(db_open(dir_.file("copy.kesta").c_str()), 0);
    EXPECT_EQ(db_scalar_int("SELECT COUNT(*) FROM accounts WHERE name='Copied'", 0), 1);
    EXPECT_EQ(open_name(), "Books");
}

TEST_F(CompanyHooks, InBrowserModeASaveBecomesADownload) {
    open_company(make_company("books.kesta", "Books"));
    static std::string scratch;
    scratch = dir_.file("scratch-1");
    // The lambda cannot capture, so the scratch path lives in a static. Returning kDialogDownload
    // makes the hook write the bytes to that path and hand it to download_ready under the
    // suggested name, which is also what the response reports.
    test::fake().save_answer = [](const HostSaveDialog&, std::string& path) {
        path = scratch;
        return kDialogDownload;
    };
    ApiResponse resp;
    hook_save_file("report.csv", "a,b\n", 4, resp);
    EXPECT_STREQ(api_response_text(resp), "{\"path\":\"report.csv\"}");
    EXPECT_EQ(test::fake().downloads, std::vector<std::string>{scratch + "|report.csv"});
    EXPECT_EQ(test::read_text(scratch), "a,b\n");

    scratch = dir_.file("scratch-2");
    hook_save_company_copy(resp);
    ASSERT_EQ(test::fake().downloads.size(), 2u);
    // The company copy goes through the same download path, named from "Books_".
    EXPECT_EQ(test::fake().downloads[1].rfind(scratch + "|Books_", 0), 0u);
    EXPECT_TRUE(test::file_exists(scratch));
}

TEST_F(CompanyHooks, SampleBooksAreNotAvailableYet) {
    // An empty name is refused before anything is created.
    test::Reply r = test::call("POST", "/api/setup", "{\"name\":\"\"}");
    EXPECT_EQ(r.body, "{\"error\":\"name required\"}");
    ApiResponse resp;
    host_hooks().open_sample(true, resp);
    EXPECT_EQ(resp.status, 500u);
    EXPECT_STREQ(api_response_text(resp), "{\"error\":\"not available\"}");
    host_hooks().save_sample_as_company("X", resp);
    EXPECT_STREQ(api_response_text(resp), "{\"error\":\"not available\"}");
}

}  // namespace
}  // namespace kesta
