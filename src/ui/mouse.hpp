// The mouse: turns the terminal's mouse reports into editor operations.
// What the pointer is over comes from the same geometry the last draw used
// (ui::cell_at), so a click lands on the cell the user sees. Only the left
// button acts: clicks place the cursor, start an edit (double click), open
// a link (Control), point at cells while a formula is typed, select rows or
// columns from the headers and switch sheets from the tab line; drags select
// and scroll at the grid's edges; the wheel scrolls the view.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <term/event.hpp>
#include <tui/rect.hpp>

#include "app/app.hpp"

namespace tabrin::ui {

/// Two clicks on one cell closer together than this are a double click.
inline constexpr std::chrono::milliseconds kDoubleClickLimit{400};

/// What the mouse needs from outside the editor; tests supply their own.
struct MouseEnv {
  std::function<std::chrono::steady_clock::time_point()> now;
  /// Hands a URL to the desktop; the failure is a message for the status line.
  std::function<std::expected<void, std::string>(std::string_view)> open_url;
};

/// The real clock and the desktop's URL handler.
MouseEnv system_mouse_env();

/// True when `last` hit the same cell less than kDoubleClickLimit before
/// `now`, counted in whole milliseconds (an earlier `now` counts as zero).
bool is_double_click(const std::optional<app::LastClick>& last,
                     std::chrono::steady_clock::time_point now, std::uint32_t row,
                     std::uint32_t col);

/// A left-button drag over a grid cell: starts or extends a cell-block
/// selection from `drag_start` in normal and visual mode, else nothing.
void handle_drag_to_cell(app::App& app, std::uint32_t row, std::uint32_t col);

/// One mouse event over the whole screen `screen`, with the given clock and
/// URL handler.
void handle_mouse_with(app::App& app, const term::Mouse& event, tui::Rect screen, const MouseEnv& env);

/// One mouse event, with the system clock and URL handler; fits
/// Dispatch::mouse.
void handle_mouse(app::App& app, const term::Mouse& event, tui::Rect screen);

}  // namespace tabrin::ui
