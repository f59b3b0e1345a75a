// The widgets: plain values that draw themselves into an area of a buffer,
// clipped to it. Clear blanks the area (under a pop-up), Block draws a
// border with a title, Paragraph lines of styled text, Table rows of cells
// in columns of fixed widths.
#pragma once

#include <cstdint>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/line.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"

namespace tui {

struct Clear {
  void render(Rect area, Buffer& buf) const { buf.clear(area); }
};

/// Which sides of a Block have a border; a bit set.
enum class Borders : std::uint8_t { None = 0, Top = 1, Bottom = 2, Left = 4, Right = 8, All = 15 };

constexpr Borders operator|(Borders a, Borders b) {
  return static_cast<Borders>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(Borders set, Borders side) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(side)) != 0;
}

struct Block {
  Borders borders = Borders::All;
  /// Drawn on the top border from its second column, over `border_style`.
  Line title{};
  Style border_style{};
  /// Patched over the whole area first (a fill colour).
  Style style{};

  /// The area inside the borders.
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buf) const;
};

struct Paragraph {
  /// One line per row from the top; lines past the area are not drawn, nor is
  /// text past its right edge (no wrapping).
  std::vector<Line> lines{};
  /// Patched over the whole area first.
  Style style{};

  void render(Rect area, Buffer& buf) const;
};

struct Row {
  std::vector<Line> cells{};
  /// Patched over the whole row, under the cells' own styles.
  Style style{};
};

struct Table {
  std::vector<Row> rows{};
  /// The width of each column; cells beyond the last width are not drawn.
  std::vector<std::uint16_t> widths{};
  /// Blank columns between two columns.
  std::uint16_t spacing = 1;
  Style style{};

  void render(Rect area, Buffer& buf) const;
};

}  // namespace tui
