// The database underneath a Store, for tests that set up or inspect rows the
// store's own operations do not reach. Only tests see the connection.
#pragma once

#include <algorithm>
#include <korel_core/types.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/extensions.hpp"
#include "store/store.hpp"

namespace tabrin::store {

/// The sheet's cells with their formats in row, then column order, read
/// straight from the database; none when the read fails.
inline std::optional<std::vector<StoredCell>> cells_in_database(sqlite::Connection& conn,
                                                                std::string_view sheet) {
  auto stmt = conn.prepare(
      "SELECT c.row, c.col, c.raw, c.computed, c.owner_row, c.owner_col, cf.format_json FROM "
      "cell c LEFT JOIN cell_format cf ON cf.sheet_name = c.sheet_name AND cf.row = c.row AND "
      "cf.col = c.col WHERE c.sheet_name = ? ORDER BY c.row, c.col");
  if (!stmt || !stmt->bind_text(1, sheet)) return std::nullopt;
  std::vector<StoredCell> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::nullopt;
    if (!*more) break;
    StoredCell& cell = out.emplace_back();
    cell.row = static_cast<std::uint32_t>(stmt->column_int64(0));
    cell.col = static_cast<std::uint32_t>(stmt->column_int64(1));
    cell.set_raw(stmt->column_text(2));
    cell.computed = stmt->column_opt_text(3);
    if (!stmt->column_is_null(4)) cell.owner_row = stmt->column_int64(4);
    if (!stmt->column_is_null(5)) cell.owner_col = stmt->column_int64(5);
    cell.format_json = stmt->column_opt_text(6);
  }
  return out;
}

struct StoreTestAccess {
  static sqlite::Connection& conn(Store& store) { return store.conn_; }
  /// Store::open waiting only `wait_ms` for another hold of the file.
  static std::expected<Store, StoreError> open_waiting(std::string_view path, int wait_ms) {
    return Store::open_waiting(path, wait_ms);
  }
  /// Ends the long transaction as a commit whose BEGIN then failed does.
  static bool end_transaction(Store& store) {
    if (!store.conn_.exec("COMMIT;")) return false;
    store.in_long_transaction_ = false;
    return true;
  }
  /// How many commits the store has made since it was opened.
  static std::uint64_t saves(const Store& store) { return store.saves_; }
  /// Whether the store keeps `sheet` in step with the database, so its next
  /// recalculation reads nothing.
  static bool keeps(const Store& store, std::string_view sheet) {
    return store.kept_in_step(sheet) != nullptr;
  }
  /// The keys the store notes as unsaved work.
  static const unsaved::Tracker& unsaved(const Store& store) { return store.unsaved_; }
  /// How many times the store has read a whole sheet from the database.
  static std::uint64_t sheet_reads(const Store& store) { return store.sheet_reads_; }
  /// The sheet the store keeps, in step or not; null for none.
  static const KeptSheet* kept(const Store& store) { return store.kept_ ? &*store.kept_ : nullptr; }
  /// The engine the store recalculates its sheets in, made when none is yet.
  static korel_core::Sheet* engine(Store& store) {
    auto engine = store.engine();
    return engine ? *engine : nullptr;
  }
  /// Off: every recalculation visits every result, as before the engine
  /// said what changed.
  static void set_narrow_visits(Store& store, bool on) { store.narrow_visits_ = on; }
  /// The undo steps Store::apply_recorded would record for `changes` now,
  /// their raw texts taken from the kept sheet; none when it is not in step.
  static std::optional<std::expected<std::vector<UndoOp>, StoreError>> undo_steps_kept(
      Store& store, std::string_view sheet, std::span<const CellChange> changes) {
    const KeptSheet* kept = store.kept_in_step(sheet);
    if (kept == nullptr) return std::nullopt;
    return store.undo_steps_kept(*kept, changes);
  }
  /// The same steps read from the database.
  static std::expected<std::vector<UndoOp>, StoreError> undo_steps_read(
      Store& store, std::string_view sheet, std::span<const CellChange> changes) {
    return store.undo_steps_read(sheet, changes);
  }
  /// The engine's sheet the store keeps, or null.
  static const korel_core::Sheet* engine(const Store& store) {
    return store.engine_ ? &*store.engine_ : nullptr;
  }
  /// Whether the engine's last pass said which cells it changed.
  static bool engine_listed_changes(const Store& store) {
    return store.engine_ && store.engine_->changed_cells().has_value();
  }

