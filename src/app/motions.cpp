// Cursor motions: the pure targets of motions.hpp, and the App operations
// that move the cursor over them, jump to rows, cells and marks, and follow
// the viewport. Filled cells come from the App's position index, so a motion
// visits at most one column (1000 cells) or one row (26) of lookups.
#include "app/motions.hpp"

#include <algorithm>

namespace tabrin::app {

std::uint32_t step_clamped(std::uint32_t from, std::int64_t step, std::uint32_t last) {
  const std::int64_t to = std::int64_t{from} + step;
  if (to <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(to, last));
}

Position compute_jump_target(FilledTest filled, std::uint32_t row, std::uint32_t col,
                             std::int32_t row_step, std::int32_t col_step, std::uint32_t last_row,
                             std::uint32_t last_col) {
  row = std::min(row, last_row);
  col = std::min(col, last_col);
  const int dr = (row_step > 0) - (row_step < 0);
  const int dc = (col_step > 0) - (col_step < 0);
  // Whether one more step from p stays on the grid.
  auto can_step = [&](Position p) {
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
  if (filled(from.row, from.col) && filled(cur.row, cur.col)) {
    while (can_step(cur) && filled(stepped(cur).row, stepped(cur).col)) cur = stepped(cur);
    return cur;
  }
  while (!filled(cur.row, cur.col) && can_step(cur)) cur = stepped(cur);
  return cur;
}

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
  if (row >= last_row) return last_row;
  std::uint32_t r = row + 1;
  while (!filled(r, col)) {
    if (r == last_row) return last_row;
    ++r;
  }
  while (r < last_row && filled(r + 1, col)) ++r;
  return r;
}

std::uint32_t paragraph_backward_row(FilledTest filled, std::uint32_t row, std::uint32_t col) {
  std::uint32_t r = row;
  while (r > 0 && !filled(r - 1, col)) --r;
  if (r == 0) return 0;
  --r;  // the first filled row above the cursor
  while (r > 0 && filled(r - 1, col)) --r;
  return r;
}

std::uint32_t first_filled_col(FilledTest filled, std::uint32_t row, std::uint32_t last_col) {
  for (std::uint32_t c = 0; c <= last_col; ++c) {
    if (filled(row, c)) return c;
  }
  return 0;
}

std::uint32_t last_filled_col(FilledTest filled, std::uint32_t row, std::uint32_t last_col) {
  for (std::uint32_t c = last_col + 1; c-- > 0;) {
    if (filled(row, c)) return c;
  }
  return last_col;
}

}  // namespace tabrin::app
