// Zoned values: RFC 9557 text read, printed and read back; the offset rounded
// to the minute and read again; the Etc/Unknown placeholder; zoned span
// arithmetic across daylight-saving changes; range checks.
#include <gtest/gtest.h>

#include "civil/iso.hpp"
#include "civil/zoned.hpp"

namespace civil = korel_datetime::civil;

namespace {

// The parse result is dereferenced without a check, so pass only span text that is known to read.
// A caller that wants to test bad span text has to call parse_span_iso itself.
civil::Span S(const char* text) {
  return *civil::parse_span_iso(text);
}

// Rows with a printed text make two passes: the input is read and printed, then that print is read
// and printed again. The second pass must give the same instant and the same text, so the printed
// form is stable even where it differs from the input. For example, -04:56:02 prints as -04:56,
// and reading -04:56 must still lead to the instant two seconds further on.
TEST(CivilZoned, TextReadPrintedAndReadBack) {
  struct Case {
    const char* input;
    const char* printed;  // nullptr: does not read
  };
  // A numeric offset must fit the zone, but "Z" only fixes the instant: 05:00Z in New York prints
  // as 00:00-05:00. An unknown annotation such as [foo=bar] is dropped, while the same one marked
  // critical with "!" makes the text unreadable. The year limits hold for the civil fields, not
  // for UTC: 9999-12-31T23:00-05:00 reads although it is already 04:00 UTC in year 10000, and the
  // first hour of year -9999 in Paris reads although its UTC time lies in the year before.
  const Case cases[] = {
      {"2024-03-10T03:30:00-04:00[America/New_York]",
       "2024-03-10T03:30:00-04:00[America/New_York]"},
      {"1970-01-01T00:00:00+00:00[UTC]", "1970-01-01T00:00:00+00:00[UTC]"},
      {"1970-06-01T12:30:00.25-04:00[America/New_York]",
       "1970-06-01T12:30:00.25-04:00[America/New_York]"},
      {"1970-01-01T05:30:00+05:30[+05:30]", "1970-01-01T05:30:00+05:30[+05:30]"},
      {"2024-01-01T00:00:00Z[Etc/Unknown]", "2024-01-01T00:00:00Z[Etc/Unknown]"},
      {"2024-01-01T00:00:00+00:00[Etc/Unknown]", "2024-01-01T00:00:00Z[Etc/Unknown]"},
      {"2024-01-01T00:00:00[Etc/Unknown]", "2024-01-01T00:00:00Z[Etc/Unknown]"},
      {"2024-01-01T00:00:00.500+00:00[UTC]", "2024-01-01T00:00:00.5+00:00[UTC]"},
      {"2024-01-01T00:00:00.000+00:00[UTC]", "2024-01-01T00:00:00+00:00[UTC]"},
      {"2024-01-01T00:00:00[UTC]", "2024-01-01T00:00:00+00:00[UTC]"},
      {"2024-01-01T00:00:00Z[UTC]", "2024-01-01T00:00:00+00:00[UTC]"},
      {"2024-01-01T00:00:00+00:00[Etc/UTC]", "2024-01-01T00:00:00+00:00[Etc/UTC]"},
      {"2024-01-01T05:00:00Z[America/New_York]", "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01T00:00:00-0500[America/New_York]", "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01T00:00:00-05[America/New_York]", "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01T00:00:00[America/New_York]", "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01T00:00:00-05:00[!America/New_York]",
       "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01T00:00:00-05:00[America/New_York][u-ca=iso8601]",
       "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01T00:00:00-05:00[America/New_York][!u-ca=iso8601]",
       "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01T00:00:00-05:00[America/New_York][foo=bar]",
       "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"2024-01-01 00:00:00-05:00[America/New_York]",
       "2024-01-01T00:00:00-05:00[America/New_York]"},
      {"-000044-03-15T12:00:00+00:00[UTC]", "-000044-03-15T12:00:00+00:00[UTC]"},
      {"9999-12-31T23:59:59.999999999+00:00[UTC]", "9999-12-31T23:59:59.999999999+00:00[UTC]"},
      // Gap without offset: forward by the gap; fold: the offset picks the instant.
      {"2024-03-10T02:30:00[America/New_York]", "2024-03-10T03:30:00-04:00[America/New_York]"},
      {"2024-11-03T01:30:00[America/New_York]", "2024-11-03T01:30:00-04:00[America/New_York]"},
      {"2024-11-03T01:30:00-05:00[America/New_York]",
       "2024-11-03T01:30:00-05:00[America/New_York]"},
      {"2024-11-03T01:30:00-04:00[America/New_York]",
       "2024-11-03T01:30:00-04:00[America/New_York]"},
      // The zone's exact offset may be written with seconds; it prints rounded.
      {"1800-01-01T00:00:00-04:56:02[America/New_York]",
       "1800-01-01T00:00:00-04:56[America/New_York]"},
      {"1800-01-01T00:00:00-04:56[America/New_York]",
       "1800-01-01T00:00:00-04:56[America/New_York]"},
      {"1800-01-01T00:00:00[America/New_York]", "1800-01-01T00:00:00-04:56[America/New_York]"},
      {"2040-07-01T12:00:00-04:00[America/New_York]",
       "2040-07-01T12:00:00-04:00[America/New_York]"},
      // What does not read.
      {"2024-03-10T02:30:00-05:00[America/New_York]", nullptr},  // offset in a gap
      {"2024-01-01T00:00:00-04:00[America/New_York]", nullptr},  // wrong offset
      {"1800-01-01T00:00:00-04:57[America/New_York]", nullptr},
      {"1800-01-01T00:00:00-04:56:03[America/New_York]", nullptr},
      {"2024-01-01T00:00:00+01:00[Etc/Unknown]", nullptr},
      {"2024-01-01T00:00:00+05:00[+05:30]", nullptr},
      {"2024-01-01T00:00:00+00:00", nullptr},
      {"2024-01-01T00:00:00Z", nullptr},
      {"2024-01-01T00:00:00+00:00[Mars/Olympus]", nullptr},
      {"2024-01-01T00:00:00+00:00[utc]", nullptr},
      {"2024-01-01T00:00:00+00:00[UTC", nullptr},
      {"2024-01-01T00:00:00+00:00[UTC] ", nullptr},
      {"2024-01-01T00:00:00+00:00[UTC][UTC]", nullptr},
      {"2024-01-01T00:00:00+00:00[u-ca=iso8601]", nullptr},
      {"2024-01-01T00:00:00+00:00[UTC][!foo=bar]", nullptr},
      {"2024-01-01T00:00:00+26:00[UTC]", nullptr},
      {"2024-01-01T00:00:00+00:00[+5:30]", nullptr},
      {"2024-02-30T00:00:00+00:00[UTC]", nullptr},
      {"9999-12-31T23:00:00-05:00[America/New_York]",
       "9999-12-31T23:00:00-05:00[America/New_York]"},
      {"-009999-01-01T00:00:00+00:09:21[Europe/Paris]",
       "-009999-01-01T00:00:00+00:09[Europe/Paris]"},
      {"-009999-01-01T00:00:00+01:00[Europe/Paris]", nullptr},
  };
  for (const Case& c : cases) {
    auto z = civil::parse_zoned(c.input);
    if (c.printed == nullptr) {
      // This expectation does not end the test, so the remaining rows still run after a text that
      // should have been refused. The continue keeps the code below from using an empty result.
      EXPECT_FALSE(z) << c.input << " read as " << (z ? civil::format_zoned(*z) : "");
      continue;
    }
    // An assertion rather than an expectation, because the value is dereferenced next. The first
    // row that fails here ends the whole test, so the later rows go unchecked until it is mended.
    ASSERT_TRUE(z) << c.input << ": " << z.error().message;
    const std::string printed = civil::format_zoned(*z);
    EXPECT_EQ(printed, c.printed) << c.input;
    auto back = civil::parse_zoned(printed);
    ASSERT_TRUE(back) << printed << ": " << back.error().message;
    // The instants are compared as well as the texts, since a rounded offset could hide a shift of
    // some seconds that the printed form does not show.
    EXPECT_EQ(back->instant(), z->instant()) << printed;
    EXPECT_EQ(civil::format_zoned(*back), printed);
  }
}

// New York's offset in 1800 is not a whole minute. Text with the rounded offset has to be matched
// to the zone's exact one, and the exact one must then be used for the instant.
TEST(CivilZoned, RoundedOffsetStandsForTheExactOne) {
  auto z = civil::parse_zoned("1800-01-01T00:00:00-04:56[America/New_York]");
  ASSERT_TRUE(z);
  // -17762 is -(4 * 3600 + 56 * 60 + 2), that is -04:56:02. Taking the written -04:56 literally
  // would give -17760.
  EXPECT_EQ(z->offset_seconds(), -17762);
  // The expected value is built from the plain civil time and the exact offset, without the zone
  // lookup. Midnight at -04:56:02 is 04:56:02 UTC.
  EXPECT_EQ(z->instant().since_epoch().seconds(),
            civil::instant_at_offset(*civil::parse_datetime("1800-01-01T00:00:00"), -17762)
                .since_epoch()
                .seconds());
  // The two seconds go into the instant and must not leak into the civil time, which stays as
  // written.
  EXPECT_EQ(civil::format_time(z->time()), "00:00:00");
}

// The three texts cover the compact form, the form with colons and a negative offset of less than
// a minute. The first and last have no offset before the bracket, so the refusal must come from
// the bracket itself and not from a mismatch.
TEST(CivilZoned, BracketedOffsetMustBeWholeMinutes) {
  // Such a zone would print rounded and read back as another instant.
  for (const char* text : {"2024-01-01T00:10[+053610]", "2024-01-01T00:10:00+05:36:10[+05:36:10]",
                           "2024-01-01T00:10[-00:00:30]"}) {
    auto z = civil::parse_zoned(text);
    ASSERT_FALSE(z) << text << " read as " << civil::format_zoned(*z);
    // Matching part of the message makes sure the text was refused for its seconds. Any other
    // parse error would also leave the result empty.
    EXPECT_NE(z.error().message.find("has seconds"), std::string::npos) << z.error().message;
  }
  // Rounding is accepted in one direction only. A written -04:56 may stand for a zone at
  // -04:56:02, but a written +05:36:10 may not stand for a zone at exactly +05:36.
  auto minutes = civil::parse_zoned("2024-01-01T00:10+05:36:10[+05:36]");
  ASSERT_FALSE(minutes);  // the written offset is not the zone's
  // A bracketed offset may leave out the colon as long as it is in whole minutes.
  EXPECT_TRUE(civil::parse_zoned("2024-01-01T00:10[+0536]"));
}

// The placeholder behaves as offset zero in calculations but keeps a kind and name of its own. If
// it were turned into UTC, it would print as +00:00[UTC] and the round trip in the first test
// would fail.
TEST(CivilZoned, UnknownPlaceholderKeepsItsName) {
  auto z = civil::parse_zoned("2024-01-01T00:00:00Z[Etc/Unknown]");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->zone().kind(), civil::Zone::Kind::Unknown);
  EXPECT_EQ(z->zone().name(), "Etc/Unknown");
  EXPECT_EQ(z->offset_seconds(), 0);
  // 1704067200 is 19723 days of 86400 seconds, midnight UTC at the start of 2024.
  EXPECT_EQ(z->instant(), civil::Instant::from_unix(1704067200));
}

