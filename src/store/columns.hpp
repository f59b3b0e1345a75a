// Column widths as the store reads and writes them. A column without a stored width has
// no entry; the editor applies its own default to it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tabrin::store {

namespace column_sql {
inline constexpr std::string_view kUpsertWidth =
    "INSERT INTO column_meta (sheet_name, col, width) VALUES (?, ?, ?) ON CONFLICT(sheet_name, "
    "col) DO UPDATE SET width = excluded.width";
inline constexpr std::string_view kDeleteWidth =
    "DELETE FROM column_meta WHERE sheet_name = ? AND col = ?";
}  // namespace column_sql

/// Width in screen cells of one 0-based column.
struct ColumnWidth {
  std::uint32_t col = 0;
  std::uint32_t width = 0;
  friend bool operator==(const ColumnWidth&, const ColumnWidth&) = default;
};

/// Width read for a stored row whose width is NULL.
inline constexpr std::uint32_t kNullColumnWidth = 100;

}  // namespace tabrin::store
