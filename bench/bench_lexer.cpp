// Number display and lexing of a long formula: both run for every cell shown
// or recalculated.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korel_core/lexer.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/tokens.hpp"
#include "korel_core/types.hpp"

namespace {

void BM_FormatNumber(benchmark::State& state) {
  double values[] = {1.0 / 3, 1e23, 123456.789, 42, 1e-7, 2.5};
  for (auto _ : state)
    for (double v : values) benchmark::DoNotOptimize(korel_core::types::format_number(v));
}
BENCHMARK(BM_FormatNumber);

// The values of the full sheet after an edit of A1 (column A 2, 2..1000, every
// other cell its left neighbour times 2 plus the cell above): mostly integers
// far above 2^53, written as up to 17 digits and a run of zeros.
std::vector<double> chain_sheet_values() {
  std::vector<double> values;
  values.reserve(26000);
  double row[26] = {};
  for (int r = 1; r <= 1000; ++r) {
    row[0] = r == 1 ? 2 : r;
    for (int c = 1; c < 26; ++c) row[c] = row[c - 1] * 2 + row[c];
    values.insert(values.end(), row, row + 26);
  }
  return values;
}

void BM_FormatNumberChainSheet(benchmark::State& state) {
  const std::vector<double> values = chain_sheet_values();
  for (auto _ : state)
    for (double v : values) benchmark::DoNotOptimize(korel_core::types::format_number(v));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_FormatNumberChainSheet);

// The same values written into one buffer, as a recalculation writes them.
void BM_FormatNumberChainSheetInBuffer(benchmark::State& state) {
  const std::vector<double> values = chain_sheet_values();
  char text[korel_core::types::kNumberTextMax];
  for (auto _ : state)
    for (double v : values) {
      benchmark::DoNotOptimize(korel_core::types::format_number_to(text, v));
      benchmark::ClobberMemory();
    }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_FormatNumberChainSheetInBuffer);

// Values with a few decimals at every scale from 1e-9 to 1e9, as typed into cells.
void BM_FormatNumberShortDecimals(benchmark::State& state) {
  std::vector<double> values;
  std::mt19937_64 rng(1);
  for (int i = 0; i < 4096; ++i) {
    const double mantissa = static_cast<double>(rng() % 100000);
    values.push_back(mantissa * std::pow(10.0, static_cast<int>(rng() % 19) - 13));
  }
  for (auto _ : state)
    for (double v : values) benchmark::DoNotOptimize(korel_core::types::format_number(v));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_FormatNumberShortDecimals);

std::string long_formula() {
  std::string f = "SUM(";
  for (int i = 1; i <= 200; ++i) f += "A" + std::to_string(i) + "*2+$B$" + std::to_string(i) + ",";
  f += "\"text\")";
  return f;
}

void BM_TokenizeLongFormula(benchmark::State& state) {
  const std::string f = long_formula();
  for (auto _ : state) {
    korel_core::Lexer lexer(f);
    benchmark::DoNotOptimize(lexer.tokenize());
  }
}
BENCHMARK(BM_TokenizeLongFormula);

void BM_FormulaTokens(benchmark::State& state) {
  const std::string f = "=" + long_formula();
  for (auto _ : state) benchmark::DoNotOptimize(korel_core::tokens::formula_tokens(f));
}
BENCHMARK(BM_FormulaTokens);

// The kind of formula a whole sheet is made of: parsed once per cell on load.
void BM_ParseSimpleFormula(benchmark::State& state) {
  const std::string f = "=A2*2+B1";
  for (auto _ : state) benchmark::DoNotOptimize(korel_core::Parser::parse(f));
}
BENCHMARK(BM_ParseSimpleFormula);

void BM_ParseLongFormula(benchmark::State& state) {
  const std::string f = "=" + long_formula();
  for (auto _ : state) benchmark::DoNotOptimize(korel_core::Parser::parse(f));
}
BENCHMARK(BM_ParseLongFormula);

}  // namespace
