// Running commands against the real `sh`: outputs, failures and their texts,
// the output cap, cancellation of commands that never end, and the cleanup of
// the whole process group.
#include "app/shell.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace tabrin::app::shell {
namespace {

using Clock = std::chrono::steady_clock;

std::string outcome(const std::expected<std::string, app::shell::ShellError>& r) {
  return r ? "ok: " + *r : "!: " + r.error().message();
}

TEST(ShellRun, OutputsAndFailures) {
  struct Case {
    const char* command;
    std::string expected;
  };
  const std::string zeros300(300, '0');
  const std::string zeros200(200, '0');
  const Case cases[] = {
      {"printf 'a\\tb\\n'", "ok: a\tb\n"},
      {"true", "ok: "},
      {"cat", "ok: "},  // standard input is /dev/null, so cat ends at once
      {"printf 'caf\\303\\251'", "ok: caf\xC3\xA9"},
      {"exit 3", "!: exit 3"},
      {"echo '  not found  ' >&2; exit 3", "!: exit 3: not found"},
      {"printf '%0300d' 0 >&2; exit 3", "!: exit 3: " + zeros200 + "..."},
      {"printf '%0200d' 0 >&2; exit 3", "!: exit 3: " + zeros200},
      {"printf '\\n \\n' >&2; exit 255", "!: exit 255"},
      {"kill -9 $$", "!: killed by signal"},
      {"echo gone >&2; kill -9 $$", "!: killed by signal: gone"},
      {"printf 'x\\377y' >&2; exit 1", "!: exit 1: x\xEF\xBF\xBDy"},
      // The output of a failing command is not decoded.
      {"printf '\\377'; exit 2", "!: exit 2"},
      {"printf 'ab\\377cd'", "!: io error: invalid utf-8 sequence of 1 bytes from index 2"},
      {"printf '\\342\\202x'", "!: io error: invalid utf-8 sequence of 2 bytes from index 0"},
      {"printf 'ok\\355\\240\\200'", "!: io error: invalid utf-8 sequence of 1 bytes from index 2"},
      {"printf 'ab\\342\\202'", "!: io error: incomplete utf-8 byte sequence from index 2"},
      {"printf '\\360\\237\\230'", "!: io error: incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(outcome(run(c.command)), c.expected);
  }
}

TEST(ShellRun, BothStreamsLargeAtOnce) {
  // Neither pipe may fill up and block the child while the other is read.
  const auto r =
      run("yes e | head -c 2000000 >&2; yes o | head -c 2000000; "
          "yes e | head -c 2000000 >&2");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 2000000u);
}

TEST(ShellRun, ErrorOutputFloodIsBounded) {
  const auto r = run("head -c 50000000 /dev/zero | tr '\\0' x >&2; exit 4");
  ASSERT_FALSE(r);
  const std::string expected = "exit 4: " + std::string(200, 'x') + "...";
  EXPECT_EQ(r.error().message(), expected);
}

// The cap is a parameter, so these move a few pipe buffers' worth of bytes
// (more than one read, and one that ends inside a read) instead of the
// editor's 100 MiB.
constexpr std::uint64_t kTestCap = 300000;

TEST(ShellRun, OutputCap) {
  EXPECT_EQ(app::shell::OUTPUT_CAP, std::uint64_t{100} << 20);
  const auto exact = run("head -c 300000 /dev/zero | tr '\\0' ' '", {}, kTestCap);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kTestCap);
  EXPECT_EQ(exact->find_first_not_of(' '), std::string::npos);

  const auto over = run("head -c 300001 /dev/zero | tr '\\0' ' '", {}, kTestCap);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "output too large (300000 bytes; cap 300000)");
}

TEST(ShellRun, NeverEndingPipelineStoppedByCap) {
  const auto r = run("yes | cat", {}, kTestCap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "output too large (300000 bytes; cap 300000)");
}

void expect_group_gone(const std::string& file) {
  std::ifstream in(file);
  pid_t group = 0;
  ASSERT_TRUE(in >> group);
  // Killed grandchildren are reaped by init shortly after their parent died.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (::kill(-group, 0) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(::kill(-group, 0), 0) << "process group " << group << " survived";
  std::remove(file.c_str());
}

