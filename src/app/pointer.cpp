// What a click or a drag does to the editor, apart from finding the cell
// under the pointer (the screen's geometry knows that): moving the cursor,
// writing the edit a click leaves, editing on a double click, opening a
// link and moving the reference a drag points at.
#include <fmt/format.h>

#include "app/app.hpp"

namespace tabrin::app {

bool App::open_cursor_link(const UrlOpener& open) {
  const std::optional<std::string> url = url_for_cell(cursor().row, cursor().col);
  if (!url) return false;
  const auto opened = open(*url);
  status_ = opened ? Status::success(fmt::format("Opened {}", *url))
                   : Status::error(fmt::format("Open failed: {}", opened.error()));
  return true;
}

void App::click_to_cell(Position cell) {
  clear_pending_keys();
  if (mode_.is(ModeKind::Visual)) exit_visual();
  mode_ = Mode::of(ModeKind::Normal);
  jump_cursor_to(cell.row, cell.col);
}

bool App::confirm_edit_and_jump(Position cell) {
  // Written as Enter writes it: a refused write keeps the edit open.
  const EditEnd ended = confirm_edit_advancing(0, 0);
  if (ended == EditEnd::KeptOpen) return false;
  std::optional<Status> error;
  if (ended == EditEnd::WrittenNotRecalculated) error = status_;
  jump_cursor_to(cell.row, cell.col);
  // The move empties the status; a failed recalculation must stay in view.
  if (error) status_ = *std::move(error);
  return true;
}

void App::edit_cell_at(Position cell) {
  jump_cursor_to(cell.row, cell.col);
  picker_.reset();
  patch_view_.reset();
  start_edit();
  last_click.reset();
  drag_start.reset();
}

void App::point_to(Position target) {
  edit_.extend_pointing_to(target);
}

}  // namespace tabrin::app
