// Date values through a real engine sheet: the literal gate, the display, the
// day number, calendar-order comparisons and sums with spans (months clamped
// to the month's end); and the handler's own answers where the engine hides
// them (pairs it declines, damaged payloads, patterns).
#include "civil/date.hpp"

#include <gtest/gtest.h>

#include "dt_sheet.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Each text is entered into a cell of a fresh sheet. It becomes a date only if the whole text has
// the four-digit form with dashes and names a real day; otherwise the cell shows what was typed.
TEST(DateValues, LiteralGateAndDisplay) {
  struct Case {
    const char* text;
    bool is_date;
    const char* shown;
  };
  // Year 0000 is accepted. 2023-02-29 has the right form but no such day exists. One trailing
  // blank or a signed six-digit year is enough to leave the gate closed.
  const Case cases[] = {
      {"2024-02-29", true, "2024-02-29"},        {"0000-01-01", true, "0000-01-01"},
      {"2023-02-29", false, "2023-02-29"},       {"2024-13-01", false, "2024-13-01"},
      {"2024-2-29", false, "2024-2-29"},         {"2024/02/29", false, "2024/02/29"},
      {"20240229", false, "20240229"},           {"2024-02-29 ", false, "2024-02-29 "},
      {"+002024-02-29", false, "+002024-02-29"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.text}});
    // This compares two booleans, so a refused text only has to lack the date tag. The check of
    // the shown text below then makes sure it was not altered.
    EXPECT_EQ(s.tag("A1") == "jdate", c.is_date) << c.text;
    EXPECT_EQ(s.shown("A1"), c.shown) << c.text;
    if (c.is_date) {
      // For an accepted literal the payload is the typed text itself, so nothing is normalised
      // here.
      EXPECT_EQ(s.payload("A1"), c.text);
    }
  }
}

// The number is read in two ways, through arithmetic with zero and through SUM, and both must see
// the same day count.
TEST(DateValues, NumberIsDaysSince1970) {
  struct Case {
    const char* date;
    double days;
  };
  // Days before 1970 are negative. 2000-01-01 is 30 * 365 + 7 leap days = 10957.
  const Case cases[] = {{"1970-01-01", 0},
                        {"1970-01-02", 1},
                        {"1969-12-31", -1},
                        {"2000-01-01", 10957},
                        {"0000-03-01", -719468}};
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.date}, {"B1", "=A1+0"}, {"C1", "=SUM(A1)"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::number(c.days)) << c.date;
    EXPECT_EQ(s.value("C1"), kc::CellValue::number(c.days)) << c.date;
  }
  // A payload that does not parse yields no number at all, so it cannot be mistaken for day 0.
  EXPECT_EQ(kd::DateHandler().as_number({"jdate", "not a date"}), std::nullopt);
}

// Addition works with the span on either side. Years and months are applied first and the day is
// clamped, then weeks and days are counted on.
TEST(DateValues, SpanArithmeticClampsToTheMonthEnd) {
  struct Case {
    const char* date;
    const char* formula;
    const char* span;
    const char* result;
  };
  // January 31 plus a month wants February 31 and gets the 29th or 28th. For a date only whole
  // days of the clock units count: PT47H adds one day and PT23H none. P1Y2M3W4D goes from
  // 2024-01-01 to 2025-03-01 and then 25 days on to 2025-03-26.
  const Case cases[] = {
      {"2024-01-31", "=A1+A2", "P1M", "2024-02-29"},
      {"2023-01-31", "=A1+A2", "1mo", "2023-02-28"},
      {"2024-02-29", "=A1+A2", "P1Y", "2025-02-28"},
      {"2024-02-29", "=A2+A1", "P1Y", "2025-02-28"},
      {"2024-03-31", "=A1-A2", "P1M", "2024-02-29"},
      {"2024-02-29", "=A1+A2", "PT47H", "2024-03-01"},
      {"2024-02-29", "=A1+A2", "PT23H", "2024-02-29"},
      {"2024-02-29", "=A1-A2", "-P1D", "2024-03-01"},
      {"2024-01-01", "=A1+A2", "P1Y2M3W4D", "2025-03-26"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.date}, {"A2", c.span}, {"B1", c.formula}});
    EXPECT_EQ(s.tag("B1"), "jdate") << c.date << " " << c.formula << " " << c.span;
    EXPECT_EQ(s.shown("B1"), c.result) << c.date << " " << c.formula << " " << c.span;
  }
}

// The same date and span are added and subtracted. That the subtraction works shows both operands
// are good and that the error comes from the sum leaving the supported years.
TEST(DateValues, SumBeyondTheYear9999IsAnError) {
  DtSheet s;
  s.set({{"A1", "9999-12-31"}, {"A2", "P1D"}, {"B1", "=A1+A2"}, {"B2", "=A1-A2"}});
  EXPECT_TRUE(s.value("B1").is_error());
  EXPECT_EQ(s.shown("B2"), "9999-12-30");
}

