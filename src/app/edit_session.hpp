// EditSession: the line being edited, in insert mode or at a prompt, with
// its caret, the reference being pointed at and the completions offered. It
// owns what holds between any two of its operations, and asserts it at the
// end of each: the caret inside the text on a character boundary; a pointed
// reference's text standing in the buffer where its range says, the caret
// right after it; a completion list non-empty, its selection one of its
// items and its range inside the text; no completions on a line that does
// not offer them. The App decides when an edit starts and ends; every
// change of the text goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <korel_core/a1.hpp>
#include <korel_core/complete.hpp>
#include <korel_core/custom.hpp>
#include <korel_core/lexer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabrin::app {

using korel_core::Position;

enum class PointingKind : std::uint8_t { Cell, Column, Row };

/// The reference being pointed at in a formula being typed: the byte range
/// of its text in the edit buffer and the two corners it spans.
struct PointingState {
  std::size_t start = 0;
  std::size_t end = 0;  ///< exclusive
  Position anchor;
  Position current;
  PointingKind kind = PointingKind::Cell;
  friend bool operator==(const PointingState&, const PointingState&) = default;
};

/// The completion candidates shown while a formula is typed.
struct AutocompleteState {
  std::vector<korel_core::CompletionItem> items;
  std::size_t start = 0;  ///< the byte range the candidates replace
  std::size_t end = 0;
  std::size_t selected = 0;
  bool navigated = false;  ///< the user moved the selection
};

/// Whether a line offers completions: an insert-mode edit does, a prompt's
/// line does not.
enum class Completions : std::uint8_t { Offered, None };

/// Whether a cell reference may be inserted at byte `caret` of a formula:
/// after an operator, "(" , "," or "=", and before the end, "," or ")".
bool is_insertable_at(std::string_view text, std::size_t caret);

/// The text of a pointed reference: B3, A1:C3, B:D or 3:7, always relative.
std::string pointing_text(const PointingState& pointing);

class EditSession {
 public:
  /// An empty line offering nothing; `registry` holds the functions an
  /// insert-mode edit completes.
  explicit EditSession(std::shared_ptr<const korel_core::Registry> registry = {})
      : registry_(std::move(registry)) {}

  // ---- what the screen reads ----

  const std::string& text() const { return text_; }
  /// A byte offset into text, on a character boundary.
  std::size_t caret() const { return caret_; }
  const std::optional<PointingState>& pointing() const { return pointing_; }
  const std::optional<AutocompleteState>& completion() const { return completion_; }
  /// The parameter help for the function the caret is in.
  const std::optional<korel_core::SignatureHelp>& signature() const { return signature_; }
  /// The text as the lexer reads it, read once per change of it and shared
  /// by completion and the drawing; none when it is no formula or too long
  /// to mark (lexer::mark_formula).
  const korel_core::MarkedFormula* marks() const;
  /// The functions completion offers.
  const std::shared_ptr<const korel_core::Registry>& registry() const { return registry_; }

  // ---- starting and ending ----

  /// A new line holding `text`, the caret at byte `caret` (a character
  /// boundary, at most the text's size); nothing pointed at, and the
  /// completions for the caret when the line offers them.
  void begin(std::string text, std::size_t caret, Completions completions);
  /// An empty line offering nothing: a prompt's, or none after an edit.
  void clear();

  // ---- text and caret ----

  /// Each of these ends pointing first: only the pointing operations keep a
  /// pointed reference, and they put the caret after it.
  void insert(char32_t c);
  void delete_at_caret();
  void backspace();
  void caret_left();
  void caret_right();
  /// The caret to byte `at` (a character boundary), at most the text's end.
  void caret_to(std::size_t at);

  // ---- pointing ----

  /// Points at the cell: in place of the reference pointed at, else a new
  /// reference inserted at the caret where one may stand; false, nothing
  /// changed, where none may.
  bool point_at(Position target);
  /// Points at a whole column or row from `corner` the same way.
  bool point_at_line(Position corner, PointingKind kind);
  /// Moves the far corner of the reference pointed at; nothing without one.
  void extend_pointing_to(Position target);
  /// Ends the pointed reference, so the next arrow starts a new one.
  void end_pointing() { pointing_.reset(); }

  // ---- completion ----

  /// Recomputes the list and the help for the caret when the line offers
  /// completions; a navigated selection stays on its index, within the list.
  void refresh_completions();
  /// The list to show: non-empty, its selection one of its items, its range
  /// inside the text; a line offering no completions shows none.
  void show_completions(AutocompleteState list);
  void show_signature(korel_core::SignatureHelp help);
  /// Puts the selected candidate into the buffer, ending pointing and the
  /// list; false without a list.
  bool accept_completion();
  /// Moves the selection down or up one, wrapping.
  void step_completion(bool down);
  /// The candidate at `index` of the list selected, as navigated.
  void select_completion(std::size_t index);
  void dismiss_completion() { completion_.reset(); }
  /// The line offers no completions from now on; the list and help go.
  void stop_completions();

 private:
  /// Starts pointing at `target`, inserting its reference at the caret.
  void start_pointing(Position target);
  /// Writes the pointed reference's text over its range, the caret after it.
  void rewrite_pointing_text();
  void assert_invariants() const;

  std::string text_;
  std::size_t caret_ = 0;
  std::optional<PointingState> pointing_;
  std::optional<AutocompleteState> completion_;
  std::optional<korel_core::SignatureHelp> signature_;
  Completions completions_ = Completions::None;
  std::shared_ptr<const korel_core::Registry> registry_;
  /// marks' reading with the text it was made from: keyed by the text
  /// itself, so no change of the text can leave it stale. Kept through an
  /// edit, its memory is reused from one change to the next.
  struct Marks {
    std::string text;
    korel_core::MarkedFormula marks;
    bool formula = false;  ///< whether `marks` holds a reading
  };
  mutable std::optional<Marks> marks_;
};

}  // namespace tabrin::app
