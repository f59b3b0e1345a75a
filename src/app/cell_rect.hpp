// CellRect: the rectangle of cells every selection, copy, paste and format
// acts on, shared by the components that keep one.
#pragma once

#include <cstdint>

namespace tabrin::app {

/// A rectangle of cells, 0-based and inclusive, top <= bottom, left <= right.
struct CellRect {
  std::uint32_t top = 0;
  std::uint32_t left = 0;
  std::uint32_t bottom = 0;
  std::uint32_t right = 0;
  std::uint32_t rows() const { return bottom - top + 1; }
  std::uint32_t cols() const { return right - left + 1; }
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

}  // namespace tabrin::app
