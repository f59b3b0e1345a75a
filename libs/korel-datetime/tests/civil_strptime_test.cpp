// The strptime-style reader: texts read back from what the formatter writes;
// dates from each sufficient set of fields, with every other field read
// checked against the date; 12-hour clocks; zoned values from a name, an
// offset, both, or an instant; and the failures (no match, text left over,
// a field given twice, fields that do not make a value).
#include <gtest/gtest.h>

#include "civil/iso.hpp"
#include "civil/strftime.hpp"
#include "civil/strptime.hpp"

namespace civil = korel_datetime::civil;

namespace {

/// The ISO text of what was read, or "error: " and the message.
template <class T, class Print>
std::string shown(const civil::Result<T>& r, Print print) {
  // Only the message is kept here, not the kind of error, which is why BoundsAreRangeErrors calls
  // the parsers directly and asks is_range().
  return r ? print(*r) : "error: " + r.error().message;
}

// Printing through format_date gives different patterns one text to compare, so "27/04/2025" and
// "2025-117" both have to come out as "2025-04-27". A negative year prints with six digits, hence
// "-000044-03-15" for the text "-0044-03-15".
std::string date_of(const char* text, const char* pattern) {
  return shown(civil::parse_date_with(text, pattern),
               [](const civil::Date& d) { return civil::format_date(d); });
}
// Only the time of day is built, so date fields that the pattern also reads do not show:
// "2024-05-06 07:08:09" with "%F %T" gives "07:08:09".
std::string time_of(const char* text, const char* pattern) {
  return shown(civil::parse_time_with(text, pattern),
               [](const civil::Time& t) { return civil::format_time(t); });
}
// The printed text holds the civil time, the offset and the zone in brackets, so one comparison
// covers both the instant and which zone was chosen.
std::string zoned_of(const char* text, const char* pattern) {
  return shown(civil::parse_zoned_with(text, pattern),
               [](const civil::Zoned& z) { return civil::format_zoned(z); });
}

// One row of the tables for dates, times and zoned values. The rows of BoundsAreRangeErrors hold
// the start of the bare message in the last field, without "error: ", because that test does not
// go through shown().
struct Case {
  const char* text;
  const char* pattern;
  const char* expected;  // the ISO text, or the start of "error: ..."
};

// The expected text picks the comparison. A value must match in full, while an error need only
// begin with the expected words, so a row can stop before the rest of a long message. No ISO text
// begins with "error", so a value can't pass for a failure.
void expect_read(const Case& c, const std::string& got) {
  const std::string want = c.expected;
  if (want.starts_with("error")) {
    EXPECT_TRUE(got.starts_with(want)) << c.text << " / " << c.pattern << ": " << got;
  } else {
    EXPECT_EQ(got, want) << c.text << " / " << c.pattern;
  }
}

// Day 117 of 2025 is 31 + 28 + 31 + 27, so 27 April. Weeks counted by %U begin on Sunday and by %W
// on Monday: 2025-04-27 is a Sunday, so it opens week 17 of the first and closes week 16 of the
// second. Days before the first such weekday fall in week 0. 2023 began on a Sunday, which puts 1
// January in week 1 by %U but still in week 0 by %W.
TEST(CivilStrptime, DatesFromEachSetOfFields) {
  // A two-digit year without a century falls in 1969 to 2068: 69 gives 1969 and 68 gives 2068,
  // while %C overrides that, so "19 05" is 1905. An ISO week date may land in the next calendar
  // year, as 2020-W53-5 does on 2021-01-01. Week 0 by %U in 2025 runs from Wednesday 1 to Saturday
  // 4 January, so its Sunday would lie in 2024 and is refused.
  const Case cases[] = {
      {"27/04/2025", "%d/%m/%Y", "2025-04-27"},
      {"Sun Apr 27 2025", "%a %b %d %Y", "2025-04-27"},
      {"sunday APRIL 27 2025", "%A %B %d %Y", "2025-04-27"},
      {"Sunday Apr 27 2025", "%a %B %d %Y", "2025-04-27"},
      {" 7 Apr 2025", "%e %b %Y", "2025-04-07"},
      {"7-4-2025", "%-d-%-m-%Y", "2025-04-07"},
      {"20250427", "%Y%m%d", "2025-04-27"},
      {"2025-117", "%Y-%j", "2025-04-27"},
      {"2024-366", "%Y-%j", "2024-12-31"},
      {"2020-W53-5", "%G-W%V-%u", "2021-01-01"},
      {"2025-W17-Sun", "%G-W%V-%a", "2025-04-27"},
      {"2025 17 0", "%Y %U %w", "2025-04-27"},
      {"2025 16 7", "%Y %W %u", "2025-04-27"},
      {"2023 00 0", "%Y %W %w", "2023-01-01"},
      {"2023 01 0", "%Y %U %w", "2023-01-01"},
      {"25-04-27", "%y-%m-%d", "2025-04-27"},
      {"69-01-01", "%y-%m-%d", "1969-01-01"},
      {"68-01-01", "%y-%m-%d", "2068-01-01"},
      {"19 05-01-01", "%C %y-%m-%d", "1905-01-01"},
      {"04/27/25", "%D", "2025-04-27"},
      {"2025 M04 27", "%x", "2025-04-27"},
      {"-0044-03-15", "%Y-%m-%d", "-000044-03-15"},
      {"+2025-04-27", "%Y-%m-%d", "2025-04-27"},
      // Fields beyond those used must agree with the date.
      {"2025-04-27 Q2 117 W17", "%F Q%q %j W%V", "2025-04-27"},
      {"Mon Apr 27 2025", "%a %b %d %Y",
       "error: the weekday Monday does not agree with the date "
       "2025-04-27, a Sunday"},
      {"2025-04-27 Q3", "%F Q%q", "error: the quarter 3 does not agree"},
      {"2025-04-27 2024", "%F %G", "error: the week-based year 2024 does not agree"},
      {"2025-04-27 26", "%F %y", "error: the year of the century 26 does not agree"},
      // Fields that do not make a date, or make an impossible one.
      {"2025-04", "%Y-%m", "error: the text does not give a whole date"},
      {"Apr 27", "%b %d", "error: the text does not give a whole date"},
      {"2025 17", "%G %V", "error: the text does not give a whole date"},
      {"2025-02-30", "%Y-%m-%d", "error: day 30 is not in"},
      {"2025-13-01", "%Y-%m-%d", "error: month 13 is not in"},
      {"2023-366", "%Y-%j", "error: day 366 is not a day of the year 2023"},
      {"2025-000", "%Y-%j", "error: day of the year 0 is not in 1..=366"},
      {"2021-W53-1", "%G-W%V-%u", "error: the week-based year 2021 has no week 53"},
      {"2025 8", "%Y %u", "error: weekday 8 is not in 1..=7"},
      {"2025 00 0", "%Y %U %w", "error: Sunday of week 0 is not a day of the year 2025"},
  };
  for (const Case& c : cases) expect_read(c, date_of(c.text, c.pattern));
}

// The "error: " texts of the other tables can't tell a range error from one of another kind, so
// the flag is checked here beside the message. A well-formed number outside its bounds is a range
// error whether the field, the date or the instant refuses it.
TEST(CivilStrptime, BoundsAreRangeErrors) {
  // Range errors are the ones the functions show with "out of range: " in front.
  const Case dates[] = {
      {"2025-02-30", "%F", "day 30"},
      {"2023-366", "%Y-%j", "day 366"},
      {"99999999999999999999", "%20Y", "99999999999999999999 is too large for the year"},
  };
  for (const Case& c : dates) {
    auto r = civil::parse_date_with(c.text, c.pattern);
    // A fatal check, because the lines below read error(), which has a meaning only when the parse
    // failed.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().is_range()) << c.text << ": " << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error().message;
  }
  // The bound depends on the conversion: 13 is a good hour for %H but not for %I, which takes 1 to
  // 12, and the PM beside it doesn't change that.
  const Case times[] = {{"25:00", "%H:%M", "hour 25"}, {"13 PM", "%I %p", "hour 13"}};
  for (const Case& c : times) {
    auto r = civil::parse_time_with(c.text, c.pattern);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().is_range()) << c.text << ": " << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error().message;
  }
  // Three limits, one behind the other. 253402300800 is the first second of the year 10000, just
  // past the last instant supported. 9223372036854775807 still fits 64 bits but is far beyond any
  // such date. 9999999999999999999 does not fit 64 bits at all, so it fails while the number is
  // being read.
  const Case zoned[] = {
      {"253402300800", "%s", "zoned date-time beyond the supported range"},
      {"9223372036854775807", "%s", "9223372036854775807 seconds since the epoch are beyond"},
      {"-9223372036854775807", "%s", "-9223372036854775807 seconds since the epoch are beyond"},
      {"9999999999999999999", "%s", "9999999999999999999 is too large for the seconds since"},
  };
  for (const Case& c : zoned) {
    auto r = civil::parse_zoned_with(c.text, c.pattern);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().is_range()) << c.text << ": " << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error().message;
  }
}

