// The grid's cells at 80 x 24 (first body row y 5, columns A at x 7-18, B at
// 20-31, C at 33-44): the highlights in their order, cell formats over them,
// spill marks, links and dates, column widths, alignment, the edit buffer in
// the cursor cell, and the columns and rows beyond the sheet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

#include "app/column_commands.hpp"
#include "app/format_commands.hpp"
#include "ui/colors.hpp"
#include "ui/grid_view.hpp"
#include "ui_screen_fixture.hpp"

namespace tabrin::ui {
namespace {

using tui::Attr;
using tui::Color;

/// A cell's own text and fill colours, as the tests' formats set them.
constexpr app::format::Rgb kOwnText{0xff, 0, 0};
constexpr app::format::Rgb kOwnFill{0, 0, 0xff};

/// The colour a format's `rgb` is drawn in.
constexpr Color drawn(app::format::Rgb rgb) {
  return Color::rgb(rgb.red, rgb.green, rgb.blue);
}

class UiGridTest : public testing_support::ScreenTest {
 protected:
  /// Gives the cells of the rectangle (as the selection) a format.
  void format(app::CellRect r, const std::function<void(app::format::CellFormat&)>& change) {
    const korel_core::Position cursor = app().view().cursor();
    put_cursor(app(), korel_core::Position{r.bottom, r.right});
    app::select_visual(app(), app::VisualKind::Block, korel_core::Position{r.top, r.left});
    app::apply_format_update(app(), change);
    const app::Status formatted = app().status();
    app().exit_visual();
    app().set_status(formatted);
    put_cursor(app(), cursor);
  }
  /// x of the first character of column `col` (default widths).
  static std::uint16_t col_x(std::uint32_t col) { return static_cast<std::uint16_t>(7 + 13 * col); }
  static std::uint16_t row_y(std::uint32_t row) { return static_cast<std::uint16_t>(5 + row); }
};

TEST_F(UiGridTest, AFormattedCellUnderTheCursor) {
  type_at(0, 0, "hot");
  format({0, 0, 0, 0}, [](app::format::CellFormat& f) {
    f.fg = kOwnText;
    f.bg = kOwnFill;
    f.strike = true;
  });
  put_cursor(app(), korel_core::Position{0, 0});
  draw();
  EXPECT_EQ(at(7, 5).fg, drawn(kOwnText));
  EXPECT_EQ(at(7, 5).bg, colors::kCursor);  // the fill is not shown under the cursor
  EXPECT_TRUE(tui::has(at(7, 5).attrs, Attr::Bold | Attr::Strike));
  put_cursor(app(), korel_core::Position{3, 3});
  draw();
  EXPECT_EQ(at(7, 5).fg, drawn(kOwnText));
  EXPECT_EQ(at(7, 5).bg, drawn(kOwnFill));
  EXPECT_EQ(at(18, 5).bg, drawn(kOwnFill));  // the whole width of the cell
  EXPECT_FALSE(tui::has(at(7, 5).attrs, Attr::Bold));
}

TEST_F(UiGridTest, SelectionsCopiedEdgesAndMatches) {
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) type_at(r, c, "cell" + std::to_string(r * 4 + c));
  }
  app().registers().attach_clipboard(std::make_shared<x11clip::MemoryClipboard>());
  put_cursor(app(), korel_core::Position{2, 2});
  app::select_visual(app(), app::VisualKind::Block, korel_core::Position{0, 0});
  app().copy_selection_to_clipboard(false);
  app().exit_visual();
  ASSERT_EQ(app().registers().copied()->rect, (app::CellRect{0, 0, 2, 2}));
  app::type_at_prompt(app(), app::Mode::search_of(app::SearchDirection::Forward), "CELL1");
  app().commit_search(app::SearchDirection::Forward);  // ignoring case
  put_cursor(app(), korel_core::Position{2, 1});
  app::select_visual(app(), app::VisualKind::Block, korel_core::Position{1, 1});
  draw();
  struct Case {
    std::uint32_t row, col;
    Color fg;
    std::optional<Color> bg;  ///< none: the default background
    Attr attrs;
  };
  const std::vector<Case> cases{
      {2, 1, colors::kOnHighlight, colors::kCursor, Attr::Bold},  // the cursor
      {1, 1, colors::kText, colors::kSelection, Attr::None},  // selected, over the copied centre
      {0, 0, colors::kCopiedEdge, std::nullopt, Attr::Bold | Attr::Underline},  // a copied corner
      {0, 1, colors::kCopiedEdge, std::nullopt,
       Attr::Bold | Attr::Underline},  // "cell1": an edge wins over a match
      {3, 0, colors::kOnHighlight, colors::kSearchMatch, Attr::None},  // "cell12" matches "cell1"
      {0, 3, colors::kText, std::nullopt, Attr::None},                 // "cell3": plain text
  };
  for (const Case& c : cases) {
    const tui::Cell& cell = at(col_x(c.col), row_y(c.row));
    EXPECT_EQ(cell.fg, c.fg) << c.row << "," << c.col;
    EXPECT_EQ(cell.bg, c.bg.value_or(Color{})) << c.row << "," << c.col;
    EXPECT_EQ(cell.attrs, c.attrs) << c.row << "," << c.col;
  }
  // Case matters without ignore-case.
  app::AppTestAccess::search_for(app(), "CELL1", false);
  draw();
  EXPECT_TRUE(at(col_x(0), row_y(3)).bg.is_default());
}

