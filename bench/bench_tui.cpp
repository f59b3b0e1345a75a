// The terminal layer's hot path: painting a full 240 × 70 frame and flushing
// it as escape sequences (to /dev/null, so the terminal's own speed is left
// out), once with every cell changed and once unchanged; and decoding input.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tui/ansi_backend.hpp"
#include "term/decoder.hpp"
#include "tui/terminal.hpp"
#include "tui/widgets.hpp"

namespace {

constexpr term::Size kScreen{240, 70};

// A grid-like screen: a bordered block, a table of short styled cells, one
// colour per column, the text shifted by `phase` so two phases differ everywhere.
void paint(tui::Frame& f, int phase) {
  tui::Block block{.title = tui::Line(" book | Sheet1 "),
                   .border_style = tui::Style{}.with_fg(tui::Color::hex(0x6c7086))};
  f.render(block, f.area());
  tui::Table table;
  table.widths.assign(20, 11);
  for (int r = 0; r < 68; ++r) {
    tui::Row row;
    for (int c = 0; c < 20; ++c) {
      const auto colour = tui::Color::rgb(static_cast<std::uint8_t>(c * 12), 0xb4,
                                          static_cast<std::uint8_t>(r * 3 + phase));
      tui::Style style = tui::Style{}.with_fg(colour);
      if ((r + c) % 5 == 0) style = style.with(tui::Attr::Bold);
      row.cells.emplace_back(std::to_string((r * 31 + c * 7 + phase) % 100000) + ".5", style);
    }
    table.rows.push_back(std::move(row));
  }
  f.render(table, block.inner(f.area()));
}

struct DevNull {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~DevNull() { ::close(fd); }
};

void BM_FillAndFlushChangedFrame(benchmark::State& state) {
  DevNull out;
  tui::AnsiBackend backend(out.fd);
  tui::Terminal terminal(backend, kScreen);
  int phase = 0;
  for (auto _ : state) {
    phase ^= 1;
    auto drawn = terminal.draw([&](tui::Frame& f) { paint(f, phase); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
}
BENCHMARK(BM_FillAndFlushChangedFrame)->Unit(benchmark::kMicrosecond);

void BM_FillAndFlushUnchangedFrame(benchmark::State& state) {
  DevNull out;
  tui::AnsiBackend backend(out.fd);
  tui::Terminal terminal(backend, kScreen);
  (void)terminal.draw([&](tui::Frame& f) { paint(f, 0); });
  for (auto _ : state) {
    auto drawn = terminal.draw([&](tui::Frame& f) { paint(f, 0); });
    if (!drawn) state.SkipWithError(drawn.error().message().c_str());
  }
}
BENCHMARK(BM_FillAndFlushUnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_DecodeInput(benchmark::State& state) {
  std::string input;
  for (int i = 0; i < 200; ++i) input += "hello \x1b[1;5A\x1b[<0;12;7M\xc3\xa9\x1b[61;5u";
  std::vector<term::Event> events;
  for (auto _ : state) {
    term::Decoder d;
    events.clear();
    d.feed(input, events);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodeInput);

}  // namespace
