// Undo and redo of large groups. The headline case is undoing the clear of a
// full sheet (26 columns by 1000 rows, 26,000 cells): its group restores every
// cell and recalculates the sheet once. The per-step pair on a smaller sheet
// shows what one recalculation per cell step would cost instead; recording a
// group of 26,000 cell steps, as a paste over the sheet does, is timed alone.
// The editor's `!` paste of a 1000 by 26 CSV into an empty sheet, its undo
// and its redo are timed through the App, as the key would run them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "store/heap.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "text/utf8.hpp"

namespace tabrin {
namespace {

/// A sheet of `rows` full rows: numbers in column A, formulas on them in B to Z.
std::vector<tabrin::store::CellChange> filled_rows(std::uint32_t rows) {
  std::vector<tabrin::store::CellChange> cells;
  cells.reserve(std::size_t{rows} * 26);
  for (std::uint32_t r = 0; r < rows; ++r) {
    cells.push_back({r, 0, std::to_string(r + 1), std::nullopt});
    for (std::uint32_t c = 1; c < 26; ++c) {
      cells.push_back({r, c, "=A" + std::to_string(r + 1) + "*" + std::to_string(c), std::nullopt});
    }
  }
  return cells;
}

/// A workbook whose undo log holds one group: the clear of every filled cell.
tabrin::store::Store cleared_workbook(benchmark::State& state, std::uint32_t rows) {
  auto opened = tabrin::store::Store::open_in_memory();
  if (!opened) state.SkipWithError(opened.error().message().c_str());
  tabrin::store::Store store = std::move(*opened);
  (void)store.add_sheet("Sheet1");
  const std::vector<tabrin::store::CellChange> fill = filled_rows(rows);
  if (!store.apply("Sheet1", fill)) state.SkipWithError("fill failed");
  std::vector<tabrin::store::UndoOp> before;
  std::vector<tabrin::store::CellChange> clear;
  before.reserve(fill.size());
  clear.reserve(fill.size());
  for (const tabrin::store::CellChange& c : fill) {
    auto snapshot = store.snapshot_cell("Sheet1", c.row, c.col);
    if (!snapshot) state.SkipWithError(snapshot.error().message().c_str());
    before.emplace_back(snapshot ? std::move(*snapshot) : tabrin::store::UndoOp::Cell{});
    clear.push_back({c.row, c.col, "", std::nullopt});
  }
  if (!store.record_undo_group(before)) state.SkipWithError("record failed");
  if (!store.apply("Sheet1", clear)) state.SkipWithError("clear failed");
  return store;
}

/// Undo of the clear, timed; redoing it (untimed) puts the group back.
void undo_clear(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  tabrin::store::Store store = cleared_workbook(state, rows);
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    auto undone = store.pop_undo();
    if (!undone || !*undone) {
      state.SkipWithError("undo failed");
      break;
    }
    state.PauseTiming();
    if (!store.apply_redo(**undone)) state.SkipWithError("redo failed");
    state.ResumeTiming();
  }
  state.counters["cells"] = rows * 26.0;
}
BENCHMARK(undo_clear)->Name("BM_UndoClear")->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);

/// The same group on the same sheet, each step recalculating the sheet.
void undo_clear_per_step(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  tabrin::store::Store store = cleared_workbook(state, rows);
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<tabrin::store::UndoOp> ops;
    {
      auto stmt =
          tabrin::store::conn_of(store).prepare("SELECT kind, payload FROM undo_entry ORDER BY id");
      while (stmt && *stmt->step()) {
        if (auto op = tabrin::store::UndoOp::from_row(stmt->column_text(0), stmt->column_text(1))) {
          ops.push_back(std::move(*op));
        }
      }
    }
    state.ResumeTiming();
    std::vector<tabrin::store::UndoOp> inverses;
    for (const tabrin::store::UndoOp& op : ops) {
      auto inverse = op.apply(store);
      if (!inverse) {
        state.SkipWithError("step failed");
        break;
      }
      inverses.push_back(std::move(*inverse));
    }
    state.PauseTiming();
    for (const tabrin::store::UndoOp& op : inverses) (void)op.write(store);
    (void)store.recalculate("Sheet1");
    state.ResumeTiming();
  }
  state.counters["cells"] = rows * 26.0;
}
BENCHMARK(undo_clear_per_step)
    ->Name("BM_UndoClearPerStep")
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

