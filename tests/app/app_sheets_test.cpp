// Sheets, rows, columns and widths from the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <x11_clipboard/clipboard.hpp>

#include "app/app.hpp"
#include "app/column_commands.hpp"
#include "cmds_fixture.hpp"
#include "store_access.hpp"

namespace tabrin::app {
namespace {

using namespace testing_support;

// Pasted into SQL text, the quote would end the string literal and the rest would drop the cell
// table; bound as a parameter it is an ordinary sheet name.
constexpr std::string_view kHostile = "x'; DROP TABLE cell; --";

// Counts the rows of undo_entry on the store's own connection, so groups not yet committed are
// seen as well.
std::int64_t undo_groups(App& app) {
  auto stmt = conn_of(app.store()).prepare("SELECT COUNT(*) FROM undo_entry");
  EXPECT_TRUE(stmt);
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->column_int64(0);
}

/// A cell write that leaves an undo group and a redo step behind.
void leave_history(App& app) {
  // Two writes and one undo: the second write becomes the redo step, the first keeps its undo
  // group, and A1 is left holding "a", which some callers check later.
  write_cells(app, {{0, 0, "a", std::nullopt}});
  write_cells(app, {{0, 0, "b", std::nullopt}});
  app.undo();
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_FALSE(app.redo_steps().empty());
  ASSERT_GT(undo_groups(app), 0);
}

// Everything the new sheet must reset is first moved off its default: cursor, scroll, copy mark
// and history. Otherwise the checks after the add would pass without proving anything.
TEST(Sheets, AddSwitchesToTheNewSheet) {
  App app = memory_app();
  put_cursor(app, Position{5, 5});
  view_from(app, 3, app.view().left_col());
  app.registers().attach_clipboard(std::make_shared<x11clip::MemoryClipboard>());
  app.copy_selection_to_clipboard(false);
  ASSERT_TRUE(app.registers().copied());
  leave_history(app);
  ASSERT_TRUE(app.add_sheet("sheet1"));  // names compare exactly
  EXPECT_EQ(sheet_names(app), (std::vector<std::string>{"Sheet1", "sheet1"}));
  // The list the editor holds must agree with the one read back from the store.
  EXPECT_EQ(stored_sheet_names(app), sheet_names(app));
  EXPECT_EQ(app.sheets().active_index(), 1u);
  EXPECT_EQ(app.view().cursor(), Position{});
  EXPECT_EQ(app.view().top_row(), 0u);
  EXPECT_FALSE(app.registers().copied());
  EXPECT_TRUE(app.redo_steps().empty());
  // Adding a sheet drops undo as well as redo, even for edits made on another sheet.
  EXPECT_EQ(undo_groups(app), 0);
  EXPECT_TRUE(app.modified());
  EXPECT_TRUE(app.store().dirty());
  EXPECT_EQ(app.add_sheet("Sheet1").error().message(), "sheet 'Sheet1' already exists");
}

TEST(Sheets, DeleteKeepsAValidActiveSheet) {
  App app = memory_app();
  // A refusal is the value false, not an error; a deletion that took place answers true.
  EXPECT_EQ(app.delete_active_sheet(), false);  // the last sheet stays
  EXPECT_EQ(sheet_names(app), std::vector<std::string>{"Sheet1"});
  ASSERT_TRUE(app.add_sheet("B"));
  ASSERT_TRUE(app.add_sheet("C"));
  ASSERT_EQ(app.sheets().active_index(), 2u);
  // Index 2 no longer exists once C is gone, so the active index steps back to 1, which is B.
  ASSERT_EQ(app.delete_active_sheet(), true);  // the last in the list
  EXPECT_EQ(app.sheets().active_index(), 1u);
  EXPECT_EQ(app.sheets().active_name(), "B");
  // The name of a deleted sheet is free to be used again.
  ASSERT_TRUE(app.add_sheet("C"));
  app.switch_sheet(0);
  // With index 0 removed the index stays 0 and now means the next sheet, B.
  ASSERT_EQ(app.delete_active_sheet(), true);  // the first of three
  EXPECT_EQ(app.sheets().active_index(), 0u);
  EXPECT_EQ(app.sheets().active_name(), "B");
  EXPECT_EQ(stored_sheet_names(app), (std::vector<std::string>{"B", "C"}));
}

TEST(Sheets, DeleteTakesTheSheetsCellsAndWidths) {
  App app = memory_app();
  ASSERT_TRUE(app.add_sheet("Gone"));
  // add_sheet made "Gone" active, so both the cell and the width belong to it.
  write_cells(app, {{0, 0, "x", std::nullopt}});
  ASSERT_TRUE(app::set_column_width(app, 0, 20));
  ASSERT_EQ(app.delete_active_sheet(), true);
  // Loading a sheet that no longer exists succeeds with an empty list, so the emptiness is the
  // check here, not a failure to load.
  auto cells = app.store().load_sheet("Gone");
  ASSERT_TRUE(cells);
  EXPECT_TRUE(cells->cells.empty());
  auto widths = app.store().load_columns("Gone");
  ASSERT_TRUE(widths);
  EXPECT_TRUE(widths->empty());
}

TEST(Sheets, SwitchReloadsAndResetsTheView) {
  App app = memory_app();
  write_cells(app, {{0, 0, "first", std::nullopt}});
  ASSERT_TRUE(app.add_sheet("Two"));
  write_cells(app, {{1, 1, "second", std::nullopt}});
  put_cursor(app, Position{7, 3});
  view_from(app, app.view().top_row(), 2);
  // A real switch writes its own message, so this text surviving shows that the next two calls
  // returned without acting.
  app.set_status(Status::info("kept"));
  app.switch_sheet(1);  // the active one: nothing at all
  EXPECT_EQ(app.status().text, "kept");
  EXPECT_EQ(app.view().cursor(), (Position{7, 3}));
  app.switch_sheet(5);  // outside the list
  EXPECT_EQ(app.status().text, "kept");
  // The selection starts only after the two calls without effect, so it is the real switch that
  // has to end it.
  select_from(app, Position{});
  app.switch_sheet(0);
  EXPECT_EQ(app.status().text, "Switched to 'Sheet1'");
  EXPECT_EQ(app.view().cursor(), Position{});
  EXPECT_EQ(app.view().left_col(), 0u);
  EXPECT_FALSE(app.view().selecting());
  EXPECT_EQ(raw_at(app, 0, 0), "first");
  // B2 was filled on "Two" only; finding nothing here shows that the cells were replaced, not
  // merged.
  EXPECT_FALSE(raw_at(app, 1, 1));
}

TEST(Sheets, Rename) {
  App app = memory_app();
  ASSERT_TRUE(app.add_sheet("Other"));
  // Made in the same millisecond as Sheet1 the two stamps may be equal, and
  // the listing would then order them by name; the checks below are of the
  // rename, so the stamps are set apart.
  ASSERT_TRUE(
      store::conn_of(app.store())
          .exec("UPDATE sheet SET created_at = '2000-01-02T00:00:00.000Z' WHERE name = 'Other'"));
  // Sheet1 is stamped a day before Other and so comes first by creation time.
  ASSERT_TRUE(
      store::conn_of(app.store())
          .exec("UPDATE sheet SET created_at = '2000-01-01T00:00:00.000Z' WHERE name = 'Sheet1'"));
  app.switch_sheet(0);
  // Committing clears the dirty flag, so the check after the next rename shows that giving a sheet
  // its own name leaves nothing unsaved.
  ASSERT_TRUE(app.store().commit());
  app.rename_active_sheet("Sheet1");
  EXPECT_EQ(app.status().text, "Renamed 'Sheet1' → 'Sheet1'");
  EXPECT_FALSE(app.store().dirty());
  // Another sheet's name is refused, unlike the sheet's own name above, and the sheet keeps its
  // old name: the next successful rename still reports 'Sheet1' as the source.
  app.rename_active_sheet("Other");
  EXPECT_EQ(app.status().text, "Error: sheet 'Other' already exists");
  leave_history(app);
  put_cursor(app, Position{3, 3});
  app.rename_active_sheet("Renamed");
  EXPECT_EQ(app.status().text, "Renamed 'Sheet1' → 'Renamed'");
  EXPECT_EQ(sheet_names(app), (std::vector<std::string>{"Renamed", "Other"}));
  // Two sheets made in one millisecond share their creation stamp, and the
  // listing's order between them is not set: compare the names alone.
  std::vector<std::string> stored = stored_sheet_names(app);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"Other", "Renamed"}));
  // Unlike adding or switching, a rename keeps the cursor where it was, though it clears the
  // history in the same way.
  EXPECT_EQ(app.view().cursor(), (Position{3, 3}));
  EXPECT_TRUE(app.redo_steps().empty());
  EXPECT_EQ(undo_groups(app), 0);
  // The "a" left by leave_history is still found, so the cells followed the sheet to its new name.
  EXPECT_EQ(raw_at(app, 0, 0), "a");
}