// The two New York values lie on either side of the spring change, so offset, daylight-saving flag
// and abbreviation must come from the zone's rules at each instant and not from the zone as a
// whole.
TEST(CivilZoned, FieldsOfAZonedValue) {
  auto est = civil::parse_zoned("2024-03-10T01:30:00-05:00[America/New_York]");
  ASSERT_TRUE(est);
  EXPECT_EQ(est->time().hour(), 1);
  EXPECT_EQ(est->date().day(), 10);
  EXPECT_EQ(est->offset_seconds(), -18000);
  EXPECT_FALSE(est->is_dst());
  EXPECT_EQ(est->abbreviation(), "EST");
  auto edt = civil::parse_zoned("2024-03-10T03:30:00-04:00[America/New_York]");
  EXPECT_EQ(edt->time().hour(), 3);
  EXPECT_EQ(edt->offset_seconds(), -14400);
  EXPECT_TRUE(edt->is_dst());
  EXPECT_EQ(edt->abbreviation(), "EDT");
  // The clock faces are two hours apart, 01:30 and 03:30, but the instants are 06:30 and 07:30
  // UTC, so 3600 seconds have passed.
  EXPECT_EQ(civil::duration_between(*est, *edt).seconds(), 3600);
  auto utc = civil::parse_zoned("1970-01-01T00:00:00+00:00[UTC]");
  EXPECT_EQ(utc->abbreviation(), "UTC");
  EXPECT_EQ(utc->instant().since_epoch().seconds(), 0);
  // Half a second before the epoch: seconds and nanoseconds of one sign.
  auto before = civil::parse_zoned("1969-12-31T23:59:59.5+00:00[UTC]");
  // The value is -0.5 s. Its whole seconds are 0, so the sign survives only in the nanoseconds.
  // Code that tests the seconds alone would not see that the instant is before the epoch.
  EXPECT_EQ(before->instant().since_epoch().seconds(), 0);
  EXPECT_EQ(before->instant().since_epoch().subsec_nanos(), -500000000);
  auto before2 = civil::parse_zoned("1969-12-31T23:59:58.5+00:00[UTC]");
  // -1.5 s splits into -1 s and -0.5 s. Rounding down would give -2 s and a positive half, which
  // breaks the rule of one sign.
  EXPECT_EQ(before2->instant().since_epoch().seconds(), -1);
}

