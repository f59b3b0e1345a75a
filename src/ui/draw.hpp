// The whole screen painted from the editor's state in one frame: formula
// bar, grid, tab line and status line, then the pop-ups over the grid.
// Drawing reads App and writes back only visible_rows and visible_cols, the
// room the viewport motions and the mouse mapping go by until the next frame.
#pragma once

#include <tui/terminal.hpp>

#include "app/app.hpp"

namespace tabrin::ui {

/// Paints one frame of `app` into `frame`; never fails.
void draw(tui::Frame& frame, app::App& app);

}  // namespace tabrin::ui
