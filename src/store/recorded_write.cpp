// A cell write with the undo group that takes it back, as one operation of
// the store. The steps hold the cells as the database has them just before
// the writes, never what a caller last loaded, so they restore what the
// write replaces even when the caller's copy is behind: the raw texts come
// from the kept sheet while it is in step (it is the store's copy of the
// cells), else from the database; formats, which the kept sheet does not
// follow, always from the database. The writes and the group
// share one savepoint: the log never holds a group for writes that did not
// land, and a group that cannot be recorded takes its writes back with it,
// so every edit that lands can be undone.
#include <algorithm>
#include <array>
#include <cassert>
#include <new>

#include "store/cell_sql.hpp"
#include "store/store.hpp"

namespace tabrin::store {
namespace {

// (sheet, row, col)
constexpr std::string_view kFormatAt =
    "SELECT format_json FROM cell_format WHERE sheet_name = ? AND row = ? AND col = ?";

// (sheet, top, bottom, left, right)
constexpr std::string_view kFormatsWithin =
    "SELECT row, col, format_json FROM cell_format WHERE sheet_name = ?1 AND row BETWEEN ?2 AND "
    "?3 AND col BETWEEN ?4 AND ?5 ORDER BY row, col";

using cell_sql::kLookupsAtMost;

/// A cell as the database holds it before the write.
struct Before {
  korel_core::Position pos;
  std::optional<std::string> raw;
  std::optional<std::string> format;
};

/// The step restoring `before` (none for no cell) over `change`. A cell
/// with empty raw text (one a spill filled) has nothing to restore: undo
/// deletes the row and the recalculation fills it again.
UndoOp step_for(std::string_view sheet, const CellChange& change, const Before* before) {
  UndoOp::Cell step{std::string(sheet), change.row, change.col, std::nullopt, std::nullopt};
  if (before != nullptr && before->raw && !before->raw->empty()) step.raw = before->raw;
  std::optional<std::string> format = before != nullptr ? before->format : std::nullopt;
  // A change that sets a format over none is taken back by removing it.
  if (change.format && !format) format = "null";
  step.format = std::move(format);
  return UndoOp(std::move(step));
}

/// The rectangle the changes span: (top, bottom, left, right).
std::array<std::uint32_t, 4> bounds_of(std::span<const CellChange> changes) {
  std::uint32_t top = changes.front().row, bottom = top;
  std::uint32_t left = changes.front().col, right = left;
  for (const CellChange& change : changes) {
    top = std::min(top, change.row);
    bottom = std::max(bottom, change.row);
    left = std::min(left, change.col);
    right = std::max(right, change.col);
  }
  return {top, bottom, left, right};
}

sqlite::Result<std::vector<kept::Format>> formats_within(sqlite::Connection& conn,
                                                         std::string_view sheet,
                                                         std::span<const CellChange> changes) {
  const auto [top, bottom, left, right] = bounds_of(changes);
  auto stmt = conn.prepare_cached(kFormatsWithin);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all({sheet, std::int64_t{top}, std::int64_t{bottom},
                                      std::int64_t{left}, std::int64_t{right}});
      !bound) {
    return std::unexpected(bound.error());
  }
  return cell_sql::read_formats(**stmt);
}

sqlite::Result<std::optional<std::string>> format_at(sqlite::Connection& conn,
                                                     std::string_view sheet,
                                                     korel_core::Position pos) {
  auto stmt = conn.prepare_cached(kFormatAt);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all({sheet, std::int64_t{pos.row}, std::int64_t{pos.col}});
      !bound) {
    return std::unexpected(bound.error());
  }
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  return (*stmt)->column_opt_text(0);
}

}  // namespace

std::expected<std::vector<UndoOp>, StoreError> Store::undo_steps(
    std::string_view sheet, std::span<const CellChange> changes) {
  if (const KeptSheet* kept = kept_in_step(sheet)) return undo_steps_kept(*kept, changes);
  return undo_steps_read(sheet, changes);
}

std::expected<std::vector<UndoOp>, StoreError> Store::undo_steps_kept(
    const KeptSheet& kept, std::span<const CellChange> changes) {
  std::vector<UndoOp> steps;
  steps.reserve(changes.size());
  // A format row needs its cell row, so only kept cells can have one.
  const bool each_alone = changes.size() <= kLookupsAtMost;
  std::vector<kept::Format> formats;
  if (!each_alone && !changes.empty()) {
    auto read = formats_within(conn_, kept.name, changes);
    if (!read) return std::unexpected(read.error());
    formats = std::move(*read);
  }
  std::size_t next = 0;
  for (const CellChange& change : changes) {
    const korel_core::Position pos{change.row, change.col};
    const KeptCell* cell = kept::find(kept.cells, pos, next);
    if (cell == nullptr) {
      steps.push_back(step_for(kept.name, change, nullptr));
      continue;
    }
    Before before{pos, cell->raw(), std::nullopt};
    if (each_alone) {
      auto format = format_at(conn_, kept.name, pos);
      if (!format) return std::unexpected(format.error());
      before.format = std::move(*format);
    } else {
      const auto found =
          std::lower_bound(formats.begin(), formats.end(), pos,
                           [](const kept::Format& f, korel_core::Position p) { return f.pos < p; });
      if (found != formats.end() && found->pos == pos) before.format = found->format_json;
    }
    steps.push_back(step_for(kept.name, change, &before));
  }
  return steps;
}

std::expected<std::vector<UndoOp>, StoreError> Store::undo_steps_read(
    std::string_view sheet, std::span<const CellChange> changes) {
  std::vector<korel_core::Position> positions;
  positions.reserve(changes.size());
  for (const CellChange& change : changes) positions.push_back({change.row, change.col});
  auto cells = snapshot_cells(sheet, positions);
  if (!cells) return std::unexpected(std::move(cells.error()));
  std::vector<UndoOp> steps;
  steps.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    UndoOp::Cell& cell = (*cells)[i];
    const Before before{positions[i], std::move(cell.raw), std::move(cell.format)};
    steps.push_back(step_for(sheet, changes[i], &before));
  }
  return steps;
}

WriteResult<> Store::apply_recorded(std::string_view sheet, std::span<const CellChange> changes) {
  if (changes.empty()) return {};
  if (auto settled = settle_for_write(sheet); !settled) return settled;
  if (auto open = ensure_transaction(); !open) {
    return std::unexpected(WriteError::nothing_written(std::move(open.error())));
  }
  fit_cache_to_work();
  std::expected<std::vector<UndoOp>, StoreError> steps;
  try {
    steps = undo_steps(sheet, changes);
  } catch (const std::bad_alloc&) {
    steps = std::unexpected(StoreError(sqlite::out_of_memory()));
  }
  if (!steps) return std::unexpected(WriteError::nothing_written(std::move(steps.error())));
  return write_then_recalculate(sheet, [&]() -> std::expected<void, StoreError> {
    if (auto written = write_cells(sheet, changes); !written) return written;
    if (auto recorded = record_undo_group(*steps); !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
    return {};
  });
}

}  // namespace tabrin::store
