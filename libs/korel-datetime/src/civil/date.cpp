// Calendar arithmetic of Date. Day numbers use the era-based conversion
// (400-year cycles of 146097 days), exact for every supported year, negative
// ones included.
#include "civil/date.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korel_datetime::civil {

namespace {

// Rounds down where built-in division truncates: floor_div(-1, 400) is -1, not 0. Without this the
// year within its cycle would come out negative for years before 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

/// Days since 1970-01-01 of a valid year, month and day.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the very end.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;                                   // 0..399
  // The fraction yields the days before each month counted from March: 0 for March, 31 for April,
  // 61 for May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0..365
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0..146096
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself era is 4 and doe
  // 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

struct Ymd {
  std::int64_t y;
  int m;
  int d;
};

// The inverse of days_from_civil, using the same March-based years and 400-year cycles.
constexpr Ymd civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // a cycle: for doe 146096 it gives 145999 / 365 = 399, where the year would otherwise be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March as 0, so 10 and 11 are January and February, which the next line moves
  // into the following calendar year.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr std::int64_t MIN_DAYS = days_from_civil(MIN_YEAR, 1, 1);
constexpr std::int64_t MAX_DAYS = days_from_civil(MAX_YEAR, 12, 31);

Error beyond_range() {
  return Error::range("date beyond the supported range (-009999-01-01 to 9999-12-31)");
}

}  // namespace

bool is_leap_year(std::int64_t y) {
  // Only remainders of zero are tested, so the rule holds for negative years too; year 0 is a leap
  // year.
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int days_in_month(std::int64_t year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // A month outside 1..12 would read past the table, which is why Date::make checks the month
  // before calling this.
  return lengths[month - 1];
}

// The arguments are wide so that they are checked before being narrowed to the small fields. The
// day comes last because its limit depends on the year and month: 29 is refused for 2023-02.
Result<Date> Date::make(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < MIN_YEAR || year > MAX_YEAR)
    return fail(Error::range(fmt::format("year {} is not in {}..={}", year, MIN_YEAR, MAX_YEAR)));
  if (month < 1 || month > 12)
    return fail(Error::range(fmt::format("month {} is not in 1..=12", month)));
  const int last = days_in_month(year, static_cast<int>(month));
  if (day < 1 || day > last)
    return fail(Error::range(
        fmt::format("day {} is not in 1..={} for {:04}-{:02}", day, last, year, month)));
  return Date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
}

Result<Date> Date::from_days(std::int64_t days) {
  if (days < MIN_DAYS || days > MAX_DAYS) return fail(beyond_range());
  const Ymd c = civil_from_days(days);
  return Date(static_cast<int>(c.y), c.m, c.d);
}

std::int64_t Date::days_since_epoch() const {
  return days_from_civil(year_, month_, day_);
}

// The second modulo lifts negative remainders into 0..6. Day -1 gives 2, so 1969-12-31 is a
// Wednesday (3).
Weekday Date::weekday() const {
  // 1970-01-01 was a Thursday (4).
  const std::int64_t r = ((days_since_epoch() + 3) % 7 + 7) % 7;
  return static_cast<Weekday>(r + 1);
}

int Date::day_of_year() const {
  return static_cast<int>(days_since_epoch() - days_from_civil(year_, 1, 1)) + 1;
}

namespace {

/// 52 or 53: a year has 53 ISO weeks when it begins on a Thursday, or is a
/// leap year beginning on a Wednesday.
int iso_weeks_in_year(std::int64_t y) {
  const std::int64_t jan1 = days_from_civil(y, 1, 1);
  const int wd = static_cast<int>(((jan1 + 3) % 7 + 7) % 7 + 1);
  if (wd == 4 || (wd == 3 && is_leap_year(y))) return 53;
  return 52;
}

}  // namespace

IsoWeek Date::iso_week() const {
  const Weekday wd = weekday();
  const int w = static_cast<int>(wd);
  int year = year_;
  // A result of 0 means the date belongs to the last week of the year before. Friday 2021-01-01
  // gives (1 - 5 + 10) / 7 = 0 and becomes week 53 of 2020.
  int week = (day_of_year() - w + 10) / 7;
  if (week < 1) {
    --year;
    week = iso_weeks_in_year(year);
  } else if (week > iso_weeks_in_year(year)) {
    // Tuesday 2024-12-31 gives (366 - 2 + 10) / 7 = 53, but 2024 has 52 weeks, so it is week 1 of
    // 2025.
    ++year;
    week = 1;
  }
  return {year, week, wd};
}

Result<Date> Date::checked_add_months(std::int64_t months) const {
  // Beyond 20000 years either way no supported date is reached.
  constexpr std::int64_t bound = 12 * 20000;
  // Testing this first also keeps the sum below from overflowing on extreme input.
  if (months > bound || months < -bound) return fail(beyond_range());
  // Months are numbered from 0 so that division splits year and month cleanly: 2023-12 plus 2 is
  // 24289, which is year 2024 with remainder 1, February.
  const std::int64_t total = static_cast<std::int64_t>(year_) * 12 + (month_ - 1) + months;
  const std::int64_t y = floor_div(total, 12);
  const int m = static_cast<int>(total - y * 12) + 1;
  if (y < MIN_YEAR || y > MAX_YEAR) return fail(beyond_range());
  const int d = std::min<int>(day_, days_in_month(y, m));
  return Date(static_cast<int>(y), m, d);
}

Result<Date> Date::checked_add_days(std::int64_t days) const {
  // No two supported dates lie further apart than this. The test keeps the addition from
  // overflowing, and from_days then checks the date actually reached.
  constexpr std::int64_t bound = MAX_DAYS - MIN_DAYS;
  if (days > bound || days < -bound) return fail(beyond_range());
  return from_days(days_since_epoch() + days);
}

}  // namespace korel_datetime::civil
