// Recalculating a sheet: its stored raw texts go through a fresh engine Sheet
// with the extensions registered, and the results come back into `cell` as
// display text with their spill owners, plus the sheet's custom values in
// memory. A full sheet has tens of thousands of cells and an edit usually
// changes few of them, so the write-back compares each result with what was
// loaded and only touches rows that differ; the database ends up the same as
// if every row had been written. The load keeps only what that comparison
// needs, compactly: the raw texts go straight to the engine's input and the
// computed texts share one buffer, so a recalculation holds no text twice.
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "store/cell_sql.hpp"
#include "store/coords.hpp"
#include "store/extensions.hpp"
#include "store/store.hpp"

namespace tabrin {
namespace {

using cell_sql::kDeleteCell;

// Every write-back statement takes (sheet, row, col) as ?1..?3, so the sheet
// is bound once per statement and each row binds only what changes.
constexpr std::string_view kUpdateComputed =
    "UPDATE cell SET computed = ?4, owner_row = ?5, owner_col = ?6 WHERE sheet_name = ?1 AND "
    "row = ?2 AND col = ?3";

// The common case of an edit: the value changed, the spill owner did not.
// Leaving the owner columns out of SET spares the owner index its upkeep.
constexpr std::string_view kUpdateComputedOnly =
    "UPDATE cell SET computed = ?4 WHERE sheet_name = ?1 AND row = ?2 AND col = ?3";

constexpr std::string_view kInsertSpilled =
    "INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) VALUES (?1, "
    "?2, ?3, '', ?4, ?5, ?6)";

constexpr std::string_view kClearComputed =
    "UPDATE cell SET computed = NULL, owner_row = NULL, owner_col = NULL WHERE sheet_name = ?1 "
    "AND row = ?2 AND col = ?3";

constexpr std::string_view kSelectComputed =
    "SELECT computed FROM cell WHERE sheet_name = ? AND row = ? AND col = ?";

// The same rows as Store::load_sheet without the format join, which the
// recalculation never reads.
constexpr std::string_view kLoadForRecalc =
    "SELECT row, col, raw, computed, owner_row, owner_col FROM cell WHERE sheet_name = ? ORDER "
    "BY row, col";

/// What the write-back compares against for one stored cell.
struct LoadedCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::uint32_t owner_row = 0;  ///< valid when has_owner_row
  std::uint32_t owner_col = 0;  ///< valid when has_owner_col
  std::size_t computed_begin = 0;
  std::uint32_t computed_size = 0;
  bool has_computed : 1 = false;
  bool has_owner_row : 1 = false;
  bool has_owner_col : 1 = false;
  bool raw_empty : 1 = false;
  bool written : 1 = false;  ///< received a result in this recalculation

  std::optional<std::uint32_t> stored_owner_row() const {
    return has_owner_row ? std::optional(owner_row) : std::nullopt;
  }
  std::optional<std::uint32_t> stored_owner_col() const {
    return has_owner_col ? std::optional(owner_col) : std::nullopt;
  }
};

/// One sheet as the recalculation reads it.
struct LoadedSheet {
  std::vector<LoadedCell> cells;  ///< in row, then column order
  std::string computed_texts;     ///< every cell's computed text, back to back
  std::vector<std::pair<std::string, std::string>> sources;  ///< (id, raw) for the engine

  std::string_view computed_of(const LoadedCell& cell) const {
    return std::string_view(computed_texts).substr(cell.computed_begin, cell.computed_size);
  }
};

/// The engine id of a stored position; none for a column past the last one
/// the engine can name.
std::optional<std::string> cell_id_of(std::uint32_t row, std::uint32_t col) {
  if (col == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return korel_core::types::index_to_col(col + 1) + std::to_string(std::uint64_t{row} + 1);
}

std::string_view text_column(const sqlite::Statement& stmt, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), index));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), index))};
}

