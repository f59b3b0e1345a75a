// Zoned date-time values through a real engine sheet: the literal gate and
// canonical payload, the display with the zone's abbreviation, the number in
// seconds, comparison by instant, span sums across daylight-saving changes,
// and the refusal of + and - with day-numbered date/time values.
#include <gtest/gtest.h>

#include "civil/iso.hpp"
#include "dt_sheet.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Follows zoned values through a sheet: a typed text becomes a "jzoned" cell or stays text, and
// formulas in B1 then turn it into a number, a comparison, a shifted value or an error. Each table
// row gets its own DtSheet, so no cell carries over between rows. What a sheet would hide, such as
// a damaged payload or an operation the handler declines, is put to ZonedHandler or to pack_zoned
// and unpack_zoned directly.
TEST(ZonedValues, LiteralGateDisplayAndPayload) {
  struct Case {
    const char* text;
    const char* payload;  // nullptr: not zoned
    const char* shown;
  };
  // The payload is normalised: ".500" becomes ".5", ".000" goes, missing seconds are filled in,
  // and a missing offset comes from the zone, -04:00 for New York in July. The display drops the
  // fraction. A written offset must agree with the zone, so +01:00 is refused for New York in
  // January.
  const Case cases[] = {
      {"1970-01-01T00:00:00+00:00[UTC]", "1970-01-01T00:00:00+00:00[UTC]",
       "1970-01-01 00:00:00 UTC"},
      {"2024-01-15T09:30:00.500-05:00[America/New_York]",
       "2024-01-15T09:30:00.5-05:00[America/New_York]", "2024-01-15 09:30:00 EST"},
      {"2024-07-15T09:30:00.000[America/New_York]", "2024-07-15T09:30:00-04:00[America/New_York]",
       "2024-07-15 09:30:00 EDT"},
      {"2024-07-15T09:30:00+02:00[Europe/Berlin]", "2024-07-15T09:30:00+02:00[Europe/Berlin]",
       "2024-07-15 09:30:00 CEST"},
      {"1970-01-01T05:30:00+05:30[+05:30]", "1970-01-01T05:30:00+05:30[+05:30]",
       "1970-01-01 05:30:00 +05:30"},
      {"1970-01-01T00:00[UTC]", "1970-01-01T00:00:00+00:00[UTC]", "1970-01-01 00:00:00 UTC"},
      {"1970-01-01T00:00[U]", nullptr, "1970-01-01T00:00[U]"},  // 19 bytes
      {"1970-01-01t00:00:00+00:00[UTC]", nullptr, "1970-01-01t00:00:00+00:00[UTC]"},
      {"1970-01-01T00:00:00+00:00[UTC] ", nullptr, "1970-01-01T00:00:00+00:00[UTC] "},
      {"2024-01-15T09:30:00+01:00[America/New_York]", nullptr,
       "2024-01-15T09:30:00+01:00[America/New_York]"},
      {"2024-01-15T09:30:00[Mars/Olympus]", nullptr, "2024-01-15T09:30:00[Mars/Olympus]"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.text}});
    if (c.payload == nullptr) {
      EXPECT_EQ(s.tag("A1"), "") << c.text;
    } else {
      EXPECT_EQ(s.tag("A1"), "jzoned") << c.text;
      EXPECT_EQ(s.payload("A1"), c.payload) << c.text;
    }
    EXPECT_EQ(s.shown("A1"), c.shown) << c.text;
  }
  const kd::ZonedHandler h;
  // A payload that does not parse is shown as it stands instead of failing.
  EXPECT_EQ(h.display({"jzoned", "garbage[x]"}), "garbage[x]");
  // Editing starts from the payload, not the display, so the offset, zone name and fraction are
  // not lost.
  EXPECT_EQ(h.edit_repr({"jzoned", "1970-01-01T00:00:00+00:00[UTC]"}),
            "1970-01-01T00:00:00+00:00[UTC]");
}

