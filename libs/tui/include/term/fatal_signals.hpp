// FatalSignalRestore: the terminal put back when the program dies of a
// fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) or an abort (SIGABRT), which no
// destructor outlives: without it the shell is left raw, on the alternate
// screen, with mouse reports and the cursor hidden. The handler does only
// what is async-signal-safe: it writes bytes made before the crash, puts the
// saved settings back with tcsetattr, and hands the signal to the handlers
// that were there before, so the process ends as it would have (a core
// dump included). It can only find its bytes through a global: one atomic
// pointer, set while a FatalSignalRestore exists.
#pragma once

#include <termios.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "term/io_error.hpp"

namespace term {

class FatalSignalRestore {
 public:
  /// The signals it takes, in the order their handlers are installed.
  static constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  /// The most restore bytes it holds.
  static constexpr std::size_t kMaxBytes = 256;

  /// Installs the handlers: on one of kSignals, `restore` is written to
  /// `out_fd` and `saved` set on `tty_fd`, once, before the signal goes on.
  /// Only one may exist at a time (EBUSY for a second); `restore` longer
  /// than kMaxBytes is refused (EINVAL).
  static std::expected<FatalSignalRestore, IoError> install(int out_fd, std::string_view restore,
                                                            int tty_fd, const termios& saved);

  FatalSignalRestore(FatalSignalRestore&& other) noexcept;
  FatalSignalRestore& operator=(FatalSignalRestore&&) = delete;
  FatalSignalRestore(const FatalSignalRestore&) = delete;
  FatalSignalRestore& operator=(const FatalSignalRestore&) = delete;
  /// Puts the handlers that were there before back.
  ~FatalSignalRestore();

  struct State;

 private:
  explicit FatalSignalRestore(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace term
