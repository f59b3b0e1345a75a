// Civil times of day: validity, nanoseconds since midnight, wrap-around.
#include <gtest/gtest.h>

#include "civil/iso.hpp"
#include "civil/time.hpp"

namespace civil = korel_datetime::civil;

namespace {

// The inputs are 64-bit, so values such as -1 or 1000000000 reach the checks unchanged. Second 60
// is refused even at 23:59, so leap seconds can't be represented.
TEST(CivilTime, MakeChecksEachField) {
  struct Case {
    std::int64_t h, m, s, ns;
    const char* message;  // empty: valid
  };
  const Case cases[] = {
      {0, 0, 0, 0, ""},
      {23, 59, 59, 999999999, ""},
      {24, 0, 0, 0, "hour 24 is not in 0..=23"},
      {-1, 0, 0, 0, "hour -1 is not in 0..=23"},
      {12, 60, 0, 0, "minute 60 is not in 0..=59"},
      {23, 59, 60, 0, "second 60 is not in 0..=59"},
      {0, 0, 0, 1000000000, "nanosecond 1000000000 is not in 0..=999999999"},
      {0, 0, 0, -1, "nanosecond -1 is not in 0..=999999999"},
  };
  for (const Case& c : cases) {
    auto t = civil::Time::make(c.h, c.m, c.s, c.ns);
    if (std::string(c.message).empty()) {
      ASSERT_TRUE(t) << t.error().message;
      EXPECT_EQ(t->hour(), c.h);
      EXPECT_EQ(t->nanosecond(), c.ns);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().kind, civil::Error::Kind::Range);
      EXPECT_EQ(t.error().message, c.message);
    }
  }
}

// Noon is 12 * 3600 seconds, or 43,200,000,000,000 nanoseconds. Wrapping works in both directions:
// -1 is the last nanosecond of the day before, and one full day is midnight again.
TEST(CivilTime, NanosOfDayAndWrapping) {
  const civil::Time noon = *civil::Time::make(12, 0, 0);
  EXPECT_EQ(noon.nanos_of_day(), 43'200'000'000'000);
  EXPECT_EQ(civil::Time::from_nanos_of_day(43'200'000'000'000), noon);
  EXPECT_EQ(civil::format_time(civil::Time::wrapping_from_nanos(-1)), "23:59:59.999999999");
  EXPECT_EQ(civil::format_time(civil::Time::wrapping_from_nanos(civil::NANOS_PER_DAY)), "00:00:00");
  // A million days are about 8.64e19 nanoseconds, more than 64 bits hold, so the cast must come
  // before the multiplication.
  EXPECT_EQ(civil::format_time(civil::Time::wrapping_from_nanos(
                static_cast<civil::i128>(civil::NANOS_PER_DAY) * 1'000'000 + 5)),
            "00:00:00.000000005");
  EXPECT_EQ(civil::format_time(civil::Time::max()), "23:59:59.999999999");
}

TEST(CivilTime, ClockOrderAndDifferences) {
  const civil::Time a = *civil::Time::make(1, 0, 0);
  const civil::Time b = *civil::Time::make(23, 0, 0);
  const civil::Time c = *civil::Time::make(1, 0, 0, 1);
  EXPECT_LT(a, b);
  EXPECT_LT(a, c);
  EXPECT_LT(*civil::Time::make(0, 59, 59, 999999999), a);
  // The result runs from the first argument to the second, so 23:00 to 01:00 is -22 hours; it does
  // not wrap past midnight to +2.
  EXPECT_EQ(civil::duration_between(b, a).seconds(), -22 * 3600);
  const civil::Duration d = civil::duration_between(*civil::Time::make(10, 0, 0),
                                                    *civil::Time::make(9, 59, 59, 500000000));
  EXPECT_EQ(d.seconds(), 0);
  // Below one second the whole seconds are 0 and can't carry a sign, so the nanoseconds are
  // negative themselves.
  EXPECT_EQ(d.subsec_nanos(), -500000000);
  EXPECT_DOUBLE_EQ(d.as_seconds_f64(), -0.5);
}

}  // namespace
