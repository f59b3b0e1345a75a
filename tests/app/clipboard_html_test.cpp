// Clipboard HTML and tab-separated text: escaping and reference decoding,
// the table written for a copy byte for byte, and the reader over HTML as
// other programs write it: spans, references, any letter case, omitted end
// tags, nested tables and broken markup.
#include "app/clipboard_html.hpp"

#include <gtest/gtest.h>

namespace tabrin::app {

void PrintTo(const PastedCell& cell, std::ostream* os) {
  *os << ::testing::PrintToString(cell.text.str());
  if (cell.formula) *os << " formula " << ::testing::PrintToString(*cell.formula);
  if (cell.typed) *os << " typed";
  if (cell.link) *os << " link";
  if (cell.spilled) *os << " spilled";
}

void PrintTo(const PastedGrid& grid, std::ostream* os) {
  *os << "{";
  for (const auto& row : grid.rows) *os << ::testing::PrintToString(row) << " ";
  if (grid.anchor) *os << "at " << grid.anchor->row << "," << grid.anchor->col;
  *os << "}";
}

namespace {

using korel_core::Position;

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

TEST(DecodeEntities, CharacterReferencesAsBrowsersReadThem) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"&lt;b&gt; &quot;q&quot; it&#39;s a&nbsp;b", "<b> \"q\" it's a\xC2\xA0" "b"},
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
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_entities(c.text), c.expected);
  }
}

TEST(ExtractAttr, AttributesAsHtmlReadsThem) {
  struct Case {
    std::string_view tag;
    std::string_view name;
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

PastedCell cell(std::string text, std::optional<std::string> formula = std::nullopt) {
  return PastedCell{std::move(text), std::move(formula)};
}

using Rows = std::vector<std::vector<PastedCell>>;

// A link value's cell: its address, the separator and its label.
PastedCell link(std::string text, std::optional<std::string> formula = std::nullopt) {
  PastedCell out = cell(std::move(text), std::move(formula));
  out.link = true;
  return out;
}

// The grid's texts and formulas, the way each is to be written aside.
std::optional<PastedGrid> plain(std::optional<PastedGrid> grid) {
  if (!grid) return grid;
  for (auto& row : grid->rows) {
    for (PastedCell& c : row) c.typed = false;
  }
  return grid;
}

// Rows of plain texts.
Rows texts(std::initializer_list<std::initializer_list<const char*>> rows) {
  Rows out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (const char* text : row) out.back().push_back(cell(text));
  }
  return out;
}

TEST(ParsePastedGrid, ReadsTables) {
  struct Case {
    const char* name;
    std::string_view html;
    std::optional<PastedGrid> expected;
  };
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
       "<td data-sheets-formula=\"=&quot;&eacute;&quot;&amp;&quot;&copy=1&quot;\">e</td></tr></table>",
       PastedGrid{Rows{{cell("\xC3\x84pfel"),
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain(parse_pasted_grid(c.html)), c.expected);
  }
}

TEST(ParsePastedGrid, LargeInputsStayLinear) {
  std::string huge_attr = "<table data-sheets-source-anchor=\"" + std::string(1 << 20, 'A') +
                          "1\"><tr><td data-sheets-formula=\"=" + std::string(1 << 20, 'x') +
                          "\">v</td></tr></table>";
  const auto big = parse_pasted_grid(huge_attr);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->rows.at(0).at(0).formula->size(), (1u << 20) + 1);

  // A row of many <td> cells and no <th> at all.
  std::string wide = "<table><tr>";
  for (int i = 0; i < 200000; ++i) wide += "<td>x</td>";
  wide += "</tr></table>";
  const auto grid = parse_pasted_grid(wide);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rows.at(0).size(), 200000u);
}

TEST(ParsePastedGrid, SpansReachNoFurtherThanTheSheetsColumns) {
  // Each claims a thousand columns and every row below: no position past
  // column Z is ever pasted, so none is made.
  std::string html = "<table><tr>";
  for (int i = 0; i < 20000; ++i) html += "<td colspan=1000 rowspan=0>x</td>";
  for (int i = 0; i < 20000; ++i) html += "<tr><td>y</td>";
  html += "</table>";
  const auto grid = parse_pasted_grid(html);
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->rows.size(), 20001u);
  EXPECT_EQ(grid->rows[0].size(), 26u + 19999u);
  EXPECT_EQ(grid->rows[1].size(), 27u) << "26 covered positions, then the row's own cell";
  EXPECT_EQ(grid->rows[1][26].text, "y");
}

const std::string TD = "<td style=\"border:1px solid #cccccc;padding:2px 3px\"";

TEST(GridToHtml, TwoByTwoByteForByteAndBack) {
  const std::vector<std::vector<PastedCell>> rows = {
      {cell("1.5"), cell("3", "=A1*2")},
      {cell("a&b <c> \"d\" 'e'"), cell("")},
  };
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
  EXPECT_EQ(parse_pasted_grid(html), (PastedGrid{rows, Position{2, 1}}));
}

TEST(GridToHtml, FormulaTextIsEscaped) {
  const std::vector<std::vector<PastedCell>> rows = {{cell("x", "=\"<&>\"")}};
  const std::string html = grid_to_html(rows, Position{0, 0});
  EXPECT_NE(html.find(" data-sheets-formula=\"=&quot;&lt;&amp;&gt;&quot;\">x</td>"),
            std::string::npos);
  EXPECT_EQ(parse_pasted_grid(html), (PastedGrid{rows, Position{0, 0}}));
}

TEST(GridToHtml, ALinkIsAnAnchorToItsAddress) {
  const std::string formula = "=HYPERLINK(\"https://e.org/x?a=1&b=\"\"2\"\"\",\"<label>\")";
  const std::vector<std::vector<PastedCell>> rows = {
      {link("https://e.org/x?a=1&b=\"2\"\x1f<label>", formula)}};
  const std::string html = grid_to_html(rows, Position{0, 0});
  EXPECT_NE(
      html.find("><a href=\"https://e.org/x?a=1&amp;b=&quot;2&quot;\">&lt;label&gt;</a></td>"),
      std::string::npos)
      << html;
  EXPECT_EQ(html.find('\x1f'), std::string::npos);
  EXPECT_EQ(parse_pasted_grid(html),
            (PastedGrid{Rows{{cell("<label>", formula)}}, Position{0, 0}}));
}

TEST(GridToTsv, FieldsQuotedAsSpreadsheetsQuoteThem) {
  struct Case {
    std::vector<std::vector<PastedCell>> rows;
    std::string_view expected;
  };
  const Case cases[] = {
      {{{cell("one")}}, "one"},
      {{{cell("1"), cell("=formula ignored", "=A1")}, {cell("a b"), cell("")}},
       "1\t=formula ignored\na b\t"},
      {{{cell("x\ty"), cell("l1\nl2"), cell("say \"hi\""), cell("cr\rlf")}},
       "\"x\ty\"\t\"l1\nl2\"\t\"say \"\"hi\"\"\"\t\"cr\rlf\""},
      {{{link("https://e.org/x\x1flabel"), cell("it's, fine")}}, "label\tit's, fine"},
      {{{cell("abc\x1f" "def"), cell("x")}}, "abc\x1f" "def\tx"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(grid_to_tsv(c.rows), c.expected);
}

}  // namespace
}  // namespace tabrin::app