TEST_F(UiGridTest, WholeRowsAndColumnsSelectBeyondTheView) {
  put_cursor(app(), korel_core::Position{1, 0});
  app().enter_visual(app::VisualKind::Rows);
  draw();
  EXPECT_EQ(at(col_x(4), row_y(1)).bg, colors::kSelection);
  EXPECT_TRUE(at(col_x(4), row_y(2)).bg.is_default());
  app().switch_visual_kind(app::VisualKind::Columns);
  draw();
  EXPECT_EQ(at(col_x(0), row_y(16)).bg, colors::kSelection);
  EXPECT_TRUE(at(col_x(1), row_y(16)).bg.is_default());
}

TEST_F(UiGridTest, SpillAnchorsAndMembers) {
  type_at(0, 1, "=SEQUENCE(3)");
  put_cursor(app(), korel_core::Position{9, 9});
  draw();
  const tui::Cell& anchor = at(31, 5);  // "1" right-aligned in B1
  EXPECT_EQ(anchor.symbol(), "1");
  EXPECT_EQ(anchor.fg, colors::kSpillAnchor);
  EXPECT_TRUE(tui::has(anchor.attrs, Attr::Bold | Attr::Dim | Attr::Italic));
  const tui::Cell& member = at(31, 6);
  EXPECT_EQ(member.symbol(), "2");
  EXPECT_EQ(member.fg, colors::kNumber);
  EXPECT_TRUE(tui::has(member.attrs, Attr::Dim | Attr::Italic));
  EXPECT_FALSE(tui::has(member.attrs, Attr::Bold));
}

TEST_F(UiGridTest, LinksAndDates) {
  type_at(0, 0, "=HYPERLINK(\"https://example.org\", \"site\")");
  type_at(1, 0, "=DATE(2024,1,5)");
  type_at(2, 0, "https://example.org");
  put_cursor(app(), korel_core::Position{9, 9});
  draw();
  EXPECT_EQ(text(5, 7, 10), "site");
  EXPECT_EQ(at(7, 5).fg, colors::kLink);
  EXPECT_TRUE(tui::has(at(7, 5).attrs, Attr::Underline));
  EXPECT_EQ(at(7, 7).fg, colors::kLink);
  EXPECT_EQ(at(7, 6).fg, colors::kDateTime);
  // A format's own text colour wins over both.
  format({0, 0, 1, 0}, [](app::format::CellFormat& f) { f.fg = kOwnText; });
  draw();
  EXPECT_EQ(at(7, 5).fg, drawn(kOwnText));
  EXPECT_TRUE(tui::has(at(7, 5).attrs, Attr::Underline));
  EXPECT_EQ(at(7, 6).fg, drawn(kOwnText));
}

TEST_F(UiGridTest, ColumnWidthsAndAlignment) {
  ASSERT_TRUE(app::set_column_width(app(), 0, 0));
  ASSERT_TRUE(app::set_column_width(app(), 2, 30));
  type_at(0, 0, "wide");
  type_at(0, 1, "left");
  type_at(0, 2, "x");
  format({0, 1, 0, 1}, [](app::format::CellFormat& f) { f.align = app::format::CellAlign::Right; });
  put_cursor(app(), korel_core::Position{9, 9});
  draw();
  // A is 1 wide (x 7), B 12 wide (x 9-20), C 30 wide (x 22-51), then D and E.
  EXPECT_EQ(app().view().visible_cols(), 5u);
  EXPECT_EQ(text(4, 7, 7), "A");
  EXPECT_EQ(text(5, 7, 8), "w ");
  EXPECT_EQ(text(5, 9, 20), "        left");
  EXPECT_EQ(text(4, 14, 15), "B ");
  EXPECT_EQ(text(5, 21, 23), " x ");
  EXPECT_EQ(text(4, 36, 37), "C ");

  // 200 is shown 80 wide: alone on the screen, cut at the border.
  ASSERT_TRUE(app::set_column_width(app(), 2, 200));
  view_from(app(), app().view().top_row(), 2);
  draw();
  EXPECT_EQ(app().view().visible_cols(), 1u);
  EXPECT_EQ(text(5, 6, 8), " x ");
  EXPECT_EQ(text(5, 79, 79), "│");
}

