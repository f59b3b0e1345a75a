// The delete, change and yank operators of normal mode, the same three
// actions on a visual selection, and x and X. The order of work is fixed:
// the register first, then the clipboard, then the action, so what a delete
// or change removed is always in the register, whether or not the clipboard
// could be reached (its failures stay silent). An operator's motion never
// moves the cursor: app::motion_target only names the far corner.
#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/cell_edits.hpp"
#include "app/cursor_moves.hpp"
#include "app/motions.hpp"

namespace tabrin::app {
namespace {

constexpr const char* kEditStatus = "EDIT \u2014 Enter to confirm, Esc to cancel";
// The product of two counts is cut to this before it is narrowed to the 32 bits motion_target
// takes.
constexpr std::uint32_t kCountMax = 4294967295U;

// Rows come before columns: two rows of three columns read "Deleted 2x3", a single cell "Deleted
// cell".
std::string size_text(const char* verb, const CellRect& rect) {
  if (rect.rows() == 1 && rect.cols() == 1) return fmt::format("{} cell", verb);
  return fmt::format("{} {}x{}", verb, rect.rows(), rect.cols());
}

// Stores the rectangle's corner relative to the cursor, so it must run before the cursor is moved
// to that corner. With the cursor on row 5 and the top at row 3, the row offset is -2.
LastEdit clear_edit(const App& app, const CellRect& rect, LastEditKind kind) {
  return LastEdit{std::nullopt,
                  static_cast<std::int32_t>(std::int64_t{rect.top} - app.view().cursor().row),
                  static_cast<std::int32_t>(std::int64_t{rect.left} - app.view().cursor().col),
                  rect.rows(),
                  rect.cols(),
                  kind};
}

/// The rectangle spanned by two corners.
CellRect spanned(Position a, Position b) {
  // Both corners are included, and a motion may lead up or left: (5, 2) and (3, 4) give rows 3 to
  // 5 and columns 2 to 4.
  return CellRect{std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row),
                  std::max(a.col, b.col)};
}

}  // namespace

// The same operator given twice acts on cursor_rect() at once, and the count of the second press
// is not used.
void App::begin_operator(Operator op, std::optional<std::uint32_t> count) {
  if (pending_.op() == op) {
    finish_operator(true, std::nullopt);
    return;
  }
  pending_.await_operator(op, count);
}

void App::finish_operator(bool doubled, std::optional<Motion> motion) {
  const std::optional<WaitingOperator> waiting = pending_.take_operator();
  if (!waiting) return;
  const Operator op = waiting->op;
  const std::optional<std::uint32_t> op_count = waiting->count;
  // Taken before the doubled and cancelled paths return, so every way out of a waiting operator
  // takes the typed count too.
  const std::optional<std::uint32_t> count = pending_.take_typed_count();
  if (doubled) {
    apply_operator(op, cursor_rect());
    return;
  }
  if (!motion) {
    status_ = Status::info("Cancelled");
    return;
  }
  // The counts before the operator and before the motion multiply, 2 and 3 giving 6. The product
  // is formed in 64 bits, and a zero is raised to 1.
  const std::uint64_t product = std::uint64_t{op_count.value_or(1)} * count.value_or(1);
  const auto n = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(product, 1, kCountMax));
  // Either count makes the motion counted, even when the product is 1: LastFilledRow then means
  // the first row, not the last filled one.
  const Position target = app::motion_target(*this, *motion, n, op_count || count);
  apply_operator(op, spanned(view_.cursor(), target));
}

void App::apply_operator(Operator op, const CellRect& rect) {
  // The grid is built before anything is cleared, as it reads the cells about to go. If the clear
  // then fails, the register keeps them, while the last edit and the cursor stay as they were.
  registers_.yank(build_grid_over(rect));
  sync_register_to_os_clipboard();
  switch (op) {
    case Operator::Delete:
      if (!report_write(app::clear_rect(*this, rect.top, rect.left, rect.bottom, rect.right)))
        return;
      last_edit_ = clear_edit(*this, rect, LastEditKind::Clear);
      view_.put(Position{rect.top, rect.left});
      status_ = Status::success(size_text("Deleted", rect));
      return;
    case Operator::Change:
      if (!report_write(app::clear_rect(*this, rect.top, rect.left, rect.bottom, rect.right)))
        return;
      // Recorded before start_change_at moves the cursor, from which the offsets are measured.
      last_edit_ = clear_edit(*this, rect, LastEditKind::Change);
      start_change_at(rect);
      return;
    case Operator::Yank:
      status_ = Status::success(size_text("Yanked", rect));
      return;
  }
}

