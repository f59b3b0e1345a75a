// The edit session's operations. The caret is a byte offset and every move
// and deletion steps over whole UTF-8 characters, so it never lands inside
// one. Pointing writes a cell, range, column or row reference into a formula
// where an operand may stand, and rewrites that one reference while it is
// pointed at.
#include "app/edit_session.hpp"

#include <algorithm>
#include <cassert>

#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

/// What may stand right before an inserted reference.
constexpr std::string_view kBeforeReference = "&(*+,-/<=>^";

/// Parameter help at the caret, from the text's marks when it has them.
std::optional<korel_core::SignatureHelp> help_at(std::string_view text,
                                                 const korel_core::MarkedFormula* marks,
                                                 std::size_t caret) {
  return marks ? korel_core::complete::signature_help(text, *marks, caret)
               : korel_core::complete::signature_help(text, caret);
}

#ifndef NDEBUG
// Steps back one character and forward again; coming back to `at` shows that it splits no
// character. Offset 0 has nothing before it to step over, so it passes by itself.
bool on_boundary(std::string_view text, std::size_t at) {
  return at == 0 || text::next_char(text, text::prev_char(text, at)) == at;
}
#endif

}  // namespace

// In "=A1+" at caret 4 the text before ends in "+" and nothing follows, so a reference may stand
// there. In "=SUM(A1" at caret 7 the "1" before the caret refuses it.
bool is_insertable_at(std::string_view text, std::size_t caret) {
  // Caret 0 lies ahead of the "=", outside the formula. The upper bound also keeps substr below
  // from throwing.
  if (text.empty() || text.front() != '=' || caret == 0 || caret > text.size()) return false;
  const std::string_view before = text::trim_white_space(text.substr(0, caret));
  if (before.empty() || kBeforeReference.find(before.back()) == std::string_view::npos) {
    return false;
  }
  // An operand right after the caret would fuse with the reference: B3 put into "=1+2" at caret 3
  // would read "=1+B32".
  const std::string_view after = text::trim_white_space(text.substr(caret));
  return after.empty() || after.front() == ',' || after.front() == ')';
}

// Sorting rows and columns separately makes the text independent of the direction pointed in:
// anchor C1 with current A3 gives top 0, bottom 2, left 0, right 2, hence "A1:C3".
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
      // Rows count from 0 but are written from 1, so a lone row 2 reads "3:3". The sum is taken in
      // 64 bits so that the largest row value cannot wrap to 0.
      return std::to_string(std::uint64_t{top} + 1) + ":" +
             std::to_string(std::uint64_t{bottom} + 1);
  }
  return {};
}

void EditSession::assert_invariants() const {
  assert(caret_ <= text_.size());
  assert(on_boundary(text_, caret_));
  if (pointing_) {
    assert(pointing_->start <= pointing_->end && pointing_->end == caret_);
    // Any change to the text inside the range must therefore end pointing or go through
    // rewrite_pointing_text.
    assert(text_.compare(pointing_->start, pointing_->end - pointing_->start,
                         pointing_text(*pointing_)) == 0);
  }
  if (completion_) {
    assert(!completion_->items.empty() && completion_->selected < completion_->items.size());
    assert(completion_->start <= completion_->end && completion_->end <= text_.size());
  }
  assert(completions_ == Completions::Offered || (!completion_ && !signature_));
}

// ---- starting and ending ----

void EditSession::begin(std::string text, std::size_t caret, Completions completions) {
  text_ = std::move(text);
  caret_ = caret;
  completions_ = completions;
  pointing_.reset();
  completion_.reset();
  signature_.reset();
  // Must come last: it reads the new text, caret and mode, and its closing assertions would fail
  // on a pointed range left from the previous line.
  refresh_completions();
}

void EditSession::clear() {
  begin(std::string(), 0, Completions::None);
  // begin with None returns from the refresh without touching the cached reading, so it is dropped
  // here.
  marks_.reset();
}

// ---- text and caret ----

