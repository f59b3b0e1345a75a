// Benchmarks of the evaluator's heavy paths: UNIQUE over 100000 distinct
// rows (hashed, not compared pairwise), SUM over a 100000-cell range looked
// up by position, and the cost of one small formula with a fresh Evaluator,
// as a recalculation pays it for every formula cell, without calls and with
// calls found by name.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"
#include "store/heap.hpp"

namespace {

using korel_core::AstNode;
using korel_core::CellValue;
using korel_core::Evaluator;
using korel_core::Parser;
using korel_core::Position;

AstNode parse_or_die(std::string_view formula, benchmark::State& state) {
  auto tree = Parser::parse(formula);
  if (!tree) state.SkipWithError(tree.error().message().c_str());
  return tree ? std::move(*tree) : AstNode::number(0);
}

void BM_UniqueOfSequence(benchmark::State& state) {
  const AstNode tree = parse_or_die("=UNIQUE(SEQUENCE(100000))", state);
  const Evaluator ev([](Position) { return CellValue::empty(); }, 1, 1);
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    auto r = ev.eval_node(tree);
    if (!r || r->rows != 100000) state.SkipWithError("unexpected UNIQUE result");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UniqueOfSequence)->Unit(benchmark::kMillisecond);

void BM_SumOfRange(benchmark::State& state) {
  // Column A holds 1 ... 100000, read by position from a dense column.
  std::vector<CellValue> column;
  column.reserve(100000);
  for (int i = 1; i <= 100000; ++i) column.push_back(CellValue::number(i));
  const AstNode tree = parse_or_die("=SUM(A1:A100000)", state);
  const Evaluator ev(
      [&column](Position p) {
        if (p.col != 0 || p.row >= column.size()) return CellValue::empty();
        return column[p.row];
      },
      100000, 1);
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    auto r = ev.eval_node(tree);
    if (!r || r->data.front() != CellValue::number(5000050000.0))
      state.SkipWithError("unexpected SUM result");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SumOfRange)->Unit(benchmark::kMillisecond);

/// `formula` over A1 = 2 and B1 = 3, by a fresh evaluator each round, as
/// a recalculation evaluates each cell; `expected` is its value.
void fresh_evaluator_rounds(benchmark::State& state, std::string_view formula, double expected) {
  const std::vector<CellValue> row = {CellValue::number(2), CellValue::number(3)};
  const AstNode tree = parse_or_die(formula, state);
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    const Evaluator ev(
        [&row](Position p) { return p.row == 0 && p.col <= 1 ? row[p.col] : CellValue::empty(); },
        1000, 26);
    auto r = ev.eval_node(tree);
    if (!r || r->data.front() != CellValue::number(expected))
      state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(r);
  }
}

void BM_SmallFormulaFreshEvaluator(benchmark::State& state) {
  fresh_evaluator_rounds(state, "=A1+B1*2", 8);
}
BENCHMARK(BM_SmallFormulaFreshEvaluator);

// Each call is found by name: the last row of the built-in table, an alias
// and one between.
void BM_SmallCallsFreshEvaluator(benchmark::State& state) {
  fresh_evaluator_rounds(state, "=UNIQUE(A1)+AVG(A1,B1)+LEN(B1)", 5.5);
}
BENCHMARK(BM_SmallCallsFreshEvaluator);

}  // namespace