// On the 12-hour clock 12 counts as 0 before PM adds 12: 12:00 AM is 00:00, 12:30 PM is 12:30 and
// 1:05 PM is 13:05. Without AM or PM, 1:05 could be either half of the day and is refused. Beside
// a 24-hour hour both are mere checks: 13 agrees with the 12-hour hour 1 and with PM, but not with
// 2 or AM.
TEST(CivilStrptime, TimesOfDay) {
  // An hour is enough, as "9" gives 09:00:00, but minutes alone are not. "%.f" takes the dot
  // itself and also matches no fraction at all, whereas "%f" and "%N" need the dot written in the
  // pattern. A fraction is scaled by its place, so ".5" is half a second, and twelve digits are
  // accepted where the last three are zeros.
  const Case cases[] = {
      {"01:05 PM", "%I:%M %p", "13:05:00"},
      {"12:00 AM", "%I:%M %p", "00:00:00"},
      {"12:30 pm", "%I:%M %P", "12:30:00"},
      {" 1:05:00 am", "%l:%M:%S %p", "01:05:00"},
      {"1:05:00 PM", "%r", "13:05:00"},
      {"13:05", "%H:%M", "13:05:00"},
      {"13:05", "%R", "13:05:00"},
      {" 9h", "%kh", "09:00:00"},
      {"9", "%H", "09:00:00"},
      {"13 PM", "%H %p", "13:00:00"},
      {"09:05:03.5", "%T%.f", "09:05:03.5"},
      {"09:05:03", "%T%.f", "09:05:03"},
      {"09:05:03.120", "%T%.3f", "09:05:03.12"},
      {"09:05:03.123", "%T.%f", "09:05:03.123"},
      {"09:05:03.000000007", "%T.%N", "09:05:03.000000007"},
      {"09:05:03.123456789000", "%T.%12f", "09:05:03.123456789"},
      {"2024-05-06 07:08:09", "%F %T", "07:08:09"},
      {"1:05", "%I:%M", "error: the 12-hour hour 1 needs AM or PM"},
      {"13 AM", "%H %p", "error: AM does not agree with the hour 13"},
      {"13 02", "%H %I", "error: the 12-hour hour 2 does not agree with the hour 13"},
      {"13 01", "%H %I", "13:00:00"},
      {"13 PM", "%I %p", "error: hour 13 is not in 1..=12"},
      {"24:00", "%H:%M", "error: hour 24 is not in 0..=23"},
      {"12:60", "%H:%M", "error: minute 60 is not in 0..=59"},
      {"2025-04-27", "%F", "error: the text does not give a time of day: it needs an hour"},
      {":30", ":%M", "error: the text does not give a time of day: it needs an hour"},
  };
  for (const Case& c : cases) expect_read(c, time_of(c.text, c.pattern));
}

