// The editor's state: construction over new and existing workbooks, the
// reload operations, the position index, and the cursor placement rule.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/cell_display.hpp"
#include "app/commands.hpp"
#include "app_fixture.hpp"
#include "temp_dir.hpp"

namespace tabrin::app {
namespace {

namespace fs = std::filesystem;
using testing_support::AppTest;

using testing_support::TempDir;

/// Runs SQL on a workbook file from outside the editor, as another program would.
void run_sql_on_file(const std::string& path, const char* sql) {
  // This opens a second connection to the file. The callers close their store first, by ending its
  // block, so no transaction of theirs can hold the file locked.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  // The message is allocated by SQLite and has to be released with its own function, which accepts
  // null when there was no error.
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(AppTest, StartsOnADefaultSheetWithNothingUnsaved) {
  ASSERT_EQ(app().sheets().list().size(), 1u);
  EXPECT_EQ(app().sheets().active_name(), "Sheet1");
  // The default sheet had to be written to the store, yet a new editor must not count as having
  // unsaved changes.
  EXPECT_FALSE(app().store().dirty());
  EXPECT_FALSE(app().modified());
  EXPECT_EQ(app().workbook_name(), ":memory:");
  EXPECT_TRUE(app().loaded_cells().empty());
  EXPECT_EQ(app().view().cursor(), (Position{0, 0}));
  EXPECT_EQ(app().view().top_row(), 0u);
  EXPECT_EQ(app().view().left_col(), 0u);
  // The scroll positions expected by the placement tests below follow from these 20 rows and 8
  // columns.
  EXPECT_EQ(app().view().visible_rows(), 20u);
  EXPECT_EQ(app().view().visible_cols(), 8u);
  EXPECT_EQ(app().mode(), Mode::of(ModeKind::Normal));
  EXPECT_TRUE(app().status().text.empty());
  EXPECT_TRUE(app().mouse_enabled());
  EXPECT_NE(app().edit_session().registry(), nullptr);
  EXPECT_FALSE(app().registers().yanked() || app().last_edit() || app().edit_session().pointing() ||
               app().picker());
  // The call succeeds and holds no group: creating the default sheet is not something the user can
  // undo.
  EXPECT_EQ(app().store().pop_undo().value(), std::nullopt);
}

TEST(AppOpen, NewFileGetsItsSheetSavedAtOnce) {
  TempDir dir;
  const std::string path = dir.file("book.tabrin");
  {
    auto store = store::Store::open(path);
    ASSERT_TRUE(store) << store.error().message();
    // The store is moved into the editor, which owns it from here on; closing the block closes
    // both.
    auto app = App::create(std::move(*store), path);
    ASSERT_TRUE(app) << app.error().line();
    EXPECT_FALSE(app->store().dirty());
    EXPECT_EQ(app->workbook_name(), path);
  }
  // Dropping the editor rolls back what was not saved: the sheet survives.
  auto reopened = store::Store::open(path);
  // Opened afresh from the file, so only what was committed can be seen.
  ASSERT_TRUE(reopened);
  auto sheets = reopened->list_sheets();
  ASSERT_TRUE(sheets);
  ASSERT_EQ(sheets->size(), 1u);
  EXPECT_EQ((*sheets)[0].name, "Sheet1");
}

TEST(AppOpen, OpensOnTheFirstListedSheet) {
  auto store = store::Store::open_in_memory();
  ASSERT_TRUE(store);
  // Added in the opposite order to the one set below, so a listing by time of creation would open
  // "Later" and fail the test.
  ASSERT_TRUE(store->add_sheet("Later"));
  ASSERT_TRUE(store->add_sheet("First"));
  ASSERT_TRUE(store->set_sheet_order("Later", 2));
  ASSERT_TRUE(store->set_sheet_order("First", 1));
  // Positions are zero-based row, then column: 1, 1 is B2.
  const store::CellChange b2{1, 1, "hello", std::nullopt};
  ASSERT_TRUE(store->apply("First", std::span(&b2, 1)));
  auto app = App::create(std::move(*store), ":memory:");
  ASSERT_TRUE(app);
  ASSERT_EQ(app->sheets().list().size(), 2u);
  EXPECT_EQ(app->sheets().active_name(), "First");
  // The cells come from the sheet that was opened, not just its name.
  EXPECT_EQ(app::displayed_for(*app, 1, 1), "hello");
  EXPECT_EQ(app->view().cursor(), (Position{0, 0}));
}

TEST(AppOpen, AnUnreadableSheetOpensAsAnEmptyGrid) {
  TempDir dir;
  const std::string path = dir.file("bad.tabrin");
  {
    // A valid workbook is saved first, so the row inserted afterwards is the only thing wrong with
    // it.
    auto store = store::Store::open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add_sheet("Sheet1"));
    ASSERT_TRUE(store->commit());
  }
  // A column number no store writes: reading the sheet fails.
  run_sql_on_file(path,
                  "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, -1, 'x')");
  auto store = store::Store::open(path);
  ASSERT_TRUE(store) << store.error().message();
  auto app = App::create(std::move(*store), path);
  // Failing to read a sheet's cells does not fail the opening: the editor is still created, with
  // no cells loaded.
  ASSERT_TRUE(app) << app.error().line();
  EXPECT_TRUE(app->loaded_cells().empty());
  EXPECT_EQ(app::displayed_for(*app, 0, 0), "");
}

TEST(AppOpen, ComputesCustomValuesOfTheLoadedSheet) {
  TempDir dir;
  const std::string path = dir.file("dates.tabrin");
  {
    auto store = store::Store::open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add_sheet("Sheet1"));
    // The format is stored as JSON beside the formula. Its "df" pattern puts the day first, so the
    // 5th of January is shown as 05/01/2024; the day and month differ so that swapping them would
    // show.
    const store::CellChange date{0, 0, "=DATE(2024,1,5)", std::string(R"({"df":"%d/%m/%Y"})")};
    ASSERT_TRUE(store->apply("Sheet1", std::span(&date, 1)));
    ASSERT_TRUE(store->commit());
  }
  // A fresh store knows no custom values until the sheet is recalculated.
  auto store = store::Store::open(path);
  ASSERT_TRUE(store);
  // Null here proves that the value seen after App::create was computed during opening, not read
  // from the file.
  EXPECT_EQ(store->cell_custom("Sheet1", 0, 0), nullptr);
  auto app = App::create(std::move(*store), path);
  ASSERT_TRUE(app);
  EXPECT_EQ(app::displayed_for(*app, 0, 0), "05/01/2024");
  // The recalculation done while opening must not mark the workbook as changed.
  EXPECT_FALSE(app->store().dirty());
}

TEST(AppOpen, SheetNamesAreDataNotSql) {
  const std::string name = "x'; DROP TABLE cell; --";
  auto store = store::Store::open_in_memory();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->add_sheet(name));
  ASSERT_TRUE(store->add_sheet("Other"));
  // "Other" gets an explicit order of 1; the first sheet keeps the order add_sheet gave it and
  // still lists first, so the editor opens on the hostile name.
  ASSERT_TRUE(store->set_sheet_order("Other", 1));
  const store::CellChange other{0, 0, "kept", std::nullopt};
  ASSERT_TRUE(store->apply("Other", std::span(&other, 1)));
  auto app = App::create(std::move(*store), ":memory:");
  ASSERT_TRUE(app);
  ASSERT_EQ(app->sheets().active_name(), name);
  // Writing, recalculating, reading and undoing in D3 all have to find their sheet by this name.
  const store::CellChange change{2, 3, "=1+1", std::nullopt};
  ASSERT_TRUE(app->apply_changes_recorded(std::span(&change, 1)));
  EXPECT_EQ(app::displayed_for(*app, 2, 3), "2");
  EXPECT_EQ(app->undo(), HistoryStep::Done);
  // D3 was empty before the edit, so undo removes the cell rather than leaving an empty one.
  EXPECT_EQ(app->loaded_cells().find(2, 3), nullptr);
  // The other sheet's rows are in the same cell table, so they would be lost if the name ever ran
  // as SQL.
  auto kept = app->store().load_sheet("Other");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->cells.size(), 1u);
  EXPECT_EQ(kept->cells[0].raw(), "kept");
}

