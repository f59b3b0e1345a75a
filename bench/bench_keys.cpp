// One key press to a drawn frame on a full sheet (26 x 1000 formula cells):
// the key's dispatch through the normal-mode map, then ui::draw through the
// terminal's diff into the in-memory backend. A motion (j and k in turn)
// should stay well under a millisecond; an edit confirmed (insert mode, one
// digit, Enter) is dominated by the store's recalculation and write-back.
// The dispatch alone is measured too, to tell the two costs apart.
#include <benchmark/benchmark.h>

#include <optional>
#include <tui/memory_backend.hpp>
#include <tui/terminal.hpp>

#include "app/app.hpp"
#include "full_app.hpp"
#include "ui/draw.hpp"
#include "ui/keys.hpp"

namespace {

using tabrin::app::App;
using tabrin::bench::full_app;

void press(const tabrin::ui::Dispatch& keys, tabrin::app::App& app, const term::Key& key) {
  const bool insert = app.mode().is(tabrin::app::ModeKind::Insert);
  (void)(insert ? keys.insert : keys.normal_visual)(app, key);
}

void BM_MotionKeyOnly(benchmark::State& state) {
  auto app = full_app(state, ":memory:");
  if (!app) return;
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  bool down = true;
  for (auto _ : state) {
    press(keys, *app, term::chr(down ? U'j' : U'k'));
    down = !down;
  }
}
BENCHMARK(BM_MotionKeyOnly)->Unit(benchmark::kMicrosecond);

void BM_MotionKeyToFrame(benchmark::State& state) {
  auto app = full_app(state, ":memory:");
  if (!app) return;
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  bool down = true;
  for (auto _ : state) {
    press(keys, *app, term::chr(down ? U'j' : U'k'));
    down = !down;
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
}
BENCHMARK(BM_MotionKeyToFrame)->Unit(benchmark::kMicrosecond);

/// `s`, a digit and Enter on A421, which every formula of its row and the
/// rows below depends on; then k back up, so each round edits the same cell.
void BM_EditConfirmedToFrame(benchmark::State& state) {
  auto app = full_app(state, ":memory:");
  if (!app) return;
  app->place_cursor(420, 0);
  const tabrin::ui::Dispatch keys = tabrin::ui::key_dispatch();
  tui::MemoryBackend backend(80, 24);
  tui::Terminal terminal(backend, term::Size{80, 24});
  char32_t digit = U'1';
  for (auto _ : state) {
    press(keys, *app, term::chr(U's'));
    press(keys, *app, term::chr(digit));
    press(keys, *app, term::key(term::KeyCode::Enter));
    press(keys, *app, term::chr(U'k'));
    digit = digit == U'9' ? U'1' : digit + 1;
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
}
BENCHMARK(BM_EditConfirmedToFrame)->Unit(benchmark::kMillisecond);

}  // namespace
