// Full recalculation of a 26 x 1000 sheet, the way the store runs it on every
// edit: one set_cells on a fresh Sheet (parse, order, evaluate, place).
#include <benchmark/benchmark.h>

#include "heap.hpp"

#include <string>
#include <utility>
#include <vector>

#include "korel_core/dag.hpp"
#include "korel_core/types.hpp"

namespace {

using Cells = std::vector<std::pair<std::string, std::string>>;
using korel_core::types::index_to_col;

// Column A holds 1..1000; every other cell is like B2 = A2*2+B1. The last
// column may be replaced by a sum over the row or over everything above.
enum class LastColumn { Chain, RowSum, BlockSum };

Cells full_sheet(LastColumn last) {
  Cells cells;
  cells.reserve(26000);
  for (int row = 1; row <= 1000; ++row) {
    for (std::uint32_t col = 1; col <= 26; ++col) {
      std::string id = index_to_col(col) + std::to_string(row);
      std::string text;
      if (col == 1) {
        text = std::to_string(row);
      } else if (col == 26 && last == LastColumn::RowSum) {
        text = "=SUM(A" + std::to_string(row) + ":Y" + std::to_string(row) + ")";
      } else if (col == 26 && last == LastColumn::BlockSum) {
        text = "=SUM(A$1:Y" + std::to_string(row) + ")";
      } else {
        text = "=" + index_to_col(col - 1) + std::to_string(row) + "*2";
        if (row > 1) text += "+" + index_to_col(col) + std::to_string(row - 1);
      }
      cells.emplace_back(std::move(id), std::move(text));
    }
  }
  return cells;
}

void run(benchmark::State& state, LastColumn last) {
  const Cells cells = full_sheet(last);
  tabrin::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    korel_core::Sheet sheet;
    auto r = sheet.set_cells(cells);
    if (!r) state.SkipWithError("recalculation failed");
    benchmark::DoNotOptimize(sheet.values().size());
  }
}

void BM_FullSheetChain(benchmark::State& state) { run(state, LastColumn::Chain); }
void BM_FullSheetRowSums(benchmark::State& state) { run(state, LastColumn::RowSum); }
void BM_FullSheetBlockSums(benchmark::State& state) { run(state, LastColumn::BlockSum); }
BENCHMARK(BM_FullSheetChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSheetRowSums)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSheetBlockSums)->Unit(benchmark::kMillisecond);

}  // namespace
