// The bounded decimal readers: what counts as digits, where the bound cuts,
// and, against the hand-written loops they replaced, the same answer for
// every text those loops were given. Then the decimal grammar, against the
// three hand-written forms of it it replaced, over tricky texts and every
// short text of the grammar's own characters.
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text/ascii.hpp"

namespace {

// The bound is on the value, not on the number of digits, so leading zeros never cause a refusal.
// A value over the bound gives nothing instead of being clamped.
TEST(Decimal, ReadsDigitsOnlyUpToTheBound) {
  using U32 = std::optional<std::uint32_t>;
  struct Case {
    std::string_view text;
    U32 value;
  };
  // The last row passes its length explicitly, since a view made from the bare literal would end
  // at the NUL and leave a plain "1".
  const Case cases[] = {
      {"0", 0u},
      {"7", 7u},
      {"0007", 7u},
      {"4294967295", 4294967295u},
      {"0000000000004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit one
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::read_decimal<std::uint32_t>(c.text), c.value) << c.text;

  // The second argument is an inclusive limit: 65535 is read and 65536 is refused. Without it, the
  // limit is the largest value of the type, as the next lines check.
  EXPECT_EQ(text::read_decimal<std::uint32_t>("65535", 65535), 65535u);
  EXPECT_EQ(text::read_decimal<std::uint32_t>("65536", 65535), std::nullopt);
  EXPECT_EQ(text::read_decimal<std::uint8_t>("255"), std::uint8_t{255});
  EXPECT_EQ(text::read_decimal<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(text::read_decimal<std::int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(text::read_decimal<std::int64_t>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(text::read_decimal<std::int64_t>("-5"), std::nullopt);  // a signed type takes no sign
  EXPECT_EQ(text::read_decimal<int>("05"), 5);
}

// Every value above the cap reads as the cap itself, so with 1001 both "1001" and "1002" give
// 1001. A bad character still refuses the text after the cap is reached, as the last row shows, so
// the reader may not stop early.
TEST(Decimal, SaturatingReadStopsAtTheCap) {
  struct Case {
    std::string_view text;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"1000", 1000},
      {"1001", 1001},
      {"1002", 1001},
      {"000000000000000001002", 1001},
      {"99999999999999999999999999", 1001},
      {"0", 0},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"99999999999999999999x", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::read_decimal_saturating(c.text, 1001), c.value) << c.text;
}

// The result is a length counted from the start position, not an end position. A start at or past
// the end of the text gives 0.
TEST(Decimal, DigitRunLength) {
  EXPECT_EQ(text::digit_run_length("123ab"), 3u);
  EXPECT_EQ(text::digit_run_length("ab12", 2), 2u);
  EXPECT_EQ(text::digit_run_length("ab12", 1), 0u);
  EXPECT_EQ(text::digit_run_length("12", 2), 0u);
  EXPECT_EQ(text::digit_run_length("12", 5), 0u);
  EXPECT_EQ(text::digit_run_length(""), 0u);
}

// The loops the readers replaced, as they were written.
std::optional<std::uint32_t> loop_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // The wider type keeps the step from wrapping before the check: v is at most 4294967295
  // beforehand, and ten times that plus 9 fits easily in 64 bits.
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}
std::optional<std::int64_t> loop_i64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // The check comes before the multiplication, because signed overflow is undefined. With v at
    // 922337203685477580, a final 7 passes and gives INT64_MAX, while a final 8 lowers the
    // quotient to 922337203685477579 and is refused.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}
std::optional<std::int64_t> loop_capped(std::string_view digits, std::int64_t cap) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at each digit keeps v small: with cap 100, "1234" goes 1, 12, 100, 100. The cap
    // must leave room for ten times itself plus 9. The loop runs on after the cap so that a later
    // bad character is still found.
    v = std::min<std::int64_t>(v * 10 + (c - '0'), cap);
  }
  return v;
}

// Every text of up to `longest` characters of `alphabet`, the empty one first.
std::vector<std::string> every_text(std::string_view alphabet, std::size_t longest) {
  std::vector<std::string> out{""};
  // The range from `from` to `to` holds the texts one character shorter than `length`, and each is
  // extended by every character. For "ab" and 2 the order is "", a, b, aa, ab, ba, bb.
  for (std::size_t from = 0, length = 1; length <= longest; ++length) {
    // The end is fixed before the inner loop, which appends to the same vector. Indexes are used
    // because growth can invalidate iterators.
    const std::size_t to = out.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) out.push_back(out[i] + c);
    from = to;
  }
  return out;
}

