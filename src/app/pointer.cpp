// What a click does to the editor, apart from finding the cell under the
// pointer (the screen's geometry knows that): moving the cursor, writing
// the edit a click leaves, editing on a double click and opening a link.
#include "app/pointer.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/cell_display.hpp"

namespace tabrin::app {

bool open_cursor_link(App& app, const UrlOpener& open) {
  const Position& at = app.view().cursor();
  const std::optional<std::string> url = url_for_cell(app, at.row, at.col);
  if (!url) return false;
  const auto opened = open(*url);
  app.set_status(opened ? Status::success(fmt::format("Opened {}", *url))
                        : Status::error(fmt::format("Open failed: {}", opened.error())));
  return true;
}

void App::click_to_cell(Position cell) {
  pending_.clear();
  if (mode_.is(ModeKind::Visual)) exit_visual();
  mode_ = Mode::of(ModeKind::Normal);
  place_cursor(cell.row, cell.col);
}

bool confirm_edit_and_jump(App& app, Position cell) {
  // Written as Enter writes it: a refused write keeps the edit open.
  const EditEnd ended = app.confirm_edit_advancing(0, 0);
  if (ended == EditEnd::KeptOpen) return false;
  std::optional<Status> error;
  if (ended == EditEnd::WrittenNotRecalculated) error = app.status();
  app.place_cursor(cell.row, cell.col);
  // The move empties the status; a failed recalculation must stay in view.
  if (error) app.set_status(*std::move(error));
  return true;
}

void App::edit_cell_at(Position cell) {
  place_cursor(cell.row, cell.col);
  picker_.reset();
  patch_view_.reset();
  start_edit();
  last_click.reset();
  drag_start.reset();
}

}  // namespace tabrin::app
