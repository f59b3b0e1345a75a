// The civil and span constructor functions through a real sheet: DATE, TIME,
// DATETIME, SPAN, the span-unit functions, PARSE_DATE/TIME/DATETIME/SPAN and
// SPAN_TO_SECONDS/DAYS, with the argument readers' messages and the order in
// which the checks meet a formula's faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "dt_registered_sheet.hpp"
#include "korel_datetime/functions.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Faults surface in stages: the count, then the kind of all three arguments, then whole numbers
// and storage ranges, and last the calendar itself. Month 300 does not fit the -128..=127 range
// and gets DATE's own message, while month 13 fits and is refused as out of range. Year 10000
// passes narrowing in the same way and fails later. TRUE reads as 1, but an empty cell is not read
// as 0. Negative years are written with a sign and six digits.
TEST(DtDate, BuildsDatesAndReportsEachFault) {
  expect_cases(
      {
          {{}, "=DATE(2024,2,29)", "jdate:2024-02-29"},
          {{"2024"}, "=DATE(A1,5,6)", "jdate:2024-05-06"},
          {{}, "=DATE(2024,TRUE,TRUE)", "jdate:2024-01-01"},
          {{}, "=DATE(-44,3,15)", "jdate:-000044-03-15"},
          {{}, "=DATE(2024,1)", "#VALUE! DATE: expected 3 args (year, month, day)"},
          {{}, "=DATE(2024,1,1,1)", "#VALUE! DATE: expected 3 args (year, month, day)"},
          {{}, "=DATE(2024,1,A9)", "#VALUE! DATE: arg #3 must be a number"},
          {{}, "=DATE(2024,\"x\",1)", "#VALUE! DATE: arg #2 must be a number"},
          {{"2024-01-01"}, "=DATE(A1,1,1)", "#VALUE! DATE: arg #1 must be a number"},
          {{}, "=DATE(2024.5,1,1)", "#VALUE! DATE: year must be a whole number"},
          {{}, "=DATE(40000,1,1)", "#VALUE! DATE: year must be in -32768..=32767"},
          {{}, "=DATE(2024,300,1)", "#VALUE! DATE: month must be in -128..=127"},
          {{}, "=DATE(2024,1,-129)", "#VALUE! DATE: day must be in -128..=127"},
          // All three are read before any is narrowed.
          {{}, "=DATE(40000,1,\"x\")", "#VALUE! DATE: arg #3 must be a number"},
          {{}, "=DATE(2023,2,29)", "#VALUE! out of range: day 29 is not in 1..=28 for 2023-02"},
          {{}, "=DATE(2024,13,1)", "#VALUE! out of range: month 13 is not in 1..=12"},
          {{}, "=DATE(10000,1,1)", "#VALUE! out of range: year 10000 is not in -9999..=9999"},
      },
      true);
}

// Unlike DATE, which reads all its arguments before narrowing one, TIME finishes the hour before
// it looks at the minute. Hour 200 therefore hides the bad text after it, while hour 30 fits the
// narrow range and lets arg #2 fail first. Second 60 is refused, so leap seconds cannot be built.
// The optional nanos are a count, not a fraction: 500000000 is half a second.
TEST(DtTime, BuildsTimesAndReportsEachFault) {
  expect_cases(
      {
          {{}, "=TIME(13,5,0)", "jtime:13:05:00"},
          {{}, "=TIME(0,0,0,500000000)", "jtime:00:00:00.5"},
          {{}, "=TIME(1,2)", "#VALUE! TIME: expected 3 or 4 args (hour, minute, second, [nanos])"},
          {{},
           "=TIME(1,2,3,4,5)",
           "#VALUE! TIME: expected 3 or 4 args (hour, minute, second, [nanos])"},
          {{}, "=TIME(23,59,60)", "#VALUE! out of range: second 60 is not in 0..=59"},
          {{}, "=TIME(-1,0,0)", "#VALUE! out of range: hour -1 is not in 0..=23"},
          // The formula language has no exponent, so the number comes from a cell.
          {{"1e10"}, "=TIME(1,0,0,A1)", "#VALUE! TIME: nanos must be in -2147483648..=2147483647"},
          {{}, "=TIME(1,0,0.5)", "#VALUE! TIME: second must be a whole number"},
          // Each argument is narrowed before the next is read ...
          {{}, "=TIME(200,\"x\",0)", "#VALUE! TIME: hour must be in -128..=127"},
          // ... but the layer checks the fields only after all were read.
          {{}, "=TIME(30,\"x\",0)", "#VALUE! TIME: arg #2 must be a number"},
      },
      true);
}

