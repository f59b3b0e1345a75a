// The clock texts: the current local date-time and date, in the zone from TZ.
#include <gtest/gtest.h>

#include <regex>

#include "civil/iso.hpp"
#include "civil/zoned.hpp"
#include "civil_tz_guard.hpp"
#include "korel_datetime/korel_datetime.hpp"

namespace civil = korel_datetime::civil;

namespace {

// "Mars/Olympus" is no real zone; the clock texts must keep their form and stay readable even
// then.
TEST(CivilClock, NowIsoHasNoFractionNoOffsetNoZone) {
  for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata", "Mars/Olympus"}) {
    TzGuard guard(std::string{tz});
    const std::string now = korel_datetime::now_iso();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")))
        << tz << ": " << now;
    auto read = civil::parse_datetime(now);
    EXPECT_TRUE(read) << now;
    const std::string today = korel_datetime::today_iso();
    EXPECT_TRUE(std::regex_match(today, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << today;
    EXPECT_TRUE(civil::parse_date(today)) << today;
  }
}

TEST(CivilClock, NowIsoIsTheLocalTimeOfTheZone) {
  TzGuard guard(std::string{"Asia/Kolkata"});
  // The two readings bracket the text, so its instant can be checked without knowing the exact
  // time.
  const civil::Instant before = civil::now();
  const std::string text = korel_datetime::now_iso();
  const civil::Instant after = civil::now();
  // India keeps +05:30 all year: the text is the instant's civil time there.
  const civil::DateTime local = *civil::parse_datetime(text);
  // 19800 seconds are 5 * 3600 + 30 * 60, the offset +05:30.
  const civil::Instant t = civil::instant_at_offset(local, 19800);
  EXPECT_LE(t.unix_seconds_floor(), after.unix_seconds_floor());
  // The text has no fraction of a second, and the lower bound leaves one second of slack.
  EXPECT_GE(t.unix_seconds_floor(), before.unix_seconds_floor() - 1);
  // This is a second clock reading, so midnight may pass after now_iso; the next day's date is
  // accepted too.
  const std::string today = korel_datetime::today_iso();
  EXPECT_TRUE(today == text.substr(0, 10) ||
              today == civil::format_date(*local.date().checked_add_days(1)));
}

TEST(CivilClock, SystemClockIsRecent) {
  // After 2024-01-01 and within the supported years.
  EXPECT_GT(civil::now().unix_seconds_floor(), 1'704'067'200);
  // Zoned::at fails outside the supported years, so success alone shows the clock is in range.
  EXPECT_TRUE(civil::Zoned::at(civil::now(), civil::Zone::utc()));
}

}  // namespace
