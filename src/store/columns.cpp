// Reading and writing a sheet's column widths. The undo log writes widths
// with the same two statements.
#include "store/store.hpp"

namespace tabrin::store {

std::expected<void, StoreError> Store::set_column_width(std::string_view sheet, std::uint32_t col,
                                                        std::uint32_t width) {
  unsaved_.note_width(sheet, col);
  return write(column_sql::kUpsertWidth, {sheet, std::int64_t{col}, std::int64_t{width}});
}

std::expected<void, StoreError> Store::clear_column_width(std::string_view sheet,
                                                          std::uint32_t col) {
  unsaved_.note_width(sheet, col);
  return write(column_sql::kDeleteWidth, {sheet, std::int64_t{col}});
}

std::expected<std::vector<ColumnWidth>, StoreError> Store::load_columns(std::string_view sheet) {
  // The NULL default is part of the query so that patches from other writers
  // read the same everywhere.
  auto stmt = conn_.prepare_cached(
      "SELECT col, COALESCE(width, 100) FROM column_meta WHERE sheet_name = ? ORDER BY col");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_text(1, sheet); !bound) return std::unexpected(bound.error());
  std::vector<ColumnWidth> widths;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto col = (*stmt)->column_u32(0, "column_meta.col");
    if (!col) return std::unexpected(col.error());
    auto width = (*stmt)->column_u32(1, "column_meta.width");
    if (!width) return std::unexpected(width.error());
    widths.push_back(ColumnWidth{*col, *width});
  }
  return widths;
}

}  // namespace tabrin::store
