// The cell types of the store: an edit handed in (CellChange), a stored cell
// as loaded (StoredCell, SheetSnapshot) and a computed custom value kept in
// memory (CustomCell). The operations on them are members of Store.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tabrin::store {

/// One cell edit. Empty `raw` deletes the cell; `format` absent keeps the
/// cell's format, the text "null" removes it, any other text replaces it.
struct CellChange {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string raw;
  std::optional<std::string> format;
  friend bool operator==(const CellChange&, const CellChange&) = default;
};

/// One stored cell. The owner is the anchor of the spilled result of more
/// than one cell that fills this cell (the anchor names itself).
struct StoredCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string raw;
  std::optional<std::string> computed;
  std::optional<std::uint32_t> owner_row;
  std::optional<std::uint32_t> owner_col;
  std::optional<std::string> format_json;
  friend bool operator==(const StoredCell&, const StoredCell&) = default;
};

/// The stored cells of one sheet in row order, then column order.
struct SheetSnapshot {
  std::vector<StoredCell> cells;
};

/// The custom value last computed for one cell.
struct CustomCell {
  std::string type_tag;
  std::string payload;
  friend bool operator==(const CustomCell&, const CustomCell&) = default;
};

/// Key of the store's custom-value map: (sheet name, row, column). Ordered by
/// sheet first, so one sheet's entries form one range.
struct CustomCellKey {
  std::string sheet;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend auto operator<=>(const CustomCellKey&, const CustomCellKey&) = default;
};

using CustomCellMap = std::map<CustomCellKey, CustomCell>;

}  // namespace tabrin::store
