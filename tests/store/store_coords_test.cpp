// The kept sheet's cell ids against the engine's.
#include <gtest/gtest.h>

#include "korel_core/a1.hpp"
#include "store/kept_sheet.hpp"

namespace tabrin::store {
namespace {

using korel_core::Position;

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
      EXPECT_EQ(korel_core::a1::parse_cell_id(*kept::cell_id_of(pos)), pos);
    }
  }
  EXPECT_EQ(kept::cell_id_of({0, 701}), "ZZ1");
  EXPECT_EQ(kept::cell_id_of({999, 26}), "AA1000");
  EXPECT_EQ(kept::cell_id_of({0, 4294967295u}), std::nullopt);
}

}  // namespace
}  // namespace tabrin::store
