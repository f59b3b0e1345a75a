// Reading a run of ASCII decimal digits as a bounded integer. Rows, counts,
// widths, ports and exponents all arrive as such runs, and each reader states
// only what it adds around the digits (a sign it allows, a length it refuses,
// zero it rejects); the digits themselves and their overflow are read here,
// once, through std::from_chars, which never depends on the C locale.
//
// And the one grammar of a decimal number's text: the engine's numbers, the
// texts the grid shows as numbers, the selection's statistics and the number
// formats all accept the same texts, and each decides only what it makes of
// a value out of the double range.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "text/ascii.hpp"

namespace text {

/// `digits` as a number when it is one or more ASCII digits and nothing else
/// (no sign, blank or point; leading zeros count for nothing) and its value
/// is at most `max`; none otherwise, however many digits an overflow has.
template <std::integral T>
std::optional<T> read_decimal(std::string_view digits, T max = std::numeric_limits<T>::max()) {
  // from_chars would take a "-" for a signed T; a leading digit rules it out.
  if (digits.empty() || !is_ascii_digit(digits.front())) return std::nullopt;
  T value{};
  const char* const end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc{} || stop != end || value > max) return std::nullopt;
  return value;
}

/// As read_decimal, but a value above `cap`, however many digits it has,
/// reads as `cap`: for a number whose size matters only up to a limit.
template <std::integral T>
std::optional<T> read_decimal_saturating(std::string_view digits, T cap) {
  if (digits.empty() || !is_ascii_digit(digits.front())) return std::nullopt;
  T value{};
  const char* const end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, value);
  if (stop != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return cap;
  if (ec != std::errc{}) return std::nullopt;
  return value > cap ? cap : value;
}

/// The length of the run of ASCII digits that begins at `at` (0 when none).
constexpr std::size_t digit_run_length(std::string_view s, std::size_t at = 0) {
  std::size_t end = at;
  while (end < s.size() && is_ascii_digit(s[end])) ++end;
  return end - at;
}

/// A text in the decimal grammar: an optional "+" or "-", then "inf",
/// "infinity" or "nan" in any ASCII case, or ASCII digits with at most one
/// "." (one digit at least) and an optional exponent ("e" or "E", an optional
/// sign, one digit at least). Nothing else: no blank, no thousands separator,
/// no hexadecimal, no digit past ASCII.
struct DecimalNumber {
  enum class Kind : std::uint8_t { Finite, Infinity, NotANumber };
  Kind kind = Kind::Finite;
  bool negative = false;           ///< the text begins with "-"
  std::string_view unsigned_text;  ///< the text after its sign
  // Of a finite number, counted over the digits before the exponent:
  std::size_t digits = 0;          ///< every digit, on both sides of the point
  std::size_t integer_digits = 0;  ///< the digits before the point
  std::size_t leading_zeros = 0;   ///< the zeros before the first other digit
  std::int64_t exponent = 0;       ///< saturating at -10^9 and 10^9

  /// Every digit is 0.
  constexpr bool zero() const { return leading_zeros == digits; }
  /// Of a finite number that is not zero, the power of ten of its first
  /// non-zero digit, the exponent included: 0 for "5", -2 for "0.01", 2 for
  /// "0.5e3". What decides whether a value past the double range overflows.
  constexpr std::int64_t magnitude() const {
    return static_cast<std::int64_t>(integer_digits) - static_cast<std::int64_t>(leading_zeros) -
           1 + exponent;
  }
};

/// `text` read by the decimal grammar; none when it is not in it.
std::optional<DecimalNumber> read_decimal_number(std::string_view text);

}  // namespace text
