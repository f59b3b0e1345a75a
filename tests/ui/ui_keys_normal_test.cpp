// The key map of normal and visual mode, driven by key sequences over an
// in-memory workbook: counts, prefixes, Esc, confirmations, marks, widths,
// visual kinds and the mends (a `:` command keeps the visual kind; huge
// counts stop once nothing changes).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cell_display.hpp"
#include "keys_fixture.hpp"

namespace tabrin::ui {
namespace {

using testing_support::KeysTest;

// Positions are zero-based {row, column} pairs, so 12G wants {11, 0}. An empty count_left means
// the keys used up or dropped the count.
struct MotionCase {
  const char* keys;
  korel_core::Position start;
  korel_core::Position want;
  std::optional<std::uint32_t> count_left;  ///< the count still pending after the keys
};

TEST_F(KeysTest, CountsRepeatMotionsAndSurviveTheKeysThatKeepThem) {
  // Counts multiply the step: 5<C-d> moves 5 × 10 = 50 rows and 2<C-f> moves 2 × 20 = 40. Motions
  // stop at the edge, so a count of 4294967295 from row 0 ends at row index 999. An arrow moves by
  // one even with a 3 pending.
  const MotionCase cases[] = {
      {"3j", {0, 0}, {3, 0}, std::nullopt},
      {"3<Down>", {0, 0}, {1, 0}, 3},  // arrows keep the count
      {"3<Down><Down>", {0, 0}, {2, 0}, 3},
      {"3l", {0, 0}, {0, 3}, std::nullopt},
      {"2h", {0, 5}, {0, 3}, std::nullopt},
      {"12G", {0, 0}, {11, 0}, std::nullopt},
      {"10G", {0, 0}, {9, 0}, std::nullopt},  // 0 after a digit extends the count
      {"gg", {40, 2}, {0, 2}, std::nullopt},
      {"3gg", {40, 2}, {2, 2}, std::nullopt},
      {"G", {40, 2}, {0, 2}, std::nullopt},  // empty sheet: the last stored row is 1
      {"0", {4, 7}, {4, 0}, std::nullopt},
      {"5<C-d>", {0, 0}, {50, 0}, std::nullopt},  // half pages of the 20 visible rows
      {"2<C-f>", {0, 0}, {40, 0}, std::nullopt},
      {"<C-b>", {30, 0}, {10, 0}, std::nullopt},
      {"3<Tab>", {0, 0}, {0, 1}, 3},
      {"<BackTab>", {0, 4}, {0, 3}, std::nullopt},
      {"<S-Tab>", {0, 4}, {0, 3}, std::nullopt},
      {"9q", {0, 0}, {0, 0}, std::nullopt},  // an unbound key clears the count
      {"4294967295j", {0, 0}, {999, 0}, std::nullopt},
      {"99999999999k", {500, 0}, {0, 0}, std::nullopt},  // saturates, then stops at row 1
      {"4294967295<C-d>", {0, 0}, {999, 0}, std::nullopt},
  };
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.keys);
    // The rows share one app, so a count left by one row must be drained before the next keys.
    // 3<Down> leaves 3 pending, and the 3 that opens the next row would otherwise extend it to 33.
    put_cursor(app(), c.start);
    (void)app().pending().take_typed_count();
    press(c.keys);
    EXPECT_EQ(cursor(), c.want);
    EXPECT_EQ(app().pending().count(), c.count_left);
  }
}

// 4294967296 is one more than a 32-bit unsigned count can hold and would wrap to 0. The count
// stays at 4294967295 instead, and a further digit must not move it either.
TEST_F(KeysTest, CountDigitsSaturate) {
  press("4294967296");
  EXPECT_EQ(app().pending().count(), 4294967295U);
  press("9");
  EXPECT_EQ(app().pending().count(), 4294967295U);
}

