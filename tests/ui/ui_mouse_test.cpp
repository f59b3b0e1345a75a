// The mouse over an 80 x 24 screen and an in-memory workbook: clicks, double
// clicks against a fake clock, Control+click links through a fake opener,
// pointing at cells while a formula is typed, header and tab clicks, drags
// with their automatic scrolling, and the wheel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cell_display.hpp"
#include "app_fixture.hpp"
#include "ui/mouse.hpp"
#include "ui_screen_fixture.hpp"

namespace tabrin::ui {
namespace {

using namespace std::chrono_literals;
using term::Mod;
using term::Mouse;
using term::MouseButton;
using term::MouseKind;

using testing_support::kScreen;

// With one sheet the grid is rows 3 to 22: its border, the column letters on
// row 4 and the first body row on row 5; the row numbers fill x 1 to 6 and
// every column is 13 wide from x 7.
constexpr std::uint16_t kHeaderY = 4;
// The 17 body rows take y 5 to 21, so y 22 is the first line below them. A drag that reaches it
// counts as having left the cells at the bottom.
constexpr std::uint16_t kBottomBorderY = 22;
constexpr std::uint16_t kRowNumberX = 3;

// The count starts at the left edge of the view, not at column A. It gives the first x of a cell:
// x_of(2) is 7 + 26 = 33, and that cell runs to x 45. In a view whose left column is 3, x_of(1)
// therefore falls on sheet column 4.
std::uint16_t x_of(std::uint32_t visible_col) {
  return static_cast<std::uint16_t>(7 + 13 * visible_col);
}
// Counted from the top of the view in the same way, so y_of(4) is 9. The result is a body line
// only for visible rows 0 to 16; y_of(17) would already be the bottom border.
std::uint16_t y_of(std::uint32_t visible_row) {
  return static_cast<std::uint16_t>(5 + visible_row);
}

// Events go straight to the handler together with env_, whose clock and link opener read and write
// the fields below. A test therefore decides how much time passes between clicks and whether
// opening a link succeeds.
class UiMouseTest : public testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The size has to agree with the layout the coordinates assume: 17 rows from y 5 to 21, and
    // five columns of 13 from x 7 to 71. The drag tests count on the last visible row being top
    // row + 16.
    app().view().set_view_size(17, 5);
    // The lambda reads now_ at the moment of the call, so adding to now_ between two clicks is all
    // it takes to move the clock.
    env_.now = [this] { return now_; };
    env_.open_url = [this](std::string_view url) -> std::expected<void, std::string> {
      // The address is recorded before the error is looked at, so a failed attempt counts in
      // opened_ just like a successful one.
      opened_.emplace_back(url);
      if (open_error_) return std::unexpected(*open_error_);
      return {};
    };
  }

  void send(Mouse event) { ui::handle_mouse_with(app(), event, kScreen, env_); }
  void press(std::uint16_t x, std::uint16_t y, Mod mods = Mod::None) {
    send(Mouse{MouseKind::Down, MouseButton::Left, x, y, mods});
  }
  void drag(std::uint16_t x, std::uint16_t y) {
    send(Mouse{MouseKind::Drag, MouseButton::Left, x, y, Mod::None});
  }
  void release(std::uint16_t x, std::uint16_t y) {
    send(Mouse{MouseKind::Up, MouseButton::Left, x, y, Mod::None});
  }
  /// A click on the cell shown at the visible column and row.
  void click_cell(std::uint32_t col, std::uint32_t row, Mod mods = Mod::None) {
    // Only the press carries the modifiers. The release at the same spot ends the drag that the
    // press may have started, so a later drag event is not taken as part of this click.
    press(x_of(col), y_of(row), mods);
    release(x_of(col), y_of(row));
  }
  // Starts from an empty edit on the cursor cell, so a second call drops the text of the first.
  // Nothing is stored yet: the edit stays open for the mouse event under test.
  void typing(std::string text) {
    app().start_edit_blank();
    app::type_text(app(), text);
    app().refresh_completions();
  }

