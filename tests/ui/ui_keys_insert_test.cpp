// The key map of insert mode: the completion list keys, pointing with the
// arrows (Shift extends), caret keys, and confirming with Enter, Tab and
// BackTab, each checked through the buffer, the cursor and the stored cells.
#include <gtest/gtest.h>

#include <string>

#include "keys_fixture.hpp"

namespace tabrin::ui {
namespace {

using testing_support::KeysTest;

class InsertKeysTest : public KeysTest {
 protected:
  /// Starts a blank edit of the cursor cell and types `text` into it.
  void begin(std::string_view text) {
    app().start_edit_blank();
    press(text);
  }
};

TEST_F(InsertKeysTest, CompletionListSelectionWraps) {
  begin("=S");
  ASSERT_TRUE(app().edit_session().completion());
  const std::size_t size = app().edit_session().completion()->items.size();
  ASSERT_GE(size, 2U);
  struct Case {
    const char* keys;
    std::size_t want;
  };
  const Case cases[] = {
      {"<Up>", size - 1}, {"<Down>", 0}, {"<Down>", 1}, {"<C-p>", 0}, {"<C-n>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    press(c.keys);
    ASSERT_TRUE(app().edit_session().completion());
    EXPECT_EQ(app().edit_session().completion()->selected, c.want);
    EXPECT_TRUE(app().edit_session().completion()->navigated);
  }
}

TEST_F(InsertKeysTest, EnterWritesUnlessTheListWasMoved) {
  put_cursor(app(), {0, 0});
  begin("=S");
  ASSERT_TRUE(app().edit_session().completion());
  press("<Enter>");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  EXPECT_EQ(stored_raw(0, 0), "=S");
  EXPECT_EQ(cursor(), (korel_core::Position{1, 0}));

  begin("=S");
  ASSERT_TRUE(app().edit_session().completion());
  const std::string pick = app().edit_session().completion()->items[1].insert_text;
  ASSERT_GE(app().edit_session().completion()->items.size(), 2U);
  press("<Down><Enter>");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
  EXPECT_EQ(app().edit_session().text().substr(0, 1 + pick.size()), "=" + pick);
}

TEST_F(InsertKeysTest, TabAndCtrlYAcceptEscAndCtrlEDismiss) {
  for (const char* accept : {"<Tab>", "<C-y>"}) {
    SCOPED_TRACE(accept);
    SetUp();
    begin("=S");
    ASSERT_TRUE(app().edit_session().completion());
    const std::string first = app().edit_session().completion()->items[0].insert_text;
    press(accept);
    EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
    EXPECT_EQ(app().edit_session().text().substr(0, 1 + first.size()), "=" + first);
  }
  for (const char* dismiss : {"<Esc>", "<C-e>"}) {
    SCOPED_TRACE(dismiss);
    SetUp();
    begin("=S");
    press(dismiss);
    EXPECT_FALSE(app().edit_session().completion());
    EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
    EXPECT_EQ(app().edit_session().text(), "=S");
  }
  press("<Esc>");  // the second Esc cancels the edit
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  EXPECT_EQ(stored_raw(0, 0), std::nullopt);
}

TEST_F(InsertKeysTest, LettersOfTheListKeysAreTyped) {
  begin("=S");
  press("enpy");
  EXPECT_EQ(app().edit_session().text(), "=Senpy");
}

TEST_F(InsertKeysTest, ArrowsPointAtCellsInAFormula) {
  struct Case {
    const char* keys;
    const char* buffer;
  };
  const Case cases[] = {
      {"=<Right>", "=C3"},
      {"=<Down><Down>", "=B5"},
      {"=<Up><Left>", "=A2"},
      {"=<Right><S-Right><S-Down>", "=C3:D4"},
      {"=<Right>+<Right>", "=C3+C3"},  // a typed key ends the reference
      {"=<Right>+<Left><Left>", "=C3+A3"},
      {"=SUM(<Down>", "=SUM(B4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    put_cursor(app(), {2, 1});
    begin(c.keys);
    EXPECT_EQ(app().edit_session().text(), c.buffer);
    EXPECT_EQ(cursor(), (korel_core::Position{2, 1}));
  }
}

TEST_F(InsertKeysTest, ArrowsMoveTheCaretWhenNothingCanBePointedAt) {
  begin("abc");
  press("<Left><Left>");
  EXPECT_EQ(app().edit_session().caret(), 1U);
  press("<Up><Down>");
  EXPECT_EQ(app().edit_session().caret(), 1U);
  EXPECT_EQ(app().edit_session().text(), "abc");
  press("<Right>X");
  EXPECT_EQ(app().edit_session().text(), "abXc");
  press("<Home>");
  EXPECT_EQ(app().edit_session().caret(), 0U);
  press("<Del>");
  EXPECT_EQ(app().edit_session().text(), "bXc");
  press("<End><BS>");
  EXPECT_EQ(app().edit_session().text(), "bX");
  press("<PageDown><Ins><F5>");
  EXPECT_EQ(app().edit_session().text(), "bX");
  press("<C-a>");  // a character with any modifiers is typed
  EXPECT_EQ(app().edit_session().text(), "bXa");
}

TEST_F(InsertKeysTest, ConfirmKeysWriteAndMove) {
  struct Case {
    const char* keys;
    korel_core::Position start;
    korel_core::Position want;
  };
  const Case cases[] = {
      {"<Enter>", {2, 2}, {3, 2}},     {"<Tab>", {2, 2}, {2, 3}},     {"<S-Tab>", {2, 2}, {2, 1}},
      {"<BackTab>", {2, 2}, {2, 1}},   {"<BackTab>", {2, 0}, {2, 0}}, {"<Tab>", {2, 25}, {2, 25}},
      {"<Enter>", {999, 0}, {999, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    put_cursor(app(), c.start);
    begin("v");
    press(c.keys);
    EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
    EXPECT_EQ(stored_raw(c.start.row, c.start.col), "v");
    EXPECT_EQ(cursor(), c.want);
    EXPECT_EQ(app().status().text, "Changed in memory; :w FILE.csv exports");
  }
}

}  // namespace
}  // namespace tabrin::ui
