// Duration: an exact signed length of time, the measure behind differences of
// civil values and instants and behind spans resolved against a date. Whole
// seconds and nanoseconds carry the same sign, so the parts read directly as
// "s + n / 1e9". Every length between two supported values (about 6.3e11
// seconds) and every span's clock units fit; totals in nanoseconds need more
// than 64 bits and are handed out as a 128-bit integer.
#pragma once

#include <compare>
#include <cstdint>

namespace korel_datetime::civil {

/// A 128-bit signed integer (nanosecond totals of spans and durations).
using i128 = __int128;

inline constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;
inline constexpr std::int64_t SECONDS_PER_DAY = 86'400;
inline constexpr std::int64_t NANOS_PER_DAY = SECONDS_PER_DAY * NANOS_PER_SECOND;

class Duration {
 public:
  constexpr Duration() = default;

  /// Requires the total to fit: |nanos| / 1e9 within the 64-bit range.
  static constexpr Duration from_nanos(i128 nanos) {
    Duration d;
    d.seconds_ = static_cast<std::int64_t>(nanos / NANOS_PER_SECOND);
    d.nanos_ = static_cast<std::int32_t>(nanos % NANOS_PER_SECOND);
    return d;
  }
  static constexpr Duration from_seconds(std::int64_t seconds) {
    Duration d;
    d.seconds_ = seconds;
    return d;
  }

  /// Whole seconds, truncated toward zero.
  constexpr std::int64_t seconds() const { return seconds_; }
  /// Nanoseconds of the second, -999999999..=999999999, with the sign of seconds().
  constexpr std::int32_t subsec_nanos() const { return nanos_; }
  constexpr i128 total_nanos() const {
    return static_cast<i128>(seconds_) * NANOS_PER_SECOND + nanos_;
  }
  /// s + n / 1e9 as a 64-bit float.
  constexpr double as_seconds_f64() const {
    return static_cast<double>(seconds_) + static_cast<double>(nanos_) / 1e9;
  }
  /// -1, 0 or 1.
  constexpr int sign() const {
    return (seconds_ > 0 || nanos_ > 0) ? 1 : (seconds_ < 0 || nanos_ < 0) ? -1 : 0;
  }
  constexpr bool is_zero() const { return seconds_ == 0 && nanos_ == 0; }
  constexpr Duration negated() const { return from_nanos(-total_nanos()); }

  friend constexpr bool operator==(const Duration&, const Duration&) = default;
  friend constexpr std::strong_ordering operator<=>(const Duration& a, const Duration& b) {
    if (a.seconds_ != b.seconds_) return a.seconds_ <=> b.seconds_;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  std::int64_t seconds_ = 0;
  std::int32_t nanos_ = 0;
};

}  // namespace korel_datetime::civil
