// The store's hot path on a full sheet (26 x 1000: column A holds 1..1000,
// every other cell is like B2 = A2*2+B1) in a file workbook: Store::apply of
// one edit with its recalculation and write-back, once where the edit changes
// every value (A1) and once where it changes one row (A1000); every raw text
// written again; a spill over the same area coming and going on a sheet of
// its own; a row deleted and inserted again; a row inserted at 1, row 1
// deleted and column A deleted, each on its own; a paste and a row edit
// right after a save and a save after a row edit, where the unsaved work
// starts or ends; and `tabrin eval` on the same workbook as a whole process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "file_actions.hpp"
#include "full_sheet.hpp"
#include "store/heap.hpp"
#include "store/store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tabrin::bench::full_sheet;
using tabrin::bench::TempDir;
using tabrin::store::CellChange;
using tabrin::store::Store;
using tabrin::testing_support::FileActions;

/// Whether `done` succeeded; a failure skips the benchmark with its message.
template <class Result>
bool succeeded(benchmark::State& state, const Result& done) {
  if (done) return true;
  state.SkipWithError(done.error().message().c_str());
  return false;
}

/// Writes the full sheet into a new workbook file and commits it; empty
/// text after reporting the failure on `state`.
std::string make_workbook(const fs::path& dir, benchmark::State& state) {
  const std::string path = (dir / "full.tabrin").string();
  auto store = tabrin::store::Store::open(path);
  if (!succeeded(state, store)) return {};
  if (!succeeded(state, store->add_sheet("Sheet1"))) return {};
  const auto cells = full_sheet();
  if (!succeeded(state, store->apply("Sheet1", cells))) return {};
  if (!succeeded(state, store->commit())) return {};
  return path;
}

/// The full sheet's workbook in `dir`, opened with the heap set up as the
/// program sets it; none when it could not be made or opened (the
/// benchmark is skipped).
std::optional<tabrin::store::Store> open_full_workbook(const TempDir& dir,
                                                       benchmark::State& state) {
  const std::string path = make_workbook(dir.path(), state);
  if (path.empty()) return std::nullopt;
  auto store = tabrin::store::Store::open(path);
  if (!succeeded(state, store)) return std::nullopt;
  tabrin::store::heap::keep_freed_memory();
  return std::move(*store);
}

/// Deletes row `row` and inserts it again: every cell below moves up and
/// back down, with the formulas rewritten both ways.
bool delete_and_insert_row(benchmark::State& state, tabrin::store::Store& store,
                           std::uint32_t row) {
  auto deleted = store.delete_rows("Sheet1", row, 1);
  return succeeded(state, deleted ? store.insert_rows("Sheet1", row, 1) : deleted);
}

void BM_ApplyOneEdit(benchmark::State& state, std::uint32_t row, std::string first,
                     std::string second) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  bool flip = false;
  for (auto _ : state) {
    // Alternate the texts so every iteration really changes the results.
    const tabrin::store::CellChange edit{row, 0, flip ? first : second, std::nullopt};
    flip = !flip;
    if (!succeeded(state, store->apply("Sheet1", std::span(&edit, 1)))) break;
  }
}
BENCHMARK_CAPTURE(BM_ApplyOneEdit, every_value_A1, 0, "1", "2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyOneEdit, one_row_A1000, 999, "1000", "7")->Unit(benchmark::kMillisecond);

/// Every raw text of the sheet written again, as a paste over the whole sheet.
void BM_ApplyWholeSheet(benchmark::State& state) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  const auto cells = full_sheet();
  for (auto _ : state) {
    if (!succeeded(state, store->apply("Sheet1", cells))) break;
  }
}
BENCHMARK(BM_ApplyWholeSheet)->Unit(benchmark::kMillisecond);

/// A1 of a sheet of its own spilling over a full sheet's area, then holding
/// a constant, by turns: the spill's members are written, then removed.
void BM_SpillComesAndGoes(benchmark::State& state) {
  TempDir dir;
  auto store = tabrin::store::Store::open((dir.path() / "spill.tabrin").string());
  if (!succeeded(state, store) || !succeeded(state, store->add_sheet("Sheet1"))) return;
  bool flip = false;
  for (auto _ : state) {
    const tabrin::store::CellChange edit{0, 0, flip ? "1" : "=SEQUENCE(1000,26)", std::nullopt};
    flip = !flip;
    if (!succeeded(state, store->apply("Sheet1", std::span(&edit, 1)))) break;
  }
}
BENCHMARK(BM_SpillComesAndGoes)->Unit(benchmark::kMillisecond);

/// A row deleted and inserted again in the middle of the sheet: half its
/// cells move up and back down, with their formulas rewritten.
void BM_DeleteInsertRow(benchmark::State& state) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  for (auto _ : state) {
    if (!delete_and_insert_row(state, *store, 500)) break;
  }
}
BENCHMARK(BM_DeleteInsertRow)->Unit(benchmark::kMillisecond);

/// The first row deleted and inserted again right after a save, so every
/// cell of the sheet moves as unsaved work for the first time: what a row
/// insertion costs on a full sheet, its formula rewrite and recalculation
/// included. The save runs untimed.
void BM_DeleteInsertFirstRowAfterSave(benchmark::State& state) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto saved = store->commit();
    state.ResumeTiming();
    if (!succeeded(state, saved)) break;
    if (!delete_and_insert_row(state, *store, 0)) break;
  }
}
BENCHMARK(BM_DeleteInsertFirstRowAfterSave)->Unit(benchmark::kMillisecond);

