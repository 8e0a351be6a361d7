// Opening company files: new, current and foreign files, the failures of an
// open (each leaving the file as it was), in-memory companies, word_match and
// the whole-database copies.

#include "db/open.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/connection.h"
#include "db/schema.h"
#include "support/company_schema.h"
#include "support/legacy_books.h"
#include "support/test_db.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

// Reads a file's exact bytes, so a check can detect any change at all; a missing file reads as
// empty.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    // trunc replaces any previous content entirely.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Makes a plain SQLite file (not through db_open) holding what sql creates.
void make_sqlite_file(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // A fatal assertion here returns only from this helper, and the calling test carries on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Returns the first column of the first row as text, or an empty string when there is no row or
// the value is NULL; a query that fails to prepare returns "error: " and SQLite's message.
std::string scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "error: " + std::string(sqlite3_errmsg(db));
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    // Only the folder's own entries are listed, not those of subfolders, and sorting makes the
    // comparison independent of the order the directory returns.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A refused open leaves nothing open and the file exactly as it was.
void expect_refused(const std::string& path, const std::string& message) {
    // The bytes are captured before db_open, so any write a refused open makes, even one that
    // leaves the content the same size, shows up as a difference.
    std::string before = read_bytes(path);
    EXPECT_EQ(db_open(path.c_str()), -1);
    EXPECT_EQ(std::string(db_last_error()), message);
    EXPECT_EQ(db_conn(), nullptr);
    // A refused open clears the path to empty text as well as the connection.
    EXPECT_STREQ(db_path(), "");
    EXPECT_TRUE(read_bytes(path) == before) << path << " changed";
}

TEST(OpenTest, ReopensACurrentFileWithItsData) {
    test::TempDir dir;
    std::string path = dir.file("books.kesta");
    ASSERT_EQ(db_open(path.c_str()), 0) << db_last_error();
    EXPECT_STREQ(db_path(), path.c_str());
    ASSERT_EQ(sqlite3_exec(db_conn(), "INSERT INTO accounts(name, type) VALUES('Checking', 'asset')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    db_close();

    ASSERT_EQ(db_open(path.c_str()), 0) << db_last_error();
    EXPECT_EQ(scalar(db_conn(), "SELECT name FROM accounts"), "Checking");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
    // Foreign keys are enforced on the reopened connection.
    EXPECT_EQ(scalar(db_conn(), "PRAGMA foreign_keys"), "1");
    db_close();
    // After close, only the company file remains: a current file gets no migration backup, and no
    // log or shared-memory file is left beside it.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"books.kesta"});
}

TEST(OpenTest, RefusesFilesThatAreNotBooks) {
    test::TempDir dir;
    const std::string message = "This file does not appear to be a Kesta books file.";

    std::string other_db = dir.file("notes.db");
    // The notes file is valid SQLite with a row in it, so it is refused for its content, not for
    // its format.
    make_sqlite_file(other_db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES('x');");
    expect_refused(other_db, message);

    std::string text = dir.file("letter.kesta");
    // A text file is refused with the same message as a foreign database.
    write_bytes(text, std::string("Dear reader,\n") + std::string(5000, 'x'));
    expect_refused(text, message);
}

TEST(OpenTest, RefusesFilesOfANewerVersion) {
    test::TempDir dir;
    std::string path = dir.file("future.kesta");
    // A bare table is enough here; only the version number 41 triggers this refusal.
    make_sqlite_file(path, "CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version=41;");
    expect_refused(path,
                   "This company file was created with a newer version of Kesta (file schema v41, this app supports "
                   "v40).\n\nPlease update Kesta to open this file.");
    // A refused newer file gets no backup beside it.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"future.kesta"});
}

TEST(OpenTest, WordMatchFindsWholeWordsOnly) {
    // An in-memory company is enough, because word_match is registered on every connection db_open
    // makes.
    ASSERT_EQ(db_open(":memory:"), 0);
    struct Case {
        const char* call;
        const char* result;
    };
    // Matches ignore case and need non-letters or the ends of the text around them, and digits
    // count as word characters. The "error: " text never appears, so calls with one or three
    // arguments are accepted and yield 0 instead of failing to prepare.
    const Case cases[] = {
        {"word_match('Paid ACME Inc', 'acme')", "1"},
        {"word_match('ACMEcorp', 'acme')", "0"},
        {"word_match('café', 'caf')", "1"},  // the bytes of é are not letters
        {"word_match('acme', 'ACME')", "1"},
        {"word_match('the acme.', 'acme')", "1"},
        {"word_match('xacme acme', 'acme')", "1"},  // a later position still counts
        {"word_match('acme2', 'acme')", "0"},
        {"word_match('2acme', 'acme')", "0"},
        {"word_match('acme', '')", "0"},
        {"word_match('', 'acme')", "0"},
        {"word_match(NULL, 'acme')", "0"},
        {"word_match('acme', NULL)", "0"},
        {"word_match('acme')", "0"},
        {"word_match('acme', 'acme', 'acme')", "0"},
        {"word_match('pay-pal', 'pal')", "1"},
        {"word_match('Ünited', 'nited')", "1"},
    };
    // Each call is run as a bare SELECT of its expression.
    for (const Case& c : cases) EXPECT_EQ(scalar(db_conn(), std::string("SELECT ") + c.call), c.result) << c.call;
    db_close();
}

TEST(OpenTest, InMemoryOpensAreBuiltFromTheFirstOne) {
    ASSERT_EQ(db_open(":memory:"), 0) << db_last_error();
    EXPECT_STREQ(db_path(), ":memory:");
    // The first in-memory open leaves random global ids behind; a copy of it
    // carries the same ones, a company built again would not.
    std::string first = scalar(db_conn(), "SELECT group_concat(key || '=' || global_id) FROM settings");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(sqlite3_exec(db_conn(), "INSERT INTO accounts(name, type) VALUES('Scratch', 'asset')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);

    // The second open happens with no close in between, and it must drop the first company,
    // including the account just inserted.
    ASSERT_EQ(db_open(":memory:"), 0) << db_last_error();
    // Equal ids show that this company was copied from the first in-memory open, not built again.
    EXPECT_EQ(scalar(db_conn(), "SELECT group_concat(key || '=' || global_id) FROM settings"), first);
    EXPECT_EQ(scalar(db_conn(), "SELECT COUNT(*) FROM accounts WHERE name='Scratch'"), "0");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(db_conn(), "SELECT word_match('a b', 'b')"), "1");
    // The copy carries the whole declared schema, not only the data.
    EXPECT_EQ(test::schema_objects(db_conn()), test::declared_objects());
    db_close();
}

// ---- failures of a migrating open --------------------------------------------

// Applies sql to a file through a connection of its own.
void exec_file(const std::string& path, const std::string& sql) {
    // As in make_sqlite_file, a fatal assertion returns only from this helper.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Opens the file on its own connection, so the version is read apart from the process-wide
// connection.
std::string file_version(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string v = scalar(db, "PRAGMA user_version");
    sqlite3_close(db);
    return v;
}

// This fixture works like MigrateTest's, but the rows go in through exec_file, and the files are
// numbered "books-1.kesta", "books-2.kesta" and so on.
class FailedOpenTest : public ::testing::Test {
protected:
    std::string fixture(int version, const std::string& sql = "") {
        std::string path = dir_.file("books-" + std::to_string(++count_) + ".kesta");
        test::make_legacy_books(path, version);
        if (!sql.empty()) exec_file(path, sql);
        return path;
    }
    // For "books-1.kesta" at version 30, this gives "books-1.kesta.pre-migration-v30.bak".
    static std::string backup_of(const std::string& path, int version) {
        return path + ".pre-migration-v" + std::to_string(version) + ".bak";
    }
    void TearDown() override { db_close(); }

    test::TempDir dir_;
    int count_ = 0;
};

TEST_F(FailedOpenTest, AForeignKeyViolationRollsTheWholeMigrationBack) {
    // Split 2 points at account 99, which does not exist, so the check after the steps has a
    // violation to report.
    std::string path = fixture(30,
                               "INSERT INTO accounts(id, name, type) VALUES (1, 'Bank', 'asset');"
                               "INSERT INTO transactions(id, date) VALUES (1, 20230101);"
                               "INSERT INTO splits(id, tx_id, account_id, amount_cents) VALUES (1, 1, 1, 100), (2, 1, 99, -100);");
    expect_refused(path,
                   "Company-file migration to schema v40 failed: "
                   "foreign-key validation failed (splits row 2 references accounts)");
    // The failure leaves the file at version 30, but the backup made before the steps is kept.
    EXPECT_EQ(file_version(path), "30");
    EXPECT_TRUE(fs::exists(backup_of(path, 30)));
}

TEST_F(FailedOpenTest, AFailingStepLeavesNoTraceOfTheStepsBeforeIt) {
    // Step 11 converts the old rules, then step 12 cannot drop the payee
    // column an old index still uses.
    std::string path = fixture(10,
                               "INSERT INTO accounts(id, name, type) VALUES (1, 'Food', 'expense');"
                               "INSERT INTO category_rules(pattern, account_id) VALUES ('MART', 1);"
                               "CREATE INDEX idx_names_default_account ON names(default_account_id);");
    // The bytes are captured so the test can show that step 11's changes were undone along with
    // the failed step.
    std::string before = read_bytes(path);
    EXPECT_EQ(db_open(path.c_str()), -1);
    // rfind with position 0 checks only the prefix, leaving SQLite's part of the message free.
    EXPECT_EQ(std::string(db_last_error()).rfind("Company-file migration to schema v12 failed: ", 0), 0u) << db_last_error();
    EXPECT_TRUE(read_bytes(path) == before);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(scalar(db, "SELECT pattern FROM category_rules"), "MART");
    // None of the tables later steps would add exist.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('rules','bills','tax_rates')"), "0");
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), "10");
    sqlite3_close(db);
}

TEST_F(FailedOpenTest, ABaseSchemaThatCannotApplyIsRefused) {
    // Dropping the column needs its index gone first. The version-30 file then lacks a column that
    // the base schema refers to.
    std::string path = fixture(30, "DROP INDEX idx_tx_import; ALTER TABLE transactions DROP COLUMN import_id;");
    expect_refused(path, "Could not prepare this company file: no such column: import_id");
}

TEST_F(FailedOpenTest, ABackupNameOf999BytesOrMoreIsRefused) {
    // The engine cannot open paths that long, but a path spelled with "./"
    // steps names a short one; the backup name is formed from the spelling.
    const size_t suffix = backup_of("", 30).size();
    auto spelled = [&](const std::string& name, size_t backup_size) {
        std::string path = dir_.path() + "/";
        std::string tail = name;
        while (path.size() + tail.size() + suffix + 2 <= backup_size) path += "./";
        if (path.size() + tail.size() + suffix < backup_size) tail = "x" + tail;  // odd lengths
        return path + tail;
    };
    std::string refused = spelled("refused.kesta", 999);
    ASSERT_EQ(backup_of(refused, 30).size(), 999u);
    test::make_legacy_books(refused, 30);
    // The limit is on the backup name as spelled: 999 characters are refused and 998 pass.
    expect_refused(refused, "Could not create the pre-migration backup: path too long.");
    EXPECT_FALSE(fs::exists(backup_of(refused, 30)));

    std::string kept = spelled("kept.kesta", 998);
    ASSERT_EQ(backup_of(kept, 30).size(), 998u);
    test::make_legacy_books(kept, 30);
    EXPECT_EQ(db_open(kept.c_str()), 0) << db_last_error();
    db_close();
    EXPECT_TRUE(fs::exists(backup_of(kept, 30)));
}

TEST_F(FailedOpenTest, ABackupThatCannotBeWrittenIsRefused) {
    std::string path = fixture(30);
    // The copy is written beside the backup name first; a folder there stops it.
    fs::create_directories(backup_of(path, 30) + ".tmp/in-the-way");
    expect_refused(path, "Could not complete the pre-migration backup.");
    EXPECT_FALSE(fs::exists(backup_of(path, 30)));
}

TEST_F(FailedOpenTest, AnExistingBackupIsKept) {
    std::string path = fixture(30, "INSERT INTO settings(key, value) VALUES ('company_name', 'First');");
    ASSERT_EQ(db_open(path.c_str()), 0) << db_last_error();
    db_close();
    // The first backup is kept as bytes to compare with after the second open.
    std::string first_backup = read_bytes(backup_of(path, 30));

    // Another version-30 file at the same path later.
    fs::remove(path);
    test::make_legacy_books(path, 30);
    exec_file(path, "INSERT INTO settings(key, value) VALUES ('company_name', 'Second');");
    ASSERT_EQ(db_open(path.c_str()), 0) << db_last_error();
    EXPECT_EQ(scalar(db_conn(), "SELECT value FROM settings WHERE key='company_name'"), "Second");
    db_close();
    // The second file still migrates, but the existing backup is not overwritten, even though it
    // holds a different company.
    EXPECT_TRUE(read_bytes(backup_of(path, 30)) == first_backup);
}

TEST_F(FailedOpenTest, AJournalThatCannotSwitchToWalIsRefused) {
    std::string path = fixture(40);
    // The file leaves WAL mode, so the next open must switch it back, which needs the reader gone.
    exec_file(path, "PRAGMA journal_mode=DELETE");
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    // The SELECT inside the open transaction keeps a read lock until COMMIT, and that lock blocks
    // the switch to WAL.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM accounts;", nullptr, nullptr, nullptr), SQLITE_OK);
    expect_refused(path, "Could not enable safe database journaling: database is locked");
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
}

TEST_F(FailedOpenTest, AMigrationThatCannotBeginIsRefused) {
    std::string path = fixture(30);
    std::string before = read_bytes(path);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, so the migration's own transaction cannot
    // start.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(db_open(path.c_str()), -1);
    EXPECT_STREQ(db_last_error(), "Could not begin company-file migration: database is locked");
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // The file is unchanged and at version 30, so the refusal came before any write.
    EXPECT_TRUE(read_bytes(path) == before);
    EXPECT_EQ(file_version(path), "30");
}

// A disk that fills up while the migration is written out: the file size
// limit lets the engine's shared-memory index exist but not the log frames.
TEST_F(FailedOpenTest, AMigrationThatCannotCommitIsRefused) {
    // Version 0 runs every step, so the log grows past the limit.
    std::string path = fixture(0);
    // The backup is there already, so nothing but the log is written.
    fs::copy_file(path, backup_of(path, 0));
    std::string before = read_bytes(path);

    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // A 64 KiB limit on the size of any file the process writes.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = db_open(path.c_str());
    // The message is copied before the limit and handler are restored.
    std::string message = db_last_error();
    // Both are restored before any expectation runs, so the rest of the test writes files
    // normally.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(rc, -1);
    EXPECT_EQ(message.rfind("Could not commit company-file migration: ", 0), 0u) << message;
    EXPECT_TRUE(read_bytes(path) == before);
    EXPECT_EQ(file_version(path), "0");
}

TEST(OpenPathTest, APathTooLongToKeepIsRefusedWithoutOpeningAnything) {
    test::TempDir dir;
    std::string path = dir.file(std::string(200, 'a'));
    while (path.size() <= kCompanyPathMax) path = path + "/" + std::string(200, 'a');
    EXPECT_EQ(db_open(path.c_str()), -1);
    EXPECT_EQ(db_conn(), nullptr);
    // The temporary folder stays empty: no folder along the path and no file are created.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});
}

// ---- copies, revalidation -------------------------------------------------------

class CopyTest : public ::testing::Test {
protected:
    // Every test starts with books.kesta open and holding one account, Checking.
    void SetUp() override {
        path_ = dir_.file("books.kesta");
        ASSERT_EQ(db_open(path_.c_str()), 0) << db_last_error();
        ASSERT_EQ(sqlite3_exec(db_conn(), "INSERT INTO accounts(name, type) VALUES('Checking', 'asset')", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override { db_close(); }
    // The account names of the company file at path, opened on its own.
    static std::string accounts_in(const std::string& path) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        std::string names = scalar(db, "SELECT group_concat(name) FROM accounts");
        sqlite3_close(db);
        return names;
    }

    test::TempDir dir_;
    std::string path_;
};

TEST_F(CopyTest, CopyToFileWritesAWholeCopy) {
    std::string dest = dir_.file("copy.kesta");
    ASSERT_EQ(db_copy_to_file(dest.c_str(), false), 0);
    EXPECT_EQ(accounts_in(dest), "Checking");
    // No ".tmp" file is left beside the copy.
    EXPECT_FALSE(fs::exists(dest + ".tmp"));

    // The copy is a company file of its own.
    db_close();
    ASSERT_EQ(db_open(dest.c_str()), 0) << db_last_error();
    EXPECT_EQ(scalar(db_conn(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
}

TEST_F(CopyTest, CopyToFileReplacesOnlyWhenAsked) {
    std::string dest = dir_.file("existing.kesta");
    write_bytes(dest, "an older file");
    // A stale ".tmp" from an earlier copy is put in place to check that it gets removed.
    write_bytes(dest + ".tmp", "a leftover of an interrupted copy");

    // Without replace, an existing destination is refused and left as it was, yet the stale ".tmp"
    // is still removed.
    EXPECT_EQ(db_copy_to_file(dest.c_str(), false), -1);
    EXPECT_EQ(read_bytes(dest), "an older file");
    EXPECT_FALSE(fs::exists(dest + ".tmp"));

    EXPECT_EQ(db_copy_to_file(dest.c_str(), true), 0);
    EXPECT_EQ(accounts_in(dest), "Checking");
    EXPECT_FALSE(fs::exists(dest + ".tmp"));

    // The path is the folder, a slash and (1020 minus the folder's length) 'n' characters, 1021
    // characters in all, whatever the folder is.
    std::string too_long = dir_.path() + "/" + std::string(1020 - dir_.path().size(), 'n');
    EXPECT_EQ(db_copy_to_file(too_long.c_str(), true), -1);
}

TEST_F(CopyTest, CopyFromConnectionReplacesTheTarget) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE t(v); INSERT INTO t VALUES(7);", nullptr, nullptr, nullptr);
    // The arguments are source first, then target. Table t, which only the target had, is gone
    // afterwards, so the target is replaced, not merged.
    ASSERT_EQ(db_copy_from_connection(db_conn(), other), 0);
    EXPECT_EQ(scalar(other, "SELECT group_concat(name) FROM accounts"), "Checking");
    EXPECT_EQ(scalar(other, "SELECT COUNT(*) FROM sqlite_master WHERE name='t'"), "0");
    // A null source and a copy from a connection onto itself are both refused.
    EXPECT_EQ(db_copy_from_connection(nullptr, other), -1);
    EXPECT_EQ(db_copy_from_connection(other, other), -1);
    sqlite3_close(other);
}

TEST_F(CopyTest, PreUpdateBackupSitsBesideTheFileWithoutItsExtension) {
    ASSERT_EQ(db_pre_update_backup(), 0);
    // "books.kesta" becomes "books.pre-update.bak": the extension is dropped, not kept.
    std::string backup = dir_.file("books.pre-update.bak");
    EXPECT_EQ(accounts_in(backup), "Checking");

    // A later backup replaces the older one.
    sqlite3_exec(db_conn(), "UPDATE accounts SET name='Savings'", nullptr, nullptr, nullptr);
    ASSERT_EQ(db_pre_update_backup(), 0);
    EXPECT_EQ(accounts_in(backup), "Savings");
    db_close();

    // A dot in a folder name is not an extension.
    std::string folder = dir_.file("v1.2");
    fs::create_directory(folder);
    // The file "books" has no extension, so the dot in "v1.2" must not be cut at.
    ASSERT_EQ(db_open((folder + "/books").c_str()), 0);
    ASSERT_EQ(db_pre_update_backup(), 0);
    EXPECT_TRUE(fs::exists(folder + "/books.pre-update.bak"));
    db_close();

    ASSERT_EQ(db_open(":memory:"), 0);
    // An in-memory company has no folder to back up beside; the call still succeeds, and the
    // listing below shows it wrote nothing.
    EXPECT_EQ(db_pre_update_backup(), 0);
    db_close();
    EXPECT_EQ(files_in(dir_.path()),
              (std::vector<std::string>{"books.kesta", "books.pre-update.bak", "v1.2"}));
}

// A restore replaces the content in place; revalidation reopens it.
TEST_F(CopyTest, RevalidateReopensARestoredFile) {
    std::string older = dir_.file("older.kesta");
    test::make_legacy_books(older, 30);
    exec_file(older, "INSERT INTO accounts(name, type) VALUES('Restored', 'asset')");
    sqlite3* backup = nullptr;
    ASSERT_EQ(sqlite3_open(older.c_str(), &backup), SQLITE_OK);
    // The live connection is the target, so the open file now holds version-30 content while
    // db_open has not seen it.
    ASSERT_EQ(db_copy_from_connection(backup, db_conn()), 0);
    sqlite3_close(backup);

    ASSERT_EQ(db_revalidate(), 0) << db_last_error();
    EXPECT_STREQ(db_path(), path_.c_str());
    EXPECT_EQ(scalar(db_conn(), "SELECT group_concat(name) FROM accounts"), "Restored");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
    // Revalidation migrates the restored content and leaves a backup named for version 30 beside
    // the live path.
    EXPECT_TRUE(fs::exists(path_ + ".pre-migration-v30.bak"));
}

TEST(RevalidateTest, AnInMemoryCompanyIsCheckedAndMigratedInPlace) {
    test::TempDir dir;
    struct Case {
        int version;  // of the restored content; -1: not books
        int result;
        const char* message;
    };
    // A newer restored version gets wording about a backup, not the wording used for newer files.
    const Case cases[] = {
        {30, 0, ""},
        {40, 0, ""},
        {41, -1, "This backup was created with a newer version of Kesta."},
        {-1, -1, "This file does not appear to be a Kesta books file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string source = dir.file("source" + std::to_string(c.version) + ".kesta");
        if (c.version < 0) {
            make_sqlite_file(source, "CREATE TABLE notes(body TEXT)");
        } else {
            // std::min keeps version 41 buildable: the books are made at 40, and the script then
            // raises user_version to 41.
            test::make_legacy_books(source, std::min(c.version, 40));
            exec_file(source, "INSERT INTO accounts(name, type) VALUES('Restored', 'asset');"
                              "PRAGMA user_version=" + std::to_string(c.version));
        }
        // Every case starts from a fresh in-memory company, since the previous case ended with
        // db_close.
        ASSERT_EQ(db_open(":memory:"), 0);
        sqlite3* backup = nullptr;
        ASSERT_EQ(sqlite3_open(source.c_str(), &backup), SQLITE_OK);
        ASSERT_EQ(db_copy_from_connection(backup, db_conn()), 0);
        sqlite3_close(backup);

        EXPECT_EQ(db_revalidate(), c.result);
        // On success the last error must be empty, so the message of an earlier case does not
        // linger.
        EXPECT_STREQ(db_last_error(), c.message);
        if (c.result == 0) {
            EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
            EXPECT_EQ(scalar(db_conn(), "SELECT name FROM accounts"), "Restored");
            // The connection still enforces foreign keys after revalidation.
            EXPECT_EQ(scalar(db_conn(), "PRAGMA foreign_keys"), "1");
        }
        db_close();
    }
}

}  // namespace
}  // namespace kesta