// Some rows have a smaller month or day in the later date, such as 2023-12-31 before 2024-01-01,
// so comparing the fields in the wrong order would fail.
TEST(DateValues, ComparisonsInCalendarOrder) {
  struct Case {
    const char* a;
    const char* op;
    const char* b;
    bool result;
  };
  const Case cases[] = {
      {"2024-02-29", "=", "2024-02-29", true},  {"2024-02-29", "<>", "2024-02-29", false},
      {"2024-02-28", "<", "2024-02-29", true},  {"2024-03-01", "<", "2024-02-29", false},
      {"2023-12-31", "<=", "2024-01-01", true}, {"2024-02-29", "<=", "2024-02-29", true},
      {"2025-01-01", ">", "2024-12-31", true},  {"2024-01-01", ">=", "2024-01-02", false},
  };
  for (const Case& c : cases) {
    DtSheet s;
    // The std::string is needed: two plain character pointers cannot be joined with +.
    s.set({{"A1", c.a}, {"A2", c.b}, {"B1", std::string("=A1") + c.op + "A2"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::boolean(c.result)) << c.a << c.op << c.b;
  }
}

// An empty result means the handler leaves the pair to someone else. That differs from an error,
// which means it took the pair and failed. Order matters for subtraction: a span minus a date is
// declined, and so is a date minus a date.
TEST(DateValues, DeclinesPairsItDoesNotKnow) {
  const kd::DateHandler h;
  const auto date = kc::CellValue::custom("jdate", "2024-02-29");
  const auto span = kc::CellValue::custom("jspan", "P1D");
  const auto dt = kc::CellValue::custom("jdatetime", "2024-02-29T00:00:00");
  using BO = kc::BinaryOperator;
  EXPECT_FALSE(h.binary_op(BO::Add, date, kc::CellValue::number(1)));
  EXPECT_FALSE(h.binary_op(BO::Multiply, date, span));
  EXPECT_FALSE(h.binary_op(BO::Subtract, span, date));
  EXPECT_FALSE(h.binary_op(BO::Subtract, date, date));
  EXPECT_FALSE(h.binary_op(BO::Add, date, dt));
  EXPECT_FALSE(h.compare(kc::CompareOperator::Equal, date, dt));
  EXPECT_FALSE(h.compare(kc::CompareOperator::Less, date, kc::CellValue::text("2024-02-29")));

  // Through the engine: a number added to a date is number arithmetic on its
  // day number, and a date compared with a date-time falls to the engine's rule.
  DtSheet s;
  // Both cells stand for the start of the same day, yet "=" is false and "<>" true because the
  // types differ. A1 is day 10, so adding 1 gives the plain number 11.
  s.set({{"A1", "1970-01-11"},
         {"A2", "1970-01-11T00:00:00"},
         {"B1", "=A1+1"},
         {"B2", "=A1=A2"},
         {"B3", "=A1<>A2"}});
  EXPECT_EQ(s.value("B1"), kc::CellValue::number(11));
  EXPECT_EQ(s.value("B2"), kc::CellValue::boolean(false));
  EXPECT_EQ(s.value("B3"), kc::CellValue::boolean(true));
}

// A payload can carry the right tag and still name no real day. Display and edit text pass it
// through unchanged, so the user can see it, while comparison and addition report an error.
TEST(DateValues, DamagedPayloadIsShownButNotComputed) {
  const kd::DateHandler h;
  const kc::CustomValue bad{"jdate", "2024-02-30"};
  EXPECT_EQ(h.display(bad), "2024-02-30");
  EXPECT_EQ(h.edit_repr(bad), "2024-02-30");
  const auto good = kc::CellValue::custom("jdate", "2024-02-29");
  const auto r = h.compare(kc::CompareOperator::Less, kc::CellValue::custom(bad), good);
  // Two layers are checked: the outer value says the handler took the pair, and the empty inner
  // one says that the work failed.
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  // Both operands are bad here, so the result shows which one is unpacked first.
  const auto sum = h.binary_op(kc::BinaryOperator::Add, kc::CellValue::custom(bad),
                               kc::CellValue::custom("jspan", "x"));
  ASSERT_TRUE(sum.has_value());
  EXPECT_FALSE(sum->has_value());
  // The date's error comes before the span's.
  EXPECT_EQ(sum->error().to_string(), kd::date::unpack_date(bad)->error());
}

// Packing writes the tag and the ISO text, and unpacking reverses it. A year before 0 is written
// with a sign and six digits, as in -000044.
TEST(DateValues, PackAndUnpack) {
  const auto d = *kd::civil::Date::make(-44, 3, 15);
  const kc::CustomValue v = kd::date::pack_date(d);
  EXPECT_EQ(v.type_tag, "jdate");
  EXPECT_EQ(v.payload, "-000044-03-15");
  // The first dereference is for the tag match, the second for the parsed payload.
  EXPECT_EQ(**kd::date::unpack_date(v), d);
  // The tag is compared with regard to case. A foreign tag gives an empty outer value, not a parse
  // error.
  EXPECT_FALSE(kd::date::unpack_date({"JDATE", "2024-02-29"}).has_value());
}

// An empty pattern means the strict ISO form, so 2024-2-29 is refused there. With a pattern the
// whole text must be used up, a weekday has to agree with the date (2024-02-29 was a Thursday),
// and an impossible day is refused rather than clamped.
TEST(DateValues, ParseWithPattern) {
  const kd::DateHandler h;
  struct Case {
    const char* text;
    const char* pattern;
    const char* payload;  // nullptr: none
  };
  const Case cases[] = {
      {"29/02/2024", "%d/%m/%Y", "2024-02-29"},
      {"2024-02-29", "", "2024-02-29"},
      {"2024-2-29", "", nullptr},
      {"Thu 2024-02-29", "%a %Y-%m-%d", "2024-02-29"},
      {"Mon 2024-02-29", "%a %Y-%m-%d", nullptr},
      {"29/02/2024 extra", "%d/%m/%Y", nullptr},
      {"31/02/2024", "%d/%m/%Y", nullptr},
  };
  for (const Case& c : cases) {
    const auto v = h.parse_with(c.text, c.pattern);
    if (c.payload == nullptr) {
      EXPECT_EQ(v, std::nullopt) << c.text;
    } else {
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_EQ(v->payload, c.payload);
      EXPECT_EQ(v->type_tag, "jdate");
    }
  }
}

}  // namespace
