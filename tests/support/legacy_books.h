// Company files as earlier versions of the program left them, for migration
// tests: built from the declared schema and the history of the migration
// steps (which step created each table, added each column and index).
#pragma once

#include <string>
#include <vector>

namespace kesta::test {

enum class LegacyOrigin {
    // Created long ago and migrated by every version since: tables that
    // predate global ids carry the added nullable column, its index and triggers.
    kOlderFile,
    // Created new by the version itself: every table in its own form.
    kCreatedNew,
};

// Writes at path (which must not exist) an empty company file at `version`
// in WAL mode, the way that version of the program left it.
void make_legacy_books(const std::string& path, int version, LegacyOrigin origin = LegacyOrigin::kOlderFile);

// Whether a file at `version` already had the table (legacy tables included).
bool legacy_has_table(int version, const std::string& table);

// The tables that received global ids in one step for files created before it.
const std::vector<std::string>& pre_global_id_tables();

// The differences (in shape_differences() form) that a file migrated from
// `version` keeps against a new file.
std::vector<std::string> expected_migration_differences(int version);

}  // namespace kesta::test
