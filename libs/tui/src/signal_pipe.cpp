// The self-pipe behind SignalPipe. The handler may only call async-signal-safe
// functions and can only find the pipe through a global: that one atomic is
// the whole of the global state, set while a SignalPipe exists.
#include "term/signal_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace term {
namespace {

// Turns signals into bytes on a non-blocking pipe, so the program can handle them in its own loop
// rather than inside a handler. Opening claims the global descriptor before any handler is
// installed, and release undoes this in reverse: old handlers first, then the global, then the
// descriptors. The handler writes the signal number, and pending() reads the numbers back into a
// list without duplicates, which drain() hands over and empties.
std::atomic<int> g_write_fd{-1};

extern "C" void on_signal(int sig) {
  // write may change errno, and the interrupted code may be just about to read it.
  const int saved_errno = errno;
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(fd, &byte, 1);  // a full pipe already holds a wake-up
  }
  errno = saved_errno;
}

struct sigaction piped_action() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return action;
}

}  // namespace

bool ends_program(int sig) {
  return sig != SIGWINCH && sig != SIGTSTP;
}

std::expected<SignalPipe, IoError> SignalPipe::open(std::initializer_list<int> signals) {
  SignalPipe sp;
  int fds[2];
  // O_NONBLOCK serves both ends: the handler cannot hang on a full pipe, and pending() stops once
  // the pipe is empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno("pipe2"));
  sp.read_fd_ = fds[0];
  sp.write_fd_ = fds[1];
  int expected = -1;
  // Only one pipe can own the global. On failure sp's destructor closes both new descriptors, and
  // its own exchange in release() leaves the other owner's value alone.
  if (!g_write_fd.compare_exchange_strong(expected, sp.write_fd_)) {
    errno = EBUSY;
    return std::unexpected(IoError::from_errno("signal pipe"));
  }
  const struct sigaction action = piped_action();
  for (const int sig : signals) {
    struct sigaction old {};
    if (sigaction(sig, &action, &old) != 0)
      return std::unexpected(IoError::from_errno("sigaction"));
    // Saved one by one, so a failure at a later signal restores just the handlers already
    // replaced.
    sp.saved_.emplace_back(sig, old);
  }
  return sp;
}

SignalPipe::SignalPipe(SignalPipe&& other) noexcept
    : read_fd_(other.read_fd_),
      write_fd_(other.write_fd_),
      saved_(std::move(other.saved_)),
      pending_(std::move(other.pending_)) {
  // The global holds a descriptor number, not an object's address, so a move need not touch it.
  // The emptied source then releases nothing.
  other.read_fd_ = other.write_fd_ = -1;
  other.saved_.clear();
}

SignalPipe::~SignalPipe() {
  release();
}

void SignalPipe::release() {
  // Backwards, so that a signal listed twice ends with its original handler and not with
  // on_signal.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    sigaction(it->first, &it->second, nullptr);
  saved_.clear();
  if (write_fd_ >= 0) {
    int mine = write_fd_;
    g_write_fd.compare_exchange_strong(mine, -1);
    ::close(write_fd_);
  }
  if (read_fd_ >= 0) ::close(read_fd_);
  read_fd_ = write_fd_ = -1;
}

// Signals stay listed, in order of first arrival, until drain() takes them: three SIGWINCH before
// a call give one entry.
const std::vector<int>& SignalPipe::pending() {
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i)
      if (std::find(pending_.begin(), pending_.end(), buf[i]) == pending_.end())
        pending_.push_back(buf[i]);
  }
  return pending_;
}

std::expected<void, IoError> SignalPipe::raise_default(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  if (sigaction(sig, &fallback, nullptr) != 0)
    return std::unexpected(IoError::from_errno("sigaction"));
  // Delivered before raise returns: a stop takes effect here and lasts until SIGCONT.
  (void)::raise(sig);
  // Reached when the default action lets the process go on, as SIGTSTP does after SIGCONT. saved_
  // is untouched, so release() still restores the original handler.
  const struct sigaction piped = piped_action();
  if (sigaction(sig, &piped, nullptr) != 0)
    return std::unexpected(IoError::from_errno("sigaction"));
  return {};
}

std::vector<int> SignalPipe::drain() {
  (void)pending();
  return std::exchange(pending_, {});
}

}  // namespace term
