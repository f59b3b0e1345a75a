// Terminal control on a pseudo-terminal: raw mode and its restore, the size,
// the signal pipe, whole events read from a descriptor, and the restore on
// a fatal signal.
#include "term/term.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "term/fatal_signals.hpp"
#include "term/modes.hpp"
#include "term/reader.hpp"
#include "term/signal_pipe.hpp"

namespace {

// A pseudo-terminal pair, closed by scope.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    winsize ws{};
    // The numbers the size and resize tests expect back. If openpty fails, both ends stay -1,
    // which the destructor skips.
    ws.ws_col = 100;
    ws.ws_row = 30;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// A test may close an end early but must then set the member to -1, or the destructor closes the
// same number again, which may by then belong to another descriptor.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) r = fds[0], w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

TEST(RawMode, SwitchesAndRestoresTheSettings) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  {
    auto raw = term::RawMode::enable(pty.slave);
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    // After the move only `moved` is active and has settings to put back; `raw` is still destroyed
    // at the end of the block but must have nothing left to undo.
    term::RawMode moved = std::move(*raw);
    EXPECT_FALSE(raw->active());
    EXPECT_TRUE(moved.active());
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(RawMode, ExplicitDisableReportsAndIsIdempotent) {
  Pty pty;
  auto raw = term::RawMode::enable(pty.slave);
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->disable().has_value());
  EXPECT_FALSE(raw->active());
  EXPECT_TRUE(raw->disable().has_value());
}

TEST(RawMode, FailsOnANonTerminal) {
  Pipe p;
  auto raw = term::RawMode::enable(p.r);
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().op, "tcgetattr");
  EXPECT_EQ(raw.error().message().rfind("tcgetattr: ", 0), 0u);
}

TEST(TerminalSize, ReadsTheWindowSize) {
  Pty pty;
  auto size = term::terminal_size(pty.slave);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, (term::Size{100, 30}));
  // A terminal can report 0 by 0 when its size was never set. That is answered with 80 by 24,
  // while a descriptor that is no terminal gives an error.
  winsize zero{};
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &zero), 0);
  EXPECT_EQ(*term::terminal_size(pty.slave), (term::Size{80, 24}));
  Pipe p;
  EXPECT_FALSE(term::terminal_size(p.w).has_value());
}

