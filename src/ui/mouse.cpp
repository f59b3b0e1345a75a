// The mouse: see mouse.hpp.
#include "ui/mouse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/hyperlink.hpp"
#include "app/pointer.hpp"
#include "ui/layout.hpp"

namespace tabrin::ui {
namespace {

using Clock = std::chrono::steady_clock;

// The value arrives in signed 64 bits, so a step back from 0 is -1 here and becomes 0, where
// unsigned arithmetic would have wrapped to a huge row or column.
std::uint32_t clamped(std::int64_t value, std::uint32_t last) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, last));
}

// In these modes a plain click on a cell is recorded but moves no cursor. Insert is not among them
// because click_cell deals with it before asking.
bool in_prompt_like_mode(const app::App& app) {
  switch (app.mode().kind) {
    case app::ModeKind::Command:
    case app::ModeKind::Shell:
    case app::ModeKind::Search:
    case app::ModeKind::Picker:
    case app::ModeKind::Patch:
      return true;
    default:
      return false;
  }
}

void record_click(app::App& app, Clock::time_point time, korel_core::Position cell) {
  app.note_click(time, cell, true);
}

// The reference is tried first, even on the cell under the cursor. If none goes in, a click on
// that cell leaves the edit open, and a click elsewhere ends the edit and jumps. When the edit
// cannot be confirmed, the click stays unrecorded.
void click_cell_inserting(app::App& app, korel_core::Position cell, Clock::time_point time) {
  if (app.insert_ref_at_caret(cell.row, cell.col) || cell == app.view().cursor()) {
    record_click(app, time, cell);
    return;
  }
  if (!app::confirm_edit_and_jump(app, cell)) return;
  record_click(app, time, cell);
}

/// Control+click: true when the cell held a link and the click is done.
bool open_clicked_link(app::App& app, korel_core::Position cell, Clock::time_point time,
                       const MouseEnv& env) {
  // The cursor moves first because open_cursor_link is given no cell. When it answers false the
  // cursor stays here and click_cell goes on as for a click without Ctrl.
  app.place_cursor(cell.row, cell.col);
  if (!app::open_cursor_link(app, env.open_url)) return false;
  app.note_click(time, cell, false);
  return true;
}

void click_cell(app::App& app, korel_core::Position cell, term::Mod mods, const MouseEnv& env) {
  // Read once, so the double-click test and the recorded click use the same instant.
  const Clock::time_point time = env.now();
  if (app.mode().is(app::ModeKind::Insert)) {
    click_cell_inserting(app, cell, time);
    return;
  }
  // Has to run before this click is recorded, since it compares with the previous one. It also
  // comes before the Ctrl and prompt checks, so a double click starts an edit in those cases too.
  if (is_double_click(app.previous_click(), time, cell.row, cell.col)) {
    app.edit_cell_at(cell);
    return;
  }
  if (term::has(mods, term::Mod::Ctrl) && open_clicked_link(app, cell, time, env)) return;
  if (in_prompt_like_mode(app)) {
    record_click(app, time, cell);
    return;
  }
  app.click_to_cell(cell);
  record_click(app, time, cell);
}

/// A tab click. A cell being edited is written first (kept open when that
/// fails) and a visual selection ends, so neither carries over to a sheet it
/// was not made on.
void click_tab(app::App& app, std::size_t index) {
  // Leaves before the edit or the selection is touched, so clicking the active tab ends neither.
  if (index >= app.sheets().list().size() || index == app.sheets().active_index()) return;
  if (app.mode().is(app::ModeKind::Insert) &&
      app.confirm_edit_advancing(0, 0) == app::EditEnd::KeptOpen)
    return;
  if (app.mode().is(app::ModeKind::Visual)) app.exit_visual();
  app.switch_sheet(index);
}

void press_left(app::App& app, const term::Mouse& event, tui::Rect screen, const MouseEnv& env) {
  const GridHit hit = cell_at(app, screen, event.x, event.y);
  switch (hit.kind) {
    case GridHit::Kind::Cell:
      click_cell(app, korel_core::Position{hit.row, hit.col}, event.mods, env);
      break;
    case GridHit::Kind::RowHeader:
      // A row reference for an open edit comes first; only when none is inserted does the press
      // select rows. The cursor's column is kept, as a row header names none. Column headers below
      // work the same way with the axes swapped.
      if (!app.insert_row_ref_at_caret(hit.row)) {
        app.select_lines_from(app::VisualKind::Rows,
                              korel_core::Position{hit.row, app.view().cursor().col});
      }
      break;
    case GridHit::Kind::ColumnHeader:
      if (!app.insert_col_ref_at_caret(hit.col)) {
        app.select_lines_from(app::VisualKind::Columns,
                              korel_core::Position{app.view().cursor().row, hit.col});
      }
      break;
    case GridHit::Kind::Tab:
      click_tab(app, hit.tab);
      break;
    case GridHit::Kind::Outside:
      break;
  }
}

// The mode and the presence of a pointing are tested before it is dereferenced; the order matters.
bool pointing_as(const app::App& app, app::PointingKind kind) {
  return app.mode().is(app::ModeKind::Insert) && app.edit_session().pointing() &&
         app.edit_session().pointing()->kind == kind;
}

// Gives -1 before the span, 1 on its last line or beyond, and 0 between. With start 3 and length
// 20, position 2 gives -1, 3 to 21 give 0, and 22 onwards gives 1. The length test keeps an empty
// span from computing an end before its start.
int edge_step(std::uint32_t pos, std::uint32_t start, std::uint32_t length) {
  if (pos < start) return -1;
  if (length > 0 && pos >= start + length - 1) return 1;
  return 0;
}

