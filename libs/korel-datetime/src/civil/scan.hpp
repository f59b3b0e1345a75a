// Internal to civil/: a byte cursor for the strict text readers of iso.cpp
// and friendly.cpp. Not part of the layer's interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "civil/span.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace korel_datetime::civil::scan {

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool done() const { return pos >= text.size(); }
  /// The byte k ahead, or '\0' past the end.
  char peek(std::size_t k = 0) const { return pos + k < text.size() ? text[pos + k] : '\0'; }
  std::string_view rest() const { return text.substr(std::min(pos, text.size())); }
  bool eat(char c) {
    if (done() || peek() != c) return false;
    ++pos;
    return true;
  }
  /// Exactly n ASCII digits, as a number; the cursor is left unmoved when not.
  std::optional<std::int64_t> digits(std::size_t n) {
    if (rest().size() < n) return std::nullopt;
    const auto v = text::read_decimal<std::int64_t>(rest().substr(0, n));
    if (v) pos += n;
    return v;
  }
  /// A run of ASCII digits (possibly empty).
  std::string_view digit_run() {
    const std::size_t start = pos;
    while (!done() && text::is_ascii_digit(text[pos])) ++pos;
    return text.substr(start, pos - start);
  }
};

/// A fraction's digits (1..9) as nanoseconds of the whole: "5" is 500000000.
inline std::int64_t fraction_nanos(std::string_view digits) {
  std::int64_t v = 0;
  for (std::size_t k = 0; k < 9; ++k) v = v * 10 + (k < digits.size() ? digits[k] - '0' : 0);
  return v;
}

/// The fraction (in nanoseconds of one) of one `u` (hours down to
/// microseconds) spread over the smaller units, which must still be zero;
/// below a nanosecond the fraction is cut off. Range errors of the units.
Result<Span> add_fraction(const Span& s, Unit u, std::int64_t fraction_nanos);

}  // namespace korel_datetime::civil::scan
