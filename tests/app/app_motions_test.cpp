// Cursor motions: the pure targets over small sets of filled cells, and the
// App's motions, marks and viewport over an in-memory workbook.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/motions.hpp"

namespace tabrin::app {
namespace {

// The last indices counted from 0: row 1000 and column Z.
constexpr std::uint32_t kLastRow = 999;
constexpr std::uint32_t kLastCol = 25;

// Filled cells given as A1 ids.
struct Cells {
  std::set<Position> filled;
  // Each id must parse, as the result is dereferenced unchecked.
  explicit Cells(std::vector<std::string> ids) {
    for (const auto& id : ids) filled.insert(*korel_core::a1::parse_cell_id(id));
  }
  bool operator()(std::uint32_t r, std::uint32_t c) const { return filled.contains({r, c}); }
};

std::string id(Position p) {
  return korel_core::a1::cell_id(p);
}

// Two runs in row 1, columns 0 to 2 and 5 to 6, with a gap at D and E.
const Cells kRunRow({"A1", "B1", "C1", "F1", "G1"});
// Rows 3 to 5 and 10 to 12 (0-based) of column A.
const Cells kBlocks({"A4", "A5", "A6", "A11", "A12", "A13"});

// Inside a run the jump stops at the run's end, A1 to C1. From a run's end or a gap it goes to the
// next filled cell, C1 to F1, and with none left to the edge of the grid. A step of 0,0 stays put.
TEST(MotionTargets, DataEdgeJumpsAlongTheRunRow) {
  struct Case {
    std::string from;
    std::int32_t row_step, col_step;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"A1", 0, 1, "C1"},  {"C1", 0, 1, "F1"},  {"F1", 0, 1, "G1"},  {"G1", 0, 1, "Z1"},
      {"Z1", 0, 1, "Z1"},  {"G1", 0, -1, "F1"}, {"F1", 0, -1, "C1"}, {"C1", 0, -1, "A1"},
      {"A1", 0, -1, "A1"}, {"D1", 0, 1, "F1"},  {"E1", 0, -1, "C1"}, {"A1", 1, 0, "A1000"},
      {"B5", -1, 0, "B1"}, {"A1", -1, 0, "A1"}, {"A1", 0, 0, "A1"},
  };
  for (const auto& c : cases) {
    Position from = *korel_core::a1::parse_cell_id(c.from);
    EXPECT_EQ(id(compute_jump_target(kRunRow, from.row, from.col, c.row_step, c.col_step, kLastRow,
                                     kLastCol)),
              c.want)
        << c.from << " by " << c.row_step << "," << c.col_step;
  }
}

TEST(MotionTargets, JumpPassesOverSpillCellsThatAreNotFilled) {
  // A1 spills into A2:A5: only A1 is filled; A8 is the next filled cell.
  const Cells spill({"A1", "A8"});
  EXPECT_EQ(id(compute_jump_target(spill, 0, 0, 1, 0, kLastRow, kLastCol)), "A8");
  const Cells alone({"A1"});
  EXPECT_EQ(id(compute_jump_target(alone, 0, 0, 1, 0, kLastRow, kLastCol)), "A1000");
}

TEST(MotionTargets, JumpFromOffTheGridIsClampedFirst) {
  // The start is first brought to Z1000; column Z is empty, so the jump up ends in row 1.
  EXPECT_EQ(id(compute_jump_target(kRunRow, 4000000000u, 4000000000u, -1, 0, kLastRow, kLastCol)),
            "Z1");
}

// Forward goes to the start of the next run, or to column 25 when there is none. Backward goes to
// the start of the run the cursor is in, G to F, or of the one before, so both C and the gap at E
// lead to A.
TEST(MotionTargets, WordsAlongTheRunRow) {
  struct Case {
    const char* motion;
    std::uint32_t from;
    std::vector<std::uint32_t> steps;  // columns reached one after another
  };
  const std::vector<Case> cases = {
      {"w", 0, {5, 25, 25}},
      {"b", 6, {5, 0, 0}},
      {"b", 2, {0}},
      {"b", 4, {0}},
  };
  for (const auto& c : cases) {
    std::uint32_t col = c.from;
    for (std::uint32_t want : c.steps) {
      // One side is made a std::string so that the text is compared and not two pointers.
      col = c.motion == std::string("w") ? word_forward_col(kRunRow, 0, col, kLastCol)
                                         : word_backward_col(kRunRow, 0, col);
      EXPECT_EQ(col, want) << c.motion << " from column " << c.from;
    }
  }
  // Word end is the data-edge jump to the right.
  std::vector<std::string> ends;
  Position p{0, 0};
  for (int i = 0; i < 4; ++i) {
    p = compute_jump_target(kRunRow, p.row, p.col, 0, 1, kLastRow, kLastCol);
    ends.push_back(id(p));
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"C1", "F1", "G1", "Z1"}));
}