// Arguments are read and narrowed one by one, as in TIME. Month 50 fits -128..=127, so the bad
// sixth argument is reported; month 500 does not, and stops the reading at once. The upper day in
// the range message depends on the month and year, which is why February 2024 shows 1..=29.
TEST(DtDateTime, BuildsDateTimesAndReportsEachFault) {
  expect_cases(
      {
          {{}, "=DATETIME(2024,5,6,7,8,9)", "jdatetime:2024-05-06T07:08:09"},
          {{}, "=DATETIME(2024,5,6,7,8,9,250000000)", "jdatetime:2024-05-06T07:08:09.25"},
          {{},
           "=DATETIME(2024,5,6,7,8)",
           "#VALUE! DATETIME: expected 6 or 7 args (year, month, day, hour, minute, second, "
           "[nanos])"},
          {{}, "=DATETIME(2024,5,6,7,8,\"x\")", "#VALUE! DATETIME: arg #6 must be a number"},
          {{}, "=DATETIME(2024,50,6,7,8,\"x\")", "#VALUE! DATETIME: arg #6 must be a number"},
          {{}, "=DATETIME(2024,500,6,7,8,\"x\")", "#VALUE! DATETIME: month must be in -128..=127"},
          {{},
           "=DATETIME(2024,2,30,7,8,9)",
           "#VALUE! out of range: day 30 is not in 1..=29 for 2024-02"},
          {{}, "=DATETIME(2024,2,1,24,0,0)", "#VALUE! out of range: hour 24 is not in 0..=23"},
          {{}, "=DATETIME(2024,2,1,0,0,0,1.5)", "#VALUE! DATETIME: nanos must be a whole number"},
      },
      true);
}

// A span has a single sign for all its units. One negative argument makes the whole span negative,
// so 1 year and -2 months give minus 1 year 2 months, not 10 months. Units are kept as given and
// not carried over: 90 minutes stay PT90M. A span of all zeros is written PT0S.
TEST(DtSpan, BuildsSpansUnderOneSign) {
  expect_cases(
      {
          {{}, "=SPAN(1,-2,0,0,0,0,0)", "jspan:-P1Y2M"},
          {{}, "=SPAN(-1,2,0,0,0,0,0)", "jspan:-P1Y2M"},
          {{}, "=SPAN(0,0,0,0,0,0,0)", "jspan:PT0S"},
          {{}, "=SPAN(1,2,3,4,5,6,7)", "jspan:P1Y2M3W4DT5H6M7S"},
          {{}, "=SPAN(0,0,0,0,0,90,0)", "jspan:PT90M"},
          {{},
           "=SPAN(1,2,3)",
           "#VALUE! SPAN: expected 7 args (years, months, weeks, days, hours, minutes, seconds)"},
          {{}, "=SPAN(0,0,0,1.5,0,0,0)", "#VALUE! SPAN: days must be a whole number"},
          {{}, "=SPAN(0,0,0,0,0,0,\"x\")", "#VALUE! SPAN: arg #7 must be a number"},
          // The bound is tested before the later arguments are read.
          {{}, "=SPAN(20000,\"x\",0,0,0,0,0)", "#VALUE! SPAN: years must be in -19998..=19998"},
          {{},
           "=SPAN(0,0,0,0,0,0,-631107417601)",
           "#VALUE! SPAN: seconds must be in -631107417600..=631107417600"},
      },
      true);
}