// The weekday is not needed to build the date but is still checked against it: 2024-05-06 is a
// Monday, so "Mon" passes.
TEST(CivilStrptime, DateTimes) {
  auto dt = civil::parse_datetime_with("Mon, 06 May 2024 07:08:09", "%a, %d %b %Y %T");
  // The streamed part is evaluated only when the assertion fails, so error() is not touched on a
  // result that holds a value.
  ASSERT_TRUE(dt.has_value()) << dt.error().message;
  EXPECT_EQ(civil::format_datetime(*dt), "2024-05-06T07:08:09");
  auto no_time = civil::parse_datetime_with("2024-05-06", "%F");
  ASSERT_FALSE(no_time.has_value());
  EXPECT_EQ(no_time.error().message, "the text does not give a time of day: it needs an hour");
  // The date is examined first.
  auto neither = civil::parse_datetime_with("x", "x");
  // A pattern of plain text matches and yields no fields, so both the date and the time are
  // lacking, and the message shows which one is reported.
  ASSERT_FALSE(neither.has_value());
  EXPECT_TRUE(neither.error().message.starts_with("the text does not give a whole date"));
}

// The zone comes from %Q, or from the offset alone, which makes a fixed zone, or is UTC when only
// %s is given. With both a name and an offset, the name gives the zone and the offset must be one
// that holds there at that civil time. An abbreviation such as EST does not name a zone by itself.
TEST(CivilStrptime, ZonedValues) {
  // In the fold of 2024-11-03, 01:30 happens at -04:00 and again at -05:00, so either offset is
  // accepted and selects its own instant. In the gap of 2024-03-10 no offset fits 02:30, so giving
  // one is an error although the name alone moves the time forward. "-1.5" by "%s.%f" is -1 plus
  // 0.5, half a second before the epoch. "+2700" is 27 hours, or 97200 seconds, past the limit for
  // offsets.
  const Case cases[] = {
      {"2024-01-15 09:30 -0500", "%F %R %z", "2024-01-15T09:30:00-05:00[-05:00]"},
      {"2024-01-15 09:30 +05:30", "%F %R %:z", "2024-01-15T09:30:00+05:30[+05:30]"},
      {"2024-01-15 09:30 +05", "%F %R %z", "2024-01-15T09:30:00+05:00[+05:00]"},
      {"2024-01-15 09:30 America/New_York", "%F %R %Q",
       "2024-01-15T09:30:00-05:00[America/New_York]"},
      {"2024-01-15 09:30 UTC", "%F %R %Q", "2024-01-15T09:30:00+00:00[UTC]"},
      {"2024-01-15 09:30 +05:30", "%F %R %Q", "2024-01-15T09:30:00+05:30[+05:30]"},
      {"2024-01-15 09:30 -05:00 America/New_York", "%F %R %:z %Q",
       "2024-01-15T09:30:00-05:00[America/New_York]"},
      {"2024-01-15 09:30 EST America/New_York", "%F %R %Z %Q",
       "2024-01-15T09:30:00-05:00[America/New_York]"},
      // A gap moves forward; in a fold the offset picks the instant.
      {"2024-03-10 02:30 America/New_York", "%F %R %Q",
       "2024-03-10T03:30:00-04:00[America/New_York]"},
      {"2024-11-03 01:30 -0500 America/New_York", "%F %R %z %Q",
       "2024-11-03T01:30:00-05:00[America/New_York]"},
      {"2024-11-03 01:30 -0400 America/New_York", "%F %R %z %Q",
       "2024-11-03T01:30:00-04:00[America/New_York]"},
      {"1705329000", "%s", "2024-01-15T14:30:00+00:00[UTC]"},
      {"1705329000 America/New_York", "%s %Q", "2024-01-15T09:30:00-05:00[America/New_York]"},
      {"-1.5", "%s.%f", "1969-12-31T23:59:59.5+00:00[UTC]"},
      {"2024-01-15 1705329000 +0000", "%F %s %z", "2024-01-15T14:30:00+00:00[+00:00]"},
      {"2024-01-15 09:30 -0400 America/New_York", "%F %R %z %Q",
       "error: the UTC offset -04:00 does not agree with America/New_York at 2024-01-15T09:30:00"},
      {"2024-03-10 02:30 -0500 America/New_York", "%F %R %z %Q",
       "error: the UTC offset -05:00 does not agree"},
      {"1705329000 -0400 America/New_York", "%s %z %Q",
       "error: the UTC offset -04:00 does not agree"},
      {"2024-01-16 1705329000", "%F %s",
       "error: the date 2024-01-16 does not agree with the instant"},
      {"2024-01-15 09:30", "%F %R", "error: the text does not give a time zone"},
      {"2024-01-15 09:30 EST", "%F %R %Z", "error: the text does not give a time zone"},
      {"2024-01-15 09:30 Mars/Olympus", "%F %R %Q", "error: time zone \"Mars/Olympus\" not found"},
      {"2024-01-15 09:30 +2700", "%F %R %z", "error: offset of 97200 seconds is not in"},
      {"2024-01-15 09:30 +0560", "%F %R %z", "error: minute 60 of the UTC offset is not in 0..=59"},
  };
  for (const Case& c : cases) expect_read(c, zoned_of(c.text, c.pattern));
}

