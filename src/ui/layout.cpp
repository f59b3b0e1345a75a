// Screen geometry: see layout.hpp.
#include "ui/layout.hpp"

#include <algorithm>
#include <array>
#include <text/utf8.hpp>
#include <tui/layout.hpp>

#include "app/column_commands.hpp"
#include "app/column_width.hpp"
#include "app/loaded_cells.hpp"

namespace tabrin::ui {
namespace {

using app::kDefaultColumnWidth;
// Counts the ellipsis but not the two padding spaces segment_label adds, so a finished label holds
// at most 18 characters.
constexpr std::size_t kMaxLabelChars = 16;

// The sum is taken in 32 bits and then clamped, because a wrapped 16-bit position would land back
// on the left of the screen: 0xFFF0 + 0x20 gives 0xFFFF, not 0x10.
std::uint16_t saturating_add(std::uint16_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{a} + b, 0xFFFF));
}

// Walks the visible tabs with the same widths and window that tab_line computes. With two tabs of
// width 8 from x = 0, the first answers for 0 to 7 and the second for 9 to 16; the separator at 8
// and the overflow markers count as outside.
GridHit tab_hit(const app::App& app, tui::Rect line, std::uint32_t x) {
  const TabLine tabs = tab_line(app, line.width);
  std::uint32_t pos = line.x + (tabs.window.more_left ? 1 : 0);
  for (std::size_t i = tabs.window.start; i < tabs.window.end; ++i) {
    if (i > tabs.window.start) ++pos;  // the "│" before it
    if (x >= pos && x < pos + tabs.widths[i]) return GridHit::tab_of(i);
    pos += static_cast<std::uint32_t>(tabs.widths[i]);
  }
  return GridHit::outside();
}

GridHit grid_hit(const app::App& app, tui::Rect grid, std::uint32_t x, std::uint32_t y) {
  if (!grid.contains(x, y) || grid.width < 2 || grid.height < 2) return GridHit::outside();
  if (x == grid.x || x + 1 == grid.right() || y == grid.y || y + 1 == grid.bottom()) {
    return GridHit::outside();
  }
  const std::uint32_t dx = x - grid.x - 1;
  if (y == grid.y + 1u) {
    if (dx < kFirstColumnX) return GridHit::outside();
    const auto col = column_at(app, dx);
    if (!col || *col > app::kLastCol) return GridHit::outside();
    return GridHit::column_header(*col);
  }
  // The top border and the header row come first, so the first data row is at grid.y + 2.
  const std::uint32_t offset = y - grid.y - 2;
  if (offset >= app.view().visible_rows()) return GridHit::outside();
  // Added in 64 bits so that the sum cannot wrap before it is compared with the last row.
  const std::uint64_t row = std::uint64_t{app.view().top_row()} + offset;
  if (row > app::kLastRow) return GridHit::outside();
  const auto r = static_cast<std::uint32_t>(row);
  if (dx < kFirstColumnX) return GridHit::row_header(r);
  const auto col = column_at(app, dx);
  if (!col || *col > app::kLastCol) return GridHit::outside();
  return GridHit::cell(r, *col);
}

}  // namespace

ScreenAreas grid_layout(const app::App& app, tui::Rect area) {
  const bool tabs = app.sheets().list().size() >= 2;
  std::vector<tui::Constraint> parts{tui::Constraint::length(3), tui::Constraint::min(5)};
  if (tabs) parts.push_back(tui::Constraint::length(1));
  parts.push_back(tui::Constraint::length(1));
  const std::vector<tui::Rect> split = tui::split_vertical(area, parts);
  ScreenAreas out;
  out.formula_bar = split[0];
  out.grid = split[1];
  if (tabs) out.tabline = split[2];
  // The status line is always the last part, whether or not the tab line shifted its index.
  out.status = split.back();
  return out;
}

std::uint16_t display_width(const app::App& app, std::uint32_t col) {
  return app::column_display_width(app, col);
}

