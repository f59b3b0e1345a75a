// Reading a patch whose changes each come under a table header of their own,
// as a concatenation of many small changesets gives: the header of every
// change alternates between `cell` and `column_meta`. The reader
// (changeset::parse), `tabrin patch show` (render_changeset) and
// Store::apply_changeset on an in-memory workbook, each over 2,500 to 80,000
// headers; the reading must grow in step with the headers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/changeset.hpp"
#include "store/patch_render.hpp"
#include "store/store.hpp"

namespace {

namespace cs = tabrin::store::changeset;
using tabrin::store::ConflictPolicy;
using tabrin::store::Store;

class Writer {
 public:
  void header(std::string_view name, const std::vector<std::uint8_t>& pk) {
    bytes.push_back('T');
    varint(pk.size());
    bytes.insert(bytes.end(), pk.begin(), pk.end());
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
  }
  void insert() { bytes.insert(bytes.end(), {SQLITE_INSERT, 0}); }
  void integer(std::int64_t v) {
    bytes.push_back(1);
    for (int shift = 56; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> shift));
  }
  void text(std::string_view v) {
    bytes.push_back(3);
    varint(v.size());
    bytes.insert(bytes.end(), v.begin(), v.end());
  }
  void null() { bytes.push_back(5); }
  void varint(std::uint64_t v) {
    // Every length here fits one byte.
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  cs::Bytes bytes;
};

/// `headers` headers, each with one INSERT on Sheet1: a cell in column A and
/// a column width in turn.
cs::Bytes many_headers(std::int64_t headers) {
  Writer w;
  for (std::int64_t i = 0; i < headers; ++i) {
    if (i % 2 == 0) {
      w.header("cell", {1, 2, 3, 0, 0, 0, 0});
      w.insert();
      w.text("Sheet1");
      w.integer(i / 2);
      w.integer(0);
      w.text("1");
      w.text("1");
      w.null();
      w.null();
    } else {
      w.header("column_meta", {1, 2, 0});
      w.insert();
      w.text("Sheet1");
      w.integer(i / 2);
      w.integer(12);
    }
  }
  return std::move(w.bytes);
}

void header_counts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 2500; n <= 80000; n *= 2) b->Arg(n);
}

void BM_ParseManyHeaders(benchmark::State& state) {
  const cs::Bytes bytes = many_headers(state.range(0));
  for (auto _ : state) {
    auto parsed = cs::parse(bytes);
    if (!parsed) {
      state.SkipWithError(parsed.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed->changes.size());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseManyHeaders)->Apply(header_counts)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ShowManyHeaders(benchmark::State& state) {
  const cs::Bytes bytes = many_headers(state.range(0));
  for (auto _ : state) {
    std::string lines;
    if (auto shown = tabrin::store::patch::render_changeset(bytes, lines); !shown) {
      state.SkipWithError(shown.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(lines.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ShowManyHeaders)->Apply(header_counts)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ApplyManyHeaders(benchmark::State& state) {
  const cs::Bytes bytes = many_headers(state.range(0));
  auto store = Store::open_in_memory();
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return;
  }
  if (auto sheet = store->add_sheet("Sheet1"); !sheet) {
    state.SkipWithError(sheet.error().message().c_str());
    return;
  }
  if (auto saved = store->commit(); !saved) {
    state.SkipWithError(saved.error().message().c_str());
    return;
  }
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> log(std::tmpfile(), &std::fclose);
  if (!log) {
    state.SkipWithError("no temporary file for the conflict log");
    return;
  }
  for (auto _ : state) {
    auto applied = store->apply_changeset(bytes, ConflictPolicy::Abort, log.get());
    if (!applied) {
      state.SkipWithError(applied.error().message().c_str());
      return;
    }
    state.PauseTiming();
    if (auto back = store->rollback(); !back) {
      state.SkipWithError(back.error().message().c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ApplyManyHeaders)->Apply(header_counts)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
