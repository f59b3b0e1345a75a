// The key map of normal and visual mode. A key is tried against a fixed
// order of steps (pending question, Esc, the f prefix, two Control keys,
// the mode's own table, then the general handler with its pending states,
// counts and motions); the first step that takes it ends the dispatch. Each
// action says what becomes of the count: used and cleared, kept for the
// next key, or cleared unused, so 3 g g and 5 Ctrl-w > can carry theirs.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "hyperlink.hpp"
#include "ui/keys.hpp"
#include "ui/layout.hpp"
#include "ui/operators.hpp"

namespace tabrin::ui {
namespace {

using term::Key;
using term::KeyCode;
using term::Mod;

/// What an action leaves of the pending count.
enum class Count : std::uint8_t { Kept, Cleared };

constexpr std::uint32_t kCountMax = 4294967295U;

bool ctrl(const Key& key) {
  return term::has(key.mods, Mod::Ctrl);
}
bool shift(const Key& key) {
  return term::has(key.mods, Mod::Shift);
}
bool is_char(const Key& key) {
  return key.code == KeyCode::Char;
}

/// The count when one is pending, else 1; the count is cleared.
std::uint32_t take_n(App& app) {
  const std::uint32_t n = app.count.value_or(1);
  app.count.reset();
  return std::max<std::uint32_t>(n, 1);
}

void clear_pending(App& app) {
  app.count.reset();
  app.operator_count.reset();
  app.pending_operator.reset();
  app.pending_mark.reset();
  app.pending_g = app.pending_z = app.pending_f = app.pending_ctrl_w = false;
}

/// An operator's end, doubled or with its motion: its own state and the
/// count go, while a pending prefix (g, z, a mark) still waits for its key.
void end_operator(App& app) {
  app.count.reset();
  app.operator_count.reset();
  app.pending_operator.reset();
}

void open_prompt(App& app, Mode mode) {
  if (mode.is(ModeKind::Command) && app.mode.is(ModeKind::Visual) && app.selection_active) {
    // The command acts on the selection as drawn: whole rows stay whole rows.
    app.prompt_visual = app.mode.visual;
  }
  app.mode = mode;
  app.edit_buffer.clear();
  app.caret = 0;
  app.status.clear();
}

/// When there are at least two sheets, the one `step` away, wrapping.
void cycle_sheet(App& app, int step) {
  const std::size_t size = app.sheets.size();
  if (size < 2) return;
  const auto shifted = static_cast<std::ptrdiff_t>(app.active_sheet + size) + step;
  app.switch_sheet(static_cast<std::size_t>(shifted) % size);
}

// ---- steps 1 to 4 ----

void answer_confirm(App& app, const Key& key) {
  if (is_char(key) && (key.ch == U'y' || key.ch == U'Y')) {
    app.confirm_pending();
    return;
  }
  app.pending_confirm.reset();
  app.status = "Cancelled";
}

void on_esc(App& app) {
  const bool forced = app.count || app.pending_g || app.pending_z;
  const bool marked = app.copied_rect.has_value() || app.pending_f;
  clear_pending(app);
  if (app.mode.is(ModeKind::Visual)) {
    app.exit_visual();
    return;
  }
  if (forced || marked) {
    app.copied_rect.reset();
    app.status.clear();
  }
}

void format_key(App& app, const Key& key) {
  if (!is_char(key)) return;
  using format::CellAlign;
  using format::CellFormat;
  using format::NumberFormat;
  using format::NumberKind;
  const auto align = [&app](std::optional<CellAlign> a) {
    app.apply_format_update([a](CellFormat& f) { f.align = a; });
  };
  const auto toggle = [&app](bool CellFormat::*flag) {
    app.apply_format_update([flag](CellFormat& f) { f.*flag = !(f.*flag); });
  };
  switch (key.ch) {
    case U'$':
      app.apply_format_update([](CellFormat& f) { f.number = NumberFormat{NumberKind::Usd, 2}; });
      break;
    case U'%':
      app.apply_format_update([](CellFormat& f) {
        f.number = NumberFormat{NumberKind::Percent, 0};
      });
      break;
    case U',':
      app.bump_format_decimals(-1);
      break;
    case U'.':
      app.bump_format_decimals(+1);
      break;
    case U'B':
      app.open_color_picker(true);
      break;
    case U'F':
      app.open_color_picker(false);
      break;
    case U'a':
      align(std::nullopt);
      break;
    case U'c':
      align(CellAlign::Center);
      break;
    case U'l':
      align(CellAlign::Left);
      break;
    case U'r':
      align(CellAlign::Right);
      break;
    case U'b':
      toggle(&CellFormat::bold);
      break;
    case U'i':
      toggle(&CellFormat::italic);
      break;
    case U's':
      toggle(&CellFormat::strike);
      break;
    case U'u':
      toggle(&CellFormat::underline);
      break;
    default:
      break;
  }
}

/// Steps 1 to 4; true when one of them took the key.
bool early_steps(App& app, const Key& key) {
  if (app.pending_confirm) {
    answer_confirm(app, key);
    return true;
  }
  if (key.code == KeyCode::Esc) {
    on_esc(app);
    return true;
  }
  if (app.pending_f) {
    app.pending_f = false;
    app.count.reset();
    format_key(app, key);
    return true;
  }
  if (is_ctrl(key, U'=') || is_ctrl(key, U'a')) {
    app.count.reset();
    if (key.ch == U'=') {
      app::autofit_selection_or_column(app);
    } else {
      app.select_data_region();
    }
    return true;
  }
  return false;
}

// ---- step 5: the normal-mode and visual-mode tables ----

void operator_key(App& app, Operator op) {
  if (app.pending_operator == op) {
    end_operator(app);
    apply_operator(app, op,
                   CellRect{app.cursor.row, app.cursor.col, app.cursor.row, app.cursor.col});
    return;
  }
  app.pending_operator = op;
  app.operator_count = app.count;
  app.count.reset();
}

/// Clears cells `first` to `last` of the cursor row as one undo group; false
/// with the error on the status line when nothing was cleared.
bool clear_in_row(App& app, std::uint32_t first, std::uint32_t last) {
  return app.report_write(app.clear_rect(app.cursor.row, first, app.cursor.row, last));
}

/// x: n cells from the cursor rightwards, stopping past the last column.
void delete_forward(App& app) {
  const std::uint32_t n = take_n(app);
  const std::uint32_t last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{app.cursor.col} + n - 1, kLastCol));
  if (!clear_in_row(app, app.cursor.col, last)) return;
  app.last_edit = LastEdit{std::nullopt, 0, 0, 1, 1, LastEditKind::Clear};
}

