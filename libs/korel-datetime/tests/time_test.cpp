// Time values through a real engine sheet: the literal gate and canonical
// payload, the fraction-of-a-day number, clock-order comparisons, and sums
// with spans that wrap around midnight and refuse calendar units.
#include "civil/time.hpp"

#include <gtest/gtest.h>

#include "dt_sheet.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Exercises time values both in a sheet and directly on the handler. A typed text is stored in one
// canonical form, from which number conversion, comparison and span sums all start. Sums stay
// within one day and keep only the clock time, so a span with calendar units is refused with the
// message held in these two constants. The last tests call the handler without a sheet to tell a
// declined pair from an error.
const std::string PLUS_CALENDAR =
    "#VALUE! jtime + jspan: span has calendar units (years/months/weeks/days), which time has "
    "no anchor for";
const std::string MINUS_CALENDAR =
    "#VALUE! jtime - jspan: span has calendar units (years/months/weeks/days), which time has "
    "no anchor for";

TEST(TimeValues, LiteralGateAndCanonicalPayload) {
  struct Case {
    const char* text;
    const char* payload;  // nullptr: no time
  };
  // Two digits are required in each field. Missing seconds are filled in and trailing zeros of a
  // fraction dropped, so "12:00:00.500" is stored with .5. Nine fraction digits are the finest
  // that fit.
  const Case cases[] = {
      {"09:30", "09:30:00"},
      {"09:30:15", "09:30:15"},
      {"12:00:00.500", "12:00:00.5"},
      {"23:59:59.999999999", "23:59:59.999999999"},
      {"9:30:00", nullptr},
      {"09:30 PM", nullptr},
      {"09h30", nullptr},
      {"25:00:00", nullptr},
      {"12:61:00", nullptr},
      {"12:00:00.0000000001", nullptr},  // 19 bytes
      {"09:3", nullptr},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.text}});
    if (c.payload == nullptr) {
      // An empty tag means that the cell holds no custom value at all, so the refused text was not
      // picked up by another handler either.
      EXPECT_EQ(s.tag("A1"), "") << c.text;
    } else {
      EXPECT_EQ(s.tag("A1"), "jtime") << c.text;
      EXPECT_EQ(s.payload("A1"), c.payload) << c.text;
      EXPECT_EQ(s.shown("A1"), c.payload) << c.text;
    }
  }
}

TEST(TimeValues, NumberIsTheFractionOfADay) {
  struct Case {
    const char* time;
    double number;
  };
  // Six hours are 6/24 = 0.25. The chosen fractions are exact in binary, so they can be compared
  // for equality.
  const Case cases[] = {{"00:00:00", 0}, {"06:00", 0.25}, {"12:00:00", 0.5}, {"18:00:00", 0.75}};
  for (const Case& c : cases) {
    DtSheet s;
    // Adding zero makes the sheet convert the time to a number without changing it.
    s.set({{"A1", c.time}, {"B1", "=A1+0"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::number(c.number)) << c.time;
  }
  EXPECT_EQ(kd::TimeHandler().as_number({"jtime", "12:00:00x"}), std::nullopt);
}

TEST(TimeValues, SpanSumsWrapAroundMidnight) {
  struct Case {
    const char* time;
    const char* formula;
    const char* span;
    const char* result;
  };
  // Whole days drop out: 23:00 plus 25 hours is 48 hours, hence midnight, and 10:00 minus 11 hours
  // goes back to 23:00. The large spans test the same rule: 175307616 hours are exactly 7304484
  // days, so noon stays noon, and 10518456959 minutes are one minute short of that, giving 11:59.
  const Case cases[] = {
      {"23:30", "=A1+A2", "1h", "00:30:00"},
      {"00:15", "=A1-A2", "30m", "23:45:00"},
      {"23:00", "=A1+A2", "PT25H", "00:00:00"},
      {"23:00", "=A2+A1", "PT25H", "00:00:00"},
      {"12:00", "=A1+A2", "PT24H", "12:00:00"},
      {"00:00", "=A1-A2", "PT0.000000001S", "23:59:59.999999999"},
      {"10:00", "=A1+A2", "-PT11H", "23:00:00"},
      {"10:00", "=A1-A2", "-PT1H30M", "11:30:00"},
      {"12:00", "=A1+A2", "PT175307616H", "12:00:00"},
      {"12:00", "=A1-A2", "PT175307616H", "12:00:00"},
      {"12:00", "=A1+A2", "PT10518456959M", "11:59:00"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.time}, {"A2", c.span}, {"B1", c.formula}});
    EXPECT_EQ(s.tag("B1"), "jtime") << c.time << c.formula << c.span;
    EXPECT_EQ(s.shown("B1"), c.result) << c.time << c.formula << c.span;
  }
}

