// The yank register and the planning of a paste. Every paste, whatever its
// source (register, clipboard, shell output), is planned here as one list of
// cell changes: the grid placed at the cursor or filling the selection, its
// formulas moved by the distance from their source anchor, and a cut's
// source cells cleared outside the destination. The App writes the plan as
// one recorded change, so a paste with its cut is one undo group.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/pasted_grid.hpp"
#include "store/cells.hpp"

namespace tabrin::app {

/// The changes of one paste and the size it answers: the selection's size
/// when one cell filled it, else the grid's own rows and widest row, not
/// reduced by clipping at the grid's edge.
struct PastePlan {
  std::vector<store::CellChange> changes;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
};

/// A formula moved by a 64-bit offset: one beyond 32 bits is held at the
/// 32-bit limits, which already moves every reference on the grid off it,
/// so it becomes "#REF!" instead of a wrapped small shift.
std::string shift_formula(std::string_view formula, std::int64_t row_offset,
                          std::int64_t col_offset);

/// Plans pasting `grid` at `cursor`. `selection` is the selection rectangle
/// when a selection is active (a single cell then fills it when it holds
/// more than one cell); `cut` is the stored cells of a cut's rectangle, in
/// row, then column order: those outside the destination are cleared after
/// the pasted ones. Empty positions of a cut need no change.
PastePlan plan_paste(const PastedGrid& grid, korel_core::Position cursor,
                     std::optional<CellRect> selection, std::span<const korel_core::Position> cut);

/// Drops the changes that empty a position holding no cell: they write
/// nothing and their undo steps restore nothing. The first change stays when
/// every one goes, so the paste is still one undo group.
void drop_empty_over_nothing(std::vector<store::CellChange>& changes, const LoadedCells& stored);

}  // namespace tabrin::app
