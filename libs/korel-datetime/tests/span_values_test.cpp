// Span values through a real engine sheet: the literal gate and the friendly
// display, comparison measured from 1970-01-01, span sums and differences,
// span times number with its two messages, and the differences of two
// dates, times, date-times and zoned values that the span handler answers.
#include <gtest/gtest.h>

#include "civil/span.hpp"
#include "dt_sheet.hpp"
#include "korel_datetime/span.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Follows span values from typed text to display, comparison and arithmetic. The table tests put
// operands in column A and a formula in B1 of a new sheet for each row, then look at the tag and
// payload, so no row can affect another. Calls made directly on the handler and the span functions
// cover what a sheet would hide: a pair the handler declines, and which of two faults is reported
// first.
TEST(SpanValues, LiteralGateAndFriendlyDisplay) {
  struct Case {
    const char* text;
    const char* payload;  // nullptr: no span
    const char* shown;
  };
  // The ISO form may be in lower case, but the friendly form may not be in upper case: "p1d" is a
  // span and "1D" stays text. "1e5" is taken as a number and shown as 100000.
  const Case cases[] = {
      {"90m", "PT90M", "90m"},
      {"2w", "P2W", "2w"},
      {"1d 12h", "P1DT12H", "1d 12h"},
      {"-P1D", "-P1D", "1d ago"},
      {"PT0S", "PT0S", "0s"},
      {"PT1.5S", "PT1.5S", "1s 500ms"},
      {"P1D", "P1D", "1d"},
      {"+P1D", "P1D", "1d"},
      {"p1d", "P1D", "1d"},
      {"3y", "P3Y", "3y"},
      {"-PT5M", "-PT5M", "5m ago"},
      {"P1Y2M3W4D", "P1Y2M3W4D", "1y 2mo 3w 4d"},
      {"42", nullptr, "42"},
      {"1D", nullptr, "1D"},
      {"1e5", nullptr, "100000"},
      {"x1d", nullptr, "x1d"},
      {"5 apples", nullptr, "5 apples"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.text}});
    if (c.payload == nullptr) {
      // The other rows may hold a number or plain text, so only the absence of a span is checked.
      EXPECT_NE(s.tag("A1"), "jspan") << c.text;
    } else {
      EXPECT_EQ(s.tag("A1"), "jspan") << c.text;
      EXPECT_EQ(s.payload("A1"), c.payload) << c.text;
    }
    EXPECT_EQ(s.shown("A1"), c.shown) << c.text;
  }
  const kd::SpanHandler h;
  // A payload that cannot be read is displayed as it stands. Editing gets the stored ISO text
  // rather than the friendly form, and a span never counts as a number.
  EXPECT_EQ(h.display({"jspan", "forever"}), "forever");
  EXPECT_EQ(h.edit_repr({"jspan", "P1DT12H"}), "P1DT12H");
  EXPECT_EQ(h.as_number({"jspan", "P1D"}), std::nullopt);
  // 12:30 is a time, not a span.
  DtSheet s;
  s.set({{"A1", "12:30"}});
  EXPECT_EQ(s.tag("A1"), "jtime");
}

TEST(SpanValues, ComparedFrom1970) {
  struct Case {
    const char* a;
    const char* op;
    const char* b;
    bool result;
  };
  // Each span is measured from 1970-01-01: a month is January with 31 days, a year has 365 days
  // because 1970 is no leap year, and a day is 24 hours.
  const Case cases[] = {
      {"P1M", "=", "P31D", true},     {"P1M", ">", "P30D", true},      {"P1Y", "=", "P365D", true},
      {"P1D", "=", "PT24H", true},    {"P1D", "<>", "PT24H", false},   {"-P1D", "<", "PT0S", true},
      {"90m", "<=", "PT1H30M", true}, {"PT1S", ">=", "PT1.5S", false},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.a}, {"A2", c.b}, {"B1", std::string("=A1") + c.op + "A2"}});
    EXPECT_EQ(s.value("B1"), kc::CellValue::boolean(c.result)) << c.a << c.op << c.b;
  }
  DtSheet s;
  // Nine thousand years from 1970 would end in 10970, past the last four-digit year, so the
  // comparison gives an error and not FALSE.
  s.set({{"A1", "P9000Y"}, {"A2", "P1D"}, {"B1", "=A1>A2"}});
  EXPECT_TRUE(s.value("B1").is_error());
}