TEST(TimeValues, CalendarUnitsAreRefusedWithTheirMessage) {
  // A single calendar unit is enough for refusal, even next to an hour as in "-P1DT1H". The sum
  // gives the same message in either order, with jtime named first.
  for (const char* span : {"P1D", "P1W", "P1M", "P1Y", "-P1DT1H"}) {
    DtSheet s;
    s.set({{"A1", "12:00"}, {"A2", span}, {"B1", "=A1+A2"}, {"B2", "=A2+A1"}, {"B3", "=A1-A2"}});
    EXPECT_EQ(s.shown("B1"), PLUS_CALENDAR) << span;
    EXPECT_EQ(s.shown("B2"), PLUS_CALENDAR) << span;
    EXPECT_EQ(s.shown("B3"), MINUS_CALENDAR) << span;
    // The first eight characters are "#VALUE! ", which belong to the display, so the error itself
    // is built without them.
    EXPECT_EQ(s.value("B1"),
              kc::CellValue::error(kc::FormulaError::value(PLUS_CALENDAR.substr(8))));
  }
  EXPECT_EQ(PLUS_CALENDAR.size() - 8, 94u);
}

TEST(TimeValues, ComparisonsInClockOrder) {
  struct Case {
    const char* a;
    const char* op;
    const char* b;
    bool result;
  };
  // Midnight is the start of the day, not its end, so 23:59 is not before 00:00. A difference of
  // one nanosecond is enough to order two times.
  const Case cases[] = {
      {"09:30", "=", "09:30:00", true},
      {"09:30", "<>", "09:30:00", false},
      {"09:30", "<", "09:30:00.000000001", true},
      {"23:59", "<", "00:00", false},
      {"10:00", "<=", "10:00", true},
      {"10:00:01", ">", "10:00", true},
      {"10:00", ">=", "10:00:01", false},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.a}, {"A2", c.b}, {"B1", std::string("=A1") + c.op + "A2"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::boolean(c.result)) << c.a << c.op << c.b;
  }
}

TEST(TimeValues, DeclinesPairsItDoesNotKnow) {
  const kd::TimeHandler h;
  const auto t = kc::CellValue::custom("jtime", "12:00:00");
  const auto span = kc::CellValue::custom("jspan", "PT1H");
  using BO = kc::BinaryOperator;
  // The handler declines a number, yet the sheet answers =A1+0 in the test above, where the time
  // counts as a fraction of a day.
  EXPECT_FALSE(h.binary_op(BO::Add, t, kc::CellValue::number(1)));
  EXPECT_FALSE(h.binary_op(BO::Subtract, span, t));
  // The difference of two times is answered by the span handler, so this one must leave it alone.
  EXPECT_FALSE(h.binary_op(BO::Subtract, t, t));
  EXPECT_FALSE(h.binary_op(BO::Multiply, t, span));
  EXPECT_FALSE(
      h.compare(kc::CompareOperator::Equal, t, kc::CellValue::custom("jdate", "2024-01-01")));
}

TEST(TimeValues, PayloadErrorsComeFirst) {
  const kd::TimeHandler h;
  const auto bad_time = kc::CellValue::custom("jtime", "noon");
  const auto bad_span = kc::CellValue::custom("jspan", "forever");
  const auto r = h.binary_op(kc::BinaryOperator::Add, bad_time, bad_span);
  // The outer result must be present, since the handler does take this pair, and the inner one
  // must hold the error.
  ASSERT_TRUE(r && !r->has_value());
  // Both operands are unreadable, and the message is that of the time, the left operand.
  EXPECT_EQ(r->error().to_string(), kd::time::unpack_time(bad_time.custom_value())->error());
  EXPECT_EQ(h.display(bad_time.custom_value()), "noon");
}

TEST(TimeValues, PackUnpackAndPatterns) {
  // The last argument is in nanoseconds, so this is half a second past midnight.
  const auto t = *kd::civil::Time::make(0, 0, 0, 500'000'000);
  EXPECT_EQ(kd::time::pack_time(t).payload, "00:00:00.5");
  EXPECT_EQ(**kd::time::unpack_time({"jtime", "00:00:00.5"}), t);
  EXPECT_FALSE(kd::time::unpack_time({"jdate", "00:00:00.5"}).has_value());

  const kd::TimeHandler h;
  // An empty pattern falls back to the standard form.
  EXPECT_EQ(h.parse_with("09:30", "")->payload, "09:30:00");
  EXPECT_EQ(h.parse_with("9.30 pm", "%I.%M %p")->payload, "21:30:00");
  // An hour out of range gives no value, and neither does text left over after the pattern is used
  // up, as in the next line.
  EXPECT_EQ(h.parse_with("25:00", "%H:%M"), std::nullopt);
  EXPECT_EQ(h.parse_with("09:30 x", "%H:%M"), std::nullopt);
}

}  // namespace
