// The state the keys leave between two presses (count, prefix, operator,
// mark, the y/n question) and the prompts: opening, editing and running the
// line. The key maps name these operations; what they change lives here.
#include <algorithm>

#include "app/app.hpp"

namespace tabrin::inline app {
namespace {

constexpr std::uint32_t kCountMax = 4294967295U;

}  // namespace

void App::push_count_digit(std::uint32_t digit) {
  const std::uint64_t next = std::uint64_t{pending.count.value_or(0)} * 10 + digit;
  pending.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kCountMax));
}

std::uint32_t App::take_count() {
  return std::max<std::uint32_t>(take_typed_count().value_or(1), 1);
}

void App::escape() {
  const bool forced = pending.count || pending.prefix == Prefix::G || pending.prefix == Prefix::Z;
  const bool marked = copied_rect.has_value() || pending.prefix == Prefix::F;
  clear_pending_keys();
  if (mode.is(ModeKind::Visual)) {
    exit_visual();
    return;
  }
  if (forced || marked) {
    copied_rect.reset();
    status.clear();
  }
}

void App::answer_confirm(bool yes) {
  if (yes) {
    confirm_pending();
    return;
  }
  pending_confirm.reset();
  status = "Cancelled";
}

void App::open_prompt(Mode prompt) {
  if (prompt.is(ModeKind::Command) && mode.is(ModeKind::Visual) && selection_active) {
    // The command acts on the selection as drawn: whole rows stay whole rows.
    prompt_visual = mode.visual;
  }
  mode = prompt;
  edit_buffer.clear();
  caret = 0;
  status.clear();
}

void App::leave_prompt() {
  mode = Mode::of(ModeKind::Normal);
  edit_buffer.clear();
  caret = 0;
  prompt_visual.reset();
}

void App::prompt_backspace() {
  if (mode.is(ModeKind::Search) && edit_buffer.empty()) {
    mode = Mode::of(ModeKind::Normal);
    caret = 0;
    return;
  }
  edit_backspace();
}

void App::caret_to(std::size_t at) {
  caret = std::min(at, edit_buffer.size());
  refresh_completions();
}

CommandOutcome App::submit_prompt(const shell::Cancel& interrupt) {
  switch (mode.kind) {
    case ModeKind::Command: {
      const CommandOutcome outcome = run_command();
      prompt_visual.reset();
      return outcome;
    }
    case ModeKind::Shell:
      run_shell(interrupt);
      break;
    case ModeKind::Search:
      commit_search(mode.search);
      break;
    default:
      break;
  }
  return CommandOutcome::Stay;
}

}  // namespace tabrin::inline app
