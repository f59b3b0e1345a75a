// Key to frame through the editor's own loop, as a user feels it: key
// presses go through ui::run_loop and the real key maps, the store works on
// a workbook file (in the temporary directory) holding the full sheet with
// its values stored, and every frame is drawn and flushed through the
// terminal's diff into the in-memory backend at 80 x 24. Only the keys that
// matter are timed, each from its event handed to the loop to its frame
// flushed; the keys that place the cursor and type the digit run untimed.
// Each benchmark reports the median, the 90th percentile and the spread of
// every timed key (the benchmark's own time is the mean of an iteration).
//
// On the full sheet (column A holds 1..1000, every other cell is like
// B2 = A2*2+B1) an edit of A1 changes all 25,000 formula values and an edit
// of A1000 only the 25 of its row. The cases: an edit of A1 followed by its
// undo, in turn; edits of A1 in a run with no undo between; the same two for
// A1000; and a motion (j and k in turn) for the floor. On a sheet holding
// only A1 the same edit and undo give what every write costs beside its
// recalculation; on one holding A1 and Z1000, Ctrl-a d clears 1000 x 26
// cells, two of them stored, copying them to the register and the clipboard
// (an in-memory one, the program's being always there), and u takes it
// back. Keys come apart, each
// after the editor went idle, except in two cases: a j that arrives the
// moment the edited frame is drawn (timed from that moment, so whatever the
// loop does before it reads the key counts), and an undo already waiting
// when the edit's frame is drawn (the pair with no idle time between).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <tui/memory_backend.hpp>
#include <tui/terminal.hpp>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

#include "app/app.hpp"
#include "app/cell_display.hpp"
#include "full_sheet.hpp"
#include "store/heap.hpp"
#include "store/store.hpp"
#include "ui/keys.hpp"
#include "ui/loop.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tabrin::app::App;
using tabrin::bench::TempDir;
using tabrin::store::Store;

/// When a key reaches the editor: after it went idle, the moment the frame
/// before it is drawn (the loop's first look finds none, every later one
/// does), or already waiting then.
enum class Arrival : std::uint8_t { Apart, AtFrame, Waiting };

/// One key of a round; a named key is timed under its name.
struct Step {
  term::Key key;
  const char* timed = nullptr;
  Arrival arrival = Arrival::Apart;
};

Step plain(char32_t c) {
  return {term::chr(c), nullptr};
}
Step timed(term::Key key, const char* name, Arrival arrival = Arrival::Apart) {
  return {key, name, arrival};
}

/// The terminal of the loop: keys come from the benchmark's rounds, frames
/// go to an 80 x 24 in-memory screen. Each timed key is measured from its
/// event handed to the loop to the loop asking whether another waits, or for
/// the next one, which it does only after the key's frame is flushed. When a round is used up the
/// next one is asked for; none ends the loop with an end-of-input error.
class BenchConsole final : public tabrin::ui::Console {
 public:
  using NextRound = std::function<bool(std::deque<Step>&)>;

  explicit BenchConsole(NextRound next_round)
      : backend_(80, 24), next_round_(std::move(next_round)) {}

  tabrin::ui::IoResult enable_raw_mode() override { return {}; }
  tabrin::ui::IoResult disable_raw_mode() override { return {}; }
  tabrin::ui::IoResult enter_alternate_screen() override { return {}; }
  tabrin::ui::IoResult leave_alternate_screen() override { return {}; }
  tabrin::ui::IoResult set_paste_and_key_modes(bool) override { return {}; }
  tabrin::ui::IoResult set_mouse_capture(bool) override { return {}; }
  tabrin::ui::IoResult show_cursor() override { return {}; }
  tui::Backend& backend() override { return backend_; }
  std::expected<term::Size, term::IoError> size() override { return backend_.size(); }

  // The loop asks this once the key's frame is flushed, before the
  // write-back it runs when no key waits, and between its slices. A key
  // that arrives at the frame is timed from the first question on.
  bool input_pending() override {
    stop_clock();
    if (steps_.empty() || steps_.front().arrival == Arrival::Apart) return false;
    if (!arrived_) {
      arrived_ = Clock::now();
      return steps_.front().arrival == Arrival::Waiting;
    }
    return true;
  }

