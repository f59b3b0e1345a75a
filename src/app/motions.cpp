// Cursor motions: the pure targets of motions.hpp, and the App operations
// that move the cursor over them, jump to rows, cells and marks, and follow
// the viewport. Filled cells come from the App's position index, so a motion
// visits at most one column (1000 cells) or one row (26) of lookups.
#include "app/motions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "app/app.hpp"
#include "app/cursor_moves.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {

// Adds in signed 64 bits, so a step below zero shows as a negative sum instead of wrapping. From 3
// a step of -5 gives -2 and answers 0; from 24 a step of 5 with last 25 gives 29 and answers 25.
std::uint32_t step_clamped(std::uint32_t from, std::int64_t step, std::uint32_t last) {
  const std::int64_t to = std::int64_t{from} + step;
  if (to <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(to, last));
}

// Only the signs of the steps count, so -5 jumps like -1. With columns 2, 3, 4 and 8 filled, a
// jump right from 2 ends at 4, from 4 at 8, and from 8 at the last column.
Position compute_jump_target(FilledTest filled, std::uint32_t row, std::uint32_t col,
                             std::int32_t row_step, std::int32_t col_step, std::uint32_t last_row,
                             std::uint32_t last_col) {
  // can_step compares with the last row and column by equality, so a start beyond them would never
  // be seen as at the edge.
  row = std::min(row, last_row);
  col = std::min(col, last_col);
  const int dr = (row_step > 0) - (row_step < 0);
  const int dc = (col_step > 0) - (col_step < 0);
  // Whether one more step from p stays on the grid.
  auto can_step = [&](Position p) {
    // Must hold before each call of stepped, whose cast back to unsigned would turn row 0 minus 1
    // into a huge row.
    return !(dr < 0 && p.row == 0) && !(dr > 0 && p.row == last_row) && !(dc < 0 && p.col == 0) &&
           !(dc > 0 && p.col == last_col);
  };
  auto stepped = [&](Position p) {
    return Position{static_cast<std::uint32_t>(std::int64_t{p.row} + dr),
                    static_cast<std::uint32_t>(std::int64_t{p.col} + dc)};
  };
  const Position from{row, col};
  if ((dr == 0 && dc == 0) || !can_step(from)) return from;
  Position cur = stepped(from);
  // Inside a run the loop looks one cell ahead and stops on the last filled one. In the other case
  // the walk stops at the first filled cell, even when more filled cells follow it.
  if (filled(from.row, from.col) && filled(cur.row, cur.col)) {
    while (can_step(cur) && filled(stepped(cur).row, stepped(cur).col)) cur = stepped(cur);
    return cur;
  }
  while (!filled(cur.row, cur.col) && can_step(cur)) cur = stepped(cur);
  return cur;
}

// The first loop leaves the run under the cursor, the second crosses the gap after it. With
// columns 1, 2 and 5 filled, a start at 1 leaves the run at 3 and answers 5. Both loops test for
// the last column before they advance, so no column past it is ever looked up.
std::uint32_t word_forward_col(FilledTest filled, std::uint32_t row, std::uint32_t col,
                               std::uint32_t last_col) {
  std::uint32_t c = std::min(col, last_col);
  while (filled(row, c)) {
    if (c == last_col) return last_col;
    ++c;
  }
  while (!filled(row, c)) {
    if (c == last_col) return last_col;
    ++c;
  }
  return c;
}

// Looks at the cell to the left rather than the one under the cursor, so a cursor already on a
// run's start goes on to the previous run. With columns 1, 2, 5 and 6 filled, 6 answers 5 and 5
// answers 1.
std::uint32_t word_backward_col(FilledTest filled, std::uint32_t row, std::uint32_t col) {
  std::uint32_t c = col;
  while (c > 0 && !filled(row, c - 1)) --c;
  if (c == 0) return 0;
  --c;  // the first filled cell left of the cursor
  while (c > 0 && filled(row, c - 1)) --c;
  return c;
}

std::uint32_t paragraph_forward_row(FilledTest filled, std::uint32_t row, std::uint32_t col,
                                    std::uint32_t last_row) {
  // Also keeps row + 1 below on the grid.
  if (row >= last_row) return last_row;
  // Starting one row down makes a cursor on a block's last row move on to the next block. With
  // rows 2 to 4 and 8 to 9 filled, row 2 answers 4 and row 4 answers 9.
  std::uint32_t r = row + 1;
  while (!filled(r, col)) {
    if (r == last_row) return last_row;
    ++r;
  }
  while (r < last_row && filled(r + 1, col)) ++r;
  return r;
}

// The same walk as word_backward_col, over rows: first up through the empty rows, then up to the
// top of the block found there.
std::uint32_t paragraph_backward_row(FilledTest filled, std::uint32_t row, std::uint32_t col) {
  std::uint32_t r = row;
  while (r > 0 && !filled(r - 1, col)) --r;
  if (r == 0) return 0;
  --r;  // the first filled row above the cursor
  while (r > 0 && filled(r - 1, col)) --r;
  return r;
}