TEST(SpanValues, SpanArithmetic) {
  struct Case {
    const char* a;
    const char* formula;
    const char* b;
    const char* payload;
  };
  // Sums are balanced up to the largest unit of the two operands: 50 and 20 minutes stay 70
  // minutes, an hour plus 90 minutes is PT2H30M, and a day plus 25 hours is P2DT1H. Products scale
  // each unit without carrying, so twice 50 minutes is PT100M. TRUE counts as 1 and the text "2"
  // as the number 2.
  const Case cases[] = {
      {"PT50M", "=A1+A2", "PT20M", "PT70M"}, {"PT1H", "=A1+A2", "PT90M", "PT2H30M"},
      {"P1D", "=A1+A2", "PT25H", "P2DT1H"},  {"P1D", "=A1-A2", "P1D", "PT0S"},
      {"PT50M", "=A1*2", "", "PT100M"},      {"P1D", "=3*A1", "", "P3D"},
      {"P1D", "=A1*-1", "", "-P1D"},         {"P1D", "=A1*0", "", "PT0S"},
      {"P1D", "=A1*TRUE", "", "P1D"},        {"P1D", "=A1*A2", "=\"2\"", "P2D"},
      {"-P2D", "=A1*-2", "", "P4D"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    std::vector<std::pair<std::string, std::string>> cells = {{"A1", c.a}};
    // An empty second operand means that the formula uses A1 alone, and A2 is left unset.
    if (*c.b != '\0') cells.emplace_back("A2", c.b);
    cells.emplace_back("B1", c.formula);
    s.set(cells);
    EXPECT_EQ(s.tag("B1"), "jspan") << c.a << c.formula << c.b << " " << s.shown("B1");
    EXPECT_EQ(s.payload("B1"), c.payload) << c.a << c.formula << c.b;
  }
}

TEST(SpanValues, SpanTimesNumberMessages) {
  const std::string not_a_number = "#VALUE! span * value: scalar must be a number";
  const std::string not_whole =
      "#VALUE! span * value: scalar must be a whole number (fractional scaling not supported in "
      "v1)";
  DtSheet s;
  // C9 is blank, and a blank is refused as a scalar instead of counting as zero. A3 holds a date,
  // which is no scalar either. B5 uses a whole number but asks for 20000 years, more than a span
  // can hold.
  s.set({{"A1", "P1D"},
         {"B1", "=A1*1.5"},
         {"B2", "=A1*C9"},
         {"B3", "=A1*A3"},
         {"A3", "2024-01-01"},
         {"A4", "P1Y"},
         {"B5", "=A4*20000"},
         {"B6", "=A1*\"x\""}});
  EXPECT_EQ(s.shown("B1"), not_whole);
  EXPECT_EQ(s.shown("B2"), not_a_number);
  EXPECT_EQ(s.shown("B3"), not_a_number);
  EXPECT_EQ(s.shown("B6"), not_a_number);
  EXPECT_TRUE(s.value("B5").is_error());
  // The scalar passed its test here, so the fault lies in the product and must not appear as a
  // #VALUE! error.
  EXPECT_FALSE(s.shown("B5").starts_with("#VALUE!")) << s.shown("B5");

  // The scalar is tested before the span is read.
  const auto r = kd::span::span_times_number({"jspan", "broken"}, kc::CellValue::number(0.5));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), not_whole);
  // With a whole factor the scalar test passes, and the unreadable payload is what makes the call
  // fail.
  EXPECT_FALSE(kd::span::span_times_number({"jspan", "broken"}, kc::CellValue::number(2)));
  // Saturation: the most negative factor has no magnitude.
  EXPECT_FALSE(kd::span::span_times_number({"jspan", "PT1S"}, kc::CellValue::number(-1e300)));
}

