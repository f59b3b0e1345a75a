// Values: display of numbers (shortest round-trip digits, always positional),
// the one decimal grammar for reading texts as numbers, and value equality.
#include "korel_core/types.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korel_core/a1.hpp"
#include "text/decimal.hpp"

namespace korel_core {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// The eight digits of n < 10^8, leading zeros included. n / 10^6 is held as
/// a fixed-point number with 57 bits below the point (rounded up, which keeps
/// every digit exact for n < 10^8); each step takes two digits off the top.
void eight_digits(char* out, std::uint32_t n) {
  constexpr std::uint64_t kFraction = (std::uint64_t{1} << 57) - 1;
  std::uint64_t y = std::uint64_t{n} * 144115188076u;  // ceil(2^57 / 10^6)
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i, y = (y & kFraction) * 100)
    std::memcpy(out + 2 * i, kDigitPairs + 2 * (y >> 57), 2);
}

/// Writes the decimal digits of v backwards, ending at end; returns where they start.
char* digits_before(char* end, std::uint64_t v) {
  const auto pair = [&end](std::uint32_t two) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * two, 2);
  };
  for (; v >= 100000000; v /= 100000000) {
    end -= 8;
    eight_digits(end, static_cast<std::uint32_t>(v % 100000000));
  }
  std::uint32_t rest = static_cast<std::uint32_t>(v);
  for (; rest >= 100; rest /= 100) pair(rest % 100);
  if (rest >= 10)
    pair(rest);
  else
    *--end = static_cast<char>('0' + rest);
  return end;
}

/// A value's shortest round-trip digits (closest, ties to even) as
/// d1.d2d3... x 10^exponent, without trailing zeros.
struct Scientific {
  const char* digits;
  long count;
  long exponent;
};

/// std::to_chars's scientific form of a finite positive value, taken apart in
/// `room`: the first digit moves onto the point so the digits are contiguous.
Scientific shortest_scientific(char (&room)[32], double magnitude) {
  const auto [end, ec] =
      std::to_chars(room, room + sizeof room, magnitude, std::chars_format::scientific);
  assert(ec == std::errc());
  // The text ends in "e", a sign and two or three digits.
  const char* const e = end[-4] == 'e' ? end - 4 : end - 5;
  assert(*e == 'e' && e[-1] != '0');
  long exponent = 0;
  for (const char* p = e + 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  char* digits = room;
  if (e != room + 1) {
    room[1] = room[0];
    digits = room + 1;
  }
  return {digits, e - digits, e[1] == '-' ? -exponent : exponent};
}

}  // namespace

namespace types {

char* format_number_to(char* out, double n) {
  const auto put = [&out](const char* from, long length) {
    std::memcpy(out, from, static_cast<std::size_t>(length));
    out += length;
  };
  if (std::isnan(n)) {
    put("NaN", 3);
    return out;
  }
  if (std::signbit(n)) *out++ = '-';
  const double magnitude = std::fabs(n);
  if (std::isinf(n)) {
    put("inf", 3);
    return out;
  }
  // Below 2^53 every integer is a double of its own, so an integer's
  // shortest digits are all of its digits (zero included).
  if (magnitude < 9007199254740992.0 && magnitude == std::floor(magnitude)) {
    char buf[24];
    char* const buf_end = buf + sizeof buf;
    const char* start = digits_before(buf_end, static_cast<std::uint64_t>(magnitude));
    put(start, buf_end - start);
    return out;
  }
  char room[32];
  const auto [digits, count, exponent] = shortest_scientific(room, magnitude);
  // point digits lie before the point: 0.d1d2d3... x 10^point.
  const long point = exponent + 1;
  // The longest text has the finest last digit: 10^-324, a subnormal's.
  assert(point - count >= -324);
  const auto zeros = [&out](long length) {
    std::memset(out, '0', static_cast<std::size_t>(length));
    out += length;
  };
  if (point <= 0) {
    put("0.", 2);
    zeros(-point);
    put(digits, count);
  } else if (point >= count) {
    put(digits, count);
    zeros(point - count);
  } else {
    put(digits, point);
    *out++ = '.';
    put(digits + point, count - point);
  }
  return out;
}

std::string format_number(double n) {
  char text[kNumberTextMax];
  return std::string(text, format_number_to(text, n));
}

std::optional<double> parse_number(std::string_view text) {
  const std::optional<text::DecimalNumber> number = text::read_decimal_number(text);
  if (!number) return std::nullopt;
  using Kind = text::DecimalNumber::Kind;
  if (number->kind == Kind::Infinity) return number->negative ? -HUGE_VAL : HUGE_VAL;
  if (number->kind == Kind::NotANumber) return std::nan("");
  if (number->zero()) return number->negative ? -0.0 : 0.0;

  const std::string_view body = number->unsigned_text;
  double value = 0;
  auto res =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // The overflow's direction as this reader has always decided it: by the
    // place of the first non-zero digit counted from the text's start (3 in
    // "001"), or from the point in a fraction (-2 in "0.01"), not by the
    // number's order of magnitude. So "1", 400 zeros and "e-1" reads as 0, and
    // 400 zeros then "1e-400" as an overflow.
    const auto zeros = static_cast<long>(number->leading_zeros);
    const auto whole = static_cast<long>(number->integer_digits);
    const long first_nonzero_exp = zeros < whole ? zeros + 1 : whole - zeros - 1;
    value = first_nonzero_exp + number->exponent > 0 ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return number->negative ? -value : value;
}

}  // namespace types

