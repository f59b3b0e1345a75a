// The insert-mode edit buffer, reference pointing and completion. The caret
// is a byte offset and always stays on a character boundary: every move and
// deletion steps over whole UTF-8 characters. Pointing lets the arrows and
// clicks write a cell, range, column or row reference into a formula where
// an operand may stand, and rewrite that one reference while it is pointed at.
#include <algorithm>
#include <korel_core/complete.hpp>

#include "app/app.hpp"
#include "text/utf8.hpp"

namespace tabrin::inline app {
namespace {

constexpr std::string_view kEditStatus = "EDIT \u2014 Enter to confirm, Esc to cancel";
/// What may stand right before an inserted reference.
constexpr std::string_view kBeforeReference = "&(*+,-/<=>^";

Position stepped(Position from, std::int32_t row_step, std::int32_t col_step) {
  return Position{
      static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(std::int64_t{from.row} + row_step, 0, kLastRow)),
      static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(std::int64_t{from.col} + col_step, 0, kLastCol)),
  };
}

Position on_grid(std::uint32_t row, std::uint32_t col) {
  return Position{std::min(row, kLastRow), std::min(col, kLastCol)};
}

}  // namespace

bool is_insertable_at(std::string_view text, std::size_t caret) {
  if (text.empty() || text.front() != '=' || caret == 0 || caret > text.size()) return false;
  const std::string_view before = text::trim_white_space(text.substr(0, caret));
  if (before.empty() || kBeforeReference.find(before.back()) == std::string_view::npos) {
    return false;
  }
  const std::string_view after = text::trim_white_space(text.substr(caret));
  return after.empty() || after.front() == ',' || after.front() == ')';
}

std::string pointing_text(const PointingState& p) {
  const std::uint32_t top = std::min(p.anchor.row, p.current.row);
  const std::uint32_t bottom = std::max(p.anchor.row, p.current.row);
  const std::uint32_t left = std::min(p.anchor.col, p.current.col);
  const std::uint32_t right = std::max(p.anchor.col, p.current.col);
  switch (p.kind) {
    case PointingKind::Cell:
      if (p.anchor == p.current) return korel_core::a1::cell_id(p.current);
      return korel_core::a1::cell_id({top, left}) + ":" + korel_core::a1::cell_id({bottom, right});
    case PointingKind::Column:
      return korel_core::a1::col_name(left) + ":" + korel_core::a1::col_name(right);
    case PointingKind::Row:
      return std::to_string(std::uint64_t{top} + 1) + ":" +
             std::to_string(std::uint64_t{bottom} + 1);
  }
  return {};
}

// ---- starting and ending an edit ----

void App::start_edit() {
  mode = Mode::of(ModeKind::Insert);
  const StoredCell* cell = cells.find(cursor);
  edit_buffer = cell ? cell->raw : std::string();
  caret = edit_buffer.size();
  set_status(std::string(kEditStatus));
  refresh_completions();
}

void App::start_edit_at_start() {
  start_edit();
  caret = 0;
  refresh_completions();
}

void App::start_edit_blank() {
  mode = Mode::of(ModeKind::Insert);
  edit_buffer.clear();
  caret = 0;
  set_status(std::string(kEditStatus));
  refresh_completions();
}

void App::cancel_edit() {
  mode = Mode::of(ModeKind::Normal);
  edit_buffer.clear();
  caret = 0;
  status.clear();
  autocomplete.reset();
  signature.reset();
  pointing.reset();
  // An abandoned change operator has cleared its cells already; repeating
  // it must only clear.
  if (last_edit && last_edit->kind == LastEditKind::Change && !last_edit->text) {
    last_edit->kind = LastEditKind::Clear;
  }
}

// ---- buffer operations ----

void App::edit_insert(char32_t c) {
  std::string bytes;
  text::append_utf8(bytes, c);
  caret = std::min(caret, edit_buffer.size());
  edit_buffer.insert(caret, bytes);
  caret += bytes.size();
  refresh_completions();
}

void App::edit_delete() {
  if (caret < edit_buffer.size()) {
    edit_buffer.erase(caret, text::next_char(edit_buffer, caret) - caret);
  }
  refresh_completions();
}

void App::edit_backspace() {
  caret = std::min(caret, edit_buffer.size());
  if (caret > 0) {
    const std::size_t start = text::prev_char(edit_buffer, caret);
    edit_buffer.erase(start, caret - start);
    caret = start;
  }
  refresh_completions();
}

void App::edit_move_left() {
  caret = text::prev_char(edit_buffer, std::min(caret, edit_buffer.size()));
  refresh_completions();
}

void App::edit_move_right() {
  if (caret < edit_buffer.size()) caret = text::next_char(edit_buffer, caret);
  refresh_completions();
}

// ---- pointing ----