  std::expected<term::Event, term::IoError> next_event() override {
    stop_clock();
    if (steps_.empty()) {
      if (!next_round_(steps_) || steps_.empty()) {
        return std::unexpected(
            term::IoError{"end of rounds", std::make_error_code(std::errc::interrupted)});
      }
    }
    const Step step = steps_.front();
    steps_.pop_front();
    const Clock::time_point now = Clock::now();
    const Clock::time_point arrived = step.arrival != Arrival::Apart && arrived_ ? *arrived_ : now;
    arrived_.reset();
    if (step.timed != nullptr) {
      pending_ = step.timed;
      started_ = arrived;
    }
    return step.key;
  }

  void stop_clock() {
    if (pending_ == nullptr) return;
    const auto took = std::chrono::duration<double>(Clock::now() - started_).count();
    samples_[pending_].push_back(took);
    round_seconds_ += took;
    pending_ = nullptr;
  }

  /// The timed keys' time in the round just ended, reset to zero.
  double take_round_seconds() { return std::exchange(round_seconds_, 0.0); }
  const std::map<std::string, std::vector<double>>& samples() const { return samples_; }
  const tui::MemoryBackend& screen() const { return backend_; }

 private:
  tui::MemoryBackend backend_;
  NextRound next_round_;
  std::deque<Step> steps_;
  const char* pending_ = nullptr;
  Clock::time_point started_;
  /// When the loop first asked after the frame before a key that arrives with it.
  std::optional<Clock::time_point> arrived_;
  double round_seconds_ = 0.0;
  std::map<std::string, std::vector<double>> samples_;
};

/// The `p`-th fraction of sorted samples, nearest rank.
double quantile(const std::vector<double>& sorted, double p) {
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(rank, sorted.size() - 1)];
}

/// Median, 90th percentile, least and most of each timed key, in ms.
void report(benchmark::State& state, const BenchConsole& console) {
  for (const auto& [name, samples] : console.samples()) {
    if (samples.empty()) continue;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const auto ms = [](double seconds) { return seconds * 1e3; };
    state.counters[name + "_median_ms"] = ms(quantile(sorted, 0.5));
    state.counters[name + "_p90_ms"] = ms(quantile(sorted, 0.9));
    state.counters[name + "_min_ms"] = ms(sorted.front());
    state.counters[name + "_max_ms"] = ms(sorted.back());
  }
}

/// An editor over a new workbook file in `dir` holding `cells` (the full
/// sheet by default) with their values stored (saved), reopened as the
/// program opens it; none after reporting the failure on `state`.
std::optional<tabrin::app::App> full_book(
    const fs::path& dir, benchmark::State& state,
    const std::vector<tabrin::store::CellChange>& cells = tabrin::bench::full_sheet()) {
  const std::string path = (dir / "full.tabrin").string();
  {
    auto store = tabrin::store::Store::open(path);
    if (!store) {
      state.SkipWithError(store.error().message().c_str());
      return std::nullopt;
    }
    if (auto added = store->add_sheet("Sheet1"); !added) {
      state.SkipWithError(added.error().message().c_str());
      return std::nullopt;
    }
    if (auto applied = store->apply("Sheet1", cells); !applied) {
      state.SkipWithError(applied.error().message().c_str());
      return std::nullopt;
    }
    if (auto committed = store->commit(); !committed) {
      state.SkipWithError(committed.error().message().c_str());
      return std::nullopt;
    }
  }
  auto store = tabrin::store::Store::open(path);
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = tabrin::app::App::create(std::move(*store), path);
  if (!app) {
    state.SkipWithError(app.error().line().c_str());
    return std::nullopt;
  }
  return std::move(*app);
}

/// What a round does after its edit: an undo pressed after the editor went
/// idle, nothing (a run of edits), a j the moment the edited frame is drawn
/// (then an untimed k), or an undo already waiting then.
enum class Edit : std::uint8_t { ThenUndo, Run, ThenKey, ThenUndoAtOnce };