TEST_F(KeysTest, AnOperatorTakesADigitAsAMotionAndCancels) {
  press("12d3");
  EXPECT_EQ(app().status().text, "Cancelled");
  EXPECT_FALSE(app().pending().count());
  EXPECT_FALSE(app().pending().operator_count());
  EXPECT_FALSE(app().pending().op());
}

TEST_F(KeysTest, WordAndParagraphMotionsRepeat) {
  // Filled cells sit in columns 0, 3 and 6 of the first row and in rows 4 and 8 of the first
  // column. So 2w goes 0, 3, 6 and 2} goes 0, 4, 8. G then finds row 8 as the last stored row,
  // where an empty sheet sends it to row 0.
  arrange({{0, 0, "a"}, {0, 3, "b"}, {0, 6, "c"}, {4, 0, "x"}, {8, 0, "y"}}, {0, 0});
  press("2w");
  EXPECT_EQ(cursor(), (korel_core::Position{0, 6}));
  press("b");
  EXPECT_EQ(cursor(), (korel_core::Position{0, 3}));
  press("$");
  EXPECT_EQ(cursor(), (korel_core::Position{0, 6}));
  press("^");
  EXPECT_EQ(cursor(), (korel_core::Position{0, 0}));
  press("2}");
  EXPECT_EQ(cursor(), (korel_core::Position{8, 0}));
  press("G");
  EXPECT_EQ(cursor(), (korel_core::Position{8, 0}));
}

struct PrefixCase {
  const char* name;
  const char* keys;
  std::size_t sheets;
  std::size_t start_sheet;
  std::size_t want_sheet;
};

TEST_F(KeysTest, SheetPrefixesCycleAndCount) {
  const PrefixCase cases[] = {
      {"gt with one sheet", "gt", 1, 0, 0},
      {"gt to the next", "gt", 3, 0, 1},
      {"gt wraps", "gt", 3, 2, 0},
      {"2gt picks the second", "2gt", 3, 0, 1},
      {"9gt past the last does nothing", "9gt", 3, 1, 1},
      {"gT from the first wraps to the last", "gT", 3, 0, 2},
      {"Ctrl-PageDown", "<C-PageDown>", 2, 0, 1},
      {"Ctrl-PageUp", "<C-PageUp>", 3, 0, 2},
      {"PageDown alone does nothing", "<PageDown>", 3, 0, 0},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases add different numbers of sheets, so each needs a fresh app with one sheet.
    // Otherwise the sheets would pile up, and gT from the first would wrap to an index above 2.
    SetUp();
    for (std::size_t i = 1; i < c.sheets; ++i) {
      ASSERT_TRUE(app().add_sheet("S" + std::to_string(i + 1)));
    }
    app().switch_sheet(c.start_sheet);
    press(c.keys);
    EXPECT_EQ(app().sheets().active_index(), c.want_sheet);
    EXPECT_NE(app().pending().prefix(), app::Prefix::G);
  }
}