namespace {

/// Inserts the cell's reference at the caret and starts pointing at it.
void start_pointing(App& app, Position target) {
  const std::string text = korel_core::a1::cell_id(target);
  const std::size_t start = std::min(app.caret, app.edit_buffer.size());
  app.edit_buffer.insert(start, text);
  app.caret = start + text.size();
  app.pointing = PointingState{start, app.caret, target, target, PointingKind::Cell};
  app.refresh_completions();
}

/// Starts pointing at a whole column or row at the caret, or in place of
/// the reference being pointed at.
void point_at_line(App& app, Position corner, PointingKind kind) {
  std::size_t at = app.caret;
  if (app.pointing) {
    const std::size_t end = std::min(app.pointing->end, app.edit_buffer.size());
    at = std::min(app.pointing->start, end);
    app.edit_buffer.erase(at, end - at);
    app.caret = at;
  }
  app.pointing = PointingState{at, at, corner, corner, kind};
  app.rewrite_pointing_text();
}

}  // namespace

bool App::try_pointing_arrow(std::int32_t row_step, std::int32_t col_step, bool extend) {
  if (!mode.is(ModeKind::Insert)) return false;
  if (!pointing) {
    if (!app::is_insertable_at(edit_buffer, caret)) return false;
    start_pointing(*this, stepped(cursor, row_step, col_step));
    return true;
  }
  const Position next = stepped(pointing->current, row_step, col_step);
  if (extend && pointing->kind == PointingKind::Cell) {
    pointing->current = next;
  } else {
    pointing->anchor = pointing->current = next;
    pointing->kind = PointingKind::Cell;
  }
  rewrite_pointing_text();
  return true;
}

bool App::insert_ref_at_caret(std::uint32_t row, std::uint32_t col) {
  if (!mode.is(ModeKind::Insert)) return false;
  const Position target = on_grid(row, col);
  if (!pointing) {
    if (!app::is_insertable_at(edit_buffer, caret)) return false;
    start_pointing(*this, target);
    return true;
  }
  pointing->anchor = pointing->current = target;
  pointing->kind = PointingKind::Cell;
  rewrite_pointing_text();
  return true;
}

bool App::insert_col_ref_at_caret(std::uint32_t col) {
  if (!mode.is(ModeKind::Insert)) return false;
  if (!pointing && !app::is_insertable_at(edit_buffer, caret)) return false;
  point_at_line(*this, on_grid(0, col), PointingKind::Column);
  return true;
}

bool App::insert_row_ref_at_caret(std::uint32_t row) {
  if (!mode.is(ModeKind::Insert)) return false;
  if (!pointing && !app::is_insertable_at(edit_buffer, caret)) return false;
  point_at_line(*this, on_grid(row, 0), PointingKind::Row);
  return true;
}

void App::rewrite_pointing_text() {
  if (!pointing) return;
  const std::string text = app::pointing_text(*pointing);
  const std::size_t end = std::min(pointing->end, edit_buffer.size());
  const std::size_t start = std::min(pointing->start, end);
  edit_buffer.replace(start, end - start, text);
  pointing->start = start;
  pointing->end = start + text.size();
  caret = pointing->end;
  refresh_completions();
}

// ---- completion ----

void App::refresh_completions() {
  if (!mode.is(ModeKind::Insert)) {
    autocomplete.reset();
    signature.reset();
    return;
  }
  korel_core::CompletionList list =
      registry ? korel_core::complete::complete_with_registry(*registry, edit_buffer, caret, {})
               : korel_core::complete::complete_inner(edit_buffer, caret, {}, nullptr);
  if (list.start < list.end && !list.items.empty()) {
    AutocompleteState next{std::move(list.items), static_cast<std::size_t>(list.start),
                           static_cast<std::size_t>(list.end), 0, false};
    if (autocomplete && autocomplete->navigated) {
      next.selected = std::min(autocomplete->selected, next.items.size() - 1);
      next.navigated = true;
    }
    autocomplete = std::move(next);
  } else {
    autocomplete.reset();
  }
  signature = korel_core::complete::signature_help(edit_buffer, caret);
}

bool App::autocomplete_accept() {
  std::optional<AutocompleteState> state = std::move(autocomplete);
  autocomplete.reset();
  if (!state || state->selected >= state->items.size()) return false;
  const korel_core::CompletionItem& item = state->items[state->selected];
  std::string text = item.insert_text;
  if (item.kind == korel_core::CompletionKind::Function && text.find('(') == std::string::npos) {
    text += '(';
  }
  const std::size_t end = std::min(state->end, edit_buffer.size());
  const std::size_t start = std::min(state->start, end);
  edit_buffer.replace(start, end - start, text);
  caret = start + text.size();
  signature = korel_core::complete::signature_help(edit_buffer, caret);
  return true;
}

void App::autocomplete_step(bool down) {
  if (!autocomplete) return;
  AutocompleteState& list = *autocomplete;
  const std::size_t size = list.items.size();
  if (size == 0) return;
  list.selected = down ? (list.selected + 1) % size : (list.selected + size - 1) % size;
  list.navigated = true;
}

}  // namespace tabrin::inline app
