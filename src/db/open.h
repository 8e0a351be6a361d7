// Opening a company file: recognizing it, refusing newer ones, backing up and
// migrating older ones inside one transaction, checking it, and the safety
// settings everything else relies on (WAL journal, foreign keys). Also the
// whole-database copies used by backups, restores and updates.
//
// The connection and its state live in db/connection.h; db_close() there
// closes what db_open() opened.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace kesta {

// Opens path (UTF-8, created when missing) or ":memory:" as the company file,
// closing any file open before. 0 on success; -1 on failure with
// db_last_error() set (empty for failures of the engine itself, which go to
// standard error).
int db_open(const char* path);

// After the content was replaced in place (a restore): reopens a file on disk,
// or checks and migrates an in-memory company. 0 when the books are usable
// at the current schema version, -1 with db_last_error() set.
int db_revalidate();

// Writes a complete copy of the open database to dest through "%s.tmp",
// replacing an existing dest only when replace is set. 0 or -1.
int db_copy_to_file(const char* dest, bool replace);

// Replaces the main database of target with that of source. 0 or -1.
int db_copy_from_connection(sqlite3* source, sqlite3* target);

// Copies the open file next to itself as "<path without extension>.pre-update.bak",
// replacing an older copy. 0 when copied or nothing to copy (":memory:"), else -1.
int db_pre_update_backup();

// The word_match SQL function: true when word occurs in text as a whole word
// (ASCII case folding; any byte that is not an ASCII letter or digit is a boundary).
bool db_word_match(std::string_view text, std::string_view word);

}  // namespace kesta
