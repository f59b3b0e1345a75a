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
  mode_ = Mode::of(ModeKind::Insert);
  const StoredCell* cell = cells.find(cursor_);
  edit_buffer_ = cell ? cell->raw : std::string();
  caret_ = edit_buffer_.size();
  set_status(Status::info(std::string(kEditStatus)));
  refresh_completions();
}

void App::start_edit_at_start() {
  start_edit();
  caret_ = 0;
  refresh_completions();
}

void App::start_edit_blank() {
  mode_ = Mode::of(ModeKind::Insert);
  edit_buffer_.clear();
  caret_ = 0;
  set_status(Status::info(std::string(kEditStatus)));
  refresh_completions();
}

void App::cancel_edit() {
  mode_ = Mode::of(ModeKind::Normal);
  edit_buffer_.clear();
  caret_ = 0;
  status_.clear();
  autocomplete_.reset();
  signature_.reset();
  pointing_.reset();
  edit_marks_.reset();
  // An abandoned change operator has cleared its cells already; repeating
  // it must only clear.
  if (last_edit_ && last_edit_->kind == LastEditKind::Change && !last_edit_->text) {
    last_edit_->kind = LastEditKind::Clear;
  }
}

// ---- buffer operations ----

void App::edit_insert(char32_t c) {
  std::string bytes;
  text::append_utf8(bytes, c);
  caret_ = std::min(caret_, edit_buffer_.size());
  edit_buffer_.insert(caret_, bytes);
  caret_ += bytes.size();
  refresh_completions();
}

void App::edit_delete() {
  if (caret_ < edit_buffer_.size()) {
    edit_buffer_.erase(caret_, text::next_char(edit_buffer_, caret_) - caret_);
    // Invalid bytes on either side may have joined into one character.
    caret_ = text::boundary_at_or_before(edit_buffer_, caret_);
  }
  refresh_completions();
}

void App::edit_backspace() {
  caret_ = std::min(caret_, edit_buffer_.size());
  if (caret_ > 0) {
    const std::size_t start = text::prev_char(edit_buffer_, caret_);
    edit_buffer_.erase(start, caret_ - start);
    caret_ = text::boundary_at_or_before(edit_buffer_, start);
  }
  refresh_completions();
}

void App::edit_move_left() {
  caret_ = text::prev_char(edit_buffer_, std::min(caret_, edit_buffer_.size()));
  refresh_completions();
}

void App::edit_move_right() {
  if (caret_ < edit_buffer_.size()) caret_ = text::next_char(edit_buffer_, caret_);
  refresh_completions();
}

// ---- pointing ----

/// Inserts the cell's reference at the caret and starts pointing at it.
void App::start_pointing(Position target) {
  const std::string text = korel_core::a1::cell_id(target);
  const std::size_t start = std::min(caret_, edit_buffer_.size());
  edit_buffer_.insert(start, text);
  caret_ = start + text.size();
  pointing_ = PointingState{start, caret_, target, target, PointingKind::Cell};
  refresh_completions();
}

/// Starts pointing at a whole column or row at the caret, or in place of
/// the reference being pointed at.
void App::point_at_line(Position corner, PointingKind kind) {
  std::size_t at = caret_;
  if (pointing_) {
    const std::size_t end = std::min(pointing_->end, edit_buffer_.size());
    at = std::min(pointing_->start, end);
    edit_buffer_.erase(at, end - at);
    caret_ = at;
  }
  pointing_ = PointingState{at, at, corner, corner, kind};
  rewrite_pointing_text();
}

bool App::try_pointing_arrow(std::int32_t row_step, std::int32_t col_step, bool extend) {
  if (!mode_.is(ModeKind::Insert)) return false;
  if (!pointing_) {
    if (!app::is_insertable_at(edit_buffer_, caret_)) return false;
    start_pointing(stepped(cursor_, row_step, col_step));
    return true;
  }
  const Position next = stepped(pointing_->current, row_step, col_step);
  if (extend && pointing_->kind == PointingKind::Cell) {
    pointing_->current = next;
  } else {
    pointing_->anchor = pointing_->current = next;
    pointing_->kind = PointingKind::Cell;
  }
  rewrite_pointing_text();
  return true;
}