TEST_F(KeysTest, ViewportPrefixMovesTheViewOnly) {
  struct Case {
    const char* keys;
    std::uint32_t top;
    std::uint32_t left;
  };
  // With the cursor on row 50 and 20 visible rows, zt puts row 50 on top, zz 50 - 10 = 40 and zb
  // 50 - 19 = 31. zh and zl shift the left column 3 by one and ignore the 7 typed before them. zq
  // leaves the view alone, yet it drops the count too.
  const Case cases[] = {
      {"zt", 50, 3}, {"zz", 40, 3}, {"zb", 31, 3}, {"zh", 30, 2}, {"zl", 30, 4}, {"zq", 30, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    put_cursor(app(), {50, 3});
    view_from(app(), 30, 3);
    app().view().set_view_size(20, app().view().visible_cols());
    app().set_status(app::Status::info("kept"));
    press(std::string("7") + c.keys);
    EXPECT_EQ(app().view().top_row(), c.top);
    EXPECT_EQ(app().view().left_col(), c.left);
    EXPECT_EQ(cursor(), (korel_core::Position{50, 3}));
    EXPECT_EQ(app().status().text, "kept");
    EXPECT_FALSE(app().pending().count());
  }
  // The view stops at both ends: zl does nothing once column index 25 is leftmost, and zh does
  // nothing at 0, where an unsigned column would otherwise wrap.
  view_from(app(), app().view().top_row(), 25);
  press("zl");
  EXPECT_EQ(app().view().left_col(), 25U);
  view_from(app(), app().view().top_row(), 0);
  press("zh");
  EXPECT_EQ(app().view().left_col(), 0U);
}

TEST_F(KeysTest, PrefixesWaitPastTheModeTable) {
  press("gu");  // u acts at once and the g prefix waits for the next key
  EXPECT_EQ(app().status().text, "Nothing to undo");
  EXPECT_EQ(app().pending().prefix(), app::Prefix::G);
  // The g from gu is still waiting, so the single g pressed next completes gg and jumps from row
  // 30 to the top. Typing gg here would leave another g pending.
  put_cursor(app(), {30, 0});
  press("g");
  EXPECT_EQ(cursor(), (korel_core::Position{0, 0}));
  press("gv");
  EXPECT_EQ(app().status().text, "No previous selection");
  press("go");
  EXPECT_EQ(app().status().text, "No link under cursor");
  put(5, 0, "x");
  put_cursor(app(), {5, 0});
  press("gC");  // C is not taken while g waits: the g prefix swallows it
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  EXPECT_EQ(stored_raw(5, 0), "x");
}

// In gddj the g waits while dd runs and then takes the final j, so the cursor stays on row 2 where
// a plain j would reach row 3. dd empties the row without pulling up the y below it, so A3 has no
// text. In gdjj the first j is the motion of d and the second goes to g.
TEST_F(KeysTest, AnOperatorEndsOnlyItsOwnStateAndAPendingPrefixWaits) {
  struct Case {
    const char* keys;
    korel_core::Position want;
    std::optional<std::string> a3;  ///< A3's raw text after the keys
  };
  // The g typed first waits through the operator: the j after it is g's key.
  const std::vector<Case> cases{
      {"gddj", {2, 0}, std::nullopt},
      {"gdjj", {2, 0}, std::nullopt},
      {"zyyj", {2, 0}, "x"},
  };
  for (const Case& c : cases) {
    put(2, 0, "x");
    put(3, 0, "y");
    put_cursor(app(), {2, 0});
    press(c.keys);
    EXPECT_EQ(cursor(), c.want) << c.keys;
    EXPECT_FALSE(app().pending().op()) << c.keys;
    EXPECT_EQ(app().pending().prefix(), app::Prefix::None) << c.keys;
    EXPECT_EQ(stored_raw(2, 0), c.a3) << c.keys;
  }
}

TEST_F(KeysTest, FormatPrefix) {
  arrange({{0, 0, "5"}}, {0, 0});
  press("3fq");
  EXPECT_FALSE(app().pending().count());
  EXPECT_NE(app().pending().prefix(), app::Prefix::F);
  EXPECT_EQ(stored_format(0, 0), std::nullopt);
  press("fb");
  EXPECT_EQ(stored_format(0, 0), R"({"b":true})");
  // fb toggles. Switching bold off leaves an empty format object stored, which differs from the
  // missing format the cell began with.
  press("fb");
  EXPECT_EQ(stored_format(0, 0), "{}");
  press("f$");
  EXPECT_EQ(app::displayed_for(app(), 0, 0), "$5.00");
  press("f.");
  EXPECT_EQ(app::displayed_for(app(), 0, 0), "$5.000");
  press("fr");
  ASSERT_TRUE(app::get_format(app(), 0, 0));
  EXPECT_EQ(app::get_format(app(), 0, 0)->align, app::format::CellAlign::Right);
  press("fB");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Picker));
  ASSERT_TRUE(app().picker());
  EXPECT_EQ(app().picker()->target, app::PickerTarget::Background);
}

