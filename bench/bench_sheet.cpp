// Recalculation of a 26 x 1000 sheet: one set_cells on a fresh Sheet (parse,
// order, evaluate, place), then one walk over the values; and the way the
// store runs it on every edit, the whole sheet's texts handed to a kept Sheet
// (replace_cells_at) with one of them changed; and the first recalculation of
// a sheet of long texts, where copying the texts is most of the cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/dag.hpp"
#include "store/extensions.hpp"
#include "store/heap.hpp"

namespace {

using Cells = std::vector<std::pair<std::string, std::string>>;
using korel_core::a1::column_letters;

// Column A holds 1..1000; every other cell is like B2 = A2*2+B1. The last
// column may be replaced by a sum over the row or over everything above.
enum class LastColumn { Chain, RowSum, BlockSum };

Cells full_sheet(LastColumn last) {
  Cells cells;
  cells.reserve(26000);
  for (int row = 1; row <= 1000; ++row) {
    for (std::uint32_t col = 1; col <= 26; ++col) {
      std::string id = column_letters(col) + std::to_string(row);
      std::string text;
      if (col == 1) {
        text = std::to_string(row);
      } else if (col == 26 && last == LastColumn::RowSum) {
        text = "=SUM(A" + std::to_string(row) + ":Y" + std::to_string(row) + ")";
      } else if (col == 26 && last == LastColumn::BlockSum) {
        text = "=SUM(A$1:Y" + std::to_string(row) + ")";
      } else {
        text = "=" + column_letters(col - 1) + std::to_string(row) + "*2";
        if (row > 1) text += "+" + column_letters(col) + std::to_string(row - 1);
      }
      cells.emplace_back(std::move(id), std::move(text));
    }
  }
  return cells;
}

void run(benchmark::State& state, LastColumn last) {
  const Cells cells = full_sheet(last);
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    korel_core::Sheet sheet;
    auto r = sheet.set_cells(cells);
    if (!r) state.SkipWithError("recalculation failed");
    // The way the store's write-back walks the results: by position.
    std::size_t numbers = 0;
    sheet.for_each_value([&](korel_core::Position, const korel_core::CellValue& v) {
      numbers += v.is_number() ? 1 : 0;
    });
    benchmark::DoNotOptimize(numbers);
  }
}

// The same, reading the values through the map keyed by id text.
void BM_FullSheetChainById(benchmark::State& state) {
  const Cells cells = full_sheet(LastColumn::Chain);
  tabrin::store::heap::keep_freed_memory();
  for (auto _ : state) {
    korel_core::Sheet sheet;
    auto r = sheet.set_cells(cells);
    if (!r) state.SkipWithError("recalculation failed");
    benchmark::DoNotOptimize(sheet.values().size());
  }
}

// Edits of one cell of column A of the kept full sheet, alternating between
// two numbers so that every recalculation has values to change: A1 changes
// every value of the sheet, A1000 the 25 of its row.
void edit_kept(benchmark::State& state, std::uint32_t row) {
  const Cells cells = full_sheet(LastColumn::Chain);
  std::vector<korel_core::Sheet::PlacedText> input;
  for (const auto& [id, text] : cells) input.push_back({*korel_core::a1::parse_keyed_id(id), text});
  const std::size_t at = static_cast<std::size_t>(row) * 26;
  const std::string texts[2] = {std::to_string(row + 1), std::to_string(row + 2)};
  tabrin::store::heap::keep_freed_memory();
  korel_core::Sheet sheet;
  if (!sheet.replace_cells_at(std::vector(input))) state.SkipWithError("recalculation failed");
  std::size_t edit = 0;
  for (auto _ : state) {
    input[at].text = texts[++edit % 2];
    if (!sheet.replace_cells_at(input)) state.SkipWithError("recalculation failed");
    benchmark::DoNotOptimize(sheet.value_count());
  }
}