TEST(CivilZoned, SameInstantInAnotherZone) {
  auto ny = civil::parse_zoned("2024-01-15T09:30:00-05:00[America/New_York]");
  // 09:30 at -05:00 is 14:30 UTC, which is 15:30 in Berlin at +01:00.
  auto berlin = ny->in_zone(*civil::Zone::lookup("Europe/Berlin"));
  ASSERT_TRUE(berlin);
  EXPECT_EQ(civil::format_zoned(*berlin), "2024-01-15T15:30:00+01:00[Europe/Berlin]");
  // Equality looks at the instant only: these two values differ in zone, offset and civil time and
  // are still equal.
  EXPECT_TRUE(*berlin == *ny);
  auto utc = ny->in_zone(civil::Zone::utc());
  EXPECT_EQ(civil::format_zoned(*utc), "2024-01-15T14:30:00+00:00[UTC]");
  // A civil time at the edge leaves the supported years in another zone.
  auto edge = civil::parse_zoned("9999-12-31T23:00:00-05:00[America/New_York]");
  ASSERT_TRUE(edge);
  // 23:00 at -05:00 is 04:00 UTC on the first day of year 10000. The instant itself was valid in
  // New York, so a change of zone can fail and its result has to be checked.
  auto out = edge->in_zone(civil::Zone::utc());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, civil::Error::Kind::Range);
}

