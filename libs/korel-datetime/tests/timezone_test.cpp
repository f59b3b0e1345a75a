// Time-zone values: the order of the rules of parse_timezone (UTC names,
// offsets and their bound, then the database), the two payload forms, and
// the handler, which answers only equality of two zone values.
#include <gtest/gtest.h>

#include "civil/zone.hpp"
#include "dt_sheet.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Checks zone values from text to cell. The first test feeds texts to parse_timezone and reads
// back the kind and offset, the second turns offsets and names into "jtimezone" payloads, and the
// third hands such values to the handler. The tables are plain data, so a new case is a new row.
// The handler works on the payload text alone, so two spellings of one zone are different values
// to it.
TEST(TimeZoneValues, ParseTimezoneRules) {
  using Kind = kd::civil::Zone::Kind;
  struct Case {
    const char* text;
    bool ok;
    Kind kind;
    std::int32_t offset;  // for Fixed
  };
  // The minute field may pass 59 and is carried: "+01:75" is 3600 + 4500 = 8100 seconds. The bound
  // lies between "+25:59" (93540) and "+26:00" (93600, refused).
  const Case cases[] = {
      {"UTC", true, Kind::Utc, 0},
      {"Z", true, Kind::Utc, 0},
      {"+00", true, Kind::Utc, 0},
      {"-00:00", true, Kind::Utc, 0},
      {"+0000", true, Kind::Utc, 0},
      {"+05:30", true, Kind::Fixed, 19800},
      {"+0530", true, Kind::Fixed, 19800},
      {"++5:30", true, Kind::Fixed, 19800},
      {"+05", true, Kind::Fixed, 18000},
      {"-03:00", true, Kind::Fixed, -10800},
      {"+25:59", true, Kind::Fixed, 93540},
      {"+01:75", true, Kind::Fixed, 8100},
      {"Europe/Berlin", true, Kind::Tzif, 0},
      {"+26:00", false, Kind::Utc, 0},
      {"+5:30", false, Kind::Utc, 0},
      {"", false, Kind::Utc, 0},
      {"+", false, Kind::Utc, 0},
      {"Mars/Olympus", false, Kind::Utc, 0},
      {"+05-30", false, Kind::Utc, 0},
  };
  for (const Case& c : cases) {
    const auto z = kd::timezone::parse_timezone(c.text);
    // Fatal on a mismatch, because the lines below read the error or the zone, whichever c.ok
    // promises.
    ASSERT_EQ(z.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(z.error().empty()) << c.text;
      continue;
    }
    EXPECT_EQ(z->kind(), c.kind) << c.text;
    if (c.kind == Kind::Fixed) {
      EXPECT_EQ(z->fixed_offset(), c.offset) << c.text;
    }
  }
  // Lower-case names go to the database, not to UTC.
  for (const char* t : {"utc", "z"}) {
    const auto z = kd::timezone::parse_timezone(t);
    // Passes whether the lookup fails or finds a zone, so the result does not hang on which names
    // the database has.
    EXPECT_TRUE(!z || z->kind() != kd::civil::Zone::Kind::Utc) << t;
  }
  EXPECT_EQ(kd::timezone::parse_timezone("Mars/Olympus").error(),
            kd::civil::Zone::lookup("Mars/Olympus").error().message);
}

TEST(TimeZoneValues, PayloadForms) {
  struct Case {
    std::int32_t seconds;
    const char* payload;
  };
  // Seconds are cut, not rounded, and the sign survives: -59 gives "-00:00". The smallest int32
  // has a magnitude of 2147483648, which is 596523 hours and 14 minutes; negating it as an int32
  // would overflow.
  const Case cases[] = {
      {19800, "+05:30"}, {-10800, "-03:00"}, {93540, "+25:59"}, {0, "+00:00"},
      {8100, "+02:15"},  {-59, "-00:00"},    {3661, "+01:01"},  {-2147483647 - 1, "-596523:14"}};
  for (const Case& c : cases) {
    const auto v = kd::timezone::pack_timezone_offset(c.seconds);
    EXPECT_EQ(v.type_tag, "jtimezone");
    EXPECT_EQ(v.payload, c.payload) << c.seconds;
  }
  EXPECT_EQ(kd::timezone::pack_timezone_iana("Europe/Berlin"),
            (kc::CustomValue{"jtimezone", "Europe/Berlin"}));
}

TEST(TimeZoneValues, HandlerComparesEqualityByPayload) {
  const kd::TimeZoneHandler h;
  const auto utc = kc::CellValue::custom("jtimezone", "UTC");
  const auto london = kc::CellValue::custom("jtimezone", "Europe/London");
  const auto berlin = kc::CellValue::custom("jtimezone", "Europe/Berlin");
  const auto plus1 = kc::CellValue::custom("jtimezone", "+01:00");
  using CO = kc::CompareOperator;
  // An answer of false is still an answer, unlike the EXPECT_FALSE checks below, where the handler
  // gives none.
  const kc::CompareResult yes = std::expected<bool, kc::FormulaError>(true);
  const kc::CompareResult no = std::expected<bool, kc::FormulaError>(false);
  EXPECT_EQ(h.compare(CO::Equal, utc, utc), yes);
  EXPECT_EQ(h.compare(CO::NotEqual, utc, london), yes);
  EXPECT_EQ(h.compare(CO::Equal, berlin, plus1), no);
  EXPECT_EQ(h.compare(CO::Equal, utc, kc::CellValue::custom("jtimezone", "utc")), no);
  EXPECT_FALSE(h.compare(CO::Less, utc, london));
  EXPECT_FALSE(h.compare(CO::Equal, utc, kc::CellValue::text("UTC")));
  EXPECT_FALSE(h.binary_op(kc::BinaryOperator::Subtract, utc, london));
  EXPECT_EQ(h.as_number(utc.custom_value()), std::nullopt);
  EXPECT_EQ(h.display(london.custom_value()), "Europe/London");
  EXPECT_EQ(h.edit_repr(plus1.custom_value()), "+01:00");

  // No cell text becomes a zone value.
  DtSheet s;
  s.set({{"A1", "UTC"}, {"A2", "Europe/Berlin"}});
  EXPECT_EQ(s.value("A1"), kc::CellValue::text("UTC"));
  EXPECT_EQ(s.value("A2"), kc::CellValue::text("Europe/Berlin"));
}

}  // namespace