struct EscCase {
  const char* name;
  const char* keys;
  bool copied;
  const char* want_status;
};

TEST_F(KeysTest, EscClearsPendingStatesAndSometimesTheStatus) {
  const EscCase cases[] = {
      {"nothing pending keeps the message", "<Esc>", false, "message"},
      {"a copy marking goes with its message", "<Esc>", true, ""},
      {"a pending count empties the status", "3<Esc>", false, ""},
      {"a pending g empties the status", "g<Esc>", false, ""},
      {"a pending f empties the status", "f<Esc>", false, ""},
      {"a pending operator alone keeps it", "d<Esc>", false, "message"},
  };
  for (const EscCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A marking left by an earlier case has to go first, because Esc would clear it and empty the
    // status even in the cases that expect the message to stay.
    if (app().registers().copied()) press("<Esc>");
    ASSERT_FALSE(app().registers().copied());
    if (c.copied) press("<C-c>");
    ASSERT_EQ(app().registers().copied().has_value(), c.copied);
    app().set_status(app::Status::info("message"));
    press(c.keys);
    EXPECT_EQ(app().status().text, c.want_status);
    // want_status[0] == '\0' means the case expects an empty status. The check fails only if a
    // marking is still there in such a case: the message and the marking have to go together.
    EXPECT_FALSE(app().registers().copied().has_value() && c.want_status[0] == '\0');
    EXPECT_FALSE(app().pending().count() || app().pending().op() ||
                 app().pending().prefix() != app::Prefix::None);
  }
}

TEST_F(KeysTest, EscLeavesVisualModeRememberingTheSelection) {
  put_cursor(app(), {2, 1});
  // From {2, 1} the j and l move the cursor to {3, 2} while the anchor stays. Esc stores both
  // corners and the kind, which gv needs to bring the selection back.
  press("vjl<Esc>");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  EXPECT_FALSE(app().view().selecting());
  ASSERT_TRUE(app().view().last_visual());
  EXPECT_EQ(*app().view().last_visual(), (app::LastVisual{{2, 1}, {3, 2}, app::VisualKind::Block}));
  press("gv");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Visual));
  EXPECT_EQ(cursor(), (korel_core::Position{3, 2}));
}

// Shift with the arrows spans A1:B2 without visual mode, so Esc has to drop the selection although
// there is no mode to leave. If it stayed, fb would format four cells; here only B2, where the
// cursor ended, may turn bold.
TEST_F(KeysTest, EscEndsASelectionMadeWithShiftAndTheArrows) {
  arrange({{0, 0, "1"}, {0, 1, "2"}, {1, 0, "3"}, {1, 1, "4"}}, {0, 0});
  press("<S-Down><S-Right>");
  ASSERT_TRUE(app().view().selecting());
  ASSERT_TRUE(app().selection_stats().has_value());
  press("<Esc>");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  EXPECT_FALSE(app().view().selecting());
  EXPECT_EQ(app().selection_stats(), std::nullopt);
  EXPECT_FALSE(app().view().last_visual().has_value());  // it was no visual selection
  // What follows acts on the cursor cell alone.
  press("fb");
  EXPECT_EQ(cursor(), (korel_core::Position{1, 1}));
  ASSERT_TRUE(app::get_format(app(), 1, 1).has_value());
  EXPECT_TRUE(app::get_format(app(), 1, 1)->bold);
  for (const korel_core::Position p : {korel_core::Position{0, 0}, {0, 1}, {1, 0}}) {
    EXPECT_FALSE(app::get_format(app(), p.row, p.col).has_value()) << p.row << "," << p.col;
  }
}

