// The insert-mode edit as the editor runs it: starting and ending an edit of
// the cursor cell, the buffer keys, and the arrows and clicks that point at
// references. The text, caret, pointing and completions themselves are the
// EditSession's (edit_session.hpp); this file decides when they apply.
#include <algorithm>

#include "app/app.hpp"

namespace tabrin::app {
namespace {

constexpr std::string_view kEditStatus = "EDIT \u2014 Enter to confirm, Esc to cancel";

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

// ---- starting and ending an edit ----

void App::start_edit() {
  mode_ = Mode::of(ModeKind::Insert);
  const store::StoredCell* cell = cells.find(view_.cursor());
  std::string raw = cell ? cell->raw() : std::string();
  const std::size_t end = raw.size();
  edit_.begin(std::move(raw), end, Completions::Offered);
  set_status(Status::info(std::string(kEditStatus)));
}

void App::start_edit_at_start() {
  start_edit();
  edit_.caret_to(0);
}

void App::start_edit_blank() {
  mode_ = Mode::of(ModeKind::Insert);
  edit_.begin(std::string(), 0, Completions::Offered);
  set_status(Status::info(std::string(kEditStatus)));
}

void App::cancel_edit() {
  mode_ = Mode::of(ModeKind::Normal);
  edit_.clear();
  status_.clear();
  // An abandoned change operator has cleared its cells already; repeating
  // it must only clear.
  if (last_edit_ && last_edit_->kind == LastEditKind::Change && !last_edit_->text) {
    last_edit_->kind = LastEditKind::Clear;
  }
}

// ---- buffer operations ----

// ---- pointing ----

bool App::try_pointing_arrow(std::int32_t row_step, std::int32_t col_step, bool extend) {
  if (!mode_.is(ModeKind::Insert)) return false;
  const std::optional<PointingState>& pointing = edit_.pointing();
  if (!pointing) return edit_.point_at(stepped(view_.cursor(), row_step, col_step));
  const Position next = stepped(pointing->current, row_step, col_step);
  if (extend && pointing->kind == PointingKind::Cell) {
    edit_.extend_pointing_to(next);
  } else {
    edit_.point_at(next);
  }
  return true;
}

bool App::insert_ref_at_caret(std::uint32_t row, std::uint32_t col) {
  return mode_.is(ModeKind::Insert) && edit_.point_at(on_grid(row, col));
}

bool App::insert_col_ref_at_caret(std::uint32_t col) {
  return mode_.is(ModeKind::Insert) && edit_.point_at_line(on_grid(0, col), PointingKind::Column);
}

bool App::insert_row_ref_at_caret(std::uint32_t row) {
  return mode_.is(ModeKind::Insert) && edit_.point_at_line(on_grid(row, 0), PointingKind::Row);
}

// ---- completion ----

void App::refresh_completions() {
  if (mode_.is(ModeKind::Insert)) {
    edit_.refresh_completions();
  } else {
    edit_.stop_completions();
  }
}

}  // namespace tabrin::app
