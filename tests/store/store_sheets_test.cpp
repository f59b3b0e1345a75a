// Listing, adding, deleting, ordering, clearing and renaming sheets, on
// in-memory workbooks.
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "store/store.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"

namespace tabrin::store {
namespace {

// Runs the store's sheet operations and checks the outcome through its own loaders and through
// plain SQL counts. The raw exec calls lay down rows with chosen names and time stamps without
// setting the dirty flag, while the store's writes open a transaction and set it. Table-driven
// tests call SetUp() again for each case, so that no rows or flags carry over. Some values of
// custom cells live in the store's memory and not just in the tables, so renaming has to move
// both.
class StoreSheets : public testing_support::StoreTest {};

TEST_F(StoreSheets, ListsBySortOrderThenCreationTimeThenName) {
  auto empty = store().list_sheets();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The dates of the two ordered sheets run against their sort_order: -1 is dated 2030 and 5 is
  // dated 2020, so sorting by time first would swap them. Among the zeros, 'same stamp, b' is
  // inserted before 'created second' and 'same stamp, a', so insertion order cannot give the
  // expected list either.
  exec(R"(
    INSERT INTO sheet (name, sort_order, created_at) VALUES
      ('created third', 0, '2024-01-03T00:00:00.000Z'),
      ('created first', 0, '2024-01-01T00:00:00.000Z'),
      ('ordered last', 5, '2020-01-01T00:00:00.000Z'),
      ('ordered first', -1, '2030-01-01T00:00:00.000Z'),
      ('same stamp, b', 0, '2024-01-02T00:00:00.000Z'),
      ('created second', 0, '2024-01-02T00:00:00.000Z'),
      ('same stamp, a', 0, '2024-01-02T00:00:00.000Z');
    UPDATE sheet SET color = '#ff0000' WHERE name = 'ordered last';
  )");
  // Equal stamps (one millisecond) are listed by name, byte for byte.
  EXPECT_EQ(sheet_names(), (std::vector<std::string>{
                               "ordered first", "created first", "created second", "same stamp, a",
                               "same stamp, b", "created third", "ordered last"}));
  auto sheets = store().list_sheets();
  ASSERT_TRUE(sheets);
  EXPECT_EQ(sheets->front(), (SheetMeta{"ordered first", -1, std::nullopt}));
  EXPECT_EQ(sheets->back(), (SheetMeta{"ordered last", 5, std::string("#ff0000")}));
}

TEST_F(StoreSheets, NewSheetsFollowInCreationOrder) {
  // Neither insert names a sort order or a time stamp, so the column defaults alone have to put
  // Sheet2 last.
  exec("INSERT INTO sheet (name) VALUES ('Sheet1');");
  EXPECT_EQ(sheet_names(), std::vector<std::string>{"Sheet1"});
  // Time stamps have millisecond resolution; make sure the second one differs.
  exec("UPDATE sheet SET created_at = '2000-01-01T00:00:00.000Z';");
  exec("INSERT INTO sheet (name) VALUES ('Sheet2');");
  EXPECT_EQ(sheet_names(), (std::vector<std::string>{"Sheet1", "Sheet2"}));
}

TEST_F(StoreSheets, ANewSheetFollowsEveryOtherEvenAtTheSameTime) {
  // A stamp ahead of the clock stands for one made within the same millisecond.
  exec("INSERT INTO sheet (name, created_at) VALUES ('Zeta', '2999-01-01T00:00:00.000Z');");
  // Stamped with the clock's time, Alpha would be dated before Zeta's 2999 and be listed ahead of
  // it. With an equal stamp the name would decide, again in Alpha's favour.
  ASSERT_TRUE(store().add_sheet("Alpha"));
  ASSERT_TRUE(store().add_sheet("Beta"));
  EXPECT_EQ(sheet_names(), (std::vector<std::string>{"Zeta", "Alpha", "Beta"}));
  // Renaming keeps the sheet's place, although Omega sorts after both other names.
  ASSERT_TRUE(store().rename_sheet("Zeta", "Omega"));
  EXPECT_EQ(sheet_names(), (std::vector<std::string>{"Omega", "Alpha", "Beta"}));
}

TEST_F(StoreSheets, RenameOutcomes) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;  // null: succeeds
    bool dirty;
    std::vector<std::string> names_after;
  };
  // Renaming a sheet to its own name succeeds without a write, so dirty stays false. A change of
  // case alone counts as a new name. A taken target is refused even when the source is missing,
  // whereas a missing source with a free target succeeds, changes no row and still sets dirty.
  const Case cases[] = {
      {"Sheet1", "Sheet1", nullptr, false, {"Sheet1", "Sheet2"}},
      {"Sheet1", "Sheet2", "sheet 'Sheet2' already exists", false, {"Sheet1", "Sheet2"}},
      {"Sheet1", "sheet1", nullptr, true, {"sheet1", "Sheet2"}},
      {"Sheet1", "Budget 2024", nullptr, true, {"Budget 2024", "Sheet2"}},
      {"Missing", "Anything", nullptr, true, {"Sheet1", "Sheet2"}},
      {"Missing", "Sheet2", "sheet 'Sheet2' already exists", false, {"Sheet1", "Sheet2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // Starts the case on a new workbook. Without it the names would already be taken and dirty
    // would still be true from an earlier case.
    SetUp();
    exec(R"(INSERT INTO sheet (name, created_at) VALUES
              ('Sheet1', '2024-01-01T00:00:00.000Z'), ('Sheet2', '2024-01-02T00:00:00.000Z');)");
    auto renamed = store().rename_sheet(c.from, c.to);
    if (c.error == nullptr) {
      EXPECT_TRUE(renamed) << renamed.error().message();
    } else {
      ASSERT_FALSE(renamed);
      EXPECT_TRUE(renamed.error().is<StoreError::DuplicateSheetName>());
      EXPECT_EQ(renamed.error().message(), c.error);
    }
    EXPECT_EQ(store().dirty(), c.dirty);
    EXPECT_EQ(sheet_names(), c.names_after);
  }
}

TEST_F(StoreSheets, RenameCarriesCellsFormatsAndWidths) {
  // The sheet 'Kept' has a cell at the same position as one in 'Old', which shows that the rename
  // touches only rows of the renamed sheet.
  exec(R"(
    INSERT INTO sheet (name) VALUES ('Old'), ('Kept');
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Old', 0, 0, 'a'), ('Old', 1, 1, 'b'),
                                                        ('Kept', 0, 0, 'k');
    INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES ('Old', 1, 1, '{}');
    INSERT INTO column_meta (sheet_name, col, width) VALUES ('Old', 2, 30);
  )");
  ASSERT_TRUE(store().rename_sheet("Old", "New"));
  auto moved = store().load_sheet("New");
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->cells.size(), 2u);
  EXPECT_EQ(moved->cells[1].format_json, std::optional<std::string>("{}"));
  // Loading a name that no longer exists is not an error; it gives a sheet without cells.
  auto gone = store().load_sheet("Old");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->cells.empty());
  auto widths = store().load_columns("New");
  ASSERT_TRUE(widths);
  EXPECT_EQ(*widths, (std::vector{ColumnWidth{2, 30}}));
  // Counted in the tables themselves, so rows left under the old name are found even if the
  // loaders would not show them.
  EXPECT_EQ(count("SELECT count(*) FROM column_meta WHERE sheet_name = 'Old'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cell_format WHERE sheet_name = 'Old'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cell WHERE sheet_name = 'Kept'"), 1);
}