TEST_F(KeysTest, APendingQuestionTakesEveryKey) {
  arrange({{0, 0, "top"}, {1, 0, "next"}}, {0, 0});
  for (const char* keys : {"j", "<Esc>", "n", "<Enter>"}) {
    SCOPED_TRACE(keys);
    // Each key uses up the question, so it is asked again in each round. These four keys answer no
    // and are not passed on: j must cancel without moving the cursor.
    app().request_delete_row();
    press(keys);
    EXPECT_EQ(app().status().text, "Cancelled");
    EXPECT_FALSE(app().question());
    EXPECT_EQ(cursor(), (korel_core::Position{0, 0}));
  }
  app().request_delete_row();
  press("Y");
  EXPECT_EQ(stored_raw(0, 0), "next");
}

TEST_F(KeysTest, Marks) {
  // The mark is set as A and looked up as a, so the letter's case does not matter. With the mark
  // at {4, 3}, the quote reaches its row at column 0 and the backtick reaches the exact cell.
  put_cursor(app(), {4, 3});
  press("mA");
  EXPECT_EQ(app().status().text, "Marked 'A");
  put_cursor(app(), {9, 9});
  press("'a");
  EXPECT_EQ(cursor(), (korel_core::Position{4, 0}));
  put_cursor(app(), {9, 9});
  press("`a");
  EXPECT_EQ(cursor(), (korel_core::Position{4, 3}));
  app().set_status(app::Status::info("before"));
  press("m1");  // a digit drops the request silently
  EXPECT_EQ(app().status().text, "before");
  EXPECT_FALSE(app().pending().mark());
  EXPECT_FALSE(app().pending().count());
  press("'b");
  EXPECT_EQ(app().status().text, "Mark not set: 'b");
}

struct WidthCase {
  const char* keys;
  std::optional<std::uint32_t> stored;  ///< the width before
  std::uint32_t want;
};

TEST_F(KeysTest, CtrlWSetsTheCursorColumnsWidth) {
  // A column with no entry grows from 12 to 13. Widths stay within 1 to 80: 99 steps down from 20
  // stop at 1, and 99999 steps up stop at 80. A stored 200 is brought to 80 before the step, which
  // gives 79 and not 199.
  const WidthCase cases[] = {
      {"<C-w>>", std::nullopt, 13}, {"<C-w><lt>", 1, 1},    {"5<C-w>>", 10, 15},
      {"3<C-w><lt>", 10, 7},        {"<C-w><lt>", 200, 79}, {"99<C-w><lt>", 20, 1},
      {"99999<C-w>>", 20, 80},      {"<C-w>q", 20, 20},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    put_cursor(app(), {0, 2});
    if (c.stored) {
      // A width above 80 only comes from a foreign file: the editor caps its own.
      store_widths({store::ColumnWidth{2, *c.stored}});
    }
    press(c.keys);
    // 0 stands for no entry. It lies outside the range of 1 to 80, so a column missing from the
    // list fails the comparison.
    std::uint32_t got = 0;
    for (const store::ColumnWidth& w : app().column_width_list()) {
      if (w.col == 2) got = w.width;
    }
    EXPECT_EQ(got, c.want);
    EXPECT_NE(app().pending().prefix(), app::Prefix::CtrlW);
    EXPECT_FALSE(app().pending().count());
  }
}

TEST_F(KeysTest, EqualsBeginsAFormulaUnlessCtrlWWaits) {
  press("=");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
  EXPECT_EQ(app().edit_session().text(), "=");
}

// kind counts only when mode is Visual; the rows that end in normal mode carry Block merely to
// fill the field.
struct VisualCase {
  const char* keys;
  app::ModeKind mode;
  app::VisualKind kind;
};