/// Reads the sheet's cells, failing on the same rows and with the same
/// errors as Store::load_sheet.
sqlite::Result<LoadedSheet> load_for_recalc(sqlite::Connection& conn, std::string_view sheet) {
  auto leased = conn.prepare_cached(kLoadForRecalc);
  if (!leased) return std::unexpected(leased.error());
  sqlite::Statement& stmt = **leased;
  if (auto bound = stmt.bind_text(1, sheet); !bound) return std::unexpected(bound.error());
  LoadedSheet loaded;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = stmt.column_u32(0, "cell.row");
    if (!row) return std::unexpected(row.error());
    auto col = stmt.column_u32(1, "cell.col");
    if (!col) return std::unexpected(col.error());
    auto owner_row = stmt.column_opt_u32(4, "cell.owner_row");
    if (!owner_row) return std::unexpected(owner_row.error());
    auto owner_col = stmt.column_opt_u32(5, "cell.owner_col");
    if (!owner_col) return std::unexpected(owner_col.error());

    LoadedCell cell;
    cell.row = *row;
    cell.col = *col;
    cell.has_owner_row = owner_row->has_value();
    cell.owner_row = owner_row->value_or(0);
    cell.has_owner_col = owner_col->has_value();
    cell.owner_col = owner_col->value_or(0);
    const std::string_view raw = text_column(stmt, 2);
    cell.raw_empty = raw.empty();
    if (!raw.empty()) {
      if (auto id = cell_id_of(cell.row, cell.col))
        loaded.sources.emplace_back(std::move(*id), raw);
    }
    if (!stmt.column_is_null(3)) {
      const std::string_view computed = text_column(stmt, 3);
      cell.has_computed = true;
      cell.computed_begin = loaded.computed_texts.size();
      cell.computed_size = static_cast<std::uint32_t>(computed.size());
      loaded.computed_texts.append(computed);
    }
    loaded.cells.push_back(cell);
  }
  return loaded;
}

/// The loaded cell at `pos`, or null. Results mostly come in the order the
/// cells were loaded, so the one after the previous find is tried first.
LoadedCell* find_loaded(std::vector<LoadedCell>& cells, korel_core::Position pos,
                        std::size_t& next) {
  if (next < cells.size() && cells[next].row == pos.row && cells[next].col == pos.col) {
    return &cells[next++];
  }
  const auto found = std::lower_bound(
      cells.begin(), cells.end(), pos, [](const LoadedCell& cell, korel_core::Position wanted) {
        return cell.row < wanted.row || (cell.row == wanted.row && cell.col < wanted.col);
      });
  if (found == cells.end() || found->row != pos.row || found->col != pos.col) return nullptr;
  next = static_cast<std::size_t>(found - cells.begin()) + 1;
  return &*found;
}

sqlite::Param optional_param(const std::optional<std::uint32_t>& value) {
  if (!value) return nullptr;
  return std::int64_t{*value};
}

/// Binds the sheet of a leased write-back statement, for all its rows.
sqlite::Result<void> bind_sheet(sqlite::Statement& stmt, std::string_view sheet) {
  return stmt.bind_borrowed_text(1, sheet);
}

/// Runs a leased write-back statement again for one row: `params` go to ?2
/// onwards, each bound anew, so no stale binding survives. Texts are borrowed
/// and live until after the run.
sqlite::Result<void> rerun(sqlite::Statement& stmt, std::initializer_list<sqlite::Param> params) {
  sqlite3_reset(stmt.handle());
  int index = 2;
  for (const sqlite::Param& param : params) {
    sqlite::Result<void> bound;
    if (const auto* number = std::get_if<std::int64_t>(&param)) {
      bound = stmt.bind_int64(index, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&param)) {
      bound = stmt.bind_borrowed_text(index, *text);
    } else {
      bound = stmt.bind_null(index);
    }
    if (!bound) return bound;
    ++index;
  }
  return stmt.run();
}

/// Takes the sheet's entries out of the custom-value map, keeping their
/// nodes so the refill reuses them instead of allocating.
std::vector<CustomCellMap::node_type> take_custom_cells(CustomCellMap& map,
                                                        std::string_view sheet) {
  std::vector<CustomCellMap::node_type> taken;
  for (auto it = map.lower_bound(CustomCellKey{std::string(sheet), 0, 0});
       it != map.end() && it->first.sheet == sheet;) {
    taken.push_back(map.extract(it++));
  }
  return taken;
}

/// Sets the custom value at (sheet, row, col), as insert_or_assign would,
/// in a spare node when there is one.
void put_custom_cell(CustomCellMap& map, std::vector<CustomCellMap::node_type>& spare,
                     std::string_view sheet, korel_core::Position pos,
                     const korel_core::CustomValue& custom) {
  if (spare.empty()) {
    map.insert_or_assign(CustomCellKey{std::string(sheet), pos.row, pos.col},
                         CustomCell{custom.type_tag, custom.payload});
    return;
  }
  CustomCellMap::node_type node = std::move(spare.back());
  spare.pop_back();
  node.key().row = pos.row;
  node.key().col = pos.col;
  node.mapped().type_tag = custom.type_tag;
  node.mapped().payload = custom.payload;
  auto placed = map.insert(std::move(node));
  if (!placed.inserted) {
    placed.position->second = std::move(placed.node.mapped());
    spare.push_back(std::move(placed.node));
  }
}

}  // namespace