/// Redo of the clear: 26,000 deletions, one recalculation and a new group.
void redo_clear(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  tabrin::store::Store store = cleared_workbook(state, rows);
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    state.PauseTiming();
    auto undone = store.pop_undo();
    if (!undone || !*undone) {
      state.SkipWithError("undo failed");
      break;
    }
    state.ResumeTiming();
    if (!store.apply_redo(**undone)) state.SkipWithError("redo failed");
  }
  state.counters["cells"] = rows * 26.0;
}
BENCHMARK(redo_clear)->Name("BM_RedoClear")->Arg(1000)->Unit(benchmark::kMillisecond);

/// Recording the steps that restore a full sheet, one per cell, as a paste
/// over it records them; the log is emptied untimed so no pruning runs.
void record_group(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  tabrin::store::Store store = cleared_workbook(state, rows);
  std::vector<tabrin::store::UndoOp> ops;
  ops.reserve(std::size_t{rows} * 26);
  for (const tabrin::store::CellChange& c : filled_rows(rows)) {
    ops.emplace_back(tabrin::store::UndoOp::Cell{"Sheet1", c.row, c.col, c.raw.str(), std::nullopt});
  }
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    state.PauseTiming();
    if (!store.clear_undo_log()) state.SkipWithError("clear failed");
    state.ResumeTiming();
    if (!store.record_undo_group(ops)) {
      state.SkipWithError("record failed");
      break;
    }
  }
  state.counters["cells"] = rows * 26.0;
}
BENCHMARK(record_group)->Name("BM_RecordUndoGroup")->Arg(1000)->Unit(benchmark::kMillisecond);

/// A CSV of 1000 rows of 26 numbers, written once.
const std::filesystem::path& grid_csv() {
  static const std::filesystem::path path = [] {
    auto made = std::filesystem::temp_directory_path() / "tabrin_bench_grid.csv";
    std::ofstream out(made, std::ios::binary | std::ios::trunc);
    for (int r = 0; r < 1000; ++r) {
      for (int c = 0; c < 26; ++c) out << (c ? "," : "") << r * 26 + c;
      out << '\n';
    }
    return made;
  }();
  return path;
}

/// An editor on an empty in-memory workbook with `!cat` of the grid typed.
std::optional<tabrin::app::App> shell_app(benchmark::State& state) {
  auto store = tabrin::store::Store::open_in_memory();
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = tabrin::app::App::create(std::move(*store), "bench");
  if (!app) {
    state.SkipWithError(app.error().line().c_str());
    return std::nullopt;
  }
  return std::move(*app);
}

bool paste_grid(tabrin::app::App& app) {
  app.open_prompt(tabrin::app::Mode::of(tabrin::app::ModeKind::Shell));
  const std::string command = "cat '" + grid_csv().string() + "'";
  for (std::size_t at = 0; at < command.size();) {
    const text::Decoded next = text::decode_utf8(command, at);
    app.edit_session().insert(next.code_point);
    at += next.length;
  }
  app.run_shell();
  return app.status().kind == tabrin::app::StatusKind::Success;
}

/// The undo (`timed` 1) or the redo (2) of the paste, timed alone.
void shell_paste(benchmark::State& state) {
  const auto timed = state.range(0);
  std::optional<tabrin::app::App> app = shell_app(state);
  if (!app) return;
  tabrin::store::heap::keep_freed_memory();  // as the program does
  for (auto _ : state) {
    state.PauseTiming();
    const bool pasted = paste_grid(*app);
    if (timed == 1) state.ResumeTiming();
    const bool undone = app->undo() == tabrin::app::HistoryStep::Done;
    if (timed == 1) state.PauseTiming();
    if (timed == 2) state.ResumeTiming();
    const bool redone = app->redo() == tabrin::app::HistoryStep::Done;
    if (timed == 2) state.PauseTiming();
    const bool again = app->undo() == tabrin::app::HistoryStep::Done;
    state.ResumeTiming();
    if (!pasted || !undone || !redone || !again) {
      state.SkipWithError("paste, undo or redo failed");
      break;
    }
  }
  state.counters["cells"] = 26000;
}
BENCHMARK(shell_paste)
    ->Name("BM_ShellPasteUndoRedo")
    ->ArgName("timed")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tabrin
