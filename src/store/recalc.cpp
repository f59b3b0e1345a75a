// Recalculating a sheet: its stored raw texts go through a fresh engine Sheet
// with the extensions registered, and the results come back into `cell` as
// display text with their spill owners, plus the sheet's custom values in
// memory. A full sheet has tens of thousands of cells and an edit usually
// changes few of them, so the write-back compares each result with what the
// snapshot already holds and only touches rows that differ; the database ends
// up the same as if every row had been written.
#include <sqlite3.h>

#include <limits>
#include <unordered_map>

#include "store/cell_sql.hpp"
#include "store/coords.hpp"
#include "store/extensions.hpp"
#include "store/store.hpp"

namespace tabrin {
namespace {

using cell_sql::kDeleteCell;

constexpr std::string_view kUpdateComputed =
    "UPDATE cell SET computed = ?, owner_row = ?, owner_col = ? WHERE sheet_name = ? AND row = ? "
    "AND col = ?";

// The common case of an edit: the value changed, the spill owner did not.
// Leaving the owner columns out of SET spares the owner index its upkeep.
constexpr std::string_view kUpdateComputedOnly =
    "UPDATE cell SET computed = ? WHERE sheet_name = ? AND row = ? AND col = ?";

constexpr std::string_view kInsertSpilled =
    "INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) VALUES (?, ?, "
    "?, '', ?, ?, ?)";

constexpr std::string_view kClearComputed =
    "UPDATE cell SET computed = NULL, owner_row = NULL, owner_col = NULL WHERE sheet_name = ? AND "
    "row = ? AND col = ?";

constexpr std::string_view kSelectComputed =
    "SELECT computed FROM cell WHERE sheet_name = ? AND row = ? AND col = ?";

std::uint64_t key_of(std::uint32_t row, std::uint32_t col) {
  return (std::uint64_t{row} << 32) | col;
}

sqlite::Param optional_param(const std::optional<std::uint32_t>& value) {
  if (!value) return nullptr;
  return std::int64_t{*value};
}

/// Runs a leased statement again with new parameters. Every parameter is
/// bound anew, so the old bindings need no clearing (this runs per row).
sqlite::Result<void> rerun(sqlite::Statement& stmt, std::initializer_list<sqlite::Param> params) {
  sqlite3_reset(stmt.handle());
  if (auto bound = stmt.bind_all(params); !bound) return bound;
  return stmt.run();
}

bool is_spill_member(const StoredCell& cell) {
  return cell.raw.empty() && cell.owner_row.has_value();
}

/// The engine id of a stored position; none for a column past the last one
/// the engine can name.
std::optional<std::string> cell_id_of(const StoredCell& cell) {
  if (cell.col == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return korel_core::types::index_to_col(cell.col + 1) +
         std::to_string(std::uint64_t{cell.row} + 1);
}

}  // namespace

std::expected<void, StoreError> Store::recalculate(std::string_view sheet) {
  if (auto open = ensure_transaction(); !open) return open;
  auto snapshot = load_sheet(sheet);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const std::vector<StoredCell>& loaded = snapshot->cells;

  korel_core::Sheet engine;
  if (auto registered = store::register_extensions(engine); !registered) {
    return std::unexpected(StoreError::Engine{registered.error().to_string()});
  }

  std::vector<std::pair<std::string, std::string>> sources;
  sources.reserve(loaded.size());
  for (const StoredCell& cell : loaded) {
    if (cell.raw.empty()) continue;
    if (auto id = cell_id_of(cell)) sources.emplace_back(std::move(*id), cell.raw);
  }
  if (auto computed = engine.set_cells(sources); !computed) {
    return std::unexpected(StoreError::Engine{computed.error().to_string()});
  }
  sources = {};

  // Position to index into `loaded`; `written` marks the loaded cells that
  // received a result.
  std::unordered_map<std::uint64_t, std::size_t> index_of;
  index_of.reserve(loaded.size());
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    index_of.emplace(key_of(loaded[i].row, loaded[i].col), i);
  }
  std::vector<bool> written(loaded.size(), false);