ArrayValue::ArrayValue(std::uint32_t rows, std::uint32_t cols, std::vector<CellValue> data)
    : rows(rows), cols(cols), data(std::move(data)) {
  if (static_cast<std::uint64_t>(rows) * cols != this->data.size()) {
    std::fputs("shape/data mismatch\n", stderr);
    std::abort();
  }
}

static_assert(sizeof(CellValue) == 16, "a value is two words");

namespace {

// The errors without a message, one per kind: what an unboxed error reads as.
const FormulaError& plain_error(FormulaError::Kind kind) {
  static const FormulaError plain[] = {
      FormulaError::div_zero(), FormulaError::ref(),     FormulaError::name(),
      FormulaError::spill(),    FormulaError::loading(), FormulaError::not_available(),
      FormulaError::circular(), FormulaError::value(),   FormulaError::size(),
  };
  return plain[static_cast<std::size_t>(kind)];
}

}  // namespace

template <typename T>
CellValue CellValue::boxing(Kind kind, T payload) {
  auto* box = new Boxed<T>(std::move(payload));
  return CellValue(kind, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(box)));
}

CellValue CellValue::text(std::string s) {
  if (s.empty()) return CellValue(Kind::Text, 0);
  return boxing(Kind::Text, std::move(s));
}

CellValue CellValue::error(FormulaError e) {
  if (!e.message_text() && e.kind() != FormulaError::Kind::Message) {
    CellValue v(Kind::Error, 0);
    v.plain_ = e.kind();
    return v;
  }
  return boxing(Kind::Error, std::move(e));
}

CellValue CellValue::custom(CustomValue c) {
  return boxing(Kind::Custom, std::move(c));
}

const std::string& CellValue::text_value() const {
  static const std::string no_text;
  return bits_ != 0 ? unbox<std::string>() : no_text;
}

const FormulaError& CellValue::error_value() const {
  return bits_ != 0 ? unbox<FormulaError>() : plain_error(plain_);
}

const CustomValue& CellValue::custom_value() const {
  return unbox<CustomValue>();
}

void CellValue::release() noexcept {
  Box* b = box();
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (kind_) {
    case Kind::Text:
      delete static_cast<Boxed<std::string>*>(b);
      break;
    case Kind::Error:
      delete static_cast<Boxed<FormulaError>*>(b);
      break;
    case Kind::Custom:
      delete static_cast<Boxed<CustomValue>*>(b);
      break;
    default:
      break;
  }
}

std::optional<double> CellValue::as_number() const {
  switch (kind()) {
    case Kind::Number:
      return number_value();
    case Kind::Bool:
      return bool_value() ? 1.0 : 0.0;
    case Kind::Text:
      return types::parse_number(text_value());
    default:
      return std::nullopt;
  }
}

std::string CellValue::to_string() const {
  switch (kind()) {
    case Kind::Number:
      return types::format_number(number_value());
    case Kind::Text:
      return text_value();
    case Kind::Bool:
      return bool_value() ? "TRUE" : "FALSE";
    case Kind::Empty:
      return {};
    case Kind::Error:
      return error_value().to_string();
    case Kind::Custom:
      return custom_value().payload;
  }
  return {};
}

bool operator==(const CellValue& a, const CellValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case CellValue::Kind::Number:
      return a.number_value() == b.number_value();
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
}

}  // namespace korel_core
