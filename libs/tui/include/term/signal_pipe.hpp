// SignalPipe: signals turned into bytes on a pipe (the self-pipe trick), so
// a poll() loop waits on the terminal and on SIGWINCH, SIGTSTP, SIGTERM or
// SIGHUP at once, and handles them in ordinary code rather than in a handler.
#pragma once

#include <signal.h>

#include <expected>
#include <initializer_list>
#include <vector>

#include "term/io_error.hpp"

namespace term {

class SignalPipe {
 public:
  /// Installs a handler for each of `signals` that writes the signal's number
  /// to the pipe. Only one SignalPipe may exist at a time (a handler can only
  /// reach a global); a second one fails with EBUSY.
  static std::expected<SignalPipe, IoError> open(std::initializer_list<int> signals);

  SignalPipe(SignalPipe&& other) noexcept;
  SignalPipe& operator=(SignalPipe&&) = delete;
  SignalPipe(const SignalPipe&) = delete;
  /// Restores the handlers that were installed before, then closes the pipe.
  ~SignalPipe();

  /// The read end, to poll for POLLIN.
  int fd() const { return read_fd_; }
  /// The signals that arrived since the last call, each once, in arrival order.
  std::vector<int> drain();
  /// The signals drain() would answer now, which stay for it. The pipe is
  /// emptied meanwhile, so a poll on fd() waits for the next signal: a wait
  /// elsewhere can look for a termination without taking a resize from the
  /// event loop.
  const std::vector<int>& pending();
  /// Whether pending() has taken signals that drain() has not answered yet:
  /// then a poll on fd() does not wake for them.
  bool holds_taken() const { return !pending_.empty(); }

  /// Lets `sig`, one of the pipe's signals, take its default action once
  /// (for SIGTSTP: the process stops, and this returns when it is
  /// continued), then turns it to the pipe again. Fails only when a handler
  /// cannot be switched.
  std::expected<void, IoError> raise_default(int sig);

 private:
  SignalPipe() = default;
  void release();

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::vector<std::pair<int, struct sigaction>> saved_;
  std::vector<int> pending_;
};

/// Whether `sig`, arriving on a SignalPipe, asks the program to end: every
/// signal but SIGWINCH (a resize) and SIGTSTP (a stop the program carries
/// out itself once the terminal is handed back).
bool ends_program(int sig);

}  // namespace term