/// X: n cells leftwards of the cursor, the cursor stepping with them.
void delete_backward(App& app) {
  const std::uint32_t n = std::min(take_n(app), app.cursor.col);
  if (n > 0) {
    if (!clear_in_row(app, app.cursor.col - n, app.cursor.col - 1)) return;
    app.cursor.col -= n;
  }
  app.last_edit = LastEdit{std::nullopt, 0, 0, 1, 1, LastEditKind::Clear};
}

/// Keys of the normal table that act on cells; none when it is not one.
std::optional<Count> normal_cell_key(App& app, const Key& key) {
  switch (key.ch) {
    case U'd':
      operator_key(app, Operator::Delete);
      return Count::Kept;
    case U'c':
      operator_key(app, Operator::Change);
      return Count::Kept;
    case U'y':
      operator_key(app, Operator::Yank);
      return Count::Kept;
    case U'D':
      apply_operator(app, Operator::Delete, rest_of_row(app));
      return Count::Cleared;
    case U'C':
      if (app.pending_g) return std::nullopt;
      apply_operator(app, Operator::Change, rest_of_row(app));
      return Count::Cleared;
    case U'Y': {
      const CellRect cell{app.cursor.row, app.cursor.col, app.cursor.row, app.cursor.col};
      apply_operator(app, Operator::Yank, cell);
      return Count::Cleared;
    }
    case U'x':
      delete_forward(app);
      return Count::Cleared;
    case U'X':
      delete_backward(app);
      return Count::Cleared;
    case U'p':
    case U'P':
      app.paste_from_register_or_clipboard();
      return Count::Cleared;
    case U'u':
      app.undo();
      return Count::Cleared;
    case U'.':
      if (!app.repeat_last_edit()) app.status = "Nothing to repeat";
      return Count::Cleared;
    case U'=':
      if (app.pending_ctrl_w) return std::nullopt;
      app.start_edit_blank();
      app.edit_insert(U'=');
      return Count::Cleared;
    default:
      return std::nullopt;
  }
}

