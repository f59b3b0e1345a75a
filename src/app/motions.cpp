// Cursor motions: the pure targets of motions.hpp, and the App operations
// that move the cursor over them, jump to rows, cells and marks, and follow
// the viewport. Filled cells come from the App's position index, so a motion
// visits at most one column (1000 cells) or one row (26) of lookups.
#include "app/motions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "app/app.hpp"
#include "text/utf8.hpp"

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

namespace tabrin {
namespace {

// The App's filled test as the targets take it.
struct AppFilled {
  const App& app;
  bool operator()(std::uint32_t r, std::uint32_t c) const { return app.is_filled(r, c); }
};

bool is_mark_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

char mark_key(char32_t c) {
  return static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
}

std::string as_text(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

}  // namespace

bool App::is_filled(std::uint32_t row, std::uint32_t col) const {
  const StoredCell* cell = cell_at(row, col);
  if (!cell || cell->raw.empty()) return false;
  // Most raw texts begin with a visible ASCII byte: no need to trim them.
  const unsigned char first = static_cast<unsigned char>(cell->raw.front());
  if (first > 0x20 && first < 0x7f) return true;
  return !text::trim_white_space(cell->raw).empty();
}

void App::move_cursor(std::int32_t row_step, std::int32_t col_step) {
  place_cursor(std::int64_t{cursor.row} + row_step, std::int64_t{cursor.col} + col_step);
}

void App::move_cursor_selecting(std::int32_t row_step, std::int32_t col_step) {
  if (!selection_active) {
    selection_active = true;
    visual_anchor = cursor;
  }
  cursor.row = app::step_clamped(cursor.row, row_step, kLastRow);
  cursor.col = app::step_clamped(cursor.col, col_step, kLastCol);
  follow_cursor();
}

void App::move_cursor_jump(std::int32_t row_step, std::int32_t col_step) {
  const Position to = app::compute_jump_target(AppFilled{*this}, cursor.row, cursor.col, row_step,
                                               col_step, kLastRow, kLastCol);
  place_cursor(to.row, to.col);
}

void App::move_cursor_jump_selecting(std::int32_t row_step, std::int32_t col_step) {
  if (!selection_active) {
    selection_active = true;
    visual_anchor = cursor;
  }
  cursor = app::compute_jump_target(AppFilled{*this}, cursor.row, cursor.col, row_step, col_step,
                                    kLastRow, kLastCol);
  follow_cursor();
}

void App::jump_cursor_to(std::uint32_t row, std::uint32_t col) {
  place_cursor(row, col);
}

void App::goto_row(std::uint32_t row) {
  place_cursor(row, std::min(cursor.col, kLastCol));
}

void App::goto_first_row() {
  goto_row(0);
}

void App::goto_last_filled_row() {
  // The list is in row order, so its last cell holds the largest row.
  goto_row(cells.empty() ? 0 : cells.list().back().row);
}

void App::move_to_row_start() {
  place_cursor(cursor.row, 0);
}

void App::move_to_first_filled_in_row() {
  place_cursor(cursor.row, app::first_filled_col(AppFilled{*this}, cursor.row, kLastCol));
}

void App::move_to_last_filled_in_row() {
  place_cursor(cursor.row, app::last_filled_col(AppFilled{*this}, cursor.row, kLastCol));
}

void App::word_forward() {
  place_cursor(cursor.row,
               app::word_forward_col(AppFilled{*this}, cursor.row, cursor.col, kLastCol));
}

void App::word_backward() {
  place_cursor(cursor.row, app::word_backward_col(AppFilled{*this}, cursor.row, cursor.col));
}

void App::word_end() {
  move_cursor_jump(0, 1);
}

void App::paragraph_forward() {
  const std::uint32_t col = std::min(cursor.col, kLastCol);
  goto_row(app::paragraph_forward_row(AppFilled{*this}, cursor.row, col, kLastRow));
}

void App::paragraph_backward() {
  const std::uint32_t col = std::min(cursor.col, kLastCol);
  goto_row(app::paragraph_backward_row(AppFilled{*this}, cursor.row, col));
}

void App::move_to_viewport_top() {
  place_cursor(top_row, cursor.col);
}

void App::move_to_viewport_middle() {
  place_cursor(std::int64_t{top_row} + visible_rows / 2, cursor.col);
}

void App::move_to_viewport_bottom() {
  const std::int64_t below = visible_rows == 0 ? 0 : std::int64_t{visible_rows} - 1;
  place_cursor(std::int64_t{top_row} + below, cursor.col);
}

void App::scroll_full_page(std::int32_t count) {
  const std::int64_t page = std::max<std::uint32_t>(visible_rows, 1);
  place_cursor(std::int64_t{cursor.row} + std::int64_t{count} * page, cursor.col);
}

void App::scroll_half_page(std::int32_t count) {
  const std::int64_t half = std::max<std::uint32_t>(visible_rows / 2, 1);
  place_cursor(std::int64_t{cursor.row} + std::int64_t{count} * half, cursor.col);
}

void App::repeat_motion(std::uint32_t count, const std::function<void(App&)>& motion) {
  const std::uint32_t n = std::max<std::uint32_t>(count, 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Position before = cursor;
    motion(*this);
    // Motions depend only on the cursor and the loaded cells: a step that
    // did not move the cursor would not move it the next time either.
    if (cursor == before) break;
  }
}

void App::set_mark(char32_t c) {
  if (!is_mark_letter(c)) {
    status = fmt::format("Invalid mark: {}", as_text(c));
    return;
  }
  marks[mark_key(c)] = cursor;
  status = fmt::format("Marked '{}", as_text(c));
}

void App::jump_to_mark(char32_t c, bool row_only) {
  if (!is_mark_letter(c)) {
    status = fmt::format("Invalid mark: {}", as_text(c));
    return;
  }
  auto it = marks.find(mark_key(c));
  if (it == marks.end()) {
    status = fmt::format("Mark not set: '{}", as_text(c));
    return;
  }
  place_cursor(it->second.row, row_only ? 0 : it->second.col);
}

}  // namespace tabrin
