// The strftime-style formatter: every conversion on dates, times, date-times
// and zoned values; flags, widths and fractions; week numbers at the ends of
// years; and the failures (a field the value lacks, an unknown conversion, a
// trailing "%", an unbounded width), which are errors and never crashes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "civil/iso.hpp"
#include "civil/strftime.hpp"

namespace civil = korel_datetime::civil;

namespace {

// Unwraps a reading result for the helpers below. On failure it records a test failure with the
// text and returns a default value, so T must be default constructible. The test then goes on, and
// later mismatches may only follow from this one.
template <class T>
T must(civil::Result<T> r, const char* text) {
  EXPECT_TRUE(r.has_value()) << text;
  return r.value_or(T{});
}

// Sets the date alone. The four helpers differ in which fields they fill, and that decides which
// conversions succeed: %H on this value is an error.
civil::FormatFields D(const char* text) {
  return civil::FormatFields::of(must(civil::parse_date(text), text));
}
// Sets the time of day alone, so date conversions such as %Y or %a fail on it.
civil::FormatFields T(const char* text) {
  return civil::FormatFields::of(must(civil::parse_time(text), text));
}
// Sets date and time but no zone, so %z, %Z, %Q and %s fail.
civil::FormatFields DT(const char* text) {
  return civil::FormatFields::of(must(civil::parse_datetime(text), text));
}
// Fills every group of fields. The text gives the offset as well as the zone name in brackets.
civil::FormatFields Z(const char* text) {
  return civil::FormatFields::of(must(civil::parse_zoned(text), text));
}

struct FormatCase {
  civil::FormatFields fields;
  const char* pattern;
  const char* expected;
};

// A pattern that fails to format ends this helper, because ASSERT returns from the current
// function: the remaining rows are skipped, but the calling test goes on. A wrong text only
// records a failure. The pattern is part of each message because the reported line is the same for
// every row.
void expect_all(const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    auto got = civil::strftime(c.fields, c.pattern);
    ASSERT_TRUE(got.has_value()) << c.pattern << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.pattern;
  }
}

// %U counts weeks from the first Sunday and %W from the first Monday. In 2025 these are days 5 and
// 6, so day 117, a Sunday, opens week 17 by %U but is still in week 16 by %W. Days before the
// first such weekday are in week 00, as January 1 shows.
TEST(CivilStrftime, DateConversions) {
  const auto sun = D("2025-04-27");  // a Sunday, day 117, ISO week 17
  expect_all({
      {sun, "%a %b %d", "Sun Apr 27"},
      {sun, "%Y-%m-%d", "2025-04-27"},
      {sun, "%j", "117"},
      {sun, "%q", "2"},
      {sun, "%A, %B %e", "Sunday, April 27"},
      {sun, "%h", "Apr"},
      {sun, "%C %y", "20 25"},
      {sun, "%D", "04/27/25"},
      {sun, "%F", "2025-04-27"},
      {sun, "%x", "2025 M04 27"},
      {sun, "%G %g %V", "2025 25 17"},
      {sun, "%u %w", "7 0"},
      {sun, "%U %W", "17 16"},
      {sun, "100%% %n%t", "100% \n\t"},
      {sun, "", ""},
      {sun, "no conversions here", "no conversions here"},
      // A date has no fraction to write, so %.f writes nothing rather than failing.
      {sun, "%F%.f%.3f", "2025-04-27"},
      {D("2025-04-07"), "%e|%d|%-d|%_d|%0e", " 7|07|7| 7|07"},
      {D("2025-01-01"), "%j %U %W %a", "001 00 00 Wed"},
      {D("2024-12-31"), "%j", "366"},
      {D("2025-12-31"), "%q %B", "4 December"},
  });
}

TEST(CivilStrftime, TimeConversions) {
  const auto pm = T("13:05:00");
  expect_all({
      {pm, "%I:%M %p", "01:05 PM"},
      {pm, "%H %k %l %P", "13 13  1 pm"},
      {pm, "%r", "1:05:00 PM"},
      {pm, "%R|%T|%X", "13:05|13:05:00|13:05:00"},
      {T("00:07:09"), "%I %l %p %S %k", "12 12 AM 09  0"},
      {T("12:00:00"), "%I %p", "12 PM"},
      {T("23:59:59"), "%r", "11:59:59 PM"},
  });
}

// %f writes as many digits as the fraction needs, and at least one, while %N writes nine. A width
// sets the exact number of digits: .5 becomes 500, and .123456789 cut to six is 123456, not
// rounded up. With the point, %.f writes nothing for a whole second, but %.3f still writes .000.
TEST(CivilStrftime, Fractions) {
  const auto whole = T("09:05:03");
  const auto half = T("09:05:03.5");
  const auto nine = T("09:05:03.123456789");
  expect_all({
      {whole, "%f", "0"},
      {half, "%f", "5"},
      {nine, "%f", "123456789"},
      {nine, "%3f", "123"},
      {half, "%3f", "500"},
      {nine, "%12f", "123456789000"},
      {whole, "%N", "000000000"},
      {half, "%N", "500000000"},
      {nine, "%3N", "123"},
      {whole, "%T%.f", "09:05:03"},
      {half, "%T%.f", "09:05:03.5"},
      {whole, "%T%.3f", "09:05:03.000"},
      {nine, "%T%.6f", "09:05:03.123456"},
      {DT("2024-05-06T07:08:09.25"), "%F %T%.f", "2024-05-06 07:08:09.25"},
  });
}

