// The insert-mode buffer: starting and cancelling, UTF-8 caret moves, where a
// reference may be inserted, the pointing sequences of arrows and clicks, and
// completion accept and dismiss.
#include <algorithm>
#include <span>

#include "app_fixture.hpp"

namespace tabrin::app {
namespace {

using testing_support::AppTest;

/// Types `text` into a blank edit of the cursor cell.
void edit_with(App& app, std::string_view text) {
  // This works with an edit still open, too: the buffer starts empty again, so tests can call it
  // repeatedly without cancelling in between.
  app.start_edit_blank();
  type_text(app, text);
}

/// An edit of the cursor cell, which first comes to hold `text` (any bytes,
/// which no key types): the buffer takes it whole, the caret at its end.
void edit_holding(App& app, std::string_view text) {
  const Position at = app.view().cursor();
  const store::CellChange held{at.row, at.col, std::string(text), std::nullopt};
  // A failed assertion returns from this helper only, not from the test that called it. A caller
  // that must stop as well has to wrap the call in `ASSERT_NO_FATAL_FAILURE`.
  ASSERT_TRUE(app.apply_changes_recorded(std::span(&held, 1)));
  app.start_edit();
  ASSERT_EQ(app.edit_session().text(), text);
}

/// The completion labelled `label` selected with the arrows from the first.
void select_item(App& app, std::string_view label) {
  ASSERT_TRUE(app.edit_session().completion());
  const auto& items = app.edit_session().completion()->items;
  const auto found = std::ranges::find(items, label, &korel_core::CompletionItem::label);
  ASSERT_NE(found, items.end()) << label;
  // Takes one step for each item in front of the wanted one. That is right only while the first
  // item is selected, so call this on a fresh list that has not been stepped through.
  for (auto i = items.begin(); i != found; ++i) app.edit_session().step_completion(true);
}

// A reference fits after `=`, an opening parenthesis, a comma or an operator, with blanks skipped,
// provided that no operand follows. In `=(A1)` the caret at 1 is refused because A1 comes next,
// and `=1 )` at 3 because the 1 is what stands before the blank. Text without a leading `=` is
// refused throughout.
TEST(InsertableAt, FollowsTheCharactersAroundTheCaret) {
  struct Case {
    std::string text;
    // A byte offset, not a count of characters: U+3000 takes three bytes, so the end of `=+`
    // followed by it is 2 + 3 = 5. An offset past the end, such as 3 in `=+`, is refused.
    std::size_t caret;
    bool insertable;
  } cases[] = {
      {"=", 1, true},          {"=SUM(", 5, true},    {"=A1+", 4, true},      {"=1", 2, false},
      {"=(A1)", 1, false},     {"=)", 1, true},       {"=SUM(1,", 7, true},   {"=SUM(1, ", 8, true},
      {"=A1 + ", 6, true},     {"=SUM(,2)", 5, true}, {"=SUM(A1)", 5, false}, {"=A1:", 4, false},
      {"=SUM()", 5, true},     {"=SUM( )", 5, true},  {"=1 )", 3, false},     {"=x&", 3, true},
      {"=2^", 3, true},        {"=1<", 3, true},      {"=1>", 3, true},       {"=1*", 3, true},
      {"=1/", 3, true},        {"=1-", 3, true},      {"=\"a\"", 4, false},   {"A1+", 3, false},
      {"", 0, false},          {"=", 0, false},       {"=+", 3, false},       {"=+\u3000", 5, true},
      {"=+ \u00a0)", 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::is_insertable_at(c.text, c.caret), c.insertable) << c.text << " @" << c.caret;
  }
}

TEST(PointingText, WritesEachKind) {
  struct Case {
    // The two zeros are the reference's place in the buffer, which has no part in its text. The
    // two positions are corners in either order: (2,2) with (0,0) and (0,2) with (2,0) both give
    // `A1:C3`. A single cell is written once, but a whole column or row names both ends even when
    // they are equal, as in `B:B`.
    PointingState state;
    std::string text;
  } cases[] = {
      {{0, 0, {2, 1}, {2, 1}, PointingKind::Cell}, "B3"},
      {{0, 0, {2, 2}, {0, 0}, PointingKind::Cell}, "A1:C3"},
      {{0, 0, {0, 2}, {2, 0}, PointingKind::Cell}, "A1:C3"},
      {{0, 0, {0, 3}, {0, 1}, PointingKind::Column}, "B:D"},
      {{0, 0, {0, 1}, {0, 1}, PointingKind::Column}, "B:B"},
      {{0, 0, {6, 0}, {2, 0}, PointingKind::Row}, "3:7"},
      {{0, 0, {2, 0}, {2, 0}, PointingKind::Row}, "3:3"},
      {{0, 0, {999, 25}, {999, 25}, PointingKind::Cell}, "Z1000"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::pointing_text(c.state), c.text) << c.text;
}

TEST_F(AppTest, StartEditTakesTheRawText) {
  type_at(1, 1, "=1+2");
  put_cursor(app(), Position{1, 1});
  app().start_edit();
  EXPECT_EQ(app().mode(), Mode::of(ModeKind::Insert));
  EXPECT_EQ(app().edit_session().text(), "=1+2");
  // The ordinary start puts the caret behind the text, here after 4 bytes, while
  // `start_edit_at_start` below loads the same text with the caret at 0.
  EXPECT_EQ(app().edit_session().caret(), 4u);
  EXPECT_EQ(app().status().text, "EDIT \u2014 Enter to confirm, Esc to cancel");
  app().cancel_edit();
  app().start_edit_at_start();
  EXPECT_EQ(app().edit_session().text(), "=1+2");
  EXPECT_EQ(app().edit_session().caret(), 0u);
  app().cancel_edit();
  EXPECT_EQ(app().mode(), Mode::of(ModeKind::Normal));
  // Cancelling has to clear the buffer and the caret along with the mode, since the next prompt or
  // edit uses the same session.
  EXPECT_TRUE(app().edit_session().text().empty());
  EXPECT_EQ(app().edit_session().caret(), 0u);
  EXPECT_TRUE(app().status().text.empty());
  // A cell that was never written starts as an empty buffer, not as an error.
  put_cursor(app(), Position{7, 7});
  app().start_edit();
  EXPECT_TRUE(app().edit_session().text().empty());
}

// The caret is a byte offset that may only rest between characters, so each step covers as many
// bytes as the character there has.
TEST_F(AppTest, CaretMovesOverWholeCharacters) {
  edit_with(app(), "a\u00e9");  // é is two bytes
  app().edit_session().backspace();
  EXPECT_EQ(app().edit_session().text(), "a");
  EXPECT_EQ(app().edit_session().caret(), 1u);
  app().edit_session().insert(U'\u20ac');  // € is three bytes
  EXPECT_EQ(app().edit_session().text(), "a\u20ac");
  EXPECT_EQ(app().edit_session().caret(), 4u);
  app().edit_session().caret_left();
  // One step left crosses all three bytes of the euro sign, from 4 to 1.
  EXPECT_EQ(app().edit_session().caret(), 1u);
  app().edit_session().caret_left();
  // One character is left to cross but two steps are made; the second stays at 0 instead of
  // running below it.
  app().edit_session().caret_left();
  EXPECT_EQ(app().edit_session().caret(), 0u);
  app().edit_session().caret_right();
  app().edit_session().caret_right();
  EXPECT_EQ(app().edit_session().caret(), 4u);
  app().edit_session().caret_right();
  EXPECT_EQ(app().edit_session().caret(), 4u);
  app().edit_session().delete_at_caret();  // at the end: nothing
  EXPECT_EQ(app().edit_session().text(), "a\u20ac");
  app().edit_session().caret_to(1);
  app().edit_session().delete_at_caret();
  EXPECT_EQ(app().edit_session().text(), "a");
  app().edit_session().insert(U'\U0001F600');
  EXPECT_EQ(app().edit_session().text(), "a\U0001F600");
  // The emoji takes four bytes, so the caret goes from 1 to 5.
  EXPECT_EQ(app().edit_session().caret(), 5u);
  app().edit_session().caret_to(0);
  app().edit_session().backspace();  // at the start: nothing
  EXPECT_EQ(app().edit_session().text(), "a\U0001F600");
}

// Deleting between invalid bytes can join what is left into one character:
// the caret then goes to that character's start, never inside it.
TEST_F(AppTest, DeletingNeverLeavesTheCaretInsideAJoinedCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t caret;
    bool backspace;
    std::string left;
    std::size_t caret_after;
  };
  // In the second case, backspace at 2 removes the X between c3 and a9. The caret would then be at
  // 1, but the two bytes now form one character, so it drops back to 0. The last case has an `a`
  // in front, which shifts this by one: 3 goes to 2 and then back to 1, and the `a` is not
  // touched.
  const std::vector<Case> cases = {
      {"a surrogate's middle byte", "\xed\xa0\x80", 2, true, "\xed\x80", 0},
      {"a lead and a continuation meet", "\xc3X\xa9", 2, true, "\xc3\xa9", 0},
      {"deleting forward joins them", "\xc3X\xa9", 1, false, "\xc3\xa9", 0},
      {"a valid neighbour stays", "a\xc3X\xa9", 3, true, "a\xc3\xa9", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes come in through the cell, as they cannot be typed, and the macro ends the test if
    // that setup fails.
    ASSERT_NO_FATAL_FAILURE(edit_holding(app(), c.text));
    app().edit_session().caret_to(c.caret);
    if (c.backspace) {
      app().edit_session().backspace();
    } else {
      app().edit_session().delete_at_caret();
    }
    EXPECT_EQ(app().edit_session().text(), c.left);
    EXPECT_EQ(app().edit_session().caret(), c.caret_after);
    app().edit_session().caret_left();
  }
}

TEST_F(AppTest, ArrowsPointAtCellsAndRanges) {
  put_cursor(app(), Position{4, 2});  // C5
  edit_with(app(), "=SUM(");
  // The first arrow starts from the edited cell, C5, and gives B5. An extending arrow moves one
  // corner and keeps the other, hence `A5:B5`. A plain arrow then goes on from the moved corner,
  // A5, and drops the range, giving A4. From there two rows down and three columns right reach D6,
  // so the range is `A4:D6`.
  struct Step {
    std::int32_t rows, cols;
    bool extend;
    std::string buffer;
  } steps[] = {
      {0, -1, false, "=SUM(B5"},  {0, -1, true, "=SUM(A5:B5"},
      {-1, 0, false, "=SUM(A4"},  {0, -1, true, "=SUM(A4"},  // the corner stays on the grid
      {2, 3, true, "=SUM(A4:D6"},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(app().try_pointing_arrow(s.rows, s.cols, s.extend)) << s.buffer;
    EXPECT_EQ(app().edit_session().text(), s.buffer);
    EXPECT_EQ(app().edit_session().caret(), app().edit_session().text().size());
    // The end follows the length of the reference, since the next step replaces the text from
    // `start` to `end`. A stale end would leave old characters behind or cut into the formula.
    EXPECT_EQ(app().edit_session().pointing()->end, app().edit_session().text().size());
  }
  // The start never moved: it is still right behind `=SUM(`, whose five bytes come before each
  // version of the reference.
  EXPECT_EQ(app().edit_session().pointing()->start, 5u);
  EXPECT_EQ(app().view().cursor(), (Position{4, 2}));  // the edited cell stays
}

TEST_F(AppTest, HeaderClicksPointAtWholeLines) {
  edit_with(app(), "=A1+");
  EXPECT_TRUE(app().insert_col_ref_at_caret(3));
  EXPECT_EQ(app().edit_session().text(), "=A1+D:D");
  // The reference is still being pointed at, so a second click replaces `D:D` instead of adding to
  // it.
  EXPECT_TRUE(app().insert_col_ref_at_caret(5));
  EXPECT_EQ(app().edit_session().text(), "=A1+F:F");
  // A whole column counts from its first row, and one row up from there stays on the grid, so the
  // arrow gives F1 and the kind changes from column to cell.
  EXPECT_TRUE(app().try_pointing_arrow(-1, 0, false));
  EXPECT_EQ(app().edit_session().text(), "=A1+F1");
  EXPECT_EQ(app().edit_session().pointing()->kind, PointingKind::Cell);
  EXPECT_TRUE(app().insert_row_ref_at_caret(6));
  EXPECT_EQ(app().edit_session().text(), "=A1+7:7");
  // Extending a whole row turns it into a single cell, as a plain arrow does.
  EXPECT_TRUE(app().try_pointing_arrow(1, 0, true));
  EXPECT_EQ(app().edit_session().text(), "=A1+A8");
}

// Only the pointing operations keep a pointed reference: any other change
// of the text or the caret ends it, so the next arrow starts a new one.
TEST_F(AppTest, EditingAtTheCaretEndsPointing) {
  struct Case {
    const char* name;
    // A pointer to a member function, so that the same steps can be run with each of the session's
    // operations.
    void (EditSession::*edit)();
    std::string left;  ///< the buffer after the edit
  };
  // Deleting or moving right at the end changes neither the text nor the caret, yet it still ends
  // pointing; what counts is the operation, not its effect.
  const Case cases[] = {
      {"backspace", &EditSession::backspace, "=A"},
      {"delete at the end", &EditSession::delete_at_caret, "=A2"},
      {"caret left", &EditSession::caret_left, "=A2"},
      {"caret right", &EditSession::caret_right, "=A2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit_with(app(), "=");
    ASSERT_TRUE(app().try_pointing_arrow(1, 0, false));
    (app().edit_session().*c.edit)();
    EXPECT_EQ(app().edit_session().text(), c.left);
    EXPECT_FALSE(app().edit_session().pointing());
  }
  edit_with(app(), "=");
  ASSERT_TRUE(app().try_pointing_arrow(1, 0, false));
  app().edit_session().insert('+');
  EXPECT_FALSE(app().edit_session().pointing());
  // The new reference starts from the edited cell A1 again and not from A2, where the last one
  // ended, so one step right gives B1.
  EXPECT_TRUE(app().try_pointing_arrow(0, 1, false));
  EXPECT_EQ(app().edit_session().text(), "=A2+B1");
}

TEST_F(AppTest, CellClicksPointAndRepoint) {
  edit_with(app(), "=");
  EXPECT_TRUE(app().insert_ref_at_caret(2, 2));
  EXPECT_EQ(app().edit_session().text(), "=C3");
  EXPECT_TRUE(app().insert_ref_at_caret(0, 0));
  EXPECT_EQ(app().edit_session().text(), "=A1");
  // Ending the reference keeps its text. After the `+` the caret is once more at a place that
  // takes one, so the click adds B2 and leaves A1 alone.
  app().edit_session().end_pointing();  // any other key ends pointing
  app().edit_session().insert('+');
  EXPECT_TRUE(app().insert_ref_at_caret(1, 1));
  EXPECT_EQ(app().edit_session().text(), "=A1+B2");
}

// The caret stands right behind a number, where a reference would run into it. All four ways in
// have to refuse and leave the text, the caret and the pointing state as they were.
TEST_F(AppTest, PointingIsRefusedWhereNoReferenceFits) {
  edit_with(app(), "=1");
  EXPECT_FALSE(app().try_pointing_arrow(0, 1, false));
  EXPECT_FALSE(app().insert_ref_at_caret(1, 1));
  EXPECT_FALSE(app().insert_col_ref_at_caret(1));
  EXPECT_FALSE(app().insert_row_ref_at_caret(1));
  EXPECT_EQ(app().edit_session().text(), "=1");
  EXPECT_EQ(app().edit_session().caret(), 2u);
  EXPECT_FALSE(app().edit_session().pointing());

  app().cancel_edit();
  // The prompt's text is `=`, after which a reference would fit in a cell edit. The refusals below
  // therefore come from the mode alone.
  type_at_prompt(app(), Mode::of(ModeKind::Command), "=");
  EXPECT_FALSE(app().try_pointing_arrow(0, 1, false));  // not in insert mode
  EXPECT_FALSE(app().insert_ref_at_caret(0, 0));
  EXPECT_FALSE(app().insert_col_ref_at_caret(0));
  EXPECT_FALSE(app().insert_row_ref_at_caret(0));
  EXPECT_EQ(app().edit_session().text(), "=");
}

TEST_F(AppTest, ConfirmEndsPointingAndCompletion) {
  edit_with(app(), "=SUM(");
  ASSERT_TRUE(app().try_pointing_arrow(1, 0, false));
  app().confirm_edit_advancing(1, 0);
  EXPECT_FALSE(app().edit_session().pointing() || app().edit_session().completion() ||
               app().edit_session().signature());
  // The formula is stored just as it stands in the buffer, pointed reference included; the open
  // parenthesis is not closed on the way.
  EXPECT_EQ(stored_raw(0, 0), "=SUM(A2");
}

TEST_F(AppTest, CompletionAcceptAndDismiss) {
  edit_with(app(), "=SU");
  ASSERT_TRUE(app().edit_session().completion());
  // The list remembers which bytes it would replace: 1 to 3 is the `SU` behind the equals sign.
  EXPECT_EQ(app().edit_session().completion()->start, 1u);
  EXPECT_EQ(app().edit_session().completion()->end, 3u);
  select_item(app(), "SUM");
  EXPECT_TRUE(app().edit_session().accept_completion());
  // Accepting puts `SUM` in place of bytes 1 to 3 and adds the parenthesis, so the caret ends at 1
  // + 3 + 1 = 5. It is now inside the call, which closes the list and brings up the help for SUM.
  EXPECT_EQ(app().edit_session().text(), "=SUM(");
  EXPECT_EQ(app().edit_session().caret(), 5u);
  EXPECT_FALSE(app().edit_session().completion());
  ASSERT_TRUE(app().edit_session().signature());
  EXPECT_EQ(app().edit_session().signature()->name, "SUM");
  EXPECT_FALSE(app().edit_session().accept_completion());

  edit_with(app(), "=SU");
  app().edit_session().dismiss_completion();
  EXPECT_FALSE(app().edit_session().completion());
  app().edit_session().insert('M');
  EXPECT_TRUE(app().edit_session().completion());  // the next buffer operation lists again
  app().edit_session().dismiss_completion();
  // With the list dismissed there is nothing to accept. The call says so by returning false, and
  // it neither changes the text nor lists anew.
  EXPECT_FALSE(app().edit_session().accept_completion());
  EXPECT_FALSE(app().edit_session().completion());
  EXPECT_EQ(app().edit_session().text(), "=SUM");
}

/// The shared reading of the buffer, the list and the help are what the
/// whole text gives now, however the buffer got its text.
void expect_current(const App& app, std::string_view step) {
  const std::string& text = app.edit_session().text();
  // Works out the reading afresh from the whole text, for comparison with what the session keeps.
  // Text that is not a formula has no reading, and the session then has to hold a null pointer.
  const auto fresh = korel_core::lexer::mark_formula(text);
  ASSERT_EQ(app.edit_session().marks() != nullptr, fresh.has_value()) << step;
  if (fresh) {
    EXPECT_EQ(app.edit_session().marks()->tokens, fresh->tokens) << step;
    EXPECT_EQ(app.edit_session().marks()->parens, fresh->parens) << step;
  }
  const korel_core::CompletionList list = korel_core::complete::complete_inner(
      text, app.edit_session().caret(), {}, app.edit_session().registry().get());
  // A list counts only if it has items and a stretch of text to replace. Otherwise the session has
  // to hold no list at all, not an empty one.
  if (list.start < list.end && !list.items.empty()) {
    ASSERT_TRUE(app.edit_session().completion()) << step;
    EXPECT_EQ(app.edit_session().completion()->items, list.items) << step;
    EXPECT_EQ(app.edit_session().completion()->start, list.start) << step;
  } else {
    EXPECT_FALSE(app.edit_session().completion()) << step;
  }
  EXPECT_EQ(app.edit_session().signature(),
            korel_core::complete::signature_help(text, app.edit_session().caret()))
      << step;
}

TEST_F(AppTest, CompletionFollowsEveryChangeOfTheBuffer) {
  app().start_edit_blank();
  // Checks after each character, because a reading that goes stale halfway could be put right
  // again by a later key and go unnoticed at the end.
  for (char32_t c : std::u32string(U"=ROUND(SU")) {
    app().edit_session().insert(c);
    expect_current(app(), "typed");
  }
  app().edit_session().backspace();
  expect_current(app(), "backspace");
  app().edit_session().caret_left();
  expect_current(app(), "left");
  app().edit_session().caret_right();
  app().edit_session().insert(U'U');
  expect_current(app(), "typed U");
  ASSERT_TRUE(app().edit_session().completion());
  select_item(app(), "SUM");
  ASSERT_TRUE(app().edit_session().accept_completion());
  EXPECT_EQ(app().edit_session().text(), "=ROUND(SUM(");
  expect_current(app(), "accepted");
  // Another text of the same length, written past the buffer operations.
  app().cancel_edit();
  edit_holding(app(), "=IF(1,(2");
  expect_current(app(), "replaced");
  app().cancel_edit();
  // Both this text and `=IF(1,(2` are eight bytes long with the caret at the end. Anything kept
  // from the earlier text and reused because length and caret agree would show up here.
  edit_holding(app(), "=SUM(1,2");
  expect_current(app(), "same length");
  app().cancel_edit();
  // Cancelling also drops the reading of the formula, so none is left over for the next edit.
  EXPECT_EQ(app().edit_session().marks(), nullptr);
  app().start_edit_blank();
  expect_current(app(), "blank edit");
}

TEST_F(AppTest, AcceptAddsAParenthesisOnlyToFunctionsWithoutOne) {
  struct Case {
    // A function gets a parenthesis unless its text already ends in one, so `IF(` is not doubled.
    // A named range is no call and gets none.
    std::string insert_text;
    korel_core::CompletionKind kind;
    std::string buffer;
  } cases[] = {
      {"ROUND", korel_core::CompletionKind::Function, "=ROUND("},
      {"IF(", korel_core::CompletionKind::Function, "=IF("},
      {"Rates", korel_core::CompletionKind::NamedRange, "=Rates"},
  };
  for (const Case& c : cases) {
    edit_with(app(), "=R");
    korel_core::CompletionItem item;
    item.label = item.insert_text = c.insert_text;
    item.kind = c.kind;
    // The handmade list replaces bytes 1 to 2, the `R`, with its only item selected. It has to be
    // put in place after the typing, because each key makes the session build its own list.
    AppTestAccess::show_completions(app(), AutocompleteState{{item}, 1, 2, 0, false});
    EXPECT_TRUE(app().edit_session().accept_completion());
    EXPECT_EQ(app().edit_session().text(), c.buffer);
  }
}

TEST_F(AppTest, ANavigatedSelectionSurvivesTyping) {
  edit_with(app(), "=S");
  ASSERT_TRUE(app().edit_session().completion());
  const std::size_t many = app().edit_session().completion()->items.size();
  ASSERT_GT(many, 2u);
  // Stepping marks the list as navigated, and that mark is what makes the choice outlast the next
  // key.
  app().edit_session().step_completion(false);  // up from the first wraps to the last
  app().edit_session().insert('U');
  ASSERT_TRUE(app().edit_session().completion());
  EXPECT_TRUE(app().edit_session().completion()->navigated);
  // The extra letter builds the list anew, and the selection is found at the last item of that new
  // list, not back at the top.
  EXPECT_EQ(app().edit_session().completion()->selected, app().edit_session().completion()->items.size() - 1);

  edit_with(app(), "=S");
  // A copy, so that only the selection differs from the real list while the navigated mark stays
  // unset.
  AutocompleteState moved = *app().edit_session().completion();
  moved.selected = 1;  // as if placed there, not navigated
  AppTestAccess::show_completions(app(), std::move(moved));
  app().edit_session().insert('U');
  EXPECT_EQ(app().edit_session().completion()->selected, 0u);  // not navigated: back to the top

  app().edit_session().insert('M');
  app().edit_session().insert('(');
  EXPECT_FALSE(app().edit_session().completion());
  EXPECT_TRUE(app().edit_session().signature());
  // A click on a cell leaves insert mode with the edit's state left behind.
  app().click_to_cell(app().view().cursor());
  ASSERT_TRUE(app().mode().is(ModeKind::Normal));
  // Refreshing outside insert mode clears the list and the help instead of working them out from
  // whatever text is still in the buffer.
  app().refresh_completions();
  EXPECT_FALSE(app().edit_session().completion() || app().edit_session().signature());
}

}  // namespace
}  // namespace tabrin::app
