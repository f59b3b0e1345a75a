// The key map of insert mode: a flat table with no counts or prefixes. While
// the completion list shows, a few keys work the list first; arrows point at
// cells while a formula can take a reference there and move the caret
// otherwise; every other key ends the pointed reference before it acts, so
// the next arrow starts a new one.
#include <tui/event.hpp>

#include "ui/keys.hpp"

namespace tabrin::ui {
namespace {

using term::Key;
using term::KeyCode;
using term::Mod;

bool shift(const Key& key) {
  return term::has(key.mods, Mod::Shift);
}

void step_selection(AutocompleteState& list, bool down) {
  const std::size_t size = list.items.size();
  if (size == 0) return;
  list.selected = down ? (list.selected + 1) % size : (list.selected + size - 1) % size;
  list.navigated = true;
}

/// Left and Right point when they can, else move the caret; Up and Down
/// only point.
bool arrow(App& app, const Key& key) {
  std::int32_t row = 0;
  std::int32_t col = 0;
  switch (key.code) {
    case KeyCode::Left:
      col = -1;
      break;
    case KeyCode::Right:
      col = +1;
      break;
    case KeyCode::Up:
      row = -1;
      break;
    case KeyCode::Down:
      row = +1;
      break;
    default:
      return false;
  }
  if (app.try_pointing_arrow(row, col, shift(key))) return true;
  if (col < 0) app.edit_move_left();
  if (col > 0) app.edit_move_right();
  return true;
}

/// The keys the completion list takes; false passes the key on.
bool list_key(App& app, AutocompleteState& list, const Key& key) {
  const bool up = key.code == KeyCode::Up || is_ctrl(key, U'p');
  const bool down = key.code == KeyCode::Down || is_ctrl(key, U'n');
  if (up || down) {
    step_selection(list, down);
    return true;
  }
  if (key.code == KeyCode::Tab || is_ctrl(key, U'y')) {
    app.autocomplete_accept();
    return true;
  }
  if (key.code == KeyCode::Enter && list.navigated) {
    app.autocomplete_accept();
    return true;
  }
  if (key.code == KeyCode::Esc || is_ctrl(key, U'e')) {
    app.autocomplete_dismiss();
    return true;
  }
  return false;
}

void caret_to(App& app, std::size_t at) {
  app.caret = at;
  app.refresh_completions();
}

void editing_key(App& app, const Key& key) {
  app.pointing.reset();
  switch (key.code) {
    case KeyCode::Char:
      app.edit_insert(key.ch);
      break;
    case KeyCode::Backspace:
      app.edit_backspace();
      break;
    case KeyCode::Delete:
      app.edit_delete();
      break;
    case KeyCode::Home:
      caret_to(app, 0);
      break;
    case KeyCode::End:
      caret_to(app, app.edit_buffer.size());
      break;
    case KeyCode::Enter:
      app.confirm_edit_advancing(+1, 0);
      break;
    case KeyCode::Tab:
      app.confirm_edit_advancing(0, shift(key) ? -1 : +1);
      break;
    case KeyCode::BackTab:
      app.confirm_edit_advancing(0, -1);
      break;
    case KeyCode::Esc:
      app.cancel_edit();
      break;
    default:
      break;
  }
}

}  // namespace

KeyOutcome insert_key(App& app, const Key& key) {
  if (app.autocomplete && list_key(app, *app.autocomplete, key)) return KeyOutcome::Continue;
  if (arrow(app, key)) return KeyOutcome::Continue;
  editing_key(app, key);
  return KeyOutcome::Continue;
}

}  // namespace tabrin::ui