/// A drag past the grid's edges scrolls one line per report and carries the
/// selection along.
void autoscroll(app::App& app, const term::Mouse& event, tui::Rect screen) {
  if (!app.drag_origin()) return;
  const tui::Rect grid = grid_layout(app, screen).grid;
  const int down = edge_step(event.y, grid.y, grid.height);
  const int right = edge_step(event.x, grid.x, grid.width);
  if (down == 0 && right == 0) return;
  app.view().scroll_by(down, right);
  // A row selection follows only the vertical step; a sideways step scrolls the view and leaves
  // the cursor alone.
  if (app.mode() == app::Mode::visual_of(app::VisualKind::Rows)) {
    if (down != 0)
      app.place_cursor(clamped(std::int64_t{app.view().cursor().row} + down, app::kLastRow),
                       app.view().cursor().col);
    return;
  }
  // The target is counted from the cursor, since the pointer is over no cell here. At a corner
  // both steps apply, and at the sheet's first or last line the clamp holds the target in place.
  const korel_core::Position target{
      clamped(std::int64_t{app.view().cursor().row} + down, app::kLastRow),
      clamped(std::int64_t{app.view().cursor().col} + right, app::kLastCol)};
  app.drag_to_cell(target.row, target.col);
}

void drag_left(app::App& app, const term::Mouse& event, tui::Rect screen) {
  const GridHit hit = cell_at(app, screen, event.x, event.y);
  const bool visual_drag = app.mode().is(app::ModeKind::Visual) && app.drag_origin();
  switch (hit.kind) {
    case GridHit::Kind::Cell:
      // While a reference is being pointed at, the drag stretches that reference; otherwise it
      // goes to the app as a cell drag.
      if (app.mode().is(app::ModeKind::Insert) && app.edit_session().pointing()) {
        app.edit_session().extend_pointing_to(korel_core::Position{hit.row, hit.col});
      } else {
        handle_drag_to_cell(app, hit.row, hit.col);
      }
      break;
    case GridHit::Kind::RowHeader:
      // Row pointing is extended only over row headers or cells, and column pointing only over
      // column headers or cells. The 0 fills the coordinate the header does not give.
      if (pointing_as(app, app::PointingKind::Row)) {
        app.edit_session().extend_pointing_to(korel_core::Position{hit.row, 0});
      } else if (visual_drag) {
        app.place_cursor(hit.row, app.view().cursor().col);
      }
      break;
    case GridHit::Kind::ColumnHeader:
      if (pointing_as(app, app::PointingKind::Column)) {
        app.edit_session().extend_pointing_to(korel_core::Position{0, hit.col});
      } else if (visual_drag) {
        app.place_cursor(app.view().cursor().row, hit.col);
      }
      break;
    case GridHit::Kind::Tab:
      break;
    case GridHit::Kind::Outside:
      autoscroll(app, event, screen);
      break;
  }
}

// Scrolls the view in whatever mode the app is, without placing the cursor. Shift turns the
// vertical wheel sideways: ScrollDown with Shift gives down 0 and right 1. It changes nothing for
// ScrollLeft and ScrollRight.
void scroll_wheel(app::App& app, term::MouseKind kind, term::Mod mods) {
  const bool shift = term::has(mods, term::Mod::Shift);
  std::int64_t down = 0, right = 0;
  switch (kind) {
    case term::MouseKind::ScrollDown:
      (shift ? right : down) = 1;
      break;
    case term::MouseKind::ScrollUp:
      (shift ? right : down) = -1;
      break;
    case term::MouseKind::ScrollRight:
      right = 1;
      break;
    case term::MouseKind::ScrollLeft:
      right = -1;
      break;
    default:
      return;
  }
  app.view().scroll_by(down, right);
}

}  // namespace

MouseEnv system_mouse_env() {
  return MouseEnv{[] { return Clock::now(); },
                  [](std::string_view url) { return app::hyperlink::open_url(url); }};
}

bool is_double_click(const std::optional<app::LastClick>& last, Clock::time_point now,
                     std::uint32_t row, std::uint32_t col) {
  if (!last || last->cell != korel_core::Position{row, col}) return false;
  // A clock passed in through MouseEnv may step back; a negative gap then counts as zero, which is
  // within the limit.
  const auto elapsed = std::max(now - last->time, Clock::duration::zero());
  // Fractions of a millisecond are dropped before the comparison, and a gap equal to the limit is
  // no longer a double click.
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) < kDoubleClickLimit;
}

void handle_drag_to_cell(app::App& app, std::uint32_t row, std::uint32_t col) {
  app.drag_to_cell(row, col);
}

void handle_mouse_with(app::App& app, const term::Mouse& event, tui::Rect screen,
                       const MouseEnv& env) {
  using term::MouseButton;
  using term::MouseKind;
  switch (event.kind) {
    case MouseKind::Down:
      if (event.button == MouseButton::Left) press_left(app, event, screen, env);
      break;
    case MouseKind::Up:
      // Some terminals do not say which button went up.
      if (event.button == MouseButton::Left || event.button == MouseButton::None) {
        app.end_drag();
      }
      break;
    case MouseKind::Drag:
      if (event.button == MouseButton::Left) drag_left(app, event, screen);
      break;
    case MouseKind::Moved:
      break;
    // The wheel kinds arrive here; scroll_wheel returns without scrolling for a kind it does not
    // know.
    default:
      scroll_wheel(app, event.kind, event.mods);
      break;
  }
}

// The environment can be built anew for each event because it keeps no state: the previous click
// and the drag origin are held by App.
void handle_mouse(app::App& app, const term::Mouse& event, tui::Rect screen) {
  handle_mouse_with(app, event, screen, system_mouse_env());
}

}  // namespace tabrin::ui