bool App::insert_ref_at_caret(std::uint32_t row, std::uint32_t col) {
  if (!mode_.is(ModeKind::Insert)) return false;
  const Position target = on_grid(row, col);
  if (!pointing_) {
    if (!app::is_insertable_at(edit_buffer_, caret_)) return false;
    start_pointing(target);
    return true;
  }
  pointing_->anchor = pointing_->current = target;
  pointing_->kind = PointingKind::Cell;
  rewrite_pointing_text();
  return true;
}

bool App::insert_col_ref_at_caret(std::uint32_t col) {
  if (!mode_.is(ModeKind::Insert)) return false;
  if (!pointing_ && !app::is_insertable_at(edit_buffer_, caret_)) return false;
  point_at_line(on_grid(0, col), PointingKind::Column);
  return true;
}

bool App::insert_row_ref_at_caret(std::uint32_t row) {
  if (!mode_.is(ModeKind::Insert)) return false;
  if (!pointing_ && !app::is_insertable_at(edit_buffer_, caret_)) return false;
  point_at_line(on_grid(row, 0), PointingKind::Row);
  return true;
}

void App::rewrite_pointing_text() {
  if (!pointing_) return;
  const std::string text = app::pointing_text(*pointing_);
  const std::size_t end = std::min(pointing_->end, edit_buffer_.size());
  const std::size_t start = std::min(pointing_->start, end);
  edit_buffer_.replace(start, end - start, text);
  pointing_->start = start;
  pointing_->end = start + text.size();
  caret_ = pointing_->end;
  refresh_completions();
}

// ---- completion ----

const korel_core::MarkedFormula* App::edit_marks() const {
  if (!edit_marks_) edit_marks_.emplace(EditMarks{});  // an empty text's reading: none
  if (edit_marks_->text != edit_buffer_) {
    edit_marks_->text = edit_buffer_;
    edit_marks_->formula = korel_core::lexer::mark_formula(edit_buffer_, edit_marks_->marks);
  }
  return edit_marks_->formula ? &edit_marks_->marks : nullptr;
}

namespace {

/// Parameter help at the caret, from the buffer's marks when it has them.
std::optional<korel_core::SignatureHelp> help_at(std::string_view text,
                                                 const korel_core::MarkedFormula* marks,
                                                 std::size_t caret) {
  return marks ? korel_core::complete::signature_help(text, *marks, caret)
               : korel_core::complete::signature_help(text, caret);
}

}  // namespace

void App::refresh_completions() {
  if (!mode_.is(ModeKind::Insert)) {
    autocomplete_.reset();
    signature_.reset();
    edit_marks_.reset();
    return;
  }
  // Completion and help read the buffer around the caret only, from the
  // reading the drawing shares: one lexing per change, however long the text.
  const korel_core::MarkedFormula* marks = edit_marks();
  korel_core::CompletionList list =
      marks ? korel_core::complete::complete_inner(edit_buffer_, *marks, caret_, {}, registry.get())
            : korel_core::complete::complete_inner(edit_buffer_, caret_, {}, registry.get());
  if (list.start < list.end && !list.items.empty()) {
    AutocompleteState next{std::move(list.items), static_cast<std::size_t>(list.start),
                           static_cast<std::size_t>(list.end), 0, false};
    if (autocomplete_ && autocomplete_->navigated) {
      next.selected = std::min(autocomplete_->selected, next.items.size() - 1);
      next.navigated = true;
    }
    autocomplete_ = std::move(next);
  } else {
    autocomplete_.reset();
  }
  signature_ = help_at(edit_buffer_, marks, caret_);
}

bool App::autocomplete_accept() {
  std::optional<AutocompleteState> state = std::move(autocomplete_);
  autocomplete_.reset();
  if (!state || state->selected >= state->items.size()) return false;
  const korel_core::CompletionItem& item = state->items[state->selected];
  std::string text = item.insert_text;
  if (item.kind == korel_core::CompletionKind::Function && text.find('(') == std::string::npos) {
    text += '(';
  }
  const std::size_t end = std::min(state->end, edit_buffer_.size());
  const std::size_t start = std::min(state->start, end);
  edit_buffer_.replace(start, end - start, text);
  caret_ = start + text.size();
  signature_ = help_at(edit_buffer_, edit_marks(), caret_);
  return true;
}

void App::autocomplete_step(bool down) {
  if (!autocomplete_) return;
  AutocompleteState& list = *autocomplete_;
  const std::size_t size = list.items.size();
  if (size == 0) return;
  list.selected = down ? (list.selected + 1) % size : (list.selected + size - 1) % size;
  list.navigated = true;
}

}  // namespace tabrin::inline app
