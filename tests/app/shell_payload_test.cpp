// Recognising command output as JSON, JSON lines, tab- and comma-separated
// text or plain lines, and building only the cells a paste can reach.
#include "app/shell_payload.hpp"

#include <gtest/gtest.h>

namespace tabrin::app::shell {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reduces a grid to its texts for comparison and checks on the way that command output yields
// plain cells: no formula and no anchor. These are EXPECTs because an ASSERT cannot stand in a
// function that returns a value.
Rows texts(const PastedGrid& grid) {
  Rows rows;
  for (const auto& row : grid.rows) {
    auto& out = rows.emplace_back();
    for (const PastedCell& cell : row) {
      EXPECT_FALSE(cell.formula);
      out.push_back(cell.text.str());
    }
  }
  EXPECT_FALSE(grid.anchor);
  return rows;
}

TEST(DetectPayload, RecognisesEachForm) {
  struct Case {
    const char* name;
    std::string_view output;
    std::optional<Rows> expected;
  };
  // The cases show the order of the readers: one JSON value, then JSON lines, then tabs or commas,
  // then plain lines under a "value" header. Tabs win a tie with commas on the first non-blank
  // line. With more commas, tabs still win if every line has as many of them: "a,b,c\td" alone is
  // split at its tab, but followed by "1,2,3", which has none, the text is read as CSV. A CSV with
  // broken quotes falls back to plain lines.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"blank lines", " \n\n\t\r\n\xC2\xA0\n", std::nullopt},
      {"object", "{\"a\":1,\"b\":\"x\"}", Rows{{"a", "b"}, {"1", "x"}}},
      {"array of objects, keys from the first",
       "[{\"a\":1,\"b\":2},{\"b\":3,\"c\":4},{\"a\":null}]",
       Rows{{"a", "b"}, {"1", "2"}, {"", "3"}, {"", ""}}},
      {"nested values as compact JSON, numbers as written",
       "{\"n\":1.50,\"l\":[1, 2],\"o\":{\"k\" : true},\"s\":\"a\\tb\"}",
       Rows{{"n", "l", "o", "s"}, {"1.50", "[1,2]", "{\"k\":true}", "a\tb"}}},
      {"repeated key: the first pair wins", "{\"a\":1,\"a\":2}", Rows{{"a", "a"}, {"1", "1"}}},
      {"array of plain values", "[1, \"two\", true, null, 1.0]",
       Rows{{"value"}, {"1"}, {"two"}, {"true"}, {""}, {"1.0"}}},
      {"pretty-printed JSON", "\n  {\n    \"a\": [1]\n  }\n", Rows{{"a"}, {"[1]"}}},
      {"empty array", "[]", Rows{{"value"}, {"[]"}}},
      {"empty object", "{}\n", Rows{{"value"}, {"{}"}}},
      // No JSON grid: the text goes on to the other readers, here the CSV one.
      {"object without keys first", "[{},{\"a\":1}]", Rows{{"[{}", "{\"a\":1}]"}}},
      {"array mixing objects", "[{\"a\":1},2]", Rows{{"[{\"a\":1}", "2]"}}},
      {"array of arrays", "[[1,2],[3,4]]", Rows{{"[[1", "2]", "[3", "4]]"}}},
      {"array of arrays, one element", "[[1]]", Rows{{"value"}, {"[[1]]"}}},
      {"JSON lines", "{\"a\":1,\"b\":2}\n{\"a\":3}\n", Rows{{"a", "b"}, {"1", "2"}, {"3", ""}}},
      {"JSON lines with blank lines and CRLF", "{\"a\":1}\r\n\r\n  {\"a\":2}  \r\n",
       Rows{{"a"}, {"1"}, {"2"}}},
      {"one JSON line with trailing text", "{\"a\":1} x", Rows{{"value"}, {"{\"a\":1} x"}}},
      {"JSON lines, one not an object", "{\"a\":1}\n[2]\n",
       Rows{{"value"}, {"{\"a\":1}"}, {"[2]"}}},
      {"JSON lines, one malformed", "{\"a\":1}\n{\"a\":\n",
       Rows{{"value"}, {"{\"a\":1}"}, {"{\"a\":"}}},
      {"plain values are not JSON", "1\ntrue\nnull\n", Rows{{"value"}, {"1"}, {"true"}, {"null"}}},
      {"single line", "42\n", Rows{{"value"}, {"42"}}},
      {"plain lines: empty skipped, CRs removed", "a\r\n\nb\r\r\n \nc",
       Rows{{"value"}, {"a"}, {"b"}, {" "}, {"c"}}},
      {"tab-separated", "a\tb\n1\t2\t3\n\nx\n", Rows{{"a", "b"}, {"1", "2", "3"}, {"x"}}},
      {"tab-separated: empty pieces kept", "\ta\t\n \n", Rows{{"", "a", ""}, {" "}}},
      {"tab-separated with CRLF", "a\tb\r\nc\td\r\n", Rows{{"a", "b"}, {"c", "d"}}},
      {"one comma, one tab: tab-separated", "a,b\tc\n", Rows{{"a,b", "c"}}},
      // As spreadsheets quote their clipboard text, tabrin's own included.
      {"tab-separated with quoted fields", "x\t\"a\tb\"\t\"l1\nl2\"\r\n\"say \"\"hi\"\"\"\t\"\"\n",
       Rows{{"x", "a\tb", "l1\nl2"}, {"say \"hi\"", ""}}},
      {"tab-separated, a lone quote is a character", "5\" disk\tok\n\"a\tb\n",
       Rows{{"5\" disk", "ok"}, {"\"a", "b"}}},
      {"tab-separated, text after a closing quote", "\"a\"b\tc\n", Rows{{"\"a\"b", "c"}}},
      {"more commas than tabs, tabs uneven: comma-separated", "a,b,c\td\n1,2,3\n",
       Rows{{"a", "b", "c\td"}, {"1", "2", "3"}}},
      {"more commas than tabs, a line without tabs: comma-separated", "a,b,c\td\n1,2\n",
       Rows{{"a", "b", "c\td"}, {"1", "2"}}},
      // A spreadsheet's copy of cells that hold commas.
      {"as many tabs on every line: tab-separated",
       "1,234.50\tSmith, John, Jr.\tx\n99\tDoe, Jane\ty\n",
       Rows{{"1,234.50", "Smith, John, Jr.", "x"}, {"99", "Doe, Jane", "y"}}},
      {"as many tabs, one line", "a,b,c\td", Rows{{"a,b,c", "d"}}},
      {"as many tabs, empty lines and CRLF", "a,b,c\td\r\n\r\n\ne,f\tg\r\n",
       Rows{{"a,b,c", "d"}, {"e,f", "g"}}},
      {"as many tabs, a quoted field over two lines is one row",
       "1,234.50\t\"Smith,\nJohn\"\tx\n99\tDoe, Jane\ty\n",
       Rows{{"1,234.50", "Smith,\nJohn", "x"}, {"99", "Doe, Jane", "y"}}},
      {"as many tabs per line but not per row: comma-separated", "a,b,c,d\t\"x\ty\"\n1\t2\t3\n",
       Rows{{"a", "b", "c", "d\t\"x\ty\""}, {"1\t2\t3"}}},
      {"first non-blank line decides", "\n  \nx\ty\n1,2,3\n", Rows{{"  "}, {"x", "y"}, {"1,2,3"}}},
      {"comma-separated", "name,qty\napple,3\npear\n",
       Rows{{"name", "qty"}, {"apple", "3"}, {"pear"}}},
      {"CSV quotes", "\"a,b\",\"say \"\"hi\"\"\",c\n", Rows{{"a,b", "say \"hi\"", "c"}}},
      {"CSV quoted line feed and CRLF records", "1,\"x\ny\"\r\n3,\"\"\r\n",
       Rows{{"1", "x\ny"}, {"3", ""}}},
      {"first line without comma: not CSV", "\"x\ny\",2\n", Rows{{"value"}, {"\"x"}, {"y\",2"}}},
      {"CSV not trimmed, empty fields kept", " a , b ,\n,\n", Rows{{" a ", " b ", ""}, {"", ""}}},
      {"CSV quote inside a plain field", "5\" disk,ok\n", Rows{{"5\" disk", "ok"}}},
      {"CSV unclosed quote falls back to lines", "a,\"b\nc\n", Rows{{"value"}, {"a,\"b"}, {"c"}}},
      {"CSV text after a closing quote falls back", "\"a\"b,c\n", Rows{{"value"}, {"\"a\"b,c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = app::shell::detect_payload(c.output);
    // Fatal, because the expected rows are dereferenced below whenever a grid came back.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(texts(got->grid), *c.expected);
    }
  }
}

// The columns are those of the widest row, here the second, not of the first.
TEST(DetectPayload, ReportsFullSize) {
  const auto grid = app::shell::detect_payload("a\tb\n1\t2\t3\n");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rows, 2u);
  EXPECT_EQ(grid->cols, 3u);
}

// The first object's keys are the columns; the different keys only later
// objects hold are counted, wherever those objects lie.
TEST(DetectPayload, CountsTheKeysTheFirstObjectLacks) {
  struct Case {
    const char* name;
    std::string output;
    GridLimit limit;
    std::size_t left_out;
  };
  // Six objects, of which the last one brings the new key. The limit of 3 rows covers the header
  // and two objects, so "late" lies in a part that is not built and must be counted all the same.
  std::string past_the_rows = "[";
  for (int i = 0; i < 5; ++i) past_the_rows += "{\"a\":1},";
  past_the_rows += "{\"a\":1,\"late\":2}]";
  // The first object has the keys k0 to k29, four more than the 26 columns built. In the second
  // object k29 is a known key although its column is cut off, and k30 is new, so the count is 1.
  std::string wide_first = "[{";
  for (int i = 0; i < 30; ++i) wide_first += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  wide_first += "},{\"k29\":1,\"k30\":2}]";
  // Different keys are counted, not their occurrences: in the JSON lines case "b" appears three
  // times and "c" once, which makes 2.
  const Case cases[] = {
      {"none", "[{\"a\":1,\"b\":2},{\"b\":3},{}]", {}, 0},
      {"one in the second object", "[{\"name\":\"x\"},{\"name\":\"y\",\"extra\":1}]", {}, 1},
      {"JSON lines, each key once", "{\"a\":1}\n{\"b\":2,\"c\":3}\n{\"b\":4,\"b\":5}\n", {}, 2},
      {"a repeated key of the first object", "[{\"a\":1,\"a\":2},{\"a\":3}]", {}, 0},
      {"in an object past the last row built", past_the_rows, {3, 26}, 1},
      {"a header key past the last column built is no key left out", wide_first, {1000, 26}, 1},
      {"plain values", "[1,2]", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = app::shell::detect_payload(c.output, c.limit);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->left_out_keys, c.left_out);
  }
}

// Compares two sizes: what is built, which ends at the edge of the sheet as seen from the cursor,
// and the rows and columns reported, which describe the whole output.
TEST(DetectPayload, BuildsOnlyWhatFits) {
  struct Case {
    const char* name;
    std::string output;
    korel_core::Position cursor;
    std::size_t built_rows;
    std::size_t built_cols;
    std::size_t rows;
    std::size_t cols;
  };
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "y\n";
  // One letter and 99 tabs make 100 fields, all but the first of them empty.
  std::string wide_tsv = "a" + std::string(99, '\t');
  wide_tsv += "\n";
  // 99 commas make 100 empty fields; the second row has a single field, so the rows differ in
  // width.
  std::string wide_csv(99, ',');
  wide_csv += "\n1\n";
  std::string json_lines;
  for (int i = 0; i < 1500; ++i) json_lines += "{\"a\":1,\"b\":2}\n";
  std::string wide_object = "{";
  for (int i = 0; i < 40; ++i) wide_object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  wide_object += "}";
  // 1501 objects and the header row give 1502 rows. The columns come from the first object, "a"
  // and "b", so the "c" of the last one adds none.
  std::string objects = "[";
  for (int i = 0; i < 1500; ++i) objects += "{\"a\":[1,{\"b\":2}],\"b\":\"x\"},";
  objects += "{\"c\":3}]";
  std::string values = "[";
  for (int i = 0; i < 1500; ++i) values += "\"v\\u00e9\",";
  values += "1]";
  // The key "k" 30 times and "z" once: each repeat takes a column of its own, which gives 31.
  std::string repeated = "{";
  for (int i = 0; i < 30; ++i) repeated += "\"k\":" + std::to_string(i) + ",";
  repeated += "\"z\":0}";
  // The cursor is a row and a column counted from 0 on a sheet of 1000 rows and 26 columns. From
  // row 998 two rows are left, from column 24 two columns, and from {10, 0} 990 rows. The 5000
  // plain lines report 5001 rows because of the "value" header.
  const Case cases[] = {
      {"plain lines", lines, {0, 0}, 1000, 1, 5001, 1},
      {"JSON array of objects", objects, {0, 25}, 1000, 1, 1502, 2},
      {"JSON array of values", values, {500, 0}, 500, 1, 1502, 1},
      {"JSON object with a repeated key", repeated, {0, 0}, 2, 26, 2, 31},
      {"plain lines near the bottom", lines, {998, 25}, 2, 1, 5001, 1},
      {"wide TSV at Y", wide_tsv, {0, 24}, 1, 2, 1, 100},
      {"wide CSV", wide_csv, {0, 0}, 2, 26, 2, 100},
      {"JSON lines", json_lines, {10, 0}, 990, 2, 1501, 2},
      {"wide object", wide_object, {0, 20}, 2, 6, 2, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = app::shell::detect_payload(c.output, GridLimit::from_cursor(c.cursor));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->grid.rows.size(), c.built_rows);
    std::size_t widest = 0;
    // Takes the widest row, since a short row is not padded to the width of the others.
    for (const auto& row : got->grid.rows) widest = std::max(widest, row.size());
    EXPECT_EQ(widest, c.built_cols);
    EXPECT_EQ(got->rows, c.rows);
    EXPECT_EQ(got->cols, c.cols);
  }
}

TEST(DetectPayload, HundredMebibytesOfLinesStayCheap) {
  std::string y(104857600, 'y');
  // Every second byte becomes a line feed, so the text is 52428800 lines of one "y". With the
  // header that is the 52428801 rows expected below, of which 1000 are built.
  for (std::size_t i = 1; i < y.size(); i += 2) y[i] = '\n';
  const auto got = app::shell::detect_payload(y, GridLimit::from_cursor({0, 0}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->grid.rows.size(), 1000u);
  EXPECT_EQ(got->rows, 52428801u);
  EXPECT_EQ(got->cols, 1u);
}

// JSON is read as it streams past; what lies past the limit is only checked,
// and the cells built are those the whole value gives.
TEST(DetectPayload, JsonPastTheLimitIsCheckedNotBuilt) {
  struct Case {
    const char* name;
    std::string output;
    GridLimit limit;
    std::optional<Rows> expected;
  };
  // The row limit includes the header: {2, 5} leaves room for the header and one object. An unfit
  // value after that still rejects the JSON reading as a whole, and the text goes to the CSV
  // reader, which splits it at its commas. A column limit of 2 drops "c", yet the second object's
  // "b" is still found under its own column although "c" comes before it.
  const Case cases[] = {
      {"repeated key inside the limit",
       "{\"a\":1,\"b\":2,\"a\":3}",
       {5, 3},
       Rows{{"a", "b", "a"}, {"1", "2", "1"}}},
      {"later rows under repeated keys",
       "[{\"a\":1,\"a\":2},{\"a\":3,\"a\":4}]",
       {5, 5},
       Rows{{"a", "a"}, {"1", "1"}, {"3", "3"}}},
      {"keys past the limit are counted",
       "[{\"a\":1,\"b\":[2],\"c\":3},{\"c\":4,\"b\":5}]",
       {5, 2},
       Rows{{"a", "b"}, {"1", "[2]"}, {"", "5"}}},
      {"rows past the limit", "[{\"a\":1},{\"a\":2},{\"a\":3}]", {2, 5}, Rows{{"a"}, {"1"}}},
      {"a bad value past the limit spoils the whole",
       "[{\"a\":1},{\"a\":2},{\"a\":tru}]",
       {2, 5},
       Rows{{"[{\"a\":1}", "{\"a\":2}", "{\"a\":tru}]"}}},
      {"an array past the limit spoils the whole", "[1,2,[3]]", {2, 5}, Rows{{"[1", "2", "[3]]"}}},
      {"an object among values past the limit",
       "[1,2,{\"a\":3}]",
       {2, 5},
       Rows{{"[1", "2", "{\"a\":3}]"}}},
      {"a value among objects past the limit",
       "[{\"a\":1},{\"a\":2},3]",
       {2, 5},
       Rows{{"[{\"a\":1}", "{\"a\":2}", "3]"}}},
      {"strings decoded, nested values compact",
       "[{\"s\":\"\\ud83d\\ude00\\n\",\"o\":{ \"k\" : [ ] }}]",
       {5, 5},
       Rows{{"s", "o"}, {"\xF0\x9F\x98\x80\n", "{\"k\":[]}"}}},
      {"nothing may follow the value", "[{\"a\":1}] [", {5, 5}, Rows{{"value"}, {"[{\"a\":1}] ["}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = app::shell::detect_payload(c.output, c.limit);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(texts(got->grid), *c.expected);
    }
  }
}

// A cancellation is asked while any reader walks the output, so Ctrl-C ends
// the reading of a large output; one that never answers true changes nothing.
// Each output passes the readers' check interval twice over, a few megabytes:
// each reader is a test of its own, so that they run side by side.
struct LargeOutput {
  // The output is `head`, then `piece` repeated `times` times, then `tail`. In the JSON arrays and
  // the object each piece ends in a comma, so the tail has to bring a last element before the
  // closing bracket; the parser refuses a trailing comma. The views point at string literals,
  // which live as long as the program.
  const char* name;
  std::string_view head;
  std::string_view piece;
  std::size_t times;
  std::string_view tail;
};

class CancellationStopsEveryReader : public ::testing::TestWithParam<LargeOutput> {};

TEST_P(CancellationStopsEveryReader, AndOneThatNeverAnswersTrueChangesNothing) {
  const LargeOutput& large = GetParam();
  std::string output(large.head);
  for (std::size_t i = 0; i < large.times; ++i) output += large.piece;
  output += large.tail;
  // The second question is the first to be answered with true. The count must still be 2
  // afterwards: once told to stop, the reader does not ask again, and no later reader takes up the
  // text in its place.
  int asked = 0;
  const auto stopped =
      app::shell::detect_payload(output, {}, app::shell::Cancel{-1, [&] { return ++asked == 2; }});
  EXPECT_FALSE(stopped.has_value());
  EXPECT_EQ(asked, 2);
  // Compares the whole result, grid and sizes, with that of a call without a cancellation.
  const auto kept = detect_payload(output, {}, Cancel{-1, [] { return false; }});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, detect_payload(output));
}

// The outputs are between 2.4 and 3.6 million bytes, as 300000 pieces of 8 bytes or 600000 of 6
// bytes. A smaller count could leave a reader with fewer than two questions, and the test above
// needs the second. The name function makes the test names readable; GoogleTest wants them unique,
// without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    DetectPayload, CancellationStopsEveryReader,
    ::testing::Values(LargeOutput{"JsonArrayOfObjects", "[", "{\"a\":1},", 300000, "{\"a\":2}]"},
                      LargeOutput{"JsonArrayOfValues", "[", "1,", 1500000, "2]"},
                      LargeOutput{"JsonObject", "{", "\"k\":1,", 500000, "\"z\":2}"},
                      LargeOutput{"JsonLines", "", "{\"a\":1}\n", 400000, ""},
                      LargeOutput{"TabSeparated", "", "a\tb\n", 800000, ""},
                      LargeOutput{"CommaSeparated", "", "a,\"b\"\n", 600000, ""},
                      LargeOutput{"PlainLines", "", "line\n", 600000, ""}),
    [](const ::testing::TestParamInfo<LargeOutput>& info) { return std::string(info.param.name); });

// Works on a value already parsed, with no text to fall back on. A lone scalar or an empty array
// gives no grid here, whereas detect_payload turns the text "[]" into a plain line.
TEST(JsonGridFromValue, OnlyObjectsOrPlainValues) {
  const app::shell::JsonValue scalar{JsonNumber{"1"}};
  EXPECT_EQ(app::shell::json_grid_from_value(scalar), std::nullopt);
  EXPECT_EQ(app::shell::json_grid_from_value(app::shell::JsonValue{std::string("s")}),
            std::nullopt);
  EXPECT_EQ(app::shell::json_grid_from_value(app::shell::JsonValue{JsonArray{}}), std::nullopt);
  const auto grid =
      app::shell::json_grid_from_value(app::shell::JsonValue{JsonArray{JsonValue{JsonNull{}}}});
  ASSERT_TRUE(grid);
  // A null is a plain value: it gets a row under the header, with an empty text.
  EXPECT_EQ(texts(grid->grid), (Rows{{"value"}, {""}}));
}

// The limit counts the cursor's own cell, so the last cell of the sheet, {999, 25}, still leaves
// one row and one column.
TEST(GridLimit, FromCursor) {
  EXPECT_EQ(GridLimit::from_cursor({0, 0}).rows, 1000u);
  EXPECT_EQ(GridLimit::from_cursor({0, 0}).cols, 26u);
  EXPECT_EQ(GridLimit::from_cursor({999, 25}).rows, 1u);
  EXPECT_EQ(GridLimit::from_cursor({999, 25}).cols, 1u);
  // Past the bottom edge the answer is 0. A bare subtraction in an unsigned type would wrap round
  // to a huge limit.
  EXPECT_EQ(GridLimit::from_cursor({5000, 30}).rows, 0u);
}

}  // namespace
}  // namespace tabrin::app::shell