/// Keys of the normal table that search, mark or change the mode.
std::optional<Count> normal_other_key(App& app, const Key& key) {
  switch (key.ch) {
    case U'n':
      app.search_step(false);
      break;
    case U'N':
      app.search_step(true);
      break;
    case U'*':
      app.search_current_cell(SearchDirection::Forward);
      break;
    case U'#':
      app.search_current_cell(SearchDirection::Backward);
      break;
    case U'/':
      open_prompt(app, Mode::search_of(SearchDirection::Forward));
      break;
    case U'?':
      open_prompt(app, Mode::search_of(SearchDirection::Backward));
      break;
    case U'm':
      app.pending_mark = PendingMark::Set;
      break;
    case U'\'':
      app.pending_mark = PendingMark::JumpRow;
      break;
    case U'`':
      app.pending_mark = PendingMark::JumpExact;
      break;
    case U'v':
      // g v reselects: without this the g table's v could never be reached.
      if (app.pending_g) return std::nullopt;
      app.enter_visual(VisualKind::Block);
      break;
    case U'V':
      app.enter_visual(VisualKind::Rows);
      break;
    default:
      return std::nullopt;
  }
  return Count::Cleared;
}

std::optional<Count> normal_table(App& app, const Key& key) {
  if (ctrl(key)) {
    if (key.ch == U':') {
      app.insert_now_literal();
      return Count::Cleared;
    }
    if (key.ch == U';') {
      shift(key) ? app.insert_now_literal() : app.insert_today_literal();
      return Count::Cleared;
    }
    return std::nullopt;
  }
  if (auto taken = normal_cell_key(app, key)) return taken;
  return normal_other_key(app, key);
}

std::optional<Count> visual_table(App& app, const Key& key) {
  if (ctrl(key)) return std::nullopt;
  const VisualKind kind = app.mode.visual;
  switch (key.ch) {
    case U'd':
    case U'x':
      visual_delete(app);
      return Count::Kept;
    case U'y':
      visual_yank(app);
      return Count::Kept;
    case U'c':
      visual_change(app);
      return Count::Kept;
    case U'o':
      app.swap_visual_corners();
      return Count::Cleared;
    case U'v':
      kind == VisualKind::Block ? app.exit_visual() : app.switch_visual_kind(VisualKind::Block);
      return Count::Cleared;
    case U'V':
      if (kind == VisualKind::Columns) {
        app.exit_visual();
      } else {
        app.switch_visual_kind(kind == VisualKind::Block ? VisualKind::Rows : VisualKind::Columns);
      }
      return Count::Cleared;
    case U'A':
    case U'I':
    case U'O':
    case U'S':
    case U'a':
    case U'i':
    case U's':
      return Count::Cleared;
    default:
      return std::nullopt;
  }
}

// ---- step 6: pending states ----

