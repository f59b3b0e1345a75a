// `!` over the largest output a command may give (just under the 100 MiB
// cap): a JSON array of objects and plain lines, read, recognised and pasted
// into an empty in-memory workbook; and a 1000 x 26 CSV pasted into a
// workbook file, as a user pastes a table. Besides the time, each run reports the
// process's peak resident size (peak_rss_mb); run one benchmark per process
// (--benchmark_filter) to read it for that output alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "text/utf8.hpp"

namespace tabrin::bench {
namespace {

constexpr std::size_t TARGET_BYTES = 100'000'000;

// Writes `line(i)` for i = 0, 1, ... until the file holds about TARGET_BYTES.
template <class Line>
std::filesystem::path output_file(const char* name, const char* head, const char* tail, Line line) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::size_t size = 0;
  out << head;
  for (std::size_t i = 0; size < TARGET_BYTES; ++i) {
    const std::string text = line(i);
    out << text;
    size += text.size();
  }
  out << tail;
  return path;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

/// Runs `cat file` through `!` into a new workbook: in memory, or a file
/// under `folder` when one is given.
void run_output(benchmark::State& state, const std::filesystem::path& file,
                const std::filesystem::path& folder = {}) {
  const std::string book = folder.empty() ? std::string() : (folder / "book.tabrin").string();
  // The last run's editor is closed untimed, before the next one opens.
  std::optional<tabrin::app::App> app;
  for (auto _ : state) {
    state.PauseTiming();
    app.reset();
    if (!book.empty()) {
      std::error_code ignored;
      for (const char* side : {"", "-wal", "-shm"}) std::filesystem::remove(book + side, ignored);
    }
    auto store =
        book.empty() ? tabrin::store::Store::open_in_memory() : tabrin::store::Store::open(book);
    if (!store) {
      state.SkipWithError(store.error().message().c_str());
      return;
    }
    auto made = tabrin::app::App::create(std::move(*store), book.empty() ? "bench" : book);
    if (!made) {
      state.SkipWithError(made.error().line().c_str());
      return;
    }
    app.emplace(std::move(*made));
    app->open_prompt(tabrin::app::Mode::of(tabrin::app::ModeKind::Shell));
    const std::string command = "cat '" + file.string() + "'";
    for (std::size_t at = 0; at < command.size();) {
      const text::Decoded next = text::decode_utf8(command, at);
      app->edit_session().insert(next.code_point);
      at += next.length;
    }
    state.ResumeTiming();
    app->run_shell();
    if (app->status().kind != tabrin::app::StatusKind::Success) {
      state.SkipWithError(app->status().text.c_str());
    }
  }
  app.reset();
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_ShellJsonArray100MB(benchmark::State& state) {
  static const auto file =
      output_file("tabrin_bench_array.json", "[", "{\"id\":0}]\n", [](std::size_t i) {
        return "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
               "\",\"price\":1.50},\n";
      });
  run_output(state, file);
}
BENCHMARK(BM_ShellJsonArray100MB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ShellLines100MB(benchmark::State& state) {
  static const auto file = output_file("tabrin_bench_lines.txt", "", "", [](std::size_t i) {
    return "line number " + std::to_string(i) + "\n";
  });
  run_output(state, file);
}
BENCHMARK(BM_ShellLines100MB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ShellCsv1000x26File(benchmark::State& state) {
  static const auto file = [] {
    const auto path = std::filesystem::temp_directory_path() / "tabrin_bench_1000x26.csv";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int r = 0; r < 1000; ++r) {
      for (int c = 0; c < 26; ++c) out << (c ? "," : "") << r * 26 + c << ".25";
      out << "\n";
    }
    return path;
  }();
  std::string folder =
      (std::filesystem::temp_directory_path() / "tabrin-bench-shell-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  run_output(state, file, folder);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ShellCsv1000x26File)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tabrin::bench