TEST(LoadedCells, FindsByPositionInsideAndOutsideTheGrid) {
  // The cells are given out of order on purpose, because the container sorts them. Two lie at or
  // near the grid's limits: 999, 25 is its last cell, and 1200, 30 is outside it but must still be
  // found.
  std::vector<store::StoredCell> list;
  list.push_back(store::StoredCell{5, 2, "c", {}, {}, {}, std::string(R"({"i":true})")});
  list.push_back(store::StoredCell{0, 0, "a", {}, {}, {}, {}});
  list.push_back(store::StoredCell{1200, 30, "far", {}, {}, {}, {}});
  list.push_back(store::StoredCell{999, 25, "last", {}, {}, {}, {}});
  const LoadedCells cells(std::move(list));
  struct Case {
    Position pos;
    const char* raw;
  } cases[] = {
      {{0, 0}, "a"},     {{5, 2}, "c"},     {{999, 25}, "last"},   {{1200, 30}, "far"},
      {{0, 1}, nullptr}, {{5, 3}, nullptr}, {{1200, 29}, nullptr}, {{4294967295u, 0}, nullptr},
  };
  // A null raw marks a position where nothing may be found. These include direct neighbours of
  // stored cells and the largest 32-bit row, which must not wrap round to a valid position.
  for (const Case& c : cases) {
    const store::StoredCell* found = cells.find(c.pos);
    if (c.raw == nullptr) {
      EXPECT_EQ(found, nullptr) << c.pos.row << "," << c.pos.col;
    } else {
      ASSERT_NE(found, nullptr) << c.pos.row << "," << c.pos.col;
      EXPECT_EQ(found->raw(), c.raw);
    }
  }
  EXPECT_EQ(cells[0].raw(), "a");  // kept in row, then column order
  // A cell stored without format text has no format at all, which differs from having a default
  // one.
  EXPECT_EQ(cells.format_of(cells[0]), std::nullopt);
  format::CellFormat italic;
  italic.italic = true;
  EXPECT_EQ(cells.format_of(*cells.find(Position{5, 2})), italic);
  EXPECT_EQ(cells.format_of(*cells.find(Position{5, 2})), italic);  // decoded once, kept
  // A default-constructed list can be searched before anything has been assigned to it.
  EXPECT_EQ(LoadedCells().find(Position{0, 0}), nullptr);
}

