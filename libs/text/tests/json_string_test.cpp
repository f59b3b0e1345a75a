// The JSON string decoder: escapes, surrogate pairs and lone halves, the
// two rules for unknown escapes, and where the cursor is left; the encoder's
// two forms, and that the decoder reads back whatever it writes.
#include "text/json_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using text::UnknownEscape;

struct Decoded {
  std::optional<std::string> text;
  std::size_t end = 0;
};

Decoded decode(std::string_view input, UnknownEscape unknown) {
  std::size_t pos = 0;
  std::string out;
  if (!text::decode_json_string(input, pos, &out, unknown)) return {std::nullopt, pos};
  return {out, pos};
}

TEST(JsonString, DecodesEscapesAndJoinsSurrogatePairs) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct Case {
    std::string input;
    std::string text;
  } cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u+041")", "A"},
      {"\"raw\t\x01\xC3\xA9\"", "raw\t\x01\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00!")", "\xF0\x9F\x98\x80!"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      // Lone halves, each on its own.
      {R"("\ud83d")", fffd},
      {R"("\ude00")", fffd},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\ud83dx")", fffd + "x"},
      {R"("\ud83d\u0041")", fffd + "A"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ud83d\n")", fffd + "\n"},
  };
  for (const Case& c : cases) {
    for (const UnknownEscape rule : {UnknownEscape::Fail, UnknownEscape::KeepCharacter}) {
      const Decoded d = decode(c.input, rule);
      EXPECT_EQ(d.text, c.text) << c.input;
      EXPECT_EQ(d.end, c.input.size()) << c.input;
    }
  }
}

TEST(JsonString, UnknownEscapesFollowTheRule) {
  const struct Case {
    std::string input;
    std::optional<std::string> kept;  // under KeepCharacter; Fail always fails
  } cases[] = {
      {R"("\x")", "x"},
      {R"("\uZZZZ")", "uZZZZ"},
      {R"("\u12")", "u12"},
      {R"("\ud83d\uZZZZ")", "\xEF\xBF\xBDuZZZZ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.input, UnknownEscape::Fail).text, std::nullopt) << c.input;
    EXPECT_EQ(decode(c.input, UnknownEscape::KeepCharacter).text, c.kept) << c.input;
  }
}

TEST(JsonString, FailuresAndTheCursor) {
  for (const UnknownEscape rule : {UnknownEscape::Fail, UnknownEscape::KeepCharacter}) {
    for (const char* input : {"", "x\"", "\"open", "\"ends in \\", "\"\\u00"}) {
      EXPECT_EQ(decode(input, rule).text, std::nullopt) << input;
    }
  }
  // The cursor stops right after the closing quote; checking alone builds nothing.
  const std::string_view input = R"(x"a\"b"rest)";
  std::size_t pos = 1;
  ASSERT_TRUE(text::decode_json_string(input, pos, nullptr, UnknownEscape::Fail));
  EXPECT_EQ(input.substr(pos), "rest");
}

std::string escaped(std::string_view text, text::ShortEscapes form) {
  std::string out = "<";  // what was there before is kept
  text::append_json_escaped(out, text, form);
  return out;
}

TEST(JsonString, EscapesCharacterByCharacter) {
  using enum text::ShortEscapes;
  struct Case {
    std::string_view text;
    std::string_view all, tab_and_line_breaks;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a\\b\"c", R"(a\\b\"c)", R"(a\\b\"c)"},
      {"\t\n\r", R"(\t\n\r)", R"(\t\n\r)"},
      {"\b\f", R"(\b\f)", R"(\u0008\u000c)"},
      {std::string_view("\0\x01\x1f ", 4), R"(\u0000\u0001\u001f )", R"(\u0000\u0001\u001f )"},
      {"\x0b\x1b", R"(\u000b\u001b)", R"(\u000b\u001b)"},
      {"/\x7f\xC3\xA9", "/\x7f\xC3\xA9", "/\x7f\xC3\xA9"},
      {"\xFF\xC3", "\xFF\xC3", "\xFF\xC3"},  // invalid UTF-8 is copied, not judged
      {"\"\"", R"(\"\")", R"(\"\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.text, All), "<" + std::string(c.all)) << c.text;
    EXPECT_EQ(escaped(c.text, TabAndLineBreaks), "<" + std::string(c.tab_and_line_breaks))
        << c.text;
  }
}

// Every byte, alone and between plain runs, comes back through the decoder.
TEST(JsonString, DecoderReadsBackWhatTheEncoderWrites) {
  for (const text::ShortEscapes form :
       {text::ShortEscapes::All, text::ShortEscapes::TabAndLineBreaks}) {
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      for (const std::string& text : {byte, "ab" + byte + "cd" + byte + byte}) {
        const std::string quoted = "\"" + escaped(text, form).substr(1) + "\"";
        EXPECT_EQ(decode(quoted, UnknownEscape::Fail).text, text) << b;
      }
    }
  }
}

}  // namespace
