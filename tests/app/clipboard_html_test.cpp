// Clipboard HTML and tab-separated text: escaping and reference decoding,
// the table written for a copy byte for byte, and the reader over HTML as
// other programs write it: spans, references, any letter case, omitted end
// tags, nested tables and broken markup.
#include "app/clipboard_html.hpp"

#include <gtest/gtest.h>

namespace tabrin::app {

// Drives the clipboard code in both directions: HTML strings go through parse_pasted_grid and come
// out as a PastedGrid, and rows of PastedCell go through grid_to_html and grid_to_tsv. Expected
// grids are built with the small helpers cell, link, typed and texts and compared whole. Several
// tests feed what grid_to_html wrote back into the reader, so the writer and the reader have to
// change together. The two PrintTo functions stay outside the unnamed namespace, because
// GoogleTest finds them by argument-dependent lookup and uses them to show a failing grid.
void PrintTo(const PastedCell& cell, std::ostream* os) {
  *os << ::testing::PrintToString(cell.text.str());
  // The formula and the flags appear only when set, so cell("3", "=A1*2") prints as "3" formula
  // "=A1*2" and a plain cell as its quoted text alone.
  if (cell.formula) *os << " formula " << ::testing::PrintToString(*cell.formula);
  if (cell.typed) *os << " typed";
  if (cell.link) *os << " link";
  if (cell.spilled) *os << " spilled";
}

void PrintTo(const PastedGrid& grid, std::ostream* os) {
  *os << "{";
  // Printing the row as a container makes GoogleTest call the PastedCell overload for its
  // elements, so their flags show here too. It cuts long containers short, which keeps the very
  // wide rows below readable.
  for (const auto& row : grid.rows) *os << ::testing::PrintToString(row) << " ";
  // Row and column print as stored, counted from zero: an anchor of B3 shows as 2,1.
  if (grid.anchor) *os << "at " << grid.anchor->row << "," << grid.anchor->col;
  *os << "}";
}

namespace {

using korel_core::Position;

// Text that already looks escaped is escaped again: the & of &lt; becomes &amp;, giving &amp;lt;,
// so that decoding once returns the input. An apostrophe passes unchanged, which fits the
// double-quoted attributes grid_to_html writes.
TEST(HtmlEscape, EntitiesInOrder) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"&lt;", "&amp;lt;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(html_escape(c.text), c.expected);
}

// Decoding is a single pass, so what one reference yields is not read again: &amp;lt; gives &lt;
// and not <. Without a semicolon the longest known name at that point counts: &notin; is one sign,
// but &notit; is the reference &not followed by the text it; and &eacutex; keeps its x; as text.
// An unknown name stays as written.
TEST(DecodeEntities, CharacterReferencesAsBrowsersReadThem) {
  struct Case {
    std::string_view text;
    // The expected bytes are UTF-8. A literal is split after an escape when a hex digit follows,
    // because "\xA0b" would be read as one escape with three digits.
    std::string_view expected;
  };
  // Numeric references to 0, to a surrogate, to anything above 0x10FFFF or to a number too long to
  // hold give U+FFFD. The range 128 to 159 is read as Windows-1252, so 128 is the euro sign
  // U+20AC, while 0x81 has no character there and stays U+0081. A reference with no digits stays
  // text.
  const Case cases[] = {
      {"&lt;b&gt; &quot;q&quot; it&#39;s a&nbsp;b",
       "<b> \"q\" it's a\xC2\xA0"
       "b"},
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"&amp;", "&"},
      {"&&lt;gt;", "&<gt;"},
      {"", ""},
      // numeric, decimal and hexadecimal, the semicolon optional
      {"&#196;pfel", "\xC3\x84pfel"},
      {"&#8722;0.5",
       "\xE2\x88\x92"
       "0.5"},
      {"&#x1F600; &#X1f600;", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
      {"&#65&#x41;B", "AAB"},
      {"&#0; &#xD800; &#xDFFF; &#x110000; &#99999999999999;",
       "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"&#128;&#150;&#x9f;&#x81;", "\xE2\x82\xAC\xE2\x80\x93\xC5\xB8\xC2\x81"},
      {"&#; &#x; &#xg; &# 1", "&#; &#x; &#xg; &# 1"},
      // named, with and without the semicolon
      {"caf&eacute; &Eacute; &copy; &LT;&AMP;", "caf\xC3\xA9 \xC3\x89 \xC2\xA9 <&"},
      {"&copy2024 &notit; &notin; &lt",
       "\xC2\xA9"
       "2024 \xC2\xACit; \xE2\x88\x89 <"},
      {"&hellip;&mdash;&ndash;&euro;&rsquo;&ldquo;&rdquo;&times;&deg;&frac12;",
       "\xE2\x80\xA6\xE2\x80\x94\xE2\x80\x93\xE2\x82\xAC\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"
       "\xC3\x97\xC2\xB0\xC2\xBD"},
      {"&nGt; &CounterClockwiseContourIntegral;", "\xE2\x89\xAB\xE2\x83\x92 \xE2\x88\xB3"},
      {"&unknown; &Eacute &eacutex; & &;", "&unknown; \xC3\x89 \xC3\xA9x; & &;"},
  };
  for (const Case& c : cases) {
    // Adds the input to the failure message, since one loop checks the whole table.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_entities(c.text), c.expected);
  }
}

// The name has to match as a whole and in any letter case, so xa does not answer for a, and the
// first of two equal names wins. Quoted values are stepped over as units: in b="a=1" a='x>y' the a
// inside the first value is not taken for the attribute, and the > does not end the tag.
TEST(ExtractAttr, AttributesAsHtmlReadsThem) {
  struct Case {
    std::string_view tag;
    std::string_view name;
    // An empty string and nullopt mean different things: <td a> has the attribute with an empty
    // value, <td> lacks it, and a value whose quote never closes counts as lacking too.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"<td data-sheets-formula=\"=A1\">", "data-sheets-formula", "=A1"},
      {"<td a=\"1\" a=\"2\">", "a", "1"},
      {"<td a=\"\">", "a", ""},
      {"<td a=\"&amp;\">", "a", "&amp;"},  // not decoded here
      {"<td xa=\"1\">", "a", std::nullopt},
      {"<td A=\"1\">", "a", "1"},
      {"<TD DATA-SHEETS-FORMULA=\"=B2\">", "data-sheets-formula", "=B2"},
      {"<td a='1'>", "a", "1"},
      {"<td a = \"1\">", "a", "1"},
      {"<td a=1 b=2>", "b", "2"},
      {"<td b=\"a=1\" a='x>y'>", "a", "x>y"},
      {"<td a>", "a", ""},
      {"<td a=\"open>", "a", std::nullopt},
      {"<td>", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(extract_attr(c.tag, c.name), c.expected);
  }
}

// Only the text and the formula are given; the flags stay at their defaults, and a helper or test
// that needs one sets it on the result.
PastedCell cell(std::string text, std::optional<std::string> formula = std::nullopt) {
  return PastedCell{std::move(text), std::move(formula)};
}

using Rows = std::vector<std::vector<PastedCell>>;

// A link value's cell: its address, the separator and its label.
PastedCell link(std::string text, std::optional<std::string> formula = std::nullopt) {
  PastedCell out = cell(std::move(text), std::move(formula));
  // The flag, not the byte, is what makes the cell a link. GridToTsv also has an unflagged cell
  // holding 0x1F, and that one is written whole.
  out.link = true;
  return out;
}

// The grid's texts and formulas, the way each is to be written aside.
std::optional<PastedGrid> plain(std::optional<PastedGrid> grid) {
  // A result without a grid passes through, so it can still be compared with a case that expects
  // none.
  if (!grid) return grid;
  for (auto& row : grid->rows) {
    // Only this flag is cleared. Texts, formulas, row lengths and the anchor are left for the
    // comparison.
    for (PastedCell& c : row) c.typed = false;
  }
  return grid;
}

// Rows of plain texts.
Rows texts(std::initializer_list<std::initializer_list<const char*>> rows) {
  Rows out;
  for (const auto& row : rows) {
    // The row is added before its texts, so an empty inner list would give a row with no cells,
    // which is not equal to a row holding one empty text.
    out.emplace_back();
    for (const char* text : row) out.back().push_back(cell(text));
  }
  return out;
}

// Reading needs at least one cell: an empty table, rows without cells and a <td> tag cut off in
// the middle all give no grid. Only the first table counts. A table nested in a cell becomes that
// cell's text, its cells joined by blanks and its rows by line feeds, so x followed by the rows
// n1, n2 and n3 reads as "x\nn1 n2\nn3" and the outer row keeps three cells.
TEST(ParsePastedGrid, ReadsTables) {
  struct Case {
    const char* name;
    // A named reference without its semicolon is treated differently in an attribute: &copy=1
    // inside data-sheets-formula stays as it is, since = follows, whereas decode_entities turns
    // &copy2024 in text into the sign and 2024. A formula that joins strings with & depends on
    // this.
    std::string_view html;
    // Two kinds of absence: nullopt for the whole means no cell was found, while a grid with a
    // nullopt anchor means the table was read but named no source cell, or named it badly, as 3B
    // does.
    std::optional<PastedGrid> expected;
  };
  // Positions covered by a span become empty cells so that columns line up. With m spanning two
  // columns and two rows, the first row is m, empty, 1 and the second starts with two empty cells
  // before its own 2. A rowspan of 0 or 9 stops at the end of its tbody. A colspan of x or 0
  // counts as one, and " +2" counts as two.
  const Case cases[] = {
      {"no table", "<p>text</p>", std::nullopt},
      {"rows without cells", "<table><tr><p>a</p></tr></table>", std::nullopt},
      {"empty table", "<table></table>", std::nullopt},
      {"a table only in a comment", "<!-- <table><tr><td>a</td></tr></table> -->", std::nullopt},
      {"a tag cut off", "<table><tr><td title=\"a", std::nullopt},
      {"closing tag before the table", "</table><table><tr><td>a</td></tr></table>",
       PastedGrid{texts({{"a"}}), std::nullopt}},
      {"anchor and formula",
       "<meta><table data-sheets-source-anchor=\"B3\"><tbody><tr><td "
       "data-sheets-formula=\"=A1&amp;&quot;x&quot;\">1x</td><th>h</th></tr></tbody></table>",
       PastedGrid{Rows{{cell("1x", "=A1&\"x\""), cell("h")}}, Position{2, 1}}},
      {"lower-case anchor letters",
       "<table data-sheets-source-anchor=\"b3\"><tr><td>a</td></tr></table>",
       PastedGrid{texts({{"a"}}), Position{2, 1}}},
      {"anchor that names no cell",
       "<table data-sheets-source-anchor=\"3B\"><tr><td>a</td></tr></table>",
       PastedGrid{texts({{"a"}}), std::nullopt}},
      {"tags removed, text joined, a stray > kept",
       "<table><tr><td>a<b>c</b>d&gt;e>f<span class=\"x\">g</span></td></tr></table>",
       PastedGrid{texts({{"acd>e>fg"}}), std::nullopt}},
      {"a < that starts no tag is text", "<table><tr><td>a < b <3 <</td></tr></table>",
       PastedGrid{texts({{"a < b <3 <"}}), std::nullopt}},
      {"entities, trimmed, &nbsp; kept",
       "<table><tr><td> &amp;lt; &#39;q&#39;&nbsp;</td></tr></table>",
       PastedGrid{texts({{"&lt; 'q'\xC2\xA0"}}), std::nullopt}},
      {"rows of different lengths, empty row skipped",
       "<table>\n<tr><td>1</td><td>2</td></tr>\n<tr></tr>\n<tr><td></td></tr>\n</table>",
       PastedGrid{texts({{"1", "2"}, {""}}), std::nullopt}},
      {"td closed by th", "<table><tr><td>a</th><td>b</td></tr></table>",
       PastedGrid{texts({{"a", "b"}}), std::nullopt}},
      {"rows after the first table are not read",
       "<table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>",
       PastedGrid{texts({{"a"}}), std::nullopt}},
      {"a table with no closing tag ends with the text", "<table><tr><td>a</td></tr><tr><td>b</td>",
       PastedGrid{texts({{"a"}, {"b"}}), std::nullopt}},
      {"unclosed formula attribute swallows the rest",
       "<table><tr><td>a</td><td data-sheets-formula=\"=A1>v</td></tr></table>",
       PastedGrid{texts({{"a"}}), std::nullopt}},
      {"a link is a link",
       "<table><tr><td><a href=\"https://e.org/x?a=1&amp;b=2\">label</a></td></tr></table>",
       PastedGrid{Rows{{cell("label", "=HYPERLINK(\"https://e.org/x?a=1&b=2\",\"label\")")}},
                  std::nullopt}},

      // spans
      {"colspan moves later cells past the covered ones",
       "<table><tr><td colspan=2>merged</td><td>x</td></tr></table>",
       PastedGrid{texts({{"merged", "", "x"}}), std::nullopt}},
      {"rowspan covers the next row's first position",
       "<table><tr><td rowspan=2>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       PastedGrid{texts({{"a", "b"}, {"", "c"}}), std::nullopt}},
      {"both spans, and a row below them",
       "<table><tr><td colspan=\"2\" rowspan=\"2\">m</td><td>1</td></tr><tr><td>2</td></tr>"
       "<tr><td>3</td><td>4</td></tr></table>",
       PastedGrid{texts({{"m", "", "1"}, {"", "", "2"}, {"3", "4"}}), std::nullopt}},
      {"covered positions at a row's end stay empty cells",
       "<table><tr><td>a</td><td colspan=3>b</td></tr><tr><td>c</td><td rowspan=2>d</td></tr>"
       "<tr><td>e</td></tr></table>",
       PastedGrid{texts({{"a", "b", "", ""}, {"c", "d"}, {"e", ""}}), std::nullopt}},
      {"a row holding only covered positions is kept",
       "<table><tr><td rowspan=2>a</td></tr><tr></tr><tr><td>b</td></tr></table>",
       PastedGrid{texts({{"a"}, {""}, {"b"}}), std::nullopt}},
      {"rowspan 0 and a span past its group end with the group",
       "<table><tbody><tr><td rowspan=0>a</td><td rowspan=9>1</td></tr><tr><td>2</td></tr>"
       "</tbody><tbody><tr><td>3</td></tr></tbody></table>",
       PastedGrid{texts({{"a", "1"}, {"", "", "2"}, {"3"}}), std::nullopt}},
      {"spans that are no numbers count one",
       "<table><tr><td colspan=x>a</td><td colspan=0>b</td><td colspan=\" +2\">c</td>"
       "<td rowspan=-1>d</td><td>e</td></tr></table>",
       PastedGrid{texts({{"a", "b", "c", "", "d", "e"}}), std::nullopt}},

      // HTML written unlike tabrin's own
      {"tags in capitals", "<TABLE><TR><TD>a</TD><Th>b</tH></TR></TABLE>",
       PastedGrid{texts({{"a", "b"}}), std::nullopt}},
      {"omitted end tags", "<table><tr><td>a<td>b<tr><td>c</table>",
       PastedGrid{texts({{"a", "b"}, {"c"}}), std::nullopt}},
      {"omitted end tags over laid-out lines",
       "<table>\n  <tr>\n    <td>1\n    <td>2\n  <tr>\n    <td>3\n</table>",
       PastedGrid{texts({{"1", "2"}, {"3"}}), std::nullopt}},
      {"cells outside any row", "<table><td>a<td>b</table>",
       PastedGrid{texts({{"a", "b"}}), std::nullopt}},
      {"a cell closed by its row", "<table><tr><td>a</td><td>b</tr><tr><td>c</td></tr></table>",
       PastedGrid{texts({{"a", "b"}, {"c"}}), std::nullopt}},
      {"> inside quoted attribute values",
       "<table><tr><td title=\"a>b\">x</td><td data-sheets-formula='=1>0'>TRUE</td></tr></table>",
       PastedGrid{Rows{{cell("x"), cell("TRUE", "=1>0")}}, std::nullopt}},
      {"a nested table stays in its cell",
       "<table><tr><td>a</td><td>x<table><tr><td>n1</td><td>n2</td></tr><tr><td>n3</td></tr>"
       "</table></td><td>c</td></tr><tr><td>d</td></tr></table>",
       PastedGrid{texts({{"a", "x\nn1 n2\nn3", "c"}, {"d"}}), std::nullopt}},
      {"line breaks", "<table><tr><td>line1<br>line2<BR/>line3</br>4</td></tr></table>",
       PastedGrid{texts({{"line1\nline2\nline3\n4"}}), std::nullopt}},
      {"references in cells and attributes",
       "<table><tr><td>&#196;pfel</td><td>&#8722;0.5</td><td>caf&eacute; &#x1F600;</td>"
       "<td "
       "data-sheets-formula=\"=&quot;&eacute;&quot;&amp;&quot;&copy=1&quot;\">e</td></tr></table>",
       PastedGrid{
           Rows{{cell("\xC3\x84pfel"),
                 cell("\xE2\x88\x92"
                      "0.5"),
                 cell("caf\xC3\xA9 \xF0\x9F\x98\x80"), cell("e", "=\"\xC3\xA9\"&\"&copy=1\"")}},
           std::nullopt}},
      {"comments, scripts, styles and text outside cells are passed over",
       "<style>td { color: red }</style><script>var t = '<table><tr><td>no';</script>"
       "<table><!--StartFragment--><caption>cap</caption>junk<tr><td>a</td><!-- <td>no</td> -->"
       "</tr><!--EndFragment--></table>",
       PastedGrid{texts({{"a"}}), std::nullopt}},
  };
  // Rows keep their own lengths and are not padded to the widest. A row with neither cells nor
  // covered positions is dropped, but an empty <tr> reached by a rowspan from above is kept as one
  // empty cell, or the rows below it would move up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The typed flag is cleared first because these cases are about positions, texts and formulas;
    // CellsAsOtherProgramsWriteThem checks the flag.
    EXPECT_EQ(plain(parse_pasted_grid(c.html)), c.expected);
  }
}

// No time limit is asserted. A reader that rescans the input for each cell would show up as a test
// that takes far too long.
TEST(ParsePastedGrid, LargeInputsStayLinear) {
  // Each attribute value is over a million characters. Read as a column name, the run of A's is
  // far beyond what a machine integer holds, so the anchor has to be handled without relying on
  // its length; its value is not checked here.
  std::string huge_attr = "<table data-sheets-source-anchor=\"" + std::string(1 << 20, 'A') +
                          "1\"><tr><td data-sheets-formula=\"=" + std::string(1 << 20, 'x') +
                          "\">v</td></tr></table>";
  const auto big = parse_pasted_grid(huge_attr);
  ASSERT_TRUE(big);
  // The formula is the = sign plus 1<<20 letters, hence the added one: nothing is cut off.
  EXPECT_EQ(big->rows.at(0).at(0).formula->size(), (1u << 20) + 1);

  // A row of many <td> cells and no <th> at all.
  std::string wide = "<table><tr>";
  // This makes about 2 MB of markup. Searching to the end for a <th at each of the 200,000 cells
  // would read some 200 billion bytes in all.
  for (int i = 0; i < 200000; ++i) wide += "<td>x</td>";
  wide += "</tr></table>";
  const auto grid = parse_pasted_grid(wide);
  ASSERT_TRUE(grid);
  // Real cells are not capped at the sheet's width; the limit tested next applies to the positions
  // spans cover.
  EXPECT_EQ(grid->rows.at(0).size(), 200000u);
}

TEST(ParsePastedGrid, SpansReachNoFurtherThanTheSheetsColumns) {
  // Each claims a thousand columns and every row below: no position past
  // column Z is ever pasted, so none is made.
  std::string html = "<table><tr>";
  // Taken literally, these spans would ask for 20 million positions in the first row alone and as
  // many again in each row below.
  for (int i = 0; i < 20000; ++i) html += "<td colspan=1000 rowspan=0>x</td>";
  // Neither these rows nor the first has an end tag, so the next <tr> closes them. With the first
  // row this gives 20,001 rows.
  for (int i = 0; i < 20000; ++i) html += "<tr><td>y</td>";
  html += "</table>";
  const auto grid = parse_pasted_grid(html);
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->rows.size(), 20001u);
  // The first cell takes columns A to Z, itself and 25 covered positions. The other 19,999 start
  // past Z, so their colspan is cut to their own position, which makes 20,025.
  EXPECT_EQ(grid->rows[0].size(), 26u + 19999u);
  // Only the first cell's rowspan reaches down here. If the cells past Z carried theirs down too,
  // each of the 20,000 rows would hold 20,025 covered positions.
  EXPECT_EQ(grid->rows[1].size(), 27u) << "26 covered positions, then the row's own cell";
  EXPECT_EQ(grid->rows[1][26].text, "y");
}

// The tag is left open, without its >, so that a test can add attributes before closing it.
const std::string TD = "<td style=\"border:1px solid #cccccc;padding:2px 3px\"";

TEST(GridToHtml, TwoByTwoByteForByteAndBack) {
  const std::vector<std::vector<PastedCell>> rows = {
      {cell("1.5"), cell("3", "=A1*2")},
      {cell("a&b <c> \"d\" 'e'"), cell("")},
  };
  // The empty last cell is still written as a <td>, since leaving it out would shorten the row
  // when it is read back. The formula sits in an attribute and the shown value 3 in the content,
  // so other programs can use the value.
  const std::string expected =
      "<meta charset=\"utf-8\">"
      "<table style=\"border-collapse:collapse;border:none\" data-sheets-source-anchor=\"B3\">\n"
      "<tbody>\n"
      "<tr>" +
      TD + ">1.5</td>" + TD +
      " data-sheets-formula=\"=A1*2\">3</td></tr>\n"
      "<tr>" +
      TD + ">a&amp;b &lt;c&gt; &quot;d&quot; 'e'</td>" + TD +
      "></td></tr>\n"
      "</tbody>\n"
      "</table>";
  const std::string html = grid_to_html(rows, Position{2, 1});
  EXPECT_EQ(html, expected);
  // Besides texts and formula, this holds the reader to returning the anchor and the cells as they
  // went in, without the changes made to tables from elsewhere.
  EXPECT_EQ(parse_pasted_grid(html), (PastedGrid{rows, Position{2, 1}}));
}

TEST(GridToHtml, FormulaTextIsEscaped) {
  const std::vector<std::vector<PastedCell>> rows = {{cell("x", "=\"<&>\"")}};
  const std::string html = grid_to_html(rows, Position{0, 0});
  // A bare quote in the formula would end the attribute right after the = sign, and the rest would
  // be read as further attributes. The search covers the end of the tag too, to show that the
  // value closes where it should.
  EXPECT_NE(html.find(" data-sheets-formula=\"=&quot;&lt;&amp;&gt;&quot;\">x</td>"),
            std::string::npos);
  EXPECT_EQ(parse_pasted_grid(html), (PastedGrid{rows, Position{0, 0}}));
}

TEST(GridToHtml, ALinkIsAnAnchorToItsAddress) {
  // Within the formula a quote is doubled: b=""2""" is b="2" followed by the quote that ends the
  // string. The cell's text below holds the same address with single quotes.
  const std::string formula = "=HYPERLINK(\"https://e.org/x?a=1&b=\"\"2\"\"\",\"<label>\")";
  const std::vector<std::vector<PastedCell>> rows = {
      {link("https://e.org/x?a=1&b=\"2\"\x1f<label>", formula)}};
  const std::string html = grid_to_html(rows, Position{0, 0});
  // The text is split at the separator: the address goes into href and the label becomes the
  // content, each escaped on its own.
  EXPECT_NE(
      html.find("><a href=\"https://e.org/x?a=1&amp;b=&quot;2&quot;\">&lt;label&gt;</a></td>"),
      std::string::npos)
      << html;
  // The separator is internal to the cell's text and must not reach another program.
  EXPECT_EQ(html.find('\x1f'), std::string::npos);
  // The cell comes back as its label with a formula, not as a link value. The formula is the one
  // written, with its doubled quotes, and not one rebuilt from the href, which would spell the
  // quotes differently, as the quote case of OnlyAWholeWebLinkBecomesAHyperlink shows.
  EXPECT_EQ(parse_pasted_grid(html),
            (PastedGrid{Rows{{cell("<label>", formula)}}, Position{0, 0}}));
}

// A field is quoted when it holds a tab, a line feed, a carriage return or a quote, and quotes
// inside are doubled: say "hi" becomes "say ""hi""". Blanks, commas and apostrophes need no
// quotes, because tabs and line feeds are the separators.
TEST(GridToTsv, FieldsQuotedAsSpreadsheetsQuoteThem) {
  struct Case {
    std::vector<std::vector<PastedCell>> rows;
    std::string_view expected;
  };
  // The text is written and the formula ignored; a link gives its label alone. The last case
  // passes no rows at all and gets an empty string.
  const Case cases[] = {
      {{{cell("one")}}, "one"},
      {{{cell("1"), cell("=formula ignored", "=A1")}, {cell("a b"), cell("")}},
       "1\t=formula ignored\na b\t"},
      {{{cell("x\ty"), cell("l1\nl2"), cell("say \"hi\""), cell("cr\rlf")}},
       "\"x\ty\"\t\"l1\nl2\"\t\"say \"\"hi\"\"\"\t\"cr\rlf\""},
      {{{link("https://e.org/x\x1flabel"), cell("it's, fine")}}, "label\tit's, fine"},
      {{{cell("abc\x1f"
              "def"),
         cell("x")}},
       "abc\x1f"
       "def\tx"},
      {{}, ""},
  };
  // Separators stand between fields and rows, with no line feed after the last row. A row that
  // ends in an empty cell therefore ends in a tab, as in "a b\t".
  for (const Case& c : cases) EXPECT_EQ(grid_to_tsv(c.rows), c.expected);
}

}  // namespace
}  // namespace tabrin::app

