// Spans applied to dates, date-times and times of day; spans measured,
// compared and combined relative to a date; differences as spans.
#include <gtest/gtest.h>

#include "civil/arith.hpp"
#include "civil/friendly.hpp"
#include "civil/iso.hpp"

namespace civil = korel_datetime::civil;
using U = civil::Unit;

namespace {

// A bad text records a failure but does not stop the test; the empty span returned instead keeps
// the caller from dereferencing an error.
civil::Span S(const char* text) {
  auto s = civil::parse_span(text);
  EXPECT_TRUE(s) << text << ": " << s.error().message;
  return s ? *s : civil::Span();
}
// Dereferences without a check, so the text must be a valid date. The same holds for DT and T
// below.
civil::Date D(const char* text) {
  return *civil::parse_date(text);
}
civil::DateTime DT(const char* text) {
  return *civil::parse_datetime(text);
}
civil::Time T(const char* text) {
  return *civil::parse_time(text);
}
// Comparing texts also checks how a span is split into units: PT70M and PT1H10M last equally long
// but do not match.
std::string iso(const civil::Span& s) {
  return civil::format_span_iso(s);
}

// A date moves by years and months first, is clamped to the end of the month, and then moves by
// weeks and days. The time part counts only in whole days of 24 hours.
TEST(CivilArith, DatePlusSpan) {
  struct Case {
    const char* date;
    const char* span;
    const char* result;  // nullptr: range error
  };
  // The time part is cut toward zero: PT47H adds one day, and -PT36H takes away one, giving
  // 2023-12-31 rather than 2023-12-30. That is also why PT23H still fits on 9999-12-31 while PT24H
  // is a range error.
  const Case cases[] = {
      {"2024-01-31", "P1M", "2024-02-29"},
      {"2023-01-31", "P1M", "2023-02-28"},
      {"2024-02-29", "P1Y", "2025-02-28"},
      {"2024-03-31", "-P1M", "2024-02-29"},
      {"2024-01-31", "-P1M", "2023-12-31"},
      {"2024-01-31", "P1M1D", "2024-03-01"},  // clamp first, then the day
      {"2024-01-31", "P13M", "2025-02-28"},
      {"2024-01-01", "P1W", "2024-01-08"},
      {"2024-01-01", "P2W3D", "2024-01-18"},
      {"2024-01-01", "PT47H", "2024-01-02"},
      {"2024-01-01", "PT36H", "2024-01-02"},
      {"2024-01-01", "PT23H", "2024-01-01"},
      {"2024-01-01", "-PT36H", "2023-12-31"},
      {"2024-01-01", "PT86399.999999999S", "2024-01-01"},
      {"2024-01-01", "PT0S", "2024-01-01"},
      {"9999-12-31", "P1D", nullptr},
      {"-009999-01-01", "-P1D", nullptr},
      {"2024-01-01", "P19998Y", nullptr},
      {"9999-12-01", "P1M", nullptr},
      {"9999-12-31", "PT24H", nullptr},
      {"9999-12-31", "PT23H", "9999-12-31"},
  };
  for (const Case& c : cases) {
    auto r = civil::checked_add(D(c.date), S(c.span));
    // The error branch must leave with continue, since r holds no date to format.
    if (c.result == nullptr) {
      ASSERT_FALSE(r) << c.date << " + " << c.span;
      EXPECT_EQ(r.error().kind, civil::Error::Kind::Range);
      continue;
    }
    ASSERT_TRUE(r) << c.date << " + " << c.span << ": " << r.error().message;
    EXPECT_EQ(civil::format_date(*r), c.result) << c.date << " + " << c.span;
  }
}

// Here the time part counts in full, down to the nanosecond, after the calendar part has been
// applied and clamped.
TEST(CivilArith, DateTimePlusSpan) {
  struct Case {
    const char* dt;
    const char* span;
    const char* result;  // nullptr: range error
  };
  // In the first row 2024-01-31T22:00 plus a month clamps to 02-29T22:00, and three hours more
  // give 03-01T01:00. Adding the hours first would give 02-01T01:00 and then 03-01T01:00 too, so
  // the second row is the one to watch: back a month to 12-31T22:00, then 23 hours to 12-30T23:00.
  const Case cases[] = {
      {"2024-01-31T22:00:00", "P1MT3H", "2024-03-01T01:00:00"},
      {"2024-01-31T22:00:00", "-P1MT23H", "2023-12-30T23:00:00"},
      {"2024-03-09T12:00:00", "PT24H", "2024-03-10T12:00:00"},
      {"2024-01-01T00:00:00", "-PT0.000000001S", "2023-12-31T23:59:59.999999999"},
      {"2024-01-01T12:00:00", "PT175307616H", nullptr},
      {"1970-01-01T00:00:00", "PT9223372036.854775807S", "2262-04-11T23:47:16.854775807"},
      {"9999-12-31T23:59:59.999999999", "PT0.000000001S", nullptr},
      {"-009999-01-01T00:00:00", "-PT0.000000001S", nullptr},
      {"2024-02-29T09:30:00", "P1Y", "2025-02-28T09:30:00"},
  };
  for (const Case& c : cases) {
    auto r = civil::checked_add(DT(c.dt), S(c.span));
    if (c.result == nullptr) {
      ASSERT_FALSE(r) << c.dt << " + " << c.span;
      EXPECT_EQ(r.error().kind, civil::Error::Kind::Range);
      continue;
    }
    ASSERT_TRUE(r) << c.dt << " + " << c.span << ": " << r.error().message;
    EXPECT_EQ(civil::format_datetime(*r), c.result) << c.dt << " + " << c.span;
  }
}

// Whole days drop out of the sum and a negative remainder wraps back from midnight. wrapping_add
// returns a plain time, so the table has no error rows.
TEST(CivilArith, TimeWrapsAroundMidnight) {
  struct Case {
    const char* time;
    const char* span;
    const char* result;
  };
  // 23:00 plus 25 hours is 48 hours, hence 00:00. The 175307616 hours are exactly 7304484 days and
  // leave 12:00 unchanged. In the last row the span is 106751 days and 23:47:16.854775807; added
  // to 10:00 that passes midnight and ends at 09:47:16.854775807.
  const Case cases[] = {
      {"23:30:00", "PT1H", "00:30:00"},
      {"00:15:00", "-PT30M", "23:45:00"},
      {"23:00:00", "PT25H", "00:00:00"},
      {"12:00:00", "PT24H", "12:00:00"},
      {"12:00:00", "PT175307616H", "12:00:00"},
      {"12:00:00", "-PT175307616H", "12:00:00"},
      {"00:00:00", "-PT0.000000001S", "23:59:59.999999999"},
      {"10:00:00", "PT9223372036.854775807S", "09:47:16.854775807"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(civil::format_time(civil::wrapping_add(T(c.time), S(c.span))), c.result)
        << c.time << " + " << c.span;
}

// Months and years have no fixed length, so a span becomes a duration only by counting from a
// given date.
TEST(CivilArith, SpansMeasuredFromADate) {
  struct Case {
    const char* span;
    const char* relative;
    std::int64_t seconds;
    std::int32_t nanos;
  };
  // P1M is 31 days from 1970-01-01 but 29 from 2024-02-01, and -P1M from 2024-03-01 crosses the
  // same February backwards. For negative spans both parts carry the sign: -1.5 seconds is -1
  // second and -500000000 nanoseconds.
  const Case cases[] = {
      {"P1D", "1970-01-01", 86400, 0},
      {"P1M", "1970-01-01", 31 * 86400, 0},
      {"P1M", "2024-02-01", 29 * 86400, 0},
      {"P1Y", "1970-01-01", 365 * 86400, 0},
      {"P1Y", "2024-01-01", 366 * 86400, 0},
      {"PT36H", "1970-01-01", 36 * 3600, 0},
      {"-PT1.5S", "1970-01-01", -1, -500000000},
      {"-P1M", "2024-03-01", -29 * 86400, 0},
      {"PT175307616H", "1970-01-01", 175307616LL * 3600, 0},
  };
  for (const Case& c : cases) {
    auto d = civil::to_duration(S(c.span), D(c.relative));
    ASSERT_TRUE(d) << c.span << ": " << d.error().message;
    EXPECT_EQ(d->seconds(), c.seconds) << c.span << " from " << c.relative;
    EXPECT_EQ(d->subsec_nanos(), c.nanos) << c.span << " from " << c.relative;
  }
  // 9000 years from 1970 lead to the year 10970, past the last supported year 9999, so there is no
  // end date to measure to.
  auto far = civil::to_duration(S("P9000Y"), D("1970-01-01"));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind, civil::Error::Kind::Range);
}

// Spans are ordered by their length from the reference date, so different spellings such as PT90M
// and PT1H30M are equal.
TEST(CivilArith, CompareRelativeToADate) {
  using O = std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    O order;
  };
  const civil::Date epoch = D("1970-01-01");
  const Case cases[] = {
      {"P1M", "P31D", O::equal},
      {"P1M", "P30D", O::greater},
      {"P1Y", "P365D", O::equal},
      {"P1D", "PT24H", O::equal},
      {"PT1H", "PT59M", O::greater},
      {"-P1D", "PT0S", O::less},
      {"PT0.000000001S", "PT0S", O::greater},
      {"P1W", "P7D", O::equal},
      {"PT90M", "PT1H30M", O::equal},
  };
  for (const Case& c : cases) {
    auto r = civil::compare(S(c.a), S(c.b), epoch);
    ASSERT_TRUE(r) << c.a << " vs " << c.b;
    EXPECT_TRUE(*r == c.order) << c.a << " vs " << c.b;
  }
  // The reference date decides: counted from February 2024 one month equals 29 days, whereas from
  // the epoch it equals 31.
  EXPECT_TRUE(*civil::compare(S("P1M"), S("P29D"), D("2024-02-01")) == O::equal);
  auto far = civil::compare(S("P9000Y"), S("P1D"), epoch);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind, civil::Error::Kind::Range);
}

