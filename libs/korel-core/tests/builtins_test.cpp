// Tests of the built-in table's names and their exact, case-sensitive lookup.
#include "korel_core/builtins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korel_core {
namespace {

// The order is fixed because lookup_builtin answers with a row index: moving a row would change
// the meaning of the numbers in the Lookup test.
TEST(BuiltinNames, TableOrder) {
  const std::vector<std::string_view> expected = {
      "SUM", "AVERAGE", "MIN",   "MAX",      "COUNT",     "ABS",    "ROUND", "IF",     "CONCAT",
      "LEN", "UPPER",   "LOWER", "SEQUENCE", "TRANSPOSE", "FILTER", "SORT",  "UNIQUE",
  };
  // Must stop the test on a mismatch, since the loop indexes the table up to the expected size.
  ASSERT_EQ(BUILTIN_FUNCTIONS.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(BUILTIN_FUNCTIONS[i].name, expected[i]);
    // Row 1, AVERAGE, is the one row with aliases.
    EXPECT_EQ(BUILTIN_FUNCTIONS[i].aliases.size(), i == 1 ? 2u : 0u) << expected[i];
  }
  EXPECT_EQ(BUILTIN_FUNCTIONS[1].aliases[0], "MEAN");
  EXPECT_EQ(BUILTIN_FUNCTIONS[1].aliases[1], "AVG");
}

// An alias gives the row of its main name, so MEAN and AVG both give 1. The last case is four
// bytes long with a zero byte at the end; a comparison that stopped at the zero would wrongly find
// SUM.
TEST(BuiltinNames, Lookup) {
  struct Case {
    std::string name;
    std::optional<std::size_t> row;
  };
  const std::vector<Case> cases = {
      {"SUM", 0},
      {"AVERAGE", 1},
      {"MEAN", 1},
      {"AVG", 1},
      {"MIN", 2},
      {"COUNT", 4},
      {"IF", 7},
      {"UNIQUE", 16},
      {"SEQUENCE", 12},
      {"sum", std::nullopt},
      {"Avg", std::nullopt},
      {"HYPERLINK", std::nullopt},
      {"SUMX", std::nullopt},
      {"SU", std::nullopt},
      {"", std::nullopt},
      {"SUM ", std::nullopt},
      {std::string("SUM\0", 4), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(builtins::lookup_builtin(c.name), c.row) << c.name;
  // Each name must lead back to its own row, which also rules out a name repeated further down the
  // table.
  for (std::size_t i = 0; i < BUILTIN_FUNCTIONS.size(); ++i) {
    EXPECT_EQ(builtins::lookup_builtin(BUILTIN_FUNCTIONS[i].name), i);
  }
}

}  // namespace
}  // namespace korel_core
