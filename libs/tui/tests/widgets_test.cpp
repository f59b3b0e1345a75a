// Layout splitting and the widgets, drawn into buffers and compared line by line.
#include "tui/widgets.hpp"

#include <gtest/gtest.h>

#include "tui/layout.hpp"

namespace {

using tui::Align;
using tui::Attr;
using tui::Buffer;
using tui::Color;
using tui::Constraint;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

using Lines = std::vector<std::string>;

TEST(Layout, SplitsVertically) {
  struct Case {
    std::uint16_t height;
    std::vector<Constraint> constraints;
    std::vector<std::uint16_t> heights;
  };
  const auto len = Constraint::length;
  const auto min = Constraint::min;
  // Where everything fits, Min entries take what the lengths leave: 24 - 3 - 1 = 20. With 11 rows,
  // 9 are left for two Mins, split 5 and 4. With too few rows, earlier entries are served first: 6
  // gives 3, then 3 of the wanted 5, then 0.
  const Case cases[] = {
      {24, {len(3), min(5), len(1)}, {3, 20, 1}},
      {24, {len(3), min(5), len(1), len(1)}, {3, 19, 1, 1}},
      {9, {len(3), min(5), len(1)}, {3, 5, 1}},
      {6, {len(3), min(5), len(1)}, {3, 3, 0}},  // too small: the last ones shrink
      {0, {len(3), min(5)}, {0, 0}},
      {11, {min(2), len(2), min(2)}, {5, 2, 4}},  // the first Min takes the remainder
      {5, {len(2), len(2)}, {2, 2}},              // rows left over stay unused
  };
  for (const Case& c : cases) {
    const std::vector<Rect> rects = tui::split_vertical(Rect{2, 1, 30, c.height}, c.constraints);
    ASSERT_EQ(rects.size(), c.heights.size());
    // The area begins at row 1, and each part must start where the one above ended, with the
    // column and width unchanged.
    std::uint16_t y = 1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i], (Rect{2, y, 30, c.heights[i]})) << c.height << " #" << i;
      y = static_cast<std::uint16_t>(y + c.heights[i]);
    }
  }
}

TEST(Block, DrawsBordersTitleAndInnerArea) {
  Buffer buf(12, 4);
  const Style gold = Style{}.with_fg(Color::hex(0xf9e2af));
  // Between the corners are 10 columns, so the title is cut to its first 10 characters, the
  // leading blank included.
  const tui::Block block{.title = Line(" Title too long "), .border_style = gold};
  block.render(buf.area(), buf);
  EXPECT_EQ(buf.lines(), (Lines{"┌ Title too┐", "│          │", "│          │", "└──────────┘"}));
  EXPECT_EQ(buf.at(0, 0).fg, Color::hex(0xf9e2af));
  EXPECT_EQ(buf.at(3, 0).fg, Color::hex(0xf9e2af));  // the title takes the border's colour
  EXPECT_EQ(block.inner(Rect{0, 0, 12, 4}), (Rect{1, 1, 10, 2}));
  EXPECT_EQ(block.inner(Rect{0, 0, 1, 1}), (Rect{1, 1, 0, 0}));
}

TEST(Block, FillsItsAreaWithItsStyle) {
  Buffer buf(5, 3);
  const Color fill = Color::hex(0x181825);
  tui::Block{.style = Style{}.with_bg(fill)}.render(Rect{0, 0, 5, 3}, buf);
  // Drawn after the block, inside its border. The text sets no background, so both its cell and
  // the blank one beside it keep the fill.
  tui::Paragraph{.lines = {Line("x")}}.render(Rect{1, 1, 3, 1}, buf);
  EXPECT_EQ(buf.at(2, 1).bg, fill);
  EXPECT_EQ(buf.at(1, 1).bg, fill);  // the text keeps the fill below it
}

