// The fatal-signal handler behind FatalSignalRestore. Everything it touches
// is made before the crash and reached through one atomic pointer; the
// first thread to crash takes it, so two faults at once restore once.
#include "term/fatal_signals.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace term {

struct FatalSignalRestore::State {
  int out_fd = -1;
  int tty_fd = -1;
  termios saved{};
  std::array<char, kMaxBytes> bytes{};
  std::size_t size = 0;
  /// The handlers installed before, by the index of their signal in kSignals.
  std::array<struct sigaction, kSignals.size()> previous{};
  std::size_t installed = 0;
};

namespace {

std::atomic<FatalSignalRestore::State*> g_state{nullptr};

void put_previous_back(const FatalSignalRestore::State& state) {
  for (std::size_t i = state.installed; i-- > 0;) {
    sigaction(FatalSignalRestore::kSignals[i], &state.previous[i], nullptr);
  }
}

void write_whole(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more can be done from here
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (FatalSignalRestore::State* state = g_state.exchange(nullptr)) {
    write_whole(state->out_fd, state->bytes.data(), state->size);
    // TCSANOW: waiting for the output to drain could hang the crash.
    (void)tcsetattr(state->tty_fd, TCSANOW, &state->saved);
    put_previous_back(*state);
  } else {
    // Taken by another thread, or being uninstalled: the default ends it.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
  }
  errno = saved_errno;
  // A fault comes again when the instruction runs again on return; a signal
  // sent (kill, raise, abort) is sent again, and arrives on return, as the
  // handler blocks it.
  if (info == nullptr || info->si_code <= 0) (void)::raise(sig);
}

}  // namespace

std::expected<FatalSignalRestore, IoError> FatalSignalRestore::install(int out_fd,
                                                                       std::string_view restore,
                                                                       int tty_fd,
                                                                       const termios& saved) {
  if (restore.size() > kMaxBytes) {
    errno = EINVAL;
    return std::unexpected(IoError::from_errno("fatal signal restore"));
  }
  auto state = std::make_unique<State>();
  state->out_fd = out_fd;
  state->tty_fd = tty_fd;
  state->saved = saved;
  std::memcpy(state->bytes.data(), restore.data(), restore.size());
  state->size = restore.size();
  State* expected = nullptr;
  if (!g_state.compare_exchange_strong(expected, state.get())) {
    errno = EBUSY;
    return std::unexpected(IoError::from_errno("fatal signal restore"));
  }
  FatalSignalRestore guard(std::move(state));
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  for (const int sig : kSignals) {
    State& s = *guard.state_;
    if (sigaction(sig, &action, &s.previous[s.installed]) != 0) {
      return std::unexpected(IoError::from_errno("sigaction"));
    }
    ++s.installed;
  }
  return guard;
}

FatalSignalRestore::FatalSignalRestore(std::unique_ptr<State> state) : state_(std::move(state)) {}

FatalSignalRestore::FatalSignalRestore(FatalSignalRestore&& other) noexcept = default;

FatalSignalRestore::~FatalSignalRestore() {
  if (!state_) return;
  State* mine = state_.get();
  // A handler that took the state first has put the old handlers back itself.
  if (g_state.compare_exchange_strong(mine, nullptr)) put_previous_back(*state_);
}

}  // namespace term