// %s counts seconds from the epoch in UTC: 09:30 at -05:00 is 14:30 UTC, which gives 1705329000 on
// 2024-01-15. It rounds down, so half a second before the epoch is -1 and not 0. For a zone that
// is only an offset, that offset stands in for both name and abbreviation, while New York switches
// between EST and EDT with the season.
TEST(CivilStrftime, ZonedConversions) {
  const auto ny = Z("2024-01-15T09:30:00-05:00[America/New_York]");
  const auto summer = Z("2024-07-04T12:00:00-04:00[America/New_York]");
  const auto fixed = Z("2024-01-01T00:00:00+05:30[+05:30]");
  const auto utc = Z("1970-01-01T00:00:00+00:00[UTC]");
  expect_all({
      {ny, "%H:%M %Z", "09:30 EST"},
      {ny, "%z", "-0500"},
      {ny, "%:z", "-05:00"},
      {ny, "%Q", "America/New_York"},
      {ny, "%s", "1705329000"},
      {ny, "%c", "2024 M01 15, Mon 09:30:00"},
      {ny, "%Y-%m-%d %H:%M:%S %Z", "2024-01-15 09:30:00 EST"},
      {summer, "%Z %z", "EDT -0400"},
      {fixed, "%Q %Z %z %:z", "+05:30 +05:30 +0530 +05:30"},
      {utc, "%Q %Z %z %s", "UTC UTC +0000 0"},
      {Z("1969-12-31T23:59:59.5+00:00[UTC]"), "%s", "-1"},
      // The zone's exact local mean time offset is written rounded, as the RFC printer does.
      {Z("1800-01-01T00:00:00-04:56:02[America/New_York]"), "%:z", "-04:56"},
  });
}

// The flag ^ turns text to upper case and # swaps the case of each letter, so %#a gives sUN and
// %#p gives pm. The flags _ and 0 choose the padding, and - drops it even when a width is given,
// as in %-10B. Without a flag, names are padded with spaces and numbers with the fill usual for
// their conversion.
TEST(CivilStrftime, FlagsAndWidths) {
  const auto sun = D("2025-04-27");
  expect_all({
      {sun, "%^a %^B %#a %#B", "SUN APRIL sUN aPRIL"},
      {sun, "%10B|%-10B|%010B", "     April|April|00000April"},
      {sun, "%3d %5Y %_5Y %-Y", "027 02025  2025 2025"},
      {sun, "%-j %_j", "117 117"},
      {D("2025-02-01"), "%-j %_j %3m %-m", "32  32 002 2"},
      {sun, "%^x", "2025 M04 27"},
      {sun, "%12F|%-12F", "  2025-04-27|2025-04-27"},
      {T("13:05:00"), "%^p %#p %^P %#P %6p", "PM pm PM PM     PM"},
      {T("13:05:00"), "%^r", "1:05:00 PM"},
      {Z("2024-01-15T09:30:00-05:00[America/New_York]"), "%^Q %#Z %8z",
       "AMERICA/NEW_YORK est    -0500"},
      // Negative years: the sign stands before the padding.
      {D("-000044-03-15"), "%Y|%C|%y|%_6Y|%-Y", "-0044|00|44|-    44|-44"},
      {D("-001999-01-01"), "%C%y", "-1999"},
      {D("0005-06-07"), "%Y %y %C", "0005 05 00"},
  });
}

// %V belongs with %G, not with %Y: 2024-12-30 is in week 01 of ISO year 2025. The same day is in
// week 53 by %W, since 2024 began on a Monday, and in week 52 by %U, whose first Sunday was
// January 7.
TEST(CivilStrftime, WeekNumbersAtTheEndsOfYears) {
  expect_all({
      {D("2021-01-01"), "%G-W%V-%u %g %U %W", "2020-W53-5 20 00 00"},
      {D("2024-12-30"), "%G-W%V-%u %U %W", "2025-W01-1 52 53"},
      {D("2024-01-01"), "%G-W%V-%u %U %W", "2024-W01-1 00 01"},
      {D("2023-01-01"), "%G-W%V-%u %U %W", "2022-W52-7 01 00"},
      {D("2026-12-31"), "%G-W%V-%u", "2026-W53-4"},
  });
}

