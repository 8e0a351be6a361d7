// A company-file connection for tests: opened on construction, attached as the
// process's open file, closed (with all its state) on destruction.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kesta::test {

class ScopedDb {
public:
    // ":memory:" by default; any other path is opened (and created) as given.
    explicit ScopedDb(const std::string& path = ":memory:");
    ~ScopedDb();
    ScopedDb(const ScopedDb&) = delete;
    ScopedDb& operator=(const ScopedDb&) = delete;

    sqlite3* db() const { return db_; }
    // Runs SQL and fails the current test when it does not succeed.
    void exec(const std::string& sql) const;
    // The first column of the first row as text ("" when there is no row).
    std::string scalar(const std::string& sql) const;
    long long count(const std::string& table) const;

private:
    sqlite3* db_ = nullptr;
};

// A fresh empty folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace kesta::test

namespace kesta::test {

// The process's company file opened through the real open (":memory:" unless
// a path is given), closed again at the end of the scope.
class Company {
public:
    explicit Company(const std::string& path = ":memory:");
    ~Company();
    Company(const Company&) = delete;
    Company& operator=(const Company&) = delete;

    // Runs SQL on the open file and fails the current test when it does not succeed.
    void exec(const std::string& sql) const;
    std::string scalar(const std::string& sql) const;
    long long count(const std::string& table_and_where) const;
    long long last_id() const;
};

}  // namespace kesta::test
