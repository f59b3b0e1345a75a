// The A1 module's readings and their overflow rule, as one case table each.
#include "korel_core/a1.hpp"

#include <gtest/gtest.h>

namespace {

using korel_core::Position;
namespace a1 = korel_core::a1;

TEST(A1, ColumnLettersRoundTrip) {
  struct Case {
    std::uint64_t number;
    const char* letters;
  };
  const Case cases[] = {{1, "A"},     {26, "Z"},      {27, "AA"},
                        {52, "AZ"},   {53, "BA"},     {702, "ZZ"},
                        {703, "AAA"}, {16384, "XFD"}, {4294967295u, "MWLQKWU"}};
  for (const Case& c : cases) {
    EXPECT_EQ(a1::column_letters(c.number), c.letters);
    EXPECT_EQ(a1::column_number(c.letters), c.number) << c.letters;
  }
  EXPECT_EQ(a1::column_letters(0), "");
  EXPECT_EQ(a1::col_name(0), "A");
  EXPECT_EQ(a1::col_name(25), "Z");
  EXPECT_EQ(a1::col_name(26), "AA");
  EXPECT_EQ(a1::col_name(4294967295u), "MWLQKWV");
}

TEST(A1, ColumnNumberRefusesWhatIsNotAColumn) {
  for (const char* bad : {"", "A1", "$A", "MWLQKWV", "ZZZZZZZZ", "\xC3\x84"})
    EXPECT_EQ(a1::column_number(bad), std::nullopt) << bad;
  EXPECT_EQ(a1::column_number("aa"), 27u);
  EXPECT_EQ(a1::column_number_saturating("MWLQKWV"), 4294967295u);
  EXPECT_EQ(a1::column_number_saturating("ZZZZZZZZZZZZZZZZ"), 4294967295u);
  EXPECT_EQ(a1::column_number_saturating("AB"), 28u);
}

TEST(A1, CellIds) {
  struct Case {
    const char* id;
    std::optional<Position> pos;
  };
  const Case cases[] = {
      {"A1", Position{0, 0}},
      {"b3", Position{2, 1}},
      {"Z1000", Position{999, 25}},
      {"AA10", Position{9, 26}},
      {"A4294967295", Position{4294967294u, 0}},
      {"MWLQKWU1", Position{0, 4294967294u}},
      {"A0", std::nullopt},
      {"A4294967296", std::nullopt},
      {"A00000000001", std::nullopt},
      {"MWLQKWV1", std::nullopt},
      {"1", std::nullopt},
      {"A", std::nullopt},
      {"$A$1", std::nullopt},
      {"A1 ", std::nullopt},
      {"A-1", std::nullopt},
      {"", std::nullopt},
      {"AB12", Position{11, 27}},
      {"aB12", Position{11, 27}},
      {"A007", Position{6, 0}},
      {"A00", std::nullopt},
      {"12", std::nullopt},
      {"A1:B2", std::nullopt},
      {"A$1", std::nullopt},
      {"@1", std::nullopt},
      // Only ASCII letters make a column: "\xC3\x9F" is not read as "SS".
      {"\xC3\x9F"
       "1",
       std::nullopt},
      {"A99999999999999999999", std::nullopt},
      // A long column part is refused instead of wrapping or saturating,
      // either of which would name some other, existing column.
      {"ZZZZZZZZZZZZ1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(a1::parse_cell_id(c.id), c.pos) << c.id;
  EXPECT_EQ(a1::cell_id({2, 1}), "B3");
  EXPECT_EQ(a1::cell_id({4294967295u, 0}), "A4294967296");
}

}  // namespace
