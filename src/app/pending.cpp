// The state the keys leave between two presses (count, prefix, operator,
// mark, the y/n question) and the prompts: opening, editing and running the
// line. The key maps name these operations; what they change lives here.
#include <algorithm>

#include "app/app.hpp"

namespace tabrin::app {
std::uint32_t App::take_count() {
  return std::max<std::uint32_t>(pending_.take_typed_count().value_or(1), 1);
}

void App::escape() {
  const bool forced =
      pending_.count() || pending_.prefix() == Prefix::G || pending_.prefix() == Prefix::Z;
  const bool marked = registers_.copied().has_value() || pending_.prefix() == Prefix::F;
  pending_.clear();
  if (mode_.is(ModeKind::Visual)) {
    exit_visual();
    return;
  }
  // A selection made in normal mode (Shift and the arrows, a drag) ends as
  // a visual one does; it is no visual selection, so none is remembered.
  if (view_.selecting()) view_.drop_selection();
  if (forced || marked) {
    registers_.drop_copy_mark();
    status_.clear();
  }
}

void App::answer_confirm(bool yes) {
  if (yes) {
    confirm_pending();
    return;
  }
  pending_confirm.reset();
  status_ = Status::info("Cancelled");
}

void App::open_prompt(Mode prompt) {
  if (prompt.is(ModeKind::Command) && mode_.is(ModeKind::Visual) && view_.selecting()) {
    // The command acts on the selection as drawn: whole rows stay whole rows.
    view_.cover_with_prompt(mode_.visual);
  }
  mode_ = prompt;
  edit_.clear();
  status_.clear();
}

void App::leave_prompt() {
  mode_ = Mode::of(ModeKind::Normal);
  edit_.clear();
  view_.end_prompt_cover();
}

void App::prompt_backspace() {
  if (mode_.is(ModeKind::Search) && edit_.text().empty()) {
    mode_ = Mode::of(ModeKind::Normal);
    edit_.clear();
    return;
  }
  edit_.backspace();
}

CommandOutcome App::submit_prompt(const shell::Cancel& interrupt) {
  switch (mode_.kind) {
    case ModeKind::Command: {
      const CommandOutcome outcome = run_command();
      view_.end_prompt_cover();
      return outcome;
    }
    case ModeKind::Shell:
      run_shell(interrupt);
      break;
    case ModeKind::Search:
      commit_search(mode_.search);
      break;
    default:
      break;
  }
  return CommandOutcome::Stay;
}

}  // namespace tabrin::app