TEST_F(KeysTest, VisualKindsSwitchAndLeave) {
  // V steps from Block to Rows to Columns and then leaves, so vVVV ends in normal mode. v leaves
  // from Block but returns to Block from the other two kinds, so vv ends the mode and vVVv does
  // not.
  const VisualCase cases[] = {
      {"v", app::ModeKind::Visual, app::VisualKind::Block},
      {"V", app::ModeKind::Visual, app::VisualKind::Rows},
      {"vV", app::ModeKind::Visual, app::VisualKind::Rows},
      {"vVV", app::ModeKind::Visual, app::VisualKind::Columns},
      {"vVVV", app::ModeKind::Normal, app::VisualKind::Block},
      {"vv", app::ModeKind::Normal, app::VisualKind::Block},
      {"Vv", app::ModeKind::Visual, app::VisualKind::Block},
      {"vVVv", app::ModeKind::Visual, app::VisualKind::Block},
      {"vaiIsSAO", app::ModeKind::Visual, app::VisualKind::Block},  // edit keys are swallowed
  };
  for (const VisualCase& c : cases) {
    SCOPED_TRACE(c.keys);
    app().escape();  // out of visual mode, the selection dropped
    ASSERT_TRUE(app().mode().is(app::ModeKind::Normal));
    ASSERT_FALSE(app().view().selecting());
    press(c.keys);
    EXPECT_EQ(app().mode().kind, c.mode);
    if (c.mode == app::ModeKind::Visual) {
      EXPECT_EQ(app().mode().visual, c.kind);
    }
  }
}

TEST_F(KeysTest, VisualMotionsExtendAndOSwapsCorners) {
  put_cursor(app(), {1, 1});
  // From {1, 1}, 2j and 3l put the cursor on {3, 4}. o exchanges cursor and anchor, so the
  // rectangle stays the same while later motions move the opposite corner.
  press("v2j3l");
  EXPECT_TRUE(app().view().selecting());
  EXPECT_EQ(app().selection_rect(), (app::CellRect{1, 1, 3, 4}));
  press("o");
  EXPECT_EQ(cursor(), (korel_core::Position{1, 1}));
  EXPECT_EQ(app().view().anchor(), (korel_core::Position{3, 4}));
  press("u");  // the normal table is not used in visual mode
  EXPECT_TRUE(app().mode().is(app::ModeKind::Visual));
}