void ctrl_w_key(App& app, const Key& key) {
  const std::uint32_t n = std::min<std::uint32_t>(take_n(app), 65535);
  if (!is_char(key)) return;
  const std::uint32_t width = display_width(app, app.cursor.col);
  if (key.ch == U'<') {
    app.report_write(app.set_column_width(app.cursor.col,
                                          std::max<std::uint32_t>(width > n ? width - n : 0, 1)));
  } else if (key.ch == U'>') {
    app.report_write(
        app.set_column_width(app.cursor.col, std::min<std::uint32_t>(width + n, 65535)));
  } else if (key.ch == U'=') {
    app::autofit_selection_or_column(app);
  }
}

void mark_key(App& app, PendingMark mark, const Key& key) {
  const bool letter =
      is_char(key) && ((key.ch >= U'a' && key.ch <= U'z') || (key.ch >= U'A' && key.ch <= U'Z'));
  if (!letter) return;
  if (mark == PendingMark::Set) {
    app.set_mark(key.ch);
  } else {
    app.jump_to_mark(key.ch, mark == PendingMark::JumpRow);
  }
}

void pending_operator_key(App& app, Operator op, const Key& key) {
  const char32_t own = op == Operator::Delete ? U'd' : op == Operator::Change ? U'c' : U'y';
  const std::optional<std::uint32_t> op_count = app.operator_count;
  const std::optional<std::uint32_t> count = app.count;
  end_operator(app);
  const Position at = app.cursor;
  if (is_char(key) && key.ch == own) {
    apply_operator(app, op, CellRect{at.row, at.col, at.row, at.col});
    return;
  }
  const std::uint64_t product = std::uint64_t{op_count.value_or(1)} * count.value_or(1);
  const auto n = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(product, 1, kCountMax));
  const auto target = motion_target_for_operator(app, key, n, op_count || count);
  if (!target) {
    app.status = "Cancelled";
    return;
  }
  apply_operator(app, op,
                 CellRect{std::min(at.row, target->row), std::min(at.col, target->col),
                          std::max(at.row, target->row), std::max(at.col, target->col)});
}

void open_link(App& app) {
  const std::optional<std::string> url = app.url_for_cell(app.cursor.row, app.cursor.col);
  if (!url) {
    app.status = "No link under cursor";
    return;
  }
  const auto opened = hyperlink::open_url(*url);
  app.status =
      opened ? fmt::format("Opened {}", *url) : fmt::format("Open failed: {}", opened.error());
}

void g_key(App& app, const Key& key) {
  const std::optional<std::uint32_t> count = app.count;
  app.count.reset();
  if (!is_char(key)) return;
  switch (key.ch) {
    case U'g':
      count ? app.goto_row(*count - 1) : app.goto_first_row();
      break;
    case U't':
      if (!count) {
        cycle_sheet(app, +1);
      } else if (*count - 1 < app.sheets.size()) {
        app.switch_sheet(*count - 1);
      }
      break;
    case U'T':
      cycle_sheet(app, -1);
      break;
    case U'o':
      open_link(app);
      break;
    case U'v':
      if (!app.reselect_last_visual()) app.status = "No previous selection";
      break;
    default:
      break;
  }
}

void z_key(App& app, const Key& key) {
  app.count.reset();
  if (!is_char(key)) return;
  const std::uint32_t row = app.cursor.row;
  const std::uint32_t half = app.visible_rows / 2;
  const std::uint32_t below = app.visible_rows > 0 ? app.visible_rows - 1 : 0;
  switch (key.ch) {
    case U't':
      app.top_row = row;
      break;
    case U'z':
      app.top_row = row > half ? row - half : 0;
      break;
    case U'b':
      app.top_row = row > below ? row - below : 0;
      break;
    case U'h':
      app.left_col = app.left_col > 0 ? app.left_col - 1 : 0;
      break;
    case U'l':
      app.left_col = std::min(app.left_col + 1, kLastCol);
      break;
    default:
      break;
  }
}