// One missing field fails the whole pattern, even when earlier conversions such as %Y could be
// written, so no partial text is returned. The message quotes the conversion with its flags and
// width, as in %-j or %3N. %c needs both date and time and names the one that is missing.
TEST(CivilStrftime, FieldsTheValueLacksAreFailures) {
  struct Failure {
    civil::FormatFields fields;
    const char* pattern;
    const char* message;
  };
  const auto date = D("2025-04-27");
  const auto time = T("13:05:00");
  const auto dt = DT("2024-05-06T07:08:09");
  const Failure cases[] = {
      {date, "%H:%M", "%H needs a time of day, which the value does not have"},
      {date, "%Y %p", "%p needs a time of day, which the value does not have"},
      {date, "%f", "%f needs a time of day, which the value does not have"},
      {date, "%3N", "%3N needs a time of day, which the value does not have"},
      {date, "%c", "%c needs a time of day, which the value does not have"},
      {date, "%r", "%r needs a time of day, which the value does not have"},
      {date, "%z", "%z needs a time zone, which the value does not have"},
      {time, "%Y", "%Y needs a date, which the value does not have"},
      {time, "%a", "%a needs a date, which the value does not have"},
      {time, "%F", "%F needs a date, which the value does not have"},
      {time, "%c", "%c needs a date, which the value does not have"},
      {time, "%-j", "%-j needs a date, which the value does not have"},
      {dt, "%F %Z", "%Z needs a time zone, which the value does not have"},
      {dt, "%:z", "%:z needs a time zone, which the value does not have"},
      {dt, "%Q", "%Q needs a time zone, which the value does not have"},
      {dt, "%s", "%s needs a time zone, which the value does not have"},
  };
  for (const Failure& c : cases) {
    auto got = civil::strftime(c.fields, c.pattern);
    ASSERT_FALSE(got.has_value()) << c.pattern;
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().kind, civil::Error::Kind::Other);
  }
}

// The quoted conversion ends at the character that made it invalid: %::z is reported as %::, and a
// character of two bytes is quoted whole, not cut in the middle. A line break is shown as an
// escape.
TEST(CivilStrftime, InvalidPatternsAreFailures) {
  struct Failure {
    const char* pattern;
    const char* message;
    // Defaults to Other, so only the rows with too large a width name a kind.
    civil::Error::Kind kind = civil::Error::Kind::Other;
  };
  // The twenty-digit width is larger than any 64-bit integer, so reading its digits must not
  // overflow before the limit of 1000 is applied.
  const Failure cases[] = {
      {"%", "the pattern ends with a lone \"%\""},
      {"%Y-%m-%d %", "the pattern ends with a lone \"%\""},
      {"%-", "the pattern ends inside the conversion \"%-\""},
      {"%_12", "the pattern ends inside the conversion \"%_12\""},
      {"%K", "unknown conversion \"%K\" in the pattern"},
      {"%E", "unknown conversion \"%E\" in the pattern"},
      {"%O", "unknown conversion \"%O\" in the pattern"},
      {"%:a", "unknown conversion \"%:a\" in the pattern"},
      {"%.3N", "unknown conversion \"%.3N\" in the pattern"},
      {"%::z", "unknown conversion \"%::\" in the pattern"},
      {"%\xc3\xa9!", "unknown conversion \"%\xc3\xa9\" in the pattern"},
      {"%\n", "unknown conversion \"%\\n\" in the pattern"},
      {"%99999999999999999999d", "the width of \"%99999999999999999999d\" is more than 1000",
       civil::Error::Kind::Range},
      {"%.5000f", "the width of \"%.5000f\" is more than 1000", civil::Error::Kind::Range},
  };
  for (const Failure& c : cases) {
    // The pattern is checked whatever fields the value has.
    for (const auto& fields : {D("2025-04-27"), Z("2024-01-15T09:30:00-05:00[America/New_York]")}) {
      auto got = civil::strftime(fields, c.pattern);
      ASSERT_FALSE(got.has_value()) << c.pattern;
      EXPECT_EQ(got.error().message, c.message) << c.pattern;
      EXPECT_EQ(got.error().kind, c.kind) << c.pattern;
    }
  }
  // A width up to the limit is written out in full.
  auto wide = civil::strftime(D("2025-04-27"), "%1000Y");
  // 1000 is the largest width allowed. The size is checked so that padding cut short would be
  // noticed, and the ending so that the year itself is still there after the zeros.
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 1000u);
  EXPECT_TRUE(wide->ends_with("2025"));
}

// Month names are looked up by numbers from 1 to 12, while the arrays here start at 0. Each short
// name is the first three letters of the full one, for months and weekdays alike.
TEST(CivilStrftime, NamesAreEnglish) {
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  for (int m = 1; m <= 12; ++m) {
    EXPECT_EQ(civil::month_name(m, false), months[m - 1]);
    EXPECT_EQ(civil::month_name(m, true), std::string(months[m - 1]).substr(0, 3));
  }
  // 2024-01-01 was a Monday: one week of days covers every weekday in order.
  const char* days[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                        "Friday", "Saturday", "Sunday"};
  for (int k = 0; k < 7; ++k) {
    // The days run from January 1 to 7, so make cannot fail here and the result is dereferenced
    // below without a check. As the first day is a Monday, %u must equal k + 1.
    const auto d = civil::Date::make(2024, 1, 1 + k);
    auto got = civil::strftime(civil::FormatFields::of(*d), "%A %a %u");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, fmt::format("{} {} {}", days[k], std::string(days[k]).substr(0, 3), k + 1));
  }
}

}  // namespace
