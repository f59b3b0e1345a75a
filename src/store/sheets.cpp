// Listing, adding, deleting, ordering and renaming sheets. A rename is one
// UPDATE of the sheet's key; the schema's ON UPDATE CASCADE carries its cells,
// formats and widths along, as ON DELETE CASCADE removes them with a sheet;
// the custom values the store keeps in memory by sheet name move with it.
#include <cassert>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace tabrin::store {

namespace {

/// Moves a sheet's custom values to its new name, replacing any left under
/// that name by a sheet deleted before.
void move_custom_cells(CustomCellMap& map, std::string_view from, std::string_view to) {
  const auto range_of = [&map](std::string_view sheet) {
    auto first = map.lower_bound(CustomCellKey{std::string(sheet), 0, 0});
    auto last = first;
    while (last != map.end() && last->first.sheet == sheet) ++last;
    return std::pair{first, last};
  };
  const auto [stale_first, stale_last] = range_of(to);
  map.erase(stale_first, stale_last);
  std::vector<CustomCellMap::node_type> moved;
  for (auto [it, last] = range_of(from); it != last;) moved.push_back(map.extract(it++));
  for (CustomCellMap::node_type& node : moved) {
    node.key().sheet = std::string(to);
    map.insert(std::move(node));
  }
}

}  // namespace

std::expected<void, StoreError> Store::write(std::string_view sql,
                                             std::initializer_list<sqlite::Param> params) {
  auto conn = written_back();
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto open = ensure_transaction(); !open) return open;
  assert(in_transaction() && !write_back_pending());
  const std::int64_t changes_before = conn_.total_changes();
  if (auto ran = (*conn)->run_cached(sql, params); !ran) {
    drop_kept();
    return std::unexpected(ran.error());
  }
  // Sheet rows and widths are no cells; the callers that remove cells
  // follow them in the kept sheet.
  carry_kept(changes_before);
  dirty_ = true;
  return {};
}

std::expected<void, StoreError> Store::add_sheet(std::string_view name) {
  // Sheets list by creation time, which has millisecond resolution: two
  // sheets made within one millisecond would tie and list by name, so a
  // rename could reorder them. A new sheet is stamped after every other.
  unsaved_.note_sheet(name);
  return write(
      "INSERT OR IGNORE INTO sheet (name, created_at) VALUES (?, (SELECT strftime("
      "'%Y-%m-%dT%H:%M:%fZ', max(julianday('now'), COALESCE(julianday(max(created_at)) + 1.0 / "
      "86400000, 0))) FROM sheet))",
      {name});
}

std::expected<void, StoreError> Store::delete_sheet(std::string_view name) {
  unsaved_.note_whole_sheet(name);
  auto deleted = write("DELETE FROM sheet WHERE name = ?", {name});
  if (deleted && kept_ && kept_->name == name) drop_kept();
  return deleted;
}

std::expected<void, StoreError> Store::set_sheet_order(std::string_view name,
                                                       std::uint32_t sort_order) {
  unsaved_.note_sheet(name);
  return write("UPDATE sheet SET sort_order = ? WHERE name = ?", {std::int64_t{sort_order}, name});
}

std::expected<void, StoreError> Store::clear_sheet_cells(std::string_view name) {
  const bool in_step = kept_in_step(name) != nullptr;
  unsaved_.note_cells_from(name, 0, 0);
  auto cleared = write("DELETE FROM cell WHERE sheet_name = ?", {name});
  if (cleared && kept_ && kept_->name == name) {
    if (in_step) {
      kept::clear(*kept_);
      kept_moved();
    } else {
      drop_kept();
    }
  }
  return cleared;
}

std::expected<std::vector<SheetMeta>, StoreError> Store::list_sheets() {
  // Sheets made in one millisecond share `created_at`; the name, the table's
  // key (it has no rowid), keeps their order the same at every opening.
  auto stmt = conn_.prepare_cached(
      "SELECT name, sort_order, color FROM sheet ORDER BY sort_order, created_at, name");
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
  auto conn = written_back();
  if (!conn) return std::unexpected(std::move(conn.error()));
  {
    auto exists = (*conn)->prepare_cached("SELECT EXISTS(SELECT 1 FROM sheet WHERE name = ?)");
    if (!exists) return std::unexpected(exists.error());
    if (auto bound = (*exists)->bind_text(1, to); !bound) return std::unexpected(bound.error());
    auto row = (*exists)->step();
    if (!row) return std::unexpected(row.error());
    if (*row && (*exists)->column_int64(0) != 0) {
      return std::unexpected(StoreError::DuplicateSheetName{std::string(to)});
    }
  }
  if (auto open = ensure_transaction(); !open) return open;
  // The cascade moves rows whose computed texts must be in the database.
  assert(in_transaction() && !write_back_pending());
  // A kept sheet under the new name is of no sheet (the name is free).
  if (kept_ && kept_->name == to) drop_kept();
  // The cascade carries every row of the sheet to the new name.
  unsaved_.note_whole_sheet(from);
  unsaved_.note_whole_sheet(to);
  const std::int64_t changes_before = conn_.total_changes();
  if (auto ran = conn_.run_cached("UPDATE sheet SET name = ? WHERE name = ?", {to, from}); !ran) {
    drop_kept();
    return std::unexpected(ran.error());
  }
  // The cascade renames the cells and changes nothing else of them.
  if (kept_ && kept_->name == from) kept_->name = to;
  carry_kept(changes_before);
  dirty_ = true;
  move_custom_cells(custom_cells_, from, to);
  return {};
}

}  // namespace tabrin::store
