// One frame of the whole screen: see draw.hpp.
#include "ui/draw.hpp"

#include "ui/bars.hpp"
#include "ui/colors.hpp"
#include "ui/grid_view.hpp"
#include "ui/layout.hpp"
#include "ui/popups.hpp"

namespace tabrin::ui {

namespace colors {

tui::Color mode_color(const app::Mode& mode, bool status_line) {
  switch (mode.kind) {
    case app::ModeKind::Normal:
      return status_line ? kNormalMode : kNormalModeBorder;
    case app::ModeKind::Insert:
      return kInsertMode;
    case app::ModeKind::Visual:
    case app::ModeKind::Patch:
      return kVisualMode;
    // The prompts and the picker share the colour returned after the switch.
    case app::ModeKind::Command:
    case app::ModeKind::Shell:
    case app::ModeKind::Search:
    case app::ModeKind::Picker:
      break;
  }
  return kPromptMode;
}

}  // namespace colors

void draw(tui::Frame& frame, app::App& app) {
  const ScreenAreas areas = grid_layout(app, frame.area());
  // This must come before draw_grid, which loops over visible_rows and visible_cols and would
  // otherwise paint by the room of an earlier frame.
  app.view().set_view_size(fitting_rows(areas.grid.height), fitting_columns(app, areas.grid.width));
  // Built once and handed to both the formula bar and the grid, so a reference has one colour in
  // the typed text and on its cells.
  const ReferenceColors refs = reference_colors(app);
  draw_formula_bar(frame, app, areas.formula_bar, refs);
  draw_grid(frame.buffer(), areas.grid, app, refs);
  if (areas.tabline && !areas.tabline->empty()) draw_tab_line(frame, app, *areas.tabline);
  if (!areas.status.empty()) draw_status_line(frame, app, areas.status);
  // Painted last, because the popups lie over the grid's area and a later draw_grid would cover
  // them.
  draw_popups(frame.buffer(), app, areas.grid);
}

}  // namespace tabrin::ui
