// Row and column insertion and deletion: the constants and the small type the
// Store's structural edits share. The edits themselves are members of Store
// (structural.cpp): they move cells, formats, spill owners and widths, then
// rewrite every formula of the sheet through the engine's reference
// adjustment and recalculate the sheet with patch recording paused.
#pragma once

#include <cstdint>
#include <korel_core/a1.hpp>
#include <string>

namespace tabrin::store {

/// Lines being moved are first lifted by this much and then brought down to
/// their final index, so no intermediate position collides with a line that
/// has not moved yet. Sheets must hold no index at or beyond it.
inline constexpr std::uint32_t kParkingOffset = 1000000;

/// The grid every sheet shows: rows 0 to 999, columns 0 to 25. Insertion is
/// refused when it would push a stored cell past its edge.
inline constexpr std::uint32_t kGridRows = 1000;
inline constexpr std::uint32_t kGridCols = 26;

/// The most lines one structural edit takes; larger counts are refused
/// rather than spelled out line by line for the reference adjustment.
inline constexpr std::uint32_t kMaxStructuralCount = kParkingOffset;

/// Which reference adjustment a formula rewrite applies.
enum class LineEdit : std::uint8_t {
  Insertion,  ///< the lists repeat the insertion index once per inserted line
  Deletion,   ///< the lists name the deleted lines
};

/// The rows a structural edit left for after the frame: every row of `sheet`
/// at a position from `from` on (row and column both at least) is to be
/// replaced by the kept sheet's cells there, which are their only copy until
/// then. They go in bands of whole rows, the next one from `next_row`.
struct PendingMove {
  std::string sheet;
  korel_core::Position from;
  std::uint32_t next_row = 0;

  bool holds(korel_core::Position pos) const { return pos.row >= from.row && pos.col >= from.col; }
};

}  // namespace tabrin::store
