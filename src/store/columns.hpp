// Column widths as the store reads them. A column without a stored width has
// no entry; the editor applies its own default to it.
#pragma once

#include <cstdint>

namespace tabrin {

/// Width in screen cells of one 0-based column.
struct ColumnWidth {
  std::uint32_t col = 0;
  std::uint32_t width = 0;
  friend bool operator==(const ColumnWidth&, const ColumnWidth&) = default;
};

/// Width read for a stored row whose width is NULL.
inline constexpr std::uint32_t kNullColumnWidth = 100;

}  // namespace tabrin