TEST_F(StoreSheets, RenameMovesTheCustomValuesKeptInMemory) {
  const CellChange date{0, 0, "=DATE(2024,3,15)", std::string(R"({"df":"%a %b %d"})")};
  const CellChange other{1, 1, "=DATE(2020,1,1)", std::string(R"({"df":"%Y"})")};
  ASSERT_TRUE(store().add_sheet("Old"));
  ASSERT_TRUE(store().apply("Old", std::span(&date, 1)));
  // A sheet deleted under the new name leaves its values behind.
  ASSERT_TRUE(store().add_sheet("New"));
  ASSERT_TRUE(store().apply("New", std::span(&other, 1)));
  ASSERT_TRUE(store().delete_sheet("New"));
  // The value is copied before the rename, because the pointer leads to an entry that the rename
  // moves.
  const CustomCell* before = store().cell_custom("Old", 0, 0);
  ASSERT_NE(before, nullptr);
  const CustomCell kept = *before;
  // Proves that the deleted sheet's value is still in memory. Otherwise the last check, that the
  // rename drops it, would pass without testing anything.
  ASSERT_NE(store().cell_custom("New", 1, 1), nullptr);

  ASSERT_TRUE(store().rename_sheet("Old", "New"));
  EXPECT_EQ(store().cell_custom("Old", 0, 0), nullptr);
  const CustomCell* moved = store().cell_custom("New", 0, 0);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, kept);
  // The renamed sheet replaces whatever was kept under its new name. If the two sets were merged,
  // cell (1, 1) of the deleted sheet would reappear in this one.
  EXPECT_EQ(store().cell_custom("New", 1, 1), nullptr);
}

// Pasted into SQL text, the quote would end the string and the rest would drop the cell table.
// Bound as a parameter it is an ordinary name, and the cell counts below still work.
constexpr std::string_view kHostileName = "x'; DROP TABLE cell; --";