// The sum is expressed with the largest unit found in either operand, and smaller units are
// carried up to it but not beyond.
TEST(CivilArith, CombineSpans) {
  struct Case {
    const char* a;
    const char* b;
    const char* sum;  // nullptr: range error
  };
  const civil::Date epoch = D("1970-01-01");
  // PT50M and PT20M stay PT70M because neither has hours, and P11M plus P1M stays P12M. P1M plus
  // -P1D runs from 1970-01-01 to 02-01 and back to 01-31, which is less than a month and so
  // becomes P30D.
  const Case cases[] = {
      {"PT50M", "PT20M", "PT70M"}, {"PT1H", "PT90M", "PT2H30M"},      {"P1D", "PT25H", "P2DT1H"},
      {"P1D", "-P1D", "PT0S"},     {"PT0S", "PT0S", "PT0S"},          {"P1M", "P1D", "P1M1D"},
      {"P1Y", "P1M", "P1Y1M"},     {"P1M", "-P1D", "P30D"},           {"P11M", "P1M", "P12M"},
      {"P1W", "P1D", "P1W1D"},     {"PT1.5S", "PT0.5S", "PT2S"},      {"-PT1H", "PT30M", "-PT30M"},
      {"P9000Y", "P1D", nullptr},  {"PT175307616H", "PT1H", nullptr},
  };
  for (const Case& c : cases) {
    auto r = civil::checked_add(S(c.a), S(c.b), epoch);
    if (c.sum == nullptr) {
      ASSERT_FALSE(r) << c.a << " + " << c.b;
      EXPECT_EQ(r.error().kind, civil::Error::Kind::Range);
      continue;
    }
    ASSERT_TRUE(r) << c.a << " + " << c.b << ": " << r.error().message;
    EXPECT_EQ(iso(*r), c.sum) << c.a << " + " << c.b;
  }
}