TEST(SpanValues, DifferencesOfOneTag) {
  struct Case {
    const char* a;
    const char* b;
    const char* payload;
  };
  // Dates differ in days: January's 31 and February's 28 make P59D. Times do not wrap, so 01:00
  // minus 23:00 is -PT22H. Date-times give days and hours, but zoned values give elapsed hours
  // only: noon to noon in New York is 23 hours across the March change and 25 across the November
  // one. The Berlin and UTC values are the same instant, hence PT0S.
  const Case cases[] = {
      {"1970-03-01", "1970-01-01", "P59D"},
      {"1970-01-01", "1970-03-01", "-P59D"},
      {"2024-02-29", "2024-02-29", "PT0S"},
      {"01:00", "23:00", "-PT22H"},
      {"12:00:00.25", "10:30", "PT1H30M0.25S"},
      {"2024-03-02T02:00:00", "2024-03-01T00:00:00", "P1DT2H"},
      {"2024-01-02T12:00:00+00:00[UTC]", "2024-01-01T12:00:00+00:00[UTC]", "PT24H"},
      {"2024-03-10T12:00:00-04:00[America/New_York]", "2024-03-09T12:00:00-05:00[America/New_York]",
       "PT23H"},
      {"2024-11-03T12:00:00-05:00[America/New_York]", "2024-11-02T12:00:00-04:00[America/New_York]",
       "PT25H"},
      {"2024-01-01T01:00:00+01:00[Europe/Berlin]", "2024-01-01T00:00:00+00:00[UTC]", "PT0S"},
  };
  for (const Case& c : cases) {
    DtSheet s;
    s.set({{"A1", c.a}, {"A2", c.b}, {"B1", "=A1-A2"}});
    EXPECT_EQ(s.tag("B1"), "jspan") << c.a << " - " << c.b << ": " << s.shown("B1");
    EXPECT_EQ(s.payload("B1"), c.payload) << c.a << " - " << c.b;
  }
}

TEST(SpanValues, DeclinesPairsItDoesNotKnow) {
  const kd::SpanHandler h;
  using BO = kc::BinaryOperator;
  const auto span = kc::CellValue::custom("jspan", "P1D");
  const auto date = kc::CellValue::custom("jdate", "2024-01-01");
  const auto tz = kc::CellValue::custom("jtimezone", "UTC");
  const auto link = kc::CellValue::custom("hyperlink",
                                          "http://a\x1f"
                                          "a");
  // An empty result means that the handler leaves the pair alone, which differs from returning an
  // error: an error would be a present result and fail these checks.
  EXPECT_FALSE(h.binary_op(BO::Multiply, span, span));
  EXPECT_FALSE(h.binary_op(BO::Divide, span, kc::CellValue::number(2)));
  EXPECT_FALSE(h.binary_op(BO::Add, span, date));
  EXPECT_FALSE(h.binary_op(BO::Subtract, span, date));
  EXPECT_FALSE(h.binary_op(BO::Add, span, kc::CellValue::number(1)));
  EXPECT_FALSE(h.binary_op(BO::Concat, span, span));
  EXPECT_FALSE(h.binary_op(BO::Subtract, tz, tz));
  // An equal tag on both sides is not enough for a difference: time zones and hyperlinks are
  // declined, and so is a date minus a date-time.
  EXPECT_FALSE(h.binary_op(BO::Subtract, link, link));
  EXPECT_FALSE(h.binary_op(BO::Add, date, date));
  EXPECT_FALSE(
      h.binary_op(BO::Subtract, date, kc::CellValue::custom("jdatetime", "2024-01-01T00:00:00")));
  EXPECT_FALSE(h.compare(kc::CompareOperator::Equal, span, date));

  // The left operand's error comes first.
  const auto r = kd::span::span_combine({"jspan", "bad-left"}, {"jspan", "bad-right"}, false);
  ASSERT_FALSE(r.has_value());
  // Both payloads are unreadable, so matching the message for "bad-left" shows which one was
  // reported.
  EXPECT_EQ(r.error().to_string(), kd::span::unpack_span({"jspan", "bad-left"})->error());
}

}  // namespace
