// One `!` command run. The main thread reads standard output while one extra
// thread drains standard error, so a child writing much to either stream
// never blocks on a full pipe. Every wait (for output, for the child's end,
// for the reader) also watches the caller's cancellation, and every kill
// goes to the child's whole process group: the group leader stays unreaped
// until the end of the run, so its id cannot be reused by another process
// while it is still the target of a kill.
#include "app/shell.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <text/utf8.hpp>
#include <thread>

#include "app/spawn.hpp"

namespace tabrin::app::shell {
namespace {

constexpr std::size_t CHUNK = 8192;
// Error output is shown cut to 200 characters; beyond this much it is read
// and dropped, so a command flooding standard error cannot exhaust memory.
constexpr std::size_t STDERR_KEEP = 1 << 20;
constexpr int TICK_MS = 50;

std::string system_text(int error) {
  return std::system_category().message(error);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

enum class Wake { Ready, Cancelled, Failed };

// Waits until `fd` is readable or hung up, or the caller cancels through
// either of its sources.
class Waiter {
 public:
  explicit Waiter(const Cancel& cancel)
      : sources_{Source{cancel.fd, &cancel.requested},
                 Source{cancel.stop_fd, &cancel.stop_requested}} {}

  bool cancellable() const {
    return std::any_of(std::begin(sources_), std::end(sources_),
                       [](const Source& s) { return s.fd >= 0 || bool(*s.requested); });
  }

  Wake wait(int fd, int timeout_ms = -1) {
    while (true) {
      pollfd fds[3] = {{fd, POLLIN, 0}, {sources_[0].fd, POLLIN, 0}, {sources_[1].fd, POLLIN, 0}};
      int timeout = timeout_ms;
      if (ticks()) timeout = timeout < 0 ? TICK_MS : std::min(timeout, TICK_MS);
      const int n = ::poll(fds, 3, timeout);
      if (n < 0 && errno != EINTR) return Wake::Failed;
      for (std::size_t i = 0; i < 2; ++i) {
        Source& source = sources_[i];
        const short revents = n > 0 && source.fd >= 0 ? fds[i + 1].revents : 0;
        if (revents != 0 && source_woke(source, revents)) return Wake::Cancelled;
        if (source.fd < 0 && *source.requested && (*source.requested)()) return Wake::Cancelled;
      }
      if (n > 0 && fds[0].revents != 0) return Wake::Ready;
      if (n == 0 && timeout_ms >= 0) return Wake::Ready;  // the caller's own tick
    }
  }

 private:
  struct Source {
    int fd;
    const std::function<bool()>* requested;
  };

  // Whether a source without a descriptor must be asked on a tick.
  bool ticks() const {
    return std::any_of(std::begin(sources_), std::end(sources_),
                       [](const Source& s) { return s.fd < 0 && bool(*s.requested); });
  }

  static bool source_woke(Source& source, short revents) {
    if ((revents & POLLIN) == 0) {
      source.fd = -1;  // closed or invalid: it can no longer cancel
      return false;
    }
    return *source.requested ? (*source.requested)() : true;
  }

  Source sources_[2];
};

// Drains standard error on its own thread into at most STDERR_KEEP bytes.
// The thread closes `done` when it ends, so the main thread can wait for it
// with poll; closing `stop` ends it early.
class ErrReader {
 public:
  static std::expected<ErrReader, std::string> start(Fd source) {
    auto stop = make_pipe();
    auto done = make_pipe();
    if (!stop || !done) return std::unexpected(system_text(stop ? done.error() : stop.error()));
    ErrReader reader;
    reader.stop_ = std::move(stop->write);
    reader.done_ = std::move(done->read);
    try {
      reader.thread_ =
          std::thread(drain, std::move(source), std::move(stop->read), std::move(done->write),
                      &reader.state_->bytes, &reader.state_->failed);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    return reader;
  }

  ErrReader(ErrReader&&) = default;
  ErrReader& operator=(ErrReader&&) = default;
  ~ErrReader() {
    if (thread_.joinable()) {
      request_stop();
      thread_.join();
    }
  }

  int done_fd() const { return done_.get(); }
  // Closing rather than writing: the thread may already have closed its end,
  // and a write would then raise SIGPIPE in the editor.
  void request_stop() { stop_.reset(); }
  /// Joins the thread; its bytes, or nothing when it ended abnormally.
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return state_->failed ? std::string() : std::move(state_->bytes);
  }

 private:
  struct State {
    std::string bytes;
    bool failed = false;
  };
  ErrReader() : state_(std::make_unique<State>()) {}

  static void drain(Fd source, Fd stop, Fd done, std::string* bytes, bool* failed) noexcept {
    try {
      char buf[CHUNK];
      while (true) {
        pollfd fds[2] = {{source.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents != 0) break;
        const ssize_t n = ::read(source.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t room = STDERR_KEEP - std::min(STDERR_KEEP, bytes->size());
        bytes->append(buf, std::min(room, static_cast<std::size_t>(n)));
      }
    } catch (...) {
      *failed = true;
    }
    done.reset();
  }

  std::unique_ptr<State> state_;
  Fd stop_;
  Fd done_;
  std::thread thread_;
};

// The child process. It is reaped only by the destructor or reap(), after
// every kill, and killed first when the run ends before it did.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!exited_) kill_group();
    reap();
  }
  pid_t pid() const { return pid_; }
  void kill_group() {
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }
  void mark_exited() { exited_ = true; }
  void reap() {
    if (reaped_) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool exited_ = false;
  bool reaped_ = false;
};

// `sh -c command` in a process group of its own (spawn::start), standard
// input on /dev/null, output to the pipes.
std::expected<pid_t, int> spawn_shell(const std::string& command, int out_fd, int err_fd) {
  return spawn::start(spawn::Request{{"sh", "-c", command}, -1, out_fd, err_fd});
}

struct Captured {
  std::string bytes;
  bool too_large = false;
};

ShellError cancelled() {
  return ShellError::Failed{std::string(), std::nullopt};
}

// Reads standard output to its end; past the cap the group is killed and
// the rest is read and dropped.
std::expected<Captured, ShellError> read_output(int fd, Child& child, Waiter& waiter,
                                                std::uint64_t cap) {
  Captured out;
  char buf[CHUNK];
  while (true) {
    const Wake wake = waiter.wait(fd);
    if (wake == Wake::Cancelled) return std::unexpected(cancelled());
    if (wake == Wake::Failed) return std::unexpected(ShellError::Io{system_text(errno)});
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0 && out.too_large) break;
    if (n < 0) return std::unexpected(ShellError::Io{system_text(errno)});
    if (n == 0) break;
    if (out.too_large) continue;
    const auto size = static_cast<std::size_t>(n);
    if (out.bytes.size() + size > cap) {
      child.kill_group();
      out.bytes.append(buf, cap - out.bytes.size());
      out.too_large = true;
    } else {
      out.bytes.append(buf, size);
    }
  }
  return out;
}

// Observes how the child ended without reaping it.
std::expected<siginfo_t, ShellError> wait_exit(Child& child, Waiter& waiter) {
  siginfo_t info{};
  const auto observe = [&](int flags) {
    while (true) {
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT | flags) == 0)
        return 0;
      if (errno != EINTR) return errno;
    }
  };
  if (!waiter.cancellable()) {
    if (const int e = observe(0)) return std::unexpected(ShellError::Io{system_text(e)});
    return info;
  }
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  while (true) {
    if (const int e = observe(WNOHANG)) return std::unexpected(ShellError::Io{system_text(e)});
    if (info.si_pid != 0) return info;
    const Wake wake = pidfd.get() >= 0 ? waiter.wait(pidfd.get()) : waiter.wait(-1, 10);
    if (wake == Wake::Cancelled) return std::unexpected(cancelled());
    if (wake == Wake::Failed) return std::unexpected(ShellError::Io{system_text(errno)});
  }
}

std::expected<std::string, ShellError> finish(Captured out, const siginfo_t& info,
                                              std::string err_bytes, std::uint64_t cap) {
  if (out.too_large) return std::unexpected(ShellError::TooLarge{cap, cap});
  if (info.si_code == CLD_EXITED && info.si_status == 0) {
    if (auto bad = utf8_error(out.bytes)) return std::unexpected(ShellError::Io{std::move(*bad)});
    return std::move(out.bytes);
  }
  std::optional<std::int32_t> code;
  if (info.si_code == CLD_EXITED) code = info.si_status;
  return std::unexpected(ShellError::Failed{prepare_stderr(err_bytes), code});
}

}  // namespace

