// ISO 8601 text of dates, times, date-times, offsets and spans: what is read,
// what is printed, and that what is printed reads back to the same value.
#include <gtest/gtest.h>

#include "civil/iso.hpp"

namespace civil = korel_datetime::civil;

namespace {

// One row for the date, time, date-time and span tables. Their loops all read the input, compare
// its printed form with the expected text, then read that printed form again.
struct TextCase {
  const char* input;
  const char* printed;  // nullptr: does not read
};

// Years 0000 to 9999 print with four digits and no sign; years below zero take a sign and six
// digits. "+002024" reads but prints as 2024, while "-0044" is too short for a signed year and
// "-000000" is refused, leaving zero without a negative spelling.
TEST(CivilIso, Dates) {
  const TextCase cases[] = {
      {"2024-02-29", "2024-02-29"},
      {"0000-01-01", "0000-01-01"},
      {"-000044-03-15", "-000044-03-15"},
      {"+002024-02-29", "2024-02-29"},
      {"-009999-01-01", "-009999-01-01"},
      {"9999-12-31", "9999-12-31"},
      {"2023-02-29", nullptr},
      {"2024-13-01", nullptr},
      {"2024-2-29", nullptr},
      {"2024/02/29", nullptr},
      {"20240229", nullptr},
      {"2024-02-29 ", nullptr},
      {"2024-02-29T00:00", nullptr},
      {"-000000-01-01", nullptr},
      {"-0044-03-15", nullptr},
      {"-010000-01-01", nullptr},
      {"", nullptr},
  };
  for (const TextCase& c : cases) {
    auto d = civil::parse_date(c.input);
    // Rows that must not read end here, since there is no value to print or read again.
    if (c.printed == nullptr) {
      EXPECT_FALSE(d) << c.input;
      continue;
    }
    ASSERT_TRUE(d) << c.input << ": " << d.error().message;
    const std::string printed = civil::format_date(*d);
    EXPECT_EQ(printed, c.printed);
    // The second reading is compared with the first value and not with the input text, because an
    // input such as "+002024-02-29" is not printed as it was written.
    EXPECT_EQ(*civil::parse_date(printed), *d);
  }
}

// A day that the month does not have is a Range error and carries the message of Date::make after
// the quoted text. Leftover characters are an Other error, and the message quotes both the whole
// text and the leftover part.
TEST(CivilIso, DateErrorsSayWhatIsWrong) {
  auto bad_day = civil::parse_date("2023-02-29");
  EXPECT_EQ(bad_day.error().kind, civil::Error::Kind::Range);
  EXPECT_EQ(bad_day.error().message,
            "invalid date \"2023-02-29\": day 29 is not in 1..=28 for 2023-02");
  auto left = civil::parse_date("2024-02-29x");
  EXPECT_EQ(left.error().kind, civil::Error::Kind::Other);
  EXPECT_EQ(left.error().message, "invalid date \"2024-02-29x\": unexpected \"x\" after the date");
  // The text read is quoted with escapes: a control character in it, C1 or
  // C0, and a byte that is not UTF-8 never reach the terminal as they are.
  auto controls = civil::parse_date(
      "2024-02-29\xC2\x9B"
      "2J\x1b\xFF");
  EXPECT_EQ(controls.error().message,
            "invalid date \"2024-02-29\\u{9b}2J\\u{1b}\\xff\": unexpected "
            "\"\\u{9b}2J\\u{1b}\\xff\" after the date");
}

// Seconds may be left out, and a fraction of one to nine digits may follow a point or a comma;
// printing always gives seconds and drops trailing zeros of the fraction. A second of 60 is read
// but held as 59, so 23:59:60 prints as 23:59:59.
TEST(CivilIso, Times) {
  const TextCase cases[] = {
      {"09:30", "09:30:00"},
      {"09:30:15", "09:30:15"},
      {"12:00:00.500", "12:00:00.5"},
      {"23:59:59.999999999", "23:59:59.999999999"},
      {"00:00:00.000", "00:00:00"},
      {"00:00:00,25", "00:00:00.25"},
      {"23:59:60", "23:59:59"},
      {"00:00:00.000000001", "00:00:00.000000001"},
      {"25:00:00", nullptr},
      {"12:61:00", nullptr},
      {"9:30:00", nullptr},
      {"09:30 PM", nullptr},
      {"09h30", nullptr},
      {"09:30:00.1234567891", nullptr},
      {"09:30:00.", nullptr},
      {"09:3", nullptr},
      {"0930", nullptr},
      {"09:30:1", nullptr},
  };
  for (const TextCase& c : cases) {
    auto t = civil::parse_time(c.input);
    if (c.printed == nullptr) {
      EXPECT_FALSE(t) << c.input;
      continue;
    }
    ASSERT_TRUE(t) << c.input << ": " << t.error().message;
    const std::string printed = civil::format_time(*t);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(*civil::parse_time(printed), *t);
  }
}

// The separator may be T, t or a space and prints as T. Text with Z, an offset or a zone name is
// refused, so an offset is never dropped silently, and a date without a time is refused too. Hour
// 24 does not read.
TEST(CivilIso, DateTimes) {
  const TextCase cases[] = {
      {"2024-02-29T09:30:00", "2024-02-29T09:30:00"},
      {"2024-02-29T09:30", "2024-02-29T09:30:00"},
      {"1970-01-01T00:00:00.25", "1970-01-01T00:00:00.25"},
      {"2024-02-29t09:30:00", "2024-02-29T09:30:00"},
      {"2024-02-29 09:30:00", "2024-02-29T09:30:00"},
      {"-000044-03-15T12:00:00.000000001", "-000044-03-15T12:00:00.000000001"},
      {"2024-02-29T0930", nullptr},
      {"2024-02-29T09:30:00Z", nullptr},
      {"2024-02-29T09:30:00-05:00", nullptr},
      {"2024-02-29T09:30:00[UTC]", nullptr},
      {"2024-02-29", nullptr},
      {"2024-02-30T09:30:00", nullptr},
      {"2024-02-29T24:00:00", nullptr},
  };
  for (const TextCase& c : cases) {
    auto dt = civil::parse_datetime(c.input);
    if (c.printed == nullptr) {
      EXPECT_FALSE(dt) << c.input;
      continue;
    }
    ASSERT_TRUE(dt) << c.input << ": " << dt.error().message;
    const std::string printed = civil::format_datetime(*dt);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(*civil::parse_datetime(printed), *dt);
  }
}

// The two printers differ in what they keep. One always writes hours and minutes; the other writes
// the exact offset and leaves out minutes and seconds that are zero.
TEST(CivilIso, Offsets) {
  struct Case {
    std::int32_t seconds;
    // Rounds to the nearest minute, with halves away from zero: 30 gives +00:01 and -30 gives
    // -00:01. An offset that rounds to zero takes a plus sign, as -29 does, and rounding may carry
    // into the hour, so 93599 becomes +26:00.
    const char* rounded;
    // Seconds appear only when needed: -17762 is 4 h 56 min 2 s west, written -04:56:02, while
    // -18000 is just -05.
    const char* compact;
  };
  const Case cases[] = {
      {0, "+00:00", "+00"},          {-18000, "-05:00", "-05"},
      {19800, "+05:30", "+05:30"},   {-17762, "-04:56", "-04:56:02"},  // New York before 1883
      {1172, "+00:20", "+00:19:32"},                                   // Amsterdam before 1937
      {-29, "+00:00", "-00:00:29"},  {30, "+00:01", "+00:00:30"},
      {-30, "-00:01", "-00:00:30"},  {93599, "+26:00", "+25:59:59"},
      {93540, "+25:59", "+25:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(civil::format_offset(c.seconds), c.rounded) << c.seconds;
    EXPECT_EQ(civil::format_offset_compact(c.seconds), c.compact) << c.seconds;
  }
}

// Date units stand before T and clock units after it, each at most once and from large to small,
// and T must have a unit after it. Only the last clock unit may have a fraction, which moves into
// smaller units: PT1.25M is 1 minute and 0.25 × 60 = 15 seconds. A zero span prints as PT0S
// whatever unit or sign it was read with.
TEST(CivilIso, Spans) {
  const TextCase cases[] = {
      {"P1Y2M3DT4H5M6.5S", "P1Y2M3DT4H5M6.5S"},
      {"P1Y2M3W4D", "P1Y2M3W4D"},
      {"PT1H30M", "PT1H30M"},
      {"-P2D", "-P2D"},
      {"PT0.5S", "PT0.5S"},
      {"P1DT12H", "P1DT12H"},
      {"PT0S", "PT0S"},
      {"P0D", "PT0S"},
      {"-PT0S", "PT0S"},
      {"PT0.001S", "PT0.001S"},
      {"PT1.5S", "PT1.5S"},
      {"PT90M", "PT90M"},
      {"p1d", "P1D"},
      {"+P1D", "P1D"},
      {"pt1h2m3s", "PT1H2M3S"},
      {"PT1.5H", "PT1H30M"},
      {"PT1.25M", "PT1M15S"},
      {"PT0.000000001S", "PT0.000000001S"},
      {"PT1,5S", "PT1.5S"},
      {"P19998Y", "P19998Y"},
      {"PT631107417600S", "PT631107417600S"},
      {"P", nullptr},
      {"PT", nullptr},
      {"P1", nullptr},
      {"P1S", nullptr},
      {"PT1D", nullptr},
      {"P1M1Y", nullptr},
      {"P1D1D", nullptr},
      {"P1.5D", nullptr},
      {"PT1.5H30M", nullptr},
      {"PT0.1234567891S", nullptr},
      {"P19999Y", nullptr},
      {"PT631107417601S", nullptr},
      {"P1D ", nullptr},
      {"", nullptr},
      {"-", nullptr},
      {"1D", nullptr},
      {"P-1D", nullptr},
      {"P1DT", nullptr},
  };
  for (const TextCase& c : cases) {
    auto s = civil::parse_span_iso(c.input);
    if (c.printed == nullptr) {
      EXPECT_FALSE(s) << c.input;
      continue;
    }
    ASSERT_TRUE(s) << c.input << ": " << s.error().message;
    const std::string printed = civil::format_span_iso(*s);
    EXPECT_EQ(printed, c.printed) << c.input;
    // Compares spans, not texts: PT1.5H is stored as 1 hour 30 minutes, so its printed form
    // PT1H30M must read as an equal span.
    EXPECT_EQ(*civil::parse_span_iso(printed), *s) << printed;
  }
}

// The fraction does not stay with the seconds: 6.5S is stored as 6 seconds and 500 milliseconds.
TEST(CivilIso, SpanUnitsReadAsGiven) {
  auto s = civil::parse_span_iso("P1Y2M3DT4H5M6.5S");
  ASSERT_TRUE(s);
  using U = civil::Unit;
  EXPECT_EQ(s->get(U::Year), 1);
  EXPECT_EQ(s->get(U::Month), 2);
  EXPECT_EQ(s->get(U::Day), 3);
  EXPECT_EQ(s->get(U::Hour), 4);
  EXPECT_EQ(s->get(U::Minute), 5);
  EXPECT_EQ(s->get(U::Second), 6);
  EXPECT_EQ(s->get(U::Millisecond), 500);
  auto limit = civil::parse_span_iso("P19999Y");
  EXPECT_EQ(limit.error().kind, civil::Error::Kind::Range);
  EXPECT_EQ(limit.error().message,
            "invalid span \"P19999Y\": years 19999 exceeds the span limit of 19998");
  // This number does not fit in 64 bits, so it cannot even be compared with the limit as an
  // integer. It must still be reported as too large, not as bad syntax.
  auto huge = civil::parse_span_iso("P99999999999999999999999D");
  EXPECT_EQ(huge.error().kind, civil::Error::Kind::Range);
}

// Printing adds milliseconds, microseconds and nanoseconds together and carries whole seconds
// over, so 1500 milliseconds print as PT1.5S and 2000 as PT2S with no fraction. Larger units are
// left as they are.
TEST(CivilIso, SpanPrintingFoldsSubsecondUnits) {
  using U = civil::Unit;
  // Sets the units one after another in the order given. Each result of with is dereferenced
  // unchecked, so every amount must be within its limit.
  const auto span = [](std::initializer_list<std::pair<U, std::int64_t>> units) {
    civil::Span s;
    for (auto [u, v] : units) s = *s.with(u, v);
    return s;
  };
  EXPECT_EQ(civil::format_span_iso(span({{U::Second, 1}, {U::Millisecond, 500}})), "PT1.5S");
  EXPECT_EQ(civil::format_span_iso(span({{U::Millisecond, 1}})), "PT0.001S");
  EXPECT_EQ(civil::format_span_iso(span({{U::Millisecond, 1500}})), "PT1.5S");
  EXPECT_EQ(civil::format_span_iso(span({{U::Millisecond, 2000}})), "PT2S");
  EXPECT_EQ(civil::format_span_iso(span({{U::Microsecond, 1}, {U::Nanosecond, 1}})),
            "PT0.000001001S");
  EXPECT_EQ(civil::format_span_iso(span({{U::Hour, 1}})), "PT1H");
  EXPECT_EQ(civil::format_span_iso(span({{U::Day, -2}})), "-P2D");
  // The largest 64-bit count, 9223372036854775807, splits into 9223372036 seconds and 854775807
  // nanoseconds.
  EXPECT_EQ(civil::format_span_iso(span({{U::Nanosecond, INT64_MAX}})), "PT9223372036.854775807S");
}

}  // namespace