  /// Empty when each kept cell's computed text is the text of the engine's
  /// result at its place, as the last pass left them (the cells written
  /// since apart); otherwise the first that is not. It checks nothing while
  /// the kept sheet does not hold the engine's last pass. Reads every text,
  /// so a text made once and kept past a new value is caught by the next.
  static std::string kept_texts_stale(const Store& store) {
    if (!store.kept_ || !store.engine_ || store.kept_->results_pass != store.engine_passes_) {
      return {};
    }
    const KeptSheet& kept = *store.kept_;
    for (const KeptCell& cell : kept.cells) {
      const korel_core::Position pos = cell.position();
      if (std::find(kept.touched.begin(), kept.touched.end(), pos) != kept.touched.end()) continue;
      const korel_core::CellValue* value = store.engine_->value_at(pos);
      std::optional<std::string> want;
      if (value != nullptr && !value->is_empty()) {
        want = store::computed_text(*value, *store.engine_->registry());
      }
      if (cell.computed.text() != want) {
        std::ostringstream out;
        out << "cell " << cell.row << "," << cell.col << ": kept computed '"
            << cell.computed.text().value_or("NULL") << "', the engine's '" << want.value_or("NULL")
            << "'";
        return out.str();
      }
    }
    return {};
  }

  /// Empty when the store keeps `sheet` in step and what it keeps is what a
  /// fresh read of the database gives: every cell's raw text, computed text,
  /// spill owner and format as load_sheet hands them out, the engine's input
  /// (ids and raw texts in order), and each kept number written as its text.
  /// Otherwise what differs first. The database is read past the store, so
  /// sheet_reads does not move.
  static std::string kept_differs(Store& store, std::string_view sheet) {
    // Texts waiting for the write-back are the kept sheet's news, not a difference.
    if (!store.write_back()) return "the write-back failed";
    const KeptSheet* kept = store.kept_in_step(sheet);
    if (kept == nullptr) return "the sheet is not kept in step";
    if (std::string stale = kept_texts_stale(store); !stale.empty()) return stale;
    auto read = cells_in_database(store.conn_, sheet);
    if (!read) return "the fresh read fails";
    const std::vector<StoredCell>& fresh = *read;
    std::vector<kept::Format> formats;
    for (const StoredCell& cell : fresh) {
      if (cell.format_json) formats.push_back({{cell.row, cell.col}, *cell.format_json});
    }
    const SheetSnapshot from_kept = kept::snapshot(*kept, std::move(formats));
    std::ostringstream out;
    if (from_kept.cells.size() != fresh.size()) {
      out << "kept " << from_kept.cells.size() << " cells, fresh " << fresh.size();
      return out.str();
    }
    std::vector<std::pair<korel_core::Position, std::string>> sources;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      const StoredCell& a = from_kept.cells[i];
      const StoredCell& b = fresh[i];
      if (!(a == b)) {
        out << "cell " << b.row << "," << b.col << ": kept raw '" << a.raw() << "' computed '"
            << a.computed.text().value_or("NULL") << "', fresh raw '" << b.raw() << "' computed '"
            << b.computed.text().value_or("NULL") << "' (or owners or formats differ)";
        return out.str();
      }
      if (!b.raw().empty()) {
        sources.emplace_back(korel_core::Position{b.row, b.col}, b.raw());
      }
      const KeptCell& cell = kept->cells[i];
      const std::optional<double> number = cell.computed.number();
      if (number && korel_core::types::format_number(*number) != *cell.computed.text()) {
        out << "cell " << b.row << "," << b.col << ": kept number " << *number
            << " is not its text '" << *cell.computed.text() << "'";
        return out.str();
      }
    }
    const auto input = kept::engine_input(*kept);
    if (!std::equal(input.begin(), input.end(), sources.begin(), sources.end(),
                    [](const korel_core::Sheet::PlacedText& a, const auto& b) {
                      return a.pos == b.first && a.text == b.second;
                    })) {
      return "the engine's input differs";
    }
    return {};
  }
};

/// The store's connection, with the computed texts that wait for a
/// write-back written first: a test reads and writes underneath what any
/// reader of the database would see.
inline sqlite::Connection& conn_of(Store& store) {
  if (!store.write_back()) throw std::runtime_error("the write-back failed");
  return StoreTestAccess::conn(store);
}

/// The store's connection as it stands, waiting texts unwritten.
inline sqlite::Connection& unsettled_conn_of(Store& store) {
  return StoreTestAccess::conn(store);
}

/// Every cell row of the workbook with its format, one text each, in key
/// order, read as it stands without writing anything back.
inline std::vector<std::string> unsettled_cell_rows(Store& store) {
  auto stmt = unsettled_conn_of(store).prepare(
      "SELECT c.sheet_name || ' ' || c.row || ',' || c.col || ' raw=' || c.raw || ' computed=' || "
      "coalesce(c.computed, 'NULL') || ' owner=' || coalesce(c.owner_row, '-') || ',' || "
      "coalesce(c.owner_col, '-') || ' format=' || coalesce(f.format_json, '-') FROM cell c LEFT "
      "JOIN cell_format f USING (sheet_name, row, col) ORDER BY c.sheet_name, c.row, c.col");
  if (!stmt) throw std::runtime_error(stmt.error().message);
  std::vector<std::string> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) throw std::runtime_error(more.error().message);
    if (!*more) return rows;
    rows.push_back(stmt->column_text(0));
  }
}

}  // namespace tabrin::store