// Counts as many of the largest unit as fit without passing the end, then fills the rest with
// smaller units; an end before the start gives a negative span.
TEST(CivilArith, UntilInCalendarUnits) {
  struct Case {
    const char* start;
    const char* end;
    U largest;
    const char* span;
  };
  // From 2024-01-31 one month clamps to 02-29 and one day more reaches 03-01, hence P1M1D.
  // Backwards from 2024-03-15 one month gives 02-15, and 26 days more reach 01-20. From
  // 01-01T12:00 to 02-01T11:00 a full month would pass the end, so 30 days and 23 hours remain.
  const Case cases[] = {
      {"2024-01-31T00:00:00", "2024-03-01T00:00:00", U::Month, "P1M1D"},
      {"2024-03-01T00:00:00", "2024-01-31T00:00:00", U::Month, "-P1M1D"},
      {"2024-01-31T00:00:00", "2024-02-29T00:00:00", U::Month, "P1M"},
      {"2024-03-31T00:00:00", "2024-02-29T00:00:00", U::Month, "-P1M"},
      {"2024-03-15T00:00:00", "2024-01-20T00:00:00", U::Month, "-P1M26D"},
      {"2020-02-29T00:00:00", "2024-03-01T06:00:00", U::Year, "P4Y1DT6H"},
      {"2020-02-29T00:00:00", "2024-03-01T06:00:00", U::Month, "P48M1DT6H"},
      {"2024-01-31T10:00:00", "2024-02-01T09:00:00", U::Month, "PT23H"},
      {"2024-01-01T12:00:00", "2024-02-01T11:00:00", U::Month, "P30DT23H"},
      {"2024-01-01T00:00:00", "2024-01-16T01:00:00", U::Week, "P2W1DT1H"},
      {"2024-01-01T00:00:00", "2024-01-02T02:00:00", U::Day, "P1DT2H"},
      {"2024-01-02T02:00:00", "2024-01-01T00:00:00", U::Day, "-P1DT2H"},
      {"2024-01-01T00:00:00", "2024-01-01T00:00:00", U::Year, "PT0S"},
  };
  for (const Case& c : cases) {
    const civil::DateTime a = DT(c.start), b = DT(c.end);
    auto r = civil::until(a, b, c.largest);
    ASSERT_TRUE(r) << c.start << " .. " << c.end << ": " << r.error().message;
    EXPECT_EQ(iso(*r), c.span) << c.start << " .. " << c.end;
    // The span leads from start to end.
    EXPECT_EQ(*civil::checked_add(a, *r), b) << c.start << " + " << iso(*r);
  }
}

