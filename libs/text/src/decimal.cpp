// The decimal grammar of decimal.hpp, read in one pass without computing a
// value: each caller reads the value its own way (from_chars), and what it
// needs beyond the double range is counted here.
#include "text/decimal.hpp"

#include "text/ascii.hpp"

namespace text {
namespace {

// An exponent this large already decides an overflow's direction for any
// text that fits in memory.
constexpr std::int64_t kExponentCap = 1'000'000'000;

/// The digits and point of a mantissa: how many digits, how many before the
/// point, and how many zeros lead; where it stops. None without a digit.
std::optional<std::size_t> read_mantissa(std::string_view body, DecimalNumber& n) {
  std::size_t at = digit_run_length(body);
  n.integer_digits = at;
  n.digits = at;
  if (at < body.size() && body[at] == '.') {
    const std::size_t fraction = digit_run_length(body, at + 1);
    n.digits += fraction;
    at += 1 + fraction;
  }
  if (n.digits == 0) return std::nullopt;
  for (const char c : body.substr(0, at)) {
    if (c == '.') continue;
    if (c != '0') break;
    ++n.leading_zeros;
  }
  return at;
}

}  // namespace

std::optional<DecimalNumber> read_decimal_number(std::string_view text) {
  DecimalNumber n;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    n.negative = body.front() == '-';
    body.remove_prefix(1);
  }
  n.unsigned_text = body;
  const std::optional<std::size_t> end = read_mantissa(body, n);
  if (!end) {
    // A word has no digit, so numbers are spared its comparisons.
    if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity")) {
      n.kind = DecimalNumber::Kind::Infinity;
    } else if (ascii_iequal(body, "nan")) {
      n.kind = DecimalNumber::Kind::NotANumber;
    } else {
      return std::nullopt;
    }
    return n;
  }
  std::string_view rest = body.substr(*end);
  if (rest.empty()) return n;
  if (rest.front() != 'e' && rest.front() != 'E') return std::nullopt;
  rest.remove_prefix(1);
  bool exponent_negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    exponent_negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const auto exponent = read_decimal_saturating<std::int64_t>(rest, kExponentCap);
  if (!exponent) return std::nullopt;
  n.exponent = exponent_negative ? -*exponent : *exponent;
  return n;
}

}  // namespace text