  ui::MouseEnv env_;
  // Time stands still unless a test changes this, so two clicks in a row on one cell are 0 ms
  // apart and count as a double click.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::string> opened_;
  // While empty, the opener reports success; once set, its text is the error that the opener
  // returns.
  std::optional<std::string> open_error_;
};

TEST(IsDoubleClick, CountsWholeMillisecondsOnTheSameCell) {
  using Clock = std::chrono::steady_clock;
  // Ten seconds past the epoch leaves room for the case that reads the clock 5 s earlier without a
  // time point before the epoch.
  const Clock::time_point t0 = Clock::time_point{} + 10s;
  const app::LastClick at_b2{t0, korel_core::Position{1, 1}};
  struct Case {
    std::optional<app::LastClick> last;
    Clock::duration after;
    std::uint32_t row, col;
    bool expected;
  };
  // The limit is exclusive and compared after cutting to whole milliseconds: 399 ms + 999 us
  // becomes 399 and still pairs, while 400 ms does not. Time alone is not enough, since a
  // neighbour in the same row or column fails even after 10 ms.
  const std::vector<Case> cases = {
      {std::nullopt, 1ms, 1, 1, false},   {at_b2, 0ms, 1, 1, true},   {at_b2, 399ms, 1, 1, true},
      {at_b2, 399ms + 999us, 1, 1, true},  // still 399 whole milliseconds
      {at_b2, 400ms, 1, 1, false},        {at_b2, 10ms, 1, 2, false}, {at_b2, 10ms, 2, 1, false},
      {at_b2, -5s, 1, 1, true},  // a clock read earlier counts as no time at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::is_double_click(c.last, t0 + c.after, c.row, c.col), c.expected)
        << std::chrono::duration_cast<std::chrono::microseconds>(c.after).count() << "us at "
        << c.row << "," << c.col;
  }
}

TEST_F(UiMouseTest, AClickMovesTheCursorAndEndsPendingKeysAndSelections) {
  // An operator, a count, a prefix and a block selection are all left open here, so that one click
  // has to clear each of them.
  app().begin_operator(app::Operator::Delete, std::nullopt);
  app().pending().push_count_digit(3);
  app().pending().await_prefix(app::Prefix::G);
  app().enter_visual(app::VisualKind::Block);
  // The helper takes the column first but Position takes the row first, so column 2, row 4 is
  // checked as {4, 2}.
  click_cell(2, 4);
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{4, 2}));
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  EXPECT_FALSE(app().view().selecting());
  EXPECT_FALSE(app().pending().count());
  EXPECT_FALSE(app().pending().op());
  EXPECT_EQ(app().pending().prefix(), app::Prefix::None);
  EXPECT_FALSE(app().drag_origin());  // released
  // Unlike the drag origin, the recorded click has to outlive the release, because the next press
  // is compared with it to find a double click.
  ASSERT_TRUE(app().previous_click());
  EXPECT_EQ(app().previous_click()->cell, (korel_core::Position{4, 2}));
}

TEST_F(UiMouseTest, AClickFollowsTheScrolledView) {
  // The view starts at row 100 and column 3, so visible column 1, row 2 is row 100 + 2 and column
  // 3 + 1.
  view_from(app(), 100, 3);
  click_cell(1, 2);
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{102, 4}));
}

TEST_F(UiMouseTest, TwoClicksWithin400MillisecondsEditTheCell) {
  type_at(1, 1, "hello");
  struct Case {
    std::chrono::milliseconds gap;
    std::uint32_t second_col;
    bool edits;
  };
  for (const Case& c : std::vector<Case>{{399ms, 1, true}, {400ms, 1, false}, {10ms, 2, false}}) {
    // Closes the edit a previous round may have opened. Left in insert mode, the next click would
    // write or point instead of starting a fresh pair.
    app().cancel_edit();
    now_ += std::chrono::seconds(1);  // the last click is no longer recent
    click_cell(1, 1);
    now_ += c.gap;
    click_cell(c.second_col, 1);
    EXPECT_EQ(app().mode().is(app::ModeKind::Insert), c.edits) << c.gap.count() << "ms";
    if (c.edits) {
      EXPECT_EQ(app().edit_session().text(), "hello");
      // The click that opens the edit also forgets the recorded one, so it cannot serve as the
      // first half of another pair.
      EXPECT_FALSE(app().previous_click());
    }
  }
}

