// Number display and lexing of a long formula: both run for every cell shown
// or recalculated.
#include <benchmark/benchmark.h>

#include <string>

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