/// One structural edit as the editor makes it on the full sheet less its last
/// row, or its last column for a column edit (so an insertion has room),
/// timed up to the frame: every cell moves
/// and every formula is rewritten in memory, and the sheet is recalculated.
/// With `written`, the rows the edit leaves for after the frame and the
/// computed texts are written too, as before the next save. A rollback to the
/// saved sheet, the deletion of row 1000 (or column Z) and a recalculation,
/// as the editor has made before any key, run untimed.
template <class Edit>
void BM_StructuralEdit(benchmark::State& state, Edit edit, bool written, bool cols = false) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = succeeded(state, store->rollback()) &&
                       succeeded(state, cols ? store->delete_cols("Sheet1", 25, 1)
                                             : store->delete_rows("Sheet1", 999, 1)) &&
                       succeeded(state, store->recalculate("Sheet1")) &&
                       succeeded(state, store->write_back());
    state.ResumeTiming();
    if (!ready || !succeeded(state, edit(*store))) break;
    if (written && !succeeded(state, store->write_back())) break;
  }
}
constexpr auto kInsertRow1 = [](tabrin::store::Store& store) {
  return store.insert_rows("Sheet1", 0, 1);
};
constexpr auto kDeleteRow1 = [](tabrin::store::Store& store) {
  return store.delete_rows("Sheet1", 0, 1);
};
constexpr auto kInsertColA = [](tabrin::store::Store& store) {
  return store.insert_cols("Sheet1", 0, 1);
};
constexpr auto kDeleteColA = [](tabrin::store::Store& store) {
  return store.delete_cols("Sheet1", 0, 1);
};
BENCHMARK_CAPTURE(BM_StructuralEdit, insert_row_1, kInsertRow1, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StructuralEdit, delete_row_1, kDeleteRow1, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StructuralEdit, insert_col_A, kInsertColA, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StructuralEdit, delete_col_A, kDeleteColA, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StructuralEdit, insert_row_1_written, kInsertRow1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StructuralEdit, delete_col_A_written, kDeleteColA, true, true)
    ->Unit(benchmark::kMillisecond);

/// The rows `:row ins above` at row 1 leaves for after the frame, written in
/// slices of the argument's cells, as the editor writes them; the edit itself
/// runs untimed. A key that comes while a slice runs waits for it: the slice
/// counter gives the time of one.
void BM_MovedRowsInSlices(benchmark::State& state) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  std::int64_t slices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = succeeded(state, store->rollback()) &&
                       succeeded(state, store->delete_rows("Sheet1", 999, 1)) &&
                       succeeded(state, store->recalculate("Sheet1")) &&
                       succeeded(state, store->write_back()) &&
                       succeeded(state, store->insert_rows("Sheet1", 0, 1));
    state.ResumeTiming();
    if (!ready) break;
    while (store->move_pending()) {
      if (!succeeded(state, store->write_back_some(static_cast<std::size_t>(state.range(0))))) {
        return;
      }
      ++slices;
    }
  }
  state.counters["slice"] = benchmark::Counter(
      static_cast<double>(slices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MovedRowsInSlices)->Arg(26)->Arg(52)->Arg(128)->Unit(benchmark::kMillisecond);

/// A paste of 400 rows by 4 columns of formulas right after a save, the
/// texts alternating so every iteration writes them all. The save runs untimed.
void BM_Paste400x4AfterSave(benchmark::State& state) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  std::vector<tabrin::store::CellChange> pastes[2];
  for (int which = 0; which < 2; ++which) {
    for (std::uint32_t row = 100; row < 500; ++row) {
      for (std::uint32_t col = 4; col < 8; ++col) {
        pastes[which].push_back({row, col,
                                 "=A" + std::to_string(row + 1) + "*" + std::to_string(which + 2),
                                 std::nullopt});
      }
    }
  }
  int which = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto saved = store->commit();
    state.ResumeTiming();
    if (!succeeded(state, saved)) break;
    if (!succeeded(state, store->apply("Sheet1", pastes[which]))) break;
    which = 1 - which;
  }
}
BENCHMARK(BM_Paste400x4AfterSave)->Unit(benchmark::kMillisecond);

/// A save after the first row was deleted and inserted again: the unsaved
/// work spans the whole sheet, so this is the most a save pays to keep it
/// safe from a failing COMMIT. The row edit runs untimed.
void BM_SaveAfterFirstRowMoved(benchmark::State& state) {
  TempDir dir;
  auto store = open_full_workbook(dir, state);
  if (!store) return;
  for (auto _ : state) {
    state.PauseTiming();
    const bool moved = delete_and_insert_row(state, *store, 0);
    state.ResumeTiming();
    if (!moved) break;
    if (!succeeded(state, store->commit())) break;
  }
}
BENCHMARK(BM_SaveAfterFirstRowMoved)->Unit(benchmark::kMillisecond);

/// The tabrin binary beside this build's benchmarks (TABRIN_TEST_BIN names
/// its directory when set).
fs::path tabrin_binary() {
  if (const char* bin = std::getenv("TABRIN_TEST_BIN")) return fs::path(bin) / "tabrin";
  std::error_code ignored;
  return fs::read_symlink("/proc/self/exe", ignored).parent_path().parent_path() / "src" / "tabrin";
}

void BM_EvalProcess(benchmark::State& state) {
  TempDir dir;
  std::string path = make_workbook(dir.path(), state);
  if (path.empty()) return;
  std::string program = tabrin_binary().string();
  std::string eval = "eval";
  std::string cell = "Z1000";
  char* argv[] = {program.data(), eval.data(), path.data(), cell.data(), nullptr};
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (const int rc = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
        rc != 0) {
      state.SkipWithError(("cannot start " + program).c_str());
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tabrin eval failed");
      break;
    }
  }
}
BENCHMARK(BM_EvalProcess)->Unit(benchmark::kMillisecond);

}  // namespace