  for (auto it = custom_cells_.lower_bound(CustomCellKey{std::string(sheet), 0, 0});
       it != custom_cells_.end() && it->first.sheet == sheet;) {
    it = custom_cells_.erase(it);
  }

  auto update = conn_.prepare_cached(kUpdateComputed);
  if (!update) return std::unexpected(update.error());
  auto update_text = conn_.prepare_cached(kUpdateComputedOnly);
  if (!update_text) return std::unexpected(update_text.error());
  auto insert = conn_.prepare_cached(kInsertSpilled);
  if (!insert) return std::unexpected(insert.error());

  // A Sheet always holds a registry; registration replaces it, never drops it.
  const korel_core::Registry& registry = *engine.registry();

  for (const auto& [id, value] : engine.values()) {
    const auto pos = coords::from_cell_id(id);
    if (!pos || value.is_empty()) continue;
    if (value.is_custom()) {
      const korel_core::CustomValue& custom = value.custom_value();
      custom_cells_.insert_or_assign(CustomCellKey{std::string(sheet), pos->row, pos->col},
                                     CustomCell{custom.type_tag, custom.payload});
    }
    const std::string text = store::computed_text(value, registry);

    std::optional<std::uint32_t> owner_row;
    std::optional<std::uint32_t> owner_col;
    if (auto anchor = engine.owner_of(id)) {
      if (auto owner = coords::from_cell_id(*anchor)) {
        owner_row = owner->row;
        owner_col = owner->col;
      }
    }

    const auto found = index_of.find(key_of(pos->row, pos->col));
    const std::int64_t row = pos->row;
    const std::int64_t col = pos->col;
    if (found == index_of.end()) {
      if (auto ran = rerun(**insert, {sheet, row, col, text, optional_param(owner_row),
                                      optional_param(owner_col)});
          !ran) {
        return std::unexpected(ran.error());
      }
      continue;
    }
    const StoredCell& before = loaded[found->second];
    written[found->second] = true;
    const bool same_owner = before.owner_row == owner_row && before.owner_col == owner_col;
    if (same_owner && before.computed == text) continue;
    if (same_owner) {
      if (auto ran = rerun(**update_text, {text, sheet, row, col}); !ran) {
        return std::unexpected(ran.error());
      }
      continue;
    }
    if (auto ran = rerun(**update, {text, optional_param(owner_row), optional_param(owner_col),
                                    sheet, row, col});
        !ran) {
      return std::unexpected(ran.error());
    }
  }

  auto remove = conn_.prepare_cached(kDeleteCell);
  if (!remove) return std::unexpected(remove.error());
  auto clear = conn_.prepare_cached(kClearComputed);
  if (!clear) return std::unexpected(clear.error());
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    if (written[i]) continue;
    const StoredCell& cell = loaded[i];
    const std::int64_t row = cell.row;
    const std::int64_t col = cell.col;
    if (is_spill_member(cell)) {
      // Its format, if any, goes with it through the cascade.
      if (auto ran = rerun(**remove, {sheet, row, col}); !ran) return std::unexpected(ran.error());
    } else if (cell.computed || cell.owner_row || cell.owner_col) {
      if (auto ran = rerun(**clear, {sheet, row, col}); !ran) return std::unexpected(ran.error());
    }
  }
  return {};
}

std::optional<std::string> Store::get_computed(std::string_view sheet, std::uint32_t row,
                                               std::uint32_t col) {
  auto stmt = conn_.prepare_cached(kSelectComputed);
  if (!stmt) return std::nullopt;
  if (!(*stmt)->bind_all({sheet, std::int64_t{row}, std::int64_t{col}})) return std::nullopt;
  auto found = (*stmt)->step();
  if (!found || !*found) return std::nullopt;
  return (*stmt)->column_opt_text(0);
}

const CustomCell* Store::cell_custom(std::string_view sheet, std::uint32_t row,
                                     std::uint32_t col) const {
  const auto found = custom_cells_.find(CustomCellKey{std::string(sheet), row, col});
  return found == custom_cells_.end() ? nullptr : &found->second;
}

}  // namespace tabrin
