// The shape of a company file: the schema version and the base script that
// every open runs before migrating. The base script lacks what the migration
// steps add (they run on new files too), so the full version-40 shape is the
// base script followed by the steps in db/migrate.
#pragma once

namespace kesta {

// The version this program writes to PRAGMA user_version.
constexpr int kSchemaVersion = 40;

// Every table and index of the base schema, each "IF NOT EXISTS", tables in
// creation order. Safe to run on any company file, old or new.
extern const char* const kBaseSchemaSql;

}  // namespace kesta