TEST_F(UiMouseTest, AThirdQuickClickIsAFirstClickAgain) {
  click_cell(0, 0);
  click_cell(0, 0);
  ASSERT_TRUE(app().mode().is(app::ModeKind::Insert));
  app().cancel_edit();
  // The clock has not moved since the first click, so only the cleared record keeps this from
  // being a double click. If the second click had been remembered, the cell would open for editing
  // again.
  click_cell(0, 0);
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
}

TEST_F(UiMouseTest, ADoubleClickLeavesThePromptAndEditsTheClickedCell) {
  type_at(2, 0, "42");
  // Puts the cursor away from the clicked cell, so that the later checks can tell a click that
  // moved it from one that did not.
  put_cursor(app(), korel_core::Position{});
  app::type_at_prompt(app(), app::Mode::of(app::ModeKind::Command), "w out");
  click_cell(0, 2);
  EXPECT_TRUE(app().mode().is(app::ModeKind::Command));  // a single click records only
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{0, 0}));
  click_cell(0, 2);
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{2, 0}));
  EXPECT_EQ(app().edit_session().text(), "42");
}

TEST_F(UiMouseTest, ControlClickOpensALinkOrActsAsAPlainClick) {
  type_at(1, 0, "=HYPERLINK(\"https://example.com/a\", \"site\")");
  type_at(2, 0, "plain");
  put_cursor(app(), korel_core::Position{});
  struct Case {
    std::uint32_t row;
    std::optional<std::string> error;
    std::string status;
    std::size_t opened;
  };
  // The opened column is a running total over the rounds: the first link makes 1, the failed
  // attempt makes 2, and the plain cell leaves it at 2. The empty status in the last row also
  // shows that a plain click removes the error left by the round before.
  const std::vector<Case> cases = {
      {1, std::nullopt, "Opened https://example.com/a", 1},
      {1, "no handler", "Open failed: no handler", 2},
      {2, std::nullopt, "", 2},
  };
  for (const Case& c : cases) {
    open_error_ = c.error;
    // Rounds one and two press the same cell. One second takes the second press past the 400 ms
    // limit, so it is not a double click.
    now_ += 1s;
    press(x_of(0), y_of(c.row), Mod::Ctrl);
    // The cursor goes to the clicked cell in each round, whether a link was opened, failed to open
    // or was not there.
    EXPECT_EQ(app().view().cursor(), (korel_core::Position{c.row, 0}));
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(opened_.size(), c.opened);
    // A link ends the drag at once; a plain click starts one.
    EXPECT_EQ(app().drag_origin().has_value(), c.row == 2);
    release(x_of(0), y_of(c.row));
  }
}

TEST_F(UiMouseTest, ClickingWhileTypingAFormulaPointsAndDraggingMakesARange) {
  typing("=SUM(");
  click_cell(1, 1);
  // After the open parenthesis a reference can follow, so the click adds the cell's name and the
  // cursor stays on the cell being edited.
  EXPECT_EQ(app().edit_session().text(), "=SUM(B2");
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{0, 0}));
  // Pressing B2 again replaces the reference just pointed at instead of adding a second one, and
  // the drag then stretches it to C3. The clock has not moved either, yet the press does not open
  // B2 as a double click would: the formula stays in place.
  press(x_of(1), y_of(1));
  drag(x_of(2), y_of(2));
  EXPECT_EQ(app().edit_session().text(), "=SUM(B2:C3");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
}