// Each row adds a span to a zoned value. Days and larger units move the civil date, and the zone
// then picks the offset; hours and smaller units move the instant.
TEST(CivilZoned, SpanArithmeticAcrossDaylightSaving) {
  struct Case {
    const char* zoned;
    const char* span;
    const char* result;  // nullptr: range error
  };
  // Noon EST plus P1D is noon EDT, only 23 hours later, while PT24H lands on 13:00. The order of
  // units shows in P1DT1H from 02:30: the day lands in the gap and becomes 03:30-04:00, then the
  // hour gives 04:30. Adding the hour first would end at 03:30. In the autumn fold, PT1H from
  // 01:30-04:00 shows 01:30 again, now at -05:00.
  const Case cases[] = {
      // A day keeps the civil time; 24 hours keep the elapsed time.
      {"2024-03-09T12:00:00-05:00[America/New_York]", "P1D",
       "2024-03-10T12:00:00-04:00[America/New_York]"},
      {"2024-03-09T12:00:00-05:00[America/New_York]", "PT24H",
       "2024-03-10T13:00:00-04:00[America/New_York]"},
      {"2024-03-10T12:00:00-04:00[America/New_York]", "-P1D",
       "2024-03-09T12:00:00-05:00[America/New_York]"},
      // A civil result in the gap moves forward by its length.
      {"2024-03-09T02:30:00-05:00[America/New_York]", "P1D",
       "2024-03-10T03:30:00-04:00[America/New_York]"},
      // A civil result in the fold takes the earlier instant.
      {"2024-11-02T01:30:00-04:00[America/New_York]", "P1D",
       "2024-11-03T01:30:00-04:00[America/New_York]"},
      {"2024-11-03T01:30:00-04:00[America/New_York]", "PT1H",
       "2024-11-03T01:30:00-05:00[America/New_York]"},
      // Calendar units first, then clock units on the instant.
      {"2024-03-09T02:30:00-05:00[America/New_York]", "P1DT1H",
       "2024-03-10T04:30:00-04:00[America/New_York]"},
      {"2024-01-31T12:00:00+00:00[UTC]", "P1M", "2024-02-29T12:00:00+00:00[UTC]"},
      {"2024-01-01T00:00:00+05:30[+05:30]", "PT1.5S", "2024-01-01T00:00:01.5+05:30[+05:30]"},
      {"2024-01-01T00:00:00Z[Etc/Unknown]", "P1D", "2024-01-02T00:00:00Z[Etc/Unknown]"},
      {"9999-12-31T00:00:00+00:00[UTC]", "P1D", nullptr},
      {"9999-12-31T00:00:00+00:00[UTC]", "PT24H", nullptr},
      {"2024-01-01T00:00:00+00:00[UTC]", "P19998Y", nullptr},
  };
  for (const Case& c : cases) {
    auto z = civil::parse_zoned(c.zoned);
    ASSERT_TRUE(z) << c.zoned;
    // The spans of the failing rows are valid by themselves, even P19998Y. The error comes from
    // the sum, which would reach year 22022.
    auto r = z->checked_add(S(c.span));
    if (c.result == nullptr) {
      ASSERT_FALSE(r) << c.zoned << " + " << c.span;
      // The kind is checked so that callers can tell a result outside the supported years from
      // other failures.
      EXPECT_EQ(r.error().kind, civil::Error::Kind::Range);
      continue;
    }
    ASSERT_TRUE(r) << c.zoned << " + " << c.span << ": " << r.error().message;
    EXPECT_EQ(civil::format_zoned(*r), c.result) << c.zoned << " + " << c.span;
  }
}

