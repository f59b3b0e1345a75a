// The workbook schema and the checks that recognise a database as a tabrin
// workbook, find it blank, or refuse it. The checks are free functions over
// the connection so that opening and the patch tools share them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace tabrin::store::schema {

/// "TBRN" in ASCII: the application id of every workbook file.
inline constexpr std::int32_t kApplicationId = 0x5442524E;
/// The one schema version this build reads and writes.
inline constexpr std::int32_t kSchemaVersion = 1;

/// The schema as one batch; every statement is IF NOT EXISTS, so running it on
/// a current workbook changes nothing.
extern const std::string_view kSchemaBatch;

/// A table of the schema and its number of columns.
struct TableShape {
  std::string_view name;
  std::size_t columns = 0;
};
/// Every table the schema batch creates, for readers of changesets that have
/// no workbook at hand.
inline constexpr std::array<TableShape, 6> kTableShapes = {{
    {"meta", 2},
    {"sheet", 5},
    {"column_meta", 3},
    {"cell", 7},
    {"cell_format", 4},
    {"undo_entry", 4},
}};

sqlite::Result<std::int32_t> read_application_id(sqlite::Connection& conn);
sqlite::Result<std::int32_t> read_user_version(sqlite::Connection& conn);
sqlite::Result<void> write_application_id(sqlite::Connection& conn, std::int32_t value);
sqlite::Result<void> write_user_version(sqlite::Connection& conn, std::int32_t value);
/// Whether the database has any schema object (table, view, index, trigger)
/// besides SQLite's own, which are named exactly "sqlite_...".
sqlite::Result<bool> has_schema_objects(sqlite::Connection& conn);
/// Whether the database has a table of the legacy draxel_sheets layout.
sqlite::Result<bool> has_legacy_draxel_table(sqlite::Connection& conn);

/// What opening found: a workbook of this version, or a blank database.
enum class Recognition { Current, Blank };

/// Reads the identity of the database and decides whether it can be opened;
/// refusals are LegacyDatabase, UnknownDatabase or UnsupportedSchemaVersion
/// naming `path`. Writes nothing.
std::expected<Recognition, StoreError> recognise(sqlite::Connection& conn, std::string_view path);

/// Runs the schema batch and, for a blank database, stamps its identity.
std::expected<void, StoreError> prepare(sqlite::Connection& conn, Recognition found);

}  // namespace tabrin::store::schema