CellRect App::rest_of_row() const {
  const auto filled = [this](std::uint32_t r, std::uint32_t c) {
    return app::is_filled(*this, r, c);
  };
  const Position at = view_.cursor();
  const std::uint32_t last = app::last_filled_col(filled, at.row, kLastCol);
  // When the last filled cell lies left of the cursor, the maximum leaves just the cursor's cell:
  // cursor column 6 and last filled column 3 give 6 to 6. In an empty row last_filled_col answers
  // the last column, so the rectangle reaches the grid's edge.
  return CellRect{at.row, at.col, at.row, std::max(last, at.col)};
}

void App::delete_forward(std::uint32_t n) {
  n = std::max<std::uint32_t>(n, 1);
  const Position at = view_.cursor();
  // Summed in 64 bits so that a huge count cannot wrap before it is cut to the last column.
  const auto last =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{at.col} + n - 1, kLastCol));
  if (!report_write(app::clear_rect(*this, at.row, at.col, at.row, last))) return;
  last_edit_ = LastEdit{std::nullopt, 0, 0, 1, 1, LastEditKind::Clear};
}

void App::delete_backward(std::uint32_t n) {
  const Position at = view_.cursor();
  // No more cells than lie left of the cursor, so at.col - n cannot wrap. From column 5 a count of
  // 3 clears 2 to 4 and puts the cursor on 2; in column 0 n becomes 0 and nothing is written.
  n = std::min(std::max<std::uint32_t>(n, 1), at.col);
  if (n > 0) {
    if (!report_write(app::clear_rect(*this, at.row, at.col - n, at.row, at.col - 1))) return;
    view_.put(Position{at.row, at.col - n});
  }
  last_edit_ = LastEdit{std::nullopt, 0, 0, 1, 1, LastEditKind::Clear};
}

void App::visual_yank() {
  const CellRect rect = yank_and_publish();
  leave_visual_keeping_cursor();
  status_ = Status::success(size_text("Yanked", rect));
}

void App::visual_delete() {
  const CellRect rect = yank_and_publish();
  // The outcome is held until visual mode has ended, so the editor returns to normal mode whether
  // or not the write succeeded. The cursor moves to the corner only on success.
  const auto cleared = app::clear_rect(*this, rect.top, rect.left, rect.bottom, rect.right);
  leave_visual_keeping_cursor();
  if (!report_write(cleared)) return;
  status_ = Status::success(size_text("Deleted", rect));
  view_.put(Position{rect.top, rect.left});
}

void App::visual_change() {
  const CellRect rect = yank_and_publish();
  if (!report_write(app::clear_rect(*this, rect.top, rect.left, rect.bottom, rect.right))) {
    leave_visual_keeping_cursor();
    return;
  }
  // Success ends the selection and goes straight to insert mode; only the failure above passes
  // through normal mode.
  view_.end_selection(visual_kind());
  start_change_at(rect);
}

// Expects the rectangle to be cleared already: the edit starts from an empty text in its top-left
// cell.
void App::start_change_at(const CellRect& rect) {
  view_.put(Position{rect.top, rect.left});
  mode_ = Mode::of(ModeKind::Insert);
  edit_.begin(std::string(), 0, Completions::Offered);
  status_ = Status::info(kEditStatus);
}

void App::leave_visual_keeping_cursor() {
  view_.end_selection(visual_kind());
  mode_ = Mode::of(ModeKind::Normal);
}

// Returns the rectangle so that callers can still clear or report it once the selection has ended.
CellRect App::yank_and_publish() {
  const CellRect rect = yank_selection();
  sync_register_to_os_clipboard();
  return rect;
}

}  // namespace tabrin::app
