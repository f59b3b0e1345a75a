// Spans: units and their limits, the sign rule, the sub-second fold, negation,
// multiplication and spans built from fixed-length durations.
#include <gtest/gtest.h>

#include "civil/friendly.hpp"
#include "civil/iso.hpp"
#include "civil/span.hpp"

namespace civil = korel_datetime::civil;
using U = civil::Unit;

namespace {

// Reads either text form. A text that does not read is recorded as a test failure and gives an
// empty span, so the caller has a value to go on with. The message after the check is evaluated
// only on failure, which is why it may ask for the error.
civil::Span S(const char* text) {
  auto s = civil::parse_span(text);
  EXPECT_TRUE(s) << text << ": " << s.error().message;
  return s ? *s : civil::Span();
}

// Sub-second units are folded into the seconds here, so equal text shows an equal total and not
// that the units are stored alike.
std::string iso(const civil::Span& s) {
  return civil::format_span_iso(s);
}

// The limits cover the whole range of dates. From -9999 to 9999 is 19998 years, or 239976 months,
// and the range holds 7304484 days. That gives 1043497 full weeks and, at 24 hours a day,
// 175307616 hours; the smaller units follow from there. Nanoseconds would need more than 64 bits,
// so their limit is INT64_MAX.
TEST(CivilSpan, UnitLimits) {
  struct Case {
    U unit;
    std::int64_t limit;
    const char* name;
  };
  const Case cases[] = {
      {U::Year, 19998, "years"},
      {U::Month, 239976, "months"},
      {U::Week, 1043497, "weeks"},
      {U::Day, 7304484, "days"},
      {U::Hour, 175307616, "hours"},
      {U::Minute, 10518456960, "minutes"},
      {U::Second, 631107417600, "seconds"},
      {U::Millisecond, 631107417600000, "milliseconds"},
      {U::Microsecond, 631107417600000000, "microseconds"},
      {U::Nanosecond, INT64_MAX, "nanoseconds"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(civil::unit_limit(c.unit), c.limit);
    EXPECT_EQ(civil::unit_name(c.unit), c.name);
    auto at = civil::Span().with(c.unit, c.limit);
    ASSERT_TRUE(at) << c.name << ": " << at.error().message;
    EXPECT_EQ(at->get(c.unit), c.limit);
    auto negative = civil::Span().with(c.unit, -c.limit);
    ASSERT_TRUE(negative) << c.name;
    EXPECT_EQ(negative->sign(), -1);
    // For nanoseconds the limit is the largest 64-bit value, and adding one to it would overflow,
    // so there is nothing beyond it to try.
    if (c.limit == INT64_MAX) continue;
    auto beyond = civil::Span().with(c.unit, c.limit + 1);
    ASSERT_FALSE(beyond) << c.name;
    EXPECT_EQ(beyond.error().kind, civil::Error::Kind::Range);
    EXPECT_FALSE(civil::Span().with(c.unit, -c.limit - 1)) << c.name;
  }
  EXPECT_EQ(civil::Span().with(U::Year, 19999).error().message,
            "years 19999 exceeds the span limit of 19998");
  // INT64_MIN has no positive counterpart in 64 bits, so a limit check that simply negates it
  // would overflow.
  EXPECT_FALSE(civil::Span().with(U::Year, INT64_MIN));
}

// The sign belongs to the whole span, not to single units: one negative amount makes the span
// negative, and a positive amount set later does not turn it back.
TEST(CivilSpan, SignRule) {
  // SPAN(1, -2, ...) and SPAN(-1, 2, ...) are both -P1Y2M.
  auto a = civil::Span().with(U::Year, 1)->with(U::Month, -2);
  auto b = civil::Span().with(U::Year, -1)->with(U::Month, 2);
  EXPECT_EQ(iso(*a), "-P1Y2M");
  EXPECT_EQ(iso(*b), "-P1Y2M");
  // Zero leaves the sign until every unit is zero.
  auto c = civil::Span().with(U::Day, -3)->with(U::Hour, 0);
  EXPECT_EQ(c->sign(), -1);
  // Setting the last nonzero unit to zero clears the sign, so zero has one form and prints without
  // a minus.
  auto d = c->with(U::Day, 0);
  EXPECT_TRUE(d->is_zero());
  EXPECT_EQ(d->sign(), 0);
  EXPECT_EQ(iso(*d), "PT0S");
  EXPECT_EQ(civil::Span().with(U::Day, 0)->sign(), 0);
}

// Besides its own limit, each unit is checked together with the others after the fold. 999
// milliseconds add no whole second to the maximum and pass; 1000 add one and fail.
TEST(CivilSpan, SubsecondUnitsMayNotFoldPastTheSecondsLimit) {
  auto at = civil::Span().with(U::Second, 631107417600)->with(U::Millisecond, 999);
  ASSERT_TRUE(at);
  EXPECT_EQ(iso(*at), "PT631107417600.999S");
  auto past = civil::Span().with(U::Second, 631107417600)->with(U::Millisecond, 1000);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, civil::Error::Kind::Range);
  // The order of the calls does not matter: the milliseconds already make up the full 631107417600
  // seconds, so a single second set afterwards is refused.
  EXPECT_FALSE(civil::Span().with(U::Millisecond, 631107417600000)->with(U::Second, 1));
  EXPECT_FALSE(civil::Span().with(U::Microsecond, 631107417600000000)->with(U::Millisecond, 1000));
}

// Weeks are calendar units but not variable ones, and 24 hours count as neither, since hours are
// not turned into days. The calendar and clock parts split the span between days and hours, and an
// empty span reports nanoseconds as its largest unit.
TEST(CivilSpan, QueriesAndParts) {
  const civil::Span s = S("P1Y2M3W4DT5H6M7.008009010S");
  EXPECT_TRUE(s.has_calendar_units());
  EXPECT_TRUE(s.has_variable_units());
  EXPECT_EQ(s.largest_unit(), U::Year);
  EXPECT_EQ(iso(s.calendar_part()), "P1Y2M3W4D");
  EXPECT_EQ(iso(s.clock_part()), "PT5H6M7.00800901S");
  EXPECT_EQ(iso(s.negated()), "-P1Y2M3W4DT5H6M7.00800901S");
  EXPECT_EQ(iso(s.negated().negated()), iso(s));
  EXPECT_EQ(S("PT90M").largest_unit(), U::Minute);
  EXPECT_EQ(civil::Span().largest_unit(), U::Nanosecond);
  EXPECT_FALSE(S("PT24H").has_calendar_units());
  EXPECT_TRUE(S("P1W").has_calendar_units());
  EXPECT_FALSE(S("P1W").has_variable_units());
  // 3600 + 60 + 1 gives 3661 seconds, followed by 001 for each of milliseconds, microseconds and
  // nanoseconds.
  EXPECT_EQ(S("PT1H1M1.001001001S").clock_nanos(), civil::i128(3661001001001));
  EXPECT_TRUE(civil::Span().negated().is_zero());
}

// Every unit is multiplied on its own with no carry into larger ones, so 50 minutes twice are
// PT100M and 1 year 2 months ten times are P10Y20M. A negative factor turns the sign, and any
// factor leaves a zero span zero.
TEST(CivilSpan, Times) {
  struct Case {
    const char* span;
    std::int64_t factor;
    const char* result;  // nullptr: range error
  };
  const Case cases[] = {
      {"PT50M", 2, "PT100M"},
      {"P1D", 3, "P3D"},
      {"P1D", -1, "-P1D"},
      {"-P1D", -2, "P2D"},
      {"P1D", 0, "PT0S"},
      {"P1D", 1, "P1D"},
      {"P1Y2M", 10, "P10Y20M"},
      {"PT1.5S", 4, "PT6S"},  // 4 s and 2000 ms
      {"P1Y", 19998, "P19998Y"},
      {"P1Y", 20000, nullptr},
      {"P1Y", -20000, nullptr},
      {"P1D", INT64_MIN, nullptr},
      {"PT0S", INT64_MAX, "PT0S"},
      {"PT1.001S", 631107417600, nullptr},  // the milliseconds would fold past the limit
      {"PT1S", 631107417600, "PT631107417600S"},
  };
  for (const Case& c : cases) {
    auto r = S(c.span).times(c.factor);
    if (c.result == nullptr) {
      ASSERT_FALSE(r) << c.span << " * " << c.factor;
      EXPECT_EQ(r.error().kind, civil::Error::Kind::Range);
      continue;
    }
    ASSERT_TRUE(r) << c.span << " * " << c.factor << ": " << r.error().message;
    EXPECT_EQ(iso(*r), c.result) << c.span << " * " << c.factor;
  }
  // The first unit from years down that overflows is the one named.
  EXPECT_EQ(S("P1Y1M").times(30000).error().message, "years 30000 exceeds the span limit of 19998");
}

// The largest unit caps how far the time is carried up: 26.5 hours give 1 day 2 hours 30 minutes
// with days allowed, but 26 hours 30 minutes with hours as the largest. Days count as 86400
// seconds and weeks as 7 days.
TEST(CivilSpan, FromDuration) {
  // The seconds are widened before the multiplication. 7304484 days are about 6.3 × 10^20
  // nanoseconds, far beyond the 9.2 × 10^18 that 64 bits hold.
  const auto nanos = [](std::int64_t s, std::int64_t ns) {
    return civil::Duration::from_nanos(static_cast<civil::i128>(s) * 1'000'000'000 + ns);
  };
  struct Case {
    civil::Duration d;
    U largest;
    const char* result;
  };
  const Case cases[] = {
      {nanos(26 * 3600 + 30 * 60, 250'000'000), U::Day, "P1DT2H30M0.25S"},
      {nanos(26 * 3600 + 30 * 60, 250'000'000), U::Hour, "PT26H30M0.25S"},
      {nanos(-(22 * 3600), 0), U::Hour, "-PT22H"},
      {nanos(90 * 60, 0), U::Minute, "PT90M"},
      {nanos(15 * 86400, 0), U::Week, "P2W1D"},
      {nanos(0, 0), U::Day, "PT0S"},
      {nanos(0, -1), U::Second, "-PT0.000000001S"},
      {nanos(7304484LL * 86400, 0), U::Day, "P7304484D"},
  };
  for (const Case& c : cases) {
    auto s = civil::Span::from_duration(c.d, c.largest);
    ASSERT_TRUE(s) << c.result << ": " << s.error().message;
    EXPECT_EQ(iso(*s), c.result);
  }
  auto one_day_2h = civil::Span::from_duration(nanos(26 * 3600, 0), U::Day);
  EXPECT_EQ(civil::format_span_friendly(*one_day_2h), "1d 2h");
  auto beyond = civil::Span::from_duration(nanos(7304485LL * 86400, 0), U::Day);
  EXPECT_EQ(beyond.error().kind, civil::Error::Kind::Range);
  EXPECT_EQ(beyond.error().message, "days 7304485 exceeds the span limit of 7304484");
  // Months have no fixed length, so asking for them is an error of kind Other, whatever the size
  // of the duration.
  auto months = civil::Span::from_duration(nanos(86400, 0), U::Month);
  EXPECT_EQ(months.error().kind, civil::Error::Kind::Other);
}

}  // namespace
