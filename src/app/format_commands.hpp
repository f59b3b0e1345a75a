// The format commands over the selection: one change applied to the format
// of every non-empty cell, the decimal step and format removal. Each is one
// write through the recorded change path, so one command is one undo group.
#pragma once

#include <cstdint>
#include <functional>

#include "app/format.hpp"

namespace tabrin::app {

struct App;

/// Applies `change` to the format of every non-empty cell of the selection
/// as one undo group; "No cells to format" or "Error: {}" on the status.
/// True when the formats were written.
bool apply_format_update(App& app, const std::function<void(format::CellFormat&)>& change);
/// The number format's decimals stepped within 0 and 10 (dollars with 2
/// decimals first where none is set); "Decimals {:+}".
void bump_format_decimals(App& app, std::int8_t step);
/// Removes the formats of the selection's non-empty cells; "Format cleared".
void clear_format_in_selection(App& app);

}  // namespace tabrin::app
