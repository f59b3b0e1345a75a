// Construction and wrap-around of Time.
#include "civil/time.hpp"

#include <fmt/format.h>

namespace korel_datetime::civil {

// Takes 64-bit values so that the bounds are tested before the fields are narrowed; the casts
// below then cannot change a value.
Result<Time> Time::make(std::int64_t hour, std::int64_t minute, std::int64_t second,
                        std::int64_t nanosecond) {
  if (hour < 0 || hour > 23)
    return fail(Error::range(fmt::format("hour {} is not in 0..=23", hour)));
  if (minute < 0 || minute > 59)
    return fail(Error::range(fmt::format("minute {} is not in 0..=59", minute)));
  if (second < 0 || second > 59)
    return fail(Error::range(fmt::format("second {} is not in 0..=59", second)));
  if (nanosecond < 0 || nanosecond > 999'999'999)
    return fail(Error::range(fmt::format("nanosecond {} is not in 0..=999999999", nanosecond)));
  return Time(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
              static_cast<int>(nanosecond));
}

// Peels off units from the smallest up: 3661000000005 leaves 5 ns and 3661 s, which is
// 01:01:01.000000005. The range is not checked, so a full day would give hour 24.
Time Time::from_nanos_of_day(std::int64_t nanos) {
  const int ns = static_cast<int>(nanos % NANOS_PER_SECOND);
  std::int64_t secs = nanos / NANOS_PER_SECOND;
  const int s = static_cast<int>(secs % 60);
  secs /= 60;
  const int m = static_cast<int>(secs % 60);
  const int h = static_cast<int>(secs / 60);
  return Time(h, m, s, ns);
}

Time Time::wrapping_from_nanos(i128 nanos) {
  i128 r = nanos % NANOS_PER_DAY;
  // The remainder takes the sign of the dividend: -1 stays -1 and becomes 86399999999999 here.
  // Only then does it meet the range that from_nanos_of_day() requires.
  if (r < 0) r += NANOS_PER_DAY;
  return from_nanos_of_day(static_cast<std::int64_t>(r));
}

}  // namespace korel_datetime::civil
