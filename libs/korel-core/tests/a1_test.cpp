// The A1 module's readings and their overflow rule, as one case table each.
#include "korel_core/a1.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
  EXPECT_EQ(a1::column_letters(UINT64_MAX), "GKGWBYLWRXTLPO");  // the longest there is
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

// Ids of one and two letters are written by a shorter path than longer
// ones: both read back, on either side of each boundary.
TEST(A1, IdsOfEveryLetterCountReadBack) {
  const std::uint32_t cols[] = {0,   1,   24,  25,  26,  27,    51,    52,
                                675, 700, 701, 702, 703, 18277, 18278, 4294967294u};
  for (const std::uint32_t col : cols) {
    for (const std::uint32_t row : {0u, 8u, 9u, 99999u, 4294967294u}) {
      const std::string id = a1::cell_id({row, col});
      EXPECT_EQ(id, a1::col_name(col) + std::to_string(std::uint64_t{row} + 1));
      EXPECT_EQ(a1::parse_cell_id(id), (Position{row, col})) << id;
    }
  }
  EXPECT_EQ(a1::cell_id({0, 701}), "ZZ1");
  EXPECT_EQ(a1::cell_id({0, 702}), "AAA1");
}

// The id of a reference as written, row 0 and column 0 wrapped included.
TEST(A1, WrittenIdsUndoWrittenPositions) {
  struct Case {
    std::uint32_t col_number, row_number;
    const char* id;
  };
  const Case cases[] = {{1, 1, "A1"},
                        {28, 12, "AB12"},
                        {1, 0, "A0"},
                        {0, 5, "5"},
                        {26, 4294967295u, "Z4294967295"},
                        {0, 0, "0"},
                        {4294967295u, 1, "MWLQKWU1"}};
  for (const Case& c : cases)
    EXPECT_EQ(a1::written_id(a1::written_position(c.col_number, c.row_number)), c.id) << c.id;
}

// The reading parse_cell_id had before its row went through the shared
// decimal reader: at most ten digits, each checked, then the 32-bit bound.
std::optional<Position> cell_id_by_loop(std::string_view id) {
  std::size_t split = 0;
  while (split < id.size() &&
         ((id[split] >= 'A' && id[split] <= 'Z') || (id[split] >= 'a' && id[split] <= 'z')))
    ++split;
  const std::string_view digits = id.substr(split);
  if (split == 0 || digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t row = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::optional<std::uint32_t> col = a1::column_number(id.substr(0, split));
  if (!col || row == 0 || row > 4294967295u) return std::nullopt;
  return Position{static_cast<std::uint32_t>(row - 1), *col - 1};
}

TEST(A1, CellIdReadingAgreesWithTheDigitLoop) {
  std::vector<std::string> ids;
  const std::string_view bytes = "aZ$09 +-";
  for (char a : bytes)
    for (char b : bytes)
      for (char c : bytes) ids.push_back({a, b, c});
  std::mt19937 rng(5);
  for (int k = 0; k < 3000; ++k) {
    std::string id(1 + rng() % 3, static_cast<char>('A' + rng() % 26));
    id += std::string(rng() % 3, '0');
    for (std::size_t n = rng() % 12; n > 0; --n) id += static_cast<char>('0' + rng() % 10);
    ids.push_back(id);
  }
  for (const char* edge : {"A4294967295", "A4294967296", "A0004294967", "A00000000001", "A0"})
    ids.push_back(edge);
  for (const std::string& id : ids) EXPECT_EQ(a1::parse_cell_id(id), cell_id_by_loop(id)) << id;
}

// The engine's keying of ids: the same split as parse_cell_id, but any number
// of leading zeros, and letters read byte by byte.
TEST(A1, KeyedIds) {
  struct Case {
    const char* id;
    std::optional<Position> pos;
  };
  const Case cases[] = {
      {"AA10", Position{9, 26}},
      {"A4294967295", Position{4294967294u, 0}},
      {"A00000000001", Position{0, 0}},
      {"b1", Position{0, 33}},
      {"MWLQKWV1", Position{0, 4294967294u}},
      {"ZZZZZZZZZZZZ1", Position{0, 4294967294u}},
      {"A0", std::nullopt},
      {"10", std::nullopt},
      {"A", std::nullopt},
      {"A1B", std::nullopt},
      {"A-1", std::nullopt},
      {"$A1", std::nullopt},
      {"A4294967296", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(a1::parse_keyed_id(c.id), c.pos) << c.id;
}

// An id is its own when it is the A1 text of the cell it keys, short of the
// column where saturated letters land: such ids are keyed by position alone.
TEST(A1, OwnIdsAreTheTextOfTheirKeyedCell) {
  std::vector<std::string> ids = {"A1",          "AA10",      "XFD1048576", "A01",
                                  "a1",          "Ab1",       "A0",         "MWLQKWT9",
                                  "MWLQKWU1",    "MWLQKWV1",  "ZZZZZZZZZ1", "A4294967295",
                                  "A4294967296", "ABCD12345", "A1 ",        "1"};
  std::mt19937 rng(11);
  const std::string_view bytes = "AZaz0109";
  for (int k = 0; k < 3000; ++k) {
    std::string id;
    for (std::size_t n = 1 + rng() % 5; n > 0; --n) id += static_cast<char>('A' + rng() % 26);
    for (std::size_t n = rng() % 12; n > 0; --n) id += bytes[rng() % bytes.size()];
    ids.push_back(id);
  }
  for (const std::string& id : ids) {
    const std::optional<Position> keyed = a1::parse_keyed_id(id);
    const bool own = keyed && a1::cell_id(*keyed) == id && keyed->col != 4294967294u;
    EXPECT_EQ(a1::parse_own_id(id), own ? keyed : std::nullopt) << id;
  }
}

}  // namespace
