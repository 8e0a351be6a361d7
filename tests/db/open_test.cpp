// Opening company files: new, current and foreign files, the failures of an
// open (each leaving the file as it was), in-memory companies, word_match and
// the whole-database copies.

#include "db/open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/connection.h"
#include "db/schema.h"
#include "support/company_schema.h"
#include "support/test_db.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Makes a plain SQLite file (not through db_open) holding what sql creates.
void make_sqlite_file(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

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
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A refused open leaves nothing open and the file exactly as it was.
void expect_refused(const std::string& path, const std::string& message) {
    std::string before = read_bytes(path);
    EXPECT_EQ(db_open(path.c_str()), -1);
    EXPECT_EQ(std::string(db_last_error()), message);
    EXPECT_EQ(db_conn(), nullptr);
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
    EXPECT_EQ(scalar(db_conn(), "SELECT name FROM accounts WHERE system_role IS NULL"), "Checking");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA foreign_keys"), "1");
    db_close();
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"books.kesta"});
}

TEST(OpenTest, RefusesFilesThatAreNotBooks) {
    test::TempDir dir;
    const std::string message = "This file does not appear to be a Kesta books file.";

    std::string other_db = dir.file("notes.db");
    make_sqlite_file(other_db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES('x');");
    expect_refused(other_db, message);

    std::string text = dir.file("letter.kesta");
    write_bytes(text, std::string("Dear reader,\n") + std::string(5000, 'x'));
    expect_refused(text, message);
}

TEST(OpenTest, RefusesFilesOfANewerVersion) {
    test::TempDir dir;
    std::string path = dir.file("future.kesta");
    make_sqlite_file(path, "CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version=41;");
    expect_refused(path,
                   "This company file was created with a newer version of Kesta (file schema v41, this app supports "
                   "v40).\n\nPlease update Kesta to open this file.");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"future.kesta"});
}

TEST(OpenTest, WordMatchFindsWholeWordsOnly) {
    ASSERT_EQ(db_open(":memory:"), 0);
    struct Case {
        const char* call;
        const char* result;
    };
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

    ASSERT_EQ(db_open(":memory:"), 0) << db_last_error();
    EXPECT_EQ(scalar(db_conn(), "SELECT group_concat(key || '=' || global_id) FROM settings"), first);
    EXPECT_EQ(scalar(db_conn(), "SELECT COUNT(*) FROM accounts WHERE name='Scratch'"), "0");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA user_version"), "40");
    EXPECT_EQ(scalar(db_conn(), "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(db_conn(), "SELECT word_match('a b', 'b')"), "1");
    EXPECT_EQ(test::schema_objects(db_conn()), test::declared_objects());
    db_close();
}

}  // namespace
}  // namespace kesta
