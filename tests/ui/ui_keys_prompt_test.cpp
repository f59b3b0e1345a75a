// The key maps of the prompts, the colour picker and the patch view, and the
// Ctrl-C watch that ends a running `!` command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.hpp"
#include "keys_fixture.hpp"
#include "temp_dir.hpp"
#include "term/signal_pipe.hpp"

namespace tabrin::ui {
namespace {

using testing_support::KeysTest;

TEST_F(KeysTest, PromptsEditTheLine) {
  // The two Lefts put the caret behind a, so <BS> removes it and X gives Xbc. Home and End add Y
  // and Z around that for YXbcZ. The last <Right> and <Del> act at the end of the line and change
  // nothing.
  press(":abc<Left><Left><BS>X<Home>Y<End>Z<Right><Del>");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Command));
  EXPECT_EQ(app().edit_session().text(), "YXbcZ");
  press("<C-q><Up><Down><Tab><PageUp><F1>");  // characters are typed whatever the modifiers
  EXPECT_EQ(app().edit_session().text(), "YXbcZq");
}

TEST_F(KeysTest, BackspaceOnAnEmptyPrompt) {
  struct Case {
    const char* keys;
    app::ModeKind mode;
  };
  // An empty search prompt closes on backspace, while : and ! stay open. In /a<BS> the key still
  // has the a to remove, so the prompt remains with an empty line.
  const Case cases[] = {
      {"/<BS>", app::ModeKind::Normal},  {"?<BS>", app::ModeKind::Normal},
      {"/a<BS>", app::ModeKind::Search}, {":<BS>", app::ModeKind::Command},
      {"!<BS>", app::ModeKind::Shell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    app::leave_to_normal(app());
    press(c.keys);
    EXPECT_EQ(app().mode().kind, c.mode);
    EXPECT_EQ(app().edit_session().caret(), 0U);
  }
}

TEST_F(KeysTest, EscLeavesAPromptKeepingTheStatus) {
  for (const char* open : {":", "!", "/", "?"}) {
    SCOPED_TRACE(open);
    press(open);
    press("typed");
    app().set_status(app::Status::info("kept"));
    press("<Esc>");
    EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
    EXPECT_EQ(app().edit_session().text(), "");
    EXPECT_EQ(app().edit_session().caret(), 0U);
    EXPECT_EQ(app().status().text, "kept");
  }
}

TEST_F(KeysTest, EnterRunsTheLine) {
  EXPECT_EQ(press(":nosuch<Enter>"), ui::KeyOutcome::Continue);
  EXPECT_EQ(app().status().text, "Unknown command: :nosuch");
  EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
  // Besides giving the search a target in another letter case, this edit is what makes :q refuse
  // below and :q! necessary.
  put(4, 1, "needle");
  EXPECT_EQ(press("/NEEDLE<Enter>"), ui::KeyOutcome::Continue);
  EXPECT_EQ(cursor(), (korel_core::Position{4, 1}));
  EXPECT_EQ(press(":q<Enter>"), ui::KeyOutcome::Continue);  // the quit guard keeps the edit
  EXPECT_EQ(app().status().text,
            "In-memory session \u2014 changes will be lost (add ! to override)");
  EXPECT_EQ(press(":q!<Enter>"), ui::KeyOutcome::Quit);
}

TEST_F(KeysTest, QuitWithNothingToLose) {
  EXPECT_EQ(press(":q<Enter>"), ui::KeyOutcome::Quit);
}

class PickerKeysTest : public KeysTest {
 protected:
  void open(std::size_t swatch) {
    put(0, 0, "x");
    press("fF");
    ASSERT_TRUE(app().mode().is(app::ModeKind::Picker));
    app::pick_swatch(app(), swatch);
  }
  std::size_t swatch() { return app().picker()->swatch; }
};

TEST_F(PickerKeysTest, SwatchStepsWrap) {
  struct Case {
    std::size_t from;
    const char* keys;
    std::size_t want;
  };
  // There are 23 swatches, 0 to 22, and a vertical step is 4. Steps wrap modulo 23 without keeping
  // the column: j from 21 gives 25 - 23 = 2, and k from 1 gives 1 - 4 + 23 = 20.
  const Case cases[] = {
      {5, "h", 4},  {5, "l", 6},  {5, "k", 1},  {5, "j", 9}, {0, "h", 22},    {22, "l", 0},
      {21, "j", 2}, {20, "j", 1}, {1, "k", 20}, {3, "Q", 3}, {3, "<Tab>", 3}, {3, "<BS>", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    open(c.from);
    press(c.keys);
    EXPECT_TRUE(app().mode().is(app::ModeKind::Picker));
    EXPECT_EQ(swatch(), c.want);
  }
}

TEST_F(PickerKeysTest, ApplyAndClose) {
  struct Case {
    const char* keys;
    std::optional<std::string> format;
  };
  // ? switches to typing a hex colour and a second ? switches back. Three digits are doubled, so
  // f0a becomes #ff00aa. Input stops at six: 12345678 keeps 123456, two backspaces leave 1234, and
  // ab completes it. In abcyq the y and q add nothing, so the backspace removes c and d makes abd,
  // or #aabbdd.
  const Case cases[] = {
      {"y", R"({"fg":"#fab387"})"},
      {"<Enter>", R"({"fg":"#fab387"})"},
      {"q", std::nullopt},
      {"<Esc>", std::nullopt},
      {"?f0a<Enter>", R"({"fg":"#ff00aa"})"},
      {"?12345678<BS><BS>ab<Enter>", R"({"fg":"#1234ab"})"},
      {"?abcyq<BS>d<Enter>", R"({"fg":"#aabbdd"})"},  // y and q are input here
      {"??y", R"({"fg":"#fab387"})"},                 // back on the swatches
      {"?abc<Esc>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    open(5);
    press(c.keys);
    EXPECT_EQ(stored_format(0, 0), c.format);
  }
}

TEST_F(KeysTest, PatchViewScrolls) {
  struct Case {
    std::size_t lines;
    std::size_t from;
    const char* keys;
    std::size_t want;
  };
  // scroll runs from 0 to lines - 1, so with 5 lines both j and G stop at 4. With no lines it has
  // to stay 0, since 0 - 1 would wrap in an unsigned index.
  const Case cases[] = {
      {5, 2, "j", 3},    {5, 4, "j", 4}, {5, 4, "<Down>", 4},     {5, 2, "k", 1},
      {5, 0, "<Up>", 0}, {5, 3, "g", 0}, {5, 1, "G", 4},          {0, 0, "G", 0},
      {0, 0, "j", 0},    {5, 2, "x", 2}, {5, 2, "<PageDown>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    app::AppTestAccess::open_patch_view(
        app(), app::PatchShowState{std::vector<std::string>(c.lines, "line"), c.from});
    press(c.keys);
    ASSERT_TRUE(app().patch_view());
    EXPECT_EQ(app().patch_view()->scroll, c.want);
  }
  const testing_support::TempDir dir;
  for (const char* close : {"q", "<Esc>"}) {
    app::enter_mode(app(), app::Mode::of(app::ModeKind::Patch), dir.file("shown.kpatch"));
    ASSERT_TRUE(app().patch_view());
    press(close);
    EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
    EXPECT_FALSE(app().patch_view());
  }
}

/// A pipe standing in for the terminal's input.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  // A descriptor below 0 counts as closed and is skipped. A test that closes an end itself must
  // set the field to -1, or the number would be closed a second time here.
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  void write(std::string_view bytes) const {
    EXPECT_EQ(::write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

/// The events a reader holds for next(), taken without waiting for more.
std::vector<term::Event> held(term::EventReader& reader) {
  std::vector<term::Event> events;
  // next() is called only while input is waiting, so an empty pipe ends the loop instead of
  // blocking the test.
  while (reader.input_waiting()) {
    auto event = reader.next();
    if (!event) break;
    events.push_back(*event);
  }
  return events;
}

// Every key but Ctrl-C stays for the loop, in the order typed.
TEST(CtrlCCancel, AnswersOnlyForCtrlCAndKeepsEveryOtherKey) {
  using term::chr;
  struct Case {
    const char* name;
    std::string bytes;
    bool cancels;
    std::vector<term::Event> kept;
  };
  // In \x1b[99;5u, 99 is the code of c and 5 is 1 plus 4 for Control, so the sequence means the
  // same as the raw byte 3. A hex escape swallows any hex digits after it: a letter from a to f
  // right behind \x03 would need a separate string literal.
  const Case cases[] = {
      {"a plain key", "a", false, {chr(U'a')}},
      {"Ctrl-C as raw mode sends it", "\x03", true, {}},
      {"Ctrl-C after other keys", "jk\x03", true, {chr(U'j'), chr(U'k')}},
      {"Ctrl-C amid other keys", "ab\x03x", true, {chr(U'a'), chr(U'b'), chr(U'x')}},
      {"Ctrl-C in the extended keyboard protocol", "\x1b[99;5u", true, {}},
      {"c in the extended keyboard protocol without Control", "\x1b[99u", false, {chr(U'c')}},
      {"an arrow key", "\x1b[A", false, {term::key(term::KeyCode::Up)}},
      {"Ctrl-D", "\x04", false, {chr(U'd', term::Mod::Ctrl)}},
      {"a line and Enter", "s1\r", false, {chr(U's'), chr(U'1'), term::key(term::KeyCode::Enter)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    term::EventReader reader(pipe.read_end, -1, nullptr);
    const app::shell::Cancel cancel = ui::ctrl_c_cancel(&reader);
    EXPECT_EQ(cancel.fd, pipe.read_end);
    pipe.write(c.bytes);
    // requested() has to read the input to find a Ctrl-C. Keys read on the way are held for
    // next(), also those typed after the Ctrl-C, and the Ctrl-C itself is dropped.
    EXPECT_EQ(cancel.requested(), c.cancels);
    EXPECT_EQ(held(reader), c.kept);
  }
  EXPECT_FALSE(ui::ctrl_c_cancel(nullptr).requested);
}

TEST(CtrlCCancel, ASequenceCutBetweenTwoReadsIsReadWhole) {
  Pipe pipe;
  term::EventReader reader(pipe.read_end, -1, nullptr);
  const app::shell::Cancel cancel = ui::ctrl_c_cancel(&reader);
  // The first write ends inside an escape sequence, so there is no Ctrl-C yet and the part must be
  // kept. ;5u completes it, and the arrow behind it stays held together with the x.
  pipe.write("x\x1b[99");
  EXPECT_FALSE(cancel.requested());
  pipe.write(";5u\x1b[B");
  EXPECT_TRUE(cancel.requested());
  EXPECT_EQ(held(reader),
            (std::vector<term::Event>{term::chr(U'x'), term::key(term::KeyCode::Down)}));
}

TEST(CtrlCCancel, TheEndOfTheInputCancels) {
  Pipe pipe;
  term::EventReader reader(pipe.read_end, -1, nullptr);
  const app::shell::Cancel cancel = ui::ctrl_c_cancel(&reader);
  ::close(pipe.write_end);
  pipe.write_end = -1;
  EXPECT_TRUE(cancel.requested());
}

TEST(CtrlCCancel, EndsARunningCommand) {
  Pipe pipe;
  std::thread typist([&pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pipe.write("x\x03");
  });
  term::EventReader reader(pipe.read_end, -1, nullptr);
  const auto ran = app::shell::run("sleep 30", ui::ctrl_c_cancel(&reader));
  // Joined before the ASSERT, which returns on failure: destroying a thread that is still joinable
  // would terminate the whole test program.
  typist.join();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "killed by signal");
}

// The editor's end outranks a running command: SIGTERM or SIGHUP from
// outside ends the command's process group at once and stays on the signal
// pipe for the event loop, which then ends the editor and restores the
// terminal. A resize or a stop only stays for the loop.
TEST_F(KeysTest, ATerminationSignalEndsARunningCommand) {
  struct Case {
    int sig;
    const char* command;
    const char* status;
  };
  // $$ is the shell's process id, used below as its process group. The 30-second sleeps can end in
  // time only through the signal. The 0.3-second ones give the signal time to arrive and must then
  // finish and paste.
  const Case cases[] = {
      {SIGTERM, "echo $$ > '{}'; sleep 30", "!: killed by signal"},
      {SIGHUP, "echo $$ > '{}'; sleep 30", "!: killed by signal"},
      {SIGWINCH, "echo $$ > '{}'; sleep 0.3; echo done", "!: pasted 2×1"},
      {SIGTSTP, "echo $$ > '{}'; sleep 0.3; echo done", "!: pasted 2×1"},
  };
  const std::string file = ::testing::TempDir() + "tabrin_signal_group";
  // The signal goes once the command has written its group, so it always
  // lands while the command runs, however slowly the shell starts.
  const auto group_written = [&file] {
    std::ifstream in(file);
    pid_t group = 0;
    // The shell creates the file before echo fills it, so its mere existence is not enough; an
    // empty file fails to parse and counts as not written.
    return static_cast<bool>(in >> group);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.sig));
    std::remove(file.c_str());
    // The pipe must be open before the sender starts. The signal goes to this very process, and
    // the default action of SIGTERM or SIGHUP would end the test program.
    auto signals = term::SignalPipe::open({SIGWINCH, SIGTSTP, SIGTERM, SIGHUP, SIGINT});
    ASSERT_TRUE(signals.has_value()) << signals.error().message();
    ui::Dispatch dispatch = ui::key_dispatch(nullptr, &*signals);
    std::string command = c.command;
    command.replace(command.find("{}"), 2, file);
    app::type_at_prompt(app(), app::Mode::of(app::ModeKind::Shell), command);
    std::thread sender([sig = c.sig, &group_written] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!group_written() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::kill(::getpid(), sig);
    });
    const auto start = std::chrono::steady_clock::now();
    dispatch.prompt(app(), term::key(term::KeyCode::Enter));
    const auto took = std::chrono::steady_clock::now() - start;
    sender.join();
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_LT(took, std::chrono::seconds(5));
    // The running command may notice the signal but must not take it off the pipe, so drain()
    // still finds exactly this one.
    EXPECT_EQ(signals->drain(), std::vector<int>{c.sig}) << "left for the event loop";
    std::ifstream in(file);
    pid_t group = 0;
    ASSERT_TRUE(in >> group);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Signal 0 delivers nothing and only asks whether the group still has a process. Its members
    // may take a moment to disappear after the command returns, hence the polling with a deadline.
    while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(-group, 0), 0) << "process group " << group << " survived";
    std::remove(file.c_str());
  }
}

}  // namespace
}  // namespace tabrin::ui
