// The grid: the bordered table of cells with its column letters and row
// numbers, and the per-frame tables it reads (reference colours of the
// formula being typed, spill anchors). Also the content classes that pick a
// cell's colour and alignment.
#pragma once

#include <cstdint>
#include <string_view>
#include <tui/buffer.hpp>
#include <unordered_map>

#include "app/app.hpp"

namespace tabrin::ui {

enum class ContentClass : std::uint8_t { Error, Boolean, Number, Text };

/// What a shown text is: "#" and an upper-case letter, TRUE or FALSE, a
/// number (also $5, -$5, 12%), or text.
ContentClass content_class(std::string_view shown);

/// The colours of the references of the formula being typed, built once per
/// frame: by upper-cased text, by start position and by covered cell.
struct ReferenceColors {
  std::unordered_map<std::string, tui::Color> by_text;
  std::unordered_map<std::uint64_t, tui::Color> by_start;
  std::unordered_map<std::uint64_t, tui::Color> by_cell;
};

/// Empty outside insert mode or when the buffer is not a formula.
ReferenceColors reference_colors(const app::App& app);

inline std::uint64_t cell_key(std::uint32_t row, std::uint32_t col) {
  return (std::uint64_t{row} << 32) | col;
}

/// Paints the grid into `area`; visible_rows and visible_cols must already
/// hold what fits.
void draw_grid(tui::Buffer& buf, tui::Rect area, const app::App& app, const ReferenceColors& refs);

}  // namespace tabrin::ui
