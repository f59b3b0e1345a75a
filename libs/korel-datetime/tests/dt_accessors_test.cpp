// The accessor functions through a real sheet (fields of dates, times,
// date-times and zoned values, the zone accessors, the conversions) and the
// arithmetic ones (DATEADD, DATESUB, the *_BETWEEN differences), with the
// readers' messages for wrong counts and wrong kinds.
#include <gtest/gtest.h>

#include "dt_registered_sheet.hpp"

namespace {

// Each input text is typed into a cell, where the sheet turns it into a date value before the
// formula reads it. The week numbers follow ISO 8601, so they can belong to a neighbouring year:
// Friday 2021-01-01 falls in week 53 of 2020, and Monday 2024-12-30 opens week 1 of 2025. 1900
// divides by 100 but not by 400 and so is no leap year, while 2000 is. The lower-case "quarter"
// shows that function names match in either case.
TEST(DtAccessors, DateFields) {
  expect_cases({
      {{"2024-05-06"}, "=YEAR(A1)", "2024"},
      {{"2024-05-06T07:08:09"}, "=MONTH(A1)", "5"},
      {{"2024-03-10T01:30:00-05:00[America/New_York]"}, "=DAY(A1)", "10"},
      {{"2024-12-31"}, "=DAYOFYEAR(A1)", "366"},
      {{"2024-01-01"}, "=DAYOFYEAR(A1)", "1"},
      {{"2021-01-01"}, "=WEEKOFYEAR(A1)", "53"},
      {{"2024-12-30"}, "=WEEKOFYEAR(A1)", "1"},
      {{"2024-03-31"}, "=QUARTER(A1)", "1"},
      {{"2024-04-01"}, "=QUARTER(A1)", "2"},
      {{"2024-12-01"}, "=quarter(A1)", "4"},
      {{"1900-06-01"}, "=IS_LEAP_YEAR(A1)", "FALSE"},
      {{"2000-06-01"}, "=IS_LEAP_YEAR(A1)", "TRUE"},
      {{"2024-06-01T00:00:00"}, "=IS_LEAP_YEAR(A1)", "TRUE"},
      // A zoned value gives its date in its own zone, not in UTC.
      {{"2024-01-15T23:30:00-05:00[America/New_York]"}, "=DAY(A1)", "15"},
  });
}

// Without a second argument, or with an empty cell there, Monday counts as 1 and Sunday as 7.
// FALSE or 0 makes Sunday 1 and Saturday 7, and a non-zero number such as 2 acts like TRUE. A text
// or a date is refused as the flag, but the first argument is checked before it, so two bad
// arguments report arg #1.
TEST(DtAccessors, Weekday) {
  // Sunday separates the two numberings most clearly, as 7 against 1, where a Monday gives 1
  // against 2.
  const std::string sunday = "2024-05-05";
  expect_cases({
      {{sunday}, "=WEEKDAY(A1)", "7"},
      {{sunday}, "=WEEKDAY(A1,FALSE)", "1"},
      {{sunday}, "=WEEKDAY(A1,0)", "1"},
      {{sunday}, "=WEEKDAY(A1,TRUE)", "7"},
      {{sunday}, "=WEEKDAY(A1,2)", "7"},
      {{sunday}, "=WEEKDAY(A1,A9)", "7"},
      {{sunday, "=\"nan\"+0"}, "=WEEKDAY(A1,A2)", "7"},
      {{"2024-05-06"}, "=WEEKDAY(A1)", "1"},
      {{"2024-05-06"}, "=WEEKDAY(A1,FALSE)", "2"},
      {{"1970-01-01"}, "=WEEKDAY(A1)", "4"},
      {{"2024-05-11T10:00:00"}, "=WEEKDAY(A1,FALSE)", "7"},
      {{sunday}, "=WEEKDAY(A1,\"yes\")", "#VALUE! WEEKDAY: iso arg must be a boolean"},
      {{sunday}, "=WEEKDAY(A1,A1)", "#VALUE! WEEKDAY: iso arg must be a boolean"},
      {{},
       "=WEEKDAY(\"x\",\"y\")",
       "#VALUE! WEEKDAY: arg #1 must be a jdate, jdatetime, or jzoned value"},
      {{}, "=WEEKDAY()", "#VALUE! WEEKDAY: expected 1 or 2 args (date, [iso=true])"},
      {{sunday}, "=WEEKDAY(A1,1,1)", "#VALUE! WEEKDAY: expected 1 or 2 args (date, [iso=true])"},
  });
}

// NANOSECOND gives the whole part below the second, so ".5" reads as 500000000 while SECOND stays
// 0. Zoned values answer with their local clock: the two New York inputs are 06:30 and 07:30 in
// UTC, yet must read as hours 1 and 3.
TEST(DtAccessors, TimeFields) {
  expect_cases({
      {{"12:00:00.5"}, "=NANOSECOND(A1)", "500000000"},
      {{"12:00:00.5"}, "=SECOND(A1)", "0"},
      {{"13:05:42"}, "=HOUR(A1)", "13"},
      {{"13:05:42"}, "=MINUTE(A1)", "5"},
      {{"2024-05-06T07:08:09.000000001"}, "=NANOSECOND(A1)", "1"},
      {{"2024-03-10T01:30:00-05:00[America/New_York]"}, "=HOUR(A1)", "1"},
      {{"2024-03-10T03:30:00-04:00[America/New_York]"}, "=HOUR(A1)", "3"},
  });
}

// Offsets are signed seconds east of UTC, so -05:00 is -5 * 3600 = -18000. A zone that is only a
// fixed offset is named by that offset, with zero minutes left out ("-05" but "+05:30"), and has
// no daylight saving time. A date-time without a zone is refused, not taken as UTC.
TEST(DtAccessors, ZoneFields) {
  // These two instants are one hour apart, on either side of the spring change, when New York
  // clocks jump from 02:00 to 03:00.
  const std::string before = "2024-03-10T01:30:00-05:00[America/New_York]";
  const std::string after = "2024-03-10T03:30:00-04:00[America/New_York]";
  expect_cases({
      {{before}, "=TZ_NAME(A1)", "America/New_York"},
      {{before}, "=TZ_OFFSET_SECONDS(A1)", "-18000"},
      {{before}, "=IS_DST(A1)", "FALSE"},
      {{after}, "=TZ_OFFSET_SECONDS(A1)", "-14400"},
      {{after}, "=IS_DST(A1)", "TRUE"},
      {{"2024-01-01T00:00:00+05:30[+05:30]"}, "=TZ_NAME(A1)", "+05:30"},
      {{"2024-01-01T00:00:00-05:00[-05:00]"}, "=TZ_NAME(A1)", "-05"},
      {{"2024-01-01T00:00:00+05:30[+05:30]"}, "=IS_DST(A1)", "FALSE"},
      {{"2024-01-01T00:00:00+00:00[UTC]"}, "=TZ_NAME(A1)", "UTC"},
      {{"2024-01-01T00:00:00"}, "=TZ_NAME(A1)", "#VALUE! TZ_NAME: arg #1 must be a jzoned value"},
      {{}, "=IS_DST(5)", "#VALUE! IS_DST: arg #1 must be a jzoned value"},
      {{before},
       "=TZ_OFFSET_SECONDS(A1,A1)",
       "#VALUE! TZ_OFFSET_SECONDS: expected 1 arg(s), got 2"},
  });
}

// Results are compared as "tag:payload", since the kind of the result matters as much as its text.
// TO_DATETIME drops the clock of its first argument: 07:08:09 becomes midnight unless a time is
// given as the second, and an empty cell there counts as omitted. A zoned value converts by its
// local fields, so 23:30 in New York keeps January 15 although UTC is already on the 16th.
TEST(DtAccessors, Conversions) {
  expect_cases(
      {
          {{"2024-05-06T07:08:09"}, "=TO_DATETIME(A1)", "jdatetime:2024-05-06T00:00:00"},
          {{"2024-05-06T07:08:09", "10:30:00"},
           "=TO_DATETIME(A1,A2)",
           "jdatetime:2024-05-06T10:30:00"},
          {{"2024-05-06"}, "=TO_DATETIME(A1,A9)", "jdatetime:2024-05-06T00:00:00"},
          {{"2024-05-06"},
           "=TO_DATETIME(A1,5)",
           "#VALUE! TO_DATETIME: arg #2 must be a jtime value or omitted"},
          {{"2024-05-06", "2024-05-06"},
           "=TO_DATETIME(A1,A2)",
           "#VALUE! TO_DATETIME: arg #2 must be a jtime value or omitted"},
          {{}, "=TO_DATETIME()", "#VALUE! TO_DATETIME: expected 1 or 2 args (date_like, [time])"},
          {{"2024-01-15T23:30:00-05:00[America/New_York]"}, "=TO_DATE(A1)", "jdate:2024-01-15"},
          {{"2024-01-15T23:30:00.25-05:00[America/New_York]"}, "=TO_TIME(A1)", "jtime:23:30:00.25"},
          {{"2024-05-06T07:08:09"}, "=TO_TIME(A1)", "jtime:07:08:09"},
          {{"12:00:00"},
           "=TO_DATE(A1)",
           "#VALUE! TO_DATE: arg #1 must be a jdate, jdatetime, or jzoned value (got jtime)"},
      },
      true);
}

// The "(got ...)" ending appears for extension values of the wrong kind, while numbers, texts,
// empty cells and errors get the bare message. An error in the argument is not passed through:
// YEAR of 1/0 gives YEAR's own message. A range is spread into its cells before the count is
// checked, which is why A1:A2 counts as two arguments. HOUR refuses a plain date and does not
// assume midnight.
TEST(DtAccessors, ReaderMessages) {
  expect_cases({
      // Texts are never read as dates.
      {{},
       "=YEAR(\"2024-05-06\")",
       "#VALUE! YEAR: arg #1 must be a jdate, jdatetime, or jzoned value"},
      {{}, "=YEAR(A9)", "#VALUE! YEAR: arg #1 must be a jdate, jdatetime, or jzoned value"},
      {{"=1/0"}, "=YEAR(A1)", "#VALUE! YEAR: arg #1 must be a jdate, jdatetime, or jzoned value"},
      {{},
       "=YEAR(TIMEZONE(\"UTC\"))",
       "#VALUE! YEAR: arg #1 must be a jdate, jdatetime, or jzoned value (got jtimezone)"},
      {{"2024-05-06"},
       "=HOUR(A1)",
       "#VALUE! HOUR: arg #1 must be a jtime, jdatetime, or jzoned value (got jdate)"},
      {{}, "=MINUTE(5)", "#VALUE! MINUTE: arg #1 must be a jtime, jdatetime, or jzoned value"},
      {{"2024-05-06", "2024-05-07"}, "=YEAR(A1:A2)", "#VALUE! YEAR: expected 1 arg(s), got 2"},
      {{}, "=DAYOFYEAR()", "#VALUE! DAYOFYEAR: expected 1 arg(s), got 0"},
      {{"P1D"},
       "=SECOND(A1)",
       "#VALUE! SECOND: arg #1 must be a jtime, jdatetime, or jzoned value (got jspan)"},
  });
}

// A month step that lands past the month's end is cut to its last day, so January 31 plus P1M is
// February 29. Times of day wrap round midnight in both directions. For zoned values a day and 24
// hours differ: across the spring change P1D keeps the local noon, though only 23 hours pass,
// while PT24H counts elapsed time and arrives at 13:00.
TEST(DtDateArithmetic, AddsAndSubtractsSpans) {
  expect_cases(
      {
          {{"2024-01-31", "P1M"}, "=DATEADD(A1,A2)", "jdate:2024-02-29"},
          {{"2024-01-31", "P1M"}, "=DATESUB(A1,A2)", "jdate:2023-12-31"},
          {{"2024-01-31", "1w 1d"}, "=DATEADD(A1,A2)", "jdate:2024-02-08"},
          {{"23:30:00", "PT1H"}, "=DATEADD(A1,A2)", "jtime:00:30:00"},
          {{"00:15:00", "PT30M"}, "=DATESUB(A1,A2)", "jtime:23:45:00"},
          {{"2024-01-31T22:00:00", "P1MT3H"}, "=DATEADD(A1,A2)", "jdatetime:2024-03-01T01:00:00"},
          {{"2024-03-09T12:00:00-05:00[America/New_York]", "P1D"},
           "=DATEADD(A1,A2)",
           "jzoned:2024-03-10T12:00:00-04:00[America/New_York]"},
          {{"2024-03-09T12:00:00-05:00[America/New_York]", "PT24H"},
           "=DATEADD(A1,A2)",
           "jzoned:2024-03-10T13:00:00-04:00[America/New_York]"},
      },
      true);
}

// The count is checked first, then the span in arg #2, then arg #1; with a span and a date in
// swapped places the message therefore names arg #2. A time of day refuses even one day, because
// days count as calendar units. A result past the last date carries the range message without the
// function's name.
TEST(DtDateArithmetic, ReportsFaultsSpanFirst) {
  expect_cases({
      {{"12:00:00", "P1D"},
       "=DATEADD(A1,A2)",
       "#VALUE! DATEADD: span has calendar units; jtime has no calendar anchor"},
      {{"P1D"},
       "=DATESUB(A1,A1)",
       "#VALUE! DATESUB: arg #1 must be a jdate/jdatetime/jzoned/jtime value (got jspan)"},
      {{"2024-01-01"}, "=DATEADD(A1,5)", "#VALUE! DATEADD: arg #2 must be a jspan value"},
      {{"P1D", "2024-01-01"},
       "=DATEADD(A1,A2)",
       "#VALUE! DATEADD: arg #2 must be a jspan value (got jdate)"},
      {{"P1D"},
       "=DATEADD(TIMEZONE(\"UTC\"),A1)",
       "#VALUE! DATEADD: arg #1 must be a jdate/jdatetime/jzoned/jtime value (got jtimezone)"},
      {{"P1D"},
       "=DATEADD(\"2024-01-01\",A1)",
       "#VALUE! DATEADD: arg #1 must be a jdate/jdatetime/jzoned/jtime value"},
      {{"P1D"}, "=DATEADD(A1)", "#VALUE! DATEADD: expected 2 args (temporal, jspan)"},
      {{"9999-12-31", "P1D"},
       "=DATEADD(A1,A2)",
       "#VALUE! out of range: date beyond the supported range (-009999-01-01 to 9999-12-31)"},
  });
}

// The result is the second argument minus the first, so swapping them flips the sign: January and
// February 2024 give 31 + 29 = 60 days, or -60. Both arguments must be of one kind, and two spans
// still fail because a span is no point in time. The 23/24 comparison is made inside the formula,
// so the test does not depend on how a long fraction is displayed.
TEST(DtDifferences, MeasureInTheirUnits) {
  // Both are local noon, but 17:00 and then 16:00 in UTC, so only 23 hours lie between them. The
  // Berlin value in the cases below is 17:00 UTC too, hence zero minutes from this one.
  const std::string ny_a = "2024-03-09T12:00:00-05:00[America/New_York]";
  const std::string ny_b = "2024-03-10T12:00:00-04:00[America/New_York]";
  expect_cases({
      {{"2024-01-01", "2024-03-01"}, "=DAYS_BETWEEN(A1,A2)", "60"},
      {{"2024-01-01", "2024-03-01"}, "=DAYS_BETWEEN(A2,A1)", "-60"},
      {{"2024-01-01", "2024-03-01"}, "=HOURS_BETWEEN(A1,A2)", "1440"},
      {{"2024-01-01T00:00:00", "2024-01-01T12:00:00"}, "=DAYS_BETWEEN(A1,A2)", "0.5"},
      {{ny_a, ny_b}, "=HOURS_BETWEEN(A1,A2)", "23"},
      {{ny_a, ny_b}, "=DAYS_BETWEEN(A1,A2)=23/24", "TRUE"},
      {{ny_a, "2024-03-09T18:00:00+01:00[Europe/Berlin]"}, "=MINUTES_BETWEEN(A1,A2)", "0"},
      {{"10:00:00", "09:59:59.5"}, "=SECONDS_BETWEEN(A1,A2)", "-0.5"},
      {{"2024-01-01", "2024-01-01T00:00:00"},
       "=DAYS_BETWEEN(A1,A2)",
       "#VALUE! DAYS_BETWEEN: both args must be the same type (got jdate and jdatetime)"},
      {{"P1D", "P2D"},
       "=DAYS_BETWEEN(A1,A2)",
       "#VALUE! DAYS_BETWEEN: unsupported temporal type jspan"},
      {{"2024-01-01"},
       "=HOURS_BETWEEN(A1,\"2024-01-02\")",
       "#VALUE! HOURS_BETWEEN: both args must be matching temporal values (jdate, jdatetime, "
       "jzoned, or jtime)"},
      {{"2024-01-01", "2024-01-02", "2024-01-03"},
       "=SECONDS_BETWEEN(A1:A3)",
       "#VALUE! SECONDS_BETWEEN: expected 2 temporal args"},
  });
}

}  // namespace