TEST(ShellRun, CancellationEndsEveryWait) {
  struct Case {
    const char* name;
    std::string command;
  };
  // The command writes its process group id to a file first, so the test can
  // check that no member of the group is left after the run.
  const testing_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.file("shell_group");
  const std::string record = "echo $$ > '" + file + "'; ";
  const Case cases[] = {
      {"reading output", record + "yes | cat >/dev/null"},
      {"waiting for the child", record + "exec >&- 2>&-; sleep 30"},
      {"background job holding stderr", record + "sleep 30 >/dev/null & exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked for once the command has recorded its group and had 300 ms to
    // reach its wait, however slowly a loaded machine started it.
    const auto start = Clock::now();
    std::optional<Clock::time_point> asked;
    const app::shell::Cancel cancel{
        -1, [&] {
          if (!asked && Clock::now() >= start + std::chrono::milliseconds(300) &&
              std::ifstream(file).peek() != std::ifstream::traits_type::eof())
            asked = Clock::now();
          return asked.has_value();
        }};
    const auto r = run(c.command, cancel);
    const auto ended = Clock::now();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "killed by signal");
    ASSERT_TRUE(asked);
    EXPECT_LT(ended - *asked, std::chrono::seconds(2));
    expect_group_gone(file);
  }
}

TEST(ShellRun, CancellationThroughFileDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread presser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!::write(fds[1], "a", 1);  // a key that is not Ctrl-C
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!::write(fds[1], "\x03", 1);
  });
  int keys = 0;
  const app::shell::Cancel cancel{fds[0], [&] {
                                    char c = 0;
                                    ++keys;
                                    return ::read(fds[0], &c, 1) == 1 && c == '\x03';
                                  }};
  const auto start = Clock::now();
  const auto r = run("yes | cat >/dev/null", cancel);
  presser.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "killed by signal");
  EXPECT_EQ(keys, 2);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ShellRun, ReadableDescriptorAloneCancels) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  const auto r = run("sleep 30", app::shell::Cancel{fds[0], nullptr});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "killed by signal");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ShellRun, UncancelledRunWithCancelCheckSucceeds) {
  const auto r = run("echo hi", app::shell::Cancel{-1, [] { return false; }});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "hi\n");
}

TEST(ShellRun, MissingShellIsSpawnError) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent-dir", 1);
  const auto r = run("true");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "spawn failed: No such file or directory");
}

/// The signals of a /proc status line ("SigIgn:\t<hex mask>") of `text`;
/// bit n - 1 stands for signal n.
std::uint64_t signal_mask(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(text.substr(at + key.size() + 2, 16), nullptr, 16);
}

// The command starts with every signal at its default and none blocked,
// whatever the editor ignores or blocks, and in a process group of its own.
// The C library's own signals below SIGRTMIN start ignored, as in every
// program its posix_spawn, system and popen start: no program reaches them
// through it.
TEST(ShellRun, CommandStartsWithDefaultSignalsInItsOwnGroup) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_pipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t blocked;
  sigset_t old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  // The shell reads its own status with builtins: while it waits for a child
  // it blocks every signal for a moment, which a child reading it could see.
  const auto r = run(
      "while IFS= read -r l; do case $l in SigBlk*|SigIgn*) printf '%s\\n' \"$l\";; esac; "
      "done < /proc/$$/status; [ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ ] && echo own group");
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  std::uint64_t library_own = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) library_own |= std::uint64_t{1} << (sig - 1);
  EXPECT_EQ(signal_mask(*r, "SigBlk"), 0u) << *r;
  EXPECT_EQ(signal_mask(*r, "SigIgn") & ~library_own, 0u) << *r;
  EXPECT_TRUE(r->ends_with("own group\n")) << *r;
}

TEST(ShellErrorText, EveryCase) {
  struct Case {
    app::shell::ShellError error;
    const char* expected;
  };
  const Case cases[] = {
      {app::shell::ShellError::Spawn{"No such file or directory"},
       "spawn failed: No such file or directory"},
      {ShellError::Failed{"boom", 2}, "exit 2: boom"},
      {ShellError::Failed{"", 0}, "exit 0"},
      {ShellError::Failed{"boom", std::nullopt}, "killed by signal: boom"},
      {ShellError::Failed{"", std::nullopt}, "killed by signal"},
      {ShellError::TooLarge{5, 4}, "output too large (5 bytes; cap 4)"},
      {ShellError::Io{"Bad file descriptor"}, "io error: Bad file descriptor"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

TEST(PrepareStderr, TrimsReplacesAndCuts) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string long_accents;
  for (int i = 0; i < 201; ++i) long_accents += e_acute;
  const Case cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"\xE2\x80\x83 msg \xC2\xA0\n", "msg"},  // Unicode white space is trimmed too
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // Characters, not bytes, are counted.
      {long_accents, long_accents.substr(0, 400) + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(app::shell::prepare_stderr(c.bytes), c.expected);
}

}  // namespace
}  // namespace tabrin::app::shell
