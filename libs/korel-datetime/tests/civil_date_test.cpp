// Civil dates: validity, day numbers, weekday, ordinal day, ISO week, and the
// checked month and day steps.
#include <gtest/gtest.h>

#include "civil/date.hpp"
#include "civil/iso.hpp"

namespace civil = korel_datetime::civil;

namespace {

// Builds the literal dates used in the tables below. The result of make is dereferenced with no
// check, so the arguments must name a real day in the years -9999 to 9999. Dates that should be
// refused go through make directly.
civil::Date D(int y, int m, int d) {
  return *civil::Date::make(y, m, d);
}

// The February rows pin the Gregorian leap rule: 2000 divides by 400 and has a 29th, while 1900
// divides by 100 only and stops at 28. The year is tried on both sides of each bound, and month
// and day are tried at zero as well as past their maximum.
TEST(CivilDate, MakeChecksEachField) {
  struct Case {
    std::int64_t y, m, d;
    bool ok;
    // Compared only in rows that must fail, so it stays empty where ok is true.
    const char* message;
  };
  const Case cases[] = {
      {2024, 2, 29, true, ""},
      {2023, 2, 29, false, "day 29 is not in 1..=28 for 2023-02"},
      {2000, 2, 29, true, ""},
      {1900, 2, 29, false, "day 29 is not in 1..=28 for 1900-02"},
      {-9999, 1, 1, true, ""},
      {9999, 12, 31, true, ""},
      {10000, 1, 1, false, "year 10000 is not in -9999..=9999"},
      {-10000, 1, 1, false, "year -10000 is not in -9999..=9999"},
      {2024, 13, 1, false, "month 13 is not in 1..=12"},
      {2024, 0, 1, false, "month 0 is not in 1..=12"},
      {2024, 4, 31, false, "day 31 is not in 1..=30 for 2024-04"},
      {2024, 1, 0, false, "day 0 is not in 1..=31 for 2024-01"},
      {0, 1, 1, true, ""},
  };
  for (const Case& c : cases) {
    auto d = civil::Date::make(c.y, c.m, c.d);
    EXPECT_EQ(d.has_value(), c.ok) << c.y << "-" << c.m << "-" << c.d;
    // The error is read only when make really failed. A row that wrongly succeeds is already
    // reported by the check above, and asking a good result for its error would not be valid.
    if (!c.ok && !d) {
      EXPECT_EQ(d.error().kind, civil::Error::Kind::Range);
      EXPECT_EQ(d.error().message, c.message);
    }
  }
}

// Each row is checked in both directions, from date to number and back. For 2000-01-01, 30 years
// of 365 days give 10950, and the 7 leap days from 1972 to 1996 bring it to 10957.
TEST(CivilDate, DayNumbersSinceEpoch) {
  struct Case {
    civil::Date date;
    std::int64_t days;
  };
  const Case cases[] = {
      {D(1970, 1, 1), 0},         {D(1970, 1, 2), 1},         {D(1969, 12, 31), -1},
      {D(2000, 1, 1), 10957},     {D(2024, 2, 29), 19782},    {D(0, 1, 1), -719528},
      {D(-9999, 1, 1), -4371587}, {D(9999, 12, 31), 2932896},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.date.days_since_epoch(), c.days) << civil::format_date(c.date);
    EXPECT_EQ(*civil::Date::from_days(c.days), c.date);
  }
  // These numbers lie one day past 9999-12-31 and one day before -9999-01-01, so no date exists
  // for them and from_days must return an error.
  EXPECT_FALSE(civil::Date::from_days(2932897));
  EXPECT_FALSE(civil::Date::from_days(-4371588));
  EXPECT_EQ(civil::Date::from_days(2932897).error().kind, civil::Error::Kind::Range);
}

// In 2024 the first quarter has 31 + 29 + 31 = 91 days, so March 31 is day 91 and April 1 is day
// 92 in quarter 2. The row in year -44 has a negative day number, where a remainder of the wrong
// sign would give a wrong weekday.
TEST(CivilDate, WeekdayOrdinalQuarter) {
  struct Case {
    civil::Date date;
    civil::Weekday weekday;
    int ordinal;
    int quarter;
  };
  using W = civil::Weekday;
  const Case cases[] = {
      {D(1970, 1, 1), W::Thursday, 1, 1},   {D(2024, 5, 5), W::Sunday, 126, 2},
      {D(2025, 4, 27), W::Sunday, 117, 2},  {D(2024, 12, 31), W::Tuesday, 366, 4},
      {D(2023, 12, 31), W::Sunday, 365, 4}, {D(2024, 3, 31), W::Sunday, 91, 1},
      {D(2024, 4, 1), W::Monday, 92, 2},    {D(-44, 3, 15), W::Thursday, 75, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.date.weekday(), c.weekday) << civil::format_date(c.date);
    EXPECT_EQ(c.date.day_of_year(), c.ordinal) << civil::format_date(c.date);
    EXPECT_EQ(c.date.quarter(), c.quarter) << civil::format_date(c.date);
  }
}

