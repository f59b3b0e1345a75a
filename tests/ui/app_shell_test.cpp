// The `!` prompt through the App: command output pasted as a grid at the
// cursor and read back from the store, the status texts with the output's
// full size, failures, and ending a run with Ctrl-C.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tui/memory_backend.hpp>
#include <term/reader.hpp>

#include "app_fixture.hpp"
#include "ui/keys.hpp"
#include "ui/loop.hpp"

namespace tabrin::ui {
namespace {

using testing_support::AppTest;

// Runs shell command lines through the App and checks the status, the mode and the cells that end
// up in the store. Most tests go through run_line, which types a line at the prompt and runs it
// directly, with a cancel hook only where a run has to be ended. The last test drives the whole
// event loop instead: a pipe stands in for the keyboard, and a second thread types while the
// command is still running.
class ShellApp : public AppTest {
 protected:
  void run_line(std::string_view line, const app::shell::Cancel& cancel = {}) {
    // Opening the prompt empties the status; the run is to find it as it was.
    const app::Status before = app().status();
    app::type_at_prompt(app(), app::Mode::of(app::ModeKind::Shell), line);
    app().set_status(before);
    app().run_shell(cancel);
  }
};

TEST_F(ShellApp, OutputIsPastedAtTheCursorAndReadBack) {
  struct Case {
    const char* name;
    const char* command;
    const char* status;
    // Only the cells listed are compared; D5 of the first case, for one, has no value in the
    // output and is not listed.
    std::vector<std::pair<const char*, const char*>> cells;  // id, raw text
  };
  // Sizes are rows×columns with the header row counted: two JSON objects with the keys a and b
  // give 3×2. The first object sets the columns, so later keys are counted as left out.
  const Case cases[] = {
      {"JSON lines",
       R"(printf '{"a":1,"b":"x"}\n{"a":[1,2]}\n')",
       "!: pasted 3×2",
       {{"C3", "a"}, {"D3", "b"}, {"C4", "1"}, {"D4", "x"}, {"C5", "[1,2]"}}},
      {"JSON objects with keys the first lacks",
       R"(printf '[{"a":1},{"a":2,"extra":3},{"b":4,"extra":5}]')",
       "!: pasted 4×1; 2 keys left out",
       {{"C3", "a"}, {"C4", "1"}, {"C5", "2"}}},
      {"JSON lines with one key the first lacks",
       R"(printf '{"a":1}\n{"a":2,"extra":3}\n')",
       "!: pasted 3×1; 1 key left out",
       {{"C3", "a"}, {"C5", "2"}}},
      {"tab-separated",
       R"(printf 'a,b\tc\n1\t\n')",
       "!: pasted 2×2",
       {{"C3", "a,b"}, {"D3", "c"}, {"C4", "1"}}},
      {"comma-separated with quotes",
       R"(printf 'x,"y, ""z"""\n1,2\n')",
       "!: pasted 2×2",
       {{"C3", "x"}, {"D3", "y, \"z\""}, {"D4", "2"}}},
      {"JSON with a character outside the Basic Multilingual Plane",
       R"(printf '[{"a":"\\ud83d\\ude00"}]')",
       "!: pasted 2×1",
       {{"C3", "a"}, {"C4", "\xF0\x9F\x98\x80"}}},
      {"plain lines",
       "printf '42\\nhello\\n'",
       "!: pasted 3×1",
       {{"C3", "value"}, {"C4", "42"}, {"C5", "hello"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero-based, so {2, 2} is C3, the first id in each list.
    put_cursor(app(), korel_core::Position{2, 2});
    run_line(c.command);
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
    EXPECT_TRUE(app().edit_session().text().empty());
    for (const auto& [id, raw] : c.cells) {
      const korel_core::Position p = *korel_core::a1::parse_cell_id(id);
      EXPECT_EQ(stored_raw(p.row, p.col), raw) << id;
    }
    EXPECT_FALSE(stored_raw(1, 2)) << "nothing above the cursor";
    // This also clears the sheet for the next case, whose cells could otherwise match leftovers of
    // this one.
    app().undo();
    EXPECT_FALSE(stored_raw(2, 2)) << "one undo takes the whole paste back";
  }
}

TEST_F(ShellApp, StatusGivesTheFullSizeOfClippedOutput) {
  put_cursor(app(), korel_core::Position{500, 24});
  // Three numbers to a line make 667 lines, the last with two. Row 999 is 499 lines below the
  // cursor's row, so it starts with 499 * 3 + 1 = 1498; column 25 takes the second number, and the
  // third has no column left. The status still counts all 667 lines.
  run_line("seq 1 2000 | paste - - -");
  EXPECT_EQ(app().status().text, "!: pasted 667×3");
  EXPECT_EQ(stored_raw(500, 24), "1");
  EXPECT_EQ(stored_raw(999, 24), "1498");
  EXPECT_EQ(stored_raw(999, 25), "1499");
}

// A single cell fills an active selection, and the status tells what landed.
TEST_F(ShellApp, ASingleCellFillsTheSelectionAndReportsIt) {
  put_cursor(app(), korel_core::Position{1, 1});
  select_from(app(), korel_core::Position{3, 3});
  // The quotes keep the comma inside one cell, which then fills all nine cells from B2 to D4.
  run_line(R"(printf '"a,b"\n')");
  EXPECT_EQ(app().status().text, "!: pasted 3×3");
  EXPECT_EQ(stored_raw(1, 1), "a,b");
  EXPECT_EQ(stored_raw(3, 3), "a,b");
}

TEST_F(ShellApp, FailuresAndEmptyOutput) {
  struct Case {
    const char* line;
    const char* status;
    app::StatusKind kind = app::StatusKind::Error;
  };
  // Error text is trimmed and follows the exit code, which stands alone when there is none. `$$`
  // is the shell's own process id, so that shell kills itself, and \377 is a byte that UTF-8 never
  // contains.
  const Case cases[] = {
      {"true", "!: empty output", app::StatusKind::Warning},
      {"printf '\\n  \\n'", "!: empty output", app::StatusKind::Warning},
      {"exit 3", "!: exit 3"},
      {"echo '  not found  ' >&2; exit 3", "!: exit 3: not found"},
      {"kill -9 $$", "!: killed by signal"},
      {"printf '\\377'", "!: io error: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_line(c.line);
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(app().status().kind, c.kind);
    EXPECT_FALSE(stored(0, 0));
  }
  app().set_status(app::Status::info("kept"));
  // run_line puts "kept" back after opening the prompt, so a blank line must neither run nor warn
  // of empty output.
  run_line("   ");
  EXPECT_EQ(app().status().text, "kept");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
}

TEST_F(ShellApp, CtrlCEndsARunThatNeverEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Ordinary keys come first, so the cancel check has to find the Ctrl-C byte behind them.
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  ASSERT_EQ(::write(fds[1], "\x03", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  term::EventReader reader(fds[0], -1, nullptr);
  run_line("yes | cat > /dev/null", ui::ctrl_c_cancel(&reader));
  EXPECT_EQ(app().status().text, "!: killed by signal");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::close(fds[0]);
  ::close(fds[1]);
}

/// The loop's console over a pipe standing in for the terminal's input,
/// drawing into memory.
class PipeConsole final : public ui::Console {
 public:
  explicit PipeConsole(int input) : reader_(input, -1, nullptr) {}
  ui::IoResult enable_raw_mode() override { return {}; }
  ui::IoResult disable_raw_mode() override { return {}; }
  ui::IoResult enter_alternate_screen() override { return {}; }
  ui::IoResult leave_alternate_screen() override { return {}; }
  ui::IoResult set_paste_and_key_modes(bool) override { return {}; }
  ui::IoResult set_mouse_capture(bool) override { return {}; }
  ui::IoResult show_cursor() override { return {}; }
  tui::Backend& backend() override { return backend_; }
  // Shares one reader with event_reader(), so keys read while a command runs can still be
  // delivered here afterwards.
  std::expected<term::Event, term::IoError> next_event() override { return reader_.next(); }
  std::expected<term::Size, term::IoError> size() override { return term::Size{80, 24}; }
  term::EventReader* event_reader() override { return &reader_; }

 private:
  term::EventReader reader_;
  tui::MemoryBackend backend_{80, 24};
};

// Keys typed while a command runs reach the loop once its output is pasted,
// in the order typed: the five moves land below the pasted lines and the
// edit goes into the cell they reach.
TEST_F(ShellApp, KeysTypedWhileACommandRunsAreHandledAfterItsOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string started = ::testing::TempDir() + "tabrin_shell_started";
  // A marker left by an earlier run would let the typist start before the command does.
  std::remove(started.c_str());
  // The touch signals that the command is running, and the sleep leaves time for the keys to
  // arrive before it ends.
  const std::string line = "!touch '" + started + "'; sleep 0.3; seq 3\r";
  ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // F12, which ends this loop, follows the keys typed while the command
  // runs; should it never come through, the end of the input ends the loop.
  std::atomic<bool> ended = false;
  std::thread typist([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access(started.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (const char* keys : {"jjjjj", "s", "junk", "\r", "\x1b[24~"})
      (void)!::write(fds[1], keys, std::strlen(keys));
    // The write end stays open until the loop is done, since closing it ends the input; past the
    // deadline that is what stops the loop.
    while (!ended && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::close(fds[1]);
  });
  PipeConsole console(fds[0]);
  ui::Dispatch dispatch = ui::key_dispatch(console.event_reader());
  // The capture copies the old handler before the assignment replaces it; reading the member
  // inside the lambda would make it call itself.
  dispatch.normal_visual = [keys = dispatch.normal_visual](app::App& app, const term::Key& key) {
    return key == term::fkey(12) ? ui::KeyOutcome::Quit : keys(app, key);
  };
  auto terminal = tui::Terminal::full_screen(console.backend());
  ASSERT_TRUE(terminal);
  const ui::IoResult ran = ui::run_loop(*terminal, console, app(), dispatch);
  // Set before the join, or the typist would wait out its ten seconds.
  ended = true;
  // Joined ahead of the ASSERT below, which returns on failure: destroying a thread that is still
  // joinable terminates the process.
  typist.join();
  ::close(fds[0]);
  std::remove(started.c_str());
  ASSERT_TRUE(ran) << ran.error().message();
  // The header and 1 to 3 fill rows 0 to 3. Five moves down from row 0 reach row 5, where "junk"
  // goes, and Enter steps on to row 6.
  EXPECT_EQ(stored_raw(0, 0), "value");
  EXPECT_EQ(stored_raw(3, 0), "3");
  EXPECT_EQ(stored_raw(5, 0), "junk");
  EXPECT_EQ(app().view().cursor(), (korel_core::Position{6, 0}));
}

}  // namespace
}  // namespace tabrin::ui
