// Vertical layout: an area split into rows of fixed or flexible height.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tui/rect.hpp"

namespace tui {

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min };
  Kind kind = Kind::Length;
  std::uint16_t size = 0;

  /// Exactly `n` rows.
  static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
  /// At least `n` rows, and a share of the rows left over.
  static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
};

/// One area per constraint, top to bottom, each as wide as `area`. Every
/// constraint first gets its own size, in order, while rows remain (so on a
/// screen too small the last areas shrink to nothing); the rows left over
/// go to the Min constraints in equal shares, the first ones taking the
/// remainder.
std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints);

}  // namespace tui
