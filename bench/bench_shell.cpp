// `!` over the largest output a command may give (just under the 100 MiB
// cap): a JSON array of objects and plain lines, read, recognised and pasted
// into an empty in-memory workbook. Besides the time, each run reports the
// process's peak resident size (peak_rss_mb); run one benchmark per process
// (--benchmark_filter) to read it for that output alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

void run_output(benchmark::State& state, const std::filesystem::path& file) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = Store::open_in_memory();
    if (!store) {
      state.SkipWithError(store.error().message().c_str());
      return;
    }
    auto app = App::create(std::move(*store), "bench");
    if (!app) {
      state.SkipWithError(app.error().line().c_str());
      return;
    }
    app->open_prompt(Mode::of(ModeKind::Shell));
    const std::string command = "cat '" + file.string() + "'";
    for (std::size_t at = 0; at < command.size();) {
      const text::Decoded next = text::decode_utf8(command, at);
      app->edit_insert(next.code_point);
      at += next.length;
    }
    state.ResumeTiming();
    app->run_shell();
    if (app->status().kind != tabrin::StatusKind::Success) {
      state.SkipWithError(app->status().text.c_str());
    }
  }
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

}  // namespace
}  // namespace tabrin::bench
