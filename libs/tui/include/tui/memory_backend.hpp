// MemoryBackend: a screen in memory for tests. It keeps the cells drawn and
// the cursor, so a test draws a frame and compares lines of text and the
// styles of chosen cells.
#pragma once

#include <optional>

#include "tui/backend.hpp"

namespace tui {

class MemoryBackend : public Backend {
 public:
  MemoryBackend(std::uint16_t width, std::uint16_t height) : screen_(width, height) {}

  std::expected<term::Size, term::IoError> size() override;
  std::expected<void, term::IoError> draw(std::span<const CellUpdate> updates) override;
  std::expected<void, term::IoError> clear() override;
  std::expected<void, term::IoError> move_cursor(Position at) override;
  std::expected<void, term::IoError> show_cursor() override;
  std::expected<void, term::IoError> hide_cursor() override;
  std::expected<void, term::IoError> flush() override;

  /// A new screen size, as after the user resized the window; the cells are blanked.
  void resize(std::uint16_t width, std::uint16_t height) { screen_.resize(width, height); }

  const Buffer& screen() const { return screen_; }
  std::vector<std::string> lines() const { return screen_.lines(); }
  Position cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  /// Cells drawn since the backend was made.
  std::size_t cells_drawn() const { return cells_drawn_; }
  std::size_t flushes() const { return flushes_; }

 private:
  Buffer screen_;
  Position cursor_;
  bool cursor_visible_ = true;
  std::size_t cells_drawn_ = 0;
  std::size_t flushes_ = 0;
};

}  // namespace tui