// Both pairs are noon to noon on neighbouring days, so a civil difference would be one day each
// time. The elapsed time is 23 hours in spring and 25 in autumn.
TEST(CivilZoned, DifferencesAreElapsedTime) {
  auto a = civil::parse_zoned("2024-03-09T12:00:00-05:00[America/New_York]");
  auto b = civil::parse_zoned("2024-03-10T12:00:00-04:00[America/New_York]");
  const civil::Duration d = civil::duration_between(*a, *b);
  // The difference is the second argument minus the first: from 17:00 UTC to 16:00 UTC on the next
  // day.
  EXPECT_EQ(d.seconds(), 23 * 3600);
  auto span = civil::Span::from_duration(d, civil::Unit::Hour);
  EXPECT_EQ(civil::format_span_iso(*span), "PT23H");
  auto c = civil::parse_zoned("2024-11-03T12:00:00-05:00[America/New_York]");
  // A zoned value, not a duration. It is the earlier of the two and is passed second, so the
  // difference is negative.
  auto d2 = civil::parse_zoned("2024-11-02T12:00:00-04:00[America/New_York]");
  // With hours as the unit, 25 hours stay PT25H and are not folded into a day and an hour. The
  // sign stands once, before the whole span.
  EXPECT_EQ(civil::format_span_iso(
                *civil::Span::from_duration(civil::duration_between(*c, *d2), civil::Unit::Hour)),
            "-PT25H");
}

}  // namespace
