// A cell's text in its column: texts cut with "…", numbers shortened by
// their decimals, else in scientific form, else shown as "#", values of a
// chosen form whole or "#".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/cell_text.hpp"

namespace tabrin::ui {
namespace {

struct Case {
  std::string shown;
  std::uint16_t width;
  std::string expected;
};

void check(CellShape shape, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(cell_text(c.shown, c.width, shape), c.expected) << c.shown << " at " << c.width;
  }
}

TEST(CellText, NumbersLoseDecimalsThenTakeScientificFormOrFillTheCell) {
  check(CellShape::Number,
        {
            // Fits: at most width - 1 characters, one at width 1.
            {"12345678901", 12, "12345678901"},
            {"5", 1, "5"},
            {"-5", 3, "-5"},
            // Fewer decimals, rounded, trailing zeros gone.
            {"0.30000000000000004", 12, "0.3"},
            {"3.14159265358979", 12, "3.141592654"},
            {"-3.14159265358979", 12, "-3.14159265"},
            {"2.5", 2, "3"},
            {"-2.5", 3, "-3"},
            {"0.7", 1, "1"},
            {"1.005", 5, "1.01"},  // the digits shown are rounded, not the double
            {"9.96", 4, "10"},     // a carry that lengthens the whole part
            {"99.96", 4, "100"},
            {"999.96", 4, "####"},
            {"0.000123", 7, "0.0001"},
            {"0.00096", 6, "0.001"},
            {"12345.678", 6, "12346"},
            {".56", 3, ".6"},
            {"+1.25", 5, "+1.3"},
            // The integer part does not fit: scientific form, as many
            // significant digits as fit, rounded on the digits.
            {"1234567890123", 11, "1.2346E+12"},
            {"1234567890123", 12, "1.23457E+12"},
            {"1152921504606846976", 11, "1.1529E+18"},
            {"-1152921504606846976", 11, "-1.153E+18"},
            {"+1152921504606846976", 7, "+1E+18"},
            {"100000000000000000000", 12, "1E+20"},
            {"123456789", 7, "1.2E+8"},
            {"123456789", 6, "1E+8"},
            {"150000000", 7, "1.5E+8"},
            {"150000000", 6, "2E+8"},
            {"9999990000000", 11, "1E+13"},  // a carry into the exponent
            {"9999990000000", 12, "9.99999E+12"},
            {"1199999", 7,
             "1.2E+6"},  // a carry inside the digits
                         // A carry that lengthens the exponent, and one that shortens it.
            {"96" + std::string(98, '0'), 7, "1E+100"},
            {"96" + std::string(98, '0'), 6, "######"},
            {"0.00000000096", 5, "1E-9"},
            // Not even one digit fits.
            {"123456789", 4, "####"},
            {"12", 1, "#"},
            {"-5", 1, "#"},
            // Rounding leaves only zeros: never a zero for a number that is
            // none, but its scientific form when that fits.
            {"-0.00000012", 8, "-1.2E-7"},
            {"-0.000000125", 8, "-1.3E-7"},
            {"0.00096", 5, "1E-3"},
            {"0.000123", 6, "1E-4"},
            {"-0.000123", 4, "####"},
            {"0.000123", 4, "####"},
            {"0.3", 1, "#"},
            {"0.04", 3, "###"},
            {"0.00096", 4, "####"},
            // A zero may show as one.
            {"0.000000", 3, "0"},
            // An exponent stays; the digits before it shorten.
            {"1.2345678901234E+20", 12, "1.23457E+20"},
            {"-1.25e-7", 8, "-1.3e-7"},
            {"1.5E+20", 6, "2E+20"},
            {"1.5E+20", 5, "#####"},
            {"12E+200", 6, "######"},
            {"12E+200", 7, "1E+201"},
            {"123456E+5", 9, "1.23E+10"},
            {"0.0001e-3", 6, "1E-7"},
            // Not finite: nothing to shorten.
            {"-inf", 4, "####"},
            {"inf", 4, "inf"},
        });
}

TEST(CellText, ValuesOfAChosenFormShowWholeOrFillTheCell) {
  check(CellShape::Whole, {
                              {"$1,234.50", 10, "$1,234.50"},
                              {"$1,234.50", 9, "#########"},
                              {"12.5%", 5, "#####"},
                              {"2024-01-05", 11, "2024-01-05"},
                              {"2024-01-05", 10, "##########"},
                              {"März 2024", 8, "########"},
                              {"12:30", 1, "#"},
                          });
}

TEST(CellText, TextsAreCutWithAnEllipsis) {
  check(CellShape::Text, {
                             {"abcdefghijk", 12, "abcdefghijk"},
                             {"abcdefghijkl", 12, "abcdefghij…"},
                             {"àéîõü", 4, "àé…"},
                             {"abc", 1, "a"},
                             {"ab", 2, "…"},
                             {"FALSE", 5, "FAL…"},
                             {"", 1, ""},
                         });
}

TEST(CellText, ShorterNumberTakesOnlyFiniteNumbers) {
  EXPECT_EQ(shorter_number("12.5", 10), "12.5");
  EXPECT_EQ(shorter_number("12.5", 2), "13");
  EXPECT_EQ(shorter_number("nan", 10), std::nullopt);
  EXPECT_EQ(shorter_number("12 apples", 20), std::nullopt);
  EXPECT_EQ(shorter_number("", 5), std::nullopt);
  // A fraction of hundreds of digits costs no more than its room.
  EXPECT_EQ(shorter_number("0." + std::string(300, '3'), 6), "0.3333");
}

}  // namespace
}  // namespace tabrin::ui
