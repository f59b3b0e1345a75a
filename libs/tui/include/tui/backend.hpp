// Backend: where a Terminal sends its frames. The terminal works out which
// cells changed; a backend only draws them: AnsiBackend as escape sequences
// to a file descriptor, MemoryBackend into a buffer that tests read.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "tui/buffer.hpp"
#include "term/io_error.hpp"
#include "term/term.hpp"

namespace tui {

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

/// One changed cell, in row-major order within a draw.
struct CellUpdate {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  const Cell* cell = nullptr;
};

class Backend {
 public:
  virtual ~Backend() = default;
  /// The size of the screen.
  virtual std::expected<term::Size, term::IoError> size() = 0;
  /// Draws each cell at its position; continuation cells are never passed.
  virtual std::expected<void, term::IoError> draw(std::span<const CellUpdate> updates) = 0;
  /// Blanks the whole screen in the default colours.
  virtual std::expected<void, term::IoError> clear() = 0;
  virtual std::expected<void, term::IoError> move_cursor(Position at) = 0;
  virtual std::expected<void, term::IoError> show_cursor() = 0;
  virtual std::expected<void, term::IoError> hide_cursor() = 0;
  /// Makes everything drawn so far reach the screen.
  virtual std::expected<void, term::IoError> flush() = 0;
};

}  // namespace tui