TEST_F(UiGridTest, TheEditBufferInTheCursorCell) {
  struct Case {
    std::uint32_t width;
    std::string buffer;
    std::string shown;
  };
  const std::vector<Case> cases{
      {10, "abcdefghijklmnopqrst", "│mnopqrst│"},
      {10, "abc", "│abc     │"},
      {3, "abc", "│c│"},
      {2, "abc", "ab"},
      {1, "abc", "a"},
      // Multi-byte characters are kept whole at either end of the cut.
      {6, "aàéîõüç", "│îõüç│"},
      {6, "éü", "│éü  │"},
      {6, std::string(10'000, 'x') + "àé", "│xxàé│"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(app::set_column_width(app(), 0, c.width));
    put_cursor(app(), korel_core::Position{0, 0});
    app().start_edit_blank();
    app::type_text(app(), c.buffer);
    draw();
    EXPECT_EQ(text(5, 7, static_cast<std::uint16_t>(6 + c.width)), c.shown) << c.width;
    EXPECT_EQ(at(7, 5).bg, colors::kInsertCursor);
    EXPECT_EQ(at(7, 5).fg, colors::kOnHighlight);
    app().cancel_edit();
  }
}

TEST_F(UiGridTest, TextsLongerThanTheirColumnAreCutWithAnEllipsis) {
  struct Case {
    std::string text;
    std::string shown;  ///< the 12 columns of A
  };
  const std::vector<Case> cases{
      {"abcdefghijkl", "abcdefghij… "},
      {"abcdefghijk", "abcdefghijk "},
      {"àéîõüçàéîõüçàé", "àéîõüçàéîõ… "},
      {"àéîõüçàéîõü", "àéîõüçàéîõü "},
      {std::string(10'000, 'e') + "é", "eeeeeeeeee… "},
  };
  for (const Case& c : cases) {
    type_at(0, 0, c.text);
    put_cursor(app(), korel_core::Position{5, 5});
    draw();
    EXPECT_EQ(text(5, 7, 18), c.shown) << c.text.substr(0, 20);
  }
}

TEST_F(UiGridTest, NumbersTooWideForTheirColumnAreNeverCut) {
  type_at(0, 0, "=0.1+0.2");
  type_at(1, 0, "1234567890123");
  type_at(2, 0, "-0.000123");
  type_at(3, 0, "1234.5");
  format({3, 0, 3, 0}, [](app::format::CellFormat& f) {
    f.number = app::format::NumberFormat{app::format::NumberKind::Usd, 2};
  });
  type_at(4, 0, "=DATE(2024,1,5)");
  type_at(5, 0, "a long text in A6");
  put_cursor(app(), korel_core::Position{9, 9});
  struct Case {
    std::uint32_t width;
    std::vector<std::string> rows;  ///< A1 to A6, the column's width each
  };
  const std::vector<Case> cases{
      {12,
       {"         0.3", " 1.23457E+12", "   -0.000123", "   $1,234.50", "2024-01-05  ",
        "a long tex… "}},
      {5, {"  0.3", "#####", "#####", "#####", "#####", "a l… "}},
      {1, {"#", "#", "#", "#", "#", "a"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(app::set_column_width(app(), 0, c.width));
    draw();
    for (std::uint32_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(text(row_y(r), 7, static_cast<std::uint16_t>(6 + c.width)), c.rows[r])
          << "A" << r + 1 << " at " << c.width;
    }
  }
}

TEST_F(UiGridTest, ColumnsAfterZAndRowsAfter1000AreDrawnEmpty) {
  view_from(app(), 995, 24);
  put_cursor(app(), korel_core::Position{999, 25});
  draw(120, 24);
  EXPECT_EQ(app().view().visible_cols(), 8u);
  EXPECT_EQ(text(4, col_x(0) + 5, col_x(0) + 6), "Y ");
  EXPECT_EQ(text(4, col_x(2) + 5, col_x(2) + 6), "AA");
  EXPECT_EQ(text(row_y(5), 1, 4), "1001");
  EXPECT_EQ(text(row_y(5), col_x(0), col_x(0) + 11), std::string(12, ' '));
}

TEST_F(UiGridTest, SmallScreens) {
  draw(10, 24);
  EXPECT_EQ(app().view().visible_cols(), 1u);
  draw(80, 9);  // a grid of 5 rows: 2 body rows
  EXPECT_EQ(app().view().visible_rows(), 2u);
}

}  // namespace
}  // namespace tabrin::ui
