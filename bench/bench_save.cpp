// `:w` after a long unsaved session: an editor on a workbook file takes 30
// `!cat` pastes of a 1000 x 26 CSV of numbers (each a full sheet of new
// values on a sheet of its own, with its undo group), then saves. The save is what is timed; the
// counters give the resident memory the process held just before it
// (before_mb), the peak while it ran (peak_mb, VmHWM reset just before) and
// their ratio (peak_ratio). Run it alone (--benchmark_filter) so no other
// benchmark's heap is counted; under heaptrack or massif it is the profile's
// driver too.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "store/heap.hpp"
#include "text/utf8.hpp"

namespace tabrin::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kPastes = 30;

/// The size the kernel reports for the process in /proc/self/status under
/// `key` ("VmRSS:", "VmHWM:"), in MiB; 0 when it cannot be read.
double status_mb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

/// Starts the peak resident size anew from the current one.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

/// A 1000 x 26 CSV of numbers, different for each `round`.
void write_csv(const fs::path& path, int round) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int r = 0; r < 1000; ++r) {
    for (int c = 0; c < 26; ++c) out << (c ? "," : "") << r * 26 + c + round << ".25";
    out << "\n";
  }
}

void type(app::App& app, std::string_view line) {
  for (std::size_t at = 0; at < line.size();) {
    const text::Decoded next = text::decode_utf8(line, at);
    app.edit_session().insert(next.code_point);
    at += next.length;
  }
}

/// The prompt of `mode` with `line` typed and submitted; false, reported on
/// `state`, unless the status says it succeeded.
bool run_prompt(benchmark::State& state, app::App& app, app::ModeKind mode, std::string_view line) {
  app.open_prompt(app::Mode::of(mode));
  type(app, line);
  (void)app.submit_prompt({});
  if (app.status().kind == app::StatusKind::Success) return true;
  state.SkipWithError(app.status().text.c_str());
  return false;
}

void BM_SaveAfterPastes(benchmark::State& state) {
  std::string folder = (fs::temp_directory_path() / "tabrin-bench-save-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const fs::path csv = fs::path(folder) / "numbers.csv";
  const std::string book = (fs::path(folder) / "book.tabrin").string();
  store::heap::keep_freed_memory();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<app::App> app;
    {
      auto store = store::Store::open(book);
      if (!store) {
        state.SkipWithError(store.error().message().c_str());
        break;
      }
      auto made = app::App::create(std::move(*store), book);
      if (!made) {
        state.SkipWithError(made.error().line().c_str());
        break;
      }
      app.emplace(std::move(*made));
    }
    bool pasted = true;
    for (int round = 0; round < kPastes && pasted; ++round) {
      write_csv(csv, round);
      if (round > 0) pasted = run_prompt(state, *app, app::ModeKind::Command, "tabnew");
      pasted =
          pasted && run_prompt(state, *app, app::ModeKind::Shell, "cat '" + csv.string() + "'");
      (void)app->settle_after_frame({});
    }
    if (!pasted) break;
    const double before = status_mb("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    const bool saved = run_prompt(state, *app, app::ModeKind::Command, "w");
    state.PauseTiming();
    const double peak = status_mb("VmHWM:");
    state.counters["before_mb"] = before;
    state.counters["peak_mb"] = peak;
    state.counters["peak_ratio"] = before > 0 ? peak / before : 0;
    app.reset();
    std::error_code ignored;
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(book + side, ignored);
    state.ResumeTiming();
    if (!saved) break;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_SaveAfterPastes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tabrin::bench
