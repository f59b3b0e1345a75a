// The cell buffer: putting text in with control characters replaced, wide
// characters kept whole, and combining marks kept with their base.
#include "tui/buffer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "text/display.hpp"
#include "text/utf8.hpp"
#include "tui/width.hpp"

namespace tui {
namespace {

// Writes the UTF-8 of `c` into the cell's bytes without a temporary string.
void set_symbol(Cell& cell, char32_t c, int width) {
  cell.bytes = {};
  cell.length = static_cast<std::uint8_t>(text::encode_utf8_into(c, cell.bytes.data()));
  cell.width = static_cast<std::uint8_t>(width);
}

void set_blank(Cell& cell) {
  cell.bytes = {' '};
  cell.length = 1;
  cell.width = 1;
}

}  // namespace

void Cell::apply(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  attrs = (attrs & ~style.remove) | style.add;
}

std::size_t Line::width() const {
  std::size_t w = 0;
  for (const Span& s : spans) w += text_width(s.text);
  return w;
}

Buffer::Buffer(std::uint16_t width, std::uint16_t height) {
  resize(width, height);
}

const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const {
  assert(x < width_ && y < height_);
  return cells_[std::size_t{y} * width_ + x];
}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) {
  assert(x < width_ && y < height_);
  return cells_[std::size_t{y} * width_ + x];
}

void Buffer::resize(std::uint16_t width, std::uint16_t height) {
  width_ = width;
  height_ = height;
  cells_.assign(std::size_t{width} * height, Cell{});
}

// Runs every frame: blanks the first row, then copies it down in bulk.
void Buffer::reset() {
  if (cells_.empty()) return;
  std::fill_n(cells_.begin(), width_, Cell{});
  for (std::size_t y = 1; y < height_; ++y)
    std::memcpy(&cells_[y * width_], cells_.data(), width_ * sizeof(Cell));
}

// Before cells x .. x + width - 1 are overwritten: a wide character of which
// only one half would be overwritten loses its other half too.
void Buffer::blank_halves(std::uint16_t x, std::uint16_t y, int width) {
  if (at(x, y).width == 0 && x > 0) set_blank(at(x - 1, y));
  const std::uint16_t last = static_cast<std::uint16_t>(x + width - 1);
  if (at(last, y).width == 2 && last + 1 < width_) set_blank(at(last + 1, y));
}

void Buffer::set_char(std::uint16_t x, std::uint16_t y, char32_t c, int width, const Style& style) {
  blank_halves(x, y, width);
  Cell& cell = at(x, y);
  set_symbol(cell, c, width);
  cell.apply(style);
  if (width == 2) {
    Cell& rest = at(x + 1, y);
    rest.bytes = {};
    rest.length = 0;
    rest.width = 0;
    rest.fg = cell.fg;
    rest.bg = cell.bg;
    rest.attrs = cell.attrs;
  }
}

bool Buffer::add_mark(std::uint16_t x, std::uint16_t y, char32_t mark) {
  Cell& cell = at(x, y);
  std::string utf8;
  text::append_utf8(utf8, mark);
  if (cell.length + utf8.size() > cell.bytes.size()) return false;
  std::copy(utf8.begin(), utf8.end(), cell.bytes.begin() + cell.length);
  cell.length = static_cast<std::uint8_t>(cell.length + utf8.size());
  return true;
}

std::uint16_t Buffer::put_text(std::uint16_t x, std::uint16_t y, std::string_view s,
                               const Style& style, std::uint16_t max_width) {
  if (y >= height_ || x >= width_) return x;
  const std::uint16_t limit =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(width_, std::uint32_t{x} + max_width));
  std::uint16_t cx = x;
  int last = -1;  // the column of the last character drawn, for combining marks
  for (std::size_t i = 0; i < s.size() && cx < limit;) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    if (b >= 0x80 || b < 0x20 || b == 0x7F) {
      const text::Decoded d = text::decode_utf8(s, i);
      c = text::display_safe(d.valid ? d.code_point : char32_t{0xFFFD});
      i += d.length;
    } else {
      ++i;
    }
    const int w = char_width(c);
    if (w < 0) continue;
    if (w == 0) {
      if (last >= 0) add_mark(static_cast<std::uint16_t>(last), y, c);
      continue;
    }
    if (cx + w > limit) {  // half a wide character: a blank in its place
      set_char(cx, y, U' ', 1, style);
      ++cx;
      break;
    }
    set_char(cx, y, c, w, style);
    last = cx;
    cx = static_cast<std::uint16_t>(cx + w);
  }
  return cx;
}

std::uint16_t Buffer::put_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::uint16_t max_width) {
  if (y >= height_ || x >= width_) return x;
  const std::size_t avail = std::min<std::size_t>(max_width, width_ - x);
  std::size_t offset = 0;
  // Only an aligned line needs its whole width: a left-aligned one is drawn
  // up to the edge and no further, however long its text.
  if (line.align != Align::Left) {
    const std::size_t w = line.width();
    if (w < avail && line.align == Align::Center) offset = (avail - w) / 2;
    if (w < avail && line.align == Align::Right) offset = avail - w;
  }
  std::uint16_t cx = static_cast<std::uint16_t>(x + offset);
  std::size_t remaining = avail - offset;
  for (const Span& span : line.spans) {
    if (remaining == 0) break;
    const std::uint16_t next = put_text(cx, y, span.text, line.style.patched(span.style),
                                        static_cast<std::uint16_t>(remaining));
    remaining -= next - cx;
    cx = next;
  }
  return cx;
}

void Buffer::set_style(Rect area, const Style& style) {
  if (style == Style{}) return;  // widgets pass their empty default style often
  const Rect r = area.intersect(this->area());
  for (std::uint32_t y = r.y; y < r.bottom(); ++y)
    for (std::uint32_t x = r.x; x < r.right(); ++x)
      at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).apply(style);
}

void Buffer::clear(Rect area) {
  const Rect r = area.intersect(this->area());
  if (r.empty()) return;
  for (std::uint32_t y = r.y; y < r.bottom(); ++y) {
    // A wide character cut by the area's edges loses its outer half too.
    blank_halves(r.x, static_cast<std::uint16_t>(y), 1);
    blank_halves(static_cast<std::uint16_t>(r.right() - 1), static_cast<std::uint16_t>(y), 1);
    for (std::uint32_t x = r.x; x < r.right(); ++x)
      at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)) = Cell{};
  }
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  for (std::uint16_t x = 0; x < width_; ++x) {
    const Cell& c = at(x, y);
    if (c.width != 0) out.append(c.symbol());
  }
  return out;
}

std::vector<std::string> Buffer::lines() const {
  std::vector<std::string> out;
  for (std::uint16_t y = 0; y < height_; ++y) out.push_back(row_text(y));
  return out;
}

}  // namespace tui
