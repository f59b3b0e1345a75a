// The pop-ups over the grid at 80 x 24 (grid at rows 3 to 22): signature
// help, the completion list with its placement and scrolling, the colour
// picker in both of its states and the patch view.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <text/utf8.hpp>
#include <vector>

#include "app/picker.hpp"
#include "ui/colors.hpp"
#include "ui/popups.hpp"
#include "ui_screen_fixture.hpp"

namespace tabrin::ui {
namespace {

using tui::Attr;
using tui::Color;

// The grid's place on an 80 x 24 screen, handed to completion_area. It has to agree with where
// draw() puts the grid, or the expected areas no longer match the drawn frames.
constexpr tui::Rect kGrid{0, 3, 80, 20};

// Builds n items labelled FN1 to FNn, so the number is one ahead of the index: FN10 is item 9. The
// kind stays at its default, which the list draws as "fn".
std::vector<korel_core::CompletionItem> items(std::size_t n) {
  std::vector<korel_core::CompletionItem> out;
  for (std::size_t i = 0; i < n; ++i) {
    korel_core::CompletionItem item;
    item.label = "FN" + std::to_string(i + 1);
    item.insert_text = item.label + "(";
    out.push_back(item);
  }
  return out;
}

class UiPopupsTest : public testing_support::ScreenTest {
 protected:
  // Opens a blank edit and types into it, so signature help and completions come from the app
  // itself. Tests that need a fixed pop-up replace that state afterwards.
  void typing(std::string buffer) {
    app().start_edit_blank();
    app::type_text(app(), buffer);
  }
};

TEST_F(UiPopupsTest, SignatureHelpHighlightsTheActiveParameter) {
  // One comma has been passed, so the active parameter is index 1, the optional [decimals].
  typing("=ROUND(1,");
  ASSERT_TRUE(app().edit_session().signature());
  ASSERT_EQ(app().edit_session().signature()->active_param, 1U);
  draw();
  // 24 characters. With a border on each side and two blanks after the text the box is 28 wide,
  // columns 1 to 28. The text starts at column 2: ROUND( at 2 to 7, value at 8 to 12, [decimals]
  // at 15 to 24.
  const std::string shown = "ROUND(value, [decimals])";
  EXPECT_TRUE(text(3, 1, 28).starts_with("┌ signature ─")) << dump();
  EXPECT_EQ(text(3, 28, 28), "┐");
  EXPECT_EQ(text(4, 1, 28), "│" + shown + "  │") << dump();
  EXPECT_EQ(at(1, 3).fg, colors::kSignatureBorder);
  EXPECT_EQ(at(3, 4).fg, colors::kFunction);  // ROUND(
  EXPECT_TRUE(tui::has(at(3, 4).attrs, Attr::Bold));
  EXPECT_EQ(at(9, 4).fg, colors::kQuiet);             // value
  EXPECT_TRUE(at(14, 4).fg.is_default());             // ", "
  EXPECT_EQ(at(16, 4).fg, colors::kActiveParameter);  // [decimals]
  EXPECT_TRUE(tui::has(at(16, 4).attrs, Attr::Underline));
  EXPECT_TRUE(at(3, 5).bg.is_default());  // no fill
}

// A variadic parameter is drawn as [name, …] after the fixed ones. An active index past the fixed
// parameters highlights it: with one fixed parameter index 3 does and index 0 does not; with none,
// index 0 already does.
TEST_F(UiPopupsTest, SignatureHelpShowsTheRepeatingPart) {
  struct Case {
    std::vector<korel_core::ParamInfo> params;
    std::uint64_t active;
    std::string shown;
    std::uint16_t highlighted_x;  ///< a column of the highlighted parameter
  };
  const std::vector<Case> cases{
      {{{"number1", "", false}}, 3, "SUM(number1, [number2, …])", 17},
      {{{"number1", "", false}}, 0, "SUM(number1, [number2, …])", 7},
      {{}, 0, "SUM([number2, …])", 7},
  };
  for (const Case& c : cases) {
    typing("=SUM(");
    korel_core::SignatureHelp sig;
    sig.name = "SUM";
    sig.params = c.params;
    sig.variadic = korel_core::ParamInfo{"number2", "", false};
    sig.active_param = c.active;
    app::AppTestAccess::show_signature(app(), sig);
    draw();
    // Counted in characters, since … takes three bytes but one column. The first case has 26
    // characters, so the box is 30 wide; as it starts at column 1, the width is also its last
    // column.
    const auto width = static_cast<std::uint16_t>(text::char_count(c.shown) + 4);
    EXPECT_EQ(text(4, 1, width), "│" + c.shown + "  │") << dump();
    EXPECT_TRUE(tui::has(at(c.highlighted_x, 4).attrs, Attr::Underline)) << c.shown;
  }
}

TEST_F(UiPopupsTest, CompletionListScrollsToKeepTheSelectionShown) {
  struct Case {
    std::size_t items, selected, first;
  };
  // With eight rows the first item shown is the selected index less 7, but not below 0: 9 gives 2,
  // 11 gives 4, and 7 still fits without scrolling.
  const std::vector<Case> cases{{12, 9, 2}, {12, 0, 0}, {12, 7, 0}, {12, 11, 4},
                                {3, 2, 0},  {8, 7, 0},  {9, 8, 1}};
  for (const Case& c : cases) {
    const std::size_t shown = std::min<std::size_t>(c.items, 8);
    EXPECT_EQ(ui::completion_first_shown(c.items, shown, c.selected), c.first)
        << c.items << " " << c.selected;
  }
}

TEST_F(UiPopupsTest, CompletionListUnderTheCursorCell) {
  typing("=FN");
  put_cursor(app(), korel_core::Position{2, 1});  // B3: row y 7, column x 20
  // Item 9 is selected, so the eight rows hold items 2 to 9, FN3 to FN10, with the selection on
  // the last row.
  app::AppTestAccess::show_completions(app(), app::AutocompleteState{items(12), 1, 3, 9, true});
  draw();
  // Anchor row 3 + 2 + 2 = 7, column 0 + 7 + 13 = 20; the list opens below.
  const tui::Rect area = ui::completion_area(app(), kGrid);
  // Eight rows and two borders make the height of 10, while the title counts all 12 matches.
  EXPECT_EQ(area, (tui::Rect{20, 8, 20, 10}));
  EXPECT_TRUE(text(8, 20, 39).starts_with("┌ 12 matches ─")) << dump();
  EXPECT_EQ(at(20, 8).fg, colors::kPopupBorder);
  EXPECT_EQ(text(9, 21, 30), "  FN3  fn ");
  EXPECT_EQ(text(16, 21, 30), "  FN10 fn ");
  EXPECT_EQ(at(23, 16).bg, colors::kPopupSelection);
  EXPECT_TRUE(tui::has(at(23, 16).attrs, Attr::Bold));
  // Row 15 is FN9, just above the selection, and keeps the plain fill.
  EXPECT_EQ(at(23, 15).bg, colors::kPopupFill);
  EXPECT_EQ(at(23, 15).fg, colors::kText);
}

TEST_F(UiPopupsTest, CompletionListPlacement) {
  struct Case {
    korel_core::Position cursor;
    std::size_t items;
    std::string label;
    tui::Rect area;
  };
  // Here a cell's x is 7 + 13 per column and its y is 5 + row, so A1 puts the list at (7, 6). The
  // 40-letter label makes the list 48 wide; from E1 at x 59 it would pass the right edge, so it
  // moves to 80 - 48 = 32.
  const std::vector<Case> cases{
      // One item: 3 rows high, 20 wide at least.
      {{0, 0}, 1, "AB", {7, 6, 20, 3}},
      // The viewport's last row (16, y 21): above the cursor row.
      {{16, 0}, 4, "AB", {7, 15, 20, 6}},
      // Too far right: pushed back inside the grid.
      {{0, 4}, 2, std::string(40, 'L'), {32, 6, 48, 4}},
      // Off screen: at the grid's top-left corner inside the border.
      {{40, 0}, 2, "AB", {1, 5, 20, 4}},
  };
  for (const Case& c : cases) {
    typing("=A");
    put_cursor(app(), c.cursor);
    // Rows 0 to 16 fit on the screen. For row 40 the view is set back to the top, which leaves the
    // cursor cell outside it.
    if (c.cursor.row >= 17) view_from(app(), 0, app().view().left_col());
    auto list = items(c.items);
    list[0].label = c.label;
    app::AppTestAccess::show_completions(app(), app::AutocompleteState{list, 1, 2, 0, false});
    draw();
    EXPECT_EQ(ui::completion_area(app(), kGrid), c.area) << c.cursor.row << "," << c.cursor.col;
  }
}

// One match takes the singular title, and a named range is tagged "name" where the default kind
// has "fn".
TEST_F(UiPopupsTest, OneMatchAndNamedItems) {
  typing("=TA");
  auto list = items(1);
  list[0].label = "TAX";
  list[0].kind = korel_core::CompletionKind::NamedRange;
  app::AppTestAccess::show_completions(app(), app::AutocompleteState{list, 1, 3, 0, false});
  draw();
  EXPECT_TRUE(text(6, 7, 26).starts_with("┌ 1 match ─")) << dump();
  EXPECT_EQ(text(7, 8, 17), "  TAX name");
}

TEST_F(UiPopupsTest, ColourPickerSwatchesAndInformation) {
  app().open_color_picker(false);
  ASSERT_TRUE(app().picker());
  // There are four swatches to a row, so index 5 is the second swatch of the second row, the one
  // drawn between > and < on row 10.
  app::pick_swatch(app(), 5);  // orange
  draw();
  // 33 x 10 centred: left (80 - 33) / 2 = 23, top 3 + (20 - 10) / 2 = 8.
  EXPECT_TRUE(text(8, 23, 55).starts_with("┌ Foreground color ─")) << dump();
  EXPECT_EQ(text(8, 55, 55), "┐");
  EXPECT_EQ(at(23, 8).fg, colors::kPopupBorder);
  // A swatch takes seven columns: five of block and one on each side for the marks. One blank,
  // four swatches and two blanks fill the 31 columns inside the border.
  const std::string block = "█████";
  EXPECT_EQ(text(9, 24, 54), " " + (" " + block + " ") + (" " + block + " ") + (" " + block + " ") +
                                 (" " + block + " ") + "  ");
  EXPECT_EQ(text(10, 24, 54), " " + (" " + block + " ") + (">" + block + "<") +
                                  (" " + block + " ") + (" " + block + " ") + "  ");
  const app::format::Rgb first = app::format::PALETTE[0].rgb;  // red, the first swatch
  EXPECT_EQ(at(27, 9).fg, Color::rgb(first.red, first.green, first.blue));
  EXPECT_EQ(text(14, 24, 24 + 21),
            " " + (" " + block + " ") + (" " + block + " ") + (" " + block + " "));
  EXPECT_EQ(text(15, 24, 43), " orange  #fab387    ");
  EXPECT_EQ(at(25, 15).fg, colors::kText);
  EXPECT_EQ(text(16, 24, 54), " hjkl: nav | Enter: apply | ?: ");
  EXPECT_EQ(at(25, 16).fg, colors::kQuiet);
  EXPECT_EQ(at(40, 12).bg, colors::kPopupFill);

  // The same swatch is picked again, but during hex entry its row carries no marks, and the digits
  // still to come show as underscores.
  app().close_color_picker();
  app().open_color_picker(true);
  app::pick_swatch(app(), 5);
  app().color_picker_toggle_hex();
  for (const char32_t c : std::u32string_view(U"ab")) app().color_picker_hex_input(c);
  draw();
  EXPECT_TRUE(text(8, 23, 55).starts_with("┌ Background color ─"));
  EXPECT_EQ(text(10, 24, 54), " " + (" " + block + " ") + (" " + block + " ") +
                                  (" " + block + " ") + (" " + block + " ") + "  ");
  EXPECT_EQ(text(15, 24, 37), " hex: #ab____ ");
  EXPECT_EQ(text(16, 24, 54), " 0-9a-f: hex | Enter: apply | ?");
}

TEST_F(UiPopupsTest, PatchViewSizesAndScrolls) {
  app::AppTestAccess::open_patch_view(app(), app::PatchShowState{{"INSERT cells A1 = 1"}, 0});
  draw();
  // 1 line: 6 high, 40 wide, centred at (20, 10).
  EXPECT_TRUE(text(10, 20, 59).starts_with("┌ patch (1 change, ↕ j/k  q to close) ─")) << dump();
  EXPECT_EQ(text(10, 59, 59), "┐");
  EXPECT_EQ(text(15, 20, 20), "└");
  EXPECT_EQ(text(11, 21, 40), "INSERT cells A1 = 1 ");
  EXPECT_EQ(at(21, 11).fg, colors::kText);

  // show_patch_lines only swaps the content; the view is drawn because open_patch_view above has
  // already entered the patch mode.
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(i));
  app::AppTestAccess::show_patch_lines(app(), app::PatchShowState{lines, 5});
  draw();
  // 30 lines in a 20-row grid: 16 + 4 capped at 18 high; 15 lines shown.
  EXPECT_TRUE(text(4, 20, 59).starts_with("┌ patch (30 changes,")) << dump();
  EXPECT_EQ(text(21, 20, 20), "└");
  EXPECT_EQ(text(5, 21, 27), "line 5 ");
  EXPECT_EQ(text(19, 21, 28), "line 19 ");
  EXPECT_EQ(text(20, 21, 28), "        ");
}

TEST_F(UiPopupsTest, PopUpsOnlyInTheirModes) {
  app::AppTestAccess::show_patch_lines(app(), app::PatchShowState{{"x"}, 0});
  // Left over from an edit, in normal mode, as a click leaves insert mode.
  typing("=ROUND(S");
  app().click_to_cell(app().view().cursor());
  ASSERT_TRUE(app().mode().is(app::ModeKind::Normal));
  // Both pop-ups still have their state, so a grid without them shows that the mode hides them and
  // not that there was nothing to draw.
  ASSERT_TRUE(app().edit_session().signature() && app().edit_session().completion());
  draw();
  // A box would show by its top-left corner: the list for A1 would open at row 6 and the one-line
  // patch view at row 10.
  for (std::uint16_t y = 5; y < 22; ++y) {
    EXPECT_EQ(row(y).find("┌"), std::string::npos) << dump();
  }
}

TEST_F(UiPopupsTest, TinyScreensCutEverythingAndNeverFail) {
  struct Case {
    app::Mode mode;
    // Brings the app into the mode from whatever the previous size or case left open, as one App
    // serves the whole table.
    std::function<void(app::App&)> open;
  };
  const std::vector<Case> cases{
      {app::Mode::of(app::ModeKind::Insert),
       [](app::App& a) {
         app::enter_mode(a, app::Mode::of(app::ModeKind::Insert));
         app::type_text(a, "=ROUND(A1");
         korel_core::SignatureHelp sig;
         sig.name = "ROUND";
         sig.params = {{"value", "", false}};
         app::AppTestAccess::show_signature(a, sig);
         // The last of 12 items is selected, so the list has to scroll as well as shrink.
         app::AppTestAccess::show_completions(a, app::AutocompleteState{items(12), 1, 3, 11, true});
       }},
      {app::Mode::of(app::ModeKind::Picker),
       [](app::App& a) {
         app::enter_mode(a, app::Mode::of(app::ModeKind::Normal));
         a.open_color_picker(true);
         app::pick_swatch(a, 22);
         a.color_picker_toggle_hex();
         for (const char32_t c : std::u32string_view(U"12")) a.color_picker_hex_input(c);
       }},
      {app::Mode::of(app::ModeKind::Patch),
       [](app::App& a) {
         app::leave_to_normal(a);
         // Scrolled to the second line; the first, at 300 characters, is as long as the widest
         // screen below is wide.
         app::AppTestAccess::open_patch_view(a,
                                             app::PatchShowState{{std::string(300, 'p'), "q"}, 1});
       }},
  };
  // Each size falls short of 80 x 24 in at least one direction, down to a single cell.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes{
      {1, 1}, {2, 2}, {5, 3}, {12, 6}, {20, 9}, {3, 40}, {300, 4}};
  for (const Case& c : cases) {
    for (const auto& [w, h] : sizes) {
      c.open(app());
      ASSERT_EQ(app().mode(), c.mode);
      put_cursor(app(), korel_core::Position{0, 0});
      draw(w, h);
      // The check is chiefly that draw() came back at all; the width confirms that the frame had
      // the size asked for.
      EXPECT_EQ(buf_.width(), w);
    }
  }
}

}  // namespace
}  // namespace tabrin::ui