// Each column costs its width plus one. A grid 40 wide leaves room for 33, so columns of width 10
// add up to 11, 22, 33 and then 44, and three fit.
std::uint32_t fitting_columns(const app::App& app, std::uint16_t grid_width) {
  const std::uint32_t room = grid_width < 7 ? 0 : grid_width - 7u;
  std::uint16_t sum = 0;
  std::uint32_t count = 0;
  // Columns past Z have no stored width; the loop ends once the sum passes
  // the room, at most 0xFFFF / 2 columns later.
  for (std::uint64_t col = app.view().left_col();; ++col) {
    const std::uint32_t w = col <= app::kLastCol
                                ? display_width(app, static_cast<std::uint32_t>(col))
                                : kDefaultColumnWidth;
    sum = saturating_add(sum, w + 1);
    if (sum > room) break;
    ++count;
  }
  // A first column wider than the room still counts as one.
  return std::max<std::uint32_t>(count, 1);
}

std::uint32_t fitting_rows(std::uint16_t grid_height) {
  return grid_height < 3 ? 0 : grid_height - 3u;
}

// Here x counts from just inside the grid's left border, as grid_hit passes it. The result can lie
// past the last real column, so callers must check it.
std::optional<std::uint32_t> column_at(const app::App& app, std::uint32_t x) {
  if (app.view().visible_cols() == 0 || x < kFirstColumnX) return std::nullopt;
  std::uint16_t start = kFirstColumnX;
  for (std::uint32_t i = 0; i < app.view().visible_cols(); ++i) {
    const std::uint64_t col = std::uint64_t{app.view().left_col()} + i;
    const std::uint32_t w = col <= app::kLastCol
                                ? display_width(app, static_cast<std::uint32_t>(col))
                                : kDefaultColumnWidth;
    const std::uint16_t end = saturating_add(start, w + 1);
    if (x >= start && x < end) return static_cast<std::uint32_t>(col);
    // The position is saturated, so any later column would have an empty range.
    if (end == 0xFFFF) break;
    start = end;
  }
  return std::nullopt;
}

GridHit cell_at(const app::App& app, tui::Rect area, std::uint32_t x, std::uint32_t y) {
  const ScreenAreas areas = grid_layout(app, area);
  if (areas.tabline && !areas.tabline->empty() && y == areas.tabline->y && x >= areas.tabline->x &&
      x < areas.tabline->right()) {
    return tab_hit(app, *areas.tabline, x);
  }
  return grid_hit(app, areas.grid, x, y);
}

std::string segment_label(std::string_view sheet_name) {
  std::string name(sheet_name);
  if (text::char_count(name) > kMaxLabelChars) {
    // Cuts at a character boundary, never inside a UTF-8 sequence: a 20-character name keeps 15
    // characters plus the ellipsis.
    name.resize(text::byte_offset_of_char(name, kMaxLabelChars - 1));
    name += "…";
  }
  return " " + name + " ";
}

// Grows a window around the active tab, which must be a valid index. With four widths of 8, active
// 2 and 20 available, tab 2 alone needs 10 with both markers, adding tab 1 needs 19, and a third
// tab would need 27, so the result is tabs 1 and 2.
TabWindow tabline_window(std::span<const std::size_t> widths, std::size_t active,
                         std::size_t available) {
  const std::size_t n = widths.size();
  if (n == 0) return {};
  auto fits = [&](std::size_t s, std::size_t e) {
    // One cell per separator and per overflow marker; the range must not be empty, or the unsigned
    // subtraction wraps.
    std::size_t need = (e - s - 1) + (s > 0 ? 1 : 0) + (e < n ? 1 : 0);
    for (std::size_t i = s; i < e; ++i) need += widths[i];
    return need <= available;
  };
  if (fits(0, n)) return TabWindow{0, n, false, false};
  std::size_t s = active, e = active + 1;
  // An active tab too wide to fit is still returned, alone.
  if (fits(s, e)) {
    for (bool took = true; took;) {
      took = false;
      if (s > 0 && fits(s - 1, e)) {
        --s;
        took = true;
      }
      if (e < n && fits(s, e + 1)) {
        ++e;
        took = true;
      }
    }
  }
  return TabWindow{s, e, s > 0, e < n};
}

TabLine tab_line(const app::App& app, std::size_t available) {
  TabLine out;
  out.labels.reserve(app.sheets().list().size());
  for (const store::SheetMeta& sheet : app.sheets().list()) {
    out.labels.push_back(segment_label(sheet.name));
    // Measured on the padded label, in characters rather than bytes.
    out.widths.push_back(text::char_count(out.labels.back()));
  }
  out.window = tabline_window(out.widths, app.sheets().active_index(), available);
  return out;
}

}  // namespace tabrin::ui
