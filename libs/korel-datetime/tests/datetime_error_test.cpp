// The error conventions of the date/time functions.
#include <gtest/gtest.h>

#include "civil/date.hpp"
#include "civil/error.hpp"
#include "civil/iso.hpp"
#include "korel_datetime/error.hpp"

namespace civil = korel_datetime::civil;
namespace error = korel_datetime::error;
using korel_core::FormulaError;

namespace {

// Of the three kinds of error, only a range error gets the "out of range: " prefix. The others
// keep their message word for word, and all of them become value errors.
TEST(DatetimeError, RangeErrorsArePrefixed) {
  struct Case {
    civil::Error error;
    const char* message;
  };
  const Case cases[] = {
      {civil::Error::range("year 10000 is not in -9999..=9999"),
       "out of range: year 10000 is not in -9999..=9999"},
      {civil::Error::other("invalid date \"x\": expected a four-digit year"),
       "invalid date \"x\": expected a four-digit year"},
      {civil::Error::ambiguous("2024-03-10T02:30:00 does not exist in America/New_York"),
       "2024-03-10T02:30:00 does not exist in America/New_York"},
      {civil::Error::other(""), ""},
  };
  for (const Case& c : cases) {
    const FormulaError e = error::map_datetime_err(c.error);
    EXPECT_EQ(e.kind(), FormulaError::Kind::Value);
    // An empty message must still be present as text, as the last row needs, so presence is
    // asserted before the text is read.
    ASSERT_TRUE(e.message_text().has_value());
    EXPECT_EQ(*e.message_text(), c.message);
    // Comparing whole errors shows that the mapped one equals a value error built directly from
    // the same message.
    EXPECT_EQ(e, FormulaError::value(c.message));
  }
}

// These errors come from real failures, not from hand-made values. An impossible day is a range
// error and gets the prefix; text of the wrong form is not and gets none. The upper limit 28 in
// the first message follows from 2023 not being a leap year.
TEST(DatetimeError, ErrorsOfTheLayerKeepTheirKind) {
  auto d = civil::Date::make(2023, 2, 29);
  ASSERT_FALSE(d);
  EXPECT_EQ(*error::map_datetime_err(d.error()).message_text(),
            "out of range: day 29 is not in 1..=28 for 2023-02");
  auto text = civil::parse_date("2024/02/29");
  ASSERT_FALSE(text);
  EXPECT_EQ(*error::map_datetime_err(text.error()).message_text(),
            "invalid date \"2024/02/29\": expected \"-\" after the year");
}

// Two families are told apart by how they print. Value errors get "#VALUE! " in front, while an
// operand error is a plain message and prints without it.
TEST(DatetimeError, ErrorTexts) {
  EXPECT_EQ(
      error::map_datetime_err(civil::Error::range("year 10000 is not in -9999..=9999")).to_string(),
      "#VALUE! out of range: year 10000 is not in -9999..=9999");
  EXPECT_EQ(error::map_datetime_err(civil::Error::other("bad")).to_string(), "#VALUE! bad");
  // The helper adds nothing to the text, so the caller must supply the function's name and the
  // argument's number itself.
  EXPECT_EQ(error::value_error("PARSE_DATE: arg #1 must be a string"),
            FormulaError::value("PARSE_DATE: arg #1 must be a string"));
  EXPECT_EQ(error::value_error("PARSE_DATE: arg #1 must be a string").to_string(),
            "#VALUE! PARSE_DATE: arg #1 must be a string");
  // An operator passes the date/time layer's words on as they are.
  EXPECT_EQ(error::operand_error("day 30 is not in 1..=29"),
            FormulaError::message("day 30 is not in 1..=29"));
  // The same words passed through value_error would print with the "#VALUE! " prefix.
  EXPECT_EQ(error::operand_error("day 30 is not in 1..=29").to_string(), "day 30 is not in 1..=29");
}

}  // namespace
