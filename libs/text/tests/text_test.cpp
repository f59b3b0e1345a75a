// UTF-8 stepping, trimming, case mapping, ASCII case, hexadecimal digits and
// display safety over malformed and multi-byte input.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.hpp"
#include "text/case.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace {

// An invalid length covers the bytes that could still have begun a character. E2 82 is a cut-off
// three-byte form, so both bytes go as one unit of length 2, while in E0 80 80 the second byte may
// not follow E0 (only A0 to BF may), so the length is 1 and decoding resumes at the 80.
TEST(Utf8, DecodeLengthsFollowMaximalSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", true, 1},
      {"\xC3\xA9", true, 2},
      {"\xE2\x82\xAC", true, 3},
      {"\xF0\x9F\x98\x80", true, 4},
      {"\xC0\xAF", false, 1},
      {"\xE0\x80\x80", false, 1},
      {"\xED\xA0\x80", false, 1},
      {"\xE2\x82", false, 2},
      {"\xF0\x9F\x98", false, 3},
      {"\xF5\x80", false, 1},
      {"\x80", false, 1},
      {"\xF4\x90\x80\x80", false, 1},
  };
  for (const Case& c : cases) {
    const text::Decoded d = text::decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.valid, c.valid) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
  }
}

TEST(Utf8, LossyAndValidation) {
  EXPECT_TRUE(text::is_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(text::is_utf8("\xE2\x82"));
  // Each maximal subpart gives one U+FFFD: E2 82 together become one and FF another, while the z
  // between them survives because it is never swallowed as part of the broken sequence.
  EXPECT_EQ(text::lossy_utf8("a\xE2\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

// This is the other policy for bad input than lossy_utf8: E2 82 gives two replacements here and
// one there, so the two readings cannot be swapped without changing character counts.
TEST(Utf8, PerByteReadingGivesOneReplacementPerBadByte) {
  struct Case {
    std::string bytes;
    std::u32string chars;
  };
  const Case cases[] = {
      {"a\xC3\xA9", U"a\u00E9"},
      {"\xE2\x82z", U"\uFFFD\uFFFDz"},  // one per byte, not
                                        // one per subpart
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"", U""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::decode_per_byte(c.bytes), c.chars) << c.bytes;
    std::size_t chars = 0;
    // The length function must cut the text exactly where decode_per_byte does. ED A0 80 advances
    // 1, 1, 1 and counts three, the same as its three replacements. A length of 0 would keep this
    // loop from ending, and an empty text never enters it.
    for (std::size_t i = 0; i < c.bytes.size(); i += text::char_length_per_byte(c.bytes, i))
      ++chars;
    EXPECT_EQ(chars, c.chars.size()) << c.bytes;
  }
  EXPECT_EQ(text::encode_utf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Utf8, StepsForwardAndBackOnBoundaries) {
  // The literal is split before the b because b is a hexadecimal digit and would otherwise be read
  // as part of the \xFF escape.
  const std::string s =
      "a\xC3\xA9\xE2\x82\xAC\xFF"
      "b";  // a é € <bad> b
  // Byte offsets of the boundaries: a at 0, two bytes from 1, three bytes from 3, the bad byte at
  // 6, b at 7, and the end at 8.
  const std::size_t forward[] = {0, 1, 3, 6, 7, 8};
  std::size_t at = 0;
  for (std::size_t k = 1; k < std::size(forward); ++k) {
    at = text::next_char(s, at);
    EXPECT_EQ(at, forward[k]);
  }
  // The walk back stops at k = 1, since each step reads forward[k - 1] and k is unsigned.
  for (std::size_t k = std::size(forward) - 1; k > 0; --k) {
    EXPECT_EQ(text::prev_char(s, forward[k]), forward[k - 1]);
  }
  // Stepping past either end stays at that end instead of leaving the string.
  EXPECT_EQ(text::prev_char(s, 0), 0u);
  EXPECT_EQ(text::next_char(s, s.size()), s.size());
  EXPECT_EQ(text::char_count(s), 5u);
  // Characters are counted from 0 and the bad byte counts as one, so character 3 is the FF at byte
  // 6. An index past the last character answers the size.
  EXPECT_EQ(text::byte_offset_of_char(s, 3), 6u);
  EXPECT_EQ(text::byte_offset_of_char(s, 99), s.size());
}

// Against the forward walk from the start, over every string of up to four
// bytes drawn from leads, continuation bytes and ASCII.
TEST(Utf8, TheBoundaryAtOrBeforeAnOffsetIsTheForwardWalks) {
  // 80, 9F, A0 and BF sit on both sides of the limits for a second byte: E0 needs at least A0, ED
  // at most 9F, F0 at least 90 and F4 at most 8F.
  const unsigned char alphabet[] = {'a',  0x80, 0x9F, 0xA0, 0xBF, 0xC3,
                                    0xE0, 0xED, 0xF0, 0xF4, 0xFF};
  std::vector<std::string> texts = {""};
  for (int length = 0; length < 4; ++length) {
    // The size is taken before the inner loop because that loop appends to the same vector.
    const std::size_t from = texts.size();
    for (std::size_t i = 0; i < from; ++i) {
      // Only strings of the current length are extended; extending shorter ones again would add
      // duplicates. The four rounds give 1 + 11 + 121 + 1331 + 14641 = 16105 texts.
      if (texts[i].size() != static_cast<std::size_t>(length)) continue;
      for (unsigned char b : alphabet) texts.push_back(texts[i] + static_cast<char>(b));
    }
  }
  for (const std::string& s : texts) {
    // One extra slot, because the end of the text is a boundary too.
    std::vector<bool> boundary(s.size() + 1, false);
    // The walk relies on next_char always advancing and landing exactly on the size; overshooting
    // would index past the vector.
    for (std::size_t at = 0;; at = text::next_char(s, at)) {
      boundary[at] = true;
      if (at == s.size()) break;
    }
    for (std::size_t offset = 0; offset <= s.size(); ++offset) {
      // Offset 0 is marked by the first step of the walk, so the search back cannot run below it.
      // For C3 80 the boundaries are 0 and 2, so offset 1 answers 0; for C3 followed by a, offset
      // 1 is itself a boundary.
      std::size_t want = offset;
      while (!boundary[want]) --want;
      ASSERT_EQ(text::boundary_at_or_before(s, offset), want)
          << testing::PrintToString(s) << " at " << offset;
    }
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  // The ends hold U+3000 and a tab with U+00A0, all white space in Unicode; the space between x
  // and y is inside the text and stays.
  EXPECT_EQ(text::trim_white_space("\xE3\x80\x80 x y\t\xC2\xA0"), "x y");
  EXPECT_EQ(text::trim_white_space(" \n "), "");
  // An invalid byte is not white space, and trimming returns it unchanged instead of replacing it.
  EXPECT_EQ(text::trim_white_space("\xFF "), "\xFF");
}

TEST(Case, FullMappingsInTheRootLocale) {
  // The sharp s has no single capital in the full mapping and becomes SS, so a result can hold
  // more characters than its source.
  EXPECT_EQ(text::to_upper("stra\xC3\x9F"
                           "e"),
            "STRASSE");
  EXPECT_EQ(text::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // ΟΣ -> ος (final sigma)
  EXPECT_EQ(text::to_upper("i"), "I");
}

// The full mappings and the ASCII-only ones agree on ASCII; past it, the
// full mappings map the whole text and the ASCII-only ones keep every byte.
TEST(Case, AsciiLettersMapAndEveryOtherAsciiByteStays) {
  std::string all;
  // Byte n sits at index n, which lets the loops below use a letter's code as its index.
  for (int c = 0; c < 0x100; ++c) all += static_cast<char>(c);
  std::string upper = all, lower = all;
  for (int c = 'a'; c <= 'z'; ++c) upper[static_cast<std::size_t>(c)] = static_cast<char>(c - 32);
  for (int c = 'A'; c <= 'Z'; ++c) lower[static_cast<std::size_t>(c)] = static_cast<char>(c + 32);
  // Only the first 128 bytes go to the full mappings: the rest is not valid UTF-8 and would come
  // back as replacements. The ASCII-only functions take all 256.
  EXPECT_EQ(text::to_upper(all.substr(0, 0x80)), upper.substr(0, 0x80));
  EXPECT_EQ(text::to_lower(all.substr(0, 0x80)), lower.substr(0, 0x80));
  EXPECT_EQ(text::ascii_upper(all), upper);
  EXPECT_EQ(text::ascii_lower(all), lower);
  // One byte past ASCII anywhere in the text: the whole text is mapped in full.
  EXPECT_EQ(text::to_upper("sum\xC3\x9F"), "SUMSS");
  // The full mapping turns the invalid FF into U+FFFD, whereas ascii_upper below leaves it in
  // place.
  EXPECT_EQ(text::to_upper("a\xFF"), "A\xEF\xBF\xBD");
  EXPECT_EQ(text::ascii_upper("sum\xC3\x9F"), "SUM\xC3\x9F");
  EXPECT_EQ(text::ascii_upper("a\xFF"), "A\xFF");
}

TEST(Ascii, EqualityIgnoresOnlyAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // The unequal pairs of equal length differ only by 0x20, as the two cases of a letter do: [ is
  // 5B and { is 7B, and the last bytes of the accented pair are A9 and 89. Ignoring that bit
  // without checking for a letter would wrongly match them.
  const std::vector<Case> cases = {
      {"abc", "ABC", true}, {"a_1", "A_1", true}, {"abc", "abcd", false},          {"", "", true},
      {"[", "{", false},    {"@", "`", false},    {"\xC3\xA9", "\xC3\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ascii_iequal(c.a, c.b), c.equal) << c.a;
    // Swapping the arguments checks that the answer does not depend on their order, which matters
    // for the pair of unequal length.
    EXPECT_EQ(text::ascii_iequal(c.b, c.a), c.equal) << c.a;
  }
}

TEST(Ascii, PrefixIgnoresOnlyAsciiCase) {
  struct Case {
    std::string_view s, prefix;
    bool starts;
  };
  // A prefix longer than the text fails, and an empty prefix matches even an empty text.
  const Case cases[] = {
      {"PM", "pm", true}, {"pmx", "Pm", true}, {"p", "pm", false},
      {"", "", true},     {"am", "pm", false}, {"[m", "{m", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ascii_istarts_with(c.s, c.prefix), c.starts) << c.s;
}

TEST(Ascii, DigitAndLetterClasses) {
  struct Case {
    char32_t c;
    bool digit, upper, lower;
  };
  // The ASCII rows take the first and last member of each class and the characters just outside,
  // such as / and : around the digits, to catch a range that is off by one.
  const Case cases[] = {
      {U'0', true, false, false},       {U'9', true, false, false},
      {U'/', false, false, false},      {U':', false, false, false},
      {U'A', false, true, false},       {U'Z', false, true, false},
      {U'a', false, false, true},       {U'z', false, false, true},
      {U'@', false, false, false},      {U'[', false, false, false},
      {U'`', false, false, false},      {U'{', false, false, false},
      {U'_', false, false, false},      {U' ', false, false, false},
      {U'\0', false, false, false},     {U'\xC9', false, false, false},
      {U'\xFF10', false, false, false},  // a full-width zero
      {U'\xFF21', false, false, false},  // a full-width A
      {U'\x141', false, false, false},   // "A" plus 256: no byte folding
  };
  for (const Case& c : cases) {
    // Shown as a number because several of these characters do not print.
    const auto shown = static_cast<unsigned>(c.c);
    EXPECT_EQ(text::is_ascii_digit(c.c), c.digit) << shown;
    EXPECT_EQ(text::is_ascii_upper(c.c), c.upper) << shown;
    EXPECT_EQ(text::is_ascii_lower(c.c), c.lower) << shown;
    EXPECT_EQ(text::is_ascii_letter(c.c), c.upper || c.lower) << shown;
    EXPECT_EQ(text::is_ascii_alnum(c.c), c.digit || c.upper || c.lower) << shown;
  }
  // Bytes past ASCII, negative as a signed char, are neither.
  for (int b = 0x80; b < 0x100; ++b) {
    const char byte = static_cast<char>(b);
    EXPECT_FALSE(text::is_ascii_digit(byte) || text::is_ascii_letter(byte)) << b;
  }
}

TEST(Ascii, LetterRuns) {
  struct Case {
    std::string_view s;
    bool letters;
  };
  // An empty text is not a run of letters, so a caller gets false for it, and one character of
  // another kind anywhere is enough to fail.
  const Case cases[] = {
      {"A", true},   {"abcXYZ", true},    {"", false},     {"A1", false},
      {"A$", false}, {"\xC3\xA9", false}, {"AB C", false}, {"Z", true},
  };
  for (const Case& c : cases) EXPECT_EQ(text::is_ascii_letters(c.s), c.letters) << c.s;
}

TEST(Ascii, HexDigitValues) {
  // The range runs past 0xFF so that a value cut to one byte would show: 0x141 would turn into A
  // and answer 10 instead of -1.
  for (char32_t c = 0; c < 0x180; ++c) {
    int expected = -1;
    if (c >= '0' && c <= '9') expected = static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') expected = static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') expected = static_cast<int>(c - 'A') + 10;
    EXPECT_EQ(text::hex_digit_value(c), expected) << static_cast<unsigned>(c);
  }
  // E6 is 66, the letter f, with the top bit set, so masking to seven bits would wrongly answer
  // 15.
  EXPECT_EQ(text::hex_digit_value(static_cast<char>(0xE6)), -1);  // a byte past ASCII, signed
  EXPECT_EQ(text::hex_digit_value(U'\xFF10'), -1);                // a full-width zero
}

TEST(Display, ControlsBecomeOneColumnStandIns) {
  EXPECT_EQ(text::neutralize_controls("a\x1b[2Jb"), "a\xE2\x90\x9B[2Jb");
  EXPECT_EQ(text::neutralize_controls("\x07\x7f"), "\xE2\x90\x87\xE2\x90\xA1");
  // C2 9B is valid UTF-8 for the control U+009B. It has no picture of its own here and becomes
  // U+FFFD, as an invalid byte does.
  EXPECT_EQ(text::neutralize_controls("\xC2\x9B"
                                      "x"),
            "\xEF\xBF\xBDx");
  EXPECT_EQ(text::neutralize_controls("\xFFok"), "\xEF\xBF\xBDok");
  EXPECT_EQ(text::neutralize_controls("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Display, QuotedShowsExactlyWhatATextHolds) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"/tmp/book.tabrin", "\"/tmp/book.tabrin\""},
      {" earlier", "\" earlier\""},
      {"my \"big\" book", "\"my \\\"big\\\" book\""},
      {"C:\\dir\\x", "\"C:\\\\dir\\\\x\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"esc\x1b[31m", "\"esc\\u{1b}[31m\""},
      {"bell\x07"
       "del\x7f",
       "\"bell\\u{7}del\\u{7f}\""},
      {"c1\xc2\x9b", "\"c1\\u{9b}\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xF0\x9F\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xF0\x9F\x98\x80\""},
      {"e\xCC\x81", "\"e\\u{301}\""},                       // a combining acute
      {"zero\xE2\x80\x8Bwidth", "\"zero\\u{200b}width\""},  // a format character
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},                  // a space other than the space
      {"rtl\xE2\x80\xAEx", "\"rtl\\u{202e}x\""},            // a bidirectional override
      {"line\xE2\x80\xA8sep", "\"line\\u{2028}sep\""},
      {"pua\xEE\x80\x80", "\"pua\\u{e000}\""},
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},
      {"overlong\xc0\xaf", "\"overlong\\xc0\\xaf\""},
  };
  for (const Case& c : cases) EXPECT_EQ(text::quoted(c.text), c.quoted) << c.quoted;
}

// Unlike quoted, this adds no quotation marks and leaves quotes, backslashes, combining marks and
// no-break spaces alone. Since a backslash is not doubled, the result is for display and cannot be
// reliably turned back into the text.
TEST(Display, EscapedHazardsKeepsABareNameButWhatDisturbsTheTerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Controls, bidirectional marks, the paragraph separator and invalid bytes are escaped in the
  // same notation that quoted uses.
  const Case cases[] = {
      {"Sheet1", "Sheet1"},
      {"say \"hi\" \\ it", "say \"hi\" \\ it"},
      {"e\xCC\x81 nb\xC2\xA0sp", "e\xCC\x81 nb\xC2\xA0sp"},
      {"Evil\x1b[2J", "Evil\\u{1b}[2J"},
      {"a\tb\nc", "a\\tb\\nc"},
      {"c1\xc2\x9b", "c1\\u{9b}"},
      {"rtl\xE2\x80\xAEx\xE2\x81\xA6", "rtl\\u{202e}x\\u{2066}"},
      {"para\xE2\x80\xA9", "para\\u{2029}"},
      {"bad\xff", "bad\\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::escaped_hazards(c.text), c.shown) << c.shown;
}
}  // namespace
