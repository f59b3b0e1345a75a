// Instant: a point on the time line, as seconds and nanoseconds since
// 1970-01-01T00:00:00Z, and the system clock that gives the current one.
// Instants themselves are not bounded; a Zoned value checks that the civil
// time it shows lies in the supported years.
#pragma once

#include <compare>
#include <cstdint>

#include "civil/duration.hpp"

namespace korel_datetime::civil {

class Instant {
 public:
  /// The Unix epoch.
  constexpr Instant() = default;

  /// Any nanoseconds; carried into the seconds.
  static constexpr Instant from_unix(std::int64_t seconds, std::int64_t nanos = 0) {
    return from_since_epoch(
        Duration::from_nanos(static_cast<i128>(seconds) * NANOS_PER_SECOND + nanos));
  }
  static constexpr Instant from_since_epoch(const Duration& d) {
    Instant i;
    i.since_ = d;
    return i;
  }

  /// Seconds since the epoch rounded toward negative infinity (for zone
  /// lookups and civil fields); with unix_nanos() 0..999999999.
  constexpr std::int64_t unix_seconds_floor() const {
    return since_.subsec_nanos() < 0 ? since_.seconds() - 1 : since_.seconds();
  }
  constexpr std::int32_t unix_nanos() const {
    return since_.subsec_nanos() < 0 ? since_.subsec_nanos() + 1'000'000'000
                                     : since_.subsec_nanos();
  }
  /// The distance from the epoch: whole seconds and nanoseconds of one sign
  /// (half a second before the epoch is 0 s and -500000000 ns).
  constexpr const Duration& since_epoch() const { return since_; }

  /// Requires the sum to stay within the 64-bit seconds range.
  constexpr Instant plus_nanos(i128 nanos) const {
    return from_since_epoch(Duration::from_nanos(since_.total_nanos() + nanos));
  }

  friend constexpr bool operator==(const Instant&, const Instant&) = default;
  friend constexpr std::strong_ordering operator<=>(const Instant&, const Instant&) = default;

 private:
  Duration since_;
};

/// b minus a.
inline Duration duration_between(const Instant& a, const Instant& b) {
  return Duration::from_nanos(b.since_epoch().total_nanos() - a.since_epoch().total_nanos());
}

/// The system clock's current instant.
Instant now();

}  // namespace korel_datetime::civil
