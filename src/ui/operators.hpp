// The delete, change and yank operators of normal mode and the same three
// actions on a visual selection. Each fills the yank register and publishes
// the cells to the clipboard before it acts, so a deleted rectangle can be
// pasted back here or elsewhere; clipboard failures stay silent, since the
// register holds the cells in any case.
#pragma once

#include <cstdint>
#include <optional>
#include <tui/event.hpp>

#include "app/app.hpp"

namespace tabrin::ui {

/// Register, clipboard, then the operator's action on `rect`; reports on the
/// status line. Delete and change put the cursor on the top-left corner
/// directly (the viewport does not follow).
void apply_operator(App& app, Operator op, const CellRect& rect);

/// The cell a motion key reaches from the cursor, repeated `n` (at least 1)
/// times; none for a key that is not an operator motion. `counted` says a
/// count was typed (G goes to row n then, else to the last stored row).
std::optional<Position> motion_target_for_operator(const App& app, const term::Key& key,
                                                   std::uint32_t n, bool counted);

/// The rectangle from the cursor to the last filled cell of its row (Z when
/// none), never left of the cursor: what D and C act on.
CellRect rest_of_row(const App& app);

/// Visual mode only: the selection into the register and the clipboard,
/// then leaves visual mode; "Yanked cell" or "Yanked {}x{}".
void visual_yank(App& app);
/// As visual_yank, clearing the cells; the cursor goes to the top-left.
void visual_delete(App& app);
/// As visual_delete, then insert mode on the top-left cell with an empty buffer.
void visual_change(App& app);

}  // namespace tabrin::ui
