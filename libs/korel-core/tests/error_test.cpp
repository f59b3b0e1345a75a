// Error display texts and their reading back.
#include "korel_core/error.hpp"

#include <gtest/gtest.h>

namespace korel_core {
namespace {

using K = FormulaError::Kind;

// The texts are matched exactly and with regard to case, so "#n/a" and "#REF! " with a trailing
// space both end up as plain messages. "#CIRCULAR!" is looser: trailing white space, even U+3000,
// is accepted, but further words turn the whole text into a message. After "#VALUE!" and "#SIZE!"
// the rest becomes the message, with leading white space dropped and trailing kept, so "#VALUE!  x
// " gives "x  ".
TEST(FormulaError, FromText) {
  struct Case {
    std::string text;
    K kind;
    // No message and an empty message are different results: "#VALUE!" expects nullopt, "#VALUE!"
    // followed by blanks expects "".
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"#DIV/0!", K::DivZero, {}},
      {"#REF!", K::Ref, {}},
      {"#NAME?", K::Name, {}},
      {"#SPILL!", K::Spill, {}},
      {"#LOADING!", K::Loading, {}},
      {"#N/A", K::NotAvailable, {}},
      {"#CIRCULAR!", K::Circular, {}},
      {"#CIRCULAR!  ", K::Circular, {}},
      {"#CIRCULAR!\u3000", K::Circular, {}},
      {"#CIRCULAR! Cycle detected involving: A1", K::Message,
       "#CIRCULAR! Cycle detected involving: A1"},
      {"#VALUE!", K::Value, {}},
      {"#VALUE! bad input", K::Value, "bad input"},
      {"#VALUE!bad", K::Value, "bad"},
      {"#VALUE!  x  ", K::Value, "x  "},
      {"#VALUE!\u00a0x", K::Value, "x"},
      {"#VALUE!   ", K::Value, ""},
      {"#SIZE!", K::Size, {}},
      {"#SIZE! too big", K::Size, "too big"},
      {"#n/a", K::Message, "#n/a"},
      {"#REF! ", K::Message, "#REF! "},
      {"", K::Message, ""},
      {"plain failure", K::Message, "plain failure"},
  };
  for (const Case& c : cases) {
    FormulaError e = FormulaError::from_text(c.text);
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    EXPECT_EQ(e.message_text(), c.message) << c.text;
  }
}

TEST(FormulaError, DisplayRoundTrips) {
  const FormulaError errors[] = {
      FormulaError::div_zero(), FormulaError::ref(),      FormulaError::name(),
      FormulaError::spill(),    FormulaError::loading(),  FormulaError::not_available(),
      FormulaError::circular(), FormulaError::value(),    FormulaError::value("bad input"),
      FormulaError::size(),     FormulaError::size("big")};
  for (const FormulaError& e : errors) {
    EXPECT_EQ(FormulaError::from_text(e.to_string()), e) << e.to_string();
    // The text without a message is the display text, made without a string.
    const bool has_message = e.message_text() && !e.message_text()->empty();
    EXPECT_EQ(e.fixed_text(),
              has_message ? std::nullopt : std::optional<std::string_view>(e.to_string()))
        << e.to_string();
  }
  // A message that happens to spell an error code stays a message, so it has no fixed text
  // although ref() displays the same characters.
  EXPECT_EQ(FormulaError::message("#REF!").fixed_text(), std::nullopt);
  // An empty message leaves no trace in the display, so this error cannot come back from its text
  // and is missing from the list above.
  EXPECT_EQ(FormulaError::value("").to_string(), "#VALUE!");
  EXPECT_EQ(FormulaError::from_text("#VALUE!bad").to_string(), "#VALUE! bad");
  EXPECT_EQ(FormulaError::message("anything").to_string(), "anything");
}

TEST(SheetError, CycleListsSortedIds) {
  // The ids are sorted as text, not by row number, which puts A10 before A2.
  SheetError e = SheetError::cycle({"B1", "A1", "A2", "A10"});
  EXPECT_EQ(e.to_string(), "#CIRCULAR! Cycle detected involving: A1, A10, A2, B1");
  EXPECT_EQ(FormulaError::from_text(e.to_string()).kind(), K::Message);
  EXPECT_EQ(SheetError::parse("oops").to_string(), "oops");
  EXPECT_EQ(SheetError::eval("later").to_string(), "later");
}

}  // namespace
}  // namespace korel_core