// An ISO week belongs to the year that holds its Thursday. 2021-01-01 is a Friday whose Thursday
// is 2020-12-31, hence week 53 of 2020; 2024-12-30 is a Monday whose Thursday is 2025-01-02, hence
// week 1 of 2025.
TEST(CivilDate, IsoWeek) {
  struct Case {
    civil::Date date;
    int year, week;
  };
  // The first and last dates of the range fall in weeks of their own years, so a week year stays
  // within -9999 to 9999 too.
  const Case cases[] = {
      {D(2021, 1, 1), 2020, 53},   {D(2024, 12, 30), 2025, 1},  {D(2024, 1, 1), 2024, 1},
      {D(2023, 1, 1), 2022, 52},   {D(2020, 12, 31), 2020, 53}, {D(2026, 6, 15), 2026, 25},
      {D(9999, 12, 31), 9999, 52}, {D(-9999, 1, 1), -9999, 1},  {D(-9999, 12, 31), -9998, 1},
  };
  for (const Case& c : cases) {
    const civil::IsoWeek w = c.date.iso_week();
    EXPECT_EQ(w.year, c.year) << civil::format_date(c.date);
    EXPECT_EQ(w.week, c.week) << civil::format_date(c.date);
    EXPECT_EQ(w.weekday, c.date.weekday());
  }
}

// Year 0 exists here and is a leap year, being a multiple of 400. The row for -4 holds the
// divisibility test to the same answer below zero.
TEST(CivilDate, LeapYearsAndMonthLengths) {
  EXPECT_FALSE(civil::is_leap_year(1900));
  EXPECT_TRUE(civil::is_leap_year(2000));
  EXPECT_TRUE(civil::is_leap_year(2024));
  EXPECT_FALSE(civil::is_leap_year(2023));
  EXPECT_TRUE(civil::is_leap_year(0));
  EXPECT_TRUE(civil::is_leap_year(-4));
  EXPECT_EQ(civil::days_in_month(2024, 2), 29);
  EXPECT_EQ(civil::days_in_month(2023, 2), 28);
  EXPECT_EQ(civil::days_in_month(2023, 12), 31);
}

// The clamp applies once, to the day of the starting date. 2024-01-31 plus 3 months gives April
// 30; going month by month through February 29 would lose days and end at April 29.
TEST(CivilDate, MonthStepsClampTheDay) {
  struct Case {
    civil::Date from;
    std::int64_t months;
    civil::Date to;
  };
  // Month arithmetic must carry downwards across years, year 0 included: 2024-05-31 less 15 months
  // lands in February 2023, whose last day is 28.
  const Case cases[] = {
      {D(2024, 1, 31), 1, D(2024, 2, 29)},   {D(2023, 1, 31), 1, D(2023, 2, 28)},
      {D(2024, 3, 31), -1, D(2024, 2, 29)},  {D(2024, 2, 29), 12, D(2025, 2, 28)},
      {D(2024, 1, 31), 3, D(2024, 4, 30)},   {D(2024, 12, 15), 1, D(2025, 1, 15)},
      {D(2024, 1, 15), -1, D(2023, 12, 15)}, {D(2024, 5, 31), -15, D(2023, 2, 28)},
      {D(0, 1, 1), -1, D(-1, 12, 1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(*c.from.checked_add_months(c.months), c.to)
        << civil::format_date(c.from) << " + " << c.months;
}

TEST(CivilDate, StepsBeyondTheYearsAreRangeErrors) {
  EXPECT_EQ(D(9999, 12, 1).checked_add_months(1).error().kind, civil::Error::Kind::Range);
  EXPECT_EQ(D(-9999, 1, 31).checked_add_months(-1).error().kind, civil::Error::Kind::Range);
  EXPECT_EQ(D(9999, 12, 31).checked_add_days(1).error().kind, civil::Error::Kind::Range);
  EXPECT_EQ(D(-9999, 1, 1).checked_add_days(-1).error().kind, civil::Error::Kind::Range);
  // Steps this large would overflow a plain 64-bit sum, which is undefined for signed integers, so
  // the checked forms must return an error.
  EXPECT_FALSE(D(2000, 1, 1).checked_add_months(INT64_MAX));
  EXPECT_FALSE(D(2000, 1, 1).checked_add_days(INT64_MIN));
  // The last day of the range can still be reached; only the step after it fails.
  EXPECT_EQ(*D(9999, 12, 30).checked_add_days(1), D(9999, 12, 31));
  // The start is counted and the end is not: 31 days of January and 29 of February make 60.
  EXPECT_EQ(civil::days_between(D(2024, 1, 1), D(2024, 3, 1)), 60);
}

}  // namespace
