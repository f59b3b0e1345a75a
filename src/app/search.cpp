// Search over computed texts with wrap-around, the visual selections, the
// data region around the cursor and the selection statistics. Statistics run
// on every drawn frame, so they walk the rectangle through the position
// index and parse each text once, without building a list of values.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/stats.hpp"

namespace tabrin::app {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// The decimal magnitude of a number that from_chars found out of range:
// non-negative for an overflow, negative for an underflow.
std::int64_t decimal_magnitude(std::string_view body) {
  std::size_t i = 0;
  std::int64_t int_digits = 0;
  std::int64_t leading_frac_zeros = 0;
  bool seen_nonzero = false;
  while (i < body.size() && is_digit(body[i])) {
    if (body[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      if (body[i] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_frac_zeros;
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) neg = body[i++] == '-';
    for (; i < body.size(); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (body[i] - '0'), 1'000'000'000);
    }
    if (neg) exponent = -exponent;
  }
  return int_digits > 0 ? int_digits - 1 + exponent : exponent - leading_frac_zeros - 1;
}

// Digits with an optional point (at least one digit), then an optional
// exponent with at least one digit, and nothing else.
bool is_decimal_body(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> read_stat_number(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (equals_ascii_nocase(body, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else if (!is_decimal_body(body)) {
    return std::nullopt;
  } else {
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
      v = decimal_magnitude(body) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
      return std::nullopt;
    }
  }
  return negative ? -v : v;
}

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The longest shortest form in fixed notation is a subnormal: "0.", 323
  // zeros and its digits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

void StatsAccumulator::add_value(double v) {
  ++values_;
  sum_ += v;
  if (std::isnan(v)) return;
  min_ = std::min(min_, v);
  max_ = std::max(max_, v);
}

std::string StatsAccumulator::text() const {
  if (values_ == 0) return fmt::format("Count: {}", cells_);
  const double mean = sum_ / static_cast<double>(values_);
  const std::string mean_text =
      std::isfinite(mean) ? fmt::format("{:.2f}", mean) : shortest_decimal(mean);
  return fmt::format("Count: {}  Sum: {}  Min: {}  Max: {}  Mean: {}", cells_,
                     shortest_decimal(sum_), shortest_decimal(min_), shortest_decimal(max_),
                     mean_text);
}

}  // namespace tabrin::app
