// Cell ids to store positions.
#include <gtest/gtest.h>

#include "store/coords.hpp"

namespace tabrin::coords {
namespace {

using korel_core::Position;

TEST(FromCellId, ConvertsOrRefuses) {
  struct Case {
    std::string_view id;
    std::optional<Position> expected;
  };
  const Case cases[] = {
      {"A1", Position{0, 0}},
      {"B3", Position{2, 1}},
      {"Z1000", Position{999, 25}},
      {"AA10", Position{9, 26}},
      {"AB12", Position{11, 27}},
      {"A007", Position{6, 0}},
      {"A4294967295", Position{4294967294u, 0}},
      // Letters read in either case.
      {"a1", Position{0, 0}},
      {"aB12", Position{11, 27}},
      {"A0", std::nullopt},
      {"A00", std::nullopt},
      {"12", std::nullopt},
      {"A", std::nullopt},
      {"", std::nullopt},
      {"A1:B2", std::nullopt},
      {"A1 ", std::nullopt},
      // Only letters make a column.
      {"A-1", std::nullopt},
      {"A$1", std::nullopt},
      {"\xc3\x9f"
       "1",
       std::nullopt},
      {"A4294967296", std::nullopt},
      {"A99999999999999999999", std::nullopt},
      {"@1", std::nullopt},
      // MWLQKWU is column number 4294967295, the last that fits 32 bits.
      {"MWLQKWU1", Position{0, 4294967294u}},
      {"MWLQKWV1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(from_cell_id(c.id), c.expected);
  }
}

TEST(FromCellId, LongColumnPartIsRefusedInsteadOfWrapping) {
  // A wrapped or saturated reading would name some other, existing column.
  EXPECT_EQ(from_cell_id("ZZZZZZZZZZZZ1"), std::nullopt);
}

}  // namespace
}  // namespace tabrin::coords