/// Runs the loop over the full sheet (or only A1 = 1 when `tiny`), each
/// round placing the cursor with `place` (untimed), typing `s`, a digit and
/// Enter (timed as "edit"), and for ThenUndo pressing u (timed as "undo").
/// The digits 2 and 3 take turns, so every edit of a run changes the cell;
/// neither is A1's or A1000's value.
void edit_rounds(benchmark::State& state, const std::vector<Step>& place, std::uint32_t row,
                 Edit edit, bool tiny = false) {
  tabrin::store::heap::keep_freed_memory();  // first, as the program does
  TempDir dir;
  if (dir.path().empty()) return state.SkipWithError("no temporary directory");
  auto app = tiny ? full_book(dir.path(), state, {{0, 0, "1", std::nullopt}})
                  : full_book(dir.path(), state);
  if (!app) return;
  bool two = true;
  bool in_round = false;
  BenchConsole* console_ptr = nullptr;
  BenchConsole console([&](std::deque<Step>& steps) {
    if (in_round) {
      state.SetIterationTime(console_ptr->take_round_seconds());
      // Each round must have done its work: the cell holds the digit typed,
      // or its first value again after the undo.
      const bool undone = edit == Edit::ThenUndo || edit == Edit::ThenUndoAtOnce;
      const std::string expected = undone ? std::to_string(row + 1) : std::string(two ? "3" : "2");
      if (app->status().kind == tabrin::app::StatusKind::Error ||
          tabrin::app::displayed_for(*app, row, 0) != expected) {
        state.SkipWithError(("round went wrong: " + app->status().text).c_str());
        return false;
      }
    }
    in_round = state.KeepRunning();
    if (!in_round) return false;
    steps.assign(place.begin(), place.end());
    steps.push_back(plain(U's'));
    steps.push_back(plain(two ? U'2' : U'3'));
    steps.push_back(timed(term::key(term::KeyCode::Enter), "edit"));
    if (edit == Edit::ThenUndo) steps.push_back(timed(term::chr(U'u'), "undo"));
    if (edit == Edit::ThenUndoAtOnce) {
      steps.push_back(timed(term::chr(U'u'), "undo", Arrival::Waiting));
    }
    if (edit == Edit::ThenKey) {
      steps.push_back(timed(term::chr(U'j'), "next_key", Arrival::AtFrame));
      steps.push_back(plain(U'k'));
    }
    two = !two;
    return true;
  });
  console_ptr = &console;
  auto terminal = tui::Terminal::full_screen(console.backend());
  if (!terminal) return state.SkipWithError(terminal.error().message().c_str());
  tabrin::ui::Dispatch dispatch = tabrin::ui::key_dispatch();
  auto ran = tabrin::ui::run_loop(*terminal, console, *app, dispatch);
  if (state.error_occurred()) return;
  if (ran || ran.error().op != "end of rounds") {
    return state.SkipWithError(ran ? "the loop quit" : ran.error().message().c_str());
  }
  report(state, console);
}

