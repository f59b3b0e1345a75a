// The schema batch and the identity readers and writers, on raw in-memory
// connections.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "store/schema.hpp"

namespace tabrin::store::schema {
namespace {

// Checks the schema batch twice over, first as text and then by running it on a database and
// reading sqlite_master back. The table list in kTableShapes is compared with what the batch
// creates, so the two must change together. The remaining tests cover the application id, the user
// version and the probes that tell what a database already holds. Each connection opened here is a
// private in-memory database, so tests and cases share no tables.
sqlite::Connection memory() {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  return std::move(*conn);
}

TEST(SchemaBatch, HasTheLayoutOfEightStatements) {
  EXPECT_EQ(store::schema::kSchemaBatch.front(), '\n');
  EXPECT_TRUE(
      store::schema::kSchemaBatch.starts_with("\nCREATE TABLE IF NOT EXISTS meta (\n    key TEXT"));
  std::size_t statements = 0;
  // Stepping on by one after a hit keeps find from returning the same position again. The eight
  // hits are six tables and two indexes.
  for (std::size_t at = 0;
       (at = store::schema::kSchemaBatch.find(";\n", at)) != std::string_view::npos; ++at) {
    ++statements;
  }
  EXPECT_EQ(statements, 8u);
  EXPECT_NE(store::schema::kSchemaBatch.find(
                "    sheet_name TEXT NOT NULL\n        REFERENCES sheet(name) ON "
                "UPDATE CASCADE ON DELETE CASCADE,\n"),
            std::string_view::npos);
  EXPECT_NE(store::schema::kSchemaBatch.find(
                ") WITHOUT ROWID;\n\nCREATE INDEX IF NOT EXISTS idx_cell_owner\n"),
            std::string_view::npos);
}

TEST(SchemaBatch, CreatesWhatIsMissingAndIsIdempotent) {
  sqlite::Connection conn = memory();
  // This meta table has an extra column, so the batch has to skip it rather than replace it. The
  // insert at the end gives three values, one for each column made here.
  ASSERT_TRUE(
      conn.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, extra) "
                "WITHOUT ROWID;"));
  ASSERT_TRUE(conn.exec(store::schema::kSchemaBatch));
  ASSERT_TRUE(conn.exec(store::schema::kSchemaBatch));
  auto stmt = conn.prepare(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE name NOT LIKE "
      "'sqlite_%' ORDER BY name)");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(stmt->column_text(0),
            "cell,cell_format,column_meta,idx_cell_owner,idx_undo_group,meta,sheet,undo_entry");
  // The existing table was left as it was.
  ASSERT_TRUE(conn.exec("INSERT INTO meta VALUES ('k', 'v', 'still there');"));
}

TEST(SchemaBatch, TheTableShapesAreTheBatchs) {
  sqlite::Connection conn = memory();
  ASSERT_TRUE(conn.exec(store::schema::kSchemaBatch));
  auto stmt = conn.prepare(
      "SELECT m.name, count(*) FROM sqlite_master AS m, pragma_table_info(m.name) "
      "WHERE m.type = 'table' GROUP BY m.name ORDER BY m.name");
  ASSERT_TRUE(stmt);
  std::map<std::string, std::size_t> created;
  while (*stmt->step()) created[stmt->column_text(0)] = stmt->column_int64(1);
  // Comparing whole maps catches a table missing on either side as well as a wrong column count,
  // whatever the order of kTableShapes.
  std::map<std::string, std::size_t> listed;
  for (const TableShape& shape : kTableShapes) listed[std::string(shape.name)] = shape.columns;
  EXPECT_EQ(listed, created);
}

TEST(SchemaIdentity, ReadsAndWritesSignedValues) {
  sqlite::Connection conn = memory();
  EXPECT_EQ(store::schema::read_application_id(conn), 0);
  EXPECT_EQ(store::schema::read_user_version(conn), 0);
  // -1 and both ends of the 32-bit range show that the sign survives the round trip. The minimum
  // is written as a subtraction because 2147483648 does not fit in 32 bits before it is negated.
  for (std::int32_t value : {store::schema::kApplicationId, std::int32_t{-1},
                             std::int32_t{2147483647}, std::int32_t{-2147483647 - 1}}) {
    ASSERT_TRUE(store::schema::write_application_id(conn, value));
    ASSERT_TRUE(store::schema::write_user_version(conn, value));
    EXPECT_EQ(store::schema::read_application_id(conn), value);
    EXPECT_EQ(store::schema::read_user_version(conn), value);
  }
}

TEST(SchemaIdentity, TableProbes) {
  struct Case {
    const char* setup;
    bool any_object;
    bool legacy;
  };
  // In a LIKE pattern a bare underscore matches any character, so sqlite1 and SQLiteConfig would
  // pass for SQLite's own tables if it were not taken literally. draxel_sheet lacks the final
  // underscore and so is not legacy. AUTOINCREMENT adds sqlite_sequence, but t alone makes the
  // answer true.
  const Case cases[] = {
      {"", false, false},
      {"ANALYZE;", false, false},  // sqlite_stat1, SQLite's own
      {"CREATE TABLE notes (x);", true, false},
      {"CREATE VIEW v AS SELECT 1;", true, false},
      {"CREATE TABLE SQLiteConfig (x);", true, false},
      {"CREATE TABLE sqlite1 (x);", true, false},
      {"CREATE TABLE draxel_sheets_cells (x);", true, true},
      {"CREATE TABLE DRAXEL_SHEETS_X (x);", true, true},  // LIKE ignores ASCII case
      {"CREATE TABLE draxel_sheet (x);", true, false},
      {"CREATE TABLE t (x INTEGER PRIMARY KEY AUTOINCREMENT);", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    sqlite::Connection conn = memory();
    ASSERT_TRUE(conn.exec(c.setup));
    EXPECT_EQ(store::schema::has_schema_objects(conn), c.any_object);
    EXPECT_EQ(store::schema::has_legacy_draxel_table(conn), c.legacy);
  }
}

}  // namespace
}  // namespace tabrin::store::schema
