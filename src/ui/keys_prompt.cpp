// The key maps of the three prompts, the colour picker and the patch view,
// and the Dispatch that plugs every key map into the event loop. None of
// these maps knows counts or prefixes, and none looks at the modifiers.
//
// A `!` command runs on the loop's thread, and raw mode has turned off the
// terminal's own interrupt: without a cancellation a command that never
// ends would freeze the editor for good. So while it runs, the terminal's
// input is watched for Ctrl-C, and a Ctrl-C ends the command's whole
// process group. A termination signal ends it too: the signal stays on its
// pipe, so once the command is gone the loop ends the editor as it always
// does, restoring the terminal.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <tui/decoder.hpp>
#include <variant>
#include <vector>

#include "ui/keys.hpp"

namespace tabrin::ui {
namespace {

using term::Key;
using term::KeyCode;

void leave_prompt(App& app) {
  app.mode = Mode::of(ModeKind::Normal);
  app.edit_buffer.clear();
  app.caret = 0;
  app.prompt_visual.reset();
}

KeyOutcome run_line(App& app, const shell::Cancel& interrupt) {
  switch (app.mode.kind) {
    case ModeKind::Command: {
      const CommandOutcome outcome = app.run_command();
      app.prompt_visual.reset();
      return outcome == CommandOutcome::Stay ? KeyOutcome::Continue : KeyOutcome::Quit;
    }
    case ModeKind::Shell:
      app.shell_cancel = interrupt;
      app.run_shell();
      break;
    case ModeKind::Search:
      app.commit_search(app.mode.search);
      break;
    default:
      break;
  }
  return KeyOutcome::Continue;
}

bool is_ctrl_c(const term::Event& event) {
  const Key* key = std::get_if<Key>(&event);
  return key && key->code == KeyCode::Char && (key->ch == U'c' || key->ch == U'C') &&
         term::has(key->mods, term::Mod::Ctrl);
}

/// Reads what is waiting on `fd` and answers whether it holds a Ctrl-C.
/// The end of the input, or an error other than an interruption, also
/// answers true: nothing could be read there again, and the run should not
/// outlive its terminal.
bool read_ctrl_c(int fd, term::Decoder& decoder) {
  char bytes[256];
  const ssize_t got = ::read(fd, bytes, sizeof bytes);
  if (got < 0) return errno != EINTR && errno != EAGAIN;
  if (got == 0) return true;
  std::vector<term::Event> events =
      decoder.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
  decoder.flush_pending(events);
  for (const term::Event& event : events) {
    if (is_ctrl_c(event)) return true;
  }
  return false;
}

}  // namespace

KeyOutcome prompt_key(App& app, const Key& key, const shell::Cancel& interrupt) {
  switch (key.code) {
    case KeyCode::Char:
      app.edit_insert(key.ch);
      break;
    case KeyCode::Backspace:
      if (app.mode.is(ModeKind::Search) && app.edit_buffer.empty()) {
        app.mode = Mode::of(ModeKind::Normal);
        app.caret = 0;
      } else {
        app.edit_backspace();
      }
      break;
    case KeyCode::Delete:
      app.edit_delete();
      break;
    case KeyCode::Left:
      app.edit_move_left();
      break;
    case KeyCode::Right:
      app.edit_move_right();
      break;
    case KeyCode::Home:
      app.caret = 0;
      app.refresh_completions();
      break;
    case KeyCode::End:
      app.caret = app.edit_buffer.size();
      app.refresh_completions();
      break;
    case KeyCode::Enter:
      return run_line(app, interrupt);
    case KeyCode::Esc:
      leave_prompt(app);
      break;
    default:
      break;
  }
  return KeyOutcome::Continue;
}

KeyOutcome picker_key(App& app, const Key& key) {
  if (!app.picker) return KeyOutcome::Continue;
  const bool hex = app.picker->hex.has_value();
  switch (key.code) {
    case KeyCode::Enter:
      app.apply_color_picker();
      return KeyOutcome::Continue;
    case KeyCode::Esc:
      app.close_color_picker();
      return KeyOutcome::Continue;
    case KeyCode::Backspace:
      if (hex) app.color_picker_hex_backspace();
      return KeyOutcome::Continue;
    case KeyCode::Char:
      break;
    default:
      return KeyOutcome::Continue;
  }
  if (key.ch == U'?') {
    app.color_picker_toggle_hex();
  } else if (hex) {
    app.color_picker_hex_input(key.ch);
  } else {
    switch (key.ch) {
      case U'y':
        app.apply_color_picker();
        break;
      case U'q':
        app.close_color_picker();
        break;
      case U'h':
        app.color_picker_move(-1);
        break;
      case U'l':
        app.color_picker_move(+1);
        break;
      case U'k':
        app.color_picker_move(-4);
        break;
      case U'j':
        app.color_picker_move(+4);
        break;
      default:
        break;
    }
  }
  return KeyOutcome::Continue;
}

KeyOutcome patch_key(App& app, const Key& key) {
  const bool is_char = key.code == KeyCode::Char;
  const bool up = key.code == KeyCode::Up || (is_char && key.ch == U'k');
  const bool down = key.code == KeyCode::Down || (is_char && key.ch == U'j');
  if (key.code == KeyCode::Esc || (is_char && key.ch == U'q')) {
    app.patch_view.reset();
    app.mode = Mode::of(ModeKind::Normal);
    return KeyOutcome::Continue;
  }
  if (!app.patch_view) return KeyOutcome::Continue;
  PatchShowState& view = *app.patch_view;
  if (up) {
    view.scroll = view.scroll > 0 ? view.scroll - 1 : 0;
  } else if (down) {
    if (view.scroll + 1 < view.lines.size()) ++view.scroll;
  } else if (is_char && key.ch == U'g') {
    view.scroll = 0;
  } else if (is_char && key.ch == U'G') {
    view.scroll = view.lines.empty() ? 0 : view.lines.size() - 1;
  }
  return KeyOutcome::Continue;
}

shell::Cancel ctrl_c_cancel(int fd) {
  if (fd < 0) return {};
  // The decoder keeps a sequence split across two reads together.
  auto decoder = std::make_shared<term::Decoder>();
  return shell::Cancel{fd, [fd, decoder] { return read_ctrl_c(fd, *decoder); }};
}

namespace {

/// The handler, with the editor's invariants checked after every key.
KeyHandler checked(KeyHandler handler) {
  return [handler = std::move(handler)](App& app, const Key& key) {
    const KeyOutcome outcome = handler(app, key);
    app.assert_invariants();
    return outcome;
  };
}

}  // namespace

shell::Cancel shell_cancel(int fd, term::SignalPipe* signals) {
  shell::Cancel cancel = ctrl_c_cancel(fd);
  if (signals == nullptr) return cancel;
  cancel.stop_fd = signals->fd();
  cancel.stop_requested = [signals] {
    const std::vector<int>& pending = signals->pending();
    return std::any_of(pending.begin(), pending.end(), [](int sig) { return sig != SIGWINCH; });
  };
  return cancel;
}

Dispatch key_dispatch(int interrupt_fd, term::SignalPipe* signals) {
  Dispatch dispatch;
  dispatch.normal_visual = checked(normal_visual_key);
  dispatch.insert = checked(insert_key);
  dispatch.prompt = checked([interrupt_fd, signals](App& app, const Key& key) {
    const bool runs_shell = key.code == KeyCode::Enter && app.mode.is(ModeKind::Shell);
    return prompt_key(app, key, runs_shell ? shell_cancel(interrupt_fd, signals) : shell::Cancel{});
  });
  dispatch.picker = checked(picker_key);
  dispatch.patch = checked(patch_key);
  return dispatch;
}

Dispatch key_dispatch(term::SignalPipe* signals) {
  return key_dispatch(::isatty(STDIN_FILENO) ? STDIN_FILENO : -1, signals);
}

}  // namespace tabrin::ui
