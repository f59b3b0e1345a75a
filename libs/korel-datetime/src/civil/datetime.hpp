// DateTime: a civil date and time of day without a zone, from
// -9999-01-01T00:00:00 to 9999-12-31T23:59:59.999999999, and its exact
// distance from 1970-01-01T00:00:00 (every day 24 hours).
#pragma once

#include <compare>

#include "civil/date.hpp"
#include "civil/duration.hpp"
#include "civil/time.hpp"

namespace korel_datetime::civil {

class DateTime {
 public:
  /// 1970-01-01T00:00:00.
  constexpr DateTime() = default;
  constexpr DateTime(Date date, Time time) : date_(date), time_(time) {}

  /// The date-time that long after 1970-01-01T00:00:00 (negative: before);
  /// a range error beyond the supported years.
  static Result<DateTime> from_since_epoch(const Duration& since);
  static constexpr DateTime min() { return DateTime(Date::min(), Time::min()); }
  static DateTime max() { return DateTime(Date::max(), Time::max()); }

  constexpr const Date& date() const { return date_; }
  constexpr const Time& time() const { return time_; }

  /// The exact length from 1970-01-01T00:00:00 (negative before it).
  Duration since_epoch() const;

  /// Chronological order.
  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  Date date_;
  Time time_;
};

/// b minus a, counting every day as 86400 seconds.
inline Duration duration_between(const DateTime& a, const DateTime& b) {
  return Duration::from_nanos(b.since_epoch().total_nanos() - a.since_epoch().total_nanos());
}

}  // namespace korel_datetime::civil
