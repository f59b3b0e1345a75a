// The screen drawn from the editor's state at 80 x 24: the areas, the grid's
// letters, numbers and cells with their truncation, colours and alignment,
// the formula bar, tab line and status line, and control characters in data
// kept from the terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <text/utf8.hpp>
#include <tui/ansi_backend.hpp>
#include <tui/buffer.hpp>
#include <tui/terminal.hpp>

#include "ui/colors.hpp"
#include "ui/draw.hpp"
#include "ui/grid_view.hpp"
#include "ui_screen_fixture.hpp"

namespace tabrin::ui {
namespace {

using UiDrawTest = testing_support::ScreenTest;

TEST_F(UiDrawTest, OneSheetAtEightyByTwentyFour) {
  type_at(0, 0, "hello");
  type_at(1, 0, "12345678901");
  type_at(2, 0, "123456789012");
  type_at(0, 1, "TRUE");
  put_cursor(app(), korel_core::Position{0, 0});
  app().set_status(app::Status{});
  draw();
  EXPECT_EQ(app().view().visible_rows(), 17u);
  EXPECT_EQ(app().view().visible_cols(), 5u);
  EXPECT_TRUE(row(0).starts_with("┌ Formula ─"));
  EXPECT_EQ(row(1), "│A1: hello" + std::string(69, ' ') + "│");
  EXPECT_TRUE(row(3).starts_with("┌ :memory: [+] | Sheet1 ─"));
  // Letters centred over A at 7-18, B at 20-31, ...
  EXPECT_EQ(at(12, 4).symbol(), "A");
  EXPECT_EQ(at(25, 4).symbol(), "B");
  EXPECT_EQ(at(12, 4).fg, colors::kCurrentHeader);
  EXPECT_TRUE(tui::has(at(12, 4).attrs, tui::Attr::Bold));
  EXPECT_EQ(at(25, 4).fg, colors::kHeader);
  // Text left, numbers right (one too wide in scientific form), booleans centred.
  EXPECT_EQ(text(5, 0, 31), "│   1  hello" + std::string(12, ' ') + "TRUE    ") << dump();
  EXPECT_EQ(text(6, 0, 19), "│   2   12345678901 ");
  EXPECT_EQ(text(7, 0, 19), "│   3   1.23457E+11 ");
  EXPECT_EQ(text(21, 0, 6), "│  17  ");
  EXPECT_TRUE(row(22).starts_with("└──"));
  // The cursor cell, a number and a boolean.
  EXPECT_EQ(at(7, 5).fg, colors::kOnHighlight);
  EXPECT_EQ(at(7, 5).bg, colors::kCursor);
  EXPECT_EQ(at(18, 6).fg, colors::kNumber);
  EXPECT_EQ(at(24, 5).fg, colors::kBoolean);
  EXPECT_TRUE(tui::has(at(24, 5).attrs, tui::Attr::Bold));
  EXPECT_TRUE(row(23).starts_with(" -- NORMAL -- A1"));
  EXPECT_TRUE(row(23).ends_with(":q quit  i/a:insert  v:visual  /:search  hjkl:move   "));
  EXPECT_EQ(at(2, 23).bg, colors::kNormalMode);
  EXPECT_FALSE(cursor_);
}

// The grid's title carries the modified mark while quitting would lose work.
TEST_F(UiDrawTest, TheTitleMarksUnsavedWork) {
  draw();
  EXPECT_TRUE(row(3).starts_with("┌ :memory: | Sheet1 ─")) << row(3);
  type_at(0, 0, "1");
  draw();
  EXPECT_TRUE(row(3).starts_with("┌ :memory: [+] | Sheet1 ─")) << row(3);
}

TEST_F(UiDrawTest, TwoSheetsDrawTheTabLine) {
  add_stored_sheet("Data");
  draw();
  EXPECT_EQ(app().view().visible_rows(), 16u);
  EXPECT_EQ(text(22, 0, 16), " Sheet1 │ Data   ");
  EXPECT_TRUE(tui::has(at(1, 22).attrs, tui::Attr::Reverse));
  EXPECT_EQ(at(10, 22).fg, colors::kOtherSheet);
  EXPECT_TRUE(row(23).starts_with(" -- NORMAL -- A1"));
}

TEST_F(UiDrawTest, TabWindowAroundTheActiveSheet) {
  for (int i = 0; i < 40; ++i) add_stored_sheet("S" + std::to_string(i));
  app().switch_sheet(20);  // S19
  draw();
  const std::string line = trimmed(22);
  EXPECT_TRUE(line.starts_with("… S13 │")) << line;
  EXPECT_NE(line.find("│ S19 │"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("…")) << line;
  EXPECT_EQ(at(0, 22).fg, colors::kOtherSheet);
}

TEST_F(UiDrawTest, TabLineNarrowerThanTheActiveLabelIsCut) {
  add_stored_sheet("Quarterly");
  app().switch_sheet(1);
  draw(8, 24);
  EXPECT_EQ(row(22), "… Quarte");
  EXPECT_TRUE(tui::has(at(2, 22).attrs, tui::Attr::Reverse));
}

TEST_F(UiDrawTest, InsertModeShowsTheBufferFramedAndColoursReferences) {
  app().start_edit_blank();
  app::type_text(app(), "=a1+B2+A1");
  put_cursor(app(), korel_core::Position{3, 2});
  draw();
  EXPECT_TRUE(row(0).starts_with("┌ Insert ─"));
  EXPECT_TRUE(row(1).starts_with("│C4: =a1+B2+A1"));
  EXPECT_EQ(at(6, 1).fg, colors::kReferences[0]);   // a1
  EXPECT_EQ(at(9, 1).fg, colors::kReferences[1]);   // B2
  EXPECT_EQ(at(12, 1).fg, colors::kReferences[0]);  // the second A1
  EXPECT_EQ(at(7, 5).bg, colors::kReferences[0]);   // cell A1
  EXPECT_EQ(at(20, 6).bg, colors::kReferences[1]);  // cell B2
  EXPECT_EQ(text(8, 33, 44), "│=a1+B2+A1 │") << dump();
  EXPECT_EQ(at(34, 8).bg, colors::kInsertCursor);
  ASSERT_TRUE(cursor_);
  EXPECT_EQ(cursor_->x, 1 + 4 + 9);
  EXPECT_EQ(cursor_->y, 1);
  EXPECT_TRUE(row(23).starts_with(" -- INSERT -- C4"));
}

TEST_F(UiDrawTest, CommandModeDrawsThePrompt) {
  app::type_at_prompt(app(), app::Mode::of(app::ModeKind::Command), "wq");
  app().edit_session().caret_left();
  draw();
  EXPECT_TRUE(row(23).starts_with(":wq "));
  EXPECT_EQ(at(0, 23).fg, colors::kPrompt);
  ASSERT_TRUE(cursor_);
  EXPECT_EQ(cursor_->x, 2);
  EXPECT_EQ(cursor_->y, 23);
}

// What the frames write to the terminal, as escape sequences: every frame of
// `paints` drawn in turn into a file.
std::string terminal_bytes(app::App& app,
                           const std::vector<std::function<void(app::App&)>>& paints) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  tui::AnsiBackend backend(::fileno(file));
  tui::Terminal terminal(backend, term::Size{80, 24});
  for (const auto& prepare : paints) {
    prepare(app);
    EXPECT_TRUE(terminal.draw([&app](tui::Frame& f) { ui::draw(f, app); }));
  }
  std::string bytes;
  std::rewind(file);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

std::size_t occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(UiDrawTest, ControlCharactersInDataNeverReachTheTerminal) {
  const std::string hostile =
      "\x1b[2J\x1b]52;c;aGk=\x07\x9b"
      "6n\xc2\x9b"
      "31m\x7f\r\n";
  start_as("book" + hostile);
  // No key types these bytes: B1 takes them as typed through the write path,
  // its raw text shown in the formula bar too, and C1 the text to edit.
  write_typed(0, 1, hostile);
  write_typed(0, 2, "typed" + hostile);
  put_cursor(app(), korel_core::Position{0, 1});
  add_stored_sheet("tab" + hostile);
  const std::string bytes = terminal_bytes(
      app(), {[&](app::App& a) { a.set_status(app::Status::info("status" + hostile)); },
              [&](app::App& a) {
                app::AppTestAccess::open_patch_view(a, app::PatchShowState{{"patch" + hostile}, 0});
              },
              [&](app::App& a) {
                a.close_patch_view();
                put_cursor(a, korel_core::Position{0, 2});
                a.start_edit();
              }});
  ASSERT_FALSE(bytes.empty());
  // The first frame's own clear is the only one; no OSC, BEL, CR, LF, DEL or C1.
  EXPECT_EQ(occurrences(bytes, "\x1b[2J"), 1u);
  EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
  for (const std::string_view bad : {"\x07", "\r", "\n", "\x7f"}) {
    EXPECT_EQ(bytes.find(bad), std::string::npos) << testing::PrintToString(std::string(bad));
  }
  ASSERT_TRUE(text::is_utf8(bytes));
  for (std::size_t i = 0; i < bytes.size();) {
    const text::Decoded d = text::decode_utf8(bytes, i);
    EXPECT_FALSE(d.code_point >= 0x80 && d.code_point <= 0x9f) << "C1 at " << i;
    i += d.length;
  }
  // Every other ESC starts a CSI of the frame's own: SGR, cursor moves and modes.
  for (std::size_t at = bytes.find('\x1b'); at != std::string::npos;
       at = bytes.find('\x1b', at + 1)) {
    ASSERT_LT(at + 1, bytes.size());
    EXPECT_EQ(bytes[at + 1], '[') << at;
  }
}

TEST_F(UiDrawTest, ControlCharactersAreShownAsStandIns) {
  write_typed(0, 1,
              "a\x1b"
              "b\x9b");  // bytes no key types
  app().set_status(app::Status::info("bad\x07"));
  draw();
  EXPECT_EQ(text(5, 20, 23), "a␛b\xef\xbf\xbd");
  EXPECT_TRUE(trimmed(23).ends_with("bad␇")) << row(23);
}

// A cycle shows its error in the cells on it and in what reads them; every
// other formula keeps showing its value, one typed while it stands too.
TEST_F(UiDrawTest, ACycleShowsItsErrorOnlyInTheCellsItLists) {
  type_at(9, 3, "=1+1");
  type_at(0, 4, "5");
  type_at(1, 4, "=E1*2");
  type_at(0, 0, "=B1");
  type_at(0, 1, "=A1");
  type_at(0, 2, "=B1+1");
  type_at(2, 4, "=E2+1");
  put_cursor(app(), korel_core::Position{5, 5});
  draw();
  // Columns A to E at 7-18, 20-31, 33-44, 46-57, 59-70; row 1 at line 5.
  const auto cell = [&](std::uint16_t y, std::uint16_t col) {
    std::string shown = text(y, static_cast<std::uint16_t>(7 + 13 * col),
                             static_cast<std::uint16_t>(18 + 13 * col));
    shown.erase(0, shown.find_first_not_of(' '));
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
  };
  EXPECT_EQ(cell(5, 0), "#CIRCULAR!") << dump();
  EXPECT_EQ(cell(5, 1), "#CIRCULAR!");
  EXPECT_EQ(cell(5, 2), "#CIRCULAR!");
  EXPECT_EQ(cell(14, 3), "2");
  EXPECT_EQ(cell(5, 4), "5");
  EXPECT_EQ(cell(6, 4), "10");
  EXPECT_EQ(cell(7, 4), "11");
  // Breaking it computes the cells it held.
  type_at(0, 0, "4");
  draw();
  EXPECT_EQ(cell(5, 0), "4");
  EXPECT_EQ(cell(5, 1), "4");
  EXPECT_EQ(cell(5, 2), "5");
}

TEST(UiContentClass, Classes) {
  struct Case {
    std::string_view text;
    ui::ContentClass cls;
  };
  using ui::ContentClass;
  const std::vector<Case> cases{
      {"TRUE", ContentClass::Boolean}, {"true", ContentClass::Text},
      {"-$5", ContentClass::Number},   {"12%", ContentClass::Number},
      {"%", ContentClass::Text},       {"-%", ContentClass::Text},
      {"#REF!", ContentClass::Error},  {"#ref", ContentClass::Text},
      {"1.5e3", ContentClass::Number}, {"-inf", ContentClass::Number},
      {"NaN", ContentClass::Number},   {"1e", ContentClass::Text},
      {".", ContentClass::Text},       {"", ContentClass::Text},
      {"$", ContentClass::Text},       {"12 apples", ContentClass::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::content_class(c.text), c.cls) << c.text;
}

}  // namespace
}  // namespace tabrin::ui
