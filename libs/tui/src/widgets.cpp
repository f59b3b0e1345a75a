// Drawing of the widgets, each clipped to its area and to the buffer.
#include "tui/widgets.hpp"

#include <algorithm>

namespace tui {
namespace {

// Paints blocks, paragraphs and tables into a cell buffer. Each render first intersects its area
// with the buffer, stops if nothing is left, and lays its base style over the rest before putting
// text on top. Later steps overwrite earlier ones, so the order of drawing decides what shows.
// Positions are added up in 32 bits and narrowed only when passed on, because a 16-bit counter
// would wrap at 65535 before reaching an edge beyond it.
void horizontal(Buffer& buf, Rect r, std::uint16_t y, const Style& style) {
  for (std::uint32_t x = r.x; x < r.right(); ++x)
    buf.put_text(static_cast<std::uint16_t>(x), y, "─", style, 1);
}

void vertical(Buffer& buf, Rect r, std::uint16_t x, const Style& style) {
  for (std::uint32_t y = r.y; y < r.bottom(); ++y)
    buf.put_text(x, static_cast<std::uint16_t>(y), "│", style, 1);
}

void corner(Buffer& buf, std::uint32_t x, std::uint32_t y, const char* glyph, const Style& s) {
  buf.put_text(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), glyph, s, 1);
}

}  // namespace

// Takes one row or column per border while any is left: 10 by 5 at (0, 0) with all borders gives 8
// by 3 at (1, 1). At height 1 the top border uses the only row and the bottom one takes nothing,
// so no size goes below zero. The area is not clipped to the buffer here.
Rect Block::inner(Rect area) const {
  Rect r = area;
  if (has(borders, Borders::Left) && r.width > 0) ++r.x, --r.width;
  if (has(borders, Borders::Right) && r.width > 0) --r.width;
  if (has(borders, Borders::Top) && r.height > 0) ++r.y, --r.height;
  if (has(borders, Borders::Bottom) && r.height > 0) --r.height;
  return r;
}

void Block::render(Rect area, Buffer& buf) const {
  // Borders follow the clipped rectangle, so a block that sticks out of the buffer has its frame
  // at the buffer's edge.
  const Rect r = area.intersect(buf.area());
  if (r.empty()) return;
  buf.set_style(r, style);
  // The check for an empty area comes first because subtracting 1 from an edge at 0 would wrap.
  const std::uint32_t last_x = r.right() - 1, last_y = r.bottom() - 1;
  if (has(borders, Borders::Top)) horizontal(buf, r, r.y, border_style);
  if (has(borders, Borders::Bottom))
    horizontal(buf, r, static_cast<std::uint16_t>(last_y), border_style);
  if (has(borders, Borders::Left)) vertical(buf, r, r.x, border_style);
  if (has(borders, Borders::Right))
    vertical(buf, r, static_cast<std::uint16_t>(last_x), border_style);
  const bool top = has(borders, Borders::Top), bottom = has(borders, Borders::Bottom);
  const bool left = has(borders, Borders::Left), right = has(borders, Borders::Right);
  // Corners go over the ends of the lines already drawn. One is drawn only where both its sides
  // have borders; otherwise the line runs to the end.
  if (top && left) corner(buf, r.x, r.y, "┌", border_style);
  if (top && right) corner(buf, last_x, r.y, "┐", border_style);
  if (bottom && left) corner(buf, r.x, last_y, "└", border_style);
  if (bottom && right) corner(buf, last_x, last_y, "┘", border_style);
  // The title sits on the top border between the corner columns: a width of 3 leaves it one
  // column, a width of 2 none.
  if (top && !title.spans.empty() && r.width > 2) {
    Line t = title;
    t.style = border_style.patched(title.style);
    buf.put_line(static_cast<std::uint16_t>(r.x + 1), r.y, t,
                 static_cast<std::uint16_t>(r.width - 2));
  }
}

void Paragraph::render(Rect area, Buffer& buf) const {
  const Rect r = area.intersect(buf.area());
  if (r.empty()) return;
  buf.set_style(r, style);
  // One row for each line, with no wrapping; lines beyond the height are left out.
  const std::size_t rows = std::min<std::size_t>(lines.size(), r.height);
  for (std::size_t i = 0; i < rows; ++i)
    buf.put_line(r.x, static_cast<std::uint16_t>(r.y + i), lines[i], r.width);
}

void Table::render(Rect area, Buffer& buf) const {
  const Rect r = area.intersect(buf.area());
  if (r.empty()) return;
  buf.set_style(r, style);
  const std::size_t shown = std::min<std::size_t>(rows.size(), r.height);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto y = static_cast<std::uint16_t>(r.y + i);
    // Styled across the full width before the cells, so the gaps between columns get the row's
    // style too.
    buf.set_style(Rect{r.x, y, r.width, 1}, rows[i].style);
    std::uint32_t x = r.x;
    // A cell without a matching width is not drawn.
    for (std::size_t j = 0; j < rows[i].cells.size() && j < widths.size(); ++j) {
      if (x >= r.right()) break;
      // The last visible column gets what is left: with widths 12 and 12, spacing 1 and 20
      // columns, the second starts at 13 and gets 7.
      const auto w = static_cast<std::uint16_t>(std::min<std::uint32_t>(widths[j], r.right() - x));
      buf.put_line(static_cast<std::uint16_t>(x), y, rows[i].cells[j], w);
      // Moves on by the column's set width, not by the text's length, so columns line up from row
      // to row.
      x += std::uint32_t{widths[j]} + spacing;
    }
  }
}

}  // namespace tui
