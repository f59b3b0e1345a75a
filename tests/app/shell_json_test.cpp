// The lax JSON reader and the compact writer: what reads, what fails, and
// that writing keeps numbers, order and repeated keys as they were read.
#include "app/shell_json.hpp"

#include <gtest/gtest.h>

namespace tabrin::app::shell {
namespace {

// Reads one value and writes it back, or "FAIL".
std::string round_trip(std::string_view input) {
  // Starts at position 0 and reads a single value. Text after it is not looked at, which is why
  // "12abc" comes back as "12" and not as "FAIL".
  app::shell::JsonParser parser{input, 0};
  const auto value = parser.parse_value();
  return value ? app::shell::json_serialize(*value) : "FAIL";
}

TEST(JsonParser, ReadsAndWritesBack) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"null", "null"},
      {" \t\r\ntrue", "true"},
      {"false", "false"},
      {"nullx", "null"},  // what follows a literal is not examined
      {"1.50", "1.50"},
      {"-0", "-0"},
      {"01", "01"},
      {"1.", "1."},
      {"-.", "-."},
      {"1e", "1e"},
      {"2E+", "2E+"},
      {"-1.5e-3", "-1.5e-3"},
      {"12abc", "12"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ 1 , [2,3] , {\"a\" : null} ]", "[1,[2,3],{\"a\":null}]"},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
      {"{\"b\":1,\"a\":2}", "{\"b\":1,\"a\":2}"},
      {"\"a\\\"b\\\\c\\/d\"", "\"a\\\"b\\\\c/d\""},
      {"\"\\b\\f\\n\\r\\t\"", "\"\\u0008\\u000c\\n\\r\\t\""},
      {"\"\\u0041\\u00e9\\u20AC\"", "\"A\xC3\xA9\xE2\x82\xAC\""},
      {"\"\\u+041\"", "\"A\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},  // a surrogate pair is one character
      {"\"\\ud83d\"", "\"\xEF\xBF\xBD\""},
      {"\"\\ud83d\\u0041\"",
       "\"\xEF\xBF\xBD"
       "A\""},
      {"\"\\uDFFF\"", "\"\xEF\xBF\xBD\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"\"raw\ttab\nline\x01\"", "\"raw\\ttab\\nline\\u0001\""},
      {"\"\xC3\xA9/\"", "\"\xC3\xA9/\""},
      // Failures.
      {"", "FAIL"},
      {"   ", "FAIL"},
      {"-", "FAIL"},
      {"-x", "FAIL"},
      {".5", "FAIL"},
      {"+1", "FAIL"},
      {"tru", "FAIL"},
      {"True", "FAIL"},
      {"[1,]", "FAIL"},
      {"[1 2]", "FAIL"},
      {"[1", "FAIL"},
      {"[", "FAIL"},
      {"{\"a\":1,}", "FAIL"},
      {"{\"a\" 1}", "FAIL"},
      {"{a:1}", "FAIL"},
      {"{\"a\":}", "FAIL"},
      {"{\"a\":1", "FAIL"},
      {"{,}", "FAIL"},
      {"\"open", "FAIL"},
      {"\"bad \\x escape\"", "FAIL"},
      {"\"\\u12\"", "FAIL"},
      {"\"\\u12g4\"", "FAIL"},
      {"\"\\u++41\"", "FAIL"},
      {"\"\\u-041\"", "FAIL"},
      {"\"\\u+\"", "FAIL"},
      {"'single'", "FAIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(round_trip(c.input), c.expected);
  }
}

TEST(JsonParser, LeavesPositionAfterWhatItRead) {
  app::shell::JsonParser parser{"  [1, 2]  tail", 0};
  ASSERT_TRUE(parser.parse_value());
  // Two blanks and the six characters of "[1, 2]" put the position at 8. The end check then skips
  // two more blanks to 10, and keeps that position although it answers false.
  EXPECT_EQ(parser.pos, 8u);
  EXPECT_FALSE(parser.at_end_after_white_space());
  EXPECT_EQ(parser.pos, 10u);

  JsonParser strings{"\"ab\"\"cd\"", 0};
  EXPECT_EQ(strings.parse_string(), "ab");
  EXPECT_EQ(strings.parse_string(), "cd");
  // At the end of the input there is no opening quote, so the answer is empty, unlike the empty
  // string that "" would give.
  EXPECT_EQ(strings.parse_string(), std::nullopt);
}

TEST(JsonParser, KeepsValuesApart) {
  app::shell::JsonParser parser{"{\"n\":1.50,\"s\":\"1.50\",\"k\":1,\"k\":[true]}", 0};
  const auto value = parser.parse_value();
  ASSERT_TRUE(value);
  // The number 1.50 and the string "1.50" have the same text but different types. An object is a
  // list of pairs, so both "k" entries stay, in input order.
  const app::shell::JsonObject expected = {
      {"n", JsonValue{JsonNumber{"1.50"}}},
      {"s", JsonValue{std::string("1.50")}},
      {"k", JsonValue{JsonNumber{"1"}}},
      {"k", JsonValue{JsonArray{JsonValue{true}}}},
  };
  EXPECT_EQ(*value, app::shell::JsonValue{expected});
}

// The limit itself still reads and one level more does not. The last input is balanced, so its
// depth is the sole reason for it to fail, while the million open brackets would fail in any case
// and test that such depth is survived.
TEST(JsonParser, NestingIsBounded) {
  const std::string ok =
      std::string(app::shell::JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
  EXPECT_EQ(round_trip(ok), ok);
  const std::string deep(1000000, '[');
  EXPECT_EQ(round_trip(deep), "FAIL");
  const std::string too_deep =
      std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']');
  EXPECT_EQ(round_trip(too_deep), "FAIL");
}

}  // namespace
}  // namespace tabrin::app::shell