TEST(WriteAll, WritesEverythingAndReportsAClosedReader) {
  Pipe p;
  ASSERT_TRUE(term::write_all(p.w, term::enable_mouse_capture()).has_value());
  std::string got;
  ASSERT_TRUE(term::read_some(p.r, got).has_value());
  EXPECT_EQ(got, "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h");
  close(p.r);
  p.r = -1;
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignored,
  // the write fails with EPIPE instead and the test can see the error.
  std::signal(SIGPIPE, SIG_IGN);
  auto failed = term::write_all(p.w, "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, std::errc::broken_pipe);
}

TEST(SignalPipe, DeliversSignalsOnceEachAndRestoresTheOldHandler) {
  using Handler = void (*)(int);
  const Handler before = std::signal(SIGWINCH, SIG_IGN);
  {
    auto sp = term::SignalPipe::open({SIGWINCH, SIGHUP});
    ASSERT_TRUE(sp.has_value()) << sp.error().message();
    auto second = term::SignalPipe::open({SIGWINCH});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    // Raised twice before a drain, SIGWINCH is reported once: three raises give two entries.
    raise(SIGWINCH);
    raise(SIGWINCH);
    raise(SIGHUP);
    EXPECT_EQ(sp->drain(), (std::vector<int>{SIGWINCH, SIGHUP}));
    EXPECT_TRUE(sp->drain().empty());
  }
  // signal returns the setting it replaces, so one call both checks that SIG_IGN came back and
  // reinstates `before`.
  EXPECT_EQ(std::signal(SIGWINCH, before), SIG_IGN);
  auto again = term::SignalPipe::open({SIGWINCH});
  EXPECT_TRUE(again.has_value());
}

TEST(SignalPipe, PendingSignalsStayForDrainAndEmptyThePipe) {
  auto sp = term::SignalPipe::open({SIGWINCH, SIGHUP});
  ASSERT_TRUE(sp.has_value()) << sp.error().message();
  EXPECT_TRUE(sp->pending().empty());
  raise(SIGWINCH);
  EXPECT_EQ(sp->pending(), (std::vector<int>{SIGWINCH}));
  // pending has emptied the pipe but kept the signal, so a poll with a zero timeout finds nothing
  // to read.
  pollfd fd{sp->fd(), POLLIN, 0};
  EXPECT_EQ(poll(&fd, 1, 0), 0) << "the pipe is empty again";
  // SIGWINCH is still held from the first raise, so raising it again adds no second entry, and it
  // stays ahead of SIGHUP although SIGHUP was raised first this time.
  raise(SIGHUP);
  raise(SIGWINCH);
  EXPECT_EQ(sp->pending(), (std::vector<int>{SIGWINCH, SIGHUP}));
  EXPECT_EQ(sp->drain(), (std::vector<int>{SIGWINCH, SIGHUP}));
  EXPECT_TRUE(sp->pending().empty());
}

TEST(EventReader, ReadsEventsAndResolvesALoneEscAfterTheDelay) {
  Pipe p;
  term::EventReader reader(p.r, p.r, nullptr, std::chrono::milliseconds(1));
  // Three events in one write: the letter, Up with modifier 5 (1 plus 4 for Ctrl), and an ESC with
  // nothing after it.
  ASSERT_TRUE(term::write_all(p.w, "a\x1b[1;5A\x1b").has_value());
  EXPECT_TRUE(*reader.next() == term::Event{term::chr(U'a')});
  EXPECT_TRUE(*reader.next() == term::Event{term::key(term::KeyCode::Up, term::Mod::Ctrl)});
  // An ESC may begin a longer sequence, and the write end is still open, so only the 1 ms delay
  // running out settles it as the Esc key.
  EXPECT_TRUE(*reader.next() == term::Event{term::key(term::KeyCode::Esc)});
  close(p.w);
  p.w = -1;
  auto end = reader.next();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().op, "end of input");
}

TEST(EventReader, TurnsSignalsIntoResizeSuspendOrAnError) {
  Pty pty;
  Pipe p;
  auto sp = term::SignalPipe::open({SIGWINCH, SIGTSTP, SIGTERM});
  ASSERT_TRUE(sp.has_value());
  term::EventReader reader(p.r, pty.slave, &*sp);
  // The signal carries no size, so the 100 by 30 must come from the pseudo-terminal given as the
  // second argument.
  raise(SIGWINCH);
  EXPECT_TRUE((*reader.next() == term::Event{term::Resize{100, 30}}));
  raise(SIGTSTP);
  EXPECT_TRUE((*reader.next() == term::Event{term::Suspend{}}));
  raise(SIGTERM);
  auto stopped = reader.next();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().op, "signal TERM");
  EXPECT_EQ(stopped.error().signal, SIGTERM);
}

