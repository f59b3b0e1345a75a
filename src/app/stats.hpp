// The statistics text of a selection (count, sum, minimum, maximum, mean),
// shown on the status line on every frame while a selection is active. The
// accumulator takes one cell at a time so the App can feed it straight from
// its position index without building a list of values.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tabrin::app {

/// A cell text read as a 64-bit float with the plain decimal syntax: an
/// optional sign, digits with an optional point, an optional exponent, or
/// inf, infinity and nan in any case. No blanks, no separators, no hex.
std::optional<double> read_stat_number(std::string_view text);

/// Shortest decimal text that reads back as `v`, never with an exponent:
/// 3 rather than 3.0, inf, -inf and NaN for the special values.
std::string shortest_decimal(double v);

class StatsAccumulator {
 public:
  /// One cell of the rectangle; its computed text, empty when it has none.
  void add(std::string_view computed) {
    ++cells_;
    if (computed.empty()) return;
    if (auto v = read_stat_number(computed)) add_value(*v);
  }
  /// A cell of the rectangle holding a number, counted as add of its text
  /// would count it without making the text: that text is the number's
  /// shortest round-trip digits, which read back as the number itself, and
  /// NaN's reads as the one quiet NaN.
  void add_number(double v) {
    ++cells_;
    add_value(std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v);
  }
  /// A cell of the rectangle that is not stored or has no computed text.
  void add_empty(std::uint64_t n = 1) { cells_ += n; }

  /// "Count: {}" without values, else the full line with sum, min, max, mean.
  std::string text() const;

 private:
  void add_value(double v);

  std::uint64_t cells_ = 0;
  std::uint64_t values_ = 0;
  double sum_ = -0.0;
  double min_ = std::numeric_limits<double>::infinity();
  double max_ = -std::numeric_limits<double>::infinity();
};

}  // namespace tabrin::app