// Each function is tried at or just past its bound, and the bounds are tied together: 19998 years
// * 12 = 239976 months, and 7304484 days * 24 = 175307616 hours, * 60 = 10518456960 minutes, * 60
// = 631107417600 seconds. The week bound is the day bound divided by 7 and rounded down. Changing
// one bound means changing the related ones.
TEST(DtUnitFunctions, SetOneUnitWithinItsBound) {
  expect_cases(
      {
          {{}, "=YEARS(19998)", "jspan:P19998Y"},
          {{}, "=MONTHS(-3)", "jspan:-P3M"},
          {{}, "=WEEKS(2)", "jspan:P2W"},
          {{}, "=days(0)", "jspan:PT0S"},
          {{}, "=HOURS(36)", "jspan:PT36H"},
          {{}, "=MINUTES(90)", "jspan:PT90M"},
          {{}, "=SECONDS(631107417600)", "jspan:PT631107417600S"},
          {{}, "=YEARS(19999)", "#VALUE! YEARS: arg must be in -19998..=19998"},
          {{}, "=MONTHS(239977)", "#VALUE! MONTHS: arg must be in -239976..=239976"},
          {{}, "=WEEKS(-1043498)", "#VALUE! WEEKS: arg must be in -1043497..=1043497"},
          {{}, "=DAYS(7304485)", "#VALUE! DAYS: arg must be in -7304484..=7304484"},
          {{}, "=HOURS(175307617)", "#VALUE! HOURS: arg must be in -175307616..=175307616"},
          {{},
           "=MINUTES(10518456961)",
           "#VALUE! MINUTES: arg must be in -10518456960..=10518456960"},
          {{}, "=DAYS(1.5)", "#VALUE! DAYS: arg must be a whole number"},
          {{}, "=YEARS()", "#VALUE! YEARS: expected 1 arg"},
          {{}, "=SECONDS(1,2)", "#VALUE! SECONDS: expected 1 arg"},
          {{}, "=HOURS(\"soon\")", "#VALUE! HOURS: arg #1 must be a number"},
      },
      true);
}

// With no pattern, or an empty cell in its place, the text is read in its standard form. A day of
// the year is enough to fix the date: day 127 of 2024 is 121 days up to the end of April plus 6,
// so May 6. Clock fields the pattern leaves out become zero, as the seconds do here. Spans may
// also be written in words, and "ago" makes them negative.
TEST(DtParse, ReadsIsoTextOrAPattern) {
  expect_cases(
      {
          {{}, "=PARSE_DATE(\"2024-05-06\")", "jdate:2024-05-06"},
          {{}, "=PARSE_DATE(\"06/05/2024\",\"%d/%m/%Y\")", "jdate:2024-05-06"},
          {{}, "=PARSE_DATE(\"2024-05-06\",\"\")", "jdate:2024-05-06"},
          {{}, "=PARSE_DATE(\"2024-05-06\",A9)", "jdate:2024-05-06"},
          {{}, "=PARSE_DATE(\"2024 127\",\"%Y %j\")", "jdate:2024-05-06"},
          {{}, "=PARSE_TIME(\"13:05:00\")", "jtime:13:05:00"},
          {{}, "=PARSE_TIME(\"1:05 PM\",\"%I:%M %p\")", "jtime:13:05:00"},
          {{}, "=PARSE_DATETIME(\"2024-05-06T07:08:09\")", "jdatetime:2024-05-06T07:08:09"},
          {{},
           "=PARSE_DATETIME(\"06.05.2024 07:08\",\"%d.%m.%Y %H:%M\")",
           "jdatetime:2024-05-06T07:08:00"},
          {{}, "=PARSE_SPAN(\"P1DT12H\")", "jspan:P1DT12H"},
          {{}, "=PARSE_SPAN(\"1d 12h\")", "jspan:P1DT12H"},
          {{}, "=PARSE_SPAN(\"2d ago\")", "jspan:-P2D"},
      },
      true);
}