namespace tabrin::app {
namespace {

// Builds the cell expected from a foreign table when it has no formula and nothing in its markup
// says the value is text.
PastedCell typed(std::string text) {
  PastedCell out = cell(std::move(text));
  out.typed = true;
  return out;
}

// Tables as other programs put them on the clipboard, their attributes as
// they write them, and the cells they give. LibreOffice's and Gnumeric's
// were copied from the programs themselves.
TEST(ParsePastedGrid, CellsAsOtherProgramsWriteThem) {
  struct Case {
    const char* name;
    std::string_view html;
    // The flag is part of what is checked. LibreOffice's 25% with the format @ and the Google
    // Sheets 007, whose data-sheets-value holds a quoted string, are expected without it, so that
    // they stay the texts they were.
    Rows expected;
  };
  // LibreOffice's sdval replaces the shown text only where sdnum names no format: 3.14 becomes
  // 3.14159, but $1,234.50 and 12.50% stay as shown. Formulas with references such as R[0]C[-1]
  // are dropped for the shown value, while =SUM(1,2) has no reference and is kept.
  const Case cases[] = {
      {"LibreOffice: empty cells, line breaks, exact values, a link",
       "<table cellspacing=\"0\" border=\"0\">\n\t<colgroup span=\"4\" width=\"89\"></colgroup>\n"
       "\t<tr>\n\t\t<td height=\"18\" align=\"left\"><br></td>\n"
       "\t\t<td align=\"right\" sdval=\"1234.5\" "
       "sdnum=\"1033;0;[$$-409]#,##0.00;[RED]-[$$-409]#,##0.00\">$1,234.50</td>\n"
       "\t\t<td align=\"right\" sdval=\"0.125\" sdnum=\"1033;0;0.00%\">12.50%</td>\n"
       "\t\t<td align=\"right\" sdval=\"3.14159\" sdnum=\"1033;\">3.14</td>\n\t</tr>\n"
       "\t<tr>\n\t\t<td height=\"34\" align=\"left\">l1<br>l2</td>\n"
       "\t\t<td align=\"left\"><a href=\"https://example.org/x\">https://example.org/x</a></td>\n"
       "\t\t<td align=\"left\" sdnum=\"1033;0;@\">25%</td>\n"
       "\t\t<td align=\"right\" sdval=\"1\" sdnum=\"1033;0;BOOLEAN\">TRUE</td>\n\t</tr>\n</table>",
       Rows{{typed(""), typed("$1,234.50"), typed("12.50%"), typed("3.14159")},
            {typed("l1\nl2"),
             cell("https://example.org/x",
                  "=HYPERLINK(\"https://example.org/x\",\"https://example.org/x\")"),
             cell("25%"), typed("TRUE")}}},
      {"Gnumeric: a minus sign, padded and bracketed amounts",
       "<p></p><table cellspacing=\"0\" cellpadding=\"3\">\n<tr>\n"
       "<td  valign=\"bottom\"  align=\"right\"  style=\" font-size:10pt;\">&#8722;17</td>\n"
       "<td  style=\"\"></td>\n"
       "<td  valign=\"bottom\"  align=\"right\"  style=\" font-size:10pt;\">$1,234.50 </td>\n"
       "<td  valign=\"bottom\"  align=\"left\"  style=\" font-size:10pt;\">a &amp; b &lt; c</td>\n"
       "</tr>\n</table>",
       Rows{{typed("\xE2\x88\x92"
                   "17"),
             typed(""), typed("$1,234.50"), typed("a & b < c")}}},
      {"Google Sheets: R1C1 formulas dropped for their values",
       "<google-sheets-html-origin><style type=\"text/css\"><!--td {border: 1px solid "
       "#cccccc;}br {mso-data-placement:same-cell;}--></style><table xmlns=\"http://www.w3.org/"
       "1999/xhtml\" cellspacing=\"0\" cellpadding=\"0\" dir=\"ltr\" border=\"1\" "
       "style=\"table-layout:fixed;font-size:10pt;font-family:Arial;width:0px;border-collapse:"
       "collapse;border:none\" data-sheets-root=\"1\"><colgroup><col width=\"100\"/></colgroup>"
       "<tbody><tr style=\"height:21px;\"><td style=\"overflow:hidden;padding:2px 3px 2px 3px;"
       "vertical-align:bottom;text-align:right;\" data-sheets-value=\"{&quot;1&quot;:3,&quot;3"
       "&quot;:1.5}\">1.50</td><td data-sheets-value=\"{&quot;1&quot;:3,&quot;3&quot;:2}\">2"
       "</td><td data-sheets-value=\"{&quot;1&quot;:3,&quot;3&quot;:3.5}\" data-sheets-formula="
       "\"=R[0]C[-2]+R[0]C[-1]\">3.50</td><td data-sheets-value=\"{&quot;1&quot;:2,&quot;2&quot;"
       ":&quot;007&quot;}\">007</td><td data-sheets-value=\"{&quot;1&quot;:4,&quot;4&quot;:1}\" "
       "data-sheets-formula=\"=R1C1&gt;1\">TRUE</td><td data-sheets-formula=\"=SUM(1,2)\">3</td>"
       "<td data-sheets-formula=\"=R[0]C[-1]\">3</td></tr></tbody></table>",
       Rows{{typed("1.50"), typed("2"), typed("3.50"), cell("007"), cell("TRUE"),
             cell("3", "=SUM(1,2)"), typed("3")}}},
      {"Excel: percentages, amounts and a pretty-printed cell",
       "<table border=0 cellpadding=0 cellspacing=0 width=128 style='border-collapse:\n"
       " collapse;width:96pt'>\n <tr height=20 style='height:15.0pt'>\n"
       "  <td height=20 class=xl65 align=right width=64 style='height:15.0pt;width:48pt'>25%</td>\n"
       "  <td class=xl66 align=right width=64 style='width:48pt'>-$1,234.50</td>\n"
       "  <td class=xl67 width=64 style='width:48pt'>two\n  lines</td>\n </tr>\n</table>",
       Rows{{typed("25%"), typed("-$1,234.50"), typed("two lines")}}},
      {"GitHub: a link, a code span and blocks in a cell",
       "<table>\n<thead>\n<tr>\n<th>Name</th>\n<th align=\"right\">Size</th>\n<th>Notes</th>\n"
       "</tr>\n</thead>\n<tbody>\n<tr>\n<td><a href=\"https://github.com/o/r\" rel=\"nofollow\">"
       "repo</a></td>\n<td align=\"right\">1,234,567</td>\n<td><code>x</code> and <em>y</em>"
       "</td>\n</tr>\n<tr>\n<td><a href=\"/o/r/blob/main/README.md\">README</a></td>\n"
       "<td align=\"right\">12.50</td>\n<td><ul><li>alpha</li><li>beta</li></ul></td>\n</tr>\n"
       "</tbody>\n</table>",
       Rows{{typed("Name"), typed("Size"), typed("Notes")},
            {cell("repo", "=HYPERLINK(\"https://github.com/o/r\",\"repo\")"), typed("1,234,567"),
             typed("x and y")},
            {typed("README"), typed("12.50"), typed("alpha\nbeta")}}},
      {"pandoc: pretty-printed cells and paragraphs",
       "<table>\n<thead>\n<tr class=\"header\">\n<th style=\"text-align: right;\">n</th>\n"
       "<th>text</th>\n</tr>\n</thead>\n<tbody>\n<tr class=\"odd\">\n"
       "<td style=\"text-align: right;\">\n    12.50\n</td>\n"
       "<td><p>para one</p>\n<p>para two</p></td>\n</tr>\n</tbody>\n</table>",
       Rows{{typed("n"), typed("text")}, {typed("12.50"), typed("para one\npara two")}}},
      {"Wikipedia as a browser copies it",
       "<meta charset='utf-8'><table class=\"wikitable sortable\"><tbody><tr><th>Country</th>"
       "<th>Population</th></tr><tr><td><span class=\"flagicon\"><img alt=\"\" src=\"x.png\">"
       "&nbsp;</span><a href=\"/wiki/France\" title=\"France\">France</a></td><td>68,373,433"
       "<sup id=\"cite_ref-1\" class=\"reference\"><a href=\"#cite_note-1\">[1]</a></sup></td>"
       "</tr><tr><td><a href=\"mailto:x@e.org\">mail</a></td><td>&#8722;1,000</td></tr></tbody>"
       "</table>",
       Rows{{typed("Country"), typed("Population")},
            {typed("\xC2\xA0"
                   "France"),
             typed("68,373,433[1]")},
            {cell("mail", "=HYPERLINK(\"mailto:x@e.org\",\"mail\")"), typed("\xE2\x88\x92"
                                                                            "1,000")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid = parse_pasted_grid(c.html);
    // A fatal check, because the lines below dereference grid. It leaves the whole test, so the
    // cases after a failing one do not run.
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->rows, c.expected);
    // The Google Sheets table has other data-sheets attributes but no source anchor, and those
    // must not be taken for one.
    EXPECT_FALSE(grid->anchor);
  }
}

// Blanks, tabs and line feeds collapse to one blank, which vanishes at either end and beside a
// line break. References are decoded before this, so &#32;&#32;&#10; collapses as well, while
// &nbsp; is a different character and stays.
TEST(ParsePastedGrid, WhiteSpaceAsHtmlLaysItOut) {
  struct Case {
    const char* name;
    std::string_view cell_html;
    std::string_view text;
  };
  // The end of a block gives a line break only if more text follows: two div elements and "three"
  // make three lines, and a cell holding nothing but breaks is empty.
  const Case cases[] = {
      {"runs collapse", "a \t\n  b", "a b"},
      {"trimmed at both ends", "\n    12.50\n", "12.50"},
      {"a line break, and the source line after it", "l1<br>\n   l2", "l1\nl2"},
      {"blanks around a line break", "l1 <br> l2", "l1\nl2"},
      {"only white space and line breaks", " <br>\n<br/> ", ""},
      {"&nbsp; stays", "&nbsp;a&nbsp;&nbsp;b",
       "\xC2\xA0"
       "a\xC2\xA0\xC2\xA0"
       "b"},
      {"referenced blanks collapse too", "a&#32;&#32;&#10;b", "a b"},
      {"blocks end with a line break", "<div>one</div><div>two</div>three", "one\ntwo\nthree"},
      {"headings and paragraphs", "<h2>Title</h2>\n<p>text</p>", "Title\ntext"},
      {"inline tags join", "a<b>b</b> <i>c</i>", "ab c"},
      {"a link among text is its label", "see <a href=\"https://e.org\">this</a>", "see this"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid =
        parse_pasted_grid("<table><tr><td>" + std::string(c.cell_html) + "</td></tr></table>");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->rows.at(0).at(0).text, c.text);
    // Holds for the last case as well: a link with other text beside it adds its label to the text
    // and makes no formula.
    EXPECT_FALSE(grid->rows[0][0].formula);
  }
}

// The link has to be the cell's whole content, apart from blanks around it, and its address has to
// start with http, https or mailto in any letter case. A second link, or text after the first,
// rules the formula out even when both addresses are the same.
TEST(ParsePastedGrid, OnlyAWholeWebLinkBecomesAHyperlink) {
  struct Case {
    const char* name;
    std::string_view cell_html;
    // With nullopt the cell keeps its label as text and the address is dropped.
    std::optional<std::string> formula;
  };
  // An address is cut at each quote, and the quote goes in as '"' joined with &. For ?q="x" this
  // gives the piece up to q=, a quote, x, a quote and an empty last piece, which is why the
  // expected formula ends its address with &"". Blanks around the address are removed, but its
  // capitals are kept.
  const Case cases[] = {
      {"https", "<a href=\"https://e.org/a\">A</a>", "=HYPERLINK(\"https://e.org/a\",\"A\")"},
      {"http in capitals, blanks around", " <A HREF=' HTTP://e.org '><b>bold</b> A</A> ",
       "=HYPERLINK(\"HTTP://e.org\",\"bold A\")"},
      {"a quote in the address", "<a href=\"https://e.org/?q=&quot;x&quot;\">q</a>",
       "=HYPERLINK(\"https://e.org/?q=\"&'\"'&\"x\"&'\"'&\"\",\"q\")"},
      {"mailto", "<a href=\"mailto:a@e.org\">a</a>", "=HYPERLINK(\"mailto:a@e.org\",\"a\")"},
      {"a relative address", "<a href=\"/wiki/x\">x</a>", std::nullopt},
      {"javascript", "<a href=\"javascript:alert(1)\">x</a>", std::nullopt},
      {"file", "<a href=\"file:///etc/passwd\">x</a>", std::nullopt},
      {"text after the link", "<a href=\"https://e.org\">x</a> y", std::nullopt},
      {"two links", "<a href=\"https://e.org\">x</a><a href=\"https://e.org\">y</a>", std::nullopt},
      {"an anchor without an address", "<a name=\"x\">x</a>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid =
        parse_pasted_grid("<table><tr><td>" + std::string(c.cell_html) + "</td></tr></table>");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->rows.at(0).at(0).formula, c.formula);
  }
}

// The source anchor marks a table as tabrin's own, and white space in it is then content: double
// blanks, blanks at the ends and empty lines come back, where the same cells in another table
// would be collapsed and trimmed.
TEST(ParsePastedGrid, TablesTabrinWroteKeepTheirTextsAsWritten) {
  // The text &nbsp; is five letters and signs typed by a user, not a no-break space; it survives
  // because its & is escaped on writing and decoded once on reading.
  const Rows rows = {{cell("  two  spaces "), cell("l1\nl2\n"), cell("1,234"), cell("\n\nx\n\n")},
                     {cell("a\rb"), cell("&nbsp;"), cell(" "), cell("x", "=A1")}};
  const std::string html = grid_to_html(rows, Position{0, 0});
  // A line feed is written as <br> plus a raw line feed, and the reader has to count the pair as
  // one. The text l1, l2 with a line feed after each must come back with two, not four.
  EXPECT_NE(html.find(">l1<br>\nl2<br>\n</td>"), std::string::npos) << html;
  EXPECT_EQ(parse_pasted_grid(html), (PastedGrid{rows, Position{0, 0}}));
  // As the last release wrote a line break: a raw line feed.
  EXPECT_EQ(parse_pasted_grid("<table data-sheets-source-anchor=\"A1\"><tr><td>l1\nl2 </td>"
                              "</tr></table>"),
            (PastedGrid{texts({{"l1\nl2 "}}), Position{0, 0}}));
}

TEST(ParsePastedGrid, ScriptsEndOnlyAtTheirWholeEndTag) {
  // If </scriptx> ended the script, the table inside the string would be the first one and "no"
  // would be read. Blanks or a slash after the name do end it, as </script > and </style/> show.
  const auto grid = parse_pasted_grid(
      "<script>var s = '</scriptx><table><tr><td>no</td></tr></table>';</script >"
      "<style>p{}</style/><table><tr><td>yes</td></tr></table>");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rows.at(0).at(0).text, "yes");
}

TEST(GridToHtml, SpilledMembersAreSentMarked) {
  PastedCell member = cell("2");
  member.spilled = true;
  // The formula in the first row fills both cells; the second holds only a value and the flag,
  // since it has no formula of its own.
  const Rows rows = {{cell("1", "=SEQUENCE(2)")}, {member}};
  const std::string html = grid_to_html(rows, Position{0, 0});
  // The mark is an attribute without a value, so the reader has to go by its presence, not by its
  // content.
  EXPECT_NE(html.find(" data-tabrin-spilled>2</td>"), std::string::npos) << html;
  EXPECT_EQ(parse_pasted_grid(html), (PastedGrid{rows, Position{0, 0}}));
  // Tab-separated text has no place for the mark, so a spilled cell is sent as its value like the
  // others.
  EXPECT_EQ(grid_to_tsv(rows), "1\n2");
}

}  // namespace
}  // namespace tabrin::app