// Without a gap no later word begins, so the motion runs to the last column and stays there.
TEST(MotionTargets, WordForwardAtTheEndOfAFullRow) {
  std::vector<std::string> ids;
  for (char c = 'A'; c <= 'Z'; ++c) ids.push_back(std::string(1, c) + "1");
  const Cells full(ids);
  EXPECT_EQ(word_forward_col(full, 0, 3, kLastCol), 25u);
  EXPECT_EQ(word_forward_col(full, 0, 25, kLastCol), 25u);
}

TEST(MotionTargets, ParagraphsDownAndUpTheBlocks) {
  std::vector<std::uint32_t> down;
  std::uint32_t r = 0;
  // The assignment inside the call makes each answer the start of the next step.
  for (int i = 0; i < 4; ++i) down.push_back(r = paragraph_forward_row(kBlocks, r, 0, kLastRow));
  EXPECT_EQ(down, (std::vector<std::uint32_t>{5, 12, 999, 999}));
  std::vector<std::uint32_t> up;
  r = 999;
  for (int i = 0; i < 4; ++i) up.push_back(r = paragraph_backward_row(kBlocks, r, 0));
  EXPECT_EQ(up, (std::vector<std::uint32_t>{10, 3, 0, 0}));
  // Inside a block: its last row down, its first row up.
  EXPECT_EQ(paragraph_forward_row(kBlocks, 3, 0, kLastRow), 5u);
  // Row 12 is the last of its block, so the motion stops at row 10, the block's first, and does
  // not go on to the block above.
  EXPECT_EQ(paragraph_backward_row(kBlocks, 12, 0), 10u);
}

TEST(MotionTargets, FirstAndLastFilledInRow) {
  EXPECT_EQ(first_filled_col(kRunRow, 0, kLastCol), 0u);
  EXPECT_EQ(last_filled_col(kRunRow, 0, kLastCol), 6u);
  // An empty row answers the edges of the grid: column 0 for the first and 25 for the last.
  EXPECT_EQ(first_filled_col(kRunRow, 1, kLastCol), 0u);
  EXPECT_EQ(last_filled_col(kRunRow, 1, kLastCol), 25u);
  const Cells middle({"D2"});
  EXPECT_EQ(first_filled_col(middle, 1, kLastCol), 3u);
}

// The sum needs 64 bits: 4294967295 * 1000 cut to 32 bits would be -1000 and end at row 0 instead
// of 999. Clamping comes after the addition, so 5 - 6 gives 0 and does not wrap.
TEST(MotionTargets, StepsAreAddedWideAndClamped) {
  struct Case {
    std::uint32_t from;
    std::int64_t step;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {5, 3, 8},
      {5, -5, 0},
      {5, -6, 0},
      {5, 2000, 999},
      {999, 1, 999},
      {0, std::int64_t{4294967295} * 1000, 999},
      {999, -std::int64_t{4294967295} * 1000, 0},
      {0, INT32_MAX, 999},
  };
  for (const auto& c : cases) EXPECT_EQ(step_clamped(c.from, c.step, 999), c.want) << c.step;
}

}  // namespace
}  // namespace tabrin::app
