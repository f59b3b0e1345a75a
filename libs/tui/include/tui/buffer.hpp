// Buffer: a grid of cells, each one character (with any combining marks) in
// a style. Widgets draw into it; the terminal sends its differences. Text is
// data: every control character (C0, DEL, C1) is replaced by a visible
// stand-in and invalid UTF-8 by U+FFFD as it is put in, so no cell can hold
// a byte that the terminal would obey (ESC[2J, an OSC 52 clipboard write).
//
// A wide character takes two cells: the first holds it, the second is its
// continuation (width 0). Overwriting either half blanks the other.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tui/line.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"

namespace tui {

struct Cell {
  /// UTF-8 of the character and its combining marks; marks beyond the room are dropped.
  std::array<char, 14> bytes{' '};
  std::uint8_t length = 1;
  /// Columns the character takes: 1 or 2, 0 for the continuation of a wide one.
  std::uint8_t width = 1;
  Color fg;
  Color bg;
  Attr attrs = Attr::None;
  std::array<std::uint8_t, 3> unused{};  // no padding: cells compare as bytes

  std::string_view symbol() const { return {bytes.data(), length}; }
  void apply(const Style& style);
  friend bool operator==(const Cell& a, const Cell& b) {
    return std::memcmp(&a, &b, sizeof(Cell)) == 0;
  }
};
static_assert(std::has_unique_object_representations_v<Cell>);

class Buffer {
 public:
  Buffer() = default;
  Buffer(std::uint16_t width, std::uint16_t height);

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  Rect area() const { return Rect{0, 0, width_, height_}; }

  /// Requires x < width() and y < height().
  const Cell& at(std::uint16_t x, std::uint16_t y) const;
  Cell& at(std::uint16_t x, std::uint16_t y);

  /// Every cell blank in the default colours, at the new size.
  void resize(std::uint16_t width, std::uint16_t height);
  void reset();

  /// Draws `text` from (x, y), patching each cell with `style`, in at most
  /// `max_width` columns and never past the buffer's right edge; a wide
  /// character that does not fit leaves a blank. Answers the column after
  /// the last one drawn.
  std::uint16_t put_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                         const Style& style, std::uint16_t max_width);
  /// Draws the spans of `line` in `max_width` columns, placed by its alignment.
  std::uint16_t put_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::uint16_t max_width);
  /// Patches the style of every cell of `area` (clipped to the buffer).
  void set_style(Rect area, const Style& style);
  /// Blanks every cell of `area` in the default colours.
  void clear(Rect area);

  /// Row y as text, continuation cells left out (for tests and diagnostics).
  std::string row_text(std::uint16_t y) const;
  std::vector<std::string> lines() const;

 private:
  void blank_halves(std::uint16_t x, std::uint16_t y, int width);
  void set_char(std::uint16_t x, std::uint16_t y, char32_t c, int width, const Style& style);
  bool add_mark(std::uint16_t x, std::uint16_t y, char32_t mark);

  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace tui