// Every short text over digits, signs, a blank and a letter, then long runs
// of digits with leading zeros around each type's limit.
std::vector<std::string> decimal_texts() {
  // Eight characters up to length 4 make 4681 texts.
  std::vector<std::string> out = every_text("0129+- a", 4);
  for (const char* limit : {"4294967295", "9223372036854775807", "100", "1000000000"}) {
    std::string s = limit;
    for (int bump = -2; bump <= 2; ++bump) {
      // A negative bump converts to a huge unsigned number and the sum wraps back, so 100 with -2
      // gives 98. The unsigned type also has room for INT64_MAX plus 2.
      std::string t = std::to_string(std::stoull(s) + static_cast<unsigned long long>(bump));
      out.push_back(t);
      out.push_back("000" + t);
    }
  }
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(40);
  for (int k = 0; k < 2000; ++k) {
    // Up to two zeros, then 1 to 22 random digits, which reaches past the 19 digits of INT64_MAX.
    std::string s(rng() % 3, '0');
    for (std::size_t n = 1 + rng() % 22; n > 0; --n) s += static_cast<char>('0' + rng() % 10);
    out.push_back(s);
  }
  return out;
}

TEST(Decimal, AgreesWithTheLoopsItReplaced) {
  for (const std::string& s : decimal_texts()) {
    EXPECT_EQ(text::read_decimal<std::uint32_t>(s), loop_u32(s)) << s;
    EXPECT_EQ(text::read_decimal<std::int64_t>(s), loop_i64(s)) << s;
    // Both caps are also among the limits in decimal_texts, so values just below, at and above
    // them are compared. They are small enough that loop_capped cannot overflow.
    for (const std::int64_t cap : {std::int64_t{100}, std::int64_t{1'000'000'000}})
      EXPECT_EQ(text::read_decimal_saturating<std::int64_t>(s, cap), loop_capped(s, cap)) << s;
  }
}

// The digit counts cover the mantissa on both sides of the point and leave out the exponent.
TEST(DecimalNumber, ReadsTheGrammarAndCountsItsDigits) {
  using Kind = text::DecimalNumber::Kind;
  // The defaults let rows for refused texts and for the words leave out the counts.
  struct Case {
    std::string_view text;
    bool accepted;
    Kind kind = Kind::Finite;
    bool negative = false;
    std::size_t digits = 0, integer_digits = 0, leading_zeros = 0;
    std::int64_t exponent = 0;
  };
  // In "+05.50" there are 4 digits, 2 of them before the point, and 1 leading zero, as the final
  // zero does not lead. Leading zeros are counted across the point, so "0.001e-7" has 3. A huge
  // exponent is clamped to 1'000'000'000 either way, not refused. The minus sign row splits its
  // literal so that the 5 is not taken into the hex escape.
  const Case cases[] = {
      {"5", true, Kind::Finite, false, 1, 1, 0, 0},
      {"-5", true, Kind::Finite, true, 1, 1, 0, 0},
      {"+05.50", true, Kind::Finite, false, 4, 2, 1, 0},
      {"5.", true, Kind::Finite, false, 1, 1, 0, 0},
      {".5", true, Kind::Finite, false, 1, 0, 0, 0},
      {"-0.00", true, Kind::Finite, true, 3, 1, 3, 0},
      {"0.001e-7", true, Kind::Finite, false, 4, 1, 3, -7},
      {"1E+3", true, Kind::Finite, false, 1, 1, 0, 3},
      {"1e0000000000000000000003", true, Kind::Finite, false, 1, 1, 0, 3},
      {"1e99999999999999999999", true, Kind::Finite, false, 1, 1, 0, 1'000'000'000},
      {"1e-99999999999999999999", true, Kind::Finite, false, 1, 1, 0, -1'000'000'000},
      {"inf", true, Kind::Infinity},
      {"-INFINITY", true, Kind::Infinity, true},
      {"+NaN", true, Kind::NotANumber},
      {"-nan", true, Kind::NotANumber, true},
      {"", false},
      {"+", false},
      {"-", false},
      {".", false},
      {"-.", false},
      {".e1", false},
      {"e5", false},
      {"1e", false},
      {"1e+", false},
      {"1e-", false},
      {"1e+-1", false},
      {"1e1.5", false},
      {"1.2.3", false},
      {"..5", false},
      {"++5", false},
      {"+-5", false},
      {"- 5", false},
      {" 5", false},
      {"5 ", false},
      {"1 000", false},
      {"1,000", false},
      {"1_000", false},
      {"0x10", false},
      {"1d", false},
      {"infinit", false},
      {"infinityy", false},
      {"nan(1)", false},
      {"-inf ", false},
      {"\xD9\xA1", false},      // an Arabic-Indic digit one
      {"\xEF\xBC\x95", false},  // a full-width five
      {"1\xC2\xB2", false},     // "1" and a superscript two
      {"\xE2\x88\x92"
       "5",
       false},  // a minus sign
      {std::string_view("5\0", 2), false},
  };
  for (const Case& c : cases) {
    const std::optional<text::DecimalNumber> got = text::read_decimal_number(c.text);
    // This must be an ASSERT, since the lines below read `got` and the row's values as belonging
    // to an accepted text.
    ASSERT_EQ(got.has_value(), c.accepted) << '"' << c.text << '"';
    if (!got) continue;
    EXPECT_EQ(got->kind, c.kind) << c.text;
    EXPECT_EQ(got->negative, c.negative) << c.text;
    // Only the sign is dropped, so "+05.50" leaves "05.50" with its leading zero. An accepted text
    // has a character that is no sign, so the search finds a position.
    EXPECT_EQ(got->unsigned_text, c.text.substr(c.text.find_first_not_of("+-"))) << c.text;
    if (c.kind != Kind::Finite) continue;
    EXPECT_EQ(got->digits, c.digits) << c.text;
    EXPECT_EQ(got->integer_digits, c.integer_digits) << c.text;
    EXPECT_EQ(got->leading_zeros, c.leading_zeros) << c.text;
    EXPECT_EQ(got->exponent, c.exponent) << c.text;
  }
}

// The expected values are integer digits minus leading zeros minus 1 plus the exponent. "000.005"
// gives 3 - 5 - 1 = -3, and "0.5e3" gives 1 - 1 - 1 + 3 = 2. The last row shows the clamped
// exponent still being shifted by the digits.
TEST(DecimalNumber, MagnitudeIsThePlaceOfTheFirstNonZeroDigit) {
  struct Case {
    std::string_view text;
    std::int64_t magnitude;
  };
  const Case cases[] = {
      {"5", 0},      {"50", 1},      {"0050", 1},      {"5.5", 0},
      {"0.5", -1},   {".05", -2},    {"000.005", -3},  {"0.5e3", 2},
      {"50e-3", -2}, {"1e308", 308}, {"1e-400", -400}, {"0.1e-1000000000000", -1'000'000'001},
  };
  for (const Case& c : cases) {
    const auto got = text::read_decimal_number(c.text);
    ASSERT_TRUE(got && !got->zero()) << c.text;
    EXPECT_EQ(got->magnitude(), c.magnitude) << c.text;
  }
  // Neither sign, point nor exponent changes whether a text is zero. These have no non-zero digit,
  // so no magnitude is asked of them.
  for (std::string_view zero : {"0", "-0.0", "000.000e999", ".0"}) {
    const auto got = text::read_decimal_number(zero);
    ASSERT_TRUE(got) << zero;
    EXPECT_TRUE(got->zero()) << zero;
  }
}

// The forms of the grammar the reader replaced, as they were written: the
// grid's number test, the number formats' and the statistics' (with its
// overflow direction).
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool grid_reads_as_float(std::string_view t) {
  // One sign at most is removed, so "--inf" is left as "-inf" and matches no word.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (text::ascii_iequal(t, "inf") || text::ascii_iequal(t, "infinity") ||
      text::ascii_iequal(t, "nan")) {
    return true;
  }
  std::size_t i = 0, digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // Digits on both sides share one count, which accepts "5." and ".5" but refuses ".".
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == exp_start) return false;
  }
  // Anything left over refuses the text: "1.2.3" stops at its second point.
  return i == t.size();
}
// Turns the run's length into the position just after it, so a result equal to `at` means there
// was no digit.
std::size_t digit_run(std::string_view text, std::size_t at) {
  return at + text::digit_run_length(text, at);
}
// This form knows no infinity or NaN words, so the test compares it with finite results only.
bool format_is_decimal_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t int_end = digit_run(text, i);
  std::size_t digits = int_end - i;
  i = int_end;
  if (i < text.size() && text[i] == '.') {
    const std::size_t frac_end = digit_run(text, i + 1);
    // `i` is still on the point here, hence the extra 1: in "5.25" the run ends at 4, and 4 - 1 -
    // 1 gives 2 digits.
    digits += frac_end - i - 1;
    i = frac_end;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exp_end = digit_run(text, i);
    if (exp_end == i) return false;
    i = exp_end;
  }
  return i == text.size();
}
// Takes no sign of its own; stats_accepts removes it first.
bool stats_is_decimal_body(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}
bool stats_accepts(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  return text::ascii_iequal(body, "inf") || text::ascii_iequal(body, "infinity") ||
         text::ascii_iequal(body, "nan") || stats_is_decimal_body(body);
}
// Expects an accepted finite body without a sign. A zero has no first non-zero digit, so the
// result means nothing for it and the test leaves zeros out.
std::int64_t stats_decimal_magnitude(std::string_view body) {
  std::size_t i = 0;
  std::int64_t int_digits = 0;
  std::int64_t leading_frac_zeros = 0;
  bool seen_nonzero = false;
  while (i < body.size() && text::is_ascii_digit(body[i])) {
    if (body[i] != '0') seen_nonzero = true;
    // Zeros before the first non-zero digit are skipped, so "0050" counts 2 and has magnitude 1.
    if (seen_nonzero) ++int_digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && text::is_ascii_digit(body[i])) {
      if (body[i] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_frac_zeros;
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool neg = false;
    // Steps over either sign while noting whether it was a minus.
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) neg = body[i++] == '-';
    // Saturates at the same 1'000'000'000 that the reader's exponent is clamped to, so the two
    // magnitudes also agree for "e-99999999999999999999".
    exponent =
        text::read_decimal_saturating<std::int64_t>(body.substr(i), 1'000'000'000).value_or(0);
    if (neg) exponent = -exponent;
  }
  // With a non-zero integer part, "50e-3" gives 2 - 1 - 3 = -2. Without one, the zeros after the
  // point count: "000.005" gives 0 - 2 - 1 = -3.
  return int_digits > 0 ? int_digits - 1 + exponent : exponent - leading_frac_zeros - 1;
}

// Every text of up to five of the grammar's characters (and a blank, a
// letter and a byte past ASCII), the words with every sign and case, and
// long mantissas around the double range.
std::vector<std::string> number_texts() {
  // Ten characters up to length 5 make 111111 texts, most of them not numbers, so refusals are
  // compared as well.
  std::vector<std::string> out = every_text("09.eE+- x\xD9", 5);
  // The cut-off words, the double sign, the blanks and the trailing characters are near misses
  // that every form has to refuse.
  for (std::string word : {"inf", "infinity", "nan", "Inf", "INFINITY", "nAn", "infinit", "na"})
    for (std::string_view sign : {"", "+", "-", "--", " "})
      for (std::string_view after : {"", " ", "1", "e1"})
        out.push_back(std::string(sign) + word + std::string(after));
  // A 1 with 400 zeros is beyond a double, yet with "e-400" it stands for 1, so mantissa and
  // exponent have to be weighed together. The last mantissa has 309 digits and lies just above the
  // largest double.
  const std::string zeros(400, '0');
  for (std::string_view exponent : {"", "e-1", "e1", "e-400", "e400", "e-99999999999999999999"}) {
    for (const std::string& mantissa :
         {"1" + zeros, zeros + "1", "0." + zeros + "1", zeros + "." + zeros, "." + zeros,
          "1." + zeros, "17976931348623159" + zeros.substr(0, 292)}) {
      out.push_back(mantissa + std::string(exponent));
    }
  }
  return out;
}

// Acceptance is compared for every text, but magnitude only for finite non-zero ones, where it is
// defined.
TEST(DecimalNumber, AcceptsWhatTheFormsItReplacedAccepted) {
  using Kind = text::DecimalNumber::Kind;
  for (const std::string& s : number_texts()) {
    const std::optional<text::DecimalNumber> got = text::read_decimal_number(s);
    EXPECT_EQ(got.has_value(), grid_reads_as_float(s)) << s;
    EXPECT_EQ(got.has_value(), stats_accepts(s)) << s;
    // Testing `got` first makes a refused text count as false here, which is what the number
    // formats' form returns for it.
    EXPECT_EQ(got && got->kind == Kind::Finite, format_is_decimal_number(s)) << s;
    if (got && got->kind == Kind::Finite && !got->zero()) {
      // The unsigned text is passed because stats_decimal_magnitude skips no sign: given "-5" it
      // would see no digits and return -1 instead of 0.
      EXPECT_EQ(got->magnitude(), stats_decimal_magnitude(got->unsigned_text)) << s;
    }
  }
}

}  // namespace