TEST(LoadedCells, TheEditorReadsTheStoresCellsInPlaceUntilTheyMove) {
  auto store = store::Store::open_in_memory();
  ASSERT_TRUE(store);
  auto app = App::create(std::move(*store), ":memory:");
  ASSERT_TRUE(app);
  const std::string sheet = app->sheets().active_name();
  // B1 is three times A1, so its shown value tells which A1 the last calculation used.
  ASSERT_TRUE(app->apply_changes_recorded(
      std::vector<store::CellChange>{{0, 0, "2", std::nullopt}, {0, 1, "=A1*3", std::nullopt}}));
  // The steps run in order on one editor and build on each other: A1 goes from 2 to 3, back to 2
  // and to 3 again, which is why B1 shows 9 after the loop.
  struct Step {
    const char* name;
    std::function<void(App&)> act;
  } steps[] = {
      {"an edit",
       [](App& a) {
         const store::CellChange change{0, 0, "3", std::nullopt};
         ASSERT_TRUE(a.apply_changes_recorded(std::span(&change, 1)));
       }},
      {"its undo", [](App& a) { EXPECT_EQ(a.undo(), HistoryStep::Done); }},
      {"its redo", [](App& a) { EXPECT_EQ(a.redo(), HistoryStep::Done); }},
  };
  for (const Step& step : steps) {
    step.act(*app);
    // No copy: the cell the editor finds is the store's own.
    auto kept = app->store().kept_cells(sheet);
    ASSERT_TRUE(kept && *kept) << step.name;
    ASSERT_FALSE((*kept)->empty()) << step.name;
    app->refresh_cells();
    EXPECT_TRUE(app->loaded_cells().current()) << step.name;
    // Addresses are compared, not contents: a copy with equal text would fail.
    EXPECT_EQ(app->loaded_cells().find(0, 0), &(*kept)->front()) << step.name;
    EXPECT_EQ(app->loaded_cells().size(), (*kept)->size()) << step.name;
  }
  EXPECT_EQ(app::displayed_for(*app, 0, 1), "9");
  // A write past the editor moves the store's cells: the editor knows to
  // load them again, and then shows the write.
  const store::CellChange past{0, 0, "5", std::nullopt};
  // Applied to the store directly, so the editor is not told. It can only notice through
  // current(), and must refresh before it reads cells again; B1 then becomes 5 * 3 = 15.
  ASSERT_TRUE(app->store().apply(sheet, std::span(&past, 1)));
  EXPECT_FALSE(app->loaded_cells().current());
  app->refresh_cells();
  EXPECT_TRUE(app->loaded_cells().current());
  EXPECT_EQ(app::displayed_for(*app, 0, 1), "15");
}