// An answer of 0 does not tell an empty row from one whose first cell is filled.
std::uint32_t first_filled_col(FilledTest filled, std::uint32_t row, std::uint32_t last_col) {
  for (std::uint32_t c = 0; c <= last_col; ++c) {
    if (filled(row, c)) return c;
  }
  return 0;
}

std::uint32_t last_filled_col(FilledTest filled, std::uint32_t row, std::uint32_t last_col) {
  // The test reads c before lowering it, so the body sees last_col down to 0 and the unsigned
  // counter still ends the loop. last_col + 1 must not wrap, or no column would be visited.
  for (std::uint32_t c = last_col + 1; c-- > 0;) {
    if (filled(row, c)) return c;
  }
  return last_col;
}

}  // namespace tabrin::app

namespace tabrin::app {
namespace {

// The App's filled test as the targets take it.
struct AppFilled {
  // FilledTest keeps only a pointer to this object, so it must live until the target function
  // returns.
  const App& app;
  bool operator()(std::uint32_t r, std::uint32_t c) const { return is_filled(app, r, c); }
};

/// `step` applied `n` times from `from`, stopping once a step stays put.
template <class Step>
std::uint32_t repeat_until_still(std::uint32_t from, std::uint32_t n, Step step) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t next = step(from);
    // A step depends only on its start, so one that stays put would do so for every remaining
    // round. This keeps a count in the billions as cheap as the few steps that move.
    if (next == from) break;
    from = next;
  }
  return from;
}

/// n times `lines`, negated for `back`; saturated far past the grid's size
/// so that no product can overflow.
std::int64_t lines_times(std::uint32_t n, std::uint32_t lines, bool back) {
  // Two 32-bit factors always fit an unsigned 64-bit product. The cap comes before the cast to
  // signed, so the result can be negated and added to a row without overflow.
  constexpr std::uint64_t kFar = std::uint64_t{1} << 40;
  const std::int64_t far =
      static_cast<std::int64_t>(std::min<std::uint64_t>(std::uint64_t{n} * lines, kFar));
  return back ? -far : far;
}

// The cast keeps only the low byte, so callers check for an ASCII letter first; otherwise U+0161
// would be taken for the letter a.
char mark_key(char32_t c) {
  return text::ascii_lower(static_cast<char>(c));
}

std::string as_text(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

}  // namespace

// Computes a target and leaves the cursor where it is, which lets operators use it for their far
// corner. `counted` tells a typed count of 1 from none, a difference that matters to FirstRow and
// LastFilledRow.
Position motion_target(const App& app, Motion motion, std::uint32_t n, bool counted) {
  n = std::max<std::uint32_t>(n, 1);
  const AppFilled filled{app};
  const std::uint32_t row = app.view().cursor().row;
  const std::uint32_t col = app.view().cursor().col;
  const auto in_row = [row](std::uint32_t c) { return Position{row, c}; };
  // Takes a signed 64-bit row, so the cases below may pass rows off either end of the grid; the
  // clamp comes before the narrowing.
  const auto in_col = [col](std::int64_t r) {
    return Position{static_cast<std::uint32_t>(std::clamp<std::int64_t>(r, 0, kLastRow)), col};
  };
  // At least one row, so that the page motions still move while the view shows none. The half is
  // raised likewise: one visible row halves to 0 and becomes 1.
  const std::int64_t page = std::max<std::uint32_t>(app.view().visible_rows(), 1);
  const std::int64_t half = std::max<std::uint32_t>(app.view().visible_rows() / 2, 1);
  const std::int64_t top = app.view().top_row();
  switch (motion) {
    case Motion::Left:
      return in_row(step_clamped(col, -std::int64_t{n}, kLastCol));
    case Motion::Right:
      return in_row(step_clamped(col, std::int64_t{n}, kLastCol));
    case Motion::Up:
      return in_col(step_clamped(row, -std::int64_t{n}, kLastRow));
    case Motion::Down:
      return in_col(step_clamped(row, std::int64_t{n}, kLastRow));
    case Motion::WordForward:
      return in_row(repeat_until_still(
          col, n, [&](std::uint32_t c) { return word_forward_col(filled, row, c, kLastCol); }));
    case Motion::WordBackward:
      return in_row(repeat_until_still(
          col, n, [&](std::uint32_t c) { return word_backward_col(filled, row, c); }));
    case Motion::WordEnd:
      return in_row(repeat_until_still(col, n, [&](std::uint32_t c) {
        return compute_jump_target(filled, row, c, 0, +1, kLastRow, kLastCol).col;
      }));
    case Motion::ParagraphForward:
      return in_col(repeat_until_still(row, n, [&](std::uint32_t r) {
        return paragraph_forward_row(filled, r, col, kLastRow);
      }));
    case Motion::ParagraphBackward:
      return in_col(repeat_until_still(
          row, n, [&](std::uint32_t r) { return paragraph_backward_row(filled, r, col); }));
    case Motion::RowStart:
      return in_row(0);
    case Motion::FirstFilledInRow:
      return in_row(first_filled_col(filled, row, kLastCol));
    case Motion::LastFilledInRow:
      return in_row(last_filled_col(filled, row, kLastCol));
    case Motion::FirstRow:
      // A typed count is a row number from 1, so 5 gives index 4. n was raised to at least 1, so
      // this is never negative.
      return in_col(counted ? std::int64_t{n} - 1 : 0);
    case Motion::LastFilledRow:
      // The list is in row order, so its last cell holds the largest row.
      if (counted) return in_col(std::int64_t{n} - 1);
      // back() needs a list with cells in it. A last cell lying outside the grid is brought back
      // to the last row by in_col.
      return in_col(app.loaded_cells().empty() ? 0 : app.loaded_cells().list().back().row);
    case Motion::ViewportTop:
      return in_col(top);
    case Motion::ViewportMiddle:
      return in_col(top + app.view().visible_rows() / 2);
    case Motion::ViewportBottom:
      // With no visible rows the subtraction would name the row above the top.
      return in_col(app.view().visible_rows() == 0 ? top : top + app.view().visible_rows() - 1);
    case Motion::HalfPageDown:
    case Motion::HalfPageUp:
      // With 20 visible rows, a count of 3 from row 100 gives 130 downwards and 70 upwards.
      return in_col(std::int64_t{row} +
                    lines_times(n, static_cast<std::uint32_t>(half), motion == Motion::HalfPageUp));
    case Motion::PageDown:
    case Motion::PageUp:
      return in_col(std::int64_t{row} +
                    lines_times(n, static_cast<std::uint32_t>(page), motion == Motion::PageUp));
  }
  return app.view().cursor();
}