void EditSession::insert(char32_t c) {
  // Ends pointing before the caret moves off the reference's end. Typing "+" after a pointed "=B3"
  // thus leaves B3 as plain text, and the next arrow can start another reference.
  pointing_.reset();
  std::string bytes;
  text::append_utf8(bytes, c);
  text_.insert(caret_, bytes);
  caret_ += bytes.size();
  refresh_completions();
}

// At the end of the text nothing is erased, but pointing still ends and completions are still
// recomputed.
void EditSession::delete_at_caret() {
  pointing_.reset();
  if (caret_ < text_.size()) {
    text_.erase(caret_, text::next_char(text_, caret_) - caret_);
    // Invalid bytes on either side may have joined into one character.
    caret_ = text::boundary_at_or_before(text_, caret_);
  }
  refresh_completions();
}

void EditSession::backspace() {
  pointing_.reset();
  if (caret_ > 0) {
    const std::size_t start = text::prev_char(text_, caret_);
    text_.erase(start, caret_ - start);
    // Erasing "x" between the stray bytes E2 82 and AC leaves E2 82 AC, a single character; start
    // is 2, inside it, so the caret drops back to 0.
    caret_ = text::boundary_at_or_before(text_, start);
  }
  refresh_completions();
}

void EditSession::caret_left() {
  pointing_.reset();
  caret_ = text::prev_char(text_, caret_);
  refresh_completions();
}

void EditSession::caret_right() {
  pointing_.reset();
  if (caret_ < text_.size()) caret_ = text::next_char(text_, caret_);
  refresh_completions();
}

void EditSession::caret_to(std::size_t at) {
  pointing_.reset();
  caret_ = std::min(at, text_.size());
  refresh_completions();
}

// ---- pointing ----

void EditSession::start_pointing(Position target) {
  // Relies on point_at having checked that a reference may stand here. With "=1+" and B3 the range
  // becomes 3 to 5 and the caret 5.
  const std::string text = korel_core::a1::cell_id(target);
  const std::size_t start = caret_;
  text_.insert(start, text);
  caret_ = start + text.size();
  pointing_ = PointingState{start, caret_, target, target, PointingKind::Cell};
  refresh_completions();
}

bool EditSession::point_at(Position target) {
  if (!pointing_) {
    if (!is_insertable_at(text_, caret_)) return false;
    start_pointing(target);
    return true;
  }
  // Both corners move, so a pointed A1:C3 or B:B shrinks to the one new cell. The position is not
  // tested again, because the caret now follows the reference itself and is_insertable_at would
  // refuse it.
  pointing_->anchor = pointing_->current = target;
  pointing_->kind = PointingKind::Cell;
  rewrite_pointing_text();
  return true;
}

bool EditSession::point_at_line(Position corner, PointingKind kind) {
  std::size_t at = caret_;
  if (pointing_) {
    at = pointing_->start;
    text_.erase(at, pointing_->end - at);
    caret_ = at;
  } else if (!is_insertable_at(text_, caret_)) {
    return false;
  }
  // Starts as an empty range at `at`, which the rewrite then fills, so a first reference and a
  // replacement share one path. Replacing A1 in "=A1" by column B goes through "=" to "=B:B",
  // caret 4.
  pointing_ = PointingState{at, at, corner, corner, kind};
  rewrite_pointing_text();
  return true;
}

// The anchor and the kind stay, so B:B extended to column D becomes B:D.
void EditSession::extend_pointing_to(Position target) {
  if (!pointing_) return;
  pointing_->current = target;
  rewrite_pointing_text();
}

// Needs a pointed reference; its callers see to that. The new text may differ in length, so the
// end is derived again: A1 growing to A1:C3 from start 1 moves the end from 3 to 6.
void EditSession::rewrite_pointing_text() {
  const std::string text = pointing_text(*pointing_);
  text_.replace(pointing_->start, pointing_->end - pointing_->start, text);
  pointing_->end = pointing_->start + text.size();
  caret_ = pointing_->end;
  refresh_completions();
}

