// Terminal and Frame: double-buffered drawing. Each draw paints a whole frame
// into a blank buffer; the terminal then sends only the cells that differ
// from the frame before, so an unchanged frame sends no cells at all.
#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "tui/backend.hpp"
#include "tui/buffer.hpp"

namespace tui {

class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer) {}

  Rect area() const { return buffer_.area(); }
  Buffer& buffer() { return buffer_; }
  /// Draws `widget` (anything with render(Rect, Buffer&)) into `area`.
  template <class Widget>
  void render(const Widget& widget, Rect area) {
    widget.render(area, buffer_);
  }
  /// Shows the terminal cursor at (x, y) after the frame; without a call it is hidden.
  void set_cursor(std::uint16_t x, std::uint16_t y) { cursor_ = Position{x, y}; }
  std::optional<Position> cursor() const { return cursor_; }

 private:
  Buffer& buffer_;
  std::optional<Position> cursor_;
};

class Terminal {
 public:
  /// A full-screen terminal: its size follows backend.size() at every draw.
  /// The backend is borrowed and must outlive the terminal.
  static std::expected<Terminal, term::IoError> full_screen(Backend& backend);
  /// A terminal of a fixed size, whatever the backend reports.
  Terminal(Backend& backend, term::Size size);

  /// Paints one frame with `paint`, sends the cells that changed, places or
  /// hides the cursor and flushes. The first frame, and the first after a
  /// size change or invalidate(), clears the screen and sends every cell
  /// that is not blank.
  std::expected<void, term::IoError> draw(const std::function<void(Frame&)>& paint);
  /// Forgets what the screen shows and whether the cursor is shown (after
  /// something else wrote to it or switched screens).
  void invalidate() {
    needs_clear_ = true;
    cursor_shown_.reset();
  }
  std::expected<void, term::IoError> show_cursor();

  term::Size size() const { return {current_.width(), current_.height()}; }
  /// The last frame drawn.
  const Buffer& last_frame() const { return current_; }

 private:
  Terminal(Backend& backend, term::Size size, bool follows_backend);
  std::expected<void, term::IoError> fit_to_backend();
  std::expected<void, term::IoError> send(const Frame& frame);
  std::expected<void, term::IoError> place_cursor(std::optional<Position> cursor, bool drew);
  void collect_changes();

  Backend* backend_;
  bool follows_backend_;
  bool needs_clear_ = true;
  std::optional<bool> cursor_shown_;  // unknown until the first frame
  std::optional<Position> cursor_at_;
  Buffer current_;  // what the screen shows
  Buffer next_;     // the frame being painted
  std::vector<CellUpdate> updates_;
};

}  // namespace tui