// A cell of the kept full sheet emptied and typed again, alternately, the
// used extent staying: Z1000, which nothing reads, or A1000, which its row
// reads through 25 formulas.
void clear_and_retype_kept(benchmark::State& state, std::uint32_t row, std::uint32_t col) {
  const Cells cells = full_sheet(LastColumn::Chain);
  std::vector<korel_core::Sheet::PlacedText> with, without;
  for (const auto& [id, text] : cells) {
    const korel_core::Position p = *korel_core::a1::parse_keyed_id(id);
    with.push_back({p, text});
    if (p != korel_core::Position{row, col}) without.push_back({p, text});
  }
  tabrin::store::heap::keep_freed_memory();
  korel_core::Sheet sheet;
  // The first pass through the other overload: a profile then counts the
  // span overload's calls and cost for the edits alone.
  if (!sheet.replace_cells_at(std::vector(with))) state.SkipWithError("recalculation failed");
  std::size_t edit = 0;
  for (auto _ : state) {
    if (!sheet.replace_cells_at(++edit % 2 ? without : with))
      state.SkipWithError("recalculation failed");
    benchmark::DoNotOptimize(sheet.value_count());
  }
}

void BM_KeptSheetClearRetypeZ1000(benchmark::State& state) {
  clear_and_retype_kept(state, 999, 25);
}
void BM_KeptSheetClearRetypeA1000(benchmark::State& state) {
  clear_and_retype_kept(state, 999, 0);
}

void BM_KeptSheetEditA1(benchmark::State& state) {
  edit_kept(state, 0);
}
void BM_KeptSheetEditA1000(benchmark::State& state) {
  edit_kept(state, 999);
}

// Column A of 1000 texts of 10 kB (10 MB), of mixed widths.
std::vector<std::string> long_texts() {
  std::vector<std::string> texts;
  for (int row = 1; row <= 1000; ++row) {
    std::string text = "row " + std::to_string(row) + " ";
    while (text.size() < 10'000) text += "lorem ipsum dolor sit amet \u00e9 \u00fc \u6f22\u5b57 ";
    texts.push_back(std::move(text));
  }
  return texts;
}

// The first recalculation of the text sheet as the store runs it on opening a
// workbook: a fresh sheet with the program's extensions, handed the kept texts.
void BM_TextSheetFirstPass(benchmark::State& state) {
  const std::vector<std::string> texts = long_texts();
  std::vector<korel_core::Sheet::PlacedText> input;
  for (std::uint32_t row = 0; row < texts.size(); ++row) input.push_back({{row, 0}, texts[row]});
  tabrin::store::heap::keep_freed_memory();
  for (auto _ : state) {
    korel_core::Sheet sheet;
    if (!tabrin::store::register_extensions(sheet)) state.SkipWithError("registration failed");
    if (!sheet.replace_cells_at(input)) state.SkipWithError("recalculation failed");
    benchmark::DoNotOptimize(sheet.value_count());
  }
}

// The same as a one-shot recalculation takes it: (id, text) pairs handed over.
void BM_TextSheetSetCells(benchmark::State& state) {
  const std::vector<std::string> texts = long_texts();
  tabrin::store::heap::keep_freed_memory();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<std::string, std::string>> cells;
    for (std::size_t row = 0; row < texts.size(); ++row)
      cells.emplace_back("A" + std::to_string(row + 1), texts[row]);
    state.ResumeTiming();
    korel_core::Sheet sheet;
    if (!tabrin::store::register_extensions(sheet)) state.SkipWithError("registration failed");
    if (!sheet.set_cells(std::move(cells))) state.SkipWithError("recalculation failed");
    benchmark::DoNotOptimize(sheet.value_count());
  }
}

// On a loaded machine the fastest repetition is the steadiest figure.
double fastest(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

void BM_FullSheetChain(benchmark::State& state) {
  run(state, LastColumn::Chain);
}
void BM_FullSheetRowSums(benchmark::State& state) {
  run(state, LastColumn::RowSum);
}
void BM_FullSheetBlockSums(benchmark::State& state) {
  run(state, LastColumn::BlockSum);
}
BENCHMARK(BM_FullSheetChain)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_FullSheetRowSums)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_FullSheetBlockSums)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_FullSheetChainById)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_KeptSheetEditA1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_KeptSheetEditA1000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_KeptSheetClearRetypeZ1000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_KeptSheetClearRetypeA1000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_TextSheetFirstPass)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TextSheetSetCells)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace
