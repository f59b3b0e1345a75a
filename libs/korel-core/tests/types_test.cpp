// Number display, the decimal grammar, column letters and value equality.
#include "korel_core/types.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace korel_core {
namespace {

/// format_number_to's text of v, failing when it wrote past its end or past
/// the room it promises to need.
std::string display_in_buffer(double v) {
  // No number text holds this byte, so any byte of the array that differs from it afterwards was
  // written by the formatter.
  constexpr char kUntouched = '\x7f';
  // The 16 spare bytes catch a short overrun inside the array, where the scan below can report it
  // instead of the write damaging the stack.
  char room[types::kNumberTextMax + 16];
  std::memset(room, kUntouched, sizeof room);
  const char* const end = types::format_number_to(room, v);
  // The formatter returns one past its last character. Everything below relies on this length, and
  // no terminating null is expected.
  const std::size_t length = static_cast<std::size_t>(end - room);
  EXPECT_LE(length, types::kNumberTextMax) << v;
  // The scan starts at the returned end, not at kNumberTextMax, so scratch bytes left behind a
  // short text fail as well. One report per value is enough, hence the break.
  for (std::size_t i = length; i < sizeof room; ++i)
    if (room[i] != kUntouched) {
      ADD_FAILURE() << "byte " << i << " written for " << v << " (" << length << " long)";
      break;
    }
  return std::string(room, length);
}

/// digits followed by `count` zeros.
std::string with_zeros(const char* digits, std::size_t count) {
  // The count is of added zeros, not of all digits: with_zeros("1", 308) is 309 characters long
  // and spells 1e308.
  return digits + std::string(count, '0');
}

/// "0.", `count` zeros, then digits.
std::string fraction(std::size_t count, const char* digits) {
  // The first digit lands on decimal place count + 1, so 1e-300 is fraction(299, "1").
  return "0." + std::string(count, '0') + digits;
}

// Each row is checked four ways: as a returned string, in a raw buffer, with its sign flipped, and
// read back to the same double. A new row must therefore hold the shortest text that parse_number
// turns into exactly that value.
TEST(NumberDisplay, ShortestDigitsWrittenPositionally) {
  struct Case {
    double value;
    std::string shown;
  };
  const double max = std::numeric_limits<double>::max();
  const double min = std::numeric_limits<double>::min();
  // This value sets the length limit: "0.", 323 zeros and "5" make 326 characters, and the minus
  // sign makes 327, which the last check of this test compares with kNumberTextMax.
  const double denorm_min = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {123456789, "123456789"},
      {-42, "-42"},
      // The point before, inside and after the digits.
      {0.1, "0.1"},
      {0.5, "0.5"},
      {0.05, "0.05"},
      {1.5, "1.5"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {0.1 + 0.2, "0.30000000000000004"},
      {4503599627370495.5, "4503599627370495.5"},
      // Decimals a double holds exactly, and ones it holds only nearly: the
      // shortest digits that read back, not the nearest of more digits.
      {0.125, "0.125"},
      {0.375, "0.375"},
      {2.675, "2.675"},
      {1.005, "1.005"},
      // Powers of ten, small and large: never an exponent.
      {1e-1, "0.1"},
      {1e-5, "0.00001"},
      {1e-7, "0.0000001"},
      {1.5e-5, "0.000015"},
      {1e-300, fraction(299, "1")},
      {1e15, "1000000000000000"},
      {1e15 + 1, "1000000000000001"},
      {1e16, "10000000000000000"},
      {1e17, "100000000000000000"},
      {1e21, "1000000000000000000000"},
      {1e22, "10000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {1e308, with_zeros("1", 308)},
      // Integers up to 2^53 have a double each and show all their digits;
      // above it the spacing grows and the shortest digits end in zeros.
      {4503599627370497, "4503599627370497"},
      {9007199254740991, "9007199254740991"},
      {-9007199254740991, "-9007199254740991"},
      {9007199254740992, "9007199254740992"},
      {9007199254740993.0, "9007199254740992"},
      {9007199254740994, "9007199254740994"},
      {9007199254740995.0, "9007199254740996"},
      {18014398509481984, "18014398509481984"},
      {18014398509481988, "18014398509481988"},
      {123456789012345678.0, "123456789012345680"},
      {std::ldexp(1.0, 60), "1152921504606847000"},
      // A power of two is twice as far from its upper neighbour as from its
      // lower one: the nearest 16 digits (...103e293) lie below it and do not
      // read back, the 16 digits above it (...104e293) do.
      {std::ldexp(1.0, 976), with_zeros("6386688990511104", 278)},
      // The largest and smallest doubles, normal and subnormal.
      {max, with_zeros("17976931348623157", 292)},
      {-max, "-" + with_zeros("17976931348623157", 292)},
      {min, fraction(307, "22250738585072014")},
      {std::nextafter(min, 0.0), fraction(307, "2225073858507201")},
      // Where several digits of the shortest length read back, the nearest:
      // 1.3e-323 to 1.7e-323 all read as 3 * denorm_min (1.48e-323), 3e-324
      // to 7e-324 as denorm_min (4.94e-324).
      {3 * denorm_min, fraction(322, "15")},
      {denorm_min, fraction(323, "5")},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(types::format_number(c.value), c.shown) << c.value;
    EXPECT_EQ(display_in_buffer(c.value), c.shown) << c.value;
    // NaN stops here because it shows no sign, so a flipped text would be wrong, and because it
    // never compares equal to itself after reading back.
    if (std::isnan(c.value)) continue;
    // Flipping the sign only adds or drops the leading minus: "0.5" becomes "-0.5", and "-0"
    // becomes "0".
    const std::string negated = c.shown[0] == '-' ? c.shown.substr(1) : "-" + c.shown;
    EXPECT_EQ(display_in_buffer(-c.value), negated) << c.value;
    const std::optional<double> back = types::parse_number(c.shown);
    // An assertion rather than an expectation, because the next lines dereference the result.
    ASSERT_TRUE(back.has_value()) << c.shown;
    EXPECT_EQ(*back, c.value) << c.shown;
    // 0.0 and -0.0 compare equal, so only the sign bit shows that "-0" was read back as negative
    // zero.
    EXPECT_EQ(std::signbit(*back), std::signbit(c.value)) << c.shown;
  }
  // The smallest negative subnormal is the longest text there is.
  EXPECT_EQ(display_in_buffer(-denorm_min).size(), types::kNumberTextMax);
}

TEST(NumberDisplay, RoundTripsThroughTheGrammar) {
  // The last literal lies halfway between two doubles and is already 9007199254740992 when stored,
  // so the trip starts from that value.
  const double values[] = {
      0.1 + 0.2,         1e300, 1.7976931348623157e308, 2.2250738585072014e-308, 123456.789e10,
      9007199254740993.0};
  for (double v : values) {
    auto back = types::parse_number(types::format_number(v));
    ASSERT_TRUE(back.has_value()) << v;
    EXPECT_EQ(*back, v);
  }
}

// Rows with {} must be refused. Going out of range is not a refusal: "1e400" reads as infinity and
// "1e-400" as zero. Spaces, digit separators, hex and a second sign are refused.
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
    // Once both sides agree on having a value, *c.value below cannot be read from an empty
    // optional.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  // NaN stays out of the table because the equality check there would fail even for a correct
  // reading.
  auto nan = types::parse_number("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  // An underflow keeps its sign. A table row could not show this, since -0.0 equals 0.
  auto neg_zero = types::parse_number("-1e-400");
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
}

// The reader as it was before the grammar moved to text::read_decimal_number.
std::optional<double> parse_number_as_written(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // At most one sign is taken. In "+-inf" the body is "-inf", which matches no word and has no
  // leading digit, so it ends as a refusal.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The sign is taken off here and put back at the end, because std::from_chars does not accept a
  // leading plus.
  std::string_view body = text.substr(i);
  if (text::ascii_iequal(body, "inf") || text::ascii_iequal(body, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  // The sign is dropped for NaN: "-nan" and "nan" give the same bits, and the bitwise comparison
  // in the test below holds parse_number to that.
  if (text::ascii_iequal(body, "nan")) return std::nan("");
  std::size_t j = 0;
  std::size_t mantissa_digits = 0;
  bool seen_point = false;
  long first_nonzero_exp = 0;
  bool found_nonzero = false;
  long int_digits = 0;
  long frac_pos = 0;
  // This pass checks the shape of the mantissa, which is digits with at most one point, and stops
  // at the first other character. "1.2.3" stops at its second point.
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
  // One digit on either side of the point is enough, so "5." and ".5" pass, while "", "." and "e5"
  // are refused here.
  if (mantissa_digits == 0) return std::nullopt;
  long exponent = 0;
  // Whatever follows the mantissa has to be an exponent; a trailing space or a second point
  // refuses the whole text.
  if (j < body.size()) {
    if (body[j] != 'e' && body[j] != 'E') return std::nullopt;
    ++j;
    bool exp_negative = false;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
      exp_negative = body[j] == '-';
      ++j;
    }
    // The cap of 1'000'000'000 fits even a 32-bit long, also when negated on the line after next.
    const auto digits = text::read_decimal_saturating<long>(body.substr(j), 1'000'000'000);
    if (!digits) return std::nullopt;
    exponent = exp_negative ? -*digits : *digits;
  }
  // With only zeros in the mantissa the exponent cannot matter, so "-0e5" gives -0.0 without any
  // conversion. The exponent has been checked by now, so a malformed one is still refused.
  if (!found_nonzero) return negative ? -0.0 : 0.0;
  double value = 0;
  auto res =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    long magnitude = first_nonzero_exp + exponent;
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    // std::from_chars succeeds on a valid prefix, so success also requires that it consumed the
    // whole body.
    return std::nullopt;
  }
  // Negating after the conversion turns a 0.0 into -0.0, which keeps the sign of a negative
  // underflow.
  return negative ? -value : value;
}

// The same bits, NaN and the sign of zero included, as the reader gave
// before: every short text of the grammar's characters, the words, and
// mantissas at and past the double range with and without leading zeros.
TEST(DecimalGrammar, ReadsAsTheReaderBeforeIt) {
  // The empty string is a case of its own and also the seed from which the longer texts grow.
  std::vector<std::string> texts{""};
  const std::string_view alphabet = "019.eE+-i ";
  // [from, to) spans the texts of the previous length, and each is extended by all ten characters.
  // The first round turns "" into 10 texts, the next handles indexes 1 to 10, and after length 4
  // there are 11111. The bound is fixed before the inner loop because push_back grows the same
  // vector.
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  // The "+-" prefix covers a doubled sign, which has to be refused before a word just as before
  // digits.
  for (const char* word : {"inf", "INFINITY", "NaN", "nan", "infinit", "nan(1)"})
    for (const char* sign : {"", "+", "-", "+-"}) texts.push_back(std::string(sign) + word);
  // 400 digits exceed the roughly 308 decimal places of a double's range, so these mantissas
  // overflow or underflow by their zeros alone.
  const std::string zeros(400, '0');
  // Mantissa and exponent can cancel out: 1 with 400 zeros and "e-400" is exactly 1, although
  // neither part alone fits a double.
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
      // Comparing bits lets equal NaNs pass and keeps 0.0 and -0.0 apart; comparing doubles would
      // do the opposite on both.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*before)) << t;
    }
  }
}

// Columns count from 1 and 0 gives no letters. There is no zero digit, so Z stands for 26: "AZ" is
// 1*26 + 26 = 52, "BA" is 2*26 + 1 = 53, and "AAA" is 676 + 26 + 1 = 703. The last row is the
// largest 32-bit number.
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

// Text reads as a number only if the whole of it fits the grammar, so " 5" does not. Empty is not
// 0, and a custom value gives no number even when its text is "1".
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

// Equality needs the same kind, so 1, "1" and TRUE all differ. Numbers compare as doubles do, and
// an error without a detail differs from one with an empty detail.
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
  // The raw bit pattern is a NaN with distinctive low bits, so a copy that swapped in another NaN
  // is noticed. The texts include an empty one, a short one and one of 100 characters, since
  // strings commonly store short and long contents differently.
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
  // Errors go last on purpose: the index arithmetic of the check below finds them at the tail of
  // the list.
  for (const FormulaError& e : errors) originals.push_back(CellValue::error(e));
  // The == of CellValue will not do here: it would reject an unchanged NaN and accept a -0.0 that
  // had lost its sign.
  auto same = [](const CellValue& a, const CellValue& b) {
    // Kinds are compared first, so that the accessor picked by a's kind also suits b.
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
    // The source lives on the heap so that it can be destroyed before its copy is read. A copy
    // that still pointed into it would then show up.
    auto held = std::make_unique<CellValue>(v);
    CellValue copy(*held);
    held.reset();
    EXPECT_TRUE(same(copy, v));
    CellValue moved(std::move(copy));
    EXPECT_TRUE(same(moved, v));
    // The target starts as a text, so for most rows the assignment also has to replace a payload
    // of another kind.
    CellValue assigned = CellValue::text("before");
    assigned = moved;
    EXPECT_TRUE(same(assigned, v));
    // Self-assignment must not release the payload before copying from it.
    assigned = assigned;
    EXPECT_TRUE(same(assigned, v));
    // The target holds an error with a detail, so move assignment has to replace that payload too.
    // Neither moved nor copy is read after being moved from.
    CellValue taken = CellValue::error(FormulaError::value("before"));
    taken = std::move(moved);
    EXPECT_TRUE(same(taken, v));
    // No room is reserved, so the 20 insertions force reallocations that relocate the values
    // already stored.
    std::vector<CellValue> grown;
    for (int n = 0; n < 20; ++n) grown.push_back(taken);
    for (const CellValue& g : grown) EXPECT_TRUE(same(g, v));
  }
}

// A 2x2 shape needs four elements and gets one, which has to end the process with this message;
// EXPECT_DEATH runs the statement in a child process. A 0x3 shape needs none, so empty data is
// valid there.
TEST(ArrayValueDeath, ShapeMismatchIsAProgrammingError) {
  EXPECT_DEATH(ArrayValue(2, 2, {CellValue::number(1)}), "shape/data mismatch");
  ArrayValue empty(0, 3, {});
  EXPECT_EQ(empty.data.size(), 0u);
}

}  // namespace
}  // namespace korel_core
