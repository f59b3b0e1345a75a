// The yank register and the planning of a paste. Every paste, whatever its
// source (register, clipboard, shell output), is planned here as one list of
// cell changes: the grid placed at the cursor or filling the selection, its
// formulas moved by the distance from their source anchor, and a cut's
// source cells cleared outside the destination. The App writes the plan as
// one recorded change, so a paste with its cut is one undo group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pasted_grid.hpp"
#include "store/cells.hpp"

namespace tabrin {

namespace app {

/// A cell rectangle, 0-based and inclusive, top <= bottom and left <= right.
struct Rect {
  std::uint32_t top = 0;
  std::uint32_t left = 0;
  std::uint32_t bottom = 0;
  std::uint32_t right = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
  std::uint64_t rows() const { return std::uint64_t{bottom} - top + 1; }
  std::uint64_t cols() const { return std::uint64_t{right} - left + 1; }
  bool contains(std::uint32_t r, std::uint32_t c) const {
    return r >= top && r <= bottom && c >= left && c <= right;
  }
};

/// The changes of one paste and the size it answers: the selection's size
/// when one cell filled it, else the grid's own rows and widest row, not
/// reduced by clipping at the grid's edge.
struct PastePlan {
  std::vector<CellChange> changes;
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
/// more than one cell); `cut` is the rectangle whose cells outside the
/// destination are cleared after the pasted ones.
PastePlan plan_paste(const PastedGrid& grid, korel_core::Position cursor,
                     std::optional<Rect> selection, std::optional<Rect> cut);

}  // namespace app
}  // namespace tabrin
