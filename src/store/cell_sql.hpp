// The statements that write one cell's raw text and format. The edit path
// (cells.cpp), the undo steps (undo.cpp) and the spill write-back (recalc.cpp)
// share them so that every writer leaves the same rows: an upsert of the raw
// text also clears the spill owner, and deleting a cell takes its format row
// along through the foreign-key cascade.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "store/kept_sheet.hpp"
#include "store/sqlite.hpp"

namespace tabrin::store::cell_sql {

/// The rows of a bound query answering (row, col, format_json) of
/// cell_format, in the order it answers them.
sqlite::Result<std::vector<kept::Format>> read_formats(sqlite::Statement& stmt);

/// Up to this many cells are each looked up alone; more are read in one
/// pass over their bounding rectangle. The editor's many-cell writes (a
/// paste, a clear, a format) and their undo groups fill their rectangle, so
/// the pass reads about the cells they change, where a lookup each would cost
/// a statement each; a few cells far apart would make the rectangle the whole
/// sheet.
inline constexpr std::size_t kLookupsAtMost = 32;

// (sheet, top, bottom, left, right): (row, col, raw, format_json) in row,
// then column order.
inline constexpr std::string_view kCellsWithin =
    "SELECT c.row, c.col, c.raw, cf.format_json FROM cell c LEFT JOIN cell_format cf ON "
    "cf.sheet_name = c.sheet_name AND cf.row = c.row AND cf.col = c.col WHERE c.sheet_name = ?1 "
    "AND c.row BETWEEN ?2 AND ?3 AND c.col BETWEEN ?4 AND ?5 ORDER BY c.row, c.col";

// (sheet, row, col, raw)
inline constexpr std::string_view kUpsertRaw =
    "INSERT INTO cell (sheet_name, row, col, raw) VALUES (?, ?, ?, ?) ON CONFLICT(sheet_name, "
    "row, col) DO UPDATE SET raw = excluded.raw, owner_row = NULL, owner_col = NULL";
// (sheet, row, col)
inline constexpr std::string_view kDeleteCell =
    "DELETE FROM cell WHERE sheet_name = ? AND row = ? AND col = ?";
// (sheet, row, col, format_json)
inline constexpr std::string_view kUpsertFormat =
    "INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES (?, ?, ?, ?) ON "
    "CONFLICT(sheet_name, row, col) DO UPDATE SET format_json = excluded.format_json";
// (sheet, row, col)
inline constexpr std::string_view kDeleteFormat =
    "DELETE FROM cell_format WHERE sheet_name = ? AND row = ? AND col = ?";

}  // namespace tabrin::store::cell_sql
