// Cell writing, display, undo and redo, checked in the stored rows; and the
// sheet that fails to recalculate (a typed cycle), which must stay editable.
#include <functional>

#include "app/cell_display.hpp"
#include "app/cell_edits.hpp"
#include "app_fixture.hpp"

namespace tabrin::app {
namespace {

using testing_support::AppTest;

// The format column is compared as text, so this has to match the stored JSON byte for byte,
// spacing included.
constexpr std::string_view kBold = R"({"b":true})";

// Conversion is tested here without the app. A percent is divided by 100, so "12%" gives raw 0.12,
// and a dollar amount loses its sign and commas but keeps its digits as typed. "12.%" is not taken
// for a percent and stays plain text. Formulas pass through unchanged, and so does the empty text,
// which a confirmed edit treats as a deletion.
TEST_F(AppTest, TypedTextBecomesTheStoredChange) {
  struct Case {
    std::string typed;
    std::string raw;
    std::optional<std::string> format;
  } cases[] = {
      {"hello", "hello", std::nullopt},
      {"12%", "0.12", R"({"n":{"k":"percent","d":0}})"},
      {"$1,234.50", "1234.50", R"({"n":{"k":"usd","d":2}})"},
      {"=SUM(1,2)", "=SUM(1,2)", std::nullopt},
      {"=$A$1", "=$A$1", std::nullopt},
      {"12.%", "12.%", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Row 4 and column 2 should come back untouched; the typed text is streamed so that a failure
    // names its case.
    EXPECT_EQ(app::cell_change_from_typed(4, 2, c.typed),
              (store::CellChange{4, 2, c.raw, c.format}))
        << c.typed;
  }
}

TEST_F(AppTest, ConfirmStoresAndAdvances) {
  type_at(0, 0, "$5");
  EXPECT_EQ(stored_raw(0, 0), "5");
  EXPECT_EQ(stored_format(0, 0), R"({"n":{"k":"usd","d":2}})");
  EXPECT_EQ(app::displayed_for(app(), 0, 0), "$5.00");
  EXPECT_EQ(app().status().text, "Changed in memory; :w FILE.csv exports");
  EXPECT_EQ(app().mode(), Mode::of(ModeKind::Normal));
  EXPECT_TRUE(app().modified());
  EXPECT_TRUE(app().edit_session().text().empty());
  // LastEdit holds the text, the row and column offset from the cursor to the edit's top-left
  // cell, its size in rows and columns, and its kind. A single typed cell is therefore offset 0, 0
  // and size 1 by 1.
  EXPECT_EQ(app().last_edit(), (LastEdit{"$5", 0, 0, 1, 1, LastEditKind::Typed}));

  // The first two numbers are the move asked for on confirming, the last the cursor expected from
  // A1. The step of -1 row would leave the grid, so the cursor stays at row 0.
  struct Step {
    std::int32_t rows, cols;
    Position after;
  } steps[] = {{1, 0, {1, 0}}, {0, 1, {0, 1}}, {0, -1, {0, 0}}, {0, 0, {0, 0}}, {-1, 0, {0, 0}}};
  for (const Step& s : steps) {
    // The previous step moved the cursor, so each one starts again from the corner.
    put_cursor(app(), Position{0, 0});
    app().start_edit_blank();
    type_text(app(), "x");
    app().confirm_edit_advancing(s.rows, s.cols);
    EXPECT_EQ(app().view().cursor(), s.after) << s.rows << "," << s.cols;
  }
}

TEST_F(AppTest, TypedDollarsReplaceTheWholeFormat) {
  // A bold cell comes first, so that the typed dollar format has something to replace.
  const store::CellChange bold{0, 0, "1", std::string(kBold)};
  ASSERT_TRUE(app().apply_changes_recorded(std::span(&bold, 1)));
  type_at(0, 0, "$12,345");
  // No decimals were typed, yet the format still gets two. Bold is gone because the typed format
  // is stored in place of the old one and not merged into it.
  EXPECT_EQ(stored_raw(0, 0), "12345");
  EXPECT_EQ(stored_format(0, 0), R"({"n":{"k":"usd","d":2}})");
  // A formula leaves the format alone.
  type_at(0, 0, "=2*3");
  EXPECT_EQ(stored_raw(0, 0), "=2*3");
  EXPECT_EQ(stored_format(0, 0), R"({"n":{"k":"usd","d":2}})");
  // The formula's result 6 is drawn through the dollar format left by the earlier typing.
  EXPECT_EQ(app::displayed_for(app(), 0, 0), "$6.00");
}

TEST_F(AppTest, ConfirmingAnEmptyBufferDeletesAndUndoRestores) {
  const store::CellChange bold{2, 1, "kept", std::string(kBold)};
  ASSERT_TRUE(app().apply_changes_recorded(std::span(&bold, 1)));
  type_at(2, 1, "");
  // The whole row goes, bold format included, which is why the undo below has to restore the
  // format as well as the text.
  EXPECT_EQ(stored(2, 1), std::nullopt);
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(app().status().text, "Undo");
  EXPECT_EQ(stored_raw(2, 1), "kept");
  EXPECT_EQ(stored_format(2, 1), kBold);
  // The loaded cells are the copy the screen draws from; checking them as well as the database
  // shows that undo reloads them.
  EXPECT_EQ(app().loaded_cells().find(2, 1)->raw(), "kept");
}

// Undo has two earlier states to tell apart. A cell that did not exist must vanish, while one that
// held "plain" without a format must lose the percent format and get its text back.
TEST_F(AppTest, UndoOfATypedFormatRemovesIt) {
  type_at(0, 0, "7%");
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(stored(0, 0), std::nullopt);
  type_at(0, 0, "plain");
  type_at(0, 0, "7%");
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(stored_raw(0, 0), "plain");
  EXPECT_EQ(stored_format(0, 0), std::nullopt);
}

TEST_F(AppTest, UndoRedoAndANewChangeEmptiesRedo) {
  // With no history both calls report Nothing and still set a status text.
  EXPECT_EQ(app().undo(), HistoryStep::Nothing);
  EXPECT_EQ(app().status().text, "Nothing to undo");
  EXPECT_EQ(app().redo(), HistoryStep::Nothing);
  EXPECT_EQ(app().status().text, "Nothing to redo");
  type_at(0, 0, "1");
  type_at(0, 0, "2");
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(stored_raw(0, 0), "1");
  // The undone "2" waits here as one redo step until it is redone or a new change discards it.
  EXPECT_EQ(app().redo_steps().size(), 1u);
  EXPECT_EQ(app().redo(), HistoryStep::Done);
  EXPECT_EQ(app().status().text, "Redo");
  EXPECT_EQ(stored_raw(0, 0), "2");
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  type_at(1, 0, "new");
  // Typing in another cell drops the step that would have written "2", so the redo below finds
  // nothing and A1 keeps "1".
  EXPECT_TRUE(app().redo_steps().empty());
  EXPECT_EQ(app().redo(), HistoryStep::Nothing);
  EXPECT_EQ(stored_raw(0, 0), "1");
}

/// The active sheet's stored cells with their formats, as the database holds them.
std::vector<store::StoredCell> stored_sheet(app::App& app) {
  auto loaded = app.store().load_sheet(app.sheets().active_name());
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed load is recorded
  // and an empty list returned.
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? loaded->cells : std::vector<store::StoredCell>{};
}

// Each case writes, checks what is left of A3, then runs undo, redo and undo again, comparing the
// whole sheet with a snapshot each time.
TEST_F(AppTest, AFormatOnASpillMemberOutlivesTheSpillAndUndoBringsTheSpillBack) {
  // A1 spills 1..4 down to A4 (its length from B1); A3, a member, is bold.
  // Every write leaves A3 out of what it writes, so the spill alone decides
  // what becomes of A3's row.
  struct Case {
    const char* name;
    std::function<void()> write;
    bool spill_stays;  // A3 still holds a result after the write
  };
  const auto type = [this](std::uint32_t row, std::uint32_t col, std::string text) {
    // The captures are copies because the returned function runs later, in the loop, when the
    // parameters of this helper are gone.
    return [=, this] { type_at(row, col, text); };
  };
  const Case cases[] = {
      {"paste over the anchor",
       [this] {
         // Copies the single cell C1 and pastes it on A1, which replaces the formula and so ends
         // the spill.
         put_cursor(app(), Position{0, 2});
         app().yank_selection();
         put_cursor(app(), Position{0, 0});
         // An ASSERT inside a lambda returns from the lambda alone; the loop goes on with its own
         // checks.
         ASSERT_TRUE(app().paste_from_register());
       },
       false},
      {"paste over the anchor and the member beside A3",
       [this] {
         // Block mode from C1 to C2 yanks two rows, so the paste writes A1 and A2 and stops just
         // above A3.
         put_cursor(app(), Position{0, 2});
         app().enter_visual(VisualKind::Block);
         put_cursor(app(), Position{1, 2});
         app().yank_selection();
         app().exit_visual();
         put_cursor(app(), Position{0, 0});
         ASSERT_TRUE(app().paste_from_register());
       },
       false},
      {"typing over the anchor", type(0, 0, "7"), false},
      {"clearing the anchor", [this] { ASSERT_TRUE(app::clear_rect(app(), 0, 0, 0, 0)); }, false},
      {"a new formula spilling less", type(0, 0, "=SEQUENCE(2)"), false},
      {"its input shrinking the spill", type(0, 1, "2"), false},
      {"its input growing the spill", type(0, 1, "6"), true},
  };
  // SEQUENCE(2), or B1 set to 2, fills just A1 and A2 and leaves A3 outside the spill. B1 set to 6
  // fills A1 to A6, so A3 stays a member with its result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest runs SetUp once per test and not once per turn of this loop, so it is called by
    // hand before each case lays out its cells.
    SetUp();
    // C1 and C2 are the sources for the two paste cases; B1 gives the spill its length.
    type_at(0, 2, "x");
    type_at(1, 2, "y");
    type_at(0, 1, "4");
    type_at(0, 0, "=SEQUENCE(B1)");
    // No key formats a spill member; a workbook written elsewhere may.
    ASSERT_TRUE(store::conn_of(app().store())
                    .exec("INSERT INTO cell_format VALUES ('Sheet1', 2, 0, '{\"b\":true}')"));
    // The format row was inserted by SQL, past the app, so the loaded cells have to be read again
    // before they match the database.
    app().refresh_cells();
    // Taken after the format was added, so that undo is measured against a sheet whose spill
    // member is already bold.
    const std::vector<store::StoredCell> before = stored_sheet(app());
    ASSERT_EQ(stored_format(2, 0), kBold);
    // The owner is the spill's anchor in row 0, which shows that A3 really is a member before the
    // write under test.
    ASSERT_EQ(stored(2, 0)->owner_row, 0u);

    c.write();
    const std::vector<store::StoredCell> after = stored_sheet(app());
    const std::optional<store::StoredCell> member = stored(2, 0);
    ASSERT_TRUE(member) << "the member's row went, and its format with it";
    EXPECT_EQ(member->format_json.value_or(""), kBold);
    // A member has no text of its own. Once the spill is gone, the row is kept for its format
    // alone, with neither a computed value nor an owner.
    EXPECT_EQ(member->raw(), "");
    EXPECT_EQ(member->computed.has_value(), c.spill_stays);
    EXPECT_EQ(member->owner_row.has_value(), c.spill_stays);
    ASSERT_TRUE(app().loaded_cells().find(2, 0));
    EXPECT_EQ(app().loaded_cells().find(2, 0)->format_json.value_or(""), kBold);

    ASSERT_EQ(app().undo(), HistoryStep::Done);
    // Comparing complete cells also covers computed values and spill owners, not just the texts
    // that were written.
    EXPECT_EQ(stored_sheet(app()), before);
    ASSERT_TRUE(app().loaded_cells().find(2, 0));
    EXPECT_EQ(*app().loaded_cells().find(2, 0), *stored(2, 0));
    ASSERT_EQ(app().redo(), HistoryStep::Done);
    EXPECT_EQ(stored_sheet(app()), after);
    // The second undo shows that redo left a step behind that restores the same state again.
    ASSERT_EQ(app().undo(), HistoryStep::Done);
    EXPECT_EQ(stored_sheet(app()), before);
  }
}

TEST_F(AppTest, AFailedWriteKeepsTheEditOpenAndChangesNothing) {
  type_at(0, 0, "before");
  // The sheet vanished behind the editor's back: every write is refused.
  ASSERT_TRUE(app().store().delete_sheet("Sheet1"));
  put_cursor(app(), Position{3, 3});
  app().start_edit_blank();
  type_text(app(), "kept");
  // One row down was asked for, but a refused write must not advance. The cursor, insert mode,
  // text and caret all stay as they were, so the user can retry or copy the text out.
  EXPECT_EQ(app().confirm_edit_advancing(1, 0), EditEnd::KeptOpen);
  EXPECT_EQ(app().view().cursor(), (Position{3, 3}));
  EXPECT_TRUE(app().mode().is(ModeKind::Insert));
  EXPECT_TRUE(app().status().text.starts_with("Error: ")) << app().status().text;
  EXPECT_EQ(app().edit_session().text(), "kept");
  // Four characters were typed, so the caret still stands after the last one.
  EXPECT_EQ(app().edit_session().caret(), 4u);
  EXPECT_EQ(app().loaded_cells().find(0, 0)->raw(), "before");  // cells not reloaded
}

TEST_F(AppTest, DeleteCellAndTheLiterals) {
  type_at(1, 1, "x");
  put_cursor(app(), Position{1, 1});
  app().delete_cell();
  EXPECT_EQ(app().status().text, "Deleted");
  EXPECT_EQ(stored(1, 1), std::nullopt);
  // A deletion is recorded as a Clear without text, one cell in size, at the cursor.
  EXPECT_EQ(app().last_edit(), (LastEdit{std::nullopt, 0, 0, 1, 1, LastEditKind::Clear}));

  put_cursor(app(), Position{2, 0});
  app::insert_today_literal(app());
  const std::string today = stored_raw(2, 0).value_or("");
  // A date such as 2024-01-05 takes 10 characters. The date and time form adds a T at index 10 and
  // 8 characters of time, 19 in all.
  EXPECT_EQ(today.size(), 10u);
  EXPECT_EQ(app().status().text, "Inserted " + today);
  EXPECT_EQ(stored_format(2, 0), std::nullopt);
  app::insert_now_literal(app());
  const std::string now = stored_raw(2, 0).value_or("");
  EXPECT_EQ(now.size(), 19u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(app().view().cursor(), (Position{2, 0}));
  // The literals were written after the deletion, yet the deletion is still the edit that a repeat
  // would replay.
  EXPECT_EQ(app().last_edit()->kind, LastEditKind::Clear);
}

TEST_F(AppTest, ClearRectOverEmptyCellsRecordsANoOpGroup) {
  type_at(0, 0, "keep");
  // The rectangle spans rows 5 to 6 and columns 5 to 7, six cells, none of them stored.
  ASSERT_TRUE(app::clear_rect(app(), 5, 5, 6, 7));
  // This undo uses up the group recorded for the empty clear, so "keep" survives it. If such a
  // clear recorded nothing, the text would vanish here.
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(stored_raw(0, 0), "keep");
  EXPECT_EQ(app().loaded_cells().size(), 1u);
  // An empty list of changes succeeds but records no group, unlike the clear above, so the next
  // undo already reaches the typed text.
  EXPECT_TRUE(app().apply_changes_recorded({}));
  EXPECT_EQ(app().undo(), HistoryStep::Done);  // the typed "keep"
  EXPECT_EQ(app().undo(), HistoryStep::Nothing);
}

TEST_F(AppTest, RepeatReplaysEachKind) {
  EXPECT_FALSE(app().repeat_last_edit());
  // Fills rows 10 to 13 and columns 0 to 3, so that each repeat below shows both what it clears
  // and what it leaves.
  for (std::uint32_t row = 10; row < 14; ++row) {
    for (std::uint32_t col = 0; col < 4; ++col) type_at(row, col, "v");
  }
  // A Clear of 3 rows by 2 columns made at its top-left corner, on empty cells.
  put_cursor(app(), Position{20, 5});
  // The rectangle is top, left, bottom, right with both ends included: rows 20 to 22 and columns 5
  // to 6 make 3 by 2.
  app().apply_operator(Operator::Delete, CellRect{20, 5, 22, 6});
  ASSERT_EQ(app().last_edit(), (LastEdit{std::nullopt, 0, 0, 3, 2, LastEditKind::Clear}));
  put_cursor(app(), Position{10, 1});
  // Empties the status first, so the text checked below can come from the repeat alone.
  app().set_status({});
  EXPECT_TRUE(app().repeat_last_edit());
  EXPECT_EQ(app().status().text, "Repeated");
  // From the cursor at (10,1) the 3 by 2 clear covers rows 10 to 12 and columns 1 to 2. The cells
  // just below it and just right of it keep their "v".
  EXPECT_EQ(stored(10, 1), std::nullopt);
  EXPECT_EQ(stored(12, 2), std::nullopt);
  EXPECT_EQ(stored_raw(13, 1), "v");
  EXPECT_EQ(stored_raw(10, 3), "v");
  EXPECT_EQ(app().view().cursor(), (Position{10, 1}));

  // A Change with its text, offset up-left of the cursor: cleared, then typed.
  put_cursor(app(), Position{21, 6});
  app().apply_operator(Operator::Change, CellRect{20, 5, 21, 6});
  type_text(app(), "$3");
  app().confirm_edit_advancing(0, 0);
  // The cursor was at (21,6) and the rectangle starts at (20,5), hence the offsets -1 and -1. The
  // text arrived with the confirmation.
  ASSERT_EQ(app().last_edit(), (LastEdit{"$3", -1, -1, 2, 2, LastEditKind::Change}));
  put_cursor(app(), Position{13, 3});
  EXPECT_TRUE(app().repeat_last_edit());
  // From (13,3) the offsets lead to (12,2). The 2 by 2 block there is cleared, which removes the
  // "v" at (13,3), and "$3" is typed into its first cell, where the cursor ends up.
  EXPECT_EQ(stored_raw(12, 2), "3");
  EXPECT_EQ(stored_format(12, 2), R"({"n":{"k":"usd","d":2}})");
  EXPECT_EQ(stored(13, 3), std::nullopt);
  EXPECT_EQ(app().view().cursor(), (Position{12, 2}));

  // Typed writes at the cursor, which stays.
  type_at(20, 5, "typed");
  ASSERT_EQ(app().last_edit(), (LastEdit{"typed", 0, 0, 1, 1, LastEditKind::Typed}));
  put_cursor(app(), Position{0, 5});
  EXPECT_TRUE(app().repeat_last_edit());
  EXPECT_EQ(stored_raw(0, 5), "typed");
  EXPECT_EQ(app().view().cursor(), (Position{0, 5}));

  // Offsets past the grid's edges are kept on it: a clear made from the
  // far left of a row below, repeated up-left of where it was made.
  put_cursor(app(), Position{25, 0});
  app().apply_operator(Operator::Delete, CellRect{20, 25, 23, 25});
  // 20 - 25 gives a row offset of -5, 25 - 0 a column offset of 25, and rows 20 to 23 a height of
  // 4.
  ASSERT_EQ(app().last_edit(), (LastEdit{std::nullopt, -5, 25, 4, 1, LastEditKind::Clear}));
  put_cursor(app(), Position{1, 1});
  EXPECT_TRUE(app().repeat_last_edit());
  // From (1,1) the target would be row -4 and column 26; these are pulled back to row 0 and column
  // 25, the last one.
  EXPECT_EQ(app().view().cursor(), (Position{0, 25}));
  EXPECT_EQ(app().last_edit()->kind, LastEditKind::Clear);
}

TEST_F(AppTest, AnAbandonedChangeRepeatsAsAClear) {
  type_at(3, 0, "a");
  type_at(3, 1, "b");
  // A change of two cells elsewhere, abandoned in its insert mode.
  put_cursor(app(), Position{8, 0});
  app().apply_operator(Operator::Change, CellRect{8, 0, 8, 1});
  // The operator clears at once and records a Change whose text is still open; confirming fills it
  // in and cancelling turns the record into a Clear.
  ASSERT_EQ(app().last_edit(), (LastEdit{std::nullopt, 0, 0, 1, 2, LastEditKind::Change}));
  ASSERT_TRUE(app().mode().is(ModeKind::Insert));
  app().cancel_edit();
  EXPECT_EQ(app().last_edit()->kind, LastEditKind::Clear);
  EXPECT_TRUE(app().status().text.empty());
  put_cursor(app(), Position{3, 0});
  EXPECT_TRUE(app().repeat_last_edit());
  // Both cells go, since the recorded size of 1 by 2 outlives the cancelled insert.
  EXPECT_EQ(stored(3, 0), std::nullopt);
  EXPECT_EQ(stored(3, 1), std::nullopt);
}

TEST_F(AppTest, ConfirmCompletesAPendingChange) {
  put_cursor(app(), Position{0, 1});
  app().apply_operator(Operator::Change, CellRect{0, 0, 0, 2});
  // The cursor sits in the middle of A1 to C1, so the recorded rectangle starts one column to its
  // left and is three wide.
  ASSERT_EQ(app().last_edit(), (LastEdit{std::nullopt, 0, -1, 1, 3, LastEditKind::Change}));
  type_text(app(), "done");
  app().confirm_edit_advancing(0, 0);
  // Confirming adds the text to the pending record. A fresh Typed record here would lose the
  // offset and the width, and a repeat would no longer clear all three cells.
  EXPECT_EQ(app().last_edit(), (LastEdit{"done", 0, -1, 1, 3, LastEditKind::Change}));
}

TEST_F(AppTest, DisplayAndLinkTargets) {
  // A url is expected just when the whole text is a web address with something after the scheme,
  // or when a HYPERLINK target is one; other targets keep their label but give no link. A date
  // format leaves the plain number 0.25 alone, an error ignores its number format, and an
  // unreadable format shows the text as it is.
  struct Case {
    std::string raw;
    std::optional<std::string> format;
    std::string shown;
    std::optional<std::string> url;
  } cases[] = {
      {R"x(=HYPERLINK("https://example.org/a","docs"))x", std::nullopt, "docs",
       "https://example.org/a"},
      {"https://example.org", std::nullopt, "https://example.org", "https://example.org"},
      {"http://", std::nullopt, "http://", std::nullopt},
      {"see https://x.org", std::nullopt, "see https://x.org", std::nullopt},
      {R"x(=HYPERLINK("javascript:alert(1)","click"))x", std::nullopt, "click", std::nullopt},
      {R"x(=HYPERLINK("-n","x"))x", std::nullopt, "x", std::nullopt},
      {"=DATE(2024,1,5)", R"({"df":"%Y/%m/%d","b":true})", "2024/01/05", std::nullopt},
      {"0.25", R"({"df":"%Y"})", "0.25", std::nullopt},
      {"0.25", R"({"n":{"k":"percent","d":1}})", "25.0%", std::nullopt},
      {"=1/0", R"({"n":{"k":"usd","d":2}})", "#DIV/0!", std::nullopt},
      {"text", "garbage", "text", std::nullopt},
      // Only a formula's result is a link: a typed text keeps its separator.
      {"https://a.org\x1flabel", std::nullopt, "https://a.org\x1flabel", "https://a.org\x1flabel"},
      {"https://example.org/" + std::string(100'000, 'x'), std::nullopt,
       "https://example.org/" + std::string(100'000, 'x'),
       "https://example.org/" + std::string(100'000, 'x')},
  };
  std::uint32_t row = 0;
  // Each case gets its own row in column A, counted from 0, which the format checks after the loop
  // rely on.
  for (const Case& c : cases) {
    const store::CellChange change{row, 0, c.raw, c.format};
    ASSERT_TRUE(app().apply_changes_recorded(std::span(&change, 1))) << c.raw;
    EXPECT_EQ(app::displayed_for(app(), row, 0), c.shown) << c.raw;
    EXPECT_EQ(app::url_for_cell(app(), row, 0), c.url) << c.raw;
    ++row;
  }
  // A cell that was never stored shows as empty text and has no link.
  EXPECT_EQ(app::displayed_for(app(), 500, 20), "");
  EXPECT_EQ(app::url_for_cell(app(), 500, 20), std::nullopt);
  EXPECT_EQ(app::get_format(app(), 0, 0), std::nullopt);
  // Row 6 holds the DATE case, whose format carries bold beside the date pattern.
  EXPECT_TRUE(app::get_format(app(), 6, 0)->bold);
}

// Drawing a cell costs its column's width, not its text's length: the text
// shown is the stored one itself unless a format makes another.
TEST_F(AppTest, ShownTextIsTheStoredTextUnlessAFormatMakesAnother) {
  const std::string long_text(1'000'000, 'x');
  const std::vector<store::CellChange> changes{
      {0, 0, long_text, std::nullopt},
      {1, 0, "=HYPERLINK(\"https://example.org\",\"docs\")", std::nullopt},
      {2, 0, "0.25", R"({"n":{"k":"percent","d":1}})"},
      {3, 0, "0.25", R"({"b":true})"},
  };
  ASSERT_TRUE(app().apply_changes_recorded(changes));
  // Buffer for a text that a format has to build; the returned view is then not part of the stored
  // cell.
  std::string room;
  // Row 2 is left out because its percent format builds a new text. Bold in row 3 changes the look
  // but not the characters.
  for (std::uint32_t row : {0u, 1u, 3u}) {
    const store::StoredCell* cell = app().loaded_cells().find(row, 0);
    ASSERT_NE(cell, nullptr);
    const std::string_view stored = *cell->computed.text();
    const std::string_view shown = app::shown_text(app(), row, 0, room);
    // The two pointer checks prove that the view lies inside the stored string, so the million
    // characters are not copied. For the link in row 1 it covers just the label part.
    EXPECT_GE(shown.data(), stored.data()) << row;
    EXPECT_LE(shown.data() + shown.size(), stored.data() + stored.size()) << row;
    EXPECT_EQ(shown, app::displayed_for(app(), row, 0)) << row;
  }
  EXPECT_EQ(app::shown_text(app(), 2, 0, room), "25.0%");
  EXPECT_EQ(room, "25.0%");
  EXPECT_EQ(app::shown_text(app(), 1, 0, room), "docs");
  const std::optional<std::string_view> link = app::link_of(app(), 1, 0);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(*link, "https://example.org");
  EXPECT_EQ(app::shown_text(app(), 9, 9, room), "");
}

// A change that leaves its sheet unable to recalculate stays editable: it is
// stored, recorded and shown, undo takes it back, and other cells can still
// be written meanwhile.
TEST_F(AppTest, ACycleDoesNotWedgeTheSheet) {
  type_at(0, 0, "1");
  type_at(0, 1, "=A1*2");
  EXPECT_EQ(app::displayed_for(app(), 0, 1), "2");

  type_at(0, 0, "=B1");
  // A1 now needs B1 while B1 still needs A1. The message lists the cells of the cycle, but the
  // change itself is kept.
  EXPECT_EQ(app().status().text, "Error: Cycle: A1, B1");
  EXPECT_EQ(stored_raw(0, 0), "=B1");
  EXPECT_EQ(app().loaded_cells().find(0, 0)->raw(),
            "=B1");  // reloaded: the screen shows the formula
  EXPECT_TRUE(app().redo_steps().empty());

  // While the cycle stands: formulas show the cycle error, and a new value
  // is stored, recorded and shown as typed.
  type_at(2, 2, "5");
  // The error belongs to A1 and B1, not to the cell just typed: C3 is stored although the status
  // reports a failure.
  EXPECT_EQ(app().status().text, "Error: Cycle: A1, B1");
  EXPECT_EQ(stored_raw(2, 2), "5");
  EXPECT_EQ(app().loaded_cells().find(2, 2)->raw(), "5");
  EXPECT_EQ(app::displayed_for(app(), 0, 1), "#CIRCULAR!");
  EXPECT_EQ(app::displayed_for(app(), 2, 2), "5");

  // Taking the cycle away by typing recalculates everything again.
  type_at(0, 0, "4");
  EXPECT_EQ(app().status().text, "Changed in memory; :w FILE.csv exports");
  // With A1 back to a plain 4, B1 is computed afresh as 4 * 2.
  EXPECT_EQ(app::displayed_for(app(), 0, 1), "8");
  EXPECT_EQ(app::displayed_for(app(), 2, 2), "5");
}

TEST_F(AppTest, UndoTakesATypedCycleBackAndRedoKeepsItUndoable) {
  type_at(0, 0, "1");
  type_at(0, 1, "=A1*2");
  // A1 lies inside column A, so the sum includes its own cell and forms a cycle without B1.
  type_at(0, 0, "=SUM(A:A)");
  EXPECT_TRUE(app().status().text.starts_with("Error: Cycle: ")) << app().status().text;

  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(stored_raw(0, 0), "1");
  EXPECT_EQ(app::displayed_for(app(), 0, 1), "2");

  // Redoing the cycle fails to recalculate, but stays undoable.
  EXPECT_EQ(app().redo(), HistoryStep::Failed);
  EXPECT_TRUE(app().status().text.starts_with("Error: Cycle: ")) << app().status().text;
  EXPECT_EQ(stored_raw(0, 0), "=SUM(A:A)");
  EXPECT_EQ(app().loaded_cells().find(0, 0)->raw(), "=SUM(A:A)");
  EXPECT_TRUE(app().redo_steps().empty());
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(stored_raw(0, 0), "1");
  EXPECT_EQ(app::displayed_for(app(), 0, 1), "2");
}

TEST_F(AppTest, UndoWalksBackPastEditsMadeWhileACycleStands) {
  type_at(0, 0, "1");
  type_at(0, 1, "=A1*2");
  type_at(0, 0, "=B1");
  type_at(2, 2, "5");
  type_at(3, 3, "6");
  // Each undo is performed and reported with the standing cycle's error.
  for (const auto& [row, col] : {std::pair{3u, 3u}, std::pair{2u, 2u}}) {
    EXPECT_EQ(app().undo(), HistoryStep::Failed);
    EXPECT_TRUE(app().status().text.starts_with("Error: Cycle: ")) << app().status().text;
    EXPECT_EQ(stored(row, col), std::nullopt);
    EXPECT_EQ(app().loaded_cells().find(row, col), nullptr);
  }
  // Both undone edits moved to the redo list although each undo returned Failed.
  EXPECT_EQ(app().redo_steps().size(), 2u);
  // Undoing the cycle itself recalculates the sheet again.
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(app::displayed_for(app(), 0, 1), "2");
  EXPECT_EQ(app().redo_steps().size(), 3u);
  // The last element is the step undone most recently, the cycle, and the next to be redone. Its
  // undo recalculated cleanly, so it carries no error.
  EXPECT_FALSE(app().redo_steps().back().recalc_error);
  // Redoing walks forward again through the cycle.
  EXPECT_EQ(app().redo(), HistoryStep::Failed);
  EXPECT_EQ(app().redo(), HistoryStep::Failed);
  EXPECT_EQ(stored_raw(2, 2), "5");
  EXPECT_EQ(app().redo_steps().size(), 1u);
}

TEST_F(AppTest, AFailingUndoReportsTheErrorAndKeepsTheGroup) {
  type_at(0, 0, "1");
  type_at(0, 0, "2");
  // Undo needs the sheet: without it the step cannot be written.
  ASSERT_TRUE(app().store().delete_sheet("Sheet1"));
  // Unlike a standing cycle, this failure wrote nothing, so the group must stay in the undo
  // history and not move to redo.
  EXPECT_EQ(app().undo(), HistoryStep::Failed);
  EXPECT_TRUE(app().status().text.starts_with("Error: ")) << app().status().text;
  EXPECT_TRUE(app().loaded_cells().empty());  // reloaded
  EXPECT_TRUE(app().redo_steps().empty());
  ASSERT_TRUE(app().store().add_sheet("Sheet1"));
  // The sheet is back but empty; the kept group carries the old value itself and can still write
  // "1".
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  EXPECT_EQ(stored_raw(0, 0), "1");
}

TEST_F(AppTest, AFailingRedoReportsTheErrorAndKeepsTheStep) {
  type_at(0, 0, "1");
  type_at(0, 0, "2");
  EXPECT_EQ(app().undo(), HistoryStep::Done);
  ASSERT_TRUE(app().store().delete_sheet("Sheet1"));
  EXPECT_EQ(app().redo(), HistoryStep::Failed);
  EXPECT_TRUE(app().status().text.starts_with("Error: ")) << app().status().text;
  // The step was not performed, so it is still waiting, and the redo after the sheet returns can
  // write "2".
  EXPECT_EQ(app().redo_steps().size(), 1u);
  ASSERT_TRUE(app().store().add_sheet("Sheet1"));
  EXPECT_EQ(app().redo(), HistoryStep::Done);
  EXPECT_EQ(stored_raw(0, 0), "2");
}

}  // namespace
}  // namespace tabrin::app
