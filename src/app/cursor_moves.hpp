// The cursor motions of the editor: each finds its target over the loaded
// cells (motions.hpp computes the targets) and puts the cursor there through
// App::place_cursor, or extends the selection to it.
#pragma once

#include <cstdint>
#include <korel_core/a1.hpp>

#include "app/app.hpp"

namespace tabrin::app {

/// Whether a loaded cell at the position has raw text that is not blank;
/// cells that only hold a spilled value are not filled.
bool is_filled(const App& app, std::uint32_t row, std::uint32_t col);

/// The cell `motion` reaches from the cursor when repeated `n` times (at
/// least once), without moving it: what the motion keys move the cursor to
/// and what an operator acts up to. `counted` says a count was typed; the
/// row motions (gg, G) go to row n then. A repetition stops once a step
/// stays put, so no count costs more than crossing the grid.
Position motion_target(const App& app, Motion motion, std::uint32_t n, bool counted);

/// The cursor plus the step, computed in 64 bits and clamped to the grid.
void move_cursor(App& app, std::int32_t row_step, std::int32_t col_step);
/// As move_cursor, extending the selection (anchored at the cursor when
/// none is active); the selection flag and the status stay.
void move_cursor_selecting(App& app, std::int32_t row_step, std::int32_t col_step);
/// The data-edge jump by a step of one row or one column.
void move_cursor_jump(App& app, std::int32_t row_step, std::int32_t col_step);
void move_cursor_jump_selecting(App& app, std::int32_t row_step, std::int32_t col_step);
/// The cursor to `row`, in its column.
void goto_row(App& app, std::uint32_t row);
/// The cursor to the target of `motion` repeated `n` times (at least
/// once); `counted` says a count was typed, which the row motions go to.
/// A count of 4294967295 costs no more than crossing the grid.
void move_by(App& app, Motion motion, std::uint32_t n = 1, bool counted = false);

}  // namespace tabrin::app