// The stop runs in a child, which must stop once, be continued, and find
// SIGTSTP on its pipe again afterwards. It takes a process group of its own,
// whose parent (this test) keeps it from being orphaned: the kernel
// discards a stop in an orphaned group.
TEST(SignalPipe, RaiseDefaultStopsOnceThenPipesTheSignalAgain) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failure has its own exit code, and _exit leaves without running the exit handlers and
    // stream flushes copied from the test process.
    if (setpgid(0, 0) != 0) _exit(4);
    auto sp = term::SignalPipe::open({SIGTSTP});
    if (!sp || !sp->raise_default(SIGTSTP)) _exit(2);
    // By now the pipe's handler must be back. If the default action were still set, this would
    // stop the child again and the parent's last waitpid, which does not report stops, would hang.
    raise(SIGTSTP);
    _exit(sp->drain() == std::vector<int>{SIGTSTP} ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  ASSERT_EQ(kill(child, SIGCONT), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Signals a wait elsewhere looked at (SignalPipe::pending) are still events,
// though the pipe no longer wakes the poll for them.
TEST(EventReader, TakesSignalsAlreadyOffThePipe) {
  Pty pty;
  Pipe p;
  auto sp = term::SignalPipe::open({SIGWINCH, SIGTERM});
  ASSERT_TRUE(sp.has_value());
  term::EventReader reader(p.r, pty.slave, &*sp);
  raise(SIGWINCH);
  // pending empties the pipe, and no input is ever written to `p`, so next has to look at the held
  // signals before it waits or it would block for good.
  ASSERT_EQ(sp->pending().size(), 1u);
  EXPECT_TRUE((*reader.next() == term::Event{term::Resize{100, 30}}));
  raise(SIGTERM);
  ASSERT_EQ(sp->pending().size(), 1u);
  auto stopped = reader.next();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().op, "signal TERM");
}

// In a child: raw mode, the restore installed, then the fatal signal. The
// parent finds the bytes, the settings from before raw mode, and the child
// ended by that signal, whether sent or raised by a fault.
TEST(FatalSignalRestore, RestoresThenLetsTheSignalEndTheProcess) {
  struct Case {
    const char* name;
    int sig;
    bool fault;  ///< raised by the processor rather than sent
  };
  const Case cases[] = {
      {"SIGABRT sent", SIGABRT, false}, {"SIGSEGV sent", SIGSEGV, false},
      {"SIGBUS sent", SIGBUS, false},   {"SIGFPE sent", SIGFPE, false},
      {"SIGILL sent", SIGILL, false},   {"a trap instruction", SIGILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_GE(pty.master, 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      auto raw = term::RawMode::enable(pty.slave);
      if (!raw) ::_exit(2);
      // The child ends by the signal or by _exit, so no destructor runs; the bytes and the
      // restored settings can come only from the installed handler.
      auto guard = term::FatalSignalRestore::install(out[1], "restored", pty.slave, raw->saved());
      if (!guard) ::_exit(3);
      // A fault runs the same instruction again once a handler returns, while a sent signal does
      // not come back, so the two need separate cases. On x86 this trap arrives as SIGILL.
      if (c.fault) __builtin_trap();
      ::kill(::getpid(), c.sig);
      ::_exit(4);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char bytes[64] = {};
    // The child has ended and the parent's write end is closed, so a handler that wrote nothing
    // gives end of file here, not a wait.
    const ssize_t n = ::read(out[0], bytes, sizeof bytes);
    ::close(out[0]);
#if !defined(__SANITIZE_ADDRESS__)
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
#endif
    EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0), "restored");
    termios after{};
    // Parent and child share the one terminal device, so the child's restore is visible here. Raw
    // mode had cleared both flags.
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
  }
}

TEST(FatalSignalRestore, OneAtATimeWithBoundedBytes) {
  const termios settings{};
  struct sigaction original {};
  sigaction(SIGSEGV, nullptr, &original);
  {
    auto first = term::FatalSignalRestore::install(-1, "x", -1, settings);
    ASSERT_TRUE(first) << first.error().message();
    struct sigaction taken {};
    sigaction(SIGSEGV, nullptr, &taken);
    EXPECT_NE(taken.sa_sigaction, original.sa_sigaction);
    auto second = term::FatalSignalRestore::install(-1, "x", -1, settings);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
  }
  // Dropped, it put the handlers back and made room for another.
  struct sigaction after {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, original.sa_sigaction);
  // One byte over the bound is refused outright, and the refusal must not hold the single place:
  // the install after it succeeds.
  const std::string too_long(term::FatalSignalRestore::kMaxBytes + 1, 'x');
  auto refused = term::FatalSignalRestore::install(-1, too_long, -1, settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, std::errc::invalid_argument);
  EXPECT_TRUE(term::FatalSignalRestore::install(-1, "x", -1, settings));
}

}  // namespace