// Numbers and booleans are not turned into text for parsing. PARSE_SPAN takes no pattern, so a
// second argument is a wrong count there, not a wrong kind.
TEST(DtParse, ReportsArgumentFaultsInOrder) {
  expect_cases({
      {{}, "=PARSE_DATE(5)", "#VALUE! PARSE_DATE: arg #1 must be a string"},
      {{},
       "=PARSE_DATE(\"2024-05-06\",5)",
       "#VALUE! PARSE_DATE: arg #2 (fmt) must be a string or omitted"},
      // The count is checked before the kinds.
      {{}, "=PARSE_DATE(1,2,3)", "#VALUE! PARSE_DATE: expected 1 or 2 string args (value, [fmt])"},
      {{}, "=PARSE_TIME()", "#VALUE! PARSE_TIME: expected 1 or 2 string args (value, [fmt])"},
      {{}, "=PARSE_DATETIME(TRUE)", "#VALUE! PARSE_DATETIME: arg #1 must be a string"},
      {{}, "=PARSE_SPAN(5)", "#VALUE! PARSE_SPAN: arg must be a string"},
      {{}, "=PARSE_SPAN(\"1d\",\"x\")", "#VALUE! PARSE_SPAN: expected 1 string arg"},
  });
}

// When the arguments are of the right kind but the text cannot be read, the message must come
// through without the function's name in front.
TEST(DtParse, PassesLayerErrorsOnInItsWords) {
  // One sheet serves all formulas, since each call of eval writes Z1 anew and none of them reads
  // an input cell.
  RegisteredSheet s;
  // Each text fails for a different reason: a trailing letter, a pattern that covers only the
  // year, an hour past 23, a date without a clock, a word that is no span, and a weekday that
  // contradicts its date, as 2024-05-07 is a Tuesday.
  for (const char* formula :
       {"=PARSE_DATE(\"2024-05-06x\")", "=PARSE_DATE(\"2024-05-06\",\"%Y\")",
        "=PARSE_TIME(\"25:00\")", "=PARSE_DATETIME(\"2024-05-06\")", "=PARSE_SPAN(\"soon\")",
        "=PARSE_DATE(\"Mon 2024-05-07\",\"%a %Y-%m-%d\")"}) {
    const std::string shown = s.eval(formula);
    EXPECT_TRUE(shown.starts_with("#VALUE! ")) << formula << " -> " << shown;
    // The prefix "#VALUE! " is 8 characters long, so a longer text proves that some message
    // follows it.
    EXPECT_GT(shown.size(), 8u) << formula;
    EXPECT_EQ(shown.find("PARSE_"), std::string::npos) << formula << " -> " << shown;
  }
  // A field beyond its bound is a range error of the layer.
  EXPECT_EQ(s.eval("=PARSE_DATE(\"2024-13-01\",\"%Y-%m-%d\")").rfind("#VALUE! out of range: ", 0),
            0u);
}

// Months and years have no fixed length, so they are measured from the relative date: P1M from
// 2024-02-01 is 29 * 86400 = 2505600 seconds. Without that date the month counts 31 days, 2678400
// seconds. The relative value must be a plain date; a text or a date-time is refused. A span that
// leads past the supported dates fails instead of being cut short.
TEST(DtSpanMeasures, ResolveCalendarUnitsAgainstTheRelativeDate) {
  expect_cases({
      {{"P1D"}, "=SPAN_TO_SECONDS(A1)", "86400"},
      {{"P1M"}, "=SPAN_TO_SECONDS(A1)", "2678400"},
      {{"P1M", "2024-02-01"}, "=SPAN_TO_SECONDS(A1,A2)", "2505600"},
      {{"P1M"}, "=SPAN_TO_SECONDS(A1,A9)", "2678400"},
      {{"PT36H"}, "=SPAN_TO_DAYS(A1)", "1.5"},
      {{"-PT1.5S"}, "=SPAN_TO_SECONDS(A1)", "-1.5"},
      {{"-P1DT12H"}, "=SPAN_TO_DAYS(A1)", "-1.5"},
      {{"P1Y", "2024-01-01"}, "=SPAN_TO_DAYS(A1,A2)", "366"},
      {{}, "=SPAN_TO_SECONDS(\"P1D\")", "#VALUE! SPAN_TO_SECONDS: arg #1 must be a jspan value"},
      {{"P1D"},
       "=SPAN_TO_SECONDS(A1,\"2024-01-01\")",
       "#VALUE! SPAN_TO_SECONDS: arg #2 must be a jdate value or omitted"},
      {{"P1D", "2024-01-01T00:00:00"},
       "=SPAN_TO_DAYS(A1,A2)",
       "#VALUE! SPAN_TO_DAYS: arg #2 must be a jdate value or omitted"},
      {{},
       "=SPAN_TO_SECONDS()",
       "#VALUE! SPAN_TO_SECONDS: expected 1 or 2 args (span, [relative jdate])"},
      {{"P1D"},
       "=SPAN_TO_DAYS(A1,A1,A1)",
       "#VALUE! SPAN_TO_DAYS: expected 1 or 2 args (span, [relative jdate])"},
      {{"P19998Y", "9999-01-01"},
       "=SPAN_TO_DAYS(A1,A2)",
       "#VALUE! out of range: date beyond the supported range (-009999-01-01 to 9999-12-31)"},
  });
}

