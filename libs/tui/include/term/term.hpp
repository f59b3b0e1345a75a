// The terminal device: raw mode, its size, and reading and writing its file
// descriptors without losing bytes to EINTR or short writes.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "term/io_error.hpp"

namespace term {

/// Raw mode for as long as the guard lives: no echo, no line editing, no
/// signals from Ctrl-C or Ctrl-Z, no output processing, reads of at least one byte.
class RawMode {
 public:
  /// Saves the settings of the terminal on `fd` and switches it to raw mode.
  static std::expected<RawMode, IoError> enable(int fd);

  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  ~RawMode();

  /// Puts the saved settings back; the destructor then does nothing. Calling
  /// it again after success does nothing.
  std::expected<void, IoError> disable();
  bool active() const { return fd_ >= 0; }
  /// The settings it puts back.
  const termios& saved() const { return saved_; }

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_ = -1;
  termios saved_{};
};

struct Size {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

/// The size of the terminal on `fd`. A terminal that reports 0 columns or
/// rows (some pseudo-terminals before their first resize) counts as 80 × 24.
std::expected<Size, IoError> terminal_size(int fd);

/// Writes all of `bytes`, resuming after EINTR, short writes and, on a
/// non-blocking descriptor, waiting until it is writable again.
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

/// One read of what `fd` has, appended to `out` (at most `max` bytes);
/// answers the count, 0 at end of input. EINTR is retried.
std::expected<std::size_t, IoError> read_some(int fd, std::string& out, std::size_t max = 4096);

}  // namespace term
