// The bars around the grid at 80 x 24: the formula bar's title and colour by
// mode and its formula colouring, the status line's mode label, pending
// keys, patch badge and message, and the rule that a failure outranks the
// selection statistics.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keys_fixture.hpp"
#include "temp_dir.hpp"
#include "ui/colors.hpp"
#include "ui_screen_fixture.hpp"

namespace tabrin::ui {
namespace {

using tui::Attr;
using tui::Color;

using UiBarsTest = testing_support::ScreenTest;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(UiBarsTest, ModesTitleTheFormulaBarAndLabelTheStatusLine) {
  struct Case {
    app::Mode mode;
    std::string title;
    Color bar;
    std::string label;  ///< empty for the prompts, which replace the status line
    Color label_bg;
  };
  const Color prompt = colors::kPromptMode, visual = colors::kVisualMode;
  const std::vector<Case> cases{
      {app::Mode::of(app::ModeKind::Normal), " Formula ", colors::kNormalModeBorder,
       " -- NORMAL -- A1", colors::kNormalMode},
      {app::Mode::of(app::ModeKind::Insert), " Insert ", colors::kInsertMode, " -- INSERT -- A1",
       colors::kInsertMode},
      {app::Mode::of(app::ModeKind::Command), " Command ", prompt, "", {}},
      {app::Mode::of(app::ModeKind::Shell), " Shell ", prompt, "", {}},
      {app::Mode::search_of(app::SearchDirection::Forward), " Search ", prompt, "", {}},
      {app::Mode::of(app::ModeKind::Picker), " Picker ", prompt, " -- PICKER -- A1", prompt},
      {app::Mode::visual_of(app::VisualKind::Block), " Visual ", visual, " -- VISUAL -- A1",
       visual},
      {app::Mode::visual_of(app::VisualKind::Rows), " V-Line ", visual, " -- V-LINE -- A1", visual},
      {app::Mode::visual_of(app::VisualKind::Columns), " V-Column ", visual, " -- V-COLUMN -- A1",
       visual},
      {app::Mode::of(app::ModeKind::Patch), " Patch ", visual, " -- PATCH -- A1", visual},
  };
  const testing_support::TempDir dir;
  for (const Case& c : cases) {
    app::enter_mode(app(), c.mode, dir.file("shown.kpatch"));
    draw();
    EXPECT_TRUE(row(0).starts_with("┌" + c.title + "─")) << c.title;
    EXPECT_EQ(at(0, 0).fg, c.bar) << c.title;
    EXPECT_EQ(at(2, 0).fg, c.bar) << c.title;
    if (c.label.empty()) continue;
    EXPECT_TRUE(row(23).starts_with(c.label)) << row(23);
    EXPECT_EQ(at(1, 23).bg, c.label_bg) << c.title;
    EXPECT_EQ(at(1, 23).fg, colors::kOnHighlight) << c.title;
    EXPECT_TRUE(tui::has(at(1, 23).attrs, Attr::Bold)) << c.title;
  }
}

TEST_F(UiBarsTest, PromptsShowTheirLeadAndTheCaret) {
  struct Case {
    app::Mode mode;
    std::string lead;
  };
  const std::vector<Case> cases{{app::Mode::of(app::ModeKind::Command), ":"},
                                {app::Mode::of(app::ModeKind::Shell), "!"},
                                {app::Mode::search_of(app::SearchDirection::Forward), "/"},
                                {app::Mode::search_of(app::SearchDirection::Backward), "?"}};
  for (const Case& c : cases) {
    app::enter_mode(app(), c.mode);
    app::type_text(app(), "é1x");
    app().edit_session().caret_left();  // after "é1"
    draw();
    EXPECT_EQ(trimmed(23), c.lead + "é1x");
    EXPECT_EQ(at(2, 23).fg, colors::kPrompt);
    ASSERT_TRUE(cursor_);
    EXPECT_EQ(*cursor_, (tui::Position{3, 23}));
  }
}

TEST_F(UiBarsTest, FormulasAreColouredByToken) {
  type_at(0, 1, "=SUM(A1, 5)");
  put_cursor(app(), korel_core::Position{0, 1});
  draw();
  EXPECT_EQ(text(1, 1, 15), "B1: =SUM(A1, 5)");
  for (std::uint16_t x : {1, 5, 9, 12, 13, 15}) EXPECT_TRUE(at(x, 1).fg.is_default()) << x;
  EXPECT_EQ(at(6, 1).fg, colors::kFunction);
  EXPECT_TRUE(tui::has(at(6, 1).attrs, Attr::Bold));
  EXPECT_EQ(at(10, 1).fg, colors::kReference);
  EXPECT_FALSE(tui::has(at(10, 1).attrs, Attr::Bold));
  EXPECT_EQ(at(14, 1).fg, colors::kNumber);
  EXPECT_FALSE(cursor_);

  // Typing it, the reference takes the first reference colour, bold.
  app().start_edit_blank();
  app::type_text(app(), "=SUM(A1, 5)");
  app().edit_session().caret_to(5);
  draw();
  EXPECT_EQ(at(10, 1).fg, colors::kReferences[0]);
  EXPECT_TRUE(tui::has(at(10, 1).attrs, Attr::Bold));
  ASSERT_TRUE(cursor_);
  EXPECT_EQ(*cursor_, (tui::Position{1 + 4 + 5, 1}));
}

TEST_F(UiBarsTest, FormulaColoursStayOnTheirCharacters) {
  const Color string = colors::kString, reference = colors::kReference;
  // Two-byte, three-byte and wide characters before and after a reference.
  type_at(0, 1, "=\"é漢\"&A1&\"ü\"");
  put_cursor(app(), korel_core::Position{0, 1});
  draw();
  EXPECT_EQ(trimmed(1), "│B1: =\"é漢\"&A1&\"ü\"" + std::string(61, ' ') + "│");
  struct Column {
    std::uint16_t x;
    Color fg;
  };
  const std::vector<Column> columns{{5, {}},      {6, string},  {7, string},     {8, string},
                                    {10, string}, {11, {}},     {12, reference}, {13, reference},
                                    {14, {}},     {15, string}, {16, string},    {17, string}};
  for (const Column& c : columns) EXPECT_EQ(at(c.x, 1).fg, c.fg) << c.x;

  // Each byte of a broken sequence counts as one character, as the lexer
  // reads it: the string ends at its quote and the reference keeps its colour.
  // No key types such bytes: the edit takes them from the cell it opens on.
  const store::CellChange broken{0, 1, "=\"\xe2\x82\"&A1", std::nullopt};
  ASSERT_TRUE(app().apply_changes_recorded(std::span(&broken, 1)));
  app().start_edit();
  ASSERT_EQ(app().edit_session().text(), broken.raw);
  draw();
  const std::string shown = row(1);
  const std::uint16_t amp = 9;  // after "B1: ", "=", the quote, two stand-ins and the quote
  EXPECT_EQ(at(amp, 1).symbol(), "&") << shown;
  EXPECT_TRUE(at(amp, 1).fg.is_default()) << shown;
  EXPECT_EQ(at(amp + 1, 1).symbol(), "A") << shown;
  EXPECT_FALSE(at(amp + 1, 1).fg.is_default()) << shown;
  EXPECT_EQ(at(amp + 1, 1).fg, at(amp + 2, 1).fg) << shown;
  EXPECT_EQ(at(amp - 1, 1).fg, string) << shown;
  app().cancel_edit();
}

TEST_F(UiBarsTest, ALongFormulaIsColouredUpToTheBarsEdge) {
  std::string formula = "=1";
  for (int i = 0; i < 10'000; ++i) formula += "+A1";
  // Written, not typed key by key: each key would lex the whole formula again.
  write_typed(0, 1, formula);
  put_cursor(app(), korel_core::Position{0, 1});
  draw();
  EXPECT_EQ(text(1, 1, 78), "B1: " + formula.substr(0, 73) + "…");
  // From x 7 on "+A1" repeats: the column before the cut's mark holds the "A" of a reference.
  EXPECT_EQ(at(77, 1).fg, colors::kReference);
  EXPECT_EQ(at(76, 1).fg, at(7, 1).fg);  // an operator, as the first
  EXPECT_EQ(text(1, 79, 79), "│");
}

TEST_F(UiBarsTest, ATextTooLongForTheFormulaBarIsCutWithAnEllipsis) {
  struct Case {
    std::string raw;
    std::string shown;  ///< the bar's 74 columns after "A1: "
  };
  const std::vector<Case> cases{
      {std::string(74, 'x'), std::string(74, 'x')},
      {std::string(75, 'x'), std::string(73, 'x') + "…"},
      {std::string(1'000'000, 'y'), std::string(73, 'y') + "…"},
      {repeat("é", 80), repeat("é", 73) + "…"},
      // Wide characters: the one that would cross the mark's column is left out.
      {repeat("漢", 37), repeat("漢", 37)},
      {repeat("漢", 40), repeat("漢", 36) + "… "},
      {"=\"" + std::string(100, 's') + "\"", "=\"" + std::string(71, 's') + "…"},
  };
  for (const Case& c : cases) {
    write_typed(0, 0, c.raw);
    put_cursor(app(), korel_core::Position{0, 0});
    draw();
    EXPECT_EQ(text(1, 5, 78), c.shown) << c.raw.substr(0, 20);
    // The text being typed is cut the same way.
    app().start_edit();
    draw();
    EXPECT_EQ(text(1, 5, 78), c.shown) << c.raw.substr(0, 20);
    app().cancel_edit();
  }
}

TEST_F(UiBarsTest, PlainTextAndStringsInTheFormulaBar) {
  type_at(0, 0, "hello");
  type_at(1, 0, "=\"hi\"&TRUE");
  put_cursor(app(), korel_core::Position{0, 0});
  draw();
  EXPECT_EQ(trimmed(1), "│A1: hello" + std::string(69, ' ') + "│");
  EXPECT_TRUE(at(6, 1).fg.is_default());
  put_cursor(app(), korel_core::Position{1, 0});
  draw();
  EXPECT_EQ(at(6, 1).fg, colors::kString);    // "hi"
  EXPECT_EQ(at(11, 1).fg, colors::kBoolean);  // TRUE
  EXPECT_TRUE(tui::has(at(11, 1).attrs, Attr::Bold));
}

TEST_F(UiBarsTest, PendingKeysFollowTheModeLabel) {
  struct Case {
    std::optional<std::uint32_t> count;
    std::optional<app::Operator> op;
    app::Prefix prefix;  ///< f and Ctrl-w are never shown
    std::optional<app::PendingMark> mark;
    std::string shown;  ///< after " -- NORMAL -- A1"
  };
  const std::vector<Case> cases{
      {12, {}, app::Prefix::F, {}, " 12"},
      {{}, app::Operator::Delete, app::Prefix::F, {}, " d"},
      {3, app::Operator::Delete, app::Prefix::CtrlW, {}, " 3d"},
      {{}, app::Operator::Yank, app::Prefix::G, {}, " yg"},
      {{}, {}, app::Prefix::Z, {}, " z"},
      {{}, {}, app::Prefix::F, app::PendingMark::Set, " m"},
      {{}, {}, app::Prefix::F, app::PendingMark::JumpExact, " `"},
      {{}, {}, app::Prefix::F, app::PendingMark::JumpRow, " '"},
      {{}, {}, app::Prefix::F, {}, ""},
      {{}, {}, app::Prefix::CtrlW, {}, ""},
  };
  for (const Case& c : cases) {
    app().pending().clear();
    if (c.op) app().begin_operator(*c.op, 12);  // its count is never shown
    app::type_count(app(), c.count);
    app().pending().await_prefix(c.prefix);
    if (c.mark) app().pending().await_mark(*c.mark);
    draw();
    const std::string label = " -- NORMAL -- A1";
    EXPECT_EQ(row(23).substr(0, label.size() + c.shown.size() + 1), label + c.shown + " ")
        << c.shown;
    if (c.shown.empty()) continue;
    EXPECT_EQ(at(17, 23).fg, colors::kPendingKeys);
    EXPECT_TRUE(tui::has(at(17, 23).attrs, Attr::Bold));
    EXPECT_TRUE(at(16, 23).bg.is_default());
  }
}

TEST_F(UiBarsTest, TheMessageSitsAtTheRight) {
  const std::string hint = ":q quit  i/a:insert  v:visual  /:search  hjkl:move";
  app().set_status(app::Status{});
  draw();
  EXPECT_TRUE(row(23).ends_with(hint + "   ")) << row(23);
  EXPECT_EQ(at(79 - 3, 23).fg, colors::kQuiet);

  app().set_status(app::Status::success("Saved"));
  draw();
  EXPECT_EQ(trimmed(23).substr(trimmed(23).size() - 5), "Saved");
  EXPECT_EQ(row(23).size(), 80u);

  // Too long: one blank keeps it off the address, and it is cut with "…"
  // where a message that fits would end.
  struct Case {
    std::string status;
    std::optional<std::uint32_t> count;  ///< pending, shown after the address
    std::string shown;
    app::StatusKind kind = app::StatusKind::Information;
  };
  const std::string error = "Error: " + std::string(100, 'e');
  const std::vector<Case> cases{
      {std::string(100, 'x'), {}, " -- NORMAL -- A1 " + std::string(59, 'x') + "…   "},
      {std::string(60, 'x'), {}, " -- NORMAL -- A1 " + std::string(60, 'x') + "   "},
      {std::string(61, 'x'), {}, " -- NORMAL -- A1 " + std::string(59, 'x') + "…   "},
      // Pending keys take their blank before them, as when the message fits.
      {error, 12, " -- NORMAL -- A1 12 " + error.substr(0, 57) + "…  ", app::StatusKind::Error},
      {std::string(60, 'x') + "éü", {}, " -- NORMAL -- A1 " + std::string(59, 'x') + "…   "},
      {repeat("é", 70), {}, " -- NORMAL -- A1 " + repeat("é", 59) + "…   "},
      {repeat("é", 60), {}, " -- NORMAL -- A1 " + repeat("é", 60) + "   "},
  };
  for (const Case& c : cases) {
    app::type_count(app(), c.count);
    app().set_status(app::Status{c.kind, c.status});
    draw();
    EXPECT_EQ(row(23), c.shown) << c.status;
  }
}

TEST_F(UiBarsTest, ALongErrorKeepsItsBlankAfterTheAddress) {
  put_cursor(app(), korel_core::Position{3, 2});
  app().set_status(app::Status::error("Error: " + std::string(200, 'e')));
  draw();
  EXPECT_TRUE(row(23).starts_with(" -- NORMAL -- C4 Error: eee")) << row(23);
  EXPECT_TRUE(row(23).ends_with("e…   ")) << row(23);
}

/// Keys pressed on a selection, then the status line drawn.
class SelectionMessages : public testing_support::KeysTest {
 protected:
  std::string status_line() {
    tui::Buffer buffer(80, 24);
    tui::Frame frame(buffer);
    ui::draw(frame, app());
    std::string line = buffer.row_text(23);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
};

TEST_F(SelectionMessages, EveryFailureShowsOverTheStatistics) {
  struct Case {
    const char* name;
    std::string keys;  ///< from A1, selecting A1:A2 first
    bool no_display = false;
    bool refuse_writes = false;
    app::StatusKind kind = app::StatusKind::Error;
  };
  const std::vector<Case> cases{
      {"Ctrl-v without a display", "vj<C-v>", true},
      {"Ctrl-c without a display", "vj<C-c>", true},
      {"Ctrl-x without a display", "vj<C-x>", true},
      {"p with nothing yanked, without a display", "<S-Down>p", true},
      {"Ctrl-v of a refused write", "vj<C-v>", false, true},
      {"Backspace of a refused write", "vj<BS>", false, true},
      {"a format of a refused write", "vjfb", false, true},
      {"a width of a refused write", "vj<C-w>>", false, true},
      {"redo with nothing to redo", "vj<C-r>", false, false, app::StatusKind::Warning},
      {"a format of empty cells", "lvjfb", false, false, app::StatusKind::Warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    arrange({{0, 0, "2"}, {1, 0, "3"}}, korel_core::Position{0, 0});
    clip().prime(std::nullopt, "pasted");
    if (c.no_display) app().registers().attach_clipboard(nullptr);
    if (c.refuse_writes) refuse_writes();
    press(c.keys);
    ASSERT_TRUE(app().selection_stats()) << "the selection ended";
    EXPECT_EQ(app().status().kind, c.kind) << app().status().text;
    ASSERT_FALSE(app().status().empty());
    // A long message is cut at the line's end; its start is enough.
    const std::string shown = app().status().text.substr(0, 40);
    EXPECT_NE(status_line().find(" " + shown), std::string::npos) << status_line();
    refuse_writes(false);
  }
}

TEST_F(SelectionMessages, OtherMessagesGiveWayToTheStatistics) {
  arrange({{0, 0, "2"}, {1, 0, "3"}}, korel_core::Position{0, 0});
  for (const char* keys : {"v", "j<C-c>", "<C-w>>"}) {
    SCOPED_TRACE(keys);
    press(keys);
    ASSERT_TRUE(app().selection_stats());
    ASSERT_FALSE(app().status().is_failure()) << app().status().text;
    EXPECT_TRUE(status_line().ends_with(*app().selection_stats())) << status_line();
  }
  // The kind decides, never the text: a sheet listing may begin with "Error".
  app().set_status(app::Status::info("Errors  [Sheet2]"));
  EXPECT_TRUE(status_line().ends_with(*app().selection_stats())) << status_line();
}

TEST_F(UiBarsTest, ThePatchBadgeNamesTheRecording) {
  const testing_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(app().store().patch_open(dir.file("fix.kpatch")));
  app().set_status(app::Status::success("Saved"));
  draw();
  const std::string badge = " [patch: fix.kpatch] ";
  const std::size_t at_badge = row(23).find(badge);
  ASSERT_NE(at_badge, std::string::npos) << row(23);
  EXPECT_TRUE(trimmed(23).ends_with(badge + "Saved"));
  EXPECT_EQ(at(static_cast<std::uint16_t>(at_badge), 23).bg, colors::kPatchBadge);
  EXPECT_EQ(at(static_cast<std::uint16_t>(at_badge), 23).fg, colors::kOnHighlight);
  app().store().patch_pause();
  draw();
  EXPECT_TRUE(trimmed(23).ends_with(" [patch: fix.kpatch paused] Saved")) << row(23);
  app().store().patch_close();
  draw();
  EXPECT_EQ(row(23).find("[patch"), std::string::npos);
}

TEST_F(UiBarsTest, PointingShowsInTheInsertLabel) {
  app().start_edit_blank();
  app::type_text(app(), "=");
  ASSERT_TRUE(app().insert_ref_at_caret(2, 0));
  draw();
  EXPECT_TRUE(row(23).starts_with(" -- INSERT (point) -- A1")) << row(23);
  // The pointed-at cell A3.
  EXPECT_EQ(at(7, 7).bg, colors::kPointedCell);
  EXPECT_EQ(at(7, 7).fg, colors::kOnHighlight);
}

}  // namespace
}  // namespace tabrin::ui
