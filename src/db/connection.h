// The one company-file connection of the process and the state that lives
// with it. Opening and validating files is done elsewhere; this file only
// holds what is open and tears it down.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

namespace kesta {

constexpr size_t kCompanyPathMax = 1039;
constexpr size_t kDbErrorMax = 255;

// The open company file's connection, or null when none is open.
sqlite3* db_conn();

// The path the open file came from (":memory:" for an in-memory company), "" when none.
const char* db_path();

// The message of the last failed open or validation, for the host to show.
const char* db_last_error();
void db_set_last_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void db_clear_last_error();

// Counts the files attached since start: a cache made for one open file can
// tell that another (or the same one reopened) replaced it.
uint64_t db_generation();

// Makes conn the open company file (closing any other first). The state takes
// ownership of conn.
void db_attach(sqlite3* conn, const char* path);

// Closes the open file, if any, and clears every state tied to it
// (cached statements, the request transaction, cached role accounts).
void db_close();

}  // namespace kesta
