// The company's settings: text values under fixed keys in the settings table,
// and a few small queries many features share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/records.h"
#include "db/stmt.h"

namespace kesta {

// Copies the value of key into buf (cut to size - 1 bytes). Returns 1 when the
// key is set, 0 when it is not or no company file is open (buf is then "").
int settings_get(const char* key, char* buf, size_t size);
// The whole value; false when the key is absent (out is then "").
bool settings_get_copy(const char* key, std::string& out);
// True when the setting is exactly "1".
bool settings_flag(const char* key);
// Inserts or replaces; a null value is stored as "". Returns the SQLite result code.
int settings_set(const char* key, const char* value);
// The row id of the key's settings row (the audit history names settings by it), 0 when absent.
int64_t settings_rowid(const char* key);

// Sets key to value and, when that changed anything, records a `setting` event
// on the operation: "exists" and "key" for a new key, then "value" old -> new.
// True when the value changed.
bool settings_set_recorded(int64_t operation_id, const char* action, const char* key, const char* value);

// The company file's stable identity, created on first use ("" when the random source fails).
std::string settings_file_id();

}  // namespace kesta
