// Search with wrap-around, visual selections, the data region and the
// selection statistics: the number reader and the statistics text alone,
// then the App operations over an in-memory workbook.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/stats.hpp"

namespace tabrin::app {
namespace {

// Each row pairs a text with the value wanted, or with nullopt where the reader must refuse it.
// Blanks are not trimmed, so " 1" and "1 " are refused, and an exponent needs digits: "1e3" reads
// as 1000 but "1e+" as nothing.
TEST(StatNumbers, ReadsThePlainDecimalSyntaxOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // Out-of-range magnitudes are still numbers: 1e400 exceeds a double and reads as infinity,
  // 1e-400 is too small and reads as 0.
  const std::vector<Case> cases = {
      {"1", 1},
      {"-2.5", -2.5},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2e+1", 20},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"0.0", 0},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,000", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"abc", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"$5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_stat_number(c.text);
    // Once this holds, both optionals are set or both are empty, so testing `got` alone makes
    // `*c.want` valid below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "'" << c.text << "'";
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
  // NaN never equals itself, so these spellings cannot sit in the table above and are tested with
  // isnan.
  for (std::string nan : {"nan", "NaN", "-nan", "+NAN"}) {
    auto got = read_stat_number(nan);
    ASSERT_TRUE(got) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
}

TEST(StatNumbers, ShortestDecimalWithoutExponent) {
  struct Case {
    double v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {3, "3"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.v), c.want);
  // The smallest positive double is written out in full: "0." is 2 characters, then 323 zeros,
  // then the digit 5, 326 in all.
  EXPECT_EQ(shortest_decimal(5e-324).size(), 2 + 323 + 1u);
}

TEST(StatsText, CountsCellsAndSummarisesValues) {
  struct Case {
    std::vector<std::string> texts;  // "" is an empty cell
    std::string want;
  };
  // Count takes in every cell, the other figures only the numbers: 1, 2, a text and an empty cell
  // give Count 4 but Mean 3/2 = 1.50. NaN spoils Sum and Mean yet leaves Min and Max alone, so a
  // lone NaN shows inf and -inf.
  const std::vector<Case> cases = {
      {{"1", "2", "text", ""}, "Count: 4  Sum: 3  Min: 1  Max: 2  Mean: 1.50"},
      {{"", "abc"}, "Count: 2"},
      {{"NaN"}, "Count: 1  Sum: NaN  Min: inf  Max: -inf  Mean: NaN"},
      {{"inf", "1"}, "Count: 2  Sum: inf  Min: 1  Max: inf  Mean: inf"},
      {{"inf", "-inf"}, "Count: 2  Sum: NaN  Min: -inf  Max: inf  Mean: NaN"},
      {{"-inf", "NaN", "2"}, "Count: 3  Sum: NaN  Min: -inf  Max: 2  Mean: NaN"},
      {{"-0"}, "Count: 1  Sum: -0  Min: -0  Max: -0  Mean: -0.00"},
      {{"0.1", "0.2"}, "Count: 2  Sum: 0.30000000000000004  Min: 0.1  Max: 0.2  Mean: 0.15"},
  };
  for (const auto& c : cases) {
    StatsAccumulator acc;
    for (const auto& t : c.texts) acc.add(t);
    EXPECT_EQ(acc.text(), c.want);
  }
  StatsAccumulator empty;
  // Adds 1000 empty cells in one call. With no number among them the text stops after Count.
  empty.add_empty(1000);
  EXPECT_EQ(empty.text(), "Count: 1000");
}

}  // namespace
}  // namespace tabrin::app
