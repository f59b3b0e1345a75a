// AnsiBackend: frames as escape sequences written to a file descriptor. It
// remembers the terminal's pen and cursor so that it sends only what
// changes: the shorter of the attribute changes or a reset, colours as
// 38;2 / 48;2, and cursor moves only where cells are not adjacent. Output
// is gathered and written at flush in one go.
#pragma once

#include <optional>
#include <string>

#include "tui/backend.hpp"

namespace tui {

class AnsiBackend : public Backend {
 public:
  /// Writes to `fd` (not owned); size() asks the terminal on `fd`.
  explicit AnsiBackend(int fd) : fd_(fd) {}

  std::expected<term::Size, term::IoError> size() override;
  std::expected<void, term::IoError> draw(std::span<const CellUpdate> updates) override;
  std::expected<void, term::IoError> clear() override;
  std::expected<void, term::IoError> move_cursor(Position at) override;
  std::expected<void, term::IoError> show_cursor() override;
  std::expected<void, term::IoError> hide_cursor() override;
  std::expected<void, term::IoError> flush() override;

 private:
  struct Pen {
    Color fg;
    Color bg;
    Attr attrs = Attr::None;
  };
  void move_to(std::uint16_t x, std::uint16_t y);
  void set_pen(const Cell& cell);

  int fd_;
  std::string out_;
  std::optional<Pen> pen_;          // unknown until the first reset
  std::optional<Position> cursor_;  // unknown after a clear or at the right margin
};

}  // namespace tui
