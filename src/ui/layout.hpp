// Screen geometry shared by the drawing and the mouse: the split of the
// screen into formula bar, grid, tab line and status line, the columns that
// fit the grid, the tab labels and the window of them that fits the tab
// line, and the mapping of a screen position back to what it shows. Drawing
// and hit-testing both go through these functions so they always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tui/rect.hpp>

#include "app/app.hpp"

namespace tabrin::ui {

/// What a screen position hits.
struct GridHit {
  enum class Kind : std::uint8_t { Cell, RowHeader, ColumnHeader, Tab, Outside };
  Kind kind = Kind::Outside;
  std::uint32_t row = 0;  ///< Cell, RowHeader
  std::uint32_t col = 0;  ///< Cell, ColumnHeader
  std::size_t tab = 0;    ///< Tab: index into `sheets`

  static GridHit cell(std::uint32_t row, std::uint32_t col) { return {Kind::Cell, row, col, 0}; }
  static GridHit row_header(std::uint32_t row) { return {Kind::RowHeader, row, 0, 0}; }
  static GridHit column_header(std::uint32_t col) { return {Kind::ColumnHeader, 0, col, 0}; }
  static GridHit tab_of(std::size_t index) { return {Kind::Tab, 0, 0, index}; }
  static GridHit outside() { return {}; }
  friend bool operator==(const GridHit&, const GridHit&) = default;
};

/// The tab labels shown: `start` to `end` - 1, with ellipses for hidden sides.
struct TabWindow {
  std::size_t start = 0;
  std::size_t end = 0;
  bool more_left = false;
  bool more_right = false;
  friend bool operator==(const TabWindow&, const TabWindow&) = default;
};

struct ScreenAreas {
  tui::Rect formula_bar;
  tui::Rect grid;
  std::optional<tui::Rect> tabline;  ///< only with two or more sheets
  tui::Rect status;
};

/// Row-number gutter width; data columns start one separator further right.
inline constexpr std::uint16_t kGutterWidth = 5;
inline constexpr std::uint16_t kFirstColumnX = kGutterWidth + 1;

/// Splits the whole screen: formula bar 3 rows, grid the rest (at least 5),
/// tab line 1 row with two or more sheets, status line 1 row.
ScreenAreas grid_layout(const app::App& app, tui::Rect area);

/// A column's width on screen, without its separator: the stored width
/// limited to 1..80, 12 when none is stored.
std::uint16_t display_width(const app::App& app, std::uint32_t col);

/// How many columns from `left_col` fit a grid `grid_width` wide (at least 1).
std::uint32_t fitting_columns(const app::App& app, std::uint16_t grid_width);
/// How many body rows fit a grid `grid_height` high.
std::uint32_t fitting_rows(std::uint16_t grid_height);

/// The column shown at x, counted from the grid's inner left edge.
std::optional<std::uint32_t> column_at(const app::App& app, std::uint32_t x);

/// What the terminal position (x, y) shows when the screen is `area`, after
/// the geometry of the last draw. Rows past the grid's last row and columns
/// past its last column are drawn but are no cells: they answer Outside.
GridHit cell_at(const app::App& app, tui::Rect area, std::uint32_t x, std::uint32_t y);

/// A sheet's tab label: " name ", the name cut to 15 characters and "…" when
/// it is longer than 16.
std::string segment_label(std::string_view sheet_name);

/// The labels that fit `available` columns around the active one. Requires
/// active < widths.size().
TabWindow tabline_window(std::span<const std::size_t> widths, std::size_t active,
                         std::size_t available);

/// The labels of every sheet and the window of them that fits `available`.
struct TabLine {
  std::vector<std::string> labels;
  std::vector<std::size_t> widths;
  TabWindow window;
};
TabLine tab_line(const app::App& app, std::size_t available);

}  // namespace tabrin::ui
