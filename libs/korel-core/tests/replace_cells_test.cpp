// A sheet kept across recalculations, its whole texts handed over each time
// (replace_cells_at), against a new sheet given the same texts: the parses
// it keeps must never show through in a value, an error, a block or an order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/dag.hpp"

namespace korel_core {
namespace {

// Bit for bit: a number by its bits, anything else by its kind and display.
std::string exact(const CellValue& v) {
  if (v.is_number()) return "n" + std::to_string(std::bit_cast<std::uint64_t>(v.number_value()));
  const char* kind = v.is_error()   ? "e"
                     : v.is_text()  ? "t"
                     : v.is_bool()  ? "b"
                     : v.is_empty() ? "0"
                                    : "c";
  return kind + v.to_string();
}

// Every value in the order the sheet lists it, with its spill owner.
std::vector<std::string> listing(const Sheet& sheet) {
  std::vector<std::string> out;
  for (const auto& [id, value] : sheet.values())
    out.push_back(id + "=" + exact(value) + " @" + sheet.owner_of(id).value_or("-"));
  for (const auto& [anchor, region] : sheet.spill().regions)
    out.push_back("block " + anchor + " " + std::to_string(region.rows) + "x" +
                  std::to_string(region.cols));
  return out;
}

std::string outcome(const std::expected<void, SheetError>& r) {
  return r ? "ok" : r.error().to_string();
}

// Compares the kept sheet, after replace_cells_at(cells), with a new one.
void expect_as_new(Sheet& kept, const std::vector<Sheet::PlacedText>& cells,
                   const NamedDefinitions& names, const std::string& where) {
  Sheet fresh;
  fresh.names() = names;
  // Every other call hands over a list of its own, which is released before
  // the recalculation, as the store does.
  static int calls = 0;
  const auto a = ++calls % 2 == 0 ? kept.replace_cells_at(std::vector<Sheet::PlacedText>(cells))
                                  : kept.replace_cells_at(cells);
  const auto b = fresh.set_cells_at(cells);
  ASSERT_EQ(outcome(a), outcome(b)) << where;
  EXPECT_EQ(listing(kept), listing(fresh)) << where;
  std::vector<std::string> order_kept, order_fresh;
  kept.for_each_value(
      [&](Position p, const CellValue& v) { order_kept.push_back(a1::cell_id(p) + exact(v)); });
  fresh.for_each_value(
      [&](Position p, const CellValue& v) { order_fresh.push_back(a1::cell_id(p) + exact(v)); });
  EXPECT_EQ(order_kept, order_fresh) << where;
  for (const Sheet::PlacedText& cell : cells) {
    const CellValue* x = kept.value_at(cell.pos);
    const CellValue* y = fresh.value_at(cell.pos);
    ASSERT_EQ(x == nullptr, y == nullptr) << where << ": " << a1::cell_id(cell.pos);
    if (x != nullptr) {
      EXPECT_EQ(exact(*x), exact(*y)) << where << ": " << a1::cell_id(cell.pos);
    }
  }
}

// A random text for the cell at `at` of a 6 x 8 corner: literals, chained
// formulas of few shapes, ranges, whole columns, spills and what reads them,
// errors of evaluation and of parsing. References mostly point to cells
// before `at` in row order, so that most sheets compute; the others, and
// whole columns, may close a cycle.
std::string random_text(std::mt19937& rng, Position at) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto cell = [&] {
    const int here = static_cast<int>(at.row * 6 + at.col);
    const auto i = static_cast<std::uint32_t>(here > 0 && pick(30) != 0 ? pick(here) : pick(48));
    return a1::cell_id({i / 6, i % 6});
  };
  switch (pick(16)) {
    case 0:
    case 1:
      return std::to_string(pick(10));
    case 2:
      return "x" + std::to_string(pick(3));
    case 3:
    case 4:
      return "=" + cell() + "*2+" + cell();
    case 5:
      return "=" + cell() + "+1";
    case 6:
      return "=SUM(" + cell() + ":" + cell() + ")";
    case 7: {  // columns right of the cell's own
      const auto first = static_cast<char>('A' + std::min<std::uint32_t>(at.col + 1, 5));
      return std::string("=SUM(") + first + ":" + static_cast<char>(first + pick('F' - first + 1)) +
             ")";
    }
    case 8:
      return "=SEQUENCE(" + std::to_string(1 + pick(3)) + "," + std::to_string(1 + pick(2)) + ")";
    case 9:
      return "=SUM(" + cell() + "#)";
    case 10:
      return "=1/" + cell();
    case 11:
      return "=";
    case 12:
      return "=" + cell() + "+";
    case 13:
      return "=NOSUCH(" + cell() + ")";
    case 14:
      return "=HALF*" + cell() + "+HALF";
    default:
      return "=IF(" + cell() + ">3," + cell() + ",\"t\")";
  }
}

TEST(SheetReplaceCells, KeptSheetComputesWhatANewSheetComputes) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::map<Position, std::string> cells;  // row, then column order, as a store keeps them
    NamedDefinitions names;
    names.insert_or_assign("HALF", "=0.5");
    Sheet kept;
    kept.names() = names;
    for (int step = 0; step < 60; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const Position at{static_cast<std::uint32_t>(pick(8)), static_cast<std::uint32_t>(pick(6))};
      switch (pick(8)) {
        case 0:  // a cell goes
          cells.erase(at);
          break;
        case 1:  // a name's definition changes under the formulas using it
          names.insert_or_assign("HALF", "=" + std::to_string(pick(4)) + ".5");
          kept.names() = names;
          break;
        case 2:  // the kept sheet copied: the copy's tables start afresh
        {
          Sheet copy(kept);
          kept = std::move(copy);
          break;
        }
        default:  // a cell gets a text, new or in place of another
          cells[at] = random_text(rng, at);
      }
      std::vector<Sheet::PlacedText> input;
      for (const auto& [pos, text] : cells) input.push_back({pos, text});
      // Now and then the same cells come in another order.
      if (pick(6) == 0) std::shuffle(input.begin(), input.end(), rng);
      expect_as_new(kept, input, names, where);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SheetReplaceCells, EdgesOfTheInput) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::pair<Position, std::string>>> rounds;
  } cases[] = {
      {"a formula's text changes in place",
       {{{{0, 0}, "1"}, {{0, 1}, "=A1+1"}}, {{{0, 0}, "1"}, {{0, 1}, "=A1+2"}}}},
      {"the same text moves to another cell",
       {{{{0, 0}, "5"}, {{0, 1}, "=A1*2"}}, {{{0, 0}, "5"}, {{1, 1}, "=A1*2"}}}},
      {"an empty text in the input",
       {{{{0, 0}, "2"}, {{1, 0}, "=A1+1"}}, {{{0, 0}, ""}, {{1, 0}, "=A1+1"}}}},
      {"a position given twice", {{{{0, 0}, "=B1"}, {{0, 1}, "3"}, {{0, 0}, "=B1*2"}}}},
      {"a spill, then a text in its way, then gone again",
       {{{{0, 0}, "=SEQUENCE(3)"}, {{0, 1}, "=SUM(A1#)"}},
        {{{0, 0}, "=SEQUENCE(3)"}, {{0, 1}, "=SUM(A1#)"}, {{1, 0}, "x"}},
        {{{0, 0}, "=SEQUENCE(3)"}, {{0, 1}, "=SUM(A1#)"}}}},
      {"a cycle, then broken",
       {{{{0, 0}, "=B1"}, {{0, 1}, "=A1"}}, {{{0, 0}, "=B1"}, {{0, 1}, "4"}}}},
      {"past the grid", {{{{1200, 30}, "9"}, {{0, 0}, "=AE1201+1"}}, {{{0, 0}, "=AE1201+2"}}}},
      {"everything goes", {{{{0, 0}, "=1/0"}, {{3, 3}, "=A1"}}, {}}},
  };
  for (const Case& c : cases) {
    Sheet kept;
    for (std::size_t round = 0; round < c.rounds.size(); ++round) {
      std::vector<Sheet::PlacedText> input;
      for (const auto& [pos, text] : c.rounds[round]) input.push_back({pos, text});
      expect_as_new(kept, input, {}, c.name + ", round " + std::to_string(round));
    }
  }
}

}  // namespace
}  // namespace korel_core