std::string ShellError::message() const {
  struct Visit {
    std::string operator()(const Spawn& e) const { return "spawn failed: " + e.message; }
    std::string operator()(const Failed& e) const {
      std::string head = e.code ? fmt::format("exit {}", *e.code) : "killed by signal";
      if (e.stderr_text.empty()) return head;
      return head + ": " + e.stderr_text;
    }
    std::string operator()(const TooLarge& e) const {
      return fmt::format("output too large ({} bytes; cap {})", e.got, e.cap);
    }
    std::string operator()(const Io& e) const { return "io error: " + e.message; }
  };
  return std::visit(Visit{}, kind_);
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const text::Decoded d = text::decode_utf8(bytes, i);
    if (d.valid) {
      i += d.length;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead >= 0xC2 && lead <= 0xF4 && i + d.length == bytes.size())
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", d.length, i);
  }
  return std::nullopt;
}

std::string prepare_stderr(std::string_view bytes) {
  const std::string lossy = text::lossy_utf8(bytes);
  const std::string_view trimmed = text::trim_white_space(lossy);
  const std::size_t cut = text::byte_offset_of_char(trimmed, 200);
  if (cut >= trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(0, cut)) + "...";
}

bool cancel_requested(const Cancel& cancel) {
  return Waiter(cancel).wait(-1, 0) == Wake::Cancelled;
}

std::expected<std::string, ShellError> run(std::string_view command, const Cancel& cancel,
                                           std::uint64_t output_cap) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(ShellError::Spawn{system_text(out_pipe.error())});
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(ShellError::Spawn{system_text(err_pipe.error())});
  auto reader = ErrReader::start(std::move(err_pipe->read));
  if (!reader) return std::unexpected(ShellError::Spawn{"error output reader: " + reader.error()});

  const auto pid = spawn_shell(std::string(command), out_pipe->write.get(), err_pipe->write.get());
  // The child holds its own copies; ours would keep the reads from ending.
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (!pid) return std::unexpected(ShellError::Spawn{system_text(pid.error())});
  Child child(*pid);
  Waiter waiter(cancel);

  auto out = read_output(out_pipe->read.get(), child, waiter, output_cap);
  if (!out) return std::unexpected(std::move(out.error()));
  auto info = wait_exit(child, waiter);
  if (!info) return std::unexpected(std::move(info.error()));
  child.mark_exited();
  // A background job of the command may still hold standard error open.
  const Wake wake = waiter.wait(reader->done_fd());
  if (wake == Wake::Cancelled) {
    child.kill_group();
    return std::unexpected(cancelled());
  }
  std::string err_bytes = reader->join();
  child.reap();
  return finish(std::move(*out), *info, std::move(err_bytes), output_cap);
}

}  // namespace tabrin::app::shell