// The readers are called directly here to reach cases that formulas hardly can, such as an index
// past the end or an infinite number.
TEST(DtArgumentReaders, NumbersAndNarrowing) {
  // Positions are counted from 1, as in the messages: a number, a boolean, a numeric text, a plain
  // text and a date.
  const kd::FnArgs args = {kc::CellValue::number(2), kc::CellValue::boolean(true),
                           kc::CellValue::text("12.5"), kc::CellValue::text("x"),
                           kc::CellValue::custom("jdate", "2024-01-01")};
  EXPECT_EQ(kd::functions::arg_number(args, 1, "F"), 2.0);
  EXPECT_EQ(kd::functions::arg_number(args, 2, "F"), 1.0);
  EXPECT_EQ(kd::functions::arg_number(args, 3, "F"), 12.5);
  EXPECT_EQ(kd::functions::arg_number(args, 4, "F").error().to_string(),
            "#VALUE! F: arg #4 must be a number");
  EXPECT_EQ(kd::functions::arg_number(args, 5, "F").error().to_string(),
            "#VALUE! F: arg #5 must be a number");
  // An index past the last argument must give an error value, not a read beyond the vector.
  EXPECT_EQ(kd::functions::arg_number(args, 6, "F").error().to_string(),
            "#VALUE! F: missing arg #6");

  using kd::functions::ranged_int;
  // Negative zero counts as whole and comes out as plain 0.
  EXPECT_EQ(ranged_int<std::int8_t>("F", "m", -0.0), 0);
  EXPECT_EQ(ranged_int<std::int8_t>("F", "m", -128), -128);
  EXPECT_EQ(ranged_int<std::int16_t>("F", "year", 32767), 32767);
  EXPECT_EQ(ranged_int<std::int32_t>("F", "nanos", -2147483648.0), -2147483648);
  EXPECT_EQ(ranged_int<std::int8_t>("F", "m", 128).error().to_string(),
            "#VALUE! F: m must be in -128..=127");
  // 1e300 is a whole number, so only the range test can stop it. That test has to come before the
  // conversion, because converting a double that does not fit the integer type is undefined in
  // C++.
  EXPECT_EQ(ranged_int<std::int32_t>("F", "nanos", 1e300).error().to_string(),
            "#VALUE! F: nanos must be in -2147483648..=2147483647");
  // Infinities and NaN must fail the whole-number test, so their message speaks of a whole number
  // and not of the range.
  for (double bad :
       {0.5, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(ranged_int<std::int16_t>("F", "year", bad).error().to_string(),
              "#VALUE! F: year must be a whole number")
        << bad;
}

// Calling parse_args directly shows the missing pattern itself as nullopt, where a formula shows
// only the parsed result.
TEST(DtArgumentReaders, ParseArgsTreatsEmptyPatternsAsNone) {
  using kc::CellValue;
  const auto a = kd::functions::parse_args("P", {CellValue::text("v"), CellValue::text("")});
  // The assertion ends the test on failure, so the lines after it never read through a result that
  // holds an error.
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->value, "v");
  EXPECT_EQ(a->pattern, std::nullopt);
  const auto b = kd::functions::parse_args("P", {CellValue::text("v"), CellValue::empty()});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->pattern, std::nullopt);
  const auto c = kd::functions::parse_args("P", {CellValue::text("v"), CellValue::text("%Y")});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->pattern, "%Y");
}

}  // namespace