TEST(Paragraph, ClipsLinesAndAlignsThem) {
  Buffer buf(10, 3);
  // In 8 columns, mid gets (8 - 3) / 2 = 2 blanks before it, rounded down, and right gets 8 - 5 =
  // 3. The fourth line has no row left and is dropped.
  const tui::Paragraph p{.lines = {Line("left"), Line("mid").aligned(Align::Center),
                                   Line("right").aligned(Align::Right), Line("hidden")}};
  p.render(Rect{1, 0, 8, 3}, buf);
  EXPECT_EQ(buf.lines(), (Lines{" left     ", "   mid    ", "    right "}));
  Buffer narrow(6, 1);
  // The width of 3 counts across spans: ab takes 2, so one letter of the second span fits, without
  // the first span's bold.
  tui::Paragraph{.lines = {Line({Span{"ab", Style{}.with(Attr::Bold)}, Span{"cdefgh", {}}})}}
      .render(Rect{1, 0, 3, 1}, narrow);
  EXPECT_EQ(narrow.row_text(0), " abc  ");
  EXPECT_EQ(narrow.at(1, 0).attrs, Attr::Bold);
  EXPECT_EQ(narrow.at(3, 0).attrs, Attr::None);
}

TEST(Paragraph, LineStyleLiesUnderSpanStyles) {
  Buffer buf(4, 1);
  Line line({Span{"a", Style{}.with_fg(Color::hex(1))}, Span{"b", {}}});
  // The span's colour wins over the line's for a, while the line's underline still reaches it.
  line.style = Style{}.with_fg(Color::hex(2)).with(Attr::Underline);
  tui::Paragraph{.lines = {line}}.render(buf.area(), buf);
  EXPECT_EQ(buf.at(0, 0).fg, Color::hex(1));
  EXPECT_EQ(buf.at(1, 0).fg, Color::hex(2));
  EXPECT_EQ(buf.at(0, 0).attrs, Attr::Underline);
}

TEST(Table, LaysCellsInColumnsOfFixedWidth) {
  Buffer buf(16, 3);
  const Style selected = Style{}.with_bg(Color::hex(0x45475a));
  const tui::Table table{
      .rows = {tui::Row{.cells = {Line(" "), Line("A").aligned(Align::Center), Line("B")}},
               tui::Row{.cells = {Line("   1").aligned(Align::Right), Line("toolongtext"),
                                  Line("12").aligned(Align::Right)}},
               tui::Row{.cells = {Line("   2"), Line("x")}, .style = selected}},
      .widths = {5, 4, 4},
  };
  // One blank column separates the cells, so they start at 0, 6 and 11 and need 5 + 1 + 4 + 1 + 4
  // = 15 columns. Only 14 are there, and 12 is aligned in the 3 left.
  table.render(Rect{0, 0, 14, 3}, buf);  // the last column is cut to 3
  EXPECT_EQ(buf.lines(), (Lines{"       A   B    ", "    1 tool  12  ", "   2  x         "}));
  EXPECT_EQ(buf.at(13, 2).bg, Color::hex(0x45475a));  // the row style spans the row
  EXPECT_TRUE(buf.at(14, 2).bg.is_default());         // but not past the table
}

TEST(Clear, BlanksTheAreaUnderAPopUp) {
  Buffer buf(6, 2);
  buf.set_style(buf.area(), Style{}.with_bg(Color::hex(3)));
  buf.put_text(0, 0, "abcdef", {}, 6);
  buf.put_text(0, 1, "日本語", {}, 6);
  // In the second row, columns 1 and 2 cut both 日 (0 and 1) and 本 (2 and 3), so all four columns
  // go blank. Cleared cells lose the background too.
  tui::Clear{}.render(Rect{1, 0, 2, 2}, buf);
  EXPECT_EQ(buf.lines(), (Lines{"a  def", "    語"}));  // 本 loses its cut half
  EXPECT_TRUE(buf.at(1, 0) == tui::Cell{});
  EXPECT_EQ(buf.at(3, 0).bg, Color::hex(3));
}

}  // namespace
