// The App operations that run on every key or every frame, over a full
// in-memory sheet (26 x 1000 numbers): the statistics of a whole-sheet
// selection (drawn with every frame), the cursor motions that walk the
// longest runs, the data region, copying the whole sheet as a grid and as
// the clipboard's HTML table, and clearing a whole-sheet selection and
// undoing it, on the full sheet and on one holding two cells, and a
// whole-sheet cut pasted one row and column down, on the same two sheets.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

#include "app/app.hpp"
#include "app/cursor_moves.hpp"

namespace {

using korel_core::Position;
using tabrin::app::App;
using tabrin::app::Motion;

/// The cells of the first sheet: 26 x 1000 numbers, or only `two_cells`
/// (a number and a formula reading it).
std::vector<tabrin::store::CellChange> sheet_cells(bool two_cells) {
  std::vector<tabrin::store::CellChange> cells;
  if (two_cells) {
    cells.push_back({1, 1, "4.5", std::nullopt});
    cells.push_back({2, 2, "=B2*2", std::nullopt});
    return cells;
  }
  cells.reserve(26000);
  for (std::uint32_t row = 0; row < 1000; ++row) {
    for (std::uint32_t col = 0; col < 26; ++col) {
      cells.push_back({row, col, std::to_string(row * 26 + col) + ".5", std::nullopt});
    }
  }
  return cells;
}

/// An editor over a new in-memory workbook whose first sheet is full, or
/// holds two cells; none after reporting the failure on `state`.
std::optional<tabrin::app::App> full_app(benchmark::State& state, bool two_cells = false) {
  auto store = tabrin::store::Store::open_in_memory();
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = tabrin::app::App::create(std::move(*store), ":memory:");
  if (!app) {
    state.SkipWithError(app.error().line().c_str());
    return std::nullopt;
  }
  if (auto applied = app->store().apply(app->sheets().active_name(), sheet_cells(two_cells));
      !applied) {
    state.SkipWithError(applied.error().message().c_str());
    return std::nullopt;
  }
  app->refresh_cells();
  return std::move(*app);
}

void select_whole_sheet(tabrin::app::App& app) {
  app.place_cursor(0, 0);
  app.enter_visual(tabrin::app::VisualKind::Block);
  app.place_cursor(999, 25);
}

void BM_SelectionStatsWholeSheet(benchmark::State& state) {
  auto app = full_app(state);
  if (!app) return;
  select_whole_sheet(*app);
  for (auto _ : state) benchmark::DoNotOptimize(app->selection_stats());
}
BENCHMARK(BM_SelectionStatsWholeSheet)->Unit(benchmark::kMillisecond);

struct MotionCase {
  const char* name;
  korel_core::Position from;
  void (*run)(tabrin::app::App&);
};

// Each from the start that makes it walk farthest on a full sheet.
const MotionCase kMotions[] = {
    {"jump_down", {0, 0}, [](tabrin::app::App& a) { tabrin::app::move_cursor_jump(a, 1, 0); }},
    {"jump_right", {0, 0}, [](tabrin::app::App& a) { tabrin::app::move_cursor_jump(a, 0, 1); }},
    {"word_forward",
     {0, 0},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::WordForward); }},
    {"word_backward",
     {0, 25},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::WordBackward); }},
    {"word_end",
     {0, 0},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::WordEnd); }},
    {"paragraph_forward",
     {0, 0},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::ParagraphForward); }},
    {"paragraph_backward",
     {999, 0},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::ParagraphBackward); }},
    {"goto_last_filled_row",
     {0, 0},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::LastFilledRow); }},
    {"first_filled_in_row",
     {0, 25},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::FirstFilledInRow); }},
    {"last_filled_in_row",
     {0, 0},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::LastFilledInRow); }},
    {"scroll_full_page",
     {0, 0},
     [](tabrin::app::App& a) { tabrin::app::move_by(a, tabrin::app::Motion::PageDown); }},
    {"count_4294967295_down",
     {0, 0},
     [](tabrin::app::App& a) {
       tabrin::app::move_by(a, tabrin::app::Motion::Down, 4294967295u, true);
     }},
};