// ---- completion ----

const korel_core::MarkedFormula* EditSession::marks() const {
  if (!marks_) marks_.emplace(Marks{});  // an empty text's reading: none
  if (marks_->text != text_) {
    marks_->text = text_;
    marks_->formula = korel_core::lexer::mark_formula(text_, marks_->marks);
  }
  // The pointer leads into the cache: a later reading after a text change overwrites what it
  // shows, and clear() ends its life.
  return marks_->formula ? &marks_->marks : nullptr;
}

void EditSession::refresh_completions() {
  if (completions_ == Completions::None) {
    completion_.reset();
    signature_.reset();
    assert_invariants();
    return;
  }
  // Completion and help read the text around the caret only, from the
  // reading the drawing shares: one lexing per change, however long the text.
  const korel_core::MarkedFormula* marks = this->marks();
  korel_core::CompletionList list =
      marks ? korel_core::complete::complete_inner(text_, *marks, caret_, {}, registry_.get())
            : korel_core::complete::complete_inner(text_, caret_, {}, registry_.get());
  // An empty range means there is no typed text to replace, so no list is shown even if there are
  // candidates.
  if (list.start < list.end && !list.items.empty()) {
    AutocompleteState next{std::move(list.items), static_cast<std::size_t>(list.start),
                           static_cast<std::size_t>(list.end), 0, false};
    if (completion_ && completion_->navigated) {
      // Index 4 in a new list of three becomes 2. Without navigation the selection starts again at
      // the first item.
      next.selected = std::min(completion_->selected, next.items.size() - 1);
      next.navigated = true;
    }
    completion_ = std::move(next);
  } else {
    completion_.reset();
  }
  signature_ = help_at(text_, marks, caret_);
  assert_invariants();
}

void EditSession::stop_completions() {
  // Set before the refresh so that it takes the clearing branch; only another begin can offer
  // completions again.
  completions_ = Completions::None;
  refresh_completions();
}

void EditSession::show_completions(AutocompleteState list) {
  // Lasts until the next refresh_completions, which replaces or drops it.
  completion_ = std::move(list);
  assert_invariants();
}

void EditSession::show_signature(korel_core::SignatureHelp help) {
  signature_ = std::move(help);
  assert_invariants();
}

bool EditSession::accept_completion() {
  // Taken out first, so the list is closed on every path while `item` below still refers to live
  // storage.
  std::optional<AutocompleteState> state = std::exchange(completion_, std::nullopt);
  if (!state) return false;
  const korel_core::CompletionItem& item = state->items[state->selected];
  std::string text = item.insert_text;
  // With the range 1 to 3 in "=su", the candidate SUM gives "=SUM(" and caret 5, inside the call,
  // where its parameter help applies.
  if (item.kind == korel_core::CompletionKind::Function && text.find('(') == std::string::npos) {
    text += '(';
  }
  // The replaced text may hold the pointed reference, which then is gone.
  pointing_.reset();
  text_.replace(state->start, state->end - state->start, text);
  caret_ = state->start + text.size();
  // Only the help is recomputed, since a full refresh could open a list again on the text just
  // accepted. marks() must run after the replacement to read the new text.
  signature_ = help_at(text_, marks(), caret_);
  assert_invariants();
  return true;
}

void EditSession::step_completion(bool down) {
  if (!completion_) return;
  AutocompleteState& list = *completion_;
  const std::size_t size = list.items.size();
  // Adding size before subtracting keeps the unsigned index from going below zero: up from 0 in a
  // list of three gives (0 + 3 - 1) % 3 = 2.
  list.selected = down ? (list.selected + 1) % size : (list.selected + size - 1) % size;
  list.navigated = true;
  assert_invariants();
}

void EditSession::select_completion(std::size_t index) {
  if (!completion_) return;
  // The index is not clamped, so the caller must pass one below the number of items.
  completion_->selected = index;
  completion_->navigated = true;
  assert_invariants();
}

}  // namespace tabrin::app
