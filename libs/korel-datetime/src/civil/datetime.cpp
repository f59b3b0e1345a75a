// Conversions of DateTime to and from its distance from the epoch.
#include "civil/datetime.hpp"

namespace korel_datetime::civil {

Result<DateTime> DateTime::from_since_epoch(const Duration& since) {
  const i128 total = since.total_nanos();
  i128 days = total / NANOS_PER_DAY;
  i128 rem = total % NANOS_PER_DAY;
  if (rem < 0) {
    rem += NANOS_PER_DAY;
    --days;
  }
  // Far beyond the supported years: no need to narrow first.
  if (days > 10'000'000 || days < -10'000'000)
    return fail(Error::range("date-time beyond the supported range"));
  auto date = Date::from_days(static_cast<std::int64_t>(days));
  if (!date) return fail(date.error());
  return DateTime(*date, Time::from_nanos_of_day(static_cast<std::int64_t>(rem)));
}

Duration DateTime::since_epoch() const {
  return Duration::from_nanos(static_cast<i128>(date_.days_since_epoch()) * NANOS_PER_DAY +
                              time_.nanos_of_day());
}

}  // namespace korel_datetime::civil
