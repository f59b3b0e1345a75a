// Date-time values through a real engine sheet: the literal gate (which
// leaves bracketed texts to the zoned handler and refuses a written offset),
// the display with a blank for the "T", the day number with its fraction,
// chronological comparisons and span sums whose clock units carry into the date.
#include "civil/datetime.hpp"

#include <gtest/gtest.h>

#include "dt_sheet.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Each accepted row checks two forms: the payload, which is normalised and keeps the "T", and the
// display, which has a blank in its place. A refused text must stay exactly as typed.
TEST(DateTimeValues, LiteralGateDisplayAndPayload) {
  struct Case {
    const char* text;
    const char* payload;  // nullptr: no date-time
    const char* shown;
  };
  // Seconds may be left out and are filled in as :00, and trailing zeros of a fraction are
  // dropped, so .250 becomes .25. The "T" must be a capital and the time needs its colons.
  const Case cases[] = {
      {"2024-02-29T09:30:00", "2024-02-29T09:30:00", "2024-02-29 09:30:00"},
      {"2024-02-29T09:30", "2024-02-29T09:30:00", "2024-02-29 09:30:00"},
      {"1970-01-01T00:00:00.250", "1970-01-01T00:00:00.25", "1970-01-01 00:00:00.25"},
      {"2024-02-29t09:30:00", nullptr, "2024-02-29t09:30:00"},
      {"2024-02-29 09:30:00", nullptr, "2024-02-29 09:30:00"},
      {"2024-02-29T0930", nullptr, "2024-02-29T0930"},
      {"2024-02-30T09:30:00", nullptr, "2024-02-30T09:30:00"},
      {"2024-02-29T09:30:00[UTC", nullptr, "2024-02-29T09:30:00[UTC"},
      // A written offset or "Z" would be dropped silently: it stays text.
      {"2024-02-29T09:30:00+05:00", nullptr, "2024-02-29T09:30:00+05:00"},
      {"2024-02-29T09:30:00Z", nullptr, "2024-02-29T09:30:00Z"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.text}});
    if (c.payload == nullptr) {
      // An empty tag is stricter than "not a date-time": no other handler may have claimed the
      // text either, which matters for the row with the unclosed bracket.
      EXPECT_EQ(s.tag("A1"), "") << c.text;
    } else {
      EXPECT_EQ(s.tag("A1"), "jdatetime") << c.text;
      EXPECT_EQ(s.payload("A1"), c.payload) << c.text;
    }
    EXPECT_EQ(s.shown("A1"), c.shown) << c.text;
  }
}

// The display works on the payload's characters without parsing them, so even a damaged payload
// can be shown. The edit text keeps the "T", because the form with a blank would not pass the
// literal gate when entered again.
TEST(DateTimeValues, DisplayReplacesOnlyTheFirstT) {
  const kd::DateTimeHandler h;
  EXPECT_EQ(h.display({"jdatetime", "xTyT"}), "x yT");
  EXPECT_EQ(h.display({"jdatetime", "none"}), "none");
  EXPECT_EQ(h.edit_repr({"jdatetime", "2024-02-29T09:30:00"}), "2024-02-29T09:30:00");
}

// The fraction is the part of the day gone by, so 06:00 is 6 / 24 = 0.25. Before 1970 the number
// is simply negative: six hours before the epoch is -0.25.
TEST(DateTimeValues, NumberIsDaysWithAFraction) {
  struct Case {
    const char* dt;
    double number;
  };
  // Quarters and halves are exact in binary floating point, so the numbers can be compared for
  // equality without a tolerance.
  const Case cases[] = {{"1970-01-01T00:00:00", 0},
                        {"1970-01-02T06:00:00", 1.25},
                        {"1970-01-02T12:00:00", 1.5},
                        {"1969-12-31T18:00:00", -0.25}};
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.dt}, {"B1", "=A1+0"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::number(c.number)) << c.dt;
  }
  // A date without a time is not a valid payload under this tag, so it gives no number instead of
  // midnight.
  EXPECT_EQ(kd::DateTimeHandler().as_number({"jdatetime", "1970-01-01"}), std::nullopt);
}