// Each value is written with a pattern and read back with the same one, so the two sides must
// agree on every conversion used, including padding, letter case and optional fractions.
TEST(CivilStrptime, WhatTheFormatterWritesReadsBack) {
  // The years stay within 1969 to 2068, because "%D" writes two digits and another century would
  // not come back. 1969 is the first year of that window. None of the New York times lies in a gap
  // or a fold, so the patterns without an offset still lead to one instant.
  const char* zoned[] = {
      "2025-04-27T13:05:09.25-04:00[America/New_York]",
      "2024-01-15T00:00:00-05:00[America/New_York]",
      "2021-01-01T23:59:59.000000001+05:30[+05:30]",
      "1969-07-20T20:17:40+00:00[UTC]",
  };
  // Each pattern must hold a whole date or %s, the time down to the nanosecond, and a zone or an
  // offset. Anything dropped in writing could not be restored, and the instants would differ.
  const char* patterns[] = {
      "%F %T%.f %z %Q",
      "%c%.f %:z %Q",
      "%A %B %e %Y %r%.f %Q",
      "%D %H%M%S.%N %Q",
      "%G-W%V-%u %T.%f %Q",
      "%Y-%j %X.%9f %z",
      "%s.%N %Q",
      "%^a %^b %d %C%y %l:%M:%S%.f %P %Q",
  };
  for (const char* text : zoned) {
    // Dereferenced without a check, so the texts above must be valid.
    const auto z = *civil::parse_zoned(text);
    for (const char* pattern : patterns) {
      auto written = civil::strftime(civil::FormatFields::of(z), pattern);
      ASSERT_TRUE(written.has_value()) << pattern;
      auto back = civil::parse_zoned_with(*written, pattern);
      ASSERT_TRUE(back.has_value()) << *written << " / " << pattern << ": " << back.error().message;
      // Without %Q the offset is all that is read of the zone: a fixed zone, the same instant.
      EXPECT_EQ(back->instant(), z.instant()) << *written << " / " << pattern;
      // With %Q the zone itself survives, so the full text can be compared, brackets included.
      // That holds for the fixed zone too, since %Q also reads an offset such as "+05:30" in place
      // of a name.
      if (std::string_view(pattern).find("%Q") != std::string_view::npos) {
        EXPECT_EQ(civil::format_zoned(*back), civil::format_zoned(z))
            << *written << " / " << pattern;
      }
    }
  }
}