TEST(ZonedValues, NumberIsWholeSecondsSinceTheEpoch) {
  struct Case {
    const char* text;
    double seconds;
  };
  // The fraction is cut toward zero, not floored: half a second before the epoch is 0 and a second
  // and a half before it is -1, where flooring would give -1 and -2.
  const Case cases[] = {
      {"1970-01-01T00:00:00+00:00[UTC]", 0},       {"1970-01-01T01:00:00+01:00[Europe/Berlin]", 0},
      {"1970-01-02T00:00:00.9+00:00[UTC]", 86400}, {"1969-12-31T23:59:59.5+00:00[UTC]", 0},
      {"1969-12-31T23:59:58.5+00:00[UTC]", -1},
  };
  for (const Case& c : cases) {
    DtSheet s;
    // Adding 0 brings the number out: the handler declines zoned plus number, and the sum is made
    // from the value's number of seconds.
    s.set({{"A1", c.text}, {"B1", "=A1+0"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::number(c.seconds)) << c.text;
  }
  EXPECT_EQ(kd::ZonedHandler().as_number({"jzoned", "nope"}), std::nullopt);
}

TEST(ZonedValues, ComparedByInstantWhateverTheZones) {
  struct Case {
    const char* a;
    const char* op;
    const char* b;
    bool result;
  };
  // The Berlin row is 00:00 UTC against 01:00 UTC for New York. The rows with a fraction show that
  // comparison does not go through the whole-second number: 23:59:59.5 and the epoch both have the
  // number 0, yet the first is less.
  const Case cases[] = {
      {"2024-01-01T00:00:00+00:00[UTC]", "=", "2023-12-31T19:00:00-05:00[America/New_York]", true},
      {"2024-01-01T00:00:00+00:00[UTC]", "<>", "2023-12-31T19:00:00-05:00[America/New_York]",
       false},
      // Later civil time, earlier instant.
      {"2024-01-01T01:00:00+01:00[Europe/Berlin]", "<",
       "2023-12-31T20:00:00-05:00[America/New_York]", true},
      {"2024-01-01T00:00:00.000000001+00:00[UTC]", ">", "2024-01-01T00:00:00+00:00[UTC]", true},
      {"1969-12-31T23:59:59.5+00:00[UTC]", "<", "1970-01-01T00:00:00+00:00[UTC]", true},
      {"2024-01-01T00:00:00+00:00[UTC]", ">=", "2024-01-01T00:00:01+00:00[UTC]", false},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.a}, {"A2", c.b}, {"B1", std::string("=A1") + c.op + "A2"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::boolean(c.result)) << c.a << c.op << c.b;
  }
}

TEST(ZonedValues, SpanSumsAcrossDaylightSavingChanges) {
  struct Case {
    const char* zoned;
    const char* formula;
    const char* span;
    const char* payload;
  };
  // Days and months move the civil date and keep the clock time, while hours count elapsed time.
  // From 20:00-05:00 on 9 March, P1D gives 20:00-04:00, only 23 hours later, but PT24H gives
  // 21:00-04:00. A month that lacks the day ends on its last one: 31 January plus P1M is 29
  // February.
  const Case cases[] = {
      // The evening before New York moves to daylight time (2024-03-10 02:00).
      {"2024-03-09T20:00:00-05:00[America/New_York]", "=A1+A2", "P1D",
       "2024-03-10T20:00:00-04:00[America/New_York]"},
      {"2024-03-09T20:00:00-05:00[America/New_York]", "=A1+A2", "PT24H",
       "2024-03-10T21:00:00-04:00[America/New_York]"},
      {"2024-03-09T20:00:00-05:00[America/New_York]", "=A2+A1", "1d",
       "2024-03-10T20:00:00-04:00[America/New_York]"},
      // Into the gap: moved forward by its length.
      {"2024-03-09T02:30:00-05:00[America/New_York]", "=A1+A2", "P1D",
       "2024-03-10T03:30:00-04:00[America/New_York]"},
      {"2024-03-11T20:00:00-04:00[America/New_York]", "=A1-A2", "P2D",
       "2024-03-09T20:00:00-05:00[America/New_York]"},
      {"2024-11-03T12:00:00-05:00[America/New_York]", "=A1-A2", "PT24H",
       "2024-11-02T13:00:00-04:00[America/New_York]"},
      {"2024-01-31T12:00:00+01:00[Europe/Berlin]", "=A1+A2", "P1M",
       "2024-02-29T12:00:00+01:00[Europe/Berlin]"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.zoned}, {"A2", c.span}, {"B1", c.formula}});
    EXPECT_EQ(s.tag("B1"), "jzoned") << c.zoned << c.formula << c.span;
    EXPECT_EQ(s.payload("B1"), c.payload) << c.zoned << c.formula << c.span;
  }
}

