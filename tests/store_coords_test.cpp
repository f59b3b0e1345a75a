// Cell ids to store positions.
#include <gtest/gtest.h>

#include "store/coords.hpp"
#include "store/kept_sheet.hpp"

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

TEST(CellIdOf, WritesTheEnginesIdOrNone) {
  // Around each change of the id's length: one and two letters, the first
  // three-letter column, and rows up to the last.
  const std::uint32_t cols[] = {0,   1,   25,  26,  27,    51,    52,
                                675, 701, 702, 703, 18277, 18278, 4294967294u};
  const std::uint32_t rows[] = {0, 8, 9, 999, 4294967293u, 4294967294u};
  for (const std::uint32_t col : cols) {
    for (const std::uint32_t row : rows) {
      const Position pos{row, col};
      SCOPED_TRACE(testing::Message() << row << ", " << col);
      EXPECT_EQ(kept::cell_id_of(pos), korel_core::a1::cell_id(pos));
      EXPECT_EQ(from_cell_id(*kept::cell_id_of(pos)), pos);
    }
  }
  EXPECT_EQ(kept::cell_id_of({0, 701}), "ZZ1");
  EXPECT_EQ(kept::cell_id_of({999, 26}), "AA1000");
  EXPECT_EQ(kept::cell_id_of({0, 4294967295u}), std::nullopt);
}

}  // namespace
}  // namespace tabrin::coords
