// Cell formats: the JSON writer and reader, hex colours, the number display
// and typed-number recognition, as case tables.
#include "app/format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tabrin::app::format {
namespace {

// Checks how cell formats are written to JSON and read back, how numbers are shown through a
// format, and how typed text such as 12% yields a plain number and a format. The tests walk tables
// of inputs and expected results, and number_format builds the number part they expect. The writer
// and the reader are held to each other, since written JSON has to parse to an equal CellFormat.
// The reader has further tables for damaged or unusual text, where the result is the members it
// could still use.
CellFormat number_format(NumberKind kind, std::uint8_t decimals) {
  CellFormat format;
  format.number = NumberFormat{kind, decimals};
  return format;
}

// The member order is fixed, and members that are not set are left out, so an empty format is {}.
// An alignment of left is written out, as it differs from having no alignment.
TEST(FormatJson, WritesMembersInOrder) {
  CellFormat full = number_format(NumberKind::Percent, 1);
  full.bold = true;
  full.align = CellAlign::Center;
  full.fg = Rgb{243, 139, 168};
  full.date_format = "%Y-%m-%d";

  CellFormat all_flags = number_format(NumberKind::Usd, 2);
  all_flags.bold = all_flags.italic = all_flags.underline = all_flags.strike = true;
  all_flags.align = CellAlign::Right;
  all_flags.fg = Rgb{0, 0, 0};
  all_flags.bg = Rgb{255, 10, 1};

  CellFormat left;
  left.align = CellAlign::Left;
  CellFormat escaped;
  escaped.date_format = std::string("a\"b\\c\td\ne\rf\x01g\x1bh\x7fi\xc3\xa9");

  struct Case {
    CellFormat format;
    std::string json;
  } cases[] = {
      {CellFormat{}, "{}"},
      {full, R"({"n":{"k":"percent","d":1},"b":true,"a":"center","fg":"#f38ba8","df":"%Y-%m-%d"})"},
      {all_flags,
       R"({"n":{"k":"usd","d":2},"b":true,"i":true,"u":true,"s":true,"a":"right","fg":"#000000","bg":"#ff0a01"})"},
      {left, R"({"a":"left"})"},
      {escaped, "{\"df\":\"a\\\"b\\\\c\\td\\ne\\rf\\u0001g\\u001bh\x7fi\xc3\xa9\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_format_json(c.format), c.json);
    EXPECT_EQ(parse_format_json(c.json), c.format) << c.json;
  }
}

TEST(FormatJson, EveryFormatReadsBackAfterWriting) {
  for (int decimals = 0; decimals <= 10; ++decimals) {
    for (int flags = 0; flags < 16; ++flags) {
      // Even counts of decimals go with percent and odd ones with dollars, so the two loops cover
      // 11 times 16 formats with both kinds.
      CellFormat format = number_format(decimals % 2 ? NumberKind::Usd : NumberKind::Percent,
                                        static_cast<std::uint8_t>(decimals));
      // The four low bits of flags drive the four styles. Any non-zero result converts to true, so
      // flags & 8 needs no shift.
      format.bold = flags & 1;
      format.italic = flags & 2;
      format.underline = flags & 4;
      format.strike = flags & 8;
      format.align = static_cast<CellAlign>(flags % 3);
      // The largest value is 15 * 16 = 240, which still fits a byte.
      format.bg = Rgb{static_cast<std::uint8_t>(flags * 16), 1, 2};
      // Braces, quotes and a colon inside the string check that the reader does not take them for
      // the structure around it.
      format.date_format = "{%H}:\"%M\"";
      EXPECT_EQ(parse_format_json(to_format_json(format)), format) << to_format_json(format);
    }
  }
}

// A blank text, null, or an n member without its kind gives no format at all. Other text gives a
// format holding the members that could be read: an unknown kind such as euro is dropped while b
// beside it still counts.
TEST(FormatJson, ReadsTolerantly) {
  CellFormat bold;
  bold.bold = true;
  CellFormat usd2 = number_format(NumberKind::Usd, 2);
  CellFormat usd4 = number_format(NumberKind::Usd, 4);
  CellFormat usd10 = number_format(NumberKind::Usd, 10);
  CellFormat red_bg;
  red_bg.bg = Rgb{0xaa, 0xbb, 0xcc};

  // The decimals fall back to 2 when they are missing, quoted or too big for a byte, as 300 is. A
  // value that fits but is over 10 is cut to 10, so 12 gives 10. The first of two equal keys
  // decides, even if its value is unusable.
  struct Case {
    std::string json;
    std::optional<CellFormat> expected;
  } cases[] = {
      {"", std::nullopt},
      {"null", std::nullopt},
      {"   ", std::nullopt},
      {" null ", std::nullopt},
      {"abc", CellFormat{}},
      {"{}", CellFormat{}},
      {R"({"n":{"d":3}})", std::nullopt},
      {R"({"n":{"k":"euro","d":3},"b":true})", bold},
      {R"({"n":{"k":"usd"}})", usd2},
      {R"({"n":{"k":"usd","d":12}})", usd10},
      {R"({"n":{"k":"usd","d":300}})", usd2},
      {R"({"n":{"k":"usd","d":04}})", usd4},
      {R"({"n":{"k":"usd","d":99999999999}})", usd2},
      {R"({"n":{"k":"usd","d":"3"}})", usd2},
      {R"({"n":{"k":"USD","d":3}})", CellFormat{}},
      {R"({"n":{"k":"usd","d":2)", CellFormat{}},
      {R"({"n":[1],"b":true})", bold},
      {R"({ "b" : true , "i":false})", bold},
      {R"({"b":TRUE})", CellFormat{}},
      {R"({"b":"true"})", CellFormat{}},
      {"{\"b\":true\n}", CellFormat{}},
      {R"({"b":truest})", CellFormat{}},
      {R"({"b":true})", bold},
      {R"({"b":false,"b":true})", CellFormat{}},
      {R"({"b":1,"b":true})", CellFormat{}},
      {R"({"x":{"b":true}})", CellFormat{}},
      {R"({"a":"middle"})", CellFormat{}},
      {R"({"a":"Left"})", CellFormat{}},
      {R"({"bg":" #ABC "})", red_bg},
      {R"({"fg":"#abcd"})", CellFormat{}},
      {R"({"df":""})", CellFormat{}},
      {R"({"df":"%Y)", CellFormat{}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_format_json(c.json), c.expected) << c.json;
}

TEST(FormatJson, MemberReaders) {
  struct Case {
    std::string json;
    std::string key;
    // The two readers do not convert: a string member gives no flag, and true gives no text.
    std::optional<std::string> text;
    std::optional<bool> flag;
  } cases[] = {
      {R"({"k":"v"})", "k", "v", std::nullopt},
      {R"({"k":""})", "k", "", std::nullopt},
      {R"({"k" :  "v"})", "k", "v", std::nullopt},
      {R"({"k":"a\"b"})", "k", "a\"b", std::nullopt},
      {R"({"k":"\u00e9\u0041"})", "k",
       "\xc3\xa9"
       "A",
       std::nullopt},
      {R"({"k":"\ud83d\ude00"})", "k", "\xf0\x9f\x98\x80", std::nullopt},
      {R"({"k":"\ud83d!"})", "k", "\xef\xbf\xbd!", std::nullopt},
      {R"({"k":"\ude00\ud83d"})", "k", "\xef\xbf\xbd\xef\xbf\xbd", std::nullopt},
      {R"({"k":"\/"})", "k", "/", std::nullopt},
      {R"({"k":"open)", "k", std::nullopt, std::nullopt},
      {R"({"k"})", "k", std::nullopt, std::nullopt},
      {R"({"k":true})", "k", std::nullopt, true},
      {R"({"k":false})", "k", std::nullopt, false},
      {R"({"k":true )", "k", std::nullopt, true},
      {R"("k":true)", "k", std::nullopt, std::nullopt},
      {R"({"o":{"k":"inner"},"k":"outer"})", "k", "outer", std::nullopt},
      // A depth-1 string equal to the key decides the lookup, even as a value.
      {R"({"a":"k","k":"v"})", "k", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_str_field(c.json, c.key), c.text) << c.json;
    EXPECT_EQ(json_bool_field(c.json, c.key), c.flag) << c.json;
  }
}

// Three digits are short for six, each one doubled, so #ABC is aa, bb, cc. Blanks around the
// colour are ignored, but not one after the #.
TEST(FormatColor, ParsesHex) {
  struct Case {
    std::string text;
    std::optional<Rgb> rgb;
  } cases[] = {
      {"#ABC", Rgb{0xaa, 0xbb, 0xcc}},
      {" #aBc ", Rgb{0xaa, 0xbb, 0xcc}},
      {"#f38ba8", Rgb{243, 139, 168}},
      {"#F38BA8", Rgb{243, 139, 168}},
      {"#abcd", std::nullopt},
      {"abc", std::nullopt},
      {"#ggg", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      {"#abcdef0", std::nullopt},
      {"# abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.rgb) << c.text;
  // Writing always gives six lower-case digits, so the value 1 becomes 01.
  EXPECT_EQ(hex_color(Rgb{1, 0xab, 255}), "#01abff");
}

// Text that is not a finite plain number is returned untouched, blanks included. That covers
// 1e400, which does not fit a double, and 1.7e308 as a percentage, which would overflow when
// multiplied by 100.
TEST(FormatRender, ShowsNumbers) {
  const CellFormat usd2 = number_format(NumberKind::Usd, 2);
  const CellFormat usd0 = number_format(NumberKind::Usd, 0);
  const CellFormat pct0 = number_format(NumberKind::Percent, 0);
  const CellFormat pct1 = number_format(NumberKind::Percent, 1);
  // Exact halves round to the even digit: 2.5 gives $2, and 0.125 is 12.5 percent and gives 12%. A
  // negative number that rounds to zero keeps its sign, so -0.001 gives -$0.00, but -0 gives
  // $0.00.
  struct Case {
    std::string text;
    CellFormat format;
    std::string shown;
  } cases[] = {
      {"1234.5", usd2, "$1,234.50"},
      {"-1234.5", usd2, "-$1,234.50"},
      {"1234567.891", usd0, "$1,234,568"},
      {"1e3", usd2, "$1,000.00"},
      {"0.1234", pct1, "12.3%"},
      {"0.125", pct0, "12%"},
      {"0.135", pct0, "14%"},
      {"-0.05", pct0, "-5%"},
      {"-0.001", usd2, "-$0.00"},
      {"abc", usd2, "abc"},
      {" 12 ", usd0, "$12"},
      {"+5", usd0, "$5"},
      {".5", usd2, "$0.50"},
      {"5.", usd2, "$5.00"},
      {"-0", usd2, "$0.00"},
      {"999", usd0, "$999"},
      {"1000", usd0, "$1,000"},
      {"2.5", usd0, "$2"},
      {"1e", usd2, "1e"},
      {" inf ", usd2, " inf "},
      {"nan", pct0, "nan"},
      {"1e400", usd2, "1e400"},
      {"1.7e308", pct0, "1.7e308"},
      {"0x10", usd2, "0x10"},
      {"1,000", usd2, "1,000"},
      {"", usd2, ""},
      {"12", CellFormat{}, "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.text, c.format), c.shown) << c.text;
}

TEST(FormatTypedInput, RecognisesPercentAndDollars) {
  struct Case {
    std::string typed;
    std::string text;
    NumberKind kind;
    // Counts the decimals as typed, 3 for 33.333%, up to 10. Without a decimal point a percentage
    // gets 0 and a dollar amount 2.
    std::uint8_t decimals;
  } cases[] = {
      {"12%", "0.12", NumberKind::Percent, 0},
      {"12.5%", "0.125", NumberKind::Percent, 1},
      {"7 %", "0.07", NumberKind::Percent, 0},
      {"-5%", "-0.05", NumberKind::Percent, 0},
      {"100%", "1", NumberKind::Percent, 0},
      {".5%", "0.005", NumberKind::Percent, 1},
      {"33.333%", "0.33333", NumberKind::Percent, 3},
      {"-0%", "0", NumberKind::Percent, 0},
      {"0%", "0", NumberKind::Percent, 0},
      {"1.23456789012345%", "0.012345678901", NumberKind::Percent, 10},
      {"  50%  ", "0.5", NumberKind::Percent, 0},
      {"$5", "5", NumberKind::Usd, 2},
      {"-$5", "-5", NumberKind::Usd, 2},
      {"-$0", "-0", NumberKind::Usd, 2},
      {"$1,234.50", "1234.50", NumberKind::Usd, 2},
      {"$12,345,678.9", "12345678.9", NumberKind::Usd, 1},
      {"$0.999", "0.999", NumberKind::Usd, 3},
      {"$007", "007", NumberKind::Usd, 2},
      {"$1.123456789012", "1.123456789012", NumberKind::Usd, 10},
  };
  for (const Case& c : cases) {
    const auto typed = try_parse_typed_input(c.typed);
    ASSERT_TRUE(typed) << c.typed;
    EXPECT_EQ(typed->text, c.text) << c.typed;
    EXPECT_EQ(typed->format, number_format(c.kind, c.decimals)) << c.typed;
  }
}

// Commas have to split the digits into groups of three after a first group of one to three, so
// $1,23 and $1000,000 are refused. A plain 12 is refused as well, since it carries no sign that
// asks for a format.
TEST(FormatTypedInput, RefusesEverythingElse) {
  for (const char* typed :
       {"12.%",      "+5%",  "1,000%", "$.5", "$5.",       "$-5",   "$ 5",     "$1,23",
        "$1000,000", "5$",   "",       "  ",  "%",         "-%",    " - %",    "1e2%",
        "1.2.3%",    "- 5%", "$",      "-$",  "$1,234,56", "$,123", "$1,,000", "$1.2.3",
        "$1e3",      "abc",  "12",     "$5%", "--5%",      "-$-5",  "$1,000,"}) {
    EXPECT_EQ(try_parse_typed_input(typed), std::nullopt) << typed;
  }
}

}  // namespace
}  // namespace tabrin::app::format
