// Date: a civil calendar date of the proleptic Gregorian calendar in the years
// -9999..9999, with the quantities derived from it (day number since
// 1970-01-01, weekday, ordinal day, ISO week) and the checked steps that span
// arithmetic is built from (months with the day clamped, then days).
#pragma once

#include <compare>
#include <cstdint>

#include "civil/error.hpp"

namespace korel_datetime::civil {

inline constexpr int MIN_YEAR = -9999;
inline constexpr int MAX_YEAR = 9999;

/// ISO numbering: Monday 1 to Sunday 7.
enum class Weekday : std::int8_t {
  Monday = 1,
  Tuesday,
  Wednesday,
  Thursday,
  Friday,
  Saturday,
  Sunday
};

/// The ISO 8601 week date: the week-based year (which may be one off the
/// calendar year at its ends, so -10000 and 10000 occur), week 1..53, weekday.
struct IsoWeek {
  int year = 0;
  int week = 0;
  Weekday weekday = Weekday::Monday;
  friend bool operator==(const IsoWeek&, const IsoWeek&) = default;
};

bool is_leap_year(std::int64_t year);
/// 28..31; requires month 1..12.
int days_in_month(std::int64_t year, int month);

/// Always a valid date within the supported years; the default is 1970-01-01.
class Date {
 public:
  constexpr Date() = default;

  /// Checks year -9999..9999, month 1..12 and day 1..the month's length; a
  /// field outside its bound is a range error naming the field.
  static Result<Date> make(std::int64_t year, std::int64_t month, std::int64_t day);
  /// The date that many days after 1970-01-01 (negative: before); a range
  /// error beyond the supported years.
  static Result<Date> from_days(std::int64_t days);
  static constexpr Date min() { return Date(MIN_YEAR, 1, 1); }
  static constexpr Date max() { return Date(MAX_YEAR, 12, 31); }

  constexpr int year() const { return year_; }
  constexpr int month() const { return month_; }
  constexpr int day() const { return day_; }

  /// Days since 1970-01-01: 1970-01-02 is 1, 1969-12-31 is -1.
  std::int64_t days_since_epoch() const;
  Weekday weekday() const;
  /// 1 January is 1; 1..366.
  int day_of_year() const;
  IsoWeek iso_week() const;
  /// (month - 1) / 3 + 1.
  int quarter() const { return (month_ - 1) / 3 + 1; }

  /// Whole months added (negative: subtracted), carrying into the year; the
  /// day is clamped to the last day of the month reached (2024-01-31 plus one
  /// month is 2024-02-29). A range error beyond the supported years.
  Result<Date> checked_add_months(std::int64_t months) const;
  /// Days added (negative: subtracted); a range error beyond the supported years.
  Result<Date> checked_add_days(std::int64_t days) const;

  /// Calendar order.
  friend constexpr auto operator<=>(const Date&, const Date&) = default;

 private:
  constexpr Date(int year, int month, int day)
      : year_(static_cast<std::int16_t>(year)),
        month_(static_cast<std::int8_t>(month)),
        day_(static_cast<std::int8_t>(day)) {}

  std::int16_t year_ = 1970;
  std::int8_t month_ = 1;
  std::int8_t day_ = 1;
};

/// b minus a in days.
inline std::int64_t days_between(const Date& a, const Date& b) {
  return b.days_since_epoch() - a.days_since_epoch();
}

}  // namespace korel_datetime::civil