// Messages are compared whole here, since their wording and positions are the point. Bytes count
// from 1: in "2025/04/27" the first slash follows four digits, so it is byte 5. A shorthand such
// as %F is quoted as written, yet the part that failed is named by its own conversion, %m.
TEST(CivilStrptime, TextMatchingFailures) {
  struct Failure {
    const char* text;
    const char* pattern;
    const char* message;
  };
  // Twice-given fields are compared by meaning: %u counts Monday as 1, so "Sun 1" holds two
  // weekdays. An offset needs its sign, which is why "0500" fails at its first byte.
  const Failure cases[] = {
      {"2025/04/27", "%Y-%m-%d",
       "the text \"2025/04/27\" does not match the pattern \"%Y-%m-%d\": \"-\" expected at byte 5"},
      {"2025-04", "%Y-%m-%d",
       "the text \"2025-04\" does not match the pattern \"%Y-%m-%d\": \"-\" expected at the end of "
       "the text"},
      {"2025-xx-27", "%F",
       "the text \"2025-xx-27\" does not match the pattern \"%F\": the month (%m) expected at byte "
       "6"},
      {"Sux Apr", "%a %b",
       "the text \"Sux Apr\" does not match the pattern \"%a %b\": a weekday name (%a) expected at "
       "byte 1"},
      {"1 xm", "%I %p",
       "the text \"1 xm\" does not match the pattern \"%I %p\": AM or PM (%p) expected at byte 3"},
      {"0500", "%z",
       "the text \"0500\" does not match the pattern \"%z\": a UTC offset (%z) expected at byte 1"},
      {"2025-04-27x", "%F",
       "the text \"2025-04-27x\" has \"x\" left over after the pattern \"%F\""},
      {"2025-04-27 ", "%F",
       "the text \"2025-04-27 \" has \" \" left over after the pattern \"%F\""},
      {"12345", "%Y", "the text \"12345\" has \"5\" left over after the pattern \"%Y\""},
      {"2024 2025", "%Y %Y", "the text \"2024 2025\" gives two values for the year: 2024 and 2025"},
      {"Sun 1", "%a %u", "the text \"Sun 1\" gives two values for the weekday: Sunday and Monday"},
      {"AM PM", "%p %p", "the text \"AM PM\" gives two values for the half of the day: AM and PM"},
      {"2025", "%Y %", "the pattern ends with a lone \"%\""},
      {"2025", "%K", "unknown conversion \"%K\" in the pattern"},
      {"x", "%.3N", "unknown conversion \"%.3N\" in the pattern"},
  };
  for (const Failure& c : cases) {
    // Called directly, without building a date or time, so the failures come from matching the
    // text or from the pattern itself.
    auto got = civil::strptime(c.text, c.pattern);
    ASSERT_FALSE(got.has_value()) << c.text << " / " << c.pattern;
    EXPECT_EQ(got.error().message, c.message);
  }
  // A century too large for any 64-bit year is refused, never wrapped.
  for (const char* century : {"405312668853776064", "-405312668853776064"}) {
    // The century has 18 digits and fits 64 bits, but a hundred times it is 40531266885377606400,
    // past the largest 64-bit value. The width in "%19C" lets all the digits be read, so the
    // failure comes from making the year and not from text left over.
    auto huge = civil::parse_date_with(century, "%19C");
    ASSERT_FALSE(huge.has_value()) << century;
    EXPECT_EQ(huge.error().message, std::string("century ") + century + " is beyond every year");
  }
  // The same field read twice alike is fine.
  auto twice = civil::parse_date_with("2025 2025-04-27", "%Y %F");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(civil::format_date(*twice), "2025-04-27");
}