TEST_F(KeysTest, CommandPromptKeepsTheVisualKind) {
  struct Case {
    const char* keys;
    app::CellRect want;
  };
  // The cursor starts at {1, 2}. Vj: covers rows 1 to 2 over the full width, and vVVj: covers
  // column 2 over the full height, where the j changes nothing. With no selection, j: yields just
  // the cursor cell {2, 2}.
  const Case cases[] = {
      {"Vj:", app::CellRect{1, 0, 2, app::kLastCol}},
      {"vVVj:", app::CellRect{0, 2, app::kLastRow, 2}},
      {"vj:", app::CellRect{1, 2, 2, 2}},
      {"j:", app::CellRect{2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    put_cursor(app(), {1, 2});
    press(c.keys);
    EXPECT_TRUE(app().mode().is(app::ModeKind::Command));
    EXPECT_EQ(app().selection_rect(), c.want);
    press("<Enter>");
    EXPECT_FALSE(app().view().prompt_kind());
  }
  press("V:<Esc>");
  EXPECT_FALSE(app().view().prompt_kind());
}

TEST_F(KeysTest, PromptsOpenEmpty) {
  struct Case {
    const char* keys;
    app::Mode mode;
  };
  const Case cases[] = {
      {":", app::Mode::of(app::ModeKind::Command)},
      {"!", app::Mode::of(app::ModeKind::Shell)},
      {"/", app::Mode::search_of(app::SearchDirection::Forward)},
      {"?", app::Mode::search_of(app::SearchDirection::Backward)},
      {"<C-:>", app::Mode::of(app::ModeKind::Normal)},  // inserts the time instead
      {"v:", app::Mode::of(app::ModeKind::Command)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Normal mode with a line left over, as a click leaves insert mode.
    if (!app().mode().is(app::ModeKind::Normal)) app().leave_prompt();
    app().start_edit_blank();
    app::type_text(app(), "old");
    // The click leaves insert mode but keeps "old" in the edit line with the caret at 3. The
    // asserts confirm this leftover, since without it the checks for an empty line would show
    // nothing.
    app().click_to_cell(cursor());
    ASSERT_EQ(app().mode(), app::Mode::of(app::ModeKind::Normal));
    ASSERT_EQ(app().edit_session().caret(), 3U);
    app().set_status(app::Status::info("old"));
    press(c.keys);
    EXPECT_EQ(app().mode(), c.mode);
    if (c.mode.kind != app::ModeKind::Normal) {
      EXPECT_EQ(app().edit_session().text(), "");
      EXPECT_EQ(app().edit_session().caret(), 0U);
      EXPECT_EQ(app().status().text, "");
    }
  }
  EXPECT_TRUE(app().view().selecting());  // v: keeps the selection for the command
}

TEST_F(KeysTest, EditKeysStartInsertMode) {
  struct Case {
    const char* keys;
    korel_core::Position at;
    const char* buffer;
    std::size_t caret;
  };
  const Case cases[] = {
      {"a", {0, 0}, "abc", 3},    {"A", {0, 0}, "abc", 3}, {"i", {0, 0}, "abc", 0},
      {"I", {0, 0}, "abc", 0},    {"s", {0, 0}, "", 0},    {"<Enter>", {0, 0}, "abc", 3},
      {"<F2>", {0, 0}, "abc", 3}, {"o", {1, 0}, "", 0},    {"O", {0, 0}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    arrange({{0, 0, "abc"}}, {0, 0});
    press(c.keys);
    EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
    EXPECT_EQ(cursor(), c.at);
    EXPECT_EQ(app().edit_session().text(), c.buffer);
    EXPECT_EQ(app().edit_session().caret(), c.caret);
  }
}

TEST_F(KeysTest, UndoRedoAndRepeat) {
  arrange({{0, 0, "one"}, {3, 0, "again"}}, {0, 0});
  // The keys form one chain on a single edit: u and <C-z> undo, <C-r> and <C-S-z> redo. The second
  // redo uses up the last step, so <C-y> has nothing left to redo and says so.
  press("x");
  EXPECT_EQ(stored_raw(0, 0), std::nullopt);
  press("u");
  EXPECT_EQ(app().status().text, "Undo");
  EXPECT_EQ(stored_raw(0, 0), "one");
  press("<C-r>");
  EXPECT_EQ(app().status().text, "Redo");
  press("<C-z>");
  EXPECT_EQ(app().status().text, "Undo");
  press("<C-S-z>");
  EXPECT_EQ(app().status().text, "Redo");
  press("<C-y>");
  EXPECT_EQ(app().status().text, "Nothing to redo");
  put_cursor(app(), {3, 0});
  press(".");  // the last edit was x: clear the cursor cell
  EXPECT_EQ(stored_raw(3, 0), std::nullopt);
  SetUp();
  press(".");
  EXPECT_EQ(app().status().text, "Nothing to repeat");
}

TEST_F(KeysTest, AWaitingKeyTakesARedoKeyAsItsOwn) {
  struct Case {
    const char* keys;
    std::optional<std::string> format;  ///< A1's format after the keys
    std::size_t redo_steps;
  };
  // f takes Ctrl-r as r, whatever the modifiers; the others find no key of
  // theirs in it and leave the undone cut to redo.
  const std::vector<Case> cases{
      {"f<C-r>", R"({"a":"right"})", 0}, {"g<C-r>", std::nullopt, 1},
      {"z<C-r>", std::nullopt, 1},       {"d<C-r>", std::nullopt, 1},
      {"m<C-r>", std::nullopt, 1},       {"<C-w><C-r>", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    arrange({{0, 0, "one"}}, {0, 0});
    // x and u leave the text unchanged and one step to redo. A waiting key that has no use for
    // Ctrl-r must keep that step, so the size stays 1. f stores a format instead, and this new
    // edit empties the redo list.
    press("xu");
    press(c.keys);
    EXPECT_EQ(stored_raw(0, 0), "one") << c.keys;
    EXPECT_EQ(stored_format(0, 0), c.format) << c.keys;
    EXPECT_EQ(app().redo_steps().size(), c.redo_steps) << c.keys;
    EXPECT_TRUE(app().pending().empty()) << c.keys;
  }
}

TEST_F(KeysTest, DeleteKeysClearWithoutMovingTooFar) {
  struct Case {
    const char* keys;
    std::uint32_t from;
    std::vector<std::uint32_t> cleared;  ///< columns of row 1 emptied
    std::uint32_t col_after;
  };
  // Column index 25 is the last, Z, so 30x from 23 clears 23 to 25 and stops. 2X from 3 clears 1
  // and 2 and moves the cursor to 1, while the cell it started on keeps its text.
  const Case cases[] = {
      {"x", 2, {2}, 2},
      {"30x", 23, {23, 24, 25}, 23},  // stops past Z
      {"4294967295x", 24, {24, 25}, 24},
      {"X", 0, {}, 0},  // nothing left of A
      {"2X", 3, {1, 2}, 1},
      {"9X", 2, {0, 1}, 0},
      {"<BS>", 5, {5}, 5},
      {"<Del>", 6, {6}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    std::vector<KeysTest::Cell> row;
    for (std::uint32_t col = 0; col < 26; ++col) row.push_back({0, col, "v"});
    arrange(row, {0, c.from});
    press(c.keys);
    for (std::uint32_t col = 0; col < 26; ++col) {
      const bool gone = std::find(c.cleared.begin(), c.cleared.end(), col) != c.cleared.end();
      EXPECT_EQ(stored_raw(0, col).has_value(), !gone) << "column " << col;
    }
    EXPECT_EQ(cursor().col, c.col_after);
  }
}

TEST_F(KeysTest, SearchKeys) {
  arrange({{0, 0, "apple"}, {3, 1, "apple"}, {5, 2, "pear"}}, {0, 0});
  // The search starts past the cursor, so the apple at {0, 0} is passed over for {3, 1}. n then
  // wraps around the end to {0, 0}, and N wraps backwards to {3, 1}.
  press("/apple<Enter>");
  EXPECT_EQ(cursor(), (korel_core::Position{3, 1}));
  press("n");
  EXPECT_EQ(cursor(), (korel_core::Position{0, 0}));
  press("N");
  EXPECT_EQ(cursor(), (korel_core::Position{3, 1}));
  put_cursor(app(), {5, 2});
  press("*");
  EXPECT_EQ(cursor(), (korel_core::Position{5, 2}));
}

TEST_F(KeysTest, ControlKeysBeforeTheTables) {
  arrange({{2, 2, "a"}, {3, 3, "b"}}, {2, 2});
  press("3<C-a>");
  EXPECT_FALSE(app().pending().count());
  EXPECT_TRUE(app().view().selecting());
  EXPECT_EQ(app().selection_rect(), (app::CellRect{2, 2, 3, 3}));
  SetUp();
  put(0, 1, "a long text here");
  put_cursor(app(), {0, 1});
  // The text has 16 characters and the fitted width is 17, one more than the text.
  press("<C-=>");
  app().refresh_columns();
  ASSERT_FALSE(app().column_width_list().empty());
  EXPECT_EQ(app().column_width_list()[0].width, 17U);
}

TEST_F(KeysTest, SelectingArrowsKeepTheCount) {
  put_cursor(app(), {1, 1});
  // Each arrow moves by one despite the pending 2, so the box grows from {1, 1} to {2, 2} and the
  // 2 is still there for a later key.
  press("2<S-Down><S-Right>");
  EXPECT_TRUE(app().view().selecting());
  EXPECT_EQ(app().selection_rect(), (app::CellRect{1, 1, 2, 2}));
  EXPECT_EQ(app().pending().count(), 2U);
  arrange({{0, 5, "x"}}, {0, 0});
  press("<C-Right>");
  EXPECT_EQ(cursor(), (korel_core::Position{0, 5}));
}

}  // namespace
}  // namespace tabrin::ui
