// Reading a run of ASCII decimal digits as a bounded integer. Rows, counts,
// widths, ports and exponents all arrive as such runs, and each reader states
// only what it adds around the digits (a sign it allows, a length it refuses,
// zero it rejects); the digits themselves and their overflow are read here,
// once, through std::from_chars, which never depends on the C locale.
#pragma once

#include <charconv>
#include <concepts>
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

}  // namespace text
