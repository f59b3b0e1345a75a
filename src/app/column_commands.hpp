// Column widths from the editor: the `colwidth` command, Ctrl-w < and >, and
// fitting columns to their widest shown text. Widths are not undoable; a
// change leaves the undo history alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/write_error.hpp"

namespace tabrin::app {

struct App;

/// The width the column is drawn at: a stored width within 1..80, else 12.
std::uint16_t column_display_width(const App& app, std::uint32_t col);
/// Stores the width clamped to 1..80; not undoable, the history stays.
[[nodiscard]] store::WriteResult<> set_column_width(App& app, std::uint32_t col,
                                                    std::uint32_t width);
/// Fits the column to its widest shown text plus one (12 when it shows
/// nothing, at most 80); the width set.
[[nodiscard]] store::WriteResult<std::uint16_t> autofit_column(App& app, std::uint32_t col);
/// The `colwidth` argument for a column: "auto" or a width from 1 to 80; reports.
void handle_colwidth(App& app, std::uint32_t col, std::string_view arg);
/// Ctrl-w < and >: the cursor column `n` narrower (at least 1) or wider (at
/// most 65535, stored clamped to 80); a failure is reported.
void narrow_cursor_column(App& app, std::uint32_t n);
void widen_cursor_column(App& app, std::uint32_t n);
/// Fits the selected columns (a visual block or whole columns) or the cursor
/// column, and reports the width or the number of columns fitted.
void autofit_selection_or_column(App& app);

}  // namespace tabrin::app