/// Steps 6.1 to 6.5; true when a pending state took the key.
bool pending_steps(App& app, const Key& key) {
  if (app.pending_ctrl_w) {
    app.pending_ctrl_w = false;
    ctrl_w_key(app, key);
    return true;
  }
  if (app.pending_mark) {
    const PendingMark mark = *std::exchange(app.pending_mark, std::nullopt);
    app.count.reset();
    mark_key(app, mark, key);
    return true;
  }
  if (app.pending_operator) {
    pending_operator_key(app, *app.pending_operator, key);
    return true;
  }
  if (app.pending_g) {
    app.pending_g = false;
    g_key(app, key);
    return true;
  }
  if (app.pending_z) {
    app.pending_z = false;
    z_key(app, key);
    return true;
  }
  return false;
}

bool count_digit(App& app, const Key& key) {
  if (!is_char(key) || ctrl(key) || key.ch < U'0' || key.ch > U'9') return false;
  if (key.ch == U'0' && !app.count) return false;
  const std::uint64_t next = std::uint64_t{app.count.value_or(0)} * 10 + (key.ch - U'0');
  app.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kCountMax));
  return true;
}

// ---- step 6.7: motions and commands ----

void repeat_step(App& app, std::int32_t row_step, std::int32_t col_step) {
  app.repeat_motion(take_n(app), [=](App& a) { a.move_cursor(row_step, col_step); });
}

void repeat(App& app, void (App::*motion)()) {
  app.repeat_motion(take_n(app), motion);
}

/// Motions among the plain character keys; none when it is not one.
std::optional<Count> plain_motion(App& app, char32_t c) {
  switch (c) {
    case U'h':
      repeat_step(app, 0, -1);
      break;
    case U'j':
      repeat_step(app, +1, 0);
      break;
    case U'k':
      repeat_step(app, -1, 0);
      break;
    case U'l':
      repeat_step(app, 0, +1);
      break;
    case U'w':
      repeat(app, &App::word_forward);
      break;
    case U'b':
      repeat(app, &App::word_backward);
      break;
    case U'e':
      repeat(app, &App::word_end);
      break;
    case U'{':
      repeat(app, &App::paragraph_backward);
      break;
    case U'}':
      repeat(app, &App::paragraph_forward);
      break;
    case U'0':
      app.move_to_row_start();
      return Count::Kept;
    case U'^':
      app.move_to_first_filled_in_row();
      break;
    case U'$':
      app.move_to_last_filled_in_row();
      break;
    case U'G': {
      const std::optional<std::uint32_t> count = std::exchange(app.count, std::nullopt);
      count ? app.goto_row(*count - 1) : app.goto_last_filled_row();
      break;
    }
    case U'H':
      app.move_to_viewport_top();
      break;
    case U'M':
      app.move_to_viewport_middle();
      break;
    case U'L':
      app.move_to_viewport_bottom();
      break;
    default:
      return std::nullopt;
  }
  return Count::Cleared;
}

Count plain_char(App& app, char32_t c) {
  if (auto motion = plain_motion(app, c)) return *motion;
  switch (c) {
    case U'a':
    case U'A':
      app.start_edit();
      break;
    case U'i':
    case U'I':
      app.start_edit_at_start();
      break;
    case U's':
    case U'S':
      app.start_edit_blank();
      break;
    case U'o':
    case U'O':
      app.move_cursor(c == U'o' ? +1 : -1, 0);
      app.start_edit_blank();
      break;
    case U':':
      open_prompt(app, Mode::of(ModeKind::Command));
      break;
    case U'!':
      open_prompt(app, Mode::of(ModeKind::Shell));
      break;
    case U'f':
      app.pending_f = true;
      return Count::Kept;
    case U'g':
      app.pending_g = true;
      return Count::Kept;
    case U'z':
      app.pending_z = true;
      return Count::Kept;
    default:
      break;
  }
  return Count::Cleared;
}

