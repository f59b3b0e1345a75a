// A batch of changes applied to the kept sheet in one pass ends as the same
// changes applied one by one: random sheets and random batches, positions
// repeated, deletions, upserts onto spilled and computed cells.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "store/kept_sheet.hpp"

namespace tabrin::store {
namespace {

// Compares one batch application with the same changes applied singly, taking the single path as
// the reference. One generator with a fixed seed feeds both the changes and the starting sheet, so
// with the same standard library a failing round comes back on the next run. Both copies start
// equal; the outcomes are compared first as success or failure, then cell by cell in stored order.
KeptSheet random_sheet(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 3);
  KeptSheet sheet;
  for (std::uint32_t row = 0; row < 12; ++row) {
    for (std::uint32_t col = 0; col < 6; ++col) {
      const int k = kind(rng);
      if (k == 0) continue;
      KeptCell cell;
      cell.row = row;
      cell.col = col;
      cell.set_raw(k == 3 ? std::string() : "r" + std::to_string(row * 6 + col));
      cell.computed = "v" + std::to_string(col);
      if (k == 3) {
        cell.owner_row = row > 0 ? row - 1 : 0;
        cell.owner_col = col;
      }
      if (k == 2) cell.computed.set_number(row);
      sheet.cells.push_back(std::move(cell));
    }
  }
  return sheet;
}

std::vector<CellChange> random_changes(std::mt19937& rng, std::size_t count, bool unnameable) {
  // Rows up to 13 and columns up to 7 reach past the 12 by 6 grid, so some changes land outside
  // it.
  std::uniform_int_distribution<std::uint32_t> row(0, 13), col(0, 7);
  std::uniform_int_distribution<int> empty(0, 2);
  std::vector<CellChange> changes;
  for (std::size_t i = 0; i < count; ++i) {
    changes.push_back(
        {row(rng), col(rng), empty(rng) == 0 ? "" : "n" + std::to_string(i), std::nullopt});
  }
  // With a count of 5 this is the third change, so two ordinary ones come before it.
  if (unnameable) changes[count / 2].col = std::numeric_limits<std::uint32_t>::max();
  return changes;
}

TEST(KeptChanges, ABatchEndsAsTheChangesOneByOne) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = round % 3 == 0 ? 5 : 20 + static_cast<std::size_t>(round % 140);
    const std::vector<CellChange> changes = random_changes(rng, count, round % 25 == 24);
    KeptSheet batch = random_sheet(rng);
    KeptSheet one_by_one = batch;
    bool each = true;
    for (const CellChange& change : changes) {
      // Stops at the first change refused, leaving one_by_one half done; that is why a failed
      // round compares only the returned results.
      if (!(each = kept::apply_change(one_by_one, change))) break;
    }
    ASSERT_EQ(kept::apply_changes(batch, changes), each) << "round " << round;
    if (!each) continue;  // the sheet is no longer kept
    ASSERT_EQ(batch.cells.size(), one_by_one.cells.size()) << "round " << round;
    for (std::size_t i = 0; i < batch.cells.size(); ++i) {
      const KeptCell& a = batch.cells[i];
      const KeptCell& b = one_by_one.cells[i];
      EXPECT_EQ(static_cast<const StoredCell&>(a), static_cast<const StoredCell&>(b))
          << "round " << round << " cell " << i;
      EXPECT_EQ(a.computed.number(), b.computed.number());
    }
  }
}

}  // namespace
}  // namespace tabrin::store
