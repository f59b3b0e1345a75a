// The pop-ups that float over the grid: signature help and the completion
// list while a formula is typed, the colour picker and the patch view. Each
// clears its area and draws a bordered, titled block; sizes are limited to
// the grid area, so too little room cuts a pop-up rather than failing.
#pragma once

#include <cstddef>
#include <tui/buffer.hpp>

#include "app/app.hpp"

namespace tabrin::ui {

/// Where the completion list goes for `app` over `grid` (also for tests).
tui::Rect completion_area(const app::App& app, tui::Rect grid);
/// The first item the completion list shows: the selected item stays the
/// last shown row once the selection passes the first page.
std::size_t completion_first_shown(std::size_t items, std::size_t shown, std::size_t selected);

/// Paints the pop-ups that `app`'s state calls for over `grid`, in the order
/// signature help, completion list, colour picker, patch view.
void draw_popups(tui::Buffer& buf, const app::App& app, tui::Rect grid);

}  // namespace tabrin::ui
