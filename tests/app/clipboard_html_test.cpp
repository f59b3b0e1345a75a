// Clipboard HTML and tab-separated text: escaping and entity decoding, the
// table written for a copy byte for byte, and the reader over well-formed
// and broken HTML from other programs.
#include "app/clipboard_html.hpp"

#include <gtest/gtest.h>

namespace tabrin::app {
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

TEST(DecodeEntities, AmpLast) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"&lt;b&gt; &quot;q&quot; it&#39;s a&nbsp;b", "<b> \"q\" it's a b"},
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"&amp;", "&"},
      {"&copy; &#65; &#x41; &LT; &lt &", "&copy; &#65; &#x41; &LT; &lt &"},
      {"&&lt;gt;", "&<gt;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_entities(c.text), c.expected);
  }
}

TEST(ExtractAttr, PlainCaseSensitiveSearch) {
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
      {"<td xa=\"1\">", "a", "1"},
      {"<td A=\"1\">", "a", std::nullopt},
      {"<td a='1'>", "a", std::nullopt},
      {"<td a = \"1\">", "a", std::nullopt},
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

TEST(ParsePastedGrid, ReadsTables) {
  struct Case {
    const char* name;
    std::string_view html;
    std::optional<PastedGrid> expected;
  };
  using Rows = std::vector<std::vector<PastedCell>>;
  const Case cases[] = {
      {"no table", "<p>text</p>", std::nullopt},
      {"no closing table", "<table><tr><td>a</td></tr>", std::nullopt},
      {"capital letters", "<TABLE><TR><TD>a</TD></TR></TABLE>", std::nullopt},
      {"rows without cells", "<table><tr><p>a</p></tr></table>", std::nullopt},
      {"empty table", "<table></table>", std::nullopt},
      {"closing tag before the table", "</table><table><tr><td>a</td></tr></table>",
       PastedGrid{Rows{{cell("a")}}, std::nullopt}},
      {"anchor and formula",
       "<meta><table data-sheets-source-anchor=\"B3\"><tbody><tr><td "
       "data-sheets-formula=\"=A1&amp;&quot;x&quot;\">1x</td><th>h</th></tr></tbody></table>",
       PastedGrid{Rows{{cell("1x", "=A1&\"x\""), cell("h")}}, Position{2, 1}}},
      {"lower-case anchor letters",
       "<table data-sheets-source-anchor=\"b3\"><tr><td>a</td></tr></table>",
       PastedGrid{Rows{{cell("a")}}, Position{2, 1}}},
      {"anchor that names no cell",
       "<table data-sheets-source-anchor=\"3B\"><tr><td>a</td></tr></table>",
       PastedGrid{Rows{{cell("a")}}, std::nullopt}},
      {"tags removed, text joined", "<table><tr><td>a<br>b<b>c</b>d&gt;e>f</td></tr></table>",
       PastedGrid{Rows{{cell("abcd>ef")}}, std::nullopt}},
      {"entities, no trimming", "<table><tr><td> &amp;lt; &#39;q&#39;&nbsp;</td></tr></table>",
       PastedGrid{Rows{{cell(" &lt; 'q' ")}}, std::nullopt}},
      {"rows of different lengths, empty row skipped",
       "<table>\n<tr><td>1</td><td>2</td></tr>\n<tr></tr>\n<tr><td></td></tr>\n</table>",
       PastedGrid{Rows{{cell("1"), cell("2")}, {cell("")}}, std::nullopt}},
      {"td closed by th", "<table><tr><td>a</th><td>b</td></tr></table>",
       PastedGrid{Rows{{cell("a"), cell("b")}}, std::nullopt}},
      {"missing closing cell tag ends the row",
       "<table><tr><td>a</td><td>b</tr><tr><td>c</td></tr></table>",
       PastedGrid{Rows{{cell("a")}, {cell("c")}}, std::nullopt}},
      {"cell tag without >", "<table><tr><td>a</td><td</tr></table>",
       PastedGrid{Rows{{cell("a")}}, std::nullopt}},
      {"missing closing row tag ends the rows", "<table><tr><td>a</td></tr><tr><td>b</td></table>",
       PastedGrid{Rows{{cell("a")}}, std::nullopt}},
      {"rows after the first closing table are not read",
       "<table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>",
       PastedGrid{Rows{{cell("a")}}, std::nullopt}},
      {"unclosed formula attribute", "<table><tr><td data-sheets-formula=\"=A1>v</td></tr></table>",
       PastedGrid{Rows{{cell("v")}}, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_pasted_grid(c.html), c.expected);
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

const std::string TD = "<td style=\"border:1px solid #cccccc;padding:2px 3px\"";

TEST(GridToHtml, TwoByTwoByteForByteAndBack) {
  const std::vector<std::vector<PastedCell>> rows = {
      {cell("1.5"), cell("3", "=A1*2")},
      {cell("a&b <c> \"d\" 'e'"), cell("")},
  };
  const std::string expected =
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

TEST(GridToTsv, TabsAndNewlinesOnly) {
  struct Case {
    std::vector<std::vector<PastedCell>> rows;
    std::string_view expected;
  };
  const Case cases[] = {
      {{{cell("one")}}, "one"},
      {{{cell("1"), cell("=formula ignored", "=A1")}, {cell("a\tb"), cell("")}},
       "1\t=formula ignored\na\tb\t"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(grid_to_tsv(c.rows), c.expected);
}

}  // namespace
}  // namespace tabrin::app
