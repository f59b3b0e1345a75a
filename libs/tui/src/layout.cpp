// Vertical splitting of an area by constraints.
#include "tui/layout.hpp"

#include <algorithm>

namespace tui {

// Hands out rows from the top down, each constraint getting its size or what is left, then shares
// the rest among the Min ones. With height 10 and Min sizes 3 and 2, 5 rows remain: share 2, extra
// 1, heights 6 and 4.
std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints) {
  std::vector<std::uint32_t> heights;
  std::uint32_t left = area.height;
  std::uint32_t flexible = 0;
  for (const Constraint& c : constraints) {
    // The cap keeps left from wrapping below zero; once it is used up, later constraints get
    // height 0.
    const std::uint32_t h = std::min<std::uint32_t>(c.size, left);
    heights.push_back(h);
    left -= h;
    if (c.kind == Constraint::Kind::Min) ++flexible;
  }
  if (flexible > 0) {
    const std::uint32_t share = left / flexible;
    std::uint32_t extra = left % flexible;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind != Constraint::Kind::Min) continue;
      heights[i] += share + (extra > 0 ? 1 : 0);
      if (extra > 0) --extra;
    }
  }
  std::vector<Rect> out;
  std::uint32_t y = area.y;
  for (const std::uint32_t h : heights) {
    out.push_back(
        Rect{area.x, static_cast<std::uint16_t>(y), area.width, static_cast<std::uint16_t>(h)});
    y += h;
  }
  return out;
}

}  // namespace tui
