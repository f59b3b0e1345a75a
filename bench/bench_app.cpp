// The editor's hot paths on a full sheet (26 x 1000: column A holds 1..1000,
// every other cell is like B2 = A2*2+B1) in a file workbook: reloading the
// cells after an edit, the display text of every cell of a 240 x 70 screen
// (about 18 columns by 66 rows), plain and with a number format on every
// cell, confirming one typed edit, whose cost is the store's apply, and a
// search through every cell's text.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/cell_display.hpp"
#include "full_sheet.hpp"
#include "store/heap.hpp"

namespace {

namespace fs = std::filesystem;
using tabrin::app::App;
using tabrin::bench::TempDir;
using tabrin::store::Store;

/// The format of every cell of the formatted sheet.
constexpr const char* kFormat = R"({"n":{"k":"usd","d":2},"b":true})";

/// An editor over a new workbook file holding the full sheet, saved; none
/// after reporting the failure on `state`.
std::optional<tabrin::app::App> full_app(const fs::path& dir, bool formatted,
                                         benchmark::State& state) {
  auto store = tabrin::store::Store::open((dir / "full.tabrin").string());
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = tabrin::app::App::create(std::move(*store), "full.tabrin");
  if (!app) {
    state.SkipWithError(app.error().line().c_str());
    return std::nullopt;
  }
  const auto cells =
      tabrin::bench::full_sheet(formatted ? std::optional<std::string>(kFormat) : std::nullopt);
  if (auto applied = app->store().apply(app->sheets().active_name(), cells); !applied) {
    state.SkipWithError(applied.error().message().c_str());
    return std::nullopt;
  }
  if (auto committed = app->store().commit(); !committed) {
    state.SkipWithError(committed.error().message().c_str());
    return std::nullopt;
  }
  app->refresh_cells();
  tabrin::store::heap::keep_freed_memory();  // as the program does
  return std::move(*app);
}

void BM_RefreshCells(benchmark::State& state) {
  TempDir dir;
  auto app = full_app(dir.path(), false, state);
  if (!app) return;
  for (auto _ : state) {
    app->refresh_cells();
    benchmark::DoNotOptimize(app->loaded_cells().size());
  }
}
BENCHMARK(BM_RefreshCells)->Unit(benchmark::kMillisecond);

/// Every cell of a 240 x 70 terminal: 18 columns of the default width 12
/// plus separator beside the row numbers, 66 grid rows under the bars.
void BM_DisplayScreen(benchmark::State& state) {
  TempDir dir;
  auto app = full_app(dir.path(), state.range(0) != 0, state);
  if (!app) return;
  constexpr std::uint32_t kRows = 66;
  constexpr std::uint32_t kCols = 18;
  for (auto _ : state) {
    std::size_t shown = 0;
    for (std::uint32_t row = 0; row < kRows; ++row) {
      for (std::uint32_t col = 0; col < kCols; ++col)
        shown += tabrin::app::displayed_for(*app, row, col).size();
    }
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(BM_DisplayScreen)->Arg(0)->Arg(1)->ArgName("formatted")->Unit(benchmark::kMicrosecond);

void BM_ConfirmEdit(benchmark::State& state) {
  TempDir dir;
  auto app = full_app(dir.path(), false, state);
  if (!app) return;
  bool flip = false;
  for (auto _ : state) {
    // A1 changes every value of the sheet; alternate so each write changes it.
    app->place_cursor(0, 0);
    app->start_edit_blank();
    app->edit_session().insert(flip ? U'1' : U'2');
    flip = !flip;
    app->confirm_edit_advancing(1, 0);
    if (app->status() != tabrin::app::Status::success("Changed; :w saves")) {
      state.SkipWithError(app->status().text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ConfirmEdit)->Unit(benchmark::kMillisecond);

/// `:col del` of column A as the editor confirms it, every formula of the
/// full sheet turning into an error, up to the frame; the editor is opened
/// on the saved sheet, untimed, for each, as a user starts it.
void BM_ConfirmColumnDelete(benchmark::State& state) {
  TempDir dir;
  if (!full_app(dir.path(), false, state)) return;
  std::optional<tabrin::app::App> app;
  for (auto _ : state) {
    state.PauseTiming();
    app.reset();
    auto store = Store::open((dir.path() / "full.tabrin").string());
    if (!store) {
      state.SkipWithError(store.error().message().c_str());
      return;
    }
    auto created = App::create(std::move(*store), "full.tabrin");
    if (!created) {
      state.SkipWithError(created.error().line().c_str());
      return;
    }
    app.emplace(std::move(*created));
    state.ResumeTiming();
    app->place_cursor(0, 0);
    app->request_delete_col();
    app->confirm_pending();
    if (app->status() != tabrin::app::Status::success("Deleted column")) {
      state.SkipWithError(app->status().text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ConfirmColumnDelete)->Unit(benchmark::kMillisecond);

/// `/99999` Enter from A1, which reads every cell's text. Again and again
/// over the same values, or (`edited`) each time after an edit of A1 that
/// changes every value, made untimed.
void BM_SearchWholeSheet(benchmark::State& state) {
  TempDir dir;
  auto app = full_app(dir.path(), false, state);
  if (!app) return;
  const bool edited = state.range(0) != 0;
  bool flip = false;
  for (auto _ : state) {
    if (edited) {
      state.PauseTiming();
      app->place_cursor(0, 0);
      app->start_edit_blank();
      app->edit_session().insert(flip ? U'1' : U'2');
      flip = !flip;
      app->confirm_edit_advancing(1, 0);
      state.ResumeTiming();
    }
    app->place_cursor(0, 0);
    app->open_prompt(tabrin::app::Mode::search_of(tabrin::app::SearchDirection::Forward));
    for (const char c : std::string_view("99999"))
      app->edit_session().insert(static_cast<char32_t>(c));
    app->commit_search(tabrin::app::SearchDirection::Forward);
    if (app->status().text != "/99999") {
      state.SkipWithError(app->status().text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SearchWholeSheet)->Arg(0)->Arg(1)->ArgName("edited")->Unit(benchmark::kMillisecond);

}  // namespace
