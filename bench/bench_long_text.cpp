// Long texts on the editor's hot paths, where a cost that grows with the
// square of a text's length shows at once: a frame drawn with a long formula
// (=1+1+…) in the cursor cell, in normal mode and while it is edited with
// the caret at its end, insert mode entered on it and a key typed into it,
// each up to its frame; and a sheet of 1000 cells of 10 kB text each (10 MB)
// in a file workbook, opened up to its first frame, and one of its cells
// edited (a, one letter, Enter) up to the next frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <tui/memory_backend.hpp>
#include <tui/terminal.hpp>
#include <vector>

#include "app/app.hpp"
#include "full_sheet.hpp"
#include "store/heap.hpp"
#include "ui/draw.hpp"
#include "ui/keys.hpp"

namespace {

using tabrin::app::App;
using tabrin::bench::TempDir;
using tabrin::store::Store;

/// "=1+1+…" of `terms` terms.
std::string long_formula(std::int64_t terms) {
  std::string text = "=1";
  text.reserve(static_cast<std::size_t>(terms) * 2);
  for (std::int64_t i = 1; i < terms; ++i) text += "+1";
  return text;
}

std::optional<tabrin::app::App> app_with(benchmark::State& state, tabrin::store::Store store,
                                         std::string_view name) {
  tabrin::store::heap::keep_freed_memory();  // as the program does
  auto app = tabrin::app::App::create(std::move(store), std::string(name));
  if (!app) {
    state.SkipWithError(app.error().line().c_str());
    return std::nullopt;
  }
  return std::move(*app);
}

/// An in-memory editor whose A1 holds the formula of state.range(0) terms.
std::optional<tabrin::app::App> formula_app(benchmark::State& state) {
  auto store = tabrin::store::Store::open_in_memory();
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = app_with(state, std::move(*store), ":memory:");
  if (!app) return std::nullopt;
  const std::vector<tabrin::store::CellChange> cells{
      {0, 0, long_formula(state.range(0)), std::nullopt}};
  if (auto applied = app->store().apply(app->sheets().active_name(), cells); !applied) {
    state.SkipWithError(applied.error().message().c_str());
    return std::nullopt;
  }
  app->refresh_cells();
  return app;
}

void draw_frames(benchmark::State& state, tabrin::app::App& app) {
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  for (auto _ : state) {
    // A fresh terminal state each round, so every frame is drawn whole.
    terminal.invalidate();
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
  state.counters["bytes"] = static_cast<double>(app.edit_session().text().size());
}

void BM_DrawLongFormula(benchmark::State& state) {
  auto app = formula_app(state);
  if (!app) return;
  draw_frames(state, *app);
}
BENCHMARK(BM_DrawLongFormula)
    ->Arg(30'000)
    ->Arg(500'000)
    ->ArgName("terms")
    ->Unit(benchmark::kMillisecond);

/// The same formula being edited, the caret after its last character.
void BM_DrawLongFormulaEdited(benchmark::State& state) {
  auto app = formula_app(state);
  if (!app) return;
  app->start_edit();
  draw_frames(state, *app);
}
BENCHMARK(BM_DrawLongFormulaEdited)
    ->Arg(30'000)
    ->Arg(500'000)
    ->ArgName("terms")
    ->Unit(benchmark::kMillisecond);

/// One key typed at the end of the long formula being edited, to its frame.
void BM_TypeInLongFormula(benchmark::State& state) {
  auto app = formula_app(state);
  if (!app) return;
  app->start_edit();
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  bool type = true;
  for (auto _ : state) {
    (void)keys.insert(*app, type ? term::chr(U'1') : term::key(term::KeyCode::Backspace));
    type = !type;
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
}
BENCHMARK(BM_TypeInLongFormula)
    ->Arg(30'000)
    ->Arg(500'000)
    ->ArgName("terms")
    ->Unit(benchmark::kMillisecond);

/// Insert mode entered on the long formula, to its frame: `a` puts the caret
/// after the last character, `i` before the first. Esc leaves it untimed.
void BM_EnterInsertLongFormula(benchmark::State& state) {
  auto app = formula_app(state);
  if (!app) return;
  const char32_t key = state.range(1) != 0 ? U'i' : U'a';
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  for (auto _ : state) {
    (void)keys.normal_visual(*app, term::chr(key));
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
    if (!app->mode().is(tabrin::app::ModeKind::Insert)) state.SkipWithError("no insert mode");
    state.PauseTiming();
    (void)keys.insert(*app, term::key(term::KeyCode::Esc));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnterInsertLongFormula)
    ->Args({30'000, 0})
    ->Args({30'000, 1})
    ->Args({500'000, 0})
    ->Args({500'000, 1})
    ->ArgNames({"terms", "at_start"})
    ->Unit(benchmark::kMillisecond);

/// A workbook file whose column A holds 1000 texts of 10 kB, saved.
std::optional<std::string> text_book(benchmark::State& state, const TempDir& dir) {
  const bool wide = state.range(0) != 0;
  const std::string path = (dir.path() / "texts.tabrin").string();
  auto store = tabrin::store::Store::open(path);
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = app_with(state, std::move(*store), path);
  if (!app) return std::nullopt;
  std::vector<tabrin::store::CellChange> cells;
  for (std::uint32_t row = 0; row < 1000; ++row) {
    std::string text = "row " + std::to_string(row + 1) + " ";
    // Mixed widths, so every cut and step meets multi-byte characters.
    while (text.size() < 10'000) text += "lorem ipsum dolor sit amet é ü 漢字 ";
    if (wide) {
      cells.push_back({row / 26, row % 26, std::move(text), std::nullopt});
    } else {
      cells.push_back({row, 0, std::move(text), std::nullopt});
    }
  }
  if (auto applied = app->store().apply(app->sheets().active_name(), cells); !applied) {
    state.SkipWithError(applied.error().message().c_str());
    return std::nullopt;
  }
  if (auto committed = app->store().commit(); !committed) {
    state.SkipWithError(committed.error().message().c_str());
    return std::nullopt;
  }
  return path;
}

void BM_OpenTextSheet(benchmark::State& state) {
  TempDir dir;
  const auto path = text_book(state, dir);
  if (!path) return;
  for (auto _ : state) {
    auto store = tabrin::store::Store::open(*path);
    if (!store) return state.SkipWithError(store.error().message().c_str());
    auto app = app_with(state, std::move(*store), *path);
    if (!app) return;
    tui::MemoryBackend backend(80, 24);
    tui::Terminal terminal(backend, term::Size{80, 24});
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) return state.SkipWithError(drawn.error().message().c_str());
    benchmark::DoNotOptimize(backend.cells_drawn());
  }
}
BENCHMARK(BM_OpenTextSheet)->Arg(0)->Arg(1)->ArgName("wide")->Unit(benchmark::kMillisecond);

/// `a`, one letter and Enter on A500, then k back up, to the frame drawn.
void BM_EditTextSheet(benchmark::State& state) {
  TempDir dir;
  const auto path = text_book(state, dir);
  if (!path) return;
  auto store = tabrin::store::Store::open(*path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  auto app = app_with(state, std::move(*store), *path);
  if (!app) return;
  // A cell in the middle of the sheet, in either layout.
  if (state.range(0) != 0) {
    app->place_cursor(19, 6);
  } else {
    app->place_cursor(499, 0);
  }
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  const auto press = [&](const term::Key& key) {
    const bool insert = app->mode().is(tabrin::app::ModeKind::Insert);
    (void)(insert ? keys.insert : keys.normal_visual)(*app, key);
  };
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  for (auto _ : state) {
    press(term::chr(U'a'));
    press(term::chr(U'x'));
    press(term::key(term::KeyCode::Enter));
    press(term::chr(U'k'));
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
}
BENCHMARK(BM_EditTextSheet)->Arg(0)->Arg(1)->ArgName("wide")->Unit(benchmark::kMillisecond);

/// An in-memory editor whose C3 holds one text of state.range(0) MB.
std::optional<tabrin::app::App> huge_text_app(benchmark::State& state) {
  auto store = tabrin::store::Store::open_in_memory();
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = app_with(state, std::move(*store), ":memory:");
  if (!app) return std::nullopt;
  std::string text;
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  text.reserve(bytes);
  while (text.size() < bytes) text += "lorem ipsum dolor sit amet ";
  const std::vector<tabrin::store::CellChange> cells{{2, 2, std::move(text), std::nullopt}};
  if (auto applied = app->store().apply(app->sheets().active_name(), cells); !applied) {
    state.SkipWithError(applied.error().message().c_str());
    return std::nullopt;
  }
  app->refresh_cells();
  return app;
}

/// `first` and `second` in turn, each to its frame at 80 x 24.
void keys_in_turn(benchmark::State& state, tabrin::app::App& app, char32_t first, char32_t second) {
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  bool odd = true;
  for (auto _ : state) {
    (void)keys.normal_visual(app, term::chr(odd ? first : second));
    odd = !odd;
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
}

/// j and k in turn, each to its frame, with one huge text in C3, drawn in
/// every frame: the cursor away from it (on E4 and E5), or beside it (on C4
/// and C5).
void BM_KeyNearHugeText(benchmark::State& state) {
  auto app = huge_text_app(state);
  if (!app) return;
  app->place_cursor(3, state.range(1) != 0 ? 2 : 4);
  keys_in_turn(state, *app, U'j', U'k');
}
BENCHMARK(BM_KeyNearHugeText)
    ->Args({50, 0})
    ->Args({50, 1})
    ->ArgNames({"MB", "beside"})
    ->Unit(benchmark::kMillisecond);

/// The same far from it, the text out of view: the cursor on H501.
void BM_KeyAwayFromHugeText(benchmark::State& state) {
  auto app = huge_text_app(state);
  if (!app) return;
  app->place_cursor(500, 7);
  keys_in_turn(state, *app, U'j', U'k');
}
BENCHMARK(BM_KeyAwayFromHugeText)->Arg(50)->ArgName("MB")->Unit(benchmark::kMillisecond);

/// k onto the huge text and j off it, each to its frame: the formula bar
/// shows it every other frame.
void BM_KeyOntoHugeText(benchmark::State& state) {
  auto app = huge_text_app(state);
  if (!app) return;
  app->place_cursor(3, 2);
  keys_in_turn(state, *app, U'k', U'j');
}
BENCHMARK(BM_KeyOntoHugeText)->Arg(50)->ArgName("MB")->Unit(benchmark::kMillisecond);

/// The process's peak resident size in MiB.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

/// Y on the huge text in C3 and p on E3, to the frame: one round, since the
/// counters are the process's peak resident size before and after it. Run
/// it alone in its process (--benchmark_filter) for figures of its own.
void BM_YankPasteHugeText(benchmark::State& state) {
  auto app = huge_text_app(state);
  if (!app) return;
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  app->place_cursor(2, 2);
  const double before = peak_rss_mib();
  for (auto _ : state) {
    (void)keys.normal_visual(*app, term::chr(U'Y'));
    app->place_cursor(2, 4);
    (void)keys.normal_visual(*app, term::chr(U'p'));
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
  state.counters["peak_rss_before_mib"] = before;
  state.counters["peak_rss_after_mib"] = peak_rss_mib();
}
BENCHMARK(BM_YankPasteHugeText)
    ->Arg(50)
    ->ArgName("MB")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
