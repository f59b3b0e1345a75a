// Time: a civil time of day, 00:00:00 to 23:59:59.999999999 (no 24:00, no
// leap second), and its measure in nanoseconds since midnight, which is what
// the wrap-around arithmetic of times of day works on.
#pragma once

#include <compare>
#include <cstdint>

#include "civil/duration.hpp"
#include "civil/error.hpp"

namespace korel_datetime::civil {

/// Always a valid time of day; the default is midnight.
class Time {
 public:
  constexpr Time() = default;

  /// Checks hour 0..23, minute 0..59, second 0..59 and nanosecond
  /// 0..999999999; a field outside its bound is a range error naming it.
  static Result<Time> make(std::int64_t hour, std::int64_t minute, std::int64_t second,
                           std::int64_t nanosecond = 0);
  /// Requires 0 <= nanos < NANOS_PER_DAY.
  static Time from_nanos_of_day(std::int64_t nanos);
  /// Any count of nanoseconds reduced modulo one day into 0..NANOS_PER_DAY-1
  /// (-1 is 23:59:59.999999999).
  static Time wrapping_from_nanos(i128 nanos);
  static constexpr Time min() { return Time(); }
  static Time max() { return from_nanos_of_day(NANOS_PER_DAY - 1); }

  constexpr int hour() const { return hour_; }
  constexpr int minute() const { return minute_; }
  constexpr int second() const { return second_; }
  /// The fraction of the second, 0..999999999.
  constexpr int nanosecond() const { return nanosecond_; }

  /// Nanoseconds since midnight, 0..86399999999999.
  constexpr std::int64_t nanos_of_day() const {
    return ((static_cast<std::int64_t>(hour_) * 60 + minute_) * 60 + second_) * NANOS_PER_SECOND +
           nanosecond_;
  }

  /// Clock order.
  friend constexpr auto operator<=>(const Time&, const Time&) = default;

 private:
  constexpr Time(int h, int m, int s, int ns)
      : hour_(static_cast<std::int8_t>(h)),
        minute_(static_cast<std::int8_t>(m)),
        second_(static_cast<std::int8_t>(s)),
        nanosecond_(ns) {}

  // In this order, so that the defaulted ordering is clock order.
  std::int8_t hour_ = 0;
  std::int8_t minute_ = 0;
  std::int8_t second_ = 0;
  std::int32_t nanosecond_ = 0;
};

/// b minus a within one day, without wrapping: -86399.999999999 to 86399.999999999 s.
inline Duration duration_between(const Time& a, const Time& b) {
  return Duration::from_nanos(static_cast<i128>(b.nanos_of_day()) - a.nanos_of_day());
}

}  // namespace korel_datetime::civil
