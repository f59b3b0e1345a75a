// Rect: an area of the screen in cells, from its top-left corner.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tui {

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  /// One past the last column and row.
  constexpr std::uint32_t right() const { return std::uint32_t{x} + width; }
  constexpr std::uint32_t bottom() const { return std::uint32_t{y} + height; }
  constexpr bool empty() const { return width == 0 || height == 0; }
  constexpr bool contains(std::uint32_t px, std::uint32_t py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }
  /// The part of this area inside `other` (empty, at this area's corner, when none).
  constexpr Rect intersect(const Rect& other) const {
    const std::uint32_t l = std::max(x, other.x), t = std::max(y, other.y);
    const std::uint32_t r = std::min(right(), other.right()),
                        b = std::min(bottom(), other.bottom());
    if (l >= r || t >= b) return Rect{x, y, 0, 0};
    return Rect{static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(t),
                static_cast<std::uint16_t>(r - l), static_cast<std::uint16_t>(b - t)};
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tui