// A cell holding nothing but white space counts as empty.
bool is_filled(const App& app, std::uint32_t row, std::uint32_t col) {
  const store::StoredCell* cell = app.loaded_cells().find(row, col);
  if (!cell || cell->raw().empty()) return false;
  const unsigned char first = static_cast<unsigned char>(cell->raw().front());
  // A visible ASCII character at the front cannot be trimmed away, so most lookups end here.
  // Spaces, control characters and bytes of longer UTF-8 sequences need the full trim.
  if (first > 0x20 && first < 0x7f) return true;
  return !text::trim_white_space(cell->raw()).empty();
}

// The sums are signed and 64 bits wide, so a step up from row 0 reaches place_cursor as -1, not as
// a wrapped row.
void move_cursor(App& app, std::int32_t row_step, std::int32_t col_step) {
  const Position& at = app.view().cursor();
  app.place_cursor(std::int64_t{at.row} + row_step, std::int64_t{at.col} + col_step);
}

void move_cursor_selecting(App& app, std::int32_t row_step, std::int32_t col_step) {
  const Position& at = app.view().cursor();
  app.view().extend_to(std::int64_t{at.row} + row_step, std::int64_t{at.col} + col_step);
}

namespace {

Position jump_target(const App& app, std::int32_t row_step, std::int32_t col_step) {
  const Position& at = app.view().cursor();
  // The temporary AppFilled lives until this statement ends, which is as long as the call reads
  // it.
  return compute_jump_target(AppFilled{app}, at.row, at.col, row_step, col_step, kLastRow,
                             kLastCol);
}

}  // namespace

void move_cursor_jump(App& app, std::int32_t row_step, std::int32_t col_step) {
  const Position to = jump_target(app, row_step, col_step);
  app.place_cursor(to.row, to.col);
}

void move_cursor_jump_selecting(App& app, std::int32_t row_step, std::int32_t col_step) {
  const Position to = jump_target(app, row_step, col_step);
  app.view().extend_to(to.row, to.col);
}

void goto_row(App& app, std::uint32_t row) {
  app.place_cursor(row, app.view().cursor().col);
}

void move_by(App& app, Motion motion, std::uint32_t n, bool counted) {
  const Position to = motion_target(app, motion, n, counted);
  app.place_cursor(to.row, to.col);
}

void App::set_mark(char32_t c) {
  if (!text::is_ascii_letter(c)) {
    status_ = Status::warning(fmt::format("Invalid mark: {}", as_text(c)));
    return;
  }
  // Upper and lower case share one mark, and setting it again replaces the position.
  marks[mark_key(c)] = view_.cursor();
  status_ = Status::success(fmt::format("Marked '{}", as_text(c)));
}

void App::jump_to_mark(char32_t c, bool row_only) {
  if (!text::is_ascii_letter(c)) {
    status_ = Status::warning(fmt::format("Invalid mark: {}", as_text(c)));
    return;
  }
  // Uses find, so asking for an unset mark does not create one.
  auto it = marks.find(mark_key(c));
  if (it == marks.end()) {
    status_ = Status::warning(fmt::format("Mark not set: '{}", as_text(c)));
    return;
  }
  place_cursor(it->second.row, row_only ? 0 : it->second.col);
}

}  // namespace tabrin::app