TEST(Sheets, HostileNamesAreData) {
  App app = memory_app();
  write_cells(app, {{0, 0, "safe", std::nullopt}});
  ASSERT_TRUE(app.add_sheet(kHostile));
  write_cells(app, {{0, 0, "inside", std::nullopt}});
  EXPECT_EQ(stored_sheet_names(app), (std::vector<std::string>{"Sheet1", std::string(kHostile)}));
  // The added " 2" makes this a real change of name, with the hostile text as both the old name
  // and part of the new one.
  app.rename_active_sheet(std::string(kHostile) + " 2");
  EXPECT_EQ(stored_sheet_names(app)[1], std::string(kHostile) + " 2");
  EXPECT_EQ(raw_at(app, 0, 0), "inside");
  // Renamed back so that the deletion also runs with the exact hostile name.
  app.rename_active_sheet(kHostile);
  ASSERT_EQ(app.delete_active_sheet(), true);
  EXPECT_EQ(stored_sheet_names(app), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(raw_at(app, 0, 0), "safe");  // the cell table is still there
}

TEST(Rows, DeletionAsksFirst) {
  App app = memory_app();
  write_cells(app, {{4, 0, "five", std::nullopt}, {5, 0, "six", std::nullopt}});
  leave_history(app);
  put_cursor(app, Position{4, 2});
  app.request_delete_row();
  EXPECT_EQ(app.status().text, "Delete row 5? (y/n)");
  // The question holds the zero-based row 4, while the prompt shows it as row 5.
  EXPECT_EQ(app.question(), (PendingConfirm{PendingConfirm::Kind::DeleteRow, 4}));
  EXPECT_EQ(raw_at(app, 4, 0), "five");  // nothing yet
  app.confirm_pending();
  EXPECT_EQ(app.status().text, "Deleted row 5");
  EXPECT_FALSE(app.question());
  // "six" moved up from index 5 to 4, and the cursor stays on the index that was deleted.
  EXPECT_EQ(raw_at(app, 4, 0), "six");
  EXPECT_EQ(app.view().cursor(), (Position{4, 2}));
  EXPECT_TRUE(app.redo_steps().empty());
  EXPECT_EQ(undo_groups(app), 0);
  EXPECT_TRUE(app.modified());
  // A marker text: a second confirmation that still acted would replace it.
  app.set_status(Status::info("unchanged"));
  app.confirm_pending();  // no question: nothing
  EXPECT_EQ(app.status().text, "unchanged");
}

TEST(Columns, DeletionAndWidthsMoveTogether) {
  App app = memory_app();
  write_cells(app, {{0, 2, "C", std::nullopt}, {0, 3, "D", std::nullopt}});
  // The width is set on D, index 3. Deleting C, index 2, has to move it to index 2 along with the
  // cell "D"; left behind, it would apply to the wrong column.
  ASSERT_TRUE(app::set_column_width(app, 3, 30));
  put_cursor(app, Position{0, 2});
  app.request_delete_col();
  EXPECT_EQ(app.status().text, "Delete column C? (y/n)");
  app.confirm_pending();
  EXPECT_EQ(app.status().text, "Deleted column");
  EXPECT_EQ(raw_at(app, 0, 2), "D");
  EXPECT_EQ(app.column_width_list(), (std::vector<store::ColumnWidth>{{2, 30}}));
}

TEST(Widths, SetClampsAndDoesNotTouchHistory) {
  App app = memory_app();
  leave_history(app);
  // Taken before the widths change: row deletion and sheet changes clear the history, but a width
  // must leave it as it is.
  const auto redo = app.redo_steps().size();
  // Widths are held within 1 to 80: 0 becomes 1, 500 becomes 80, and 13 is kept. Values out of
  // range are adjusted, not refused.
  ASSERT_TRUE(app::set_column_width(app, 1, 0));
  ASSERT_TRUE(app::set_column_width(app, 2, 500));
  ASSERT_TRUE(app::set_column_width(app, 3, 13));
  EXPECT_EQ(app.column_width_list(), (std::vector<store::ColumnWidth>{{1, 1}, {2, 80}, {3, 13}}));
  EXPECT_EQ(app.redo_steps().size(), redo);
  EXPECT_GT(undo_groups(app), 0);
  EXPECT_TRUE(app.modified());
}

// The fitted width is the longest shown text plus one, at most 80, so 7 characters give 8. The
// second case has 7 characters in 14 UTF-8 bytes, and counting bytes would give 15. A column
// without text gets 12.
TEST(Widths, AutofitByShownText) {
  struct Case {
    const char* name;
    std::string text;
    std::uint16_t width;
  };
  const Case cases[] = {
      {"seven characters", "abcdefg", 8},
      {"multi-byte characters count once", "äöüßéèê", 8},
      {"long text stops at 80", std::string(200, 'x'), 80},
      {"empty column", "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = memory_app();
    // For the empty case no cell is written at all. Otherwise the shorter "ab" below checks that
    // the longest text decides, not the last one.
    if (!c.text.empty())
      write_cells(app, {{3, 1, c.text, std::nullopt}, {4, 1, "ab", std::nullopt}});
    auto fitted = app::autofit_column(app, 1);
    ASSERT_TRUE(fitted) << fitted.error().message();
    EXPECT_EQ(*fitted, c.width);
    EXPECT_EQ(app.column_width_list(), (std::vector<store::ColumnWidth>{{1, c.width}}));
  }
}

TEST(Widths, AutofitTheSelection) {
  App app = memory_app();
  write_cells(app, {{0, 1, "abc", std::nullopt}, {0, 3, "abcdef", std::nullopt}});
  // A block from B to D in visual mode: every column of it.
  put_cursor(app, Position{2, 1});
  // The block spans B3 and D1, so it takes in row 1, where the texts are.
  select_visual(app, VisualKind::Block, Position{0, 3});
  app::autofit_selection_or_column(app);
  EXPECT_EQ(app.status().text, "Autofit 3 columns (B:D)");
  // "abc" gives 3 + 1 = 4, the empty C gives 12, and "abcdef" gives 6 + 1 = 7.
  EXPECT_EQ(app.column_width_list(), (std::vector<store::ColumnWidth>{{1, 4}, {2, 12}, {3, 7}}));
  // Whole rows: only the cursor column.
  App rows = memory_app();
  put_cursor(rows, Position{3, 2});
  select_visual(rows, VisualKind::Rows, Position{0, 0});
  app::autofit_selection_or_column(rows);
  // A single column has its own wording, without a count or a range.
  EXPECT_EQ(rows.status().text, "Column C → 12");
  EXPECT_EQ(rows.column_width_list(), (std::vector<store::ColumnWidth>{{2, 12}}));
}

TEST(InsertSide, Words) {
  // One pair of values serves both directions: left and above mean before, right and below mean
  // after.
  EXPECT_EQ(app::parse_insert_side("left"), InsertSide::Before);
  EXPECT_EQ(app::parse_insert_side("above"), InsertSide::Before);
  EXPECT_EQ(app::parse_insert_side("right"), InsertSide::After);
  EXPECT_EQ(app::parse_insert_side("below"), InsertSide::After);
  // Words match by exact case, and an empty word names no side.
  EXPECT_FALSE(app::parse_insert_side("Left"));
  EXPECT_FALSE(app::parse_insert_side(""));
}

}  // namespace
}  // namespace tabrin::app
