// Format commands and the colour picker: colour arguments, the palette and
// the picker's own keys alone, then the App's format commands over an
// in-memory workbook.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cell_display.hpp"
#include "app/format_commands.hpp"
#include "app/picker.hpp"
#include "app_fixture.hpp"
#include "cmds_fixture.hpp"

namespace tabrin::app {
namespace {

using format::Rgb;

// A name matches in any letter case and with blanks around it, and two names may share a colour,
// as peach and orange do. Hex takes three or six digits after the #, and three are doubled one by
// one: #abc becomes aa, bb, cc. Nullopt stands for a refusal, which covers empty or blank text,
// four digits, letters that are no hex digits and a blank inside a name.
TEST(ColorArgs, NamesInAnyCaseAndHexColours) {
  struct Case {
    std::string text;
    std::optional<app::format::Rgb> want;
  };
  const std::vector<Case> cases = {
      {"red", Rgb{0xf3, 0x8b, 0xa8}},
      {"Red", Rgb{0xf3, 0x8b, 0xa8}},
      {"RED", Rgb{0xf3, 0x8b, 0xa8}},
      {"Teal", Rgb{0x94, 0xe2, 0xd5}},
      {" peach ", Rgb{0xfa, 0xb3, 0x87}},
      {"orange", Rgb{0xfa, 0xb3, 0x87}},
      {"#FAB387", Rgb{0xfa, 0xb3, 0x87}},
      {"#abc", Rgb{0xaa, 0xbb, 0xcc}},
      {"crust", Rgb{0x11, 0x11, 0x1b}},
      {"teal2", std::nullopt},
      {"#abcd", std::nullopt},
      {"rgb", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"#red", std::nullopt},
      {"re d", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format::parse_color_arg(c.text), c.want) << c.text;
}

// Six of the 23 entries repeat a colour that stands under another name, so a colour alone can't
// tell which name was chosen, and palette_index_of settles on the lower index.
TEST(Palette, HoldsSeventeenColoursAndPreselectsTheFirstOfAPair) {
  ASSERT_EQ(format::PALETTE.size(), 23u);
  std::vector<app::format::Rgb> distinct;
  for (const auto& named : format::PALETTE) {
    if (std::find(distinct.begin(), distinct.end(), named.rgb) == distinct.end()) {
      distinct.push_back(named.rgb);
    }
  }
  EXPECT_EQ(distinct.size(), 17u);
  struct Case {
    // Nullopt means no colour is set. It gives index 0, and so does a colour outside the palette
    // such as {1, 2, 3}, so an answer of 0 does not prove that the colour is the first entry.
    std::optional<Rgb> color;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {Rgb{0xf3, 0x8b, 0xa8}, 0},  {Rgb{0xfa, 0xb3, 0x87}, 5},  {Rgb{0x89, 0xdc, 0xeb}, 10},
      {Rgb{0xcb, 0xa6, 0xf7}, 15}, {Rgb{0x11, 0x11, 0x1b}, 21}, {Rgb{1, 2, 3}, 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(format::palette_index_of(c.color), c.want);
}

// Steps count modulo the 23 entries: 21 + 4 = 25 gives 2, and 1 - 4 = -3 gives 20. The index is
// unsigned, so a step back needs care below zero; a wrapped 64-bit difference taken modulo 23
// would land on another swatch.
TEST(PickerKeys, SwatchStepsWrapAroundThePalette) {
  struct Case {
    std::size_t from;
    int step;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {0, -1, 22}, {22, 1, 0}, {21, 4, 2}, {1, -4, 20}, {5, 1, 6}, {10, 4, 14}, {3, -4, 22},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::wrap_swatch(c.from, c.step), c.want) << c.from << " by " << c.step;
  }
}

TEST(PickerKeys, HexTextKeepsAtMostSixDigitsInTheirCase) {
  std::string hex = "#";
  app::hex_erase_last(hex);
  EXPECT_EQ(hex, "#") << "the # stays";
  // Seven digits are offered and the last, 9, is dropped because six are already held.
  for (char32_t c : {U'f', U'A', U'b', U'3', U'8', U'7', U'9'}) app::hex_append(hex, c);
  EXPECT_EQ(hex, "#fAb387");
  // Frees one place, so the characters that follow are refused for what they are and not because
  // the text is full.
  app::hex_erase_last(hex);
  for (char32_t c : {U'g', U'#', U' ', U'\u00e9'}) app::hex_append(hex, c);
  EXPECT_EQ(hex, "#fAb38");
}

}  // namespace
}  // namespace tabrin::app

// ---- the App's format commands over an in-memory workbook ----

namespace tabrin::app {
namespace {

using testing_support::AppTest;

class FormatApp : public AppTest {};

TEST_F(FormatApp, OneCommandIsOneUndoGroupAndSkipsSpillCells) {
  // Spills into A2 and A3, which lie inside the block formatted below.
  type_at(0, 0, "=SEQUENCE(3)");
  type_at(0, 1, "x");
  type_at(1, 1, "y");
  type_at(1, 1, "");  // deleted again: an empty position
  ASSERT_EQ(app().loaded_cells().find(1, 0)->raw(), "") << "A2 holds only a spilled value";
  put_cursor(app(), Position{0, 0});
  app().enter_visual(VisualKind::Block);
  put_cursor(app(), Position{2, 1});
  app::apply_format_update(app(), [](format::CellFormat& f) { f.bold = true; });
  EXPECT_EQ(stored_format(0, 0), R"({"b":true})");
  EXPECT_EQ(stored_format(0, 1), R"({"b":true})");
  EXPECT_FALSE(stored_format(1, 0)) << "spill cells get no format";
  app::bump_format_decimals(app(), 1);
  EXPECT_EQ(app().status().text, "Decimals +1");
  // Takes back the decimals alone. The second undo then clears the bold from A1 and B1 together,
  // which shows that one command over several cells makes one group.
  app().undo();
  EXPECT_EQ(stored_format(0, 0), R"({"b":true})") << "the step is undone alone";
  app().undo();
  EXPECT_FALSE(stored_format(0, 0));
  EXPECT_FALSE(stored_format(0, 1));
  // Visual mode must end before the cursor moves to F6; otherwise the block would stretch from A1
  // and hold cells that can be formatted.
  app().exit_visual();
  put_cursor(app(), Position{5, 5});
  app::clear_format_in_selection(app());
  EXPECT_EQ(app().status().text, "No cells to format");
}

// The display of a custom value (a date under its date format) lives in
// the store's memory, keyed by sheet and position: every change of the sheet's
// name or shape must carry it along.
TEST(FormatDisplay, ADateFormatStaysShownThroughSheetAndShapeChanges) {
  using namespace testing_support;
  struct Case {
    const char* name;
    std::function<void(App&, const TempDir&)> act;
    // Where the date stands after the act: a row inserted above moves it from A1 to A2, a column
    // inserted on the left to B1.
    Position shown_at;
  };
  const Case cases[] = {
      {"sheet rename", [](App& app, const TempDir&) { run(app, "sheet rename Dates"); }, {0, 0}},
      {"switch away and back",
       [](App& app, const TempDir&) {
         ASSERT_TRUE(app.add_sheet("Two"));
         app.switch_sheet(0);
       },
       {0, 0}},
      {"row inserted above", [](App& app, const TempDir&) { run(app, "row ins above"); }, {1, 0}},
      {"column inserted left", [](App& app, const TempDir&) { run(app, "col ins left"); }, {0, 1}},
      {"row above deleted",
       [](App& app, const TempDir&) {
         run(app, "row ins above");
         // The cursor goes to the new empty row so that the delete removes that row and not the
         // date, which then moves back from A2 to A1.
         put_cursor(app, Position{0, 0});
         app.request_delete_row();
         app.confirm_pending();
       },
       {0, 0}},
      {"patch invert",
       [](App& app, const TempDir& dir) {
         run(app, "patch new " + dir.file("p.kpatch"));
         write_cells(app, {{0, 1, "x", std::nullopt}});
         run(app, "patch invert");
         // A failed ASSERT leaves only this lambda; the display check after the act still runs.
         ASSERT_EQ(app.status().text, "patch inverted (workbook reverted to recording start)");
       },
       {0, 0}},
      {"patch apply",
       [](App& app, const TempDir& dir) {
         // A second App with a workbook of its own records the patch and closes it before the App
         // under test applies it.
         App source = memory_app();
         run(source, "patch new " + dir.file("b1.kpatch"));
         write_cells(source, {{0, 1, "from the patch", std::nullopt}});
         run(source, "patch close");
         run(app, "patch apply " + dir.file("b1.kpatch"));
         // Proves that the patch was applied; if it were refused, the untouched date would pass
         // the display check anyway.
         ASSERT_EQ(raw_at(app, 0, 1), "from the patch") << app.status().text;
       },
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the App, so it is destroyed after it and the patch files outlast the App
    // that uses them.
    TempDir dir;
    App app = memory_app();
    write_cells(app, {{0, 0, "2024-03-15", std::nullopt}});
    put_cursor(app, Position{0, 0});
    run(app, "fmt date %a %b %d");
    ASSERT_EQ(app::displayed_for(app, 0, 0), "Fri Mar 15");
    c.act(app, dir);
    EXPECT_EQ(app::displayed_for(app, c.shown_at.row, c.shown_at.col), "Fri Mar 15");
  }
}

}  // namespace
}  // namespace tabrin::app