Count ctrl_char(App& app, const Key& key) {
  switch (key.ch) {
    case U'd':
      app.repeat_motion(take_n(app), [](App& a) { a.scroll_half_page(+1); });
      break;
    case U'u':
      app.repeat_motion(take_n(app), [](App& a) { a.scroll_half_page(-1); });
      break;
    case U'f':
      app.repeat_motion(take_n(app), [](App& a) { a.scroll_full_page(+1); });
      break;
    case U'b':
      app.repeat_motion(take_n(app), [](App& a) { a.scroll_full_page(-1); });
      break;
    case U'r':
    case U'y':
      app.redo();
      return Count::Kept;
    case U'z':
    case U'Z':
      shift(key) || key.ch == U'Z' ? app.redo() : app.undo();
      return Count::Kept;
    case U'c':
      app.copy_selection_to_clipboard(false);
      return Count::Kept;
    case U'x':
      app.copy_selection_to_clipboard(true);
      return Count::Kept;
    case U'v':
      app.paste_from_clipboard();
      return Count::Kept;
    case U'w':
      app.pending_ctrl_w = true;
      return Count::Kept;
    case U':':
      open_prompt(app, Mode::of(ModeKind::Command));
      break;
    case U'!':
      open_prompt(app, Mode::of(ModeKind::Shell));
      break;
    default:
      break;
  }
  return Count::Cleared;
}

void arrow(App& app, const Key& key, std::int32_t row_step, std::int32_t col_step) {
  if (ctrl(key)) {
    shift(key) ? app.move_cursor_jump_selecting(row_step, col_step)
               : app.move_cursor_jump(row_step, col_step);
  } else {
    shift(key) ? app.move_cursor_selecting(row_step, col_step)
               : app.move_cursor(row_step, col_step);
  }
}

Count named_key(App& app, const Key& key) {
  switch (key.code) {
    case KeyCode::Left:
      arrow(app, key, 0, -1);
      return Count::Kept;
    case KeyCode::Right:
      arrow(app, key, 0, +1);
      return Count::Kept;
    case KeyCode::Up:
      arrow(app, key, -1, 0);
      return Count::Kept;
    case KeyCode::Down:
      arrow(app, key, +1, 0);
      return Count::Kept;
    case KeyCode::Tab:
      app.move_cursor(0, shift(key) ? -1 : +1);
      return Count::Kept;
    case KeyCode::BackTab:
      app.move_cursor(0, -1);
      return Count::Kept;
    case KeyCode::Enter:
      app.start_edit();
      break;
    case KeyCode::F:
      if (key.fn == 2) app.start_edit();
      break;
    case KeyCode::Backspace:
    case KeyCode::Delete:
      app.delete_cell();
      break;
    case KeyCode::PageUp:
    case KeyCode::PageDown:
      if (!ctrl(key)) break;
      cycle_sheet(app, key.code == KeyCode::PageUp ? -1 : +1);
      return Count::Kept;
    default:
      break;
  }
  return Count::Cleared;
}

Count motion_or_command(App& app, const Key& key) {
  if (!is_char(key)) return named_key(app, key);
  return ctrl(key) ? ctrl_char(app, key) : plain_char(app, key.ch);
}

void settle(App& app, Count count) {
  if (count == Count::Cleared) app.count.reset();
}

}  // namespace

KeyOutcome normal_visual_key(App& app, const Key& key) {
  if (early_steps(app, key)) return KeyOutcome::Continue;
  if (is_char(key)) {
    const bool visual = app.mode.is(ModeKind::Visual);
    if (auto taken = visual ? visual_table(app, key) : normal_table(app, key)) {
      settle(app, *taken);
      return KeyOutcome::Continue;
    }
  }
  if (pending_steps(app, key) || count_digit(app, key)) return KeyOutcome::Continue;
  settle(app, motion_or_command(app, key));
  return KeyOutcome::Continue;
}

}  // namespace tabrin::ui