TEST_F(UiMouseTest, HeadersWhileTypingAFormulaPointAtWholeLines) {
  typing("=SUM(");
  press(x_of(1), kHeaderY);
  // Visible column 1 is B and column 3 is D, which gives B:D with no row numbers. The row case
  // below works alike: visible rows 2 and 6 are rows 3 and 7 as written in a formula.
  drag(x_of(3), kHeaderY);
  EXPECT_EQ(app().edit_session().text(), "=SUM(B:D");
  release(x_of(3), kHeaderY);
  typing("=SUM(");
  press(kRowNumberX, y_of(2));
  drag(kRowNumberX, y_of(6));
  EXPECT_EQ(app().edit_session().text(), "=SUM(3:7");
}

TEST_F(UiMouseTest, ClickingAnotherCellWritesPlainTextAndMoves) {
  typing("note");
  // The text is no formula, so there is nothing to point at: the click confirms the edit on A1
  // first and then moves to column 3, row 5.
  click_cell(3, 5);
  EXPECT_EQ(stored_raw(0, 0), "note");
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{5, 3}));
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
}

TEST_F(UiMouseTest, AFailedWriteKeepsTheEditAndItsError) {
  refuse_writes();
  // The reference is already complete at the caret, so the click does not point at C3 but tries to
  // write the cell. That makes this the way into the failing write.
  typing("=A1");
  click_cell(2, 2);
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
  EXPECT_EQ(app().edit_session().text(), "=A1");
  // The caret is still behind the three characters, so typing can go on where it stopped.
  EXPECT_EQ(app().edit_session().caret(), 3u);
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{0, 0}));
  EXPECT_TRUE(app().status().text.starts_with("Error: ")) << app().status().text;
  // With no drag begun, moving the mouse before the release cannot select cells while the edit is
  // still open.
  EXPECT_FALSE(app().drag_origin());
  EXPECT_EQ(stored_raw(0, 0), std::nullopt);
}

TEST_F(UiMouseTest, AWriteThatCannotRecalculateEndsTheEditAsTheDatabaseHoldsIt) {
  typing("=A1");  // refers to itself: written, but the sheet cannot recalculate
  click_cell(2, 2);
  // What decides is whether the text was stored. Here it was, so the edit ends and the cursor
  // moves although an error is shown; in the refused write above nothing was stored and the edit
  // stays open.
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{2, 2}));
  EXPECT_EQ(app().status().text, "Error: Cycle: A1");
  EXPECT_EQ(stored_raw(0, 0), "=A1");
  EXPECT_EQ(app::displayed_for(app(), 0, 0), "#CIRCULAR!");
  EXPECT_EQ(app().undo(), app::HistoryStep::Done);  // and undo takes it back
  EXPECT_EQ(stored_raw(0, 0), std::nullopt);
}

TEST_F(UiMouseTest, ARowNumberSelectsRowsAndDraggingDownExtends) {
  // Column 2 is chosen to show that a press on a row number changes only the row: anchor and
  // cursor both keep the column.
  put_cursor(app(), korel_core::Position{0, 2});
  press(kRowNumberX, y_of(3));
  EXPECT_EQ(app().mode(), app::Mode::visual_of(app::VisualKind::Rows));
  EXPECT_TRUE(app().view().selecting());
  EXPECT_EQ(app().view().anchor(), (korel_core::Position{3, 2}));
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{3, 2}));
  drag(kRowNumberX, y_of(6));
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{6, 2}));
  // The rectangle reads top, left, bottom, right. It spans the full width although anchor and
  // cursor both stand in column 2, because the rows mode widens it.
  EXPECT_EQ(app().selection_rect(), (app::CellRect{3, 0, 6, app::kLastCol}));
  release(kRowNumberX, y_of(6));
  EXPECT_FALSE(app().drag_origin());
}

TEST_F(UiMouseTest, AColumnLetterSelectsColumnsAndDraggingAcrossExtends) {
  put_cursor(app(), korel_core::Position{4, 0});
  press(x_of(1), kHeaderY);
  EXPECT_EQ(app().mode(), app::Mode::visual_of(app::VisualKind::Columns));
  EXPECT_EQ(app().view().anchor(), (korel_core::Position{4, 1}));
  drag(x_of(3), kHeaderY);
  EXPECT_EQ(app().selection_rect(), (app::CellRect{0, 1, app::kLastRow, 3}));
}