// strptime returns the fields as the text gave them, neither combined nor completed; to_date,
// to_time and to_zoned do that afterwards.
TEST(CivilStrptime, FieldsAsRead) {
  auto f = civil::strptime("Sun 27 Apr 25 13:05:00.5 -0400 EDT America/New_York",
                           "%a %d %b %y %T%.f %z %Z %Q");
  ASSERT_TRUE(f.has_value()) << f.error().message;
  EXPECT_EQ(f->weekday, civil::Weekday::Sunday);
  EXPECT_EQ(f->day, 27);
  EXPECT_EQ(f->month, 4);
  EXPECT_EQ(f->year_of_century, 25);
  // Reading 25 by %y does not fill in the year. The century is chosen when a date is built, so a
  // caller who looks at the raw fields must not expect 2025 here.
  EXPECT_FALSE(f->year.has_value());
  EXPECT_EQ(f->hour, 13);
  // The fraction is stored as nanoseconds, so ".5" becomes 500,000,000 and not 5.
  EXPECT_EQ(f->nanosecond, 500'000'000);
  // Offsets are in seconds east of UTC: four hours west is -4 * 3600 = -14,400.
  EXPECT_EQ(f->offset_seconds, -14'400);
  EXPECT_EQ(f->abbreviation, "EDT");
  EXPECT_EQ(f->zone_name, "America/New_York");
  EXPECT_FALSE(f->unix_seconds.has_value());
  // A date pattern's fields make no time, and a time's make no date.
  auto date_only = civil::strptime("2025-04-27", "%F");
  ASSERT_TRUE(date_only.has_value());
  // A missing hour is an error and not midnight, so a date alone yields neither a time nor a zoned
  // value.
  EXPECT_FALSE(date_only->to_time().has_value());
  EXPECT_FALSE(date_only->to_zoned().has_value());
  EXPECT_TRUE(date_only->to_date().has_value());
}

}  // namespace
