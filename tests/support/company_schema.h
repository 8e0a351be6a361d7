// The company-file schema as declared (tables column by column, indexes,
// view, triggers), written out independently of the program's own schema
// script so that tests can hold the two against each other, and tools to
// read a file's schema into a comparable shape.
#pragma once

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kesta::test {

struct DeclaredColumn {
    std::string name;        // "(table)" for a table constraint
    std::string definition;  // type and constraints exactly as declared
};

struct DeclaredTable {
    std::string name;
    std::vector<DeclaredColumn> columns;
};

struct DeclaredIndex {
    std::string name;
    std::string definition;  // "on table(cols) [WHERE ...]" or "unique on ..."
};

// The tables in creation order.
const std::vector<DeclaredTable>& declared_tables();
const DeclaredTable& declared_table(const std::string& name);
const std::vector<DeclaredIndex>& declared_indexes();

// CREATE statements as a new file stores them in sqlite_master.
std::string declared_table_sql(const DeclaredTable& table);
std::string declared_index_sql(const DeclaredIndex& index);
std::string declared_view_sql();
// The pair of triggers that keep global_id filled and fixed; `match` is the
// row-matching condition ("id=NEW.id", "key=NEW.key", ...).
std::string global_id_insert_trigger_sql(const std::string& table, const std::string& match);
std::string global_id_immutable_trigger_sql(const std::string& table, const std::string& match);
// The three tables whose new files carry the triggers, with their conditions.
const std::vector<std::pair<std::string, std::string>>& global_id_trigger_tables();

// Whitespace folded, no spaces around punctuation, no identifier quotes.
std::string normalize_sql(const std::string& sql);

// Every named object of a new file: name -> normalized CREATE statement.
std::map<std::string, std::string> declared_objects();
// The same read from a database's sqlite_master (objects with SQL only).
std::map<std::string, std::string> schema_objects(sqlite3* db);
// Table names in sqlite_master order.
std::vector<std::string> schema_table_order(sqlite3* db);

// A schema in a form that ignores column order: per table, column name ->
// normalized definition, plus the table constraints; every other object by
// its normalized SQL.
struct SchemaShape {
    std::map<std::string, std::map<std::string, std::string>> columns;
    std::map<std::string, std::set<std::string>> constraints;
    std::map<std::string, std::string> others;  // indexes, views, triggers
};
SchemaShape schema_shape(sqlite3* db);

// One line per difference, sorted: "column t.c: <got> | <want>",
// "extra <name>", "missing <name>", "changed <name>: ...".
std::vector<std::string> shape_differences(const SchemaShape& got, const SchemaShape& want);

}  // namespace kesta::test