TEST(LoadedCells, EmptiedAndRefilledFindsOnlyWhatItHoldsNow) {
  // The old cell and the later new one are each first in their list. A position left over from
  // before the clear would therefore lead to the new cell instead of to nothing.
  LoadedCells cells(std::vector<store::StoredCell>{store::StoredCell{3, 4, "old", {}, {}, {}, {}}});
  cells.clear();
  EXPECT_EQ(cells.find(Position{3, 4}), nullptr);
  cells.assign(std::vector<store::StoredCell>{store::StoredCell{0, 1, "new", {}, {}, {}, {}}});
  EXPECT_EQ(cells.find(Position{3, 4}), nullptr);
  ASSERT_NE(cells.find(Position{0, 1}), nullptr);
  EXPECT_EQ(cells.find(Position{0, 1})->raw(), "new");
}

// The steps share one view, so each starts from the scroll the step before it left. With 20 rows,
// row 25 needs top row 25 - 19 = 6; going up to row 3 makes 3 the top. With 8 columns, column 12
// needs left column 12 - 7 = 5. Targets are first clamped to the grid, so 5000, 400 becomes 999,
// 25 and scrolls to 980, 18. In the last step, the 64-bit extremes must clamp without overflow,
// and row 999 is already visible, so the top stays 980.
TEST_F(AppTest, PlacementScrollsJustEnough) {
  struct Case {
    std::int64_t row, col;
    Position cursor;
    std::uint32_t top_row, left_col;
  } steps[] = {
      {25, 0, {25, 0}, 6, 0},          {3, 0, {3, 0}, 3, 0},
      {3, 12, {3, 12}, 3, 5},          {-7, -1, {0, 0}, 0, 0},
      {5000, 400, {999, 25}, 980, 18}, {INT64_MAX, INT64_MIN, {999, 0}, 980, 0},
  };
  for (const auto& s : steps) {
    // Set again before each move, so that the empty status below shows the move cleared it.
    app().set_status(Status::info("something"));
    app().place_cursor(s.row, s.col);
    EXPECT_EQ(app().view().cursor(), s.cursor) << s.row << "," << s.col;
    EXPECT_EQ(app().view().top_row(), s.top_row) << s.row;
    EXPECT_EQ(app().view().left_col(), s.left_col) << s.col;
    EXPECT_TRUE(app().status().text.empty());
  }
}

TEST_F(AppTest, PlacementCountsAnEmptyViewportAsOneLine) {
  // With no visible lines, subtracting the height without a minimum of one would put the cursor
  // outside the view. Counted as one line, the cursor's row and column become the top and left
  // themselves.
  app().view().set_view_size(0, 0);
  app().place_cursor(40, 9);
  EXPECT_EQ(app().view().top_row(), 40u);
  EXPECT_EQ(app().view().left_col(), 9u);
  // The other extreme, the largest 32-bit height: row 999 is visible from the top, so nothing may
  // scroll.
  app().view().set_view_size(4294967295u, app().view().visible_cols());
  view_from(app(), 0, app().view().left_col());
  app().place_cursor(999, 0);
  EXPECT_EQ(app().view().top_row(), 0u);
}