TEST(CivilArith, DifferencesAsSpans) {
  // Dates: days only.
  auto days = civil::Span().with(U::Day, civil::days_between(D("1970-01-01"), D("1970-03-01")));
  // 31 days of January and 28 of February, as 1970 is no leap year.
  EXPECT_EQ(iso(*days), "P59D");
  // Times: within one day, largest unit hours.
  auto times =
      civil::Span::from_duration(civil::duration_between(T("23:00:00"), T("01:00:00")), U::Hour);
  // Both times are taken on the same day, so 23:00 to 01:00 runs back 22 hours instead of forward
  // two across midnight.
  EXPECT_EQ(iso(*times), "-PT22H");
  // Date-times: fixed-length, largest unit days.
  auto dts = civil::Span::from_duration(
      civil::duration_between(DT("2024-01-01T00:00:00"), DT("2024-01-02T02:00:00")), U::Day);
  EXPECT_EQ(iso(*dts), "P1DT2H");
  EXPECT_EQ(civil::format_span_friendly(*dts), "1d 2h");
  // The widest differences fit the limits of days and of hours.
  const civil::Duration widest =
      civil::duration_between(civil::DateTime::min(), civil::DateTime::max());
  // One nanosecond short of 7304484 days, or 175307616 hours. This is why a span of exactly
  // 175307616 hours, used in the tables above, takes any date-time out of range.
  EXPECT_EQ(iso(*civil::Span::from_duration(widest, U::Day)), "P7304483DT23H59M59.999999999S");
  EXPECT_EQ(iso(*civil::Span::from_duration(widest, U::Hour)), "PT175307615H59M59.999999999S");
  EXPECT_EQ(iso(*civil::Span::from_duration(widest.negated(), U::Hour)),
            "-PT175307615H59M59.999999999S");
}

}  // namespace
