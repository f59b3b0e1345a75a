// The formula bar, tab line and status line, painted around the grid.
#pragma once

#include <tui/terminal.hpp>

#include "app/app.hpp"
#include "ui/grid_view.hpp"

namespace tabrin::ui {

/// Places the terminal cursor at the caret in insert mode.
void draw_formula_bar(tui::Frame& frame, const app::App& app, tui::Rect area,
                      const ReferenceColors& refs);
void draw_tab_line(tui::Frame& frame, const app::App& app, tui::Rect area);
/// The prompt (with the terminal cursor) in the prompt modes, else the mode,
/// pending keys, patch badge and message.
void draw_status_line(tui::Frame& frame, const app::App& app, tui::Rect area);

}  // namespace tabrin::ui