TEST_F(AppTest, PlacementKeepsTheSelectionOnlyInVisualMode) {
  // In visual mode a move extends the selection, so it must survive the placement.
  app().enter_visual(VisualKind::Rows);
  app().place_cursor(2, 2);
  EXPECT_TRUE(app().view().selecting());
  app().exit_visual();
  select_from(app(), Position{});  // a selection outside visual mode
  ASSERT_TRUE(app().view().selecting());
  app().place_cursor(3, 3);
  EXPECT_FALSE(app().view().selecting());
}

TEST_F(AppTest, RefreshReplacesTheWholeList) {
  const store::CellChange changes[] = {{0, 0, "1", std::nullopt}, {0, 1, "2", std::nullopt}};
  // Written through the store, not through the editor, so the editor's list stays as it was until
  // it is refreshed.
  ASSERT_TRUE(app().store().apply(app().sheets().active_name(), changes));
  EXPECT_TRUE(app().loaded_cells().empty());  // not reloaded yet
  app().refresh_cells();
  EXPECT_EQ(app().loaded_cells().size(), 2u);
  ASSERT_TRUE(app().store().set_column_width("Sheet1", 3, 20));
  // Widths are reloaded apart from cells; refresh_cells is not relied on for them.
  app().refresh_columns();
  ASSERT_EQ(app().column_width_list().size(), 1u);
  EXPECT_EQ(app().column_width_list()[0], (store::ColumnWidth{3, 20}));
  ASSERT_TRUE(app().store().clear_sheet_cells("Sheet1"));
  // A refresh that finds no cells must also drop the ones shown before.
  app().refresh_cells();
  EXPECT_TRUE(app().loaded_cells().empty());
}

