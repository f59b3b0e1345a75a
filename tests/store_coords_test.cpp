// Cell ids to store positions.
#include <gtest/gtest.h>

#include "store/coords.hpp"

namespace tabrin::coords {
namespace {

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
      // Lower case is not folded: 'a' wraps to 33.
      {"a1", Position{0, 32}},
      {"A0", std::nullopt},
      {"A00", std::nullopt},
      {"12", std::nullopt},
      {"A", std::nullopt},
      {"", std::nullopt},
      {"A1:B2", std::nullopt},
      {"A1 ", std::nullopt},
      // The column part is not checked: "A-" folds to 1 * 26 + 237.
      {"A-1", Position{0, 262}},
      {"A4294967296", std::nullopt},
      {"A99999999999999999999", std::nullopt},
      // '@' counts 0, so the column number would be 0: there is no such column.
      {"@1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(from_cell_id(c.id), c.expected);
  }
}

TEST(FromCellId, LongColumnPartSaturatesInsteadOfWrapping) {
  const auto pos = from_cell_id("ZZZZZZZZZZZZ1");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->col, 4294967294u);
  EXPECT_EQ(pos->row, 0u);
}

}  // namespace
}  // namespace tabrin::coords
