// The key maps of the three prompts, the colour picker and the patch view,
// and the Dispatch that plugs every key map into the event loop. None of
// these maps knows counts or prefixes, and none looks at the modifiers.
//
// A `!` command runs on the loop's thread, and raw mode has turned off the
// terminal's own interrupt: without a cancellation a command that never
// ends would freeze the editor for good. So while it runs, the terminal's
// input is read through the loop's own reader: a Ctrl-C ends the command's
// whole process group, and every other key stays, in order, for the loop
// to handle once the output is pasted. A termination signal ends the
// command too: the signal stays on its pipe, so once the command is gone
// the loop ends the editor as it always does, restoring the terminal.
#include <algorithm>
#include <csignal>
#include <system_error>
#include <term/reader.hpp>
#include <vector>

#include "ui/keymap.hpp"
#include "ui/keys.hpp"

namespace tabrin::ui {
namespace {

using term::Key;
using term::KeyCode;

bool is_ctrl_c(const Key& key) {
  return key.code == KeyCode::Char && (key.ch == U'c' || key.ch == U'C') &&
         term::has(key.mods, term::Mod::Ctrl);
}

/// Whether what waits on the reader's input holds a Ctrl-C. The end of the
/// input, or an error other than a descriptor with nothing to read, also
/// answers true: nothing could be read there again, and the run should not
/// outlive its terminal.
bool read_ctrl_c(term::EventReader& reader) {
  auto dropped = reader.take_input(is_ctrl_c);
  if (dropped) return *dropped;
  return dropped.error().code != std::errc::resource_unavailable_try_again;
}

}  // namespace

namespace {

using C = CtrlRule;
using S = ShiftRule;
using R = CountRule;
using St = Stage;
using A = KeyAction;

constexpr KeyMatch named(KeyCode code) {
  return KeyMatch{code, 0, 0, C::Any, S::Any};
}
constexpr KeyMatch any_mods(char32_t c) {
  return KeyMatch{KeyCode::Char, c, 0, C::Any, S::Any};
}
constexpr KeyMatch any_char() {
  return KeyMatch{KeyCode::Char, 0, 0, C::Any, S::Any};
}

// ---- the prompts ----

void insert_character(app::App& app, const KeyArgs& k) {
  app.edit_session().insert(k.key.ch);
}
void backspace(app::App& app, const KeyArgs&) {
  app.prompt_backspace();
}
void delete_at_caret(app::App& app, const KeyArgs&) {
  app.edit_session().delete_at_caret();
}
void caret_left(app::App& app, const KeyArgs&) {
  app.edit_session().caret_left();
}
void caret_right(app::App& app, const KeyArgs&) {
  app.edit_session().caret_right();
}
void caret_home(app::App& app, const KeyArgs&) {
  app.edit_session().caret_to(0);
}
void caret_end(app::App& app, const KeyArgs&) {
  app.edit_session().caret_to(app.edit_session().text().size());
}
void run_line(app::App& app, const KeyArgs& k) {
  const app::CommandOutcome outcome =
      app.submit_prompt(k.interrupt ? *k.interrupt : app::shell::Cancel{});
  if (outcome != app::CommandOutcome::Stay && k.outcome) *k.outcome = KeyOutcome::Quit;
}
void leave(app::App& app, const KeyArgs&) {
  app.leave_prompt();
}

constexpr Binding kPrompt[] = {
    {"characters", any_char(), St::Edit, A::InsertCharacter, R::Kept, insert_character},
    {"Backspace", named(KeyCode::Backspace), St::Edit, A::DeleteBeforeCaret, R::Kept, backspace},
    {"Delete", named(KeyCode::Delete), St::Edit, A::DeleteAtCaret, R::Kept, delete_at_caret},
    {"Left", named(KeyCode::Left), St::Edit, A::CaretLeft, R::Kept, caret_left},
    {"Right", named(KeyCode::Right), St::Edit, A::CaretRight, R::Kept, caret_right},
    {"Home", named(KeyCode::Home), St::Edit, A::CaretToStart, R::Kept, caret_home},
    {"End", named(KeyCode::End), St::Edit, A::CaretToEnd, R::Kept, caret_end},
    {"Enter", named(KeyCode::Enter), St::Edit, A::RunLine, R::Kept, run_line},
    {"Esc", named(KeyCode::Esc), St::Edit, A::LeavePrompt, R::Kept, leave},
};

// ---- the colour picker ----

void apply_picker(app::App& app, const KeyArgs&) {
  app.apply_color_picker();
}
void close_picker(app::App& app, const KeyArgs&) {
  app.close_color_picker();
}
void hex_backspace(app::App& app, const KeyArgs&) {
  app.color_picker_hex_backspace();
}
void toggle_hex(app::App& app, const KeyArgs&) {
  app.color_picker_toggle_hex();
}
void hex_input(app::App& app, const KeyArgs& k) {
  app.color_picker_hex_input(k.key.ch);
}
template <int Step>
void swatch(app::App& app, const KeyArgs&) {
  app.color_picker_move(Step);
}
bool typing_hex(const app::App& app) {
  return app.picker() && app.picker()->hex.has_value();
}

constexpr Binding kPicker[] = {
    {"Enter", named(KeyCode::Enter), St::Edit, A::ApplyColour, R::Kept, apply_picker},
    {"Esc", named(KeyCode::Esc), St::Edit, A::ClosePicker, R::Kept, close_picker},
    {"Backspace", named(KeyCode::Backspace), St::Edit, A::HexBackspace, R::Kept, hex_backspace,
     std::nullopt, typing_hex},
    {"?", any_mods(U'?'), St::Edit, A::ToggleHex, R::Kept, toggle_hex},
    {"characters", any_char(), St::Hex, A::HexInput, R::Kept, hex_input},
    {"y", any_mods(U'y'), St::Swatches, A::ApplyColour, R::Kept, apply_picker},
    {"q", any_mods(U'q'), St::Swatches, A::ClosePicker, R::Kept, close_picker},
    {"h", any_mods(U'h'), St::Swatches, A::PreviousSwatch, R::Kept, swatch<-1>},
    {"l", any_mods(U'l'), St::Swatches, A::NextSwatch, R::Kept, swatch<+1>},
    {"k", any_mods(U'k'), St::Swatches, A::SwatchRowUp, R::Kept, swatch<-4>},
    {"j", any_mods(U'j'), St::Swatches, A::SwatchRowDown, R::Kept, swatch<+4>},
};

// ---- the patch view ----

template <int Step>
void scroll_patch(app::App& app, const KeyArgs&) {
  app.scroll_patch_view(Step);
}
template <bool Last>
void patch_to_end(app::App& app, const KeyArgs&) {
  app.patch_view_to_end(Last);
}
void close_patch(app::App& app, const KeyArgs&) {
  app.close_patch_view();
}

constexpr Binding kPatch[] = {
    {"Esc", named(KeyCode::Esc), St::Edit, A::ClosePatchView, R::Kept, close_patch},
    {"q", any_mods(U'q'), St::Edit, A::ClosePatchView, R::Kept, close_patch},
    {"Up", named(KeyCode::Up), St::Edit, A::ScrollUp, R::Kept, scroll_patch<-1>},
    {"k", any_mods(U'k'), St::Edit, A::ScrollUp, R::Kept, scroll_patch<-1>},
    {"Down", named(KeyCode::Down), St::Edit, A::ScrollDown, R::Kept, scroll_patch<+1>},
    {"j", any_mods(U'j'), St::Edit, A::ScrollDown, R::Kept, scroll_patch<+1>},
    {"g", any_mods(U'g'), St::Edit, A::ToFirstLine, R::Kept, patch_to_end<false>},
    {"G", any_mods(U'G'), St::Edit, A::ToLastLine, R::Kept, patch_to_end<true>},
};

}  // namespace

std::span<const Binding> prompt_bindings() {
  return kPrompt;
}
std::span<const Binding> picker_bindings() {
  return kPicker;
}
std::span<const Binding> patch_bindings() {
  return kPatch;
}

KeyOutcome prompt_key(app::App& app, const Key& key, const app::shell::Cancel& interrupt) {
  KeyOutcome outcome = KeyOutcome::Continue;
  if (const Binding* b = find_binding(kPrompt, Stage::Edit, app, key)) {
    b->run(app, KeyArgs{key, 1, std::nullopt, &interrupt, &outcome});
  }
  return outcome;
}

KeyOutcome picker_key(app::App& app, const Key& key) {
  if (!app.picker()) return KeyOutcome::Continue;
  const Stage second = typing_hex(app) ? Stage::Hex : Stage::Swatches;
  for (const Stage stage : {Stage::Edit, second}) {
    if (const Binding* b = find_binding(kPicker, stage, app, key)) {
      run_binding(app, *b, key);
      break;
    }
  }
  return KeyOutcome::Continue;
}

KeyOutcome patch_key(app::App& app, const Key& key) {
  if (const Binding* b = find_binding(kPatch, Stage::Edit, app, key)) run_binding(app, *b, key);
  return KeyOutcome::Continue;
}

app::shell::Cancel ctrl_c_cancel(term::EventReader* reader) {
  if (reader == nullptr) return {};
  return app::shell::Cancel{reader->input_fd(), [reader] { return read_ctrl_c(*reader); }};
}

app::shell::Cancel shell_cancel(term::EventReader* reader, term::SignalPipe* signals) {
  app::shell::Cancel cancel = ctrl_c_cancel(reader);
  if (signals == nullptr) return cancel;
  cancel.stop_fd = signals->fd();
  cancel.stop_requested = [signals] {
    const std::vector<int>& pending = signals->pending();
    return std::any_of(pending.begin(), pending.end(), term::ends_program);
  };
  return cancel;
}

Dispatch key_dispatch(term::EventReader* reader, term::SignalPipe* signals) {
  Dispatch dispatch;
  dispatch.normal_visual = normal_visual_key;
  dispatch.insert = insert_key;
  dispatch.prompt = [reader, signals](app::App& app, const Key& key) {
    const bool runs_shell = key.code == KeyCode::Enter && app.mode().is(app::ModeKind::Shell);
    return prompt_key(app, key, runs_shell ? shell_cancel(reader, signals) : app::shell::Cancel{});
  };
  dispatch.picker = picker_key;
  dispatch.patch = patch_key;
  return dispatch;
}

}  // namespace tabrin::ui
