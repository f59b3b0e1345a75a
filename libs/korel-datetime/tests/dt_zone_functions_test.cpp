// The zone and clock functions through a real sheet: TIMEZONE, ZONED and
// TO_ZONED with their disambiguation modes around New York's 2024 changes,
// PARSE_ZONED, IN_TZ, TO_UTC, and NOW, UTCNOW and TODAY, checked for their
// form and zone rather than for a fixed time.
#include <gtest/gtest.h>

#include <regex>

#include "civil_tz_guard.hpp"
#include "dt_registered_sheet.hpp"
#include "korel_datetime/korel_datetime.hpp"

namespace {

// Runs formulas that build, convert and read zoned values and compares the outcome with literal
// text. Most tests are tables of input cells, formula and expected result, where the inputs fill
// A1, A2 and so on. Tables that pass true expect a value as its tag, a colon and the payload,
// while faults appear as the error text. The clock functions have no fixed answer, so they are
// matched against patterns while a guard holds a chosen local zone.
TEST(DtTimezone, MakesZoneValues) {
  // Spellings are normalised: "Z" and "+00:00" both become UTC, and "-0800" gains its colon. A
  // zone value is refused as the argument here, although ZONED and IN_TZ accept either a zone
  // value or a string.
  expect_cases(
      {
          {{}, "=TIMEZONE(\"UTC\")", "jtimezone:UTC"},
          {{}, "=TIMEZONE(\"Z\")", "jtimezone:UTC"},
          {{}, "=TIMEZONE(\"+00:00\")", "jtimezone:UTC"},
          {{}, "=TIMEZONE(\"+05:30\")", "jtimezone:+05:30"},
          {{}, "=TIMEZONE(\"-0800\")", "jtimezone:-08:00"},
          {{}, "=TIMEZONE(\"America/New_York\")", "jtimezone:America/New_York"},
          {{}, "=TIMEZONE(5)", "#VALUE! TIMEZONE: arg must be a string"},
          {{}, "=TIMEZONE(TIMEZONE(\"UTC\"))", "#VALUE! TIMEZONE: arg must be a string"},
          {{}, "=TIMEZONE()", "#VALUE! TIMEZONE: expected 1 string arg"},
          {{}, "=TIMEZONE(\"UTC\",\"UTC\")", "#VALUE! TIMEZONE: expected 1 string arg"},
          {{},
           "=TIMEZONE(\"Mars/Olympus\")",
           "#VALUE! TIMEZONE: time zone \"Mars/Olympus\" not found in the system time zone "
           "database"},
      },
      true);
}

TEST(DtZoned, ResolvesGapsAndFoldsByMode) {
  // New York's clocks jumped from 02:00 to 03:00 that day, so 02:30 never occurred. Read with the
  // old offset -05:00 it is 07:30 UTC, shown as 03:30-04:00, the "later" answer. Read with the new
  // offset -04:00 it is 06:30 UTC, shown as 01:30-05:00, the "earlier" answer.
  const std::string gap = "2024-03-10T02:30:00";
  // This time occurred twice: first at -04:00 (05:30 UTC), then at -05:00 (06:30 UTC). The mode
  // picks the offset and the clock reading stays 01:30.
  const std::string fold = "2024-11-03T01:30:00";
  const std::string ny = "[America/New_York]";
  // "compatible" is the default and takes the later answer in a gap but the earlier one in a fold.
  // Upper-case modes work, and an empty string or the blank cell A9 counts as no mode. "reject"
  // fails only for a gap or a fold, so the July time passes. The same 02:30 is an ordinary time in
  // UTC, at +05:30 and in Berlin, whose clocks changed on another date.
  expect_cases(
      {
          {{gap}, "=ZONED(A1,\"America/New_York\")", "jzoned:2024-03-10T03:30:00-04:00" + ny},
          {{gap},
           "=ZONED(A1,\"America/New_York\",\"compatible\")",
           "jzoned:2024-03-10T03:30:00-04:00" + ny},
          {{gap},
           "=ZONED(A1,\"America/New_York\",\"later\")",
           "jzoned:2024-03-10T03:30:00-04:00" + ny},
          {{gap},
           "=ZONED(A1,\"America/New_York\",\"earlier\")",
           "jzoned:2024-03-10T01:30:00-05:00" + ny},
          {{gap},
           "=ZONED(A1,\"America/New_York\",\"EARLIER\")",
           "jzoned:2024-03-10T01:30:00-05:00" + ny},
          {{fold}, "=ZONED(A1,\"America/New_York\")", "jzoned:2024-11-03T01:30:00-04:00" + ny},
          {{fold},
           "=ZONED(A1,\"America/New_York\",\"earlier\")",
           "jzoned:2024-11-03T01:30:00-04:00" + ny},
          {{fold},
           "=ZONED(A1,\"America/New_York\",\"later\")",
           "jzoned:2024-11-03T01:30:00-05:00" + ny},
          {{gap},
           "=ZONED(A1,\"America/New_York\",\"reject\")",
           "#VALUE! ZONED: ambiguous local time (2024-03-10T02:30:00 does not exist in "
           "America/New_York: the clocks moved forward from -05 to -04)"},
          {{fold},
           "=ZONED(A1,\"America/New_York\",\"Reject\")",
           "#VALUE! ZONED: ambiguous local time (2024-11-03T01:30:00 occurs twice in "
           "America/New_York: the clocks moved back from -04 to -05)"},
          {{"2024-07-01T12:00:00"},
           "=ZONED(A1,\"America/New_York\",\"reject\")",
           "jzoned:2024-07-01T12:00:00-04:00" + ny},
          {{gap}, "=ZONED(A1,\"America/New_York\",\"\")", "jzoned:2024-03-10T03:30:00-04:00" + ny},
          {{gap}, "=ZONED(A1,\"America/New_York\",A9)", "jzoned:2024-03-10T03:30:00-04:00" + ny},
          {{gap}, "=ZONED(A1,TIMEZONE(\"+05:30\"))", "jzoned:2024-03-10T02:30:00+05:30[+05:30]"},
          {{gap}, "=ZONED(A1,\"UTC\")", "jzoned:2024-03-10T02:30:00+00:00[UTC]"},
          {{gap},
           "=TO_ZONED(A1,\"Europe/Berlin\")",
           "jzoned:2024-03-10T02:30:00+01:00[Europe/Berlin]"},
      },
      true);
}

TEST(DtZoned, ReportsArgumentFaults) {
  const std::string dt = "2024-03-10T02:30:00";
  expect_cases({
      {{},
       "=ZONED(\"2024-03-10T02:30:00\",\"UTC\")",
       "#VALUE! ZONED: arg #1 must be a jdatetime value"},
      {{"2024-03-10"}, "=ZONED(A1,\"UTC\")", "#VALUE! ZONED: arg #1 must be a jdatetime value"},
      {{dt}, "=ZONED(A1,5)", "#VALUE! ZONED: arg #2 must be a jtimezone value or a string"},
      {{dt},
       "=ZONED(A1,\"Mars/Olympus\")",
       "#VALUE! ZONED: time zone \"Mars/Olympus\" not found in the system time zone database"},
      {{dt},
       "=ZONED(A1,\"UTC\",\" earlier\")",
       "#VALUE! ZONED: disambiguation must be 'compatible', 'earlier', 'later', or 'reject' "
       "(got \" earlier\")"},
      {{dt},
       "=ZONED(A1,\"UTC\",\"SOON\")",
       "#VALUE! ZONED: disambiguation must be 'compatible', 'earlier', 'later', or 'reject' "
       "(got \"soon\")"},
      {{dt, "A\"b\\"},
       "=ZONED(A1,\"UTC\",A2)",
       "#VALUE! ZONED: disambiguation must be 'compatible', 'earlier', 'later', or 'reject' "
       "(got \"a\\\"b\\\\\")"},
      {{dt}, "=ZONED(A1,\"UTC\",1)", "#VALUE! ZONED: disambiguation must be a string or omitted"},
      {{dt}, "=ZONED(A1)", "#VALUE! ZONED: expected 2 or 3 args (datetime, tz, [disambiguation])"},
      {{dt},
       "=TO_ZONED(A1)",
       "#VALUE! ZONED: expected 2 or 3 args (datetime, tz, [disambiguation])"},
      {{}, "=TO_ZONED(5,\"UTC\")", "#VALUE! ZONED: arg #1 must be a jdatetime value"},
  });
}

TEST(DtParseZoned, ReadsRfc9557OrAPattern) {
  // An empty pattern means the same as none. With %Q the text names a zone and the offset follows
  // from it, -05:00 for New York in January; with %z there is only an offset, which becomes a
  // fixed zone such as +05:30.
  expect_cases(
      {
          {{},
           "=PARSE_ZONED(\"2024-01-15T09:30:00-05:00[America/New_York]\")",
           "jzoned:2024-01-15T09:30:00-05:00[America/New_York]"},
          {{},
           "=PARSE_ZONED(\"2024-01-15T09:30:00-05:00[America/New_York]\",\"\")",
           "jzoned:2024-01-15T09:30:00-05:00[America/New_York]"},
          {{},
           "=PARSE_ZONED(\"2024-01-15 09:30 America/New_York\",\"%Y-%m-%d %H:%M %Q\")",
           "jzoned:2024-01-15T09:30:00-05:00[America/New_York]"},
          {{},
           "=PARSE_ZONED(\"2024-01-15 09:30 +0530\",\"%Y-%m-%d %H:%M %z\")",
           "jzoned:2024-01-15T09:30:00+05:30[+05:30]"},
          {{}, "=PARSE_ZONED(5)", "#VALUE! PARSE_ZONED: arg #1 must be a string"},
          {{},
           "=PARSE_ZONED(\"x\",1)",
           "#VALUE! PARSE_ZONED: arg #2 (fmt) must be a string or omitted"},
          {{}, "=PARSE_ZONED()", "#VALUE! PARSE_ZONED: expected 1 or 2 string args (value, [fmt])"},
      },
      true);
  RegisteredSheet s;
  // An offset alone is not enough without a pattern: the zone in brackets is required. This
  // message does not carry the function's name, unlike the argument faults above, so only the
  // prefix and that absence are checked.
  const std::string no_zone = s.eval("=PARSE_ZONED(\"2024-01-15T09:30:00-05:00\")");
  EXPECT_TRUE(no_zone.starts_with("#VALUE! ")) << no_zone;
  EXPECT_EQ(no_zone.find("PARSE_ZONED"), std::string::npos) << no_zone;
}

TEST(DtInTzAndToUtc, KeepTheInstant) {
  // 09:30 at -05:00 is 14:30 UTC, which gives 15:30 in Berlin at +01:00 and 20:00 at +05:30.
  // Comparing a converted value with A1 yields TRUE because equality looks at the instant, not at
  // the zone or the clock reading.
  const std::string ny = "2024-01-15T09:30:00-05:00[America/New_York]";
  expect_cases(
      {
          {{ny}, "=IN_TZ(A1,\"Europe/Berlin\")", "jzoned:2024-01-15T15:30:00+01:00[Europe/Berlin]"},
          {{ny},
           "=IN_TZ(A1,TIMEZONE(\"Europe/Berlin\"))",
           "jzoned:2024-01-15T15:30:00+01:00[Europe/Berlin]"},
          {{ny}, "=IN_TZ(A1,\"+05:30\")", "jzoned:2024-01-15T20:00:00+05:30[+05:30]"},
          {{ny}, "=IN_TZ(A1,\"Europe/Berlin\")=A1", "TRUE"},
          {{ny}, "=TO_UTC(A1)", "jzoned:2024-01-15T14:30:00+00:00[UTC]"},
          {{ny}, "=TO_UTC(A1)=A1", "TRUE"},
          {{ny}, "=IN_TZ(A1,5)", "#VALUE! IN_TZ: arg #2 must be a jtimezone value or a string"},
          {{ny},
           "=IN_TZ(A1,\"Nowhere/Else\")",
           "#VALUE! IN_TZ: time zone \"Nowhere/Else\" not found in the system time zone database"},
          {{"2024-01-15T09:30:00"},
           "=IN_TZ(A1,\"UTC\")",
           "#VALUE! IN_TZ: arg #1 must be a jzoned value"},
          {{ny}, "=IN_TZ(A1)", "#VALUE! IN_TZ: expected 2 args (zoned, tz)"},
          {{"2024-01-15T09:30:00"}, "=TO_UTC(A1)", "#VALUE! TO_UTC: arg #1 must be a jzoned value"},
          {{ny}, "=TO_UTC(A1,A1)", "#VALUE! TO_UTC: expected 1 jzoned arg"},
      },
      true);
}

TEST(DtClock, NowUtcNowAndTodayHaveTheirFormAndZone) {
  // The second argument is a piece of regular expression, so its brackets and plus signs must
  // arrive escaped. The whole payload has to match, with an optional fraction of one to nine
  // digits.
  const auto zoned_in = [&](const std::string& payload, const std::string& offset_zone) {
    const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?)" + offset_zone);
    return std::regex_match(payload, form);
  };
  {
    // The guard is declared before the sheet and lives to the end of the block, so the sheet is
    // created and destroyed while the guard is in place.
    TzGuard tz(std::string("America/New_York"));
    RegisteredSheet s;
    s.eval("=NOW()");
    const std::string now = s.typed("Z1");
    // This must stop the test on failure, because substr(7) below skips the seven characters of
    // "jzoned:" and would throw on a shorter text.
    ASSERT_TRUE(now.starts_with("jzoned:")) << now;
    // New York is at -05:00 in winter and -04:00 in summer, so both offsets pass whatever the day
    // of the run.
    EXPECT_TRUE(zoned_in(now.substr(7), R"([-+]0[45]:00\[America/New_York\])")) << now;

    // The date is read before and after the formula. If midnight falls between the two readings,
    // TODAY may match either one.
    const std::string before = korel_datetime::today_iso();
    s.eval("=TODAY()");
    const std::string today = s.typed("Z1");
    const std::string after = korel_datetime::today_iso();
    EXPECT_TRUE(today == "jdate:" + before || today == "jdate:" + after) << today;
  }
  {
    TzGuard tz(std::string("Asia/Kolkata"));
    RegisteredSheet s;
    s.eval("=NOW()");
    EXPECT_TRUE(zoned_in(s.typed("Z1").substr(7), R"(\+05:30\[Asia/Kolkata\])")) << s.typed("Z1");
    // Run under the same Kolkata guard to show that UTCNOW does not follow the local zone.
    s.eval("=UTCNOW()");
    EXPECT_TRUE(zoned_in(s.typed("Z1").substr(7), R"(\+00:00\[UTC\])")) << s.typed("Z1");
    // Its display is the civil time with the zone's abbreviation.
    EXPECT_TRUE(
        std::regex_match(s.shown("Z1"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
        << s.shown("Z1");
  }
  // A reference to the blank cell A9 still counts as an argument, so TODAY refuses it.
  expect_cases({
      {{}, "=NOW(1)", "#VALUE! NOW: expected no args"},
      {{}, "=UTCNOW(\"x\")", "#VALUE! UTCNOW: expected no args"},
      {{}, "=TODAY(A9)", "#VALUE! TODAY: expected no args"},
  });
}

}  // namespace
