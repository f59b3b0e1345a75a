// Operators with their motions and doubled letters, the D, C and Y keys and
// the visual operations, typed as keys over an in-memory workbook and
// checked through the status, the cursor, the register and the stored cells.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cursor_moves.hpp"
#include "keys_fixture.hpp"
#include "ui/keymap.hpp"

namespace tabrin::ui {
namespace {

using testing_support::KeysTest;

// One round of the table test: fill the cells, put the cursor at start, type the keys and compare.
// Positions are row first and count from 0, and names in angle brackets within keys stand for
// special keys.
struct OperatorCase {
  const char* name;
  std::vector<KeysTest::Cell> cells;
  korel_core::Position start;
  const char* keys;
  const char* status;
  korel_core::Position cursor;
  // Its height and width are also the size expected of the register and of the repeatable edit, so
  // it matters only for rows whose status begins with "Deleted".
  app::CellRect cleared;  ///< every cell of it empty afterwards (for delete and change)
};

TEST_F(KeysTest, DeleteWithMotions) {
  // A deletion covers the cursor cell and the motion's target, both included: 3dl from column 1
  // reaches column 4 and makes 1x4, not 1x3. The cursor ends on the top left of what was deleted.
  // A count goes before the operator; a digit after it cancels the operator and is itself dropped,
  // so d3l only moves one column.
  const OperatorCase cases[] = {
      {"3dl from B", {}, {0, 1}, "3dl", "Deleted 1x4", {0, 1}, {0, 1, 0, 4}},
      {"d3l is cancelled by the digit", {}, {0, 1}, "d3l", "", {0, 2}, {0, 0, 0, 0}},
      {"dd", {}, {2, 2}, "dd", "Deleted cell", {2, 2}, {2, 2, 2, 2}},
      {"2dd is still one cell", {}, {2, 2}, "2dd", "Deleted cell", {2, 2}, {2, 2, 2, 2}},
      {"d Ctrl-d is doubled", {}, {2, 2}, "d<C-d>", "Deleted cell", {2, 2}, {2, 2, 2, 2}},
      {"dd under a selecting motion's selection is still one cell",
       {{2, 2, "a"}, {3, 2, "b"}},
       {2, 2},
       "<S-Down>dd",
       "Deleted cell",
       {3, 2},
       {3, 2, 3, 2}},
      {"dh", {}, {0, 3}, "2dh", "Deleted 1x3", {0, 1}, {0, 1, 0, 3}},
      {"dk stops at row 1", {}, {2, 0}, "9dk", "Deleted 3x1", {0, 0}, {0, 0, 2, 0}},
      {"dj", {}, {5, 1}, "dj", "Deleted 2x1", {5, 1}, {5, 1, 6, 1}},
      {"d0", {}, {0, 3}, "d0", "Deleted 1x4", {0, 0}, {0, 0, 0, 3}},
      {"d$ to the last filled",
       {{0, 0, "a"}, {0, 2, "c"}},
       {0, 0},
       "d$",
       "Deleted 1x3",
       {0, 0},
       {0, 0, 0, 2}},
      {"d$ on an empty row", {}, {0, 0}, "d$", "Deleted 1x26", {0, 0}, {0, 0, 0, 25}},
      {"d^", {{0, 2, "c"}}, {0, 5}, "d^", "Deleted 1x4", {0, 2}, {0, 2, 0, 5}},
      {"dw from the last filled",
       {{0, 0, "a"}, {0, 3, "b"}},
       {0, 3},
       "dw",
       "Deleted 1x23",
       {0, 3},
       {0, 3, 0, 25}},
      {"dw to the next run",
       {{0, 0, "a"}, {0, 3, "b"}},
       {0, 0},
       "dw",
       "Deleted 1x4",
       {0, 0},
       {0, 0, 0, 3}},
      {"db from A", {}, {0, 0}, "db", "Deleted cell", {0, 0}, {0, 0, 0, 0}},
      {"2db", {{0, 0, "a"}, {0, 3, "b"}}, {0, 5}, "2db", "Deleted 1x6", {0, 0}, {0, 0, 0, 5}},
      {"de", {{0, 1, "a"}, {0, 2, "b"}}, {0, 1}, "de", "Deleted 1x2", {0, 1}, {0, 1, 0, 2}},
      {"dG on an empty sheet", {}, {3, 1}, "dG", "Deleted 4x1", {0, 1}, {0, 1, 3, 1}},
      {"10dG", {}, {3, 1}, "10dG", "Deleted 7x1", {3, 1}, {3, 1, 9, 1}},
      {"d Ctrl-f", {}, {0, 0}, "d<C-f>", "Deleted 21x1", {0, 0}, {0, 0, 20, 0}},
      {"d Ctrl-u", {}, {30, 0}, "d<C-u>", "Deleted 11x1", {20, 0}, {20, 0, 30, 0}},
      {"dL", {}, {0, 0}, "dL", "Deleted 20x1", {0, 0}, {0, 0, 19, 0}},
      {"dM", {}, {0, 0}, "dM", "Deleted 11x1", {0, 0}, {0, 0, 10, 0}},
      {"dq cancels", {}, {0, 0}, "dq", "Cancelled", {0, 0}, {0, 0, 0, 0}},
      {"d Esc", {}, {0, 0}, "d<Esc>", "", {0, 0}, {0, 0, 0, 0}},
      {"huge count", {}, {0, 0}, "4294967295dj", "Deleted 1000x1", {0, 0}, {0, 0, 999, 0}},
      {"huge counts saturate", {}, {990, 0}, "99999dj", "Deleted 10x1", {990, 0}, {990, 0, 999, 0}},
  };
  for (const OperatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round begins from a fresh fixture. Otherwise the register and the last edit of an
    // earlier round could satisfy the checks below.
    SetUp();
    arrange(c.cells, c.start);
    // Twenty rows fix the results of the view motions: Ctrl-f goes down 20 rows and deletes 21,
    // Ctrl-u goes up 10 and deletes 11, L ends on row 19 and M on row 10.
    app().view().set_view_size(20, app().view().visible_cols());
    press(c.keys);
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(cursor(), c.cursor);
    // Holds for finished and for cancelled operators alike. A count or operator left behind would
    // change the meaning of the next key.
    EXPECT_FALSE(app().pending().op());
    EXPECT_FALSE(app().pending().count());
    EXPECT_FALSE(app().pending().operator_count());
    // Picks the rounds that deleted something. The cancelled ones show "Cancelled" or an empty
    // status, whose first character is the terminating null, and have no size to compare.
    if (c.status[0] == 'D') {
      ASSERT_TRUE(app().registers().yanked());
      // Empty cells are kept as rows too: deleting 1000 rows of an empty sheet leaves 1000 rows in
      // the register.
      EXPECT_EQ(app().registers().yanked()->grid.rows.size(), c.cleared.rows());
      ASSERT_TRUE(app().last_edit());
      EXPECT_EQ(app().last_edit()->kind, app::LastEditKind::Clear);
      EXPECT_EQ(app().last_edit()->rows, c.cleared.rows());
      EXPECT_EQ(app().last_edit()->cols, c.cleared.cols());
    }
  }
}

TEST_F(KeysTest, DeleteClearsTheCellsAndRepeats) {
  arrange({{0, 1, "b"}, {0, 2, "c"}, {0, 4, "e"}, {1, 1, "x"}, {1, 2, "y"}}, {0, 1});
  // From column 1 this takes columns 1 and 2. The cell in column 4 is there to show that the
  // deletion stops at the target.
  press("dl");
  EXPECT_EQ(stored_raw(0, 1), std::nullopt);
  EXPECT_EQ(stored_raw(0, 2), std::nullopt);
  EXPECT_EQ(stored_raw(0, 4), "e");
  ASSERT_TRUE(app().last_edit());
  EXPECT_EQ(*app().last_edit(),
            (app::LastEdit{std::nullopt, 0, 0, 1, 2, app::LastEditKind::Clear}));
  put_cursor(app(), {1, 1});
  // The repeat takes over the size of the last change, one row by two columns, and applies it at
  // the new cursor, so both filled cells of row 1 go.
  press(".");
  EXPECT_EQ(stored_raw(1, 1), std::nullopt);
  EXPECT_EQ(stored_raw(1, 2), std::nullopt);
  // One undo takes back the whole repeat, not a single cell of it.
  press("u");
  EXPECT_EQ(stored_raw(1, 2), "y");
}

TEST_F(KeysTest, ModeTableKeysActWhileAnOperatorWaits) {
  arrange({{0, 0, "a"}}, {0, 0});
  // Gives the undo below a change to take back.
  press("x");
  press("du");  // u undoes the x and d keeps waiting
  EXPECT_EQ(app().status().text, "Undo");
  EXPECT_EQ(app().pending().op(), app::Operator::Delete);
  press("c");  // another operator letter replaces the pending one
  EXPECT_EQ(app().pending().op(), app::Operator::Change);
  // The second c doubles the operator that is pending now. Had d still been waiting, this key
  // would only have replaced it and no edit would open.
  press("c");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
}

TEST_F(KeysTest, YankWithMotionsKeepsTheCursorAndCells) {
  arrange({{4, 2, "five"}, {5, 2, "six"}}, {4, 2});
  press("yj");
  EXPECT_EQ(app().status().text, "Yanked 2x1");
  // A yank leaves the cursor at its start, while a delete or change moves it to the top left of
  // the range.
  EXPECT_EQ(cursor(), (korel_core::Position{4, 2}));
  ASSERT_TRUE(app().registers().yanked());
  // A reference into the register, so it is read before the next yank puts other contents there.
  const app::PastedGrid& grid = app().registers().yanked()->grid;
  ASSERT_EQ(grid.rows.size(), 2U);
  EXPECT_EQ(grid.rows[0][0].text, "five");
  EXPECT_EQ(grid.rows[1][0].text, "six");
  EXPECT_EQ(stored_raw(5, 2), "six");
  press("yy");
  EXPECT_EQ(app().status().text, "Yanked cell");
  press("Y");
  EXPECT_EQ(app().status().text, "Yanked cell");
  // The register holds one row again: a later yank replaces the earlier one and does not add to
  // it.
  EXPECT_EQ(app().registers().yanked()->grid.rows.size(), 1U);
}

TEST_F(KeysTest, ChangeEntersInsertModeOnTheTopLeft) {
  arrange({{2, 1, "b"}, {2, 2, "c"}, {3, 1, "d"}}, {2, 2});
  // The motion goes left from column 2 to column 1, so the top left is the target and not the
  // starting cell. Both cells are cleared, and the edit opens empty on column 1.
  press("ch");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
  EXPECT_EQ(cursor(), (korel_core::Position{2, 1}));
  EXPECT_EQ(app().edit_session().text(), "");
  EXPECT_EQ(app().edit_session().caret(), 0U);
  EXPECT_EQ(app().status().text, "EDIT \u2014 Enter to confirm, Esc to cancel");
  EXPECT_EQ(app().last_edit()->kind, app::LastEditKind::Change);
  // Leaving the edit does not bring the cells back: they were cleared when the operator ran,
  // before any text was typed.
  press("<Esc>");
  EXPECT_EQ(stored_raw(2, 1), std::nullopt);
  EXPECT_EQ(stored_raw(2, 2), std::nullopt);
  put_cursor(app(), {3, 1});
  // The first two letters are the doubled operator; what follows is text for the new edit, stored
  // by Enter.
  press("ccnew<Enter>");
  EXPECT_EQ(stored_raw(3, 1), "new");
}

TEST_F(KeysTest, RowEndKeys) {
  struct Case {
    const char* keys;
    korel_core::Position start;
    const char* status;
    app::ModeKind mode;
  };
  // The last filled cell is in column 3. From column 1, D takes columns 1 to 3; from column 6 the
  // last filled cell lies behind the cursor, and the range shrinks to the cursor cell instead of
  // running backwards.
  const Case cases[] = {
      {"D", {0, 1}, "Deleted 1x3", app::ModeKind::Normal},   // B to the last filled, D
      {"D", {0, 6}, "Deleted cell", app::ModeKind::Normal},  // never left of the cursor
      {"C", {0, 0}, "EDIT \u2014 Enter to confirm, Esc to cancel", app::ModeKind::Insert},
      {"Y", {0, 3}, "Yanked cell", app::ModeKind::Normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    arrange({{0, 0, "a"}, {0, 1, "b"}, {0, 3, "d"}}, c.start);
    press(c.keys);
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(app().mode().kind, c.mode);
  }
}

TEST_F(KeysTest, OperatorMotionTargets) {
  arrange({{3, 0, "a"}, {3, 4, "b"}, {3, 5, "c"}, {7, 9, "z"}}, {3, 2});
  view_from(app(), 2, app().view().left_col());
  // Ten rows from top row 2 show rows 2 to 11. Hence H gives 2, M gives 2 + 5 = 7 and L gives 11,
  // while half a page is 5 rows and a full page 10.
  app().view().set_view_size(10, app().view().visible_cols());
  struct Case {
    term::Key key;
    std::uint32_t n;
    // Tells a typed count from the default of 1. G needs this: without a count it goes to the last
    // filled row, 7, and with one it goes to that row number, held to the last row.
    bool counted;
    // Empty means that the key is no motion for an operator at all, which differs from a motion
    // that ends where it began.
    std::optional<korel_core::Position> want;
  };
  // Targets stay within rows 0 to 999 and columns 0 to 25 however large the count is, so
  // 4294967295 must not wrap round. Ctrl-d with 2 is 3 + 2 * 5 = 13; Ctrl-b from row 3 would pass
  // the top and stops at 0. Arrow keys, digits and other letters yield no motion.
  const Case cases[] = {
      {term::chr(U'l'), 100, true, korel_core::Position{3, 25}},
      {term::chr(U'h'), 4294967295U, true, korel_core::Position{3, 0}},
      {term::chr(U'j'), 4294967295U, true, korel_core::Position{999, 2}},
      {term::chr(U'k'), 1, false, korel_core::Position{2, 2}},
      {term::chr(U'w'), 1, false, korel_core::Position{3, 4}},
      {term::chr(U'w'), 4294967295U, true, korel_core::Position{3, 25}},
      {term::chr(U'b'), 1, false, korel_core::Position{3, 0}},
      {term::chr(U'e'), 1, false, korel_core::Position{3, 4}},
      {term::chr(U'e'), 2, true, korel_core::Position{3, 5}},
      {term::chr(U'G'), 1, false, korel_core::Position{7, 2}},
      {term::chr(U'G'), 5000, true, korel_core::Position{999, 2}},
      {term::chr(U'H'), 9, true, korel_core::Position{2, 2}},
      {term::chr(U'M'), 1, false, korel_core::Position{7, 2}},
      {term::chr(U'L'), 1, false, korel_core::Position{11, 2}},
      {term::chr(U'0'), 7, true, korel_core::Position{3, 0}},
      {term::chr(U'^'), 1, false, korel_core::Position{3, 0}},
      {term::chr(U'$'), 1, false, korel_core::Position{3, 5}},
      {term::chr(U'f', term::Mod::Ctrl), 4294967295U, true, korel_core::Position{999, 2}},
      {term::chr(U'b', term::Mod::Ctrl), 1, false, korel_core::Position{0, 2}},
      {term::chr(U'd', term::Mod::Ctrl), 2, true, korel_core::Position{13, 2}},
      {term::chr(U'u', term::Mod::Ctrl), 1, false, korel_core::Position{0, 2}},
      {term::chr(U'h', term::Mod::Ctrl), 1, false, std::nullopt},
      {term::chr(U'x'), 1, false, std::nullopt},
      {term::chr(U'5'), 1, false, std::nullopt},
      {term::key(term::KeyCode::Down), 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(term::describe(term::Event{c.key}));
    const std::optional<app::Motion> motion = ui::operator_motion_for(c.key);
    // Only a key that maps to a motion is resolved to a cell, so the other keys compare as empty
    // against the empty expectation.
    const std::optional<korel_core::Position> target =
        motion ? std::optional(app::motion_target(app(), *motion, c.n, c.counted)) : std::nullopt;
    EXPECT_EQ(target, c.want);
  }
}

struct VisualOpCase {
  const char* name;
  const char* keys;
  const char* status;
  korel_core::Position cursor;
  app::ModeKind mode;
};

TEST_F(KeysTest, VisualOperations) {
  // The keys v, V, V go from a block through whole rows to whole columns, which gives 1000x1.
  // After a yank the cursor stays where the selection ended, {3, 3} in the first case; after a
  // delete or change it goes to the top left, which for whole rows is column 0 and for whole
  // columns row 0.
  const VisualOpCase cases[] = {
      {"block yank", "vjly", "Yanked 2x2", {3, 3}, app::ModeKind::Normal},
      {"single cell yank", "vy", "Yanked cell", {2, 2}, app::ModeKind::Normal},
      {"whole rows yank", "Vjy", "Yanked 2x26", {3, 2}, app::ModeKind::Normal},
      {"whole columns yank", "vVVy", "Yanked 1000x1", {2, 2}, app::ModeKind::Normal},
      {"block delete", "vjlx", "Deleted 2x2", {2, 2}, app::ModeKind::Normal},
      {"block delete with d", "vkhd", "Deleted 2x2", {1, 1}, app::ModeKind::Normal},
      {"rows delete", "Vd", "Deleted 1x26", {2, 0}, app::ModeKind::Normal},
      {"columns delete", "vVVd", "Deleted 1000x1", {0, 2}, app::ModeKind::Normal},
      {"change",
       "vjc",
       "EDIT \u2014 Enter to confirm, Esc to cancel",
       {2, 2},
       app::ModeKind::Insert},
  };
  for (const VisualOpCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    arrange({{2, 2, "a"}, {3, 3, "b"}, {2, 7, "r"}, {800, 2, "far"}}, {2, 2});
    view_from(app(), 0, app().view().left_col());
    press(c.keys);
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(cursor(), c.cursor);
    EXPECT_EQ(app().mode().kind, c.mode);
    EXPECT_FALSE(app().view().selecting());
    // The selection is over but its extent is remembered, even when the operation has deleted the
    // cells.
    EXPECT_TRUE(app().view().last_visual());
    EXPECT_TRUE(app().registers().yanked());
    EXPECT_EQ(app().view().top_row(), 0U);  // the cursor is put, the view does not follow
  }
}

TEST_F(KeysTest, VisualDeleteAndChangeClearTheSelection) {
  arrange({{2, 2, "a"}, {3, 3, "b"}, {2, 7, "r"}, {800, 2, "far"}}, {2, 2});
  // Row 800 is far below the visible part, so this shows that the whole column is cleared and not
  // just what the screen holds.
  press("vVVd");
  EXPECT_EQ(stored_raw(800, 2), std::nullopt);
  EXPECT_EQ(stored_raw(2, 7), "r");
  // Puts the column back, so the row case below starts from the original cells.
  press("u<Esc>");
  put_cursor(app(), {2, 2});
  press("Vc");
  EXPECT_EQ(stored_raw(2, 7), std::nullopt);
  EXPECT_EQ(stored_raw(3, 3), "b");
  // The edit opened on the left end of the selected row, so the typed text lands in column 0
  // although the cursor began in column 2.
  press("x<Enter>");
  EXPECT_EQ(stored_raw(2, 0), "x");
}

TEST_F(KeysTest, OperatorsPublishToTheClipboardFirst) {
  struct Case {
    const char* keys;
    const char* tsv;  ///< the plain text published
  };
  // Line mode and visual mode must publish the same text for the same cells: one line for each
  // row, with no newline after the last. D gives one cell here because column 2 is the last filled
  // one of its row.
  const Case cases[] = {
      {"yj", "five\nsix"},  {"dj", "five\nsix"},  {"cj", "five\nsix"},
      {"dd", "five"},       {"Y", "five"},        {"D", "five"},
      {"vjy", "five\nsix"}, {"vjd", "five\nsix"}, {"vjc", "five\nsix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    arrange({{4, 2, "five"}, {5, 2, "six"}}, {4, 2});
    press(c.keys);
    // Exactly one publication for each operation, also for change, which goes on to open an edit.
    ASSERT_EQ(clip().published().size(), 1U);
    EXPECT_EQ(clip().published().back().text, c.tsv);
    EXPECT_NE(clip().published().back().html.find("<table"), std::string::npos);
    EXPECT_FALSE(app().view().selecting());  // the borrowed selection is given back
  }
}

TEST_F(KeysTest, ClipboardFailuresStaySilentForOperators) {
  for (const char* keys : {"yy", "vy", "dd", "vd"}) {
    SCOPED_TRACE(keys);
    SetUp();
    arrange({{0, 0, "a"}}, {0, 0});
    // Set after SetUp, so that the failure applies to the fixture this round uses.
    clip().fail_with("no display");
    press(keys);
    EXPECT_TRUE(app().registers().yanked());
    // The second key is the operator in all four strings, so it tells which message to expect. The
    // ordinary message shows that the clipboard's error is not reported.
    EXPECT_EQ(app().status().text.substr(0, 3), keys[1] == 'y' ? "Yan" : "Del");
  }
  SetUp();
  // With no clipboard at all a yank still succeeds, since the program's own register is enough for
  // it.
  app().registers().attach_clipboard(nullptr);
  press("yy");
  EXPECT_EQ(app().status().text, "Yanked cell");
}

TEST_F(KeysTest, ClipboardKeys) {
  arrange({{0, 0, "a"}, {1, 0, "b"}}, {0, 0});
  // The copy ignores the count and takes one cell, and the count goes on waiting for the next key.
  press("3<C-c>");
  EXPECT_EQ(app().status().text, "Copied cell");
  EXPECT_EQ(app().pending().count(), 3U);  // the count is kept
  ASSERT_TRUE(app().registers().copied());
  press("<Esc>");  // removes the marking and its message
  EXPECT_FALSE(app().registers().copied());
  EXPECT_EQ(app().status().text, "");
  // The selection is two rows high, so the count of 3 from before is gone: Esc has cleared it, or
  // j would have moved three rows.
  press("vj<C-x>");
  EXPECT_EQ(app().status().text, "Cut 2x1 range");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Visual));  // a copy keeps the selection
  // This Esc only leaves the selection and the cut stays ready to paste. The cursor stands on row
  // 1 after the j, so two steps right put the paste at row 1, column 2, and its second row at row
  // 2.
  press("<Esc>ll<C-v>");
  EXPECT_EQ(app().status().text, "Pasted 2x1 range");
  EXPECT_EQ(stored_raw(1, 2), "a");
  EXPECT_EQ(stored_raw(2, 2), "b");
  EXPECT_EQ(stored_raw(0, 0), std::nullopt);  // the cut cells go
  // Yanks the two pasted cells, steps one column right and puts them there, so "b" arrives at row
  // 2, column 3.
  press("yjlp");
  EXPECT_EQ(app().status().text, "Pasted 2x1");
  EXPECT_EQ(stored_raw(2, 3), "b");
  SetUp();
  app().registers().attach_clipboard(nullptr);
  // Nothing has been yanked since SetUp, so the paste has to ask the clipboard. Here the missing
  // clipboard is reported, whereas a yank passes over it in silence.
  press("p");
  EXPECT_EQ(app().status().text, "Clipboard error: no clipboard is open");
}

}  // namespace
}  // namespace tabrin::ui
