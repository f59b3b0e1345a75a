// The in-memory screen of tests.
#include "tui/memory_backend.hpp"

namespace tui {

// Stands in for a terminal by keeping drawn cells in a screen buffer and recording the cursor and
// the counts of cells and flushes; each operation reports success.
std::expected<term::Size, term::IoError> MemoryBackend::size() {
  return term::Size{screen_.width(), screen_.height()};
}

std::expected<void, term::IoError> MemoryBackend::draw(std::span<const CellUpdate> updates) {
  for (const CellUpdate& u : updates) {
    // Updates outside the screen are skipped and not counted.
    if (u.x >= screen_.width() || u.y >= screen_.height()) continue;
    screen_.at(u.x, u.y) = *u.cell;
    // A wide cell also fills the column to its right with an empty, zero-width copy, unless it
    // sits in the last column. The pair counts as one drawn cell.
    if (u.cell->width == 2 && u.x + 1 < screen_.width()) {
      Cell rest = *u.cell;
      rest.bytes = {};
      rest.length = 0;
      rest.width = 0;
      screen_.at(static_cast<std::uint16_t>(u.x + 1), u.y) = rest;
    }
    ++cells_drawn_;
  }
  return {};
}

std::expected<void, term::IoError> MemoryBackend::clear() {
  screen_.reset();
  return {};
}

std::expected<void, term::IoError> MemoryBackend::move_cursor(Position at) {
  cursor_ = at;
  return {};
}

std::expected<void, term::IoError> MemoryBackend::show_cursor() {
  cursor_visible_ = true;
  return {};
}

std::expected<void, term::IoError> MemoryBackend::hide_cursor() {
  cursor_visible_ = false;
  return {};
}

std::expected<void, term::IoError> MemoryBackend::flush() {
  ++flushes_;
  return {};
}

}  // namespace tui