// Unlike a plain date, a date-time uses the clock units in full, and they may cross a day, month
// or year boundary in either direction.
TEST(DateTimeValues, SpanSumsCarryIntoTheDate) {
  struct Case {
    const char* dt;
    const char* formula;
    const char* span;
    const char* payload;
  };
  // January 31 at 22:00 plus P1MT3H clamps to February 29 at 22:00, and three hours later it is
  // March 1 at 01:00. Half a second is enough to carry 2024-12-31T23:59:59.5 into the new year.
  const Case cases[] = {
      {"2024-01-31T22:00:00", "=A1+A2", "P1MT3H", "2024-03-01T01:00:00"},
      {"2024-01-31T22:00:00", "=A2+A1", "P1MT3H", "2024-03-01T01:00:00"},
      {"2024-03-01T01:00:00", "=A1-A2", "PT2H", "2024-02-29T23:00:00"},
      {"2024-12-31T23:59:59.5", "=A1+A2", "PT0.5S", "2025-01-01T00:00:00"},
      {"2024-02-29T12:00:00", "=A1-A2", "P1Y", "2023-02-28T12:00:00"},
      {"2024-01-01T00:00:00", "=A1+A2", "-PT1S", "2023-12-31T23:59:59"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.dt}, {"A2", c.span}, {"B1", c.formula}});
    EXPECT_EQ(s.tag("B1"), "jdatetime") << c.dt << c.formula << c.span;
    EXPECT_EQ(s.payload("B1"), c.payload) << c.dt << c.formula << c.span;
  }
  DtSheet s;
  // Only the clock part overflows here: the hour carries the date past 9999-12-31, which must be
  // an error and not a wrapped time.
  s.set({{"A1", "9999-12-31T23:00:00"}, {"A2", "PT1H"}, {"B1", "=A1+A2"}});
  EXPECT_TRUE(s.value("B1").is_error());
}

// Comparison goes down to the nanosecond. The first row is equal although the texts differ,
// because the missing seconds mean zero.
TEST(DateTimeValues, ChronologicalComparisons) {
  struct Case {
    const char* a;
    const char* op;
    const char* b;
    bool result;
  };
  const Case cases[] = {
      {"2024-02-29T09:30", "=", "2024-02-29T09:30:00", true},
      {"2024-02-29T09:30:00.000000001", ">", "2024-02-29T09:30:00", true},
      {"2024-02-29T09:30:00", "<", "2024-02-29T09:30:00.000000001", true},
      {"2024-02-28T23:59:59", "<", "2024-02-29T00:00:00", true},
      {"2024-02-29T00:00:00", "<>", "2024-02-29T00:00:00", false},
      {"2025-01-01T00:00:00", "<=", "2024-12-31T23:59:59", false},
      {"2025-01-01T00:00:00", ">=", "2025-01-01T00:00:00", true},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.a}, {"A2", c.b}, {"B1", std::string("=A1") + c.op + "A2"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::boolean(c.result)) << c.a << c.op << c.b;
  }
}

// A date-time pairs with a span and with its own kind for comparison. Dates, times and numbers are
// declined, and so are the difference of two date-times and a span minus a date-time.
TEST(DateTimeValues, DeclinesPairsItDoesNotKnow) {
  const kd::DateTimeHandler h;
  const auto dt = kc::CellValue::custom("jdatetime", "2024-02-29T09:30:00");
  const auto date = kc::CellValue::custom("jdate", "2024-02-29");
  const auto span = kc::CellValue::custom("jspan", "P1D");
  using BO = kc::BinaryOperator;
  EXPECT_FALSE(h.binary_op(BO::Add, dt, date));
  EXPECT_FALSE(h.binary_op(BO::Add, dt, kc::CellValue::custom("jtime", "01:00:00")));
  EXPECT_FALSE(h.binary_op(BO::Subtract, dt, dt));
  EXPECT_FALSE(h.binary_op(BO::Subtract, span, dt));
  EXPECT_FALSE(h.binary_op(BO::Add, dt, kc::CellValue::number(1)));
  EXPECT_FALSE(h.compare(kc::CompareOperator::Less, dt, date));
}

TEST(DateTimeValues, PackUnpackAndPatterns) {
  // The last argument is in nanoseconds: 250,000,000 is a quarter of a second and prints as .25.
  const kd::civil::DateTime dt(*kd::civil::Date::make(2024, 2, 29),
                               *kd::civil::Time::make(9, 30, 0, 250'000'000));
  EXPECT_EQ(kd::datetime::pack_datetime(dt).payload, "2024-02-29T09:30:00.25");
  EXPECT_EQ(**kd::datetime::unpack_datetime({"jdatetime", "2024-02-29T09:30:00.25"}), dt);
  // A foreign tag leaves the outer value empty. On the next line the tag fits but the payload
  // lacks a time, so the outer value is there and the inner one holds the error.
  EXPECT_FALSE(kd::datetime::unpack_datetime({"jdate", "2024-02-29"}).has_value());
  EXPECT_FALSE(kd::datetime::unpack_datetime({"jdatetime", "2024-02-29"})->has_value());

  const kd::DateTimeHandler h;
  // With an empty pattern the ISO form is read, and the payload is normalised as for a typed
  // literal.
  EXPECT_EQ(h.parse_with("2024-02-29T09:30", "")->payload, "2024-02-29T09:30:00");
  EXPECT_EQ(h.parse_with("29.02.2024 09:30", "%d.%m.%Y %H:%M")->payload, "2024-02-29T09:30:00");
  // The pattern covers only the date, so the time in the text is left over and the whole text is
  // refused.
  EXPECT_EQ(h.parse_with("29.02.2024 09:30", "%d.%m.%Y"), std::nullopt);
}

}  // namespace