void BM_FrameEditUndoA1(benchmark::State& state) {
  edit_rounds(state, {plain(U'g'), plain(U'g')}, 0, Edit::ThenUndo);
}
BENCHMARK(BM_FrameEditUndoA1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FrameEditRunA1(benchmark::State& state) {
  edit_rounds(state, {plain(U'g'), plain(U'g')}, 0, Edit::Run);
}
BENCHMARK(BM_FrameEditRunA1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FrameEditThenKeyA1(benchmark::State& state) {
  edit_rounds(state, {plain(U'g'), plain(U'g')}, 0, Edit::ThenKey);
}
BENCHMARK(BM_FrameEditThenKeyA1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FrameEditUndoAtOnceA1(benchmark::State& state) {
  edit_rounds(state, {plain(U'g'), plain(U'g')}, 0, Edit::ThenUndoAtOnce);
}
BENCHMARK(BM_FrameEditUndoAtOnceA1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FrameEditUndoA1000(benchmark::State& state) {
  edit_rounds(state, {plain(U'G')}, 999, Edit::ThenUndo);
}
BENCHMARK(BM_FrameEditUndoA1000)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_FrameEditRunA1000(benchmark::State& state) {
  edit_rounds(state, {plain(U'G')}, 999, Edit::Run);
}
BENCHMARK(BM_FrameEditRunA1000)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_FrameEditUndoTiny(benchmark::State& state) {
  edit_rounds(state, {plain(U'g'), plain(U'g')}, 0, Edit::ThenUndo, true);
}
BENCHMARK(BM_FrameEditUndoTiny)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

/// Ctrl-a from the empty B2 of a sheet holding A1 = 1 and Z1000 = 2 selects
/// A1:Z1000; d (timed as "clear") clears it, u (timed as "undo") takes it
/// back.
void BM_FrameClearTwoCells(benchmark::State& state) {
  tabrin::store::heap::keep_freed_memory();
  TempDir dir;
  if (dir.path().empty()) return state.SkipWithError("no temporary directory");
  auto app =
      full_book(dir.path(), state, {{0, 0, "1", std::nullopt}, {999, 25, "2", std::nullopt}});
  if (!app) return;
  app->registers().attach_clipboard(std::make_shared<x11clip::MemoryClipboard>());
  bool in_round = false;
  BenchConsole* console_ptr = nullptr;
  BenchConsole console([&](std::deque<Step>& steps) {
    if (in_round) {
      state.SetIterationTime(console_ptr->take_round_seconds());
      // The u took back the clear: nothing else was there to undo.
      if (app->status().text != "Undo" || tabrin::app::displayed_for(*app, 0, 0) != "1" ||
          tabrin::app::displayed_for(*app, 999, 25) != "2") {
        state.SkipWithError(("round went wrong: " + app->status().text).c_str());
        return false;
      }
    }
    in_round = state.KeepRunning();
    if (!in_round) return false;
    steps = {plain(U'g'),
             plain(U'g'),
             plain(U'0'),
             plain(U'j'),
             plain(U'l'),
             {term::chr(U'a', term::Mod::Ctrl)},
             timed(term::chr(U'd'), "clear"),
             timed(term::chr(U'u'), "undo")};
    return true;
  });
  console_ptr = &console;
  auto terminal = tui::Terminal::full_screen(console.backend());
  if (!terminal) return state.SkipWithError(terminal.error().message().c_str());
  auto ran = tabrin::ui::run_loop(*terminal, console, *app, tabrin::ui::key_dispatch());
  if (state.error_occurred()) return;
  if (ran || ran.error().op != "end of rounds") {
    return state.SkipWithError(ran ? "the loop quit" : ran.error().message().c_str());
  }
  report(state, console);
}
BENCHMARK(BM_FrameClearTwoCells)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

/// j and k in turn on the full file workbook: the floor under every key.
void BM_FrameMotion(benchmark::State& state) {
  tabrin::store::heap::keep_freed_memory();
  TempDir dir;
  if (dir.path().empty()) return state.SkipWithError("no temporary directory");
  auto app = full_book(dir.path(), state);
  if (!app) return;
  bool in_round = false;
  BenchConsole* console_ptr = nullptr;
  BenchConsole console([&](std::deque<Step>& steps) {
    if (in_round) state.SetIterationTime(console_ptr->take_round_seconds());
    in_round = state.KeepRunning();
    if (!in_round) return false;
    steps = {timed(term::chr(U'j'), "motion"), timed(term::chr(U'k'), "motion")};
    return true;
  });
  console_ptr = &console;
  auto terminal = tui::Terminal::full_screen(console.backend());
  if (!terminal) return state.SkipWithError(terminal.error().message().c_str());
  auto ran = tabrin::ui::run_loop(*terminal, console, *app, tabrin::ui::key_dispatch());
  if (ran || ran.error().op != "end of rounds") {
    return state.SkipWithError(ran ? "the loop quit" : ran.error().message().c_str());
  }
  report(state, console);
}
BENCHMARK(BM_FrameMotion)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