// Another writer or an applied patch can store a cell far outside the grid.
// Nothing the editor does may be sized by such a coordinate, and the cell
// itself stays out of what works on the grid.
TEST(AppFarCells, NothingIsSizedByACellStoredOutsideTheGrid) {
  TempDir dir;
  const std::string book = dir.file("far.tabrin");
  {
    auto store = store::Store::open(book);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add_sheet("Sheet1"));
    const store::CellChange cells[] = {{0, 0, "1", std::nullopt}, {1, 1, "2", std::nullopt}};
    ASSERT_TRUE(store->apply("Sheet1", cells));
    ASSERT_TRUE(store->commit());
  }
  // Row 4000000000 fits an unsigned 32-bit number but not a signed one. Column 26 is AA, the first
  // one past the grid, and tests the limit closely. Both raw and computed are filled in, so the
  // cells carry a value without a recalculation.
  run_sql_on_file(book,
                  "INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES "
                  "('Sheet1', 4000000000, 0, 'far', 'far'), ('Sheet1', 0, 4000000000, "
                  "'wide', 'wide'), ('Sheet1', 2, 2, 'x', 'x'), ('Sheet1', 0, 25, 'z1', 'z1'), "
                  "('Sheet1', 1, 26, 'aa', 'aa'), ('Sheet1', 2, 26, 'aa', 'aa'), "
                  "('Sheet1', 3, 25, 'z4', 'z4')");
  auto store = store::Store::open(book);
  ASSERT_TRUE(store) << store.error().message();
  auto made = App::create(std::move(*store), book);
  ASSERT_TRUE(made) << made.error().line();
  App& app = *made;
  // The far cell is loaded and can be looked up, so the checks below show that each operation
  // leaves it out, not that it was never read.
  ASSERT_NE(app.loaded_cells().find(4000000000u, 0), nullptr);

  const std::string tsv = dir.file("far.tsv");
  app::export_active_sheet(app, tsv);
  EXPECT_EQ(app.status().text, "Wrote " + tsv);
  std::ifstream in(tsv, std::ios::binary);
  const std::string exported{std::istreambuf_iterator<char>(in), {}};
  // The filled cells that lie on the grid. Z4 is the lowest of them, so the export ends after four
  // rows.
  const std::map<Position, std::string> on_grid{
      {{0, 0}, "1"}, {{1, 1}, "2"}, {{2, 2}, "x"}, {{0, 25}, "z1"}, {{3, 25}, "z4"}};
  std::string expected;
  // Each row is written out to the grid's last column, with tabs between the columns even where
  // they are empty, and ends in a line break.
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c <= kLastCol; ++c) {
      if (c > 0) expected += '\t';
      if (auto it = on_grid.find({r, c}); it != on_grid.end()) expected += it->second;
    }
    expected += '\n';
  }
  EXPECT_EQ(exported, expected);

  struct Case {
    const char* pattern;
    std::string status;
    Position cursor;
  };
  // The first three texts exist only outside the grid, so the search must report them as missing
  // and leave the cursor alone. The last one shows that the same search does find a cell on the
  // grid.
  const Case searches[] = {
      {"far", "Pattern not found: far", {0, 0}},
      {"wide", "Pattern not found: wide", {0, 0}},
      {"aa", "Pattern not found: aa", {0, 0}},
      {"x", "/x", {2, 2}},
  };
  for (const Case& c : searches) {
    SCOPED_TRACE(c.pattern);
    put_cursor(app, Position{0, 0});
    type_at_prompt(app, Mode::search_of(SearchDirection::Forward), c.pattern);
    app.commit_search(SearchDirection::Forward);
    EXPECT_EQ(app.status().text, c.status);
    EXPECT_EQ(app.view().cursor(), c.cursor);
  }

  // The data region grows over filled cells on the grid only: Z1 and Z4 are
  // joined only through AA2 and AA3.
  put_cursor(app, Position{0, 0});
  app.select_data_region();
  // A1, B2 and C3 touch only at their corners, so diagonal neighbours count as joined.
  EXPECT_EQ(app.status().text, "Selected A1:C3");
  app.exit_visual();
  put_cursor(app, Position{0, 25});
  app.select_data_region();
  // Following AA2 and AA3 would lead from Z1 by corners and edges down to Z4; with the grid as the
  // limit, Z1 stands alone.
  EXPECT_EQ(app.status().text, "Selected Z1:Z1");
  app.exit_visual();

  // Whole columns: statistics and copies read the grid's 1000 rows.
  put_cursor(app, Position{0, 0});
  // Column A also holds the cell at row 4000000000, so a selection sized by stored cells would
  // reach that far.
  app.enter_visual(VisualKind::Columns);
  // The count takes in the empty cells of all 1000 rows, while the mean is taken over the one
  // number, 1 / 1 = 1.00.
  EXPECT_EQ(app.selection_stats(),
            std::optional<std::string>("Count: 1000  Sum: 1  Min: 1  Max: 1  Mean: 1.00"));
  const CellRect copied = app.yank_selection();
  EXPECT_EQ(copied, (CellRect{0, 0, kLastRow, 0}));
  ASSERT_TRUE(app.registers().yanked());
  EXPECT_EQ(app.registers().yanked()->grid.rows.size(), std::size_t{store::kGridRows});
  EXPECT_EQ(app.yank_tsv().size(), std::size_t{store::kGridRows});  // "1" and 999 line breaks
  app.exit_visual();
}

TEST(AppMode, ComparesPayloadsOnlyWhereTheyMatter) {
  EXPECT_EQ(Mode::visual_of(VisualKind::Rows), Mode::visual_of(VisualKind::Rows));
  EXPECT_NE(Mode::visual_of(VisualKind::Rows), Mode::visual_of(VisualKind::Columns));
  EXPECT_NE(Mode::search_of(SearchDirection::Forward), Mode::search_of(SearchDirection::Backward));
  // A payload left over in a mode that does not use it must not make two modes differ.
  Mode normal = Mode::of(ModeKind::Normal);
  normal.visual = VisualKind::Columns;
  EXPECT_EQ(normal, Mode::of(ModeKind::Normal));
}

}  // namespace
}  // namespace tabrin::app
