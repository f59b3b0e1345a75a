// Listing, adding, deleting, ordering and renaming sheets. A rename is one
// UPDATE of the sheet's key; the schema's ON UPDATE CASCADE carries its cells,
// formats and widths along, as ON DELETE CASCADE removes them with a sheet.
#include "store/store.hpp"

namespace tabrin {

std::expected<void, StoreError> Store::write(std::string_view sql,
                                             std::initializer_list<sqlite::Param> params) {
  if (auto open = ensure_transaction(); !open) return open;
  if (auto ran = conn_.run_cached(sql, params); !ran) return std::unexpected(ran.error());
  dirty_ = true;
  return {};
}

std::expected<void, StoreError> Store::add_sheet(std::string_view name) {
  // Sheets list by creation time, which has millisecond resolution: two
  // sheets made within one millisecond would tie and list by name, so a
  // rename could reorder them. A new sheet is stamped after every other.
  return write(
      "INSERT OR IGNORE INTO sheet (name, created_at) VALUES (?, (SELECT strftime("
      "'%Y-%m-%dT%H:%M:%fZ', max(julianday('now'), COALESCE(julianday(max(created_at)) + 1.0 / "
      "86400000, 0))) FROM sheet))",
      {name});
}

std::expected<void, StoreError> Store::delete_sheet(std::string_view name) {
  return write("DELETE FROM sheet WHERE name = ?", {name});
}

std::expected<void, StoreError> Store::set_sheet_order(std::string_view name,
                                                       std::uint32_t sort_order) {
  return write("UPDATE sheet SET sort_order = ? WHERE name = ?", {std::int64_t{sort_order}, name});
}

std::expected<void, StoreError> Store::clear_sheet_cells(std::string_view name) {
  return write("DELETE FROM cell WHERE sheet_name = ?", {name});
}

std::expected<std::vector<SheetMeta>, StoreError> Store::list_sheets() {
  auto stmt = conn_.prepare_cached(
      "SELECT name, sort_order, color FROM sheet ORDER BY sort_order, created_at");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<SheetMeta> sheets;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    sheets.push_back(
        SheetMeta{(*stmt)->column_text(0), (*stmt)->column_int64(1), (*stmt)->column_opt_text(2)});
  }
  return sheets;
}

std::expected<void, StoreError> Store::rename_sheet(std::string_view from, std::string_view to) {
  if (from == to) return {};
  {
    auto exists = conn_.prepare_cached("SELECT EXISTS(SELECT 1 FROM sheet WHERE name = ?)");
    if (!exists) return std::unexpected(exists.error());
    if (auto bound = (*exists)->bind_text(1, to); !bound) return std::unexpected(bound.error());
    auto row = (*exists)->step();
    if (!row) return std::unexpected(row.error());
    if (*row && (*exists)->column_int64(0) != 0) {
      return std::unexpected(StoreError::DuplicateSheetName{std::string(to)});
    }
  }
  if (auto open = ensure_transaction(); !open) return open;
  if (auto ran = conn_.run_cached("UPDATE sheet SET name = ? WHERE name = ?", {to, from}); !ran) {
    return std::unexpected(ran.error());
  }
  dirty_ = true;
  return {};
}

}  // namespace tabrin