TEST_F(UiMouseTest, AHeaderClickWhileTypingPlainTextSelectsWithoutWriting) {
  typing("draft");
  // Unlike a click on another cell, which confirms plain text, a header press drops the edit: the
  // selection starts and A1 stays empty.
  press(kRowNumberX, y_of(2));
  EXPECT_EQ(app().mode(), app::Mode::visual_of(app::VisualKind::Rows));
  EXPECT_FALSE(stored_raw(0, 0));
}

TEST_F(UiMouseTest, DraggingOverCellsSelectsABlock) {
  press(x_of(1), y_of(1));
  drag(x_of(1), y_of(1));  // still the cursor cell: no selection yet
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  drag(x_of(3), y_of(4));
  EXPECT_EQ(app().mode(), app::Mode::visual_of(app::VisualKind::Block));
  // The corner is the pressed cell B2, not the first cell that the drag reached, so the block runs
  // from row 1, column 1 to row 4, column 3.
  EXPECT_EQ(app().selection_rect(), (app::CellRect{1, 1, 4, 3}));
  release(x_of(3), y_of(4));
  drag(x_of(4), y_of(5));  // no button held since the release
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{4, 3}));
}

TEST_F(UiMouseTest, DraggingOntoTheBottomBorderScrollsAndExtendsRowByRow) {
  press(x_of(1), y_of(15));
  // With the top row at 0, row 16 is the last visible one. The drag stands at the edge but has not
  // scrolled yet.
  drag(x_of(1), y_of(16));
  for (std::uint32_t step = 1; step <= 3; ++step) {
    // The same event at the same spot scrolls once more each time. The cursor takes the row that
    // has just come into view: top row 1 shows rows 1 to 17, so the cursor is on 17, and after
    // three steps it is on 19.
    drag(x_of(1), kBottomBorderY);
    EXPECT_EQ(app().view().top_row(), step);
    EXPECT_EQ(app().view().cursor(), (korel_core::Position{16 + step, 1}));
  }
  EXPECT_EQ(app().selection_rect(), (app::CellRect{15, 1, 19, 1}));
}

TEST_F(UiMouseTest, DraggingAboveTheGridScrollsUpInEveryMode) {
  view_from(app(), 5, app().view().left_col());
  put_cursor(app(), korel_core::Position{5, 0});
  // An open prompt is the case where scrolling and cursor part: the view still goes up by one row,
  // but the cursor must not follow.
  app().open_prompt(app::Mode::of(app::ModeKind::Command));
  press(x_of(0), y_of(0));
  drag(x_of(0), 1);  // over the formula bar
  EXPECT_EQ(app().view().top_row(), 4u);
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{5, 0}));  // the cursor stays in a prompt
  EXPECT_TRUE(app().mode().is(app::ModeKind::Command));
}

TEST_F(UiMouseTest, DraggingOutsideWithoutADragDoesNothing) {
  // This is the spot that scrolls in the tests above. Without a press before it there is no drag
  // origin, and the view stays put.
  drag(x_of(0), kBottomBorderY);
  EXPECT_EQ(app().view().top_row(), 0u);
}

TEST_F(UiMouseTest, TheTabLineSwitchesSheetsAndADragOverItDoesNothing) {
  ASSERT_TRUE(app().add_sheet("Second"));
  app().switch_sheet(0);
  // Two sheets: the tab line is row 22, " Sheet1 " at x 0 to 7, " Second " from 9.
  press(x_of(0), y_of(0));
  // The tab line takes the y that is the bottom border when there is one sheet. A drag begun on a
  // cell must neither switch to the tab under it nor scroll the rows.
  drag(10, 22);
  EXPECT_EQ(app().sheets().active_index(), 0u);
  EXPECT_EQ(app().view().top_row(), 0u);
  release(10, 22);
  press(10, 22);
  EXPECT_EQ(app().sheets().active_index(), 1u);
  EXPECT_EQ(app().status().text, "Switched to 'Second'");
}