std::expected<void, StoreError> Store::recalculate(std::string_view sheet) {
  if (auto open = ensure_transaction(); !open) return open;
  auto read = load_for_recalc(conn_, sheet);
  if (!read) return std::unexpected(std::move(read.error()));
  LoadedSheet& loaded = *read;

  korel_core::Sheet engine;
  if (auto registered = store::register_extensions(engine); !registered) {
    return std::unexpected(StoreError::Engine{registered.error().to_string()});
  }
  if (auto computed = engine.set_cells(loaded.sources); !computed) {
    return std::unexpected(StoreError::Engine{computed.error().to_string()});
  }
  loaded.sources = {};

  std::vector<CustomCellMap::node_type> spare = take_custom_cells(custom_cells_, sheet);

  auto update = conn_.prepare_cached(kUpdateComputed);
  if (!update) return std::unexpected(update.error());
  auto update_text = conn_.prepare_cached(kUpdateComputedOnly);
  if (!update_text) return std::unexpected(update_text.error());
  auto insert = conn_.prepare_cached(kInsertSpilled);
  if (!insert) return std::unexpected(insert.error());
  for (sqlite::CachedStatement* stmt : {&*update, &*update_text, &*insert}) {
    if (auto bound = bind_sheet(**stmt, sheet); !bound) return std::unexpected(bound.error());
  }

  // A Sheet always holds a registry; registration replaces it, never drops it.
  const korel_core::Registry& registry = *engine.registry();

  std::size_t next = 0;
  for (const auto& [id, value] : engine.values()) {
    const auto pos = coords::from_cell_id(id);
    if (!pos || value.is_empty()) continue;
    if (value.is_custom()) put_custom_cell(custom_cells_, spare, sheet, *pos, value.custom_value());
    const std::string text = store::computed_text(value, registry);

    std::optional<std::uint32_t> owner_row;
    std::optional<std::uint32_t> owner_col;
    if (auto anchor = engine.owner_of(id)) {
      if (auto owner = coords::from_cell_id(*anchor)) {
        owner_row = owner->row;
        owner_col = owner->col;
      }
    }

    const std::int64_t row = pos->row;
    const std::int64_t col = pos->col;
    LoadedCell* before = find_loaded(loaded.cells, *pos, next);
    if (before == nullptr) {
      if (auto ran = rerun(**insert,
                           {row, col, text, optional_param(owner_row), optional_param(owner_col)});
          !ran) {
        return std::unexpected(ran.error());
      }
      continue;
    }
    before->written = true;
    const bool same_owner =
        before->stored_owner_row() == owner_row && before->stored_owner_col() == owner_col;
    if (same_owner && before->has_computed && loaded.computed_of(*before) == text) continue;
    if (same_owner) {
      if (auto ran = rerun(**update_text, {row, col, text}); !ran) {
        return std::unexpected(ran.error());
      }
      continue;
    }
    if (auto ran =
            rerun(**update, {row, col, text, optional_param(owner_row), optional_param(owner_col)});
        !ran) {
      return std::unexpected(ran.error());
    }
  }

  auto remove = conn_.prepare_cached(kDeleteCell);
  if (!remove) return std::unexpected(remove.error());
  auto clear = conn_.prepare_cached(kClearComputed);
  if (!clear) return std::unexpected(clear.error());
  for (sqlite::CachedStatement* stmt : {&*remove, &*clear}) {
    if (auto bound = bind_sheet(**stmt, sheet); !bound) return std::unexpected(bound.error());
  }
  for (const LoadedCell& cell : loaded.cells) {
    if (cell.written) continue;
    const std::int64_t row = cell.row;
    const std::int64_t col = cell.col;
    if (cell.raw_empty && cell.has_owner_row) {
      // A spill member no longer filled; its format, if any, goes with it
      // through the cascade.
      if (auto ran = rerun(**remove, {row, col}); !ran) return std::unexpected(ran.error());
    } else if (cell.has_computed || cell.has_owner_row || cell.has_owner_col) {
      if (auto ran = rerun(**clear, {row, col}); !ran) return std::unexpected(ran.error());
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
