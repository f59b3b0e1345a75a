// Row and column insertion and deletion: the constants and the small type the
// Store's structural edits share. The edits themselves are members of Store
// (structural.cpp): they move cells, formats, spill owners and widths, then
// rewrite every formula of the sheet through the engine's reference
// adjustment and recalculate the sheet with patch recording paused.
#pragma once

#include <cstdint>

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

}  // namespace tabrin::store
