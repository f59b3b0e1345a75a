// The editor's frame on a full sheet (26 x 1000: column A holds 1..1000,
// every other cell is like B2 = A2*2+B1): ui::draw into a buffer at 80 x 24
// and at 240 x 70, the same through the terminal's diff and flush to the
// in-memory backend, and an unchanged frame flushed as escape sequences,
// whose bytes are counted (it should send no cells at all); and opening a
// full-sheet workbook file up to its first frame, as start-up does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <tui/ansi_backend.hpp>
#include <tui/memory_backend.hpp>
#include <tui/terminal.hpp>
#include <vector>

#include "app/app.hpp"
#include "full_app.hpp"
#include "ui/draw.hpp"

namespace {

using tabrin::app::App;
using tabrin::bench::full_app;
using tabrin::bench::full_sheet;
using tabrin::store::Store;

term::Size screen_of(const benchmark::State& state) {
  return {static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1))};
}

void BM_DrawFrame(benchmark::State& state) {
  auto app = full_app(state, "full.tabrin");
  if (!app) return;
  const term::Size size = screen_of(state);
  tui::Buffer buffer(size.cols, size.rows);
  for (auto _ : state) {
    buffer.reset();
    tui::Frame frame(buffer);
    tabrin::ui::draw(frame, *app);
    benchmark::DoNotOptimize(buffer.at(0, 0));
  }
}
BENCHMARK(BM_DrawFrame)->Args({80, 24})->Args({240, 70})->Unit(benchmark::kMicrosecond);

/// A moving cursor, so every frame changes a few cells, through the diff
/// and the in-memory backend.
void BM_DrawAndFlush(benchmark::State& state) {
  auto app = full_app(state, "full.tabrin");
  if (!app) return;
  const term::Size size = screen_of(state);
  tui::MemoryBackend backend(size.cols, size.rows);
  tui::Terminal terminal(backend, size);
  std::uint32_t step = 0;
  for (auto _ : state) {
    app->place_cursor(400 + (step++ % 10), app->view().cursor().col);
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
  state.counters["cells_per_frame"] = benchmark::Counter(static_cast<double>(backend.cells_drawn()),
                                                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrawAndFlush)->Args({80, 24})->Args({240, 70})->Unit(benchmark::kMicrosecond);

/// The same frame again and again as escape sequences into a file, whose
/// growth after the first frame is the bytes an unchanged frame sends.
void BM_UnchangedFrameBytes(benchmark::State& state) {
  auto app = full_app(state, "full.tabrin");
  if (!app) return;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    state.SkipWithError("tmpfile");
    return;
  }
  const int fd = ::fileno(file);
  const term::Size size = screen_of(state);
  tui::AnsiBackend backend(fd);
  tui::Terminal terminal(backend, size);
  const auto paint = [&](tui::Frame& f) { tabrin::ui::draw(f, *app); };
  if (!terminal.draw(paint)) state.SkipWithError("first frame");
  const off_t first = ::lseek(fd, 0, SEEK_END);
  for (auto _ : state) {
    auto drawn = terminal.draw(paint);
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
  const off_t after = ::lseek(fd, 0, SEEK_END);
  state.counters["first_frame_bytes"] = static_cast<double>(first);
  state.counters["unchanged_frame_bytes"] =
      benchmark::Counter(static_cast<double>(after - first), benchmark::Counter::kAvgIterations);
  std::fclose(file);
}
BENCHMARK(BM_UnchangedFrameBytes)->Args({80, 24})->Args({240, 70})->Unit(benchmark::kMicrosecond);

/// A full-sheet workbook file, saved, for the start-up benchmark.
class FullBook {
 public:
  explicit FullBook(benchmark::State& state) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tabrin-bench-ui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("mkdtemp");
      return;
    }
    dir_ = pattern;
    path_ = (std::filesystem::path(dir_) / "full.tabrin").string();
    if (auto written = write(); !written) {
      state.SkipWithError(written.error().c_str());
      path_.clear();
    }
  }
  ~FullBook() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  FullBook(const FullBook&) = delete;
  FullBook& operator=(const FullBook&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::expected<void, std::string> write() const {
    auto store = tabrin::store::Store::open(path_);
    if (!store) return std::unexpected(store.error().message());
    auto app = tabrin::app::App::create(std::move(*store), path_);
    if (!app) return std::unexpected(app.error().line());
    if (auto applied = app->store().apply(app->sheets().active_name(), full_sheet()); !applied) {
      return std::unexpected(applied.error().message());
    }
    if (auto committed = app->store().commit(); !committed) {
      return std::unexpected(committed.error().message());
    }
    return {};
  }

  std::string dir_;
  std::string path_;
};

void BM_OpenAndFirstFrame(benchmark::State& state) {
  FullBook book(state);
  if (book.path().empty()) return;
  for (auto _ : state) {
    auto store = tabrin::store::Store::open(book.path());
    if (!store) return state.SkipWithError(store.error().message().c_str());
    auto app = tabrin::app::App::create(std::move(*store), book.path());
    if (!app) return state.SkipWithError(app.error().line().c_str());
    tui::MemoryBackend backend(80, 24);
    tui::Terminal terminal(backend, term::Size{80, 24});
    auto drawn = terminal.draw([&](tui::Frame& f) { tabrin::ui::draw(f, *app); });
    if (!drawn) return state.SkipWithError(drawn.error().message().c_str());
    benchmark::DoNotOptimize(backend.cells_drawn());
  }
}
BENCHMARK(BM_OpenAndFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
