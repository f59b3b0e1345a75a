// Double-buffered frames and the diff between them.
#include "tui/terminal.hpp"

#include <utility>

namespace tui {

// Keeps two cell buffers, what the screen shows and what is being painted, and sends the backend
// only the cells that differ. A draw first adopts a changed backend size if it follows one, then
// blanks the next buffer, lets the caller paint it, sends the changes and swaps the buffers. The
// swap happens only after a successful send, so the current buffer keeps matching the screen. The
// cursor's last known place and visibility are remembered to avoid needless commands.
std::expected<Terminal, term::IoError> Terminal::full_screen(Backend& backend) {
  auto size = backend.size();
  if (!size) return std::unexpected(size.error());
  return Terminal(backend, *size, true);
}

// A terminal made this way keeps the given size, since draw() skips fit_to_backend().
Terminal::Terminal(Backend& backend, term::Size size) : Terminal(backend, size, false) {}

Terminal::Terminal(Backend& backend, term::Size size, bool follows_backend)
    : backend_(&backend),
      follows_backend_(follows_backend),
      current_(size.cols, size.rows),
      next_(size.cols, size.rows) {}

std::expected<void, term::IoError> Terminal::fit_to_backend() {
  auto size = backend_->size();
  if (!size) return std::unexpected(size.error());
  if (*size == this->size()) return {};
  current_.resize(size->cols, size->rows);
  next_.resize(size->cols, size->rows);
  // After a resize the old contents no longer tell what the screen shows, so the next send()
  // clears it and draws from blank.
  needs_clear_ = true;
  return {};
}

// Every cell that differs from the screen, continuation cells left out: a
// wide character is drawn from its first cell.
void Terminal::collect_changes() {
  updates_.clear();
  for (std::uint16_t y = 0; y < next_.height(); ++y) {
    for (std::uint16_t x = 0; x < next_.width(); ++x) {
      const Cell& want = next_.at(x, y);
      if (want.width == 0 || want == current_.at(x, y)) continue;
      // Points into next_ without copying the cell, so the list must be used before next_ is
      // reset, resized or swapped. send() does so within the same draw.
      updates_.push_back(CellUpdate{x, y, &want});
    }
  }
}

std::expected<void, term::IoError> Terminal::place_cursor(std::optional<Position> cursor,
                                                          bool drew) {
  if (!cursor) {
    if (cursor_shown_ != false) {
      if (auto hidden = backend_->hide_cursor(); !hidden) return hidden;
      cursor_shown_ = false;
    }
    return {};
  }
  // Drawing cells can leave the cursor elsewhere, so after it the position is sent even if the
  // wanted one is unchanged.
  if (drew || cursor_at_ != cursor) {
    if (auto moved = backend_->move_cursor(*cursor); !moved) return moved;
    cursor_at_ = cursor;
  }
  if (cursor_shown_ != true) {
    if (auto shown = backend_->show_cursor(); !shown) return shown;
    cursor_shown_ = true;
  }
  return {};
}

std::expected<void, term::IoError> Terminal::draw(const std::function<void(Frame&)>& paint) {
  if (follows_backend_) {
    if (auto fitted = fit_to_backend(); !fitted) return fitted;
  }
  // After the last swap this buffer holds an older frame. Blanking it means paint must draw the
  // whole picture each time.
  next_.reset();
  Frame frame(next_);
  paint(frame);
  auto sent = send(frame);
  // After a failed send the screen holds part of a frame: the next one starts afresh.
  if (!sent) {
    needs_clear_ = true;
    return sent;
  }
  std::swap(current_, next_);
  return {};
}

std::expected<void, term::IoError> Terminal::send(const Frame& frame) {
  if (needs_clear_) {
    if (auto cleared = backend_->clear(); !cleared) return cleared;
    // Matches the buffer to the cleared screen, so the comparison below finds every cell that is
    // not blank. The cursor's place counts as unknown too.
    current_.reset();
    cursor_at_.reset();
    needs_clear_ = false;
  }
  collect_changes();
  if (!updates_.empty()) {
    if (auto drawn = backend_->draw(updates_); !drawn) return drawn;
  }
  if (auto placed = place_cursor(frame.cursor(), !updates_.empty()); !placed) return placed;
  return backend_->flush();
}

// Works outside a frame and asks the backend whatever the remembered state. The flush makes it
// take effect without waiting for a draw.
std::expected<void, term::IoError> Terminal::show_cursor() {
  if (auto shown = backend_->show_cursor(); !shown) return shown;
  cursor_shown_ = true;
  return backend_->flush();
}

}  // namespace tui
