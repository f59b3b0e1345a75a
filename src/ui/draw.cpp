// One frame of the whole screen: see draw.hpp.
#include "ui/draw.hpp"

#include "ui/bars.hpp"
#include "ui/colors.hpp"
#include "ui/grid_view.hpp"
#include "ui/layout.hpp"
#include "ui/popups.hpp"

namespace tabrin::inline ui {

namespace colors {

tui::Color mode_color(const Mode& mode, bool status_line) {
  switch (mode.kind) {
    case ModeKind::Normal:
      return status_line ? kNormalMode : kNormalModeBorder;
    case ModeKind::Insert:
      return kInsertMode;
    case ModeKind::Visual:
    case ModeKind::Patch:
      return kVisualMode;
    case ModeKind::Command:
    case ModeKind::Shell:
    case ModeKind::Search:
    case ModeKind::Picker:
      break;
  }
  return kPromptMode;
}

}  // namespace colors

void draw(tui::Frame& frame, App& app) {
  const ScreenAreas areas = grid_layout(app, frame.area());
  app.set_view_size(fitting_rows(areas.grid.height), fitting_columns(app, areas.grid.width));
  const ReferenceColors refs = reference_colors(app);
  draw_formula_bar(frame, app, areas.formula_bar, refs);
  draw_grid(frame.buffer(), areas.grid, app, refs);
  if (areas.tabline && !areas.tabline->empty()) draw_tab_line(frame, app, *areas.tabline);
  if (!areas.status.empty()) draw_status_line(frame, app, areas.status);
  draw_popups(frame.buffer(), app, areas.grid);
}

}  // namespace tabrin::inline ui
