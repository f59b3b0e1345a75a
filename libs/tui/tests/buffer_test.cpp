// The cell buffer: text put in and clipped, control characters replaced,
// wide characters and combining marks, styles patched.
#include "tui/buffer.hpp"

#include <gtest/gtest.h>

#include "tui/width.hpp"

namespace {

using tui::Attr;
using tui::Buffer;
using tui::Color;
using tui::Style;

// Checks the cell buffer and the style rules it builds on, by putting text into small buffers and
// reading rows and cells back. The tables give the input next to the full expected row, padding
// included, so a stray write anywhere in the row shows up. The column returned by put_text is
// checked as well, since callers can go on writing from it.
TEST(Buffer, PutTextClipsAtTheWidthAndTheEdge) {
  struct Case {
    std::uint16_t x;
    std::uint16_t max_width;
    std::string text;
    std::string row;
    std::uint16_t end;
  };
  // Fields are start column, width limit, text, expected row and returned column. Starting at 2
  // with limit 3 fills columns 2 to 4 and returns 5.
  const Case cases[] = {
      {0, 10, "hello", "hello     ", 5},
      {2, 3, "hello", "  hel     ", 5},
      {7, 10, "hello", "       hel", 10},  // the right edge
      {9, 1, "hi", "         h", 10},
      {10, 5, "hi", "          ", 10},  // past the edge: nothing
      {0, 0, "hi", "          ", 0},
  };
  for (const Case& c : cases) {
    Buffer buf(10, 1);
    EXPECT_EQ(buf.put_text(c.x, 0, c.text, {}, c.max_width), c.end) << c.text;
    EXPECT_EQ(buf.row_text(0), c.row);
  }
  Buffer buf(4, 2);
  EXPECT_EQ(buf.put_text(0, 2, "below", {}, 4), 0);  // below the last row
  EXPECT_EQ(buf.lines(), (std::vector<std::string>{"    ", "    "}));
}

TEST(Buffer, ControlCharactersNeverReachACell) {
  struct Case {
    std::string text;
    std::string row;
  };
  // Some literals are split because a hex escape takes in as many hex digits as follow: a b right
  // after \x9b would become part of the escape.
  const Case cases[] = {
      {"\x1b]52;c;aGk=\x07", "␛]52;c;aGk=␇"},  // an OSC 52 clipboard write
      {"\x1b[2J", "␛[2J"},
      {"a\x9b"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // a lone 0x9b byte
      {"a\xC2\x9b"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // U+009B, the C1 CSI
      {"\r\n\t\x7f", "␍␊␉␡"},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    Buffer buf(16, 1);
    buf.put_text(0, 0, c.text, {}, 16);
    std::string row = buf.row_text(0);
    // Removes the padding up to 16 columns, so the table need not spell it out.
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.row);
    // Independent of the expected rows: no byte in the C0 range and no DEL may come out, whatever
    // substitute was chosen.
    for (const char ch : buf.row_text(0)) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_FALSE(b < 0x20 || b == 0x7F) << "control byte in a cell";
    }
  }
}

TEST(Buffer, WideCharactersTakeTwoCellsAndStayWhole) {
  Buffer buf(6, 1);
  // Two columns for each wide character and one for x make 5. The second cell of a pair has width
  // 0.
  EXPECT_EQ(buf.put_text(0, 0, "日本x", {}, 6), 5);
  EXPECT_EQ(buf.row_text(0), "日本x ");
  EXPECT_EQ(buf.at(0, 0).width, 2);
  EXPECT_EQ(buf.at(1, 0).width, 0);
  // Overwriting either half blanks the other, so half a character is never left behind.
  buf.put_text(1, 0, "a", {}, 1);  // over the second half of 日
  EXPECT_EQ(buf.row_text(0), " a本x ");
  buf.put_text(2, 0, "b", {}, 1);  // over the first half of 本
  EXPECT_EQ(buf.row_text(0), " ab x ");
  Buffer edge(3, 1);
  // After a one column is left, too few for a wide character. The cell stays blank, yet the
  // returned column is 2, the end of the limit.
  EXPECT_EQ(edge.put_text(0, 0, "a日", {}, 2), 2);  // no room for the second half
  EXPECT_EQ(edge.row_text(0), "a  ");
}

TEST(Buffer, CombiningMarksJoinTheirBaseAndFormatCharactersAreDropped) {
  Buffer buf(4, 1);
  // The accent shares the cell of its base, so the two characters after it and before it take
  // columns 1 and 0 and the end is 2.
  EXPECT_EQ(buf.put_text(0, 0, "e\xCC\x81x", {}, 4), 2);  // e + U+0301
  EXPECT_EQ(buf.at(0, 0).symbol(), "e\xCC\x81");
  EXPECT_EQ(buf.row_text(0), "e\xCC\x81x  ");
  Buffer bidi(4, 1);
  bidi.put_text(0, 0,
                "a\xE2\x80\xAE"
                "b\xE2\x80\x8D",
                {}, 4);  // U+202E, U+200D
  // Both format characters vanish without using a cell, so b lands right after a.
  EXPECT_EQ(bidi.row_text(0), "ab  ");
}

TEST(Width, FollowsEastAsianWidthAndCategories) {
  EXPECT_EQ(tui::char_width(U'a'), 1);
  EXPECT_EQ(tui::char_width(U'日'), 2);
  EXPECT_EQ(tui::char_width(U'Ａ'), 2);  // fullwidth
  EXPECT_EQ(tui::char_width(U'\U0001F600'), 2);
  EXPECT_EQ(tui::char_width(0x0301), 0);
  EXPECT_EQ(tui::char_width(0x200B), -1);
  EXPECT_EQ(tui::char_width(U'é'), 1);
  EXPECT_EQ(tui::char_width(U'…'), 1);
  // 1 for a, 2 for the wide character, 0 for the accent and 1 for the escape byte make 4.
  EXPECT_EQ(tui::text_width("a日\xCC\x81\x1b"), 4u);
}

TEST(Buffer, StylesPatchCells) {
  Buffer buf(4, 1);
  const Color red = Color::hex(0xff0000), blue = Color::hex(0x0000ff);
  buf.set_style(buf.area(), Style{}.with_bg(blue).with(Attr::Bold));
  // Sets no background, so blue stays, and removes Bold while adding Italic.
  buf.put_text(1, 0, "x", Style{}.with_fg(red).with(Attr::Italic).without(Attr::Bold), 1);
  EXPECT_EQ(buf.at(0, 0).bg, blue);
  EXPECT_EQ(buf.at(0, 0).attrs, Attr::Bold);
  EXPECT_EQ(buf.at(1, 0).fg, red);
  EXPECT_EQ(buf.at(1, 0).bg, blue);  // kept from below
  EXPECT_EQ(buf.at(1, 0).attrs, Attr::Italic);
  // Reaches far past the 4 by 1 buffer; only the cell at column 3 is there to be changed.
  buf.set_style(tui::Rect{3, 0, 9, 9}, Style{}.with_fg(red));  // clipped to the buffer
  EXPECT_EQ(buf.at(3, 0).fg, red);
  buf.clear(tui::Rect{0, 0, 2, 1});
  EXPECT_TRUE(buf.at(1, 0) == tui::Cell{});
}

TEST(Style, PatchingLetsTheUpperStyleWin) {
  const Style base = Style{}.with_fg(Color::hex(1)).with(Attr::Bold | Attr::Dim);
  const Style over = Style{}.with_bg(Color::hex(2)).with(Attr::Italic).without(Attr::Dim);
  // The foreground comes from base because over sets none. Dim, added by base and removed by over,
  // moves from the added set to the removed one, and Bold and Italic add up.
  const Style s = base.patched(over);
  EXPECT_EQ(s.fg, Color::hex(1));
  EXPECT_EQ(s.bg, Color::hex(2));
  EXPECT_EQ(s.add, Attr::Bold | Attr::Italic);
  EXPECT_EQ(s.remove, Attr::Dim);
  EXPECT_TRUE(Color().is_default());
  // Black is a color of its own, distinct from leaving the terminal's default in place.
  EXPECT_FALSE(Color::rgb(0, 0, 0).is_default());
}

}  // namespace
