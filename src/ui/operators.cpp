// The operators and visual operations. The order of work is fixed: the
// register first, then the clipboard, then the action, so what a delete or
// change removed is always in the register, whether or not the clipboard
// could be reached. The motions here are computed, not performed: an
// operator's motion never moves the cursor, it only names the far corner.
#include "ui/operators.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/motions.hpp"

namespace tabrin::ui {
namespace {

using term::KeyCode;
using term::Mod;

// Shared by both change paths through enter_change, so the status line reads the same after an
// operator and after a visual change.
constexpr const char* kEditStatus = "EDIT \u2014 Enter to confirm, Esc to cancel";

// Rows come before columns: a block of 3 rows and 2 columns with the verb "Deleted" gives "Deleted
// 3x2", while a single cell gives "Deleted cell".
std::string size_text(const char* verb, const CellRect& rect) {
  if (rect.rows() == 1 && rect.cols() == 1) return fmt::format("{} cell", verb);
  return fmt::format("{} {}x{}", verb, rect.rows(), rect.cols());
}

/// Publishes `rect` as the selection for the clipboard, leaving the
/// selection as it was; failures are silent.
void publish_rect(App& app, const CellRect& rect) {
  // The clipboard call takes no rectangle, so the selection and cursor are lent to it with the two
  // corners of `rect`. All three values must be put back before returning, because apply_operator
  // goes on to measure offsets from the real cursor.
  const bool active = app.selection_active;
  const Position anchor = app.visual_anchor;
  const Position cursor = app.cursor;
  app.selection_active = true;
  app.visual_anchor = Position{rect.top, rect.left};
  app.cursor = Position{rect.bottom, rect.right};
  app.sync_register_to_os_clipboard();
  app.selection_active = active;
  app.visual_anchor = anchor;
  app.cursor = cursor;
}

// Stores the top-left corner as an offset from the cursor, so this has to run before the cursor
// moves there, or both offsets would be 0. With the cursor on row 5 and `rect.top` 3 the row
// offset is -2; the 64-bit step keeps the unsigned subtraction from wrapping.
LastEdit clear_edit(const App& app, const CellRect& rect, LastEditKind kind) {
  return LastEdit{std::nullopt,
                  static_cast<std::int32_t>(std::int64_t{rect.top} - app.cursor.row),
                  static_cast<std::int32_t>(std::int64_t{rect.left} - app.cursor.col),
                  rect.rows(),
                  rect.cols(),
                  kind};
}

// Expects the cells to be cleared and any record that depends on the old cursor to be taken
// already, since the cursor moves first. The caret returns to 0 along with the emptied buffer so
// it cannot point past its end.
void enter_change(App& app, const CellRect& rect) {
  app.cursor = Position{rect.top, rect.left};
  app.mode = Mode::of(ModeKind::Insert);
  app.edit_buffer.clear();
  app.caret = 0;
  app.status = kEditStatus;
  app.refresh_completions();
}

/// The first filled column strictly left of `col`, then the start of its run.
std::uint32_t run_start_left(const App& app, std::uint32_t row, std::uint32_t col) {
  // With columns 2, 3, 4 and 7 filled, starting at 6 skips the gap to reach 4, then walks the run
  // back to 2. Starting at 3 also gives 2, since the cell to the left is already filled.
  std::uint32_t c = col;
  while (c > 0 && !app.is_filled(row, c - 1)) --c;
  // Nothing filled on the left yields column 0, and the decrement below can then never wrap under
  // zero.
  if (c == 0) return 0;
  --c;
  while (c > 0 && app.is_filled(row, c - 1)) --c;
  return c;
}

/// Past the filled run at `col` (stopping at Z), then to the next filled
/// column; Z when none is reached.
std::uint32_t next_filled_right(const App& app, std::uint32_t row, std::uint32_t col) {
  // With columns 2, 3 and 6 filled, starting at 2 leaves the run at 4 and stops at 6. From an
  // empty cell the first loop does nothing, so the next filled column is the answer.
  std::uint32_t c = col;
  while (c < kLastCol && app.is_filled(row, c)) ++c;
  while (c < kLastCol && !app.is_filled(row, c)) ++c;
  return c;
}

/// w, b and e: n steps, stopping once a step stays put.
template <class Step>
std::uint32_t repeat_col(std::uint32_t col, std::uint32_t n, Step step) {
  // Each step depends only on the column, so one that stays put would do so for every remaining
  // count. Stopping there keeps a huge count from looping on at the edge.
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t next = step(col);
    if (next == col) break;
    col = next;
  }
  return col;
}

// Both distances are at least 1, so a view of no rows or one row still moves. With 20 visible rows
// and a count of 3, f goes 60 rows down and d goes 30, held within the grid.
std::optional<Position> control_target(const App& app, char32_t c, std::uint32_t n) {
  const std::int64_t page = std::max<std::uint32_t>(app.visible_rows, 1);
  const std::int64_t half = std::max<std::uint32_t>(app.visible_rows / 2, 1);
  const std::uint32_t row = app.cursor.row;
  const auto at = [&app](std::uint32_t r) { return Position{r, app.cursor.col}; };
  switch (c) {
    case U'b':
      return at(app::step_clamped(row, -std::int64_t{n} * page, kLastRow));
    case U'f':
      return at(app::step_clamped(row, std::int64_t{n} * page, kLastRow));
    case U'u':
      return at(app::step_clamped(row, -std::int64_t{n} * half, kLastRow));
    case U'd':
      return at(app::step_clamped(row, std::int64_t{n} * half, kLastRow));
    default:
      return std::nullopt;
  }
}

// The keys 0, ^ and $ name fixed places and ignore the count; the others repeat or scale by it. An
// empty result tells the caller to try the row motions next.
std::optional<std::uint32_t> column_target(const App& app, char32_t c, std::uint32_t n) {
  const std::uint32_t row = app.cursor.row;
  const std::uint32_t col = app.cursor.col;
  const auto filled = [&app](std::uint32_t r, std::uint32_t cc) { return app.is_filled(r, cc); };
  switch (c) {
    case U'h':
      return app::step_clamped(col, -std::int64_t{n}, kLastCol);
    case U'l':
      return app::step_clamped(col, std::int64_t{n}, kLastCol);
    case U'0':
      return 0U;
    case U'^':
      return app::first_filled_col(filled, row, kLastCol);
    case U'$':
      return app::last_filled_col(filled, row, kLastCol);
    case U'w':
      return repeat_col(col, n, [&](std::uint32_t cc) { return next_filled_right(app, row, cc); });
    case U'b':
      return repeat_col(col, n, [&](std::uint32_t cc) { return run_start_left(app, row, cc); });
    case U'e':
      // The jump is given a row step of 0 and a column step of +1, so only the column of its
      // result is used.
      return repeat_col(col, n, [&](std::uint32_t cc) {
        return app::compute_jump_target(filled, row, cc, 0, +1, kLastRow, kLastCol).col;
      });
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> row_target(const App& app, char32_t c, std::uint32_t n, bool counted) {
  const std::uint32_t row = app.cursor.row;
  const std::uint32_t top = app.top_row;
  switch (c) {
    case U'k':
      return app::step_clamped(row, -std::int64_t{n}, kLastRow);
    case U'j':
      return app::step_clamped(row, std::int64_t{n}, kLastRow);
    case U'G':
      // Typed row numbers start at 1 and stored ones at 0, so a count of 5 gives row 4. The caller
      // has raised `n` to at least 1, which keeps the subtraction from wrapping.
      if (counted) return std::min(n - 1, kLastRow);
      return app.cells.empty() ? 0U : app.cells.list().back().row;
    case U'H':
      return top;
    case U'M':
      // The middle and bottom rows are not limited here and may lie past the last row;
      // motion_target_for_operator caps them.
      return top + app.visible_rows / 2;
    case U'L':
      return app.visible_rows == 0 ? top : top + app.visible_rows - 1;
    default:
      return std::nullopt;
  }
}

/// Leaves visual mode as the visual operations do; the cursor stays.
void leave_visual(App& app) {
  // The selection has to be saved before the mode and the active flag are reset, and while the
  // cursor still marks its far end.
  if (app.mode.is(ModeKind::Visual) && app.selection_active) {
    app.last_visual = LastVisual{app.visual_anchor, app.cursor, app.mode.visual};
  }
  app.mode = Mode::of(ModeKind::Normal);
  app.selection_active = false;
}

/// Steps 1 and 2 of every visual operation: register, then clipboard.
CellRect yank_and_publish(App& app) {
  const CellRect rect = app.yank_selection();
  app.sync_register_to_os_clipboard();
  return rect;
}

}  // namespace

void apply_operator(App& app, Operator op, const CellRect& rect) {
  // The cells must be copied before the clear below, which would otherwise leave only blanks to
  // paste.
  app.yank_register = YankRegister{app.build_grid_over(rect)};
  publish_rect(app, rect);
  switch (op) {
    case Operator::Delete: {
      // A refused write stops here with the cursor and `last_edit` untouched, though the register
      // already holds the new copy.
      if (!app.report_write(app.clear_rect(rect.top, rect.left, rect.bottom, rect.right))) {
        return;
      }
      app.last_edit = clear_edit(app, rect, LastEditKind::Clear);
      app.cursor = Position{rect.top, rect.left};
      app.status = size_text("Deleted", rect);
      return;
    }
    case Operator::Change:
      if (!app.report_write(app.clear_rect(rect.top, rect.left, rect.bottom, rect.right))) {
        return;
      }
      app.last_edit = clear_edit(app, rect, LastEditKind::Change);
      enter_change(app, rect);
      return;
    case Operator::Yank:
      app.status = size_text("Yanked", rect);
      return;
  }
}

std::optional<Position> motion_target_for_operator(const App& app, const term::Key& key,
                                                   std::uint32_t n, bool counted) {
  if (key.code != KeyCode::Char) return std::nullopt;
  n = std::max<std::uint32_t>(n, 1);
  // Control keys return at once, so an unknown one gives no target instead of falling through to
  // the plain letter's motion.
  if (term::has(key.mods, Mod::Ctrl)) return control_target(app, key.ch, n);
  if (auto col = column_target(app, key.ch, n)) return Position{app.cursor.row, *col};
  if (auto row = row_target(app, key.ch, n, counted)) {
    return Position{std::min(*row, kLastRow), app.cursor.col};
  }
  return std::nullopt;
}

CellRect rest_of_row(const App& app) {
  const auto filled = [&app](std::uint32_t r, std::uint32_t c) { return app.is_filled(r, c); };
  const std::uint32_t last = app::last_filled_col(filled, app.cursor.row, kLastCol);
  // With the cursor in column 5 and the last filled cell in column 2, the maximum keeps the
  // rectangle at the single cursor cell.
  return CellRect{app.cursor.row, app.cursor.col, app.cursor.row, std::max(last, app.cursor.col)};
}

void visual_yank(App& app) {
  const CellRect rect = yank_and_publish(app);
  leave_visual(app);
  app.status = size_text("Yanked", rect);
}

// Visual mode ends whether or not the clear succeeds. The cursor moves only after leave_visual,
// which records it as the end of the old selection.
void visual_delete(App& app) {
  const CellRect rect = yank_and_publish(app);
  const auto cleared = app.clear_rect(rect.top, rect.left, rect.bottom, rect.right);
  leave_visual(app);
  if (!app.report_write(cleared)) return;
  app.status = size_text("Deleted", rect);
  app.cursor = Position{rect.top, rect.left};
}

void visual_change(App& app) {
  const CellRect rect = yank_and_publish(app);
  if (!app.report_write(app.clear_rect(rect.top, rect.left, rect.bottom, rect.right))) {
    leave_visual(app);
    return;
  }
  // Saved here, not through leave_visual, because enter_change sets the next mode itself; it must
  // come first, since enter_change also moves the cursor.
  if (app.mode.is(ModeKind::Visual) && app.selection_active) {
    app.last_visual = LastVisual{app.visual_anchor, app.cursor, app.mode.visual};
  }
  app.selection_active = false;
  enter_change(app, rect);
}

}  // namespace tabrin::ui
