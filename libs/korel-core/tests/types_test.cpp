// Number display, the decimal grammar, column letters and value equality.
#include "korel_core/types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../src/shortest_digits.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace korel_core {
namespace {

// Number display as it was before it wrote into the caller's buffer: the
// same shortest digits, laid out in a string sized once and filled with zeros.
std::string previous_display(double n) {
  if (std::isnan(n)) return "NaN";
  if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
  const bool negative = std::signbit(n);
  const double magnitude = std::fabs(n);
  char buf[24];
  char* const buf_end = buf + sizeof buf;
  const auto digits_of = [&](std::uint64_t v) {
    const auto res = std::to_chars(buf, buf_end, v);
    const long count = res.ptr - buf;
    std::memmove(buf_end - count, buf, static_cast<std::size_t>(count));
    return buf_end - count;
  };
  if (magnitude < 9007199254740992.0 && magnitude == std::floor(magnitude)) {
    char* start = digits_of(static_cast<std::uint64_t>(magnitude));
    if (negative) *--start = '-';
    return std::string(start, buf_end);
  }
  const shortest_digits::Decimal d = shortest_digits::shortest_decimal(magnitude);
  const char* const digits = digits_of(d.digits);
  const long count = buf_end - digits;
  const long point = d.exponent + count;
  long length = count + 1;
  if (point <= 0)
    length = 2 - point + count;
  else if (point >= count)
    length = point;
  std::string out(static_cast<std::size_t>(length + (negative ? 1 : 0)), '0');
  char* at = out.data();
  if (negative) *at++ = '-';
  const auto place = [&](long offset, const char* from, long n) {
    std::memcpy(at + offset, from, static_cast<std::size_t>(n));
  };
  if (point <= 0) {
    at[1] = '.';
    place(2 - point, digits, count);
  } else if (point >= count) {
    place(0, digits, count);
  } else {
    place(0, digits, point);
    at[point] = '.';
    place(point + 1, digits + point, count - point);
  }
  return out;
}

/// format_number_to's text of v, failing when it wrote past its end or past
/// the room it promises to need.
std::string display_in_buffer(double v) {
  constexpr char kUntouched = '\x7f';
  char room[types::kNumberTextMax + 16];
  std::memset(room, kUntouched, sizeof room);
  const char* const end = types::format_number_to(room, v);
  const std::size_t length = static_cast<std::size_t>(end - room);
  EXPECT_LE(length, types::kNumberTextMax) << v;
  for (std::size_t i = length; i < sizeof room; ++i)
    if (room[i] != kUntouched) {
      ADD_FAILURE() << "byte " << i << " written for " << v << " (" << length << " long)";
      break;
    }
  return std::string(room, length);
}

TEST(NumberDisplay, ShortestDigitsWrittenPositionally) {
  struct Case {
    double value;
    const char* shown;
  };
  const Case cases[] = {
      {1, "1"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {1e-7, "0.0000001"},
      {1.5e-5, "0.000015"},
      {100, "100"},
      {123456789, "123456789"},
      {1e15, "1000000000000000"},
      {1e15 + 1, "1000000000000001"},
      {4503599627370497, "4503599627370497"},
      {9007199254740991, "9007199254740991"},
      {9007199254740992, "9007199254740992"},
      {-9007199254740991, "-9007199254740991"},
      {-42, "-42"},
      {std::ldexp(1.0, 60), "1152921504606847000"},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(types::format_number(c.value), c.shown) << c.value;
    EXPECT_EQ(display_in_buffer(c.value), c.shown) << c.value;
  }
  // The smallest subnormal: 323 zeros after the point, then its shortest
  // digits; negated, the longest text there is.
  EXPECT_EQ(types::format_number(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(display_in_buffer(-5e-324).size(), types::kNumberTextMax);
}

TEST(NumberDisplay, RoundTripsThroughTheGrammar) {
  const double values[] = {
      0.1 + 0.2,         1e300, 1.7976931348623157e308, 2.2250738585072014e-308, 123456.789e10,
      9007199254740993.0};
  for (double v : values) {
    auto back = types::parse_number(types::format_number(v));
    ASSERT_TRUE(back.has_value()) << v;
    EXPECT_EQ(*back, v);
  }
}

// Number display as it was first written: the digits of std::to_chars in
// scientific form, taken apart and laid out again. Slow but plainly right,
// so display is checked against it value by value.
std::string reference_display(double n) {
  if (std::isnan(n)) return "NaN";
  if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(n)) {
    out.push_back('-');
    n = -n;
  }
  if (n == 0) return out + "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::scientific);
  const char* const e_at = std::find(buf, res.ptr, 'e');
  std::string digits;
  for (const char* p = buf; p < e_at; ++p)
    if (*p != '.') digits.push_back(*p);
  const char* exp_at = e_at + 1;
  if (*exp_at == '+') ++exp_at;
  int exp = 0;
  std::from_chars(exp_at, res.ptr, exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const long point = exp + 1;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= count)
    return out + digits + std::string(static_cast<std::size_t>(point - count), '0');
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

// The sanitizer build is unoptimised and checks every access: a tenth of the
// random values keeps it to seconds.
#ifdef __SANITIZE_ADDRESS__
constexpr int kRandomValues = 150000;
#else
constexpr int kRandomValues = 1500000;
#endif

/// Compares display with the reference for each value, its negation and, with
/// `steps`, that many neighbours on either side; reports the first few misses.
class DisplayComparison {
 public:
  void check(double v, int steps = 0) {
    one(v);
    one(-v);
    double below = v, above = v;
    for (int i = 0; i < steps; ++i) {
      below = std::nextafter(below, -HUGE_VAL);
      above = std::nextafter(above, HUGE_VAL);
      one(below);
      one(-below);
      one(above);
      one(-above);
    }
  }
  std::uint64_t checked() const { return checked_; }
  ~DisplayComparison() { EXPECT_EQ(misses_, 0u) << "of " << checked_; }

 private:
  void one(double v) {
    ++checked_;
    // The display before it wrote into a buffer stays the oracle, checked in
    // turn against the reference.
    const std::string previous = previous_display(v);
    miss_unless(v, "the previous display", previous, reference_display(v));
    miss_unless(v, "format_number", types::format_number(v), previous);
    miss_unless(v, "format_number_to", display_in_buffer(v), previous);
  }
  void miss_unless(double v, const char* what, const std::string& got, const std::string& want) {
    if (got == want) return;
    if (misses_++ < 10)
      ADD_FAILURE() << what << " of " << std::hexfloat << v << std::defaultfloat << ": " << got
                    << " instead of " << want;
  }
  std::uint64_t checked_ = 0;
  std::uint64_t misses_ = 0;
};

TEST(NumberDisplay, AgreesWithTheReferenceOnRandomBitPatterns) {
  DisplayComparison compare;
  std::mt19937_64 rng(20240229);
  for (int i = 0; i < kRandomValues; ++i) compare.check(std::bit_cast<double>(rng()));
  // Subnormals: the exponent field all zeros.
  for (int i = 0; i < kRandomValues / 5; ++i)
    compare.check(std::bit_cast<double>(rng() & ((std::uint64_t{1} << 52) - 1)));
}

TEST(NumberDisplay, AgreesWithTheReferenceOnShortDecimals) {
  // What a sheet mostly holds: a few significant digits at any scale, read as
  // a number is read from a cell.
  DisplayComparison compare;
  std::mt19937_64 rng(7);
  for (int i = 0; i < kRandomValues / 5; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 7);
    std::uint64_t mantissa = rng() % 10000000;
    for (int d = digits; d < 7; ++d) mantissa /= 10;
    const int exponent = static_cast<int>(rng() % 70) - 40;
    const std::string text = std::to_string(mantissa) + "e" + std::to_string(exponent);
    compare.check(*types::parse_number(text), 1);
  }
  // Every exponent the format can meet, short and long significands alike.
  for (int exponent = -330; exponent <= 310; ++exponent)
    for (const char* significand : {"1", "5", "9.999999999999999", "1.7976931348623157",
                                    "2.2250738585072014", "4.9406564584124654", "1.2345"})
      compare.check(*types::parse_number(std::string(significand) + "e" + std::to_string(exponent)),
                    3);
}

TEST(NumberDisplay, AgreesWithTheReferenceAtTheEdges) {
  DisplayComparison compare;
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, inf, std::nan(""), std::numeric_limits<double>::denorm_min(),
                   std::numeric_limits<double>::min(), std::numeric_limits<double>::max()})
    compare.check(v, 50);
  // Powers of two: the lower neighbour is twice as close, so the rounding
  // interval is lopsided; 2^53 is where integers stop having their own double.
  for (int e = -1074; e <= 1023; ++e) compare.check(std::ldexp(1.0, e), 3);
  for (double base :
       {9007199254740992.0, 4503599627370496.0, 18014398509481984.0, 1e15, 1e16, 1e17, 0.5, 1.0})
    compare.check(base, 20000);
  for (std::uint64_t i = 0; i < 100000; ++i) {
    compare.check(static_cast<double>((std::uint64_t{1} << 53) - i));
    compare.check(static_cast<double>((std::uint64_t{1} << 53) + 2 * i));
  }
  // The values of a sheet of chained formulas: large integers of every size.
  double row[26] = {};
  for (int r = 1; r <= 400; ++r) {
    row[0] = r;
    for (int c = 1; c < 26; ++c) row[c] = row[c - 1] * 2 + row[c];
    for (double v : row) compare.check(v);
  }
  EXPECT_GT(compare.checked(), 1000000u);
}

TEST(DecimalGrammar, AcceptsAndRejects) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"5", 5},       {"+5", 5},
      {"5.", 5},      {".5", 0.5},
      {"1e3", 1000},  {"1E+3", 1000},
      {"-INF", -inf}, {"Infinity", inf},
      {"1e400", inf}, {"-1e400", -inf},
      {"1e-400", 0},  {"-2.5e-1", -0.25},
      {"0003", 3},    {"1e0000000000000000000003", 1000},
      {" 5", {}},     {"5 ", {}},
      {"", {}},       {"+", {}},
      {".", {}},      {"1.2.3", {}},
      {"1e", {}},     {"1e+", {}},
      {"0x10", {}},   {"1,000", {}},
      {"nan(1)", {}}, {"infinit", {}},
      {"++5", {}},    {"5e3.0", {}},
      {"1_000", {}},  {"e5", {}},
  };
  for (const Case& c : cases) {
    auto got = types::parse_number(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  auto nan = types::parse_number("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  auto neg_zero = types::parse_number("-1e-400");
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
}

// The reader as it was before the grammar moved to text::read_decimal_number.
std::optional<double> parse_number_as_written(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view body = text.substr(i);
  if (text::ascii_iequal(body, "inf") || text::ascii_iequal(body, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (text::ascii_iequal(body, "nan")) return std::nan("");
  std::size_t j = 0;
  std::size_t mantissa_digits = 0;
  bool seen_point = false;
  long first_nonzero_exp = 0;
  bool found_nonzero = false;
  long int_digits = 0;
  long frac_pos = 0;
  for (; j < body.size(); ++j) {
    char c = body[j];
    if (text::is_ascii_digit(c)) {
      ++mantissa_digits;
      if (seen_point)
        ++frac_pos;
      else
        ++int_digits;
      if (c != '0' && !found_nonzero) {
        found_nonzero = true;
        first_nonzero_exp = seen_point ? -frac_pos : int_digits;
      }
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  long exponent = 0;
  if (j < body.size()) {
    if (body[j] != 'e' && body[j] != 'E') return std::nullopt;
    ++j;
    bool exp_negative = false;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
      exp_negative = body[j] == '-';
      ++j;
    }
    const auto digits = text::read_decimal_saturating<long>(body.substr(j), 1'000'000'000);
    if (!digits) return std::nullopt;
    exponent = exp_negative ? -*digits : *digits;
  }
  if (!found_nonzero) return negative ? -0.0 : 0.0;
  double value = 0;
  auto res =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    long magnitude = first_nonzero_exp + exponent;
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The same bits, NaN and the sign of zero included, as the reader gave
// before: every short text of the grammar's characters, the words, and
// mantissas at and past the double range with and without leading zeros.
TEST(DecimalGrammar, ReadsAsTheReaderBeforeIt) {
  std::vector<std::string> texts{""};
  const std::string_view alphabet = "019.eE+-i ";
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  for (const char* word : {"inf", "INFINITY", "NaN", "nan", "infinit", "nan(1)"})
    for (const char* sign : {"", "+", "-", "+-"}) texts.push_back(std::string(sign) + word);
  const std::string zeros(400, '0');
  for (const char* exponent : {"", "e-1", "e1", "e-308", "e-400", "e400", "e-9999999999999"}) {
    for (const std::string& mantissa : std::vector<std::string>{
             "1" + zeros, zeros + "1", zeros + "1." + zeros, "0." + zeros + "1", "." + zeros,
             "17976931348623159" + zeros.substr(0, 292), "-" + zeros + "25", "2.5"}) {
      texts.push_back(mantissa + exponent);
    }
  }
  for (const std::string& t : texts) {
    const std::optional<double> got = types::parse_number(t);
    const std::optional<double> before = parse_number_as_written(t);
    ASSERT_EQ(got.has_value(), before.has_value()) << '"' << t << '"';
    if (got) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*before)) << t;
    }
  }
}

TEST(ColumnLetters, BijectiveBase26) {
  struct Case {
    std::uint32_t n;
    const char* letters;
  };
  const Case cases[] = {{0, ""},     {1, "A"},     {26, "Z"},
                        {27, "AA"},  {52, "AZ"},   {53, "BA"},
                        {702, "ZZ"}, {703, "AAA"}, {4294967295u, "MWLQKWU"}};
  for (const Case& c : cases) EXPECT_EQ(a1::column_letters(c.n), c.letters) << c.n;
}

TEST(CellValue, DisplayAndNumericReading) {
  EXPECT_EQ(CellValue::boolean(true).to_string(), "TRUE");
  EXPECT_EQ(CellValue::boolean(false).to_string(), "FALSE");
  EXPECT_EQ(CellValue::empty().to_string(), "");
  EXPECT_EQ(CellValue::text("x").to_string(), "x");
  EXPECT_EQ(CellValue::custom("jdate", "2024-01-01").to_string(), "2024-01-01");
  EXPECT_EQ(CellValue::error(FormulaError::value("bad")).to_string(), "#VALUE! bad");
  EXPECT_EQ(CellValue::boolean(true).as_number(), 1.0);
  EXPECT_EQ(CellValue::text(" 5").as_number(), std::nullopt);
  EXPECT_EQ(CellValue::text("2.5").as_number(), 2.5);
  EXPECT_EQ(CellValue::empty().as_number(), std::nullopt);
  EXPECT_EQ(CellValue::custom("jdate", "1").as_number(), std::nullopt);
}

TEST(CellValue, Equality) {
  EXPECT_EQ(CellValue::number(0.0), CellValue::number(-0.0));
  EXPECT_NE(CellValue::number(std::nan("")), CellValue::number(std::nan("")));
  EXPECT_NE(CellValue::number(1), CellValue::text("1"));
  EXPECT_NE(CellValue::number(1), CellValue::boolean(true));
  EXPECT_EQ(CellValue::empty(), CellValue::empty());
  EXPECT_NE(CellValue::error(FormulaError::value()), CellValue::error(FormulaError::value("")));
  EXPECT_EQ(CellValue::error(FormulaError::size("x")), CellValue::error(FormulaError::size("x")));
  EXPECT_NE(CellValue::custom("a", "1"), CellValue::custom("b", "1"));
  std::vector<CellValue> a{CellValue::number(1), CellValue::text("x")};
  std::vector<CellValue> b{CellValue::number(1), CellValue::text("x")};
  EXPECT_EQ(a, b);
  b.pop_back();
  EXPECT_NE(a, b);
}

// Values of every kind read back the same through copies, moves and
// assignments, and a copy outlives the value it was taken from.
TEST(CellValue, EveryKindSurvivesCopiesAndMoves) {
  const std::vector<FormulaError> errors{
      FormulaError::div_zero(),  FormulaError::ref(),
      FormulaError::name(),      FormulaError::spill(),
      FormulaError::loading(),   FormulaError::not_available(),
      FormulaError::circular(),  FormulaError::value(),
      FormulaError::value(""),   FormulaError::value("bad"),
      FormulaError::size(),      FormulaError::size("big"),
      FormulaError::message(""), FormulaError::message("no such"),
  };
  std::vector<CellValue> originals{
      CellValue::number(2.5),
      CellValue::number(-0.0),
      CellValue::number(std::bit_cast<double>(std::uint64_t{0x7ff4000000000123})),
      CellValue::text(""),
      CellValue::text("short"),
      CellValue::text(std::string(100, 'x')),
      CellValue::boolean(true),
      CellValue::boolean(false),
      CellValue::empty(),
      CellValue::custom("jdate", "2024-01-01"),
      CellValue::custom("", ""),
  };
  for (const FormulaError& e : errors) originals.push_back(CellValue::error(e));
  auto same = [](const CellValue& a, const CellValue& b) {
    if (a.kind() != b.kind() || a.to_string() != b.to_string()) return false;
    switch (a.kind()) {
      case CellValue::Kind::Number:
        return std::bit_cast<std::uint64_t>(a.number_value()) ==
               std::bit_cast<std::uint64_t>(b.number_value());
      case CellValue::Kind::Text:
        return a.text_value() == b.text_value();
      case CellValue::Kind::Bool:
        return a.bool_value() == b.bool_value();
      case CellValue::Kind::Empty:
        return true;
      case CellValue::Kind::Error:
        return a.error_value() == b.error_value();
      case CellValue::Kind::Custom:
        return a.custom_value() == b.custom_value();
    }
    return false;
  };
  for (std::size_t i = 0; i < errors.size(); ++i)
    EXPECT_EQ(originals[originals.size() - errors.size() + i].error_value(), errors[i]) << i;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    SCOPED_TRACE(i);
    const CellValue& v = originals[i];
    auto held = std::make_unique<CellValue>(v);
    CellValue copy(*held);
    held.reset();
    EXPECT_TRUE(same(copy, v));
    CellValue moved(std::move(copy));
    EXPECT_TRUE(same(moved, v));
    CellValue assigned = CellValue::text("before");
    assigned = moved;
    EXPECT_TRUE(same(assigned, v));
    assigned = assigned;
    EXPECT_TRUE(same(assigned, v));
    CellValue taken = CellValue::error(FormulaError::value("before"));
    taken = std::move(moved);
    EXPECT_TRUE(same(taken, v));
    std::vector<CellValue> grown;
    for (int n = 0; n < 20; ++n) grown.push_back(taken);
    for (const CellValue& g : grown) EXPECT_TRUE(same(g, v));
  }
}

TEST(ArrayValueDeath, ShapeMismatchIsAProgrammingError) {
  EXPECT_DEATH(ArrayValue(2, 2, {CellValue::number(1)}), "shape/data mismatch");
  ArrayValue empty(0, 3, {});
  EXPECT_EQ(empty.data.size(), 0u);
}

}  // namespace
}  // namespace korel_core
