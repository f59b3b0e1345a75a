// Raw mode, the terminal size and whole reads and writes on descriptors.
#include "term/term.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace term {
namespace {

// Switches a terminal to raw mode and back, and wraps descriptor calls so that an interrupting
// signal leads to a retry and not to an error. RawMode keeps the attributes it found and puts them
// back in disable(), which its destructor also calls. Other failures come back as an IoError built
// from errno.
std::expected<void, IoError> set_attributes(int fd, const termios& t, int when) {
  while (tcsetattr(fd, when, &t) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno("tcsetattr"));
  }
  return {};
}

}  // namespace

std::expected<RawMode, IoError> RawMode::enable(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return std::unexpected(IoError::from_errno("tcgetattr"));
  termios raw = saved;
  cfmakeraw(&raw);
  // With VMIN 1 and VTIME 0 a blocking read waits for at least one byte, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (auto set = set_attributes(fd, raw, TCSANOW); !set) return std::unexpected(set.error());
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) {
  // Leaves the settings to the new object: disable() does nothing on a negative descriptor.
  other.fd_ = -1;
}

RawMode::~RawMode() {
  (void)disable();
}

std::expected<void, IoError> RawMode::disable() {
  if (fd_ < 0) return {};
  // TCSADRAIN: what was written in raw mode reaches the terminal under the old settings' rules.
  auto restored = set_attributes(fd_, saved_, TCSADRAIN);
  // Cleared only on success, so after a failure a later call or the destructor tries again, while
  // a second call after a success does nothing.
  if (restored) fd_ = -1;
  return restored;
}

std::expected<Size, IoError> terminal_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::unexpected(IoError::from_errno("ioctl"));
  // A terminal that does not know its size may report zero, so one zero side is enough to fall
  // back to 80 by 24.
  if (ws.ws_col == 0 || ws.ws_row == 0) return Size{80, 24};
  return Size{ws.ws_col, ws.ws_row};
}

// Handles short writes: if 4 of 10 bytes are accepted, the loop goes on with the other 6. On an
// error, part of the bytes may already be out.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // Waits without a time limit until a non-blocking descriptor accepts more. An interrupted
      // poll just leads to another write attempt.
      if (poll(&p, 1, -1) < 0 && errno != EINTR)
        return std::unexpected(IoError::from_errno("poll"));
      continue;
    }
    return std::unexpected(IoError::from_errno("write"));
  }
  return {};
}

std::expected<std::size_t, IoError> read_some(int fd, std::string& out, std::size_t max) {
  const std::size_t old = out.size();
  // Grown first so that read can fill the string in place, then cut to what arrived: 5 old bytes,
  // max 100 and 3 read give 105, then 8. Existing text is kept, and a failure restores the old
  // length.
  out.resize(old + max);
  for (;;) {
    const ssize_t n = ::read(fd, out.data() + old, max);
    if (n >= 0) {
      out.resize(old + static_cast<std::size_t>(n));
      // Zero means end of input when max is not zero. EAGAIN, unlike in write_all, is returned as
      // an error.
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      out.resize(old);
      return std::unexpected(IoError::from_errno("read"));
    }
  }
}

}  // namespace term