TEST(ZonedValues, MixedUnitArithmeticIsRefused) {
  struct Case {
    const char* formula;
    const char* message;
  };
  // The message names the operand types in the order they were written, so swapping the operands
  // swaps the names.
  const Case cases[] = {
      {"=A1-A2", "jzoned - jdate"},     {"=A2-A1", "jdate - jzoned"},
      {"=A1+A2", "jzoned + jdate"},     {"=A1-A3", "jzoned - jdatetime"},
      {"=A3+A1", "jdatetime + jzoned"}, {"=A1+A4", "jzoned + jtime"},
      {"=A4-A1", "jtime - jzoned"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", "2024-03-09T20:00:00-05:00[America/New_York]"},
           {"A2", "2024-03-09"},
           {"A3", "2024-03-09T20:00:00"},
           {"A4", "20:00"},
           {"B1", c.formula}});
    const kc::CellValue v = s.value("B1");
    ASSERT_TRUE(v.is_error()) << c.formula;
    EXPECT_EQ(v.error_value().kind(), kc::FormulaError::Kind::Value) << c.formula;
    // Only the start is compared, up to the colon, which leaves the explanation after it free to
    // change.
    EXPECT_TRUE(s.shown("B1").starts_with(std::string("#VALUE! ") + c.message + ": "))
        << s.shown("B1");
  }
  // Operators other than + and -, and numbers, are not refused here.
  const kd::ZonedHandler h;
  const auto z = kc::CellValue::custom("jzoned", "1970-01-01T00:00:00+00:00[UTC]");
  EXPECT_FALSE(
      h.binary_op(kc::BinaryOperator::Multiply, z, kc::CellValue::custom("jdate", "1970-01-01")));
  EXPECT_FALSE(h.binary_op(kc::BinaryOperator::Add, z, kc::CellValue::number(1)));
  // Neither zoned minus zoned nor span minus zoned gets an answer from this handler, though zoned
  // minus span does.
  EXPECT_FALSE(h.binary_op(kc::BinaryOperator::Subtract, z, z));
  EXPECT_FALSE(h.binary_op(kc::BinaryOperator::Subtract, kc::CellValue::custom("jspan", "P1D"), z));
  DtSheet s;
  s.set({{"A1", "1970-01-01T00:00:00+00:00[UTC]"}, {"B1", "=A1+1"}});
  // The epoch counts as 0 seconds, so the sum is the plain number 1 and not a zoned value one
  // second later.
  EXPECT_EQ(s.value("B1"), kc::CellValue::number(1));
}

TEST(ZonedValues, PackAndUnpack) {
  const auto z = *kd::civil::parse_zoned("1970-06-01T12:30:00.25-04:00[America/New_York]");
  const kc::CustomValue v = kd::zoned::pack_zoned(z);
  EXPECT_EQ(v.type_tag, "jzoned");
  EXPECT_EQ(v.payload, "1970-06-01T12:30:00.25-04:00[America/New_York]");
  // The result has two layers: the outer one is empty when the tag is not "jzoned", the inner one
  // has no value when the tag fits but the payload does not parse. The two checks below take one
  // layer each.
  EXPECT_EQ(kd::zoned::unpack_zoned(v)->value().instant(), z.instant());
  EXPECT_FALSE(kd::zoned::unpack_zoned({"jzone", v.payload}).has_value());
  EXPECT_FALSE(kd::zoned::unpack_zoned({"jzoned", "x"})->has_value());

  const kd::ZonedHandler h;
  // %Q reads the zone name, and the offset is worked out from the zone and date: -05:00 in
  // January. Without a zone, as in the next check, there is no value, since the civil time alone
  // fixes no instant.
  EXPECT_EQ(h.parse_with("2024-01-15 09:30 America/New_York", "%Y-%m-%d %H:%M %Q")->payload,
            "2024-01-15T09:30:00-05:00[America/New_York]");
  EXPECT_EQ(h.parse_with("2024-01-15 09:30", "%Y-%m-%d %H:%M"), std::nullopt);
  EXPECT_EQ(h.parse_with("1970-01-01T00:00:00+00:00[UTC]", "")->payload,
            "1970-01-01T00:00:00+00:00[UTC]");
}

}  // namespace
