// The statements that write one cell's raw text and format. The edit path
// (cells.cpp), the undo steps (undo.cpp) and the spill write-back (recalc.cpp)
// share them so that every writer leaves the same rows: an upsert of the raw
// text also clears the spill owner, and deleting a cell takes its format row
// along through the foreign-key cascade.
#pragma once

#include <string_view>
#include <vector>

#include "store/kept_sheet.hpp"
#include "store/sqlite.hpp"

namespace tabrin::store::cell_sql {

/// The rows of a bound query answering (row, col, format_json) of
/// cell_format, in the order it answers them.
sqlite::Result<std::vector<kept::Format>> read_formats(sqlite::Statement& stmt);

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