void BM_Motion(benchmark::State& state) {
  auto app = full_app(state);
  if (!app) return;
  const MotionCase& motion = kMotions[state.range(0)];
  state.SetLabel(motion.name);
  for (auto _ : state) {
    app->place_cursor(motion.from.row, motion.from.col);
    motion.run(*app);
    benchmark::DoNotOptimize(app->view().cursor());
  }
}
BENCHMARK(BM_Motion)->DenseRange(0, std::size(kMotions) - 1)->Unit(benchmark::kMicrosecond);

void BM_SelectDataRegion(benchmark::State& state) {
  auto app = full_app(state);
  if (!app) return;
  for (auto _ : state) {
    app->exit_visual();
    app->place_cursor(500, 12);
    app->select_data_region();
    benchmark::DoNotOptimize(app->view().cursor());
  }
}
BENCHMARK(BM_SelectDataRegion)->Unit(benchmark::kMillisecond);

void BM_BuildGridWholeSheet(benchmark::State& state) {
  auto app = full_app(state);
  if (!app) return;
  const tabrin::app::CellRect all{0, 0, 999, 25};
  for (auto _ : state) benchmark::DoNotOptimize(app->build_grid_over(all));
}
BENCHMARK(BM_BuildGridWholeSheet)->Unit(benchmark::kMillisecond);

void BM_YankHtmlWholeSheet(benchmark::State& state) {
  auto app = full_app(state);
  if (!app) return;
  select_whole_sheet(*app);
  for (auto _ : state) benchmark::DoNotOptimize(app->yank_html());
}
BENCHMARK(BM_YankHtmlWholeSheet)->Unit(benchmark::kMillisecond);

// A whole-sheet selection cleared (visual d) and taken back (u), each timed
// alone: on the two-cell sheet both must cost what two cells cost.
enum class ClearStep { Delete, Undo };

void BM_ClearWholeSheet(benchmark::State& state) {
  const bool two_cells = state.range(0) == 0;
  const auto timed = static_cast<ClearStep>(state.range(1));
  auto app = full_app(state, two_cells);
  if (!app) return;
  state.SetLabel(std::string(two_cells ? "two_cells" : "full_sheet") +
                 (timed == ClearStep::Delete ? "/delete" : "/undo"));
  for (auto _ : state) {
    if (timed == ClearStep::Undo) state.PauseTiming();
    select_whole_sheet(*app);
    app->visual_delete();
    if (timed == ClearStep::Undo) {
      state.ResumeTiming();
    } else {
      state.PauseTiming();
    }
    const tabrin::app::HistoryStep undone = app->undo();
    if (timed == ClearStep::Delete) state.ResumeTiming();
    if (undone != tabrin::app::HistoryStep::Done) {
      state.SkipWithError("the clear did not undo");
      return;
    }
  }
}
BENCHMARK(BM_ClearWholeSheet)
    ->ArgsProduct({{0, 1},
                   {static_cast<int>(ClearStep::Delete), static_cast<int>(ClearStep::Undo)}})
    ->Unit(benchmark::kMillisecond);

// A whole-sheet selection cut to the clipboard and pasted at B2, which
// clears the cut's cells outside the pasted ones; the undo, untimed, puts
// the sheet back. On the two-cell sheet it must cost what two cells cost
// beside the clipboard's table itself.
void BM_CutPasteWholeSheet(benchmark::State& state) {
  const bool two_cells = state.range(0) == 0;
  auto app = full_app(state, two_cells);
  if (!app) return;
  app->registers().attach_clipboard(std::make_shared<x11clip::MemoryClipboard>());
  state.SetLabel(two_cells ? "two_cells" : "full_sheet");
  for (auto _ : state) {
    select_whole_sheet(*app);
    app->copy_selection_to_clipboard(true);
    app->exit_visual();
    app->place_cursor(1, 1);
    app->paste_from_clipboard();
    state.PauseTiming();
    const tabrin::app::HistoryStep undone = app->undo();
    state.ResumeTiming();
    if (undone != tabrin::app::HistoryStep::Done) {
      state.SkipWithError("the paste did not undo");
      return;
    }
  }
}
BENCHMARK(BM_CutPasteWholeSheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