TEST_F(UiMouseTest, ATabClickWritesTheCellBeingEditedOnItsOwnSheet) {
  ASSERT_TRUE(app().add_sheet("Second"));
  app().switch_sheet(0);
  put_cursor(app(), korel_core::Position{3, 3});
  typing("kept");
  press(10, 22);
  EXPECT_EQ(app().sheets().active_index(), 1u);
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  // Storing has to come before the switch. The other way round, the text would land in the same
  // cell of the second sheet.
  EXPECT_FALSE(stored_raw(3, 3));  // nothing on the second sheet
  app().switch_sheet(0);
  EXPECT_EQ(stored_raw(3, 3), "kept");
}

TEST_F(UiMouseTest, TheWheelScrollsTheViewOnly) {
  struct Case {
    MouseKind kind;
    Mod mods;
    std::uint32_t top, left;
  };
  // Each event moves the view by one line from top row 10, left column 5. Shift turns the vertical
  // wheel sideways, down to right and up to left, while a wheel that already scrolls left keeps
  // its direction with Shift held.
  const std::vector<Case> cases = {
      {MouseKind::ScrollDown, Mod::None, 11, 5},  {MouseKind::ScrollUp, Mod::None, 9, 5},
      {MouseKind::ScrollDown, Mod::Shift, 10, 6}, {MouseKind::ScrollUp, Mod::Shift, 10, 4},
      {MouseKind::ScrollRight, Mod::None, 10, 6}, {MouseKind::ScrollLeft, Mod::Shift, 10, 4},
  };
  for (const Case& c : cases) {
    // The view is put back before each case, so the expected numbers do not add up over the
    // rounds.
    view_from(app(), 10, 5);
    put_cursor(app(), korel_core::Position{10, 5});
    app().set_status(app::Status::info("kept"));
    send(Mouse{c.kind, MouseButton::None, 20, 10, c.mods});
    EXPECT_EQ(app().view().top_row(), c.top);
    EXPECT_EQ(app().view().left_col(), c.left);
    EXPECT_EQ(app().view().cursor(), (korel_core::Position{10, 5}));
    EXPECT_EQ(app().status().text, "kept");
  }
}

TEST_F(UiMouseTest, TheWheelStopsAtTheGridsEdges) {
  send(Mouse{MouseKind::ScrollUp, MouseButton::None, 20, 10, Mod::None});
  send(Mouse{MouseKind::ScrollLeft, MouseButton::None, 20, 10, Mod::None});
  EXPECT_EQ(app().view().top_row(), 0u);
  EXPECT_EQ(app().view().left_col(), 0u);
  // The last row and column may themselves be the top left of the view, so the limit is the grid's
  // last cell and not the last full page.
  view_from(app(), app::kLastRow, app::kLastCol);
  send(Mouse{MouseKind::ScrollDown, MouseButton::None, 20, 10, Mod::None});
  send(Mouse{MouseKind::ScrollRight, MouseButton::None, 20, 10, Mod::None});
  EXPECT_EQ(app().view().top_row(), app::kLastRow);
  EXPECT_EQ(app().view().left_col(), app::kLastCol);
}

TEST_F(UiMouseTest, OtherButtonsAndMovesDoNothing) {
  // The first three events lie over a cell, so button or kind alone must rule them out. The last
  // is a left press at y 0, above the grid, which no target takes.
  for (const Mouse& event : {Mouse{MouseKind::Down, MouseButton::Right, x_of(2), y_of(2)},
                             Mouse{MouseKind::Down, MouseButton::Middle, x_of(2), y_of(2)},
                             Mouse{MouseKind::Moved, MouseButton::None, x_of(2), y_of(2)},
                             Mouse{MouseKind::Down, MouseButton::Left, 40, 0}}) {
    send(event);
    EXPECT_EQ(app().view().cursor(), (korel_core::Position{0, 0}));
    EXPECT_FALSE(app().drag_origin());
    EXPECT_FALSE(app().previous_click());
  }
}

}  // namespace
}  // namespace tabrin::ui
