// The cursor and view's operations. Every position is clamped or asserted
// onto the grid on its way in, so a reader never has to clamp one again.
#include "app/cursor_view.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "app/motions.hpp"

namespace tabrin::app {
namespace {

// Read by the invariant checks alone, which a release build leaves out.
[[maybe_unused]] bool on_grid(const Position& p) {
  return p.row <= kLastRow && p.col <= kLastCol;
}

std::uint32_t clamped(std::int64_t value, std::uint32_t last) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, last));
}

/// One axis of following: the first shown line after scrolling just enough
/// to show `at`, in 64 bits so no count can overflow.
std::uint32_t scrolled(std::uint32_t first, std::uint32_t shown, std::uint32_t at) {
  const std::int64_t span = std::max<std::int64_t>(shown, 1);
  if (at < first) return at;
  if (std::int64_t{at} >= std::int64_t{first} + span) {
    return static_cast<std::uint32_t>(std::int64_t{at} - span + 1);
  }
  return first;
}

[[maybe_unused]] bool shown(std::uint32_t first, std::uint32_t count, std::uint32_t at) {
  return at >= first && std::int64_t{at} < std::int64_t{first} + std::max<std::int64_t>(count, 1);
}

}  // namespace

void CursorView::assert_invariants() const {
  assert(on_grid(cursor_));
  assert(!anchor_ || on_grid(*anchor_));
  assert(top_row_ <= kLastRow && left_col_ <= kLastCol);
  assert(!last_visual_ || (on_grid(last_visual_->anchor) && on_grid(last_visual_->cursor)));
  // A prompt covers whole rows or columns of a selection, never of nothing.
  assert(!prompt_kind_ || anchor_);
}

void CursorView::assert_cursor_in_view() const {
  assert(shown(top_row_, visible_rows_, cursor_.row) &&
         shown(left_col_, visible_cols_, cursor_.col));
}

CellRect CursorView::rect(std::optional<VisualKind> kind) const {
  if (!anchor_) return CellRect{cursor_.row, cursor_.col, cursor_.row, cursor_.col};
  CellRect r{std::min(anchor_->row, cursor_.row), std::min(anchor_->col, cursor_.col),
             std::max(anchor_->row, cursor_.row), std::max(anchor_->col, cursor_.col)};
  if (kind == VisualKind::Rows) {
    r.left = 0;
    r.right = kLastCol;
  } else if (kind == VisualKind::Columns) {
    r.top = 0;
    r.bottom = kLastRow;
  }
  return r;
}

// ---- the cursor ----

void CursorView::place(std::int64_t row, std::int64_t col, bool keep_selection) {
  cursor_ = Position{clamped(row, kLastRow), clamped(col, kLastCol)};
  if (!keep_selection) drop_selection();
  follow();
}

void CursorView::put(Position at) {
  cursor_ = at;
  assert_invariants();
}

void CursorView::extend_to(std::int64_t row, std::int64_t col) {
  if (!anchor_) anchor_ = cursor_;
  place(row, col, true);
}

void CursorView::follow() {
  top_row_ = scrolled(top_row_, visible_rows_, cursor_.row);
  left_col_ = scrolled(left_col_, visible_cols_, cursor_.col);
  assert_invariants();
  assert_cursor_in_view();
}

void CursorView::home() {
  drop_selection();
  cursor_ = Position{};
  top_row_ = 0;
  left_col_ = 0;
  assert_invariants();
}

// ---- the selection ----

void CursorView::anchor_at(Position anchor) {
  anchor_ = anchor;
  assert_invariants();
}

void CursorView::select(Position anchor, Position cursor) {
  anchor_ = anchor;
  cursor_ = cursor;
  follow();
}

void CursorView::swap_corners() {
  if (!anchor_) return;
  std::swap(cursor_, *anchor_);
  follow();
}

void CursorView::drop_selection() {
  anchor_.reset();
  prompt_kind_.reset();
  assert_invariants();
}

void CursorView::end_selection(std::optional<VisualKind> visual) {
  if (anchor_ && visual) last_visual_ = LastVisual{*anchor_, cursor_, *visual};
  drop_selection();
}

void CursorView::cover_with_prompt(VisualKind kind) {
  prompt_kind_ = kind;
  assert_invariants();
}

// ---- the view ----

void CursorView::set_view_size(std::uint32_t rows, std::uint32_t cols) {
  visible_rows_ = rows;
  visible_cols_ = cols;
}

void CursorView::scroll_cursor_row_to(ViewPlace place) {
  const std::uint32_t row = cursor_.row;
  const std::uint32_t half = visible_rows_ / 2;
  const std::uint32_t below = visible_rows_ > 0 ? visible_rows_ - 1 : 0;
  switch (place) {
    case ViewPlace::Top:
      top_row_ = row;
      break;
    case ViewPlace::Middle:
      top_row_ = row > half ? row - half : 0;
      break;
    case ViewPlace::Bottom:
      top_row_ = row > below ? row - below : 0;
      break;
  }
  assert_invariants();
}

void CursorView::scroll_by(std::int64_t down, std::int64_t right) {
  top_row_ = step_clamped(top_row_, down, kLastRow);
  left_col_ = step_clamped(left_col_, right, kLastCol);
  assert_invariants();
}

}  // namespace tabrin::app
