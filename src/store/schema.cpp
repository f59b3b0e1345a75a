// The schema batch and the identity checks. PRAGMA statements take no bound
// parameters, so the two writers format an integer, never outside text.
#include "store/schema.hpp"

#include <fmt/format.h>

#include <limits>

namespace tabrin::store::schema {

// Decides whether a SQLite database is one this store can use, and gives it its tables. recognise
// goes by the two integers SQLite keeps in the database header, application_id and user_version,
// and looks into sqlite_master only when the id is not the store's own. Its answer is what prepare
// takes: prepare runs the batch for either kind and writes the two integers only into a blank
// database. The statements in the batch all say IF NOT EXISTS, so running it again leaves existing
// tables and rows as they are.
const std::string_view kSchemaBatch = R"(
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS sheet (
    name TEXT PRIMARY KEY,
    sort_order INTEGER NOT NULL DEFAULT 0,
    color TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS column_meta (
    sheet_name TEXT NOT NULL
        REFERENCES sheet(name) ON UPDATE CASCADE ON DELETE CASCADE,
    col INTEGER NOT NULL,
    width INTEGER,
    PRIMARY KEY (sheet_name, col)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS cell (
    sheet_name TEXT NOT NULL
        REFERENCES sheet(name) ON UPDATE CASCADE ON DELETE CASCADE,
    row INTEGER NOT NULL,
    col INTEGER NOT NULL,
    raw TEXT NOT NULL DEFAULT '',
    computed TEXT,
    owner_row INTEGER,
    owner_col INTEGER,
    PRIMARY KEY (sheet_name, row, col)
) WITHOUT ROWID;

CREATE INDEX IF NOT EXISTS idx_cell_owner
    ON cell(sheet_name, owner_row, owner_col)
    WHERE owner_row IS NOT NULL;

CREATE TABLE IF NOT EXISTS cell_format (
    sheet_name TEXT NOT NULL,
    row INTEGER NOT NULL,
    col INTEGER NOT NULL,
    format_json TEXT NOT NULL,
    PRIMARY KEY (sheet_name, row, col),
    FOREIGN KEY (sheet_name, row, col)
        REFERENCES cell(sheet_name, row, col)
        ON UPDATE CASCADE ON DELETE CASCADE
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS undo_entry (
    id INTEGER PRIMARY KEY,
    group_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    payload TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_undo_group
    ON undo_entry(group_id);
)";

namespace {

/// The single value of a one-row query such as a PRAGMA or SELECT EXISTS.
sqlite::Result<std::int64_t> query_int(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A query that ends without a row is an error rather than 0, since recognise would take a 0 for
  // a header number that was never set.
  if (!*row)
    return std::unexpected(sqlite::Error{SQLITE_ERROR, fmt::format("no result from {}", sql)});
  return stmt->column_int64(0);
}

// Refuses a value outside 32 bits instead of letting the cast wrap: 4294967296 would become 0 and
// pass for an unset number.
sqlite::Result<std::int32_t> query_i32(sqlite::Connection& conn, std::string_view sql) {
  auto value = query_int(conn, sql);
  if (!value) return std::unexpected(value.error());
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(sqlite::Error{
        SQLITE_MISMATCH, fmt::format("{} gave {}, not a 32-bit number", sql, *value)});
  }
  return static_cast<std::int32_t>(*value);
}

sqlite::Result<bool> query_bool(sqlite::Connection& conn, std::string_view sql) {
  auto value = query_int(conn, sql);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

}  // namespace

sqlite::Result<std::int32_t> read_application_id(sqlite::Connection& conn) {
  return query_i32(conn, "PRAGMA application_id");
}

sqlite::Result<std::int32_t> read_user_version(sqlite::Connection& conn) {
  return query_i32(conn, "PRAGMA user_version");
}

sqlite::Result<void> write_application_id(sqlite::Connection& conn, std::int32_t value) {
  return conn.exec(fmt::format("PRAGMA application_id = {};", value));
}

sqlite::Result<void> write_user_version(sqlite::Connection& conn, std::int32_t value) {
  return conn.exec(fmt::format("PRAGMA user_version = {};", value));
}

// Counts indexes, views and triggers as well as tables. The first seven characters decide:
// "sqlite_sequence" gives "sqlite_" and is passed over, while "SQLiteConfig" gives "SQLiteC" and
// counts as an object.
sqlite::Result<bool> has_schema_objects(sqlite::Connection& conn) {
  // Compared exactly: LIKE would take "_" for any character and ignore case,
  // so a table "SQLiteConfig" would pass for SQLite's own.
  return query_bool(conn,
                    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE substr(name, 1, 7) <> "
                    "'sqlite_')");
}

sqlite::Result<bool> has_legacy_draxel_table(sqlite::Connection& conn) {
  return query_bool(conn,
                    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name LIKE "
                    "'draxel_sheets_%')");
}

// Only reads, so a database it refuses is left unchanged. A failed query is returned as an error
// and never taken as an answer about the database.
std::expected<Recognition, StoreError> recognise(sqlite::Connection& conn, std::string_view path) {
  auto app_id = read_application_id(conn);
  if (!app_id) return std::unexpected(StoreError(app_id.error()));
  auto version = read_user_version(conn);
  if (!version) return std::unexpected(StoreError(version.error()));
  const std::int32_t a = *app_id;
  const std::int32_t v = *version;

  if (a == kApplicationId) {
    if (v == kSchemaVersion) return Recognition::Current;
    if (v > kSchemaVersion) {
      return std::unexpected(
          StoreError::UnsupportedSchemaVersion{std::string(path), v, kSchemaVersion});
    }
    // The store's id with a lower version ends here: it is refused, not upgraded.
    return std::unexpected(StoreError::UnknownDatabase{std::string(path), a, v});
  }
  // Both numbers are 0 in a new database, but also in one whose program never set them, so only
  // the absence of objects makes it blank. With id 0 and version 3 this check is skipped, and even
  // an empty database is refused.
  if (a == 0 && v == 0) {
    auto any = has_schema_objects(conn);
    if (!any) return std::unexpected(StoreError(any.error()));
    if (!*any) return Recognition::Blank;
  }
  // From here on the database is refused either way; the lookup only chooses which error the
  // caller gets.
  auto legacy = has_legacy_draxel_table(conn);
  if (!legacy) return std::unexpected(StoreError(legacy.error()));
  if (*legacy) return std::unexpected(StoreError::LegacyDatabase{std::string(path)});
  return std::unexpected(StoreError::UnknownDatabase{std::string(path), a, v});
}

// Opens no transaction of its own. If it stops between the batch and the numbers with none open,
// the tables stay behind with both numbers 0, and recognise then refuses the database as not
// blank. A caller that wants all or nothing must hold a transaction around the call.
std::expected<void, StoreError> prepare(sqlite::Connection& conn, Recognition found) {
  if (auto batch = conn.exec(kSchemaBatch); !batch) return std::unexpected(batch.error());
  if (found == Recognition::Blank) {
    if (auto id = write_application_id(conn, kApplicationId); !id)
      return std::unexpected(id.error());
    if (auto ver = write_user_version(conn, kSchemaVersion); !ver)
      return std::unexpected(ver.error());
  }
  return {};
}

}  // namespace tabrin::store::schema