TEST_F(StoreSheets, WritesRunInTheTransactionAndSetDirty) {
  struct Case {
    const char* what;
    std::function<std::expected<void, StoreError>(Store&)> write;
    std::vector<std::string> names_after;
    std::int64_t cells_after;
  };
  // Each case starts with three cells, two in Sheet1 and one in the hostile sheet, so deleting or
  // clearing the first leaves 1 and the second leaves 2. Adding a taken name and changing a
  // missing sheet succeed without effect, yet they too open the transaction and set dirty.
  const Case cases[] = {
      {"add",
       [](Store& s) { return s.add_sheet("New"); },
       {"Sheet1", std::string(kHostileName), "New"},
       3},
      {"add taken is ignored",
       [](Store& s) { return s.add_sheet("Sheet1"); },
       {"Sheet1", std::string(kHostileName)},
       3},
      {"add hostile name again",
       [](Store& s) { return s.add_sheet(kHostileName); },
       {"Sheet1", std::string(kHostileName)},
       3},
      {"delete takes cells along",
       [](Store& s) { return s.delete_sheet("Sheet1"); },
       {std::string(kHostileName)},
       1},
      {"delete hostile name", [](Store& s) { return s.delete_sheet(kHostileName); }, {"Sheet1"}, 2},
      {"delete missing",
       [](Store& s) { return s.delete_sheet("Missing"); },
       {"Sheet1", std::string(kHostileName)},
       3},
      {"order moves last",
       [](Store& s) { return s.set_sheet_order("Sheet1", 7); },
       {std::string(kHostileName), "Sheet1"},
       3},
      {"order of missing",
       [](Store& s) { return s.set_sheet_order("Missing", 7); },
       {"Sheet1", std::string(kHostileName)},
       3},
      {"clear cells keeps the sheet",
       [](Store& s) { return s.clear_sheet_cells("Sheet1"); },
       {"Sheet1", std::string(kHostileName)},
       1},
      {"clear hostile sheet",
       [](Store& s) { return s.clear_sheet_cells(kHostileName); },
       {"Sheet1", std::string(kHostileName)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    exec("INSERT INTO sheet (name, created_at) VALUES ('Sheet1', '2024-01-01T00:00:00.000Z');");
    add_sheet(kHostileName);
    // Dated before the sheet the "add" case makes, which could otherwise be
    // stamped in the same millisecond and be listed first by its name.
    exec("UPDATE sheet SET created_at = '2024-01-02T00:00:00.000Z' WHERE name <> 'Sheet1';");
    exec(
        "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'a'), "
        "('Sheet1', 1, 0, 'b');");
    // This is the only cell with a format. The count of formats must therefore match the count of
    // 'h' cells in every case: 1 while the cell exists, 0 once it is deleted or cleared.
    ASSERT_TRUE(store().apply(kHostileName, std::vector<CellChange>{{0, 0, "h", "{}"}}));
    // Sets the point that the later rollback returns to, and makes dirty false so that the write
    // under test is what turns it true.
    ASSERT_TRUE(store().commit());
    ASSERT_FALSE(store().dirty());
    auto written = c.write(store());
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_TRUE(store().dirty());
    // SQLite leaves autocommit mode while a transaction is open, so false means the write has not
    // been committed yet.
    EXPECT_FALSE(conn_of(store()).autocommit());
    EXPECT_EQ(sheet_names(), c.names_after);
    EXPECT_EQ(count("SELECT count(*) FROM cell"), c.cells_after);
    EXPECT_EQ(count("SELECT count(*) FROM cell_format"),
              count("SELECT count(*) FROM cell WHERE raw = 'h'"));
    // Everything was written inside the transaction: a rollback undoes it.
    ASSERT_TRUE(store().rollback());
    EXPECT_EQ(sheet_names(), (std::vector<std::string>{"Sheet1", std::string(kHostileName)}));
    EXPECT_EQ(count("SELECT count(*) FROM cell"), 3);
  }
}

TEST_F(StoreSheets, NewSheetTakesTheDefaults) {
  ASSERT_TRUE(store().add_sheet(kHostileName));
  auto sheets = store().list_sheets();
  ASSERT_TRUE(sheets);
  ASSERT_EQ(sheets->size(), 1u);
  EXPECT_EQ(sheets->front(), (SheetMeta{std::string(kHostileName), 0, std::nullopt}));
  // The largest unsigned 32-bit value has to come back unchanged. Read as a signed 32-bit number
  // it would turn into -1, which is a valid sort order of its own.
  ASSERT_TRUE(store().set_sheet_order(kHostileName, 4294967295u));
  sheets = store().list_sheets();
  ASSERT_TRUE(sheets);
  EXPECT_EQ(sheets->front().sort_order, 4294967295);
}

TEST_F(StoreSheets, AFailedWriteLeavesDirtyAlone) {
  // With the tables gone the statement itself fails. The missing sheet is not the cause, since
  // clearing works by name and a change to an unknown sheet is no error. Dirty may be set only
  // once a write has succeeded.
  exec("DROP TABLE cell_format; DROP TABLE cell;");
  auto cleared = store().clear_sheet_cells("Sheet1");
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().is<StoreError::Sqlite>());
  EXPECT_FALSE(store().dirty());
}

}  // namespace
}  // namespace tabrin::store
