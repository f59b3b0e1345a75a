// The key map of insert mode: one table with no counts or prefixes. While
// the completion list shows, its keys come first; arrows point at cells
// while a formula can take a reference there and move the caret otherwise;
// every other key ends the pointed reference before it acts, so the next
// arrow starts a new one.
#include "ui/keymap.hpp"
#include "ui/keys.hpp"

namespace tabrin::ui {
namespace {

using term::KeyCode;
using C = CtrlRule;
using S = ShiftRule;
using R = CountRule;
using St = Stage;
using A = KeyAction;

// Ctrl is ignored, and so is Shift unless a row names a rule; the Tab rows use that to tell Tab
// from Shift-Tab.
constexpr KeyMatch named(KeyCode code, S shift = S::Any) {
  return KeyMatch{code, 0, 0, C::Any, shift};
}
constexpr KeyMatch ctrl(char32_t c) {
  return KeyMatch{KeyCode::Char, c, 0, C::With, S::Any};
}
constexpr KeyMatch any_char() {
  return KeyMatch{KeyCode::Char, 0, 0, C::Any, S::Any};
}

template <bool Down>
void choose(app::App& app, const KeyArgs&) {
  app.edit_session().step_completion(Down);
}
void accept(app::App& app, const KeyArgs&) {
  app.edit_session().accept_completion();
}
void dismiss(app::App& app, const KeyArgs&) {
  app.edit_session().dismiss_completion();
}
// Guard of the Enter row in the List stage. With no list, or a list whose navigated flag is unset,
// it answers false, so Enter falls through to the Edit stage and writes the cell instead of taking
// a candidate.
bool list_navigated(const app::App& app) {
  return app.edit_session().completion() && app.edit_session().completion()->navigated;
}

/// Left and Right point when they can, else move the caret; Up and Down
/// only point.
template <std::int32_t Rows, std::int32_t Cols>
void point_or_caret(app::App& app, const KeyArgs& k) {
  // A true result means the arrow was spent on pointing, so the caret must stay where it is.
  if (app.try_pointing_arrow(Rows, Cols, term::has(k.key.mods, term::Mod::Shift))) return;
  // Up and Down are instantiated with Cols 0, so both tests fail and a refused arrow does nothing;
  // Left has -1 and reaches caret_left().
  if (Cols < 0) app.edit_session().caret_left();
  if (Cols > 0) app.edit_session().caret_right();
}

void insert_character(app::App& app, const KeyArgs& k) {
  app.edit_session().insert(k.key.ch);
}
void backspace(app::App& app, const KeyArgs&) {
  app.edit_session().backspace();
}
void delete_at_caret(app::App& app, const KeyArgs&) {
  app.edit_session().delete_at_caret();
}
void caret_home(app::App& app, const KeyArgs&) {
  app.edit_session().caret_to(0);
}
void caret_end(app::App& app, const KeyArgs&) {
  // The size is the offset just past the text, so the caret lands behind it; for an empty text
  // that equals the 0 of caret_home.
  app.edit_session().caret_to(app.edit_session().text().size());
}
template <std::int32_t Rows, std::int32_t Cols>
void confirm(app::App& app, const KeyArgs&) {
  app.confirm_edit_advancing(Rows, Cols);
}
void cancel(app::App& app, const KeyArgs&) {
  app.cancel_edit();
}

// Up, Down, Tab, Enter and Esc stand in more than one stage, and the order in insert_key decides
// which row wins. The rows are Kept because this mode collects no count. In the guarded Enter row,
// nullopt fills the operator motion slot that precedes the guard.
constexpr Binding kInsert[] = {
    {"Up", named(KeyCode::Up), St::List, A::ChoosePrevious, R::Kept, choose<false>},
    {"Ctrl-p", ctrl(U'p'), St::List, A::ChoosePrevious, R::Kept, choose<false>},
    {"Down", named(KeyCode::Down), St::List, A::ChooseNext, R::Kept, choose<true>},
    {"Ctrl-n", ctrl(U'n'), St::List, A::ChooseNext, R::Kept, choose<true>},
    {"Tab", named(KeyCode::Tab), St::List, A::TakeCandidate, R::Kept, accept},
    {"Ctrl-y", ctrl(U'y'), St::List, A::TakeCandidate, R::Kept, accept},
    {"Enter", named(KeyCode::Enter), St::List, A::TakeCandidate, R::Kept, accept, std::nullopt,
     list_navigated},
    {"Esc", named(KeyCode::Esc), St::List, A::CloseList, R::Kept, dismiss},
    {"Ctrl-e", ctrl(U'e'), St::List, A::CloseList, R::Kept, dismiss},

    {"Left", named(KeyCode::Left), St::Point, A::PointOrCaretLeft, R::Kept, point_or_caret<0, -1>},
    {"Right", named(KeyCode::Right), St::Point, A::PointOrCaretRight, R::Kept,
     point_or_caret<0, +1>},
    {"Up", named(KeyCode::Up), St::Point, A::PointUp, R::Kept, point_or_caret<-1, 0>},
    {"Down", named(KeyCode::Down), St::Point, A::PointDown, R::Kept, point_or_caret<+1, 0>},

    {"characters", any_char(), St::Edit, A::InsertCharacter, R::Kept, insert_character},
    {"Backspace", named(KeyCode::Backspace), St::Edit, A::DeleteBeforeCaret, R::Kept, backspace},
    {"Delete", named(KeyCode::Delete), St::Edit, A::DeleteAtCaret, R::Kept, delete_at_caret},
    {"Home", named(KeyCode::Home), St::Edit, A::CaretToStart, R::Kept, caret_home},
    {"End", named(KeyCode::End), St::Edit, A::CaretToEnd, R::Kept, caret_end},
    {"Enter", named(KeyCode::Enter), St::Edit, A::WriteAndMoveDown, R::Kept, confirm<+1, 0>},
    {"Tab", named(KeyCode::Tab, S::Without), St::Edit, A::WriteAndMoveRight, R::Kept,
     confirm<0, +1>},
    {"Shift-Tab", named(KeyCode::Tab, S::With), St::Edit, A::WriteAndMoveLeft, R::Kept,
     confirm<0, -1>},
    {"Shift-Tab", named(KeyCode::BackTab), St::Edit, A::WriteAndMoveLeft, R::Kept, confirm<0, -1>},
    {"Esc", named(KeyCode::Esc), St::Edit, A::CancelEdit, R::Kept, cancel},
};

}  // namespace

std::span<const Binding> insert_bindings() {
  return kInsert;
}

KeyOutcome insert_key(app::App& app, const term::Key& key) {
  // Both stages return before end_pointing() below, so a second arrow can go on with the reference
  // the first one started.
  for (const Stage stage : {Stage::List, Stage::Point}) {
    // Without a list its rows must not match, or Esc would be spent on dismissing nothing instead
    // of cancelling the edit.
    if (stage == Stage::List && !app.edit_session().completion()) continue;
    if (const Binding* b = find_binding(kInsert, stage, app, key)) {
      run_binding(app, *b, key);
      return KeyOutcome::Continue;
    }
  }
  // Runs before the lookup, so the reference is ended before a typed character or a confirm acts
  // on the text, and also when the key has no Edit row.
  app.edit_session().end_pointing();
  if (const Binding* b = find_binding(kInsert, Stage::Edit, app, key)) run_binding(app, *b, key);
  return KeyOutcome::Continue;
}

}  // namespace tabrin::ui
