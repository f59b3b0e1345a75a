// Row and column insertion and deletion. Each edit moves the stored lines in
// two steps through the parking offset (a single "row = row + n" would
// collide with the unique key halfway through), lets the foreign-key cascade
// carry formats along, fixes the spill owners, moves widths for columns, then
// rewrites the sheet's formulas so their references keep naming the same data
// and recalculates with patch recording paused. Before anything is written
// an edit is refused when it would push a stored cell off the grid, or when
// the sheet holds indexes the two-step shift cannot move safely.
#include <fmt/format.h>

#include <cassert>
#include <korel_core/a1.hpp>
#include <korel_core/refs.hpp>
#include <korel_core/types.hpp>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/store.hpp"

namespace tabrin::inline store {
namespace {

constexpr std::int64_t kOff = kParkingOffset;

// ---- the moves; parameters as noted after each ----

// (S, at, end)
constexpr std::string_view kDeleteRows =
    "DELETE FROM cell WHERE sheet_name = ? AND row >= ? AND row < ?";
// (OFF, S, from)
constexpr std::string_view kLiftRows =
    "UPDATE cell SET row = row + ? WHERE sheet_name = ? AND row >= ?";
// (OFF, n, S, OFF)
constexpr std::string_view kLowerRows =
    "UPDATE cell SET row = row - ? - ? WHERE sheet_name = ? AND row >= ?";
constexpr std::string_view kRaiseRows =
    "UPDATE cell SET row = row - ? + ? WHERE sheet_name = ? AND row >= ?";
// (n, S, from)
constexpr std::string_view kOwnerRowsUp =
    "UPDATE cell SET owner_row = owner_row - ? WHERE sheet_name = ? AND owner_row IS NOT NULL AND "
    "owner_row >= ?";
constexpr std::string_view kOwnerRowsDown =
    "UPDATE cell SET owner_row = owner_row + ? WHERE sheet_name = ? AND owner_row IS NOT NULL AND "
    "owner_row >= ?";

constexpr std::string_view kDeleteCols =
    "DELETE FROM cell WHERE sheet_name = ? AND col >= ? AND col < ?";
constexpr std::string_view kDeleteWidths =
    "DELETE FROM column_meta WHERE sheet_name = ? AND col >= ? AND col < ?";
constexpr std::string_view kLiftCols =
    "UPDATE cell SET col = col + ? WHERE sheet_name = ? AND col >= ?";
constexpr std::string_view kLowerCols =
    "UPDATE cell SET col = col - ? - ? WHERE sheet_name = ? AND col >= ?";
constexpr std::string_view kRaiseCols =
    "UPDATE cell SET col = col - ? + ? WHERE sheet_name = ? AND col >= ?";
constexpr std::string_view kOwnerColsLeft =
    "UPDATE cell SET owner_col = owner_col - ? WHERE sheet_name = ? AND owner_col IS NOT NULL AND "
    "owner_col >= ?";
constexpr std::string_view kOwnerColsRight =
    "UPDATE cell SET owner_col = owner_col + ? WHERE sheet_name = ? AND owner_col IS NOT NULL AND "
    "owner_col >= ?";
constexpr std::string_view kLiftWidths =
    "UPDATE column_meta SET col = col + ? WHERE sheet_name = ? AND col >= ?";
constexpr std::string_view kLowerWidths =
    "UPDATE column_meta SET col = col - ? - ? WHERE sheet_name = ? AND col >= ?";
constexpr std::string_view kRaiseWidths =
    "UPDATE column_meta SET col = col - ? + ? WHERE sheet_name = ? AND col >= ?";

// ---- the formula rewrite ----

constexpr std::string_view kSelectFormulas =
    "SELECT row, col, raw FROM cell WHERE sheet_name = ? AND raw LIKE '=%'";
constexpr std::string_view kUpdateRaw =
    "UPDATE cell SET raw = ? WHERE sheet_name = ? AND row = ? AND col = ?";

// ---- the checks made before anything moves ----

// A line at or beyond the offset, or one an insertion would lift there (S, OFF, at, n, OFF).
constexpr std::string_view kRowsNearParking =
    "SELECT 1 FROM cell WHERE sheet_name = ? AND (row >= ? OR (row >= ? AND row + ? >= ?)) LIMIT 1";
constexpr std::string_view kColsNearParking =
    "SELECT 1 FROM cell WHERE sheet_name = ? AND (col >= ? OR (col >= ? AND col + ? >= ?)) LIMIT 1";
constexpr std::string_view kWidthsNearParking =
    "SELECT 1 FROM column_meta WHERE sheet_name = ? AND (col >= ? OR (col >= ? AND col + ? >= ?)) "
    "LIMIT 1";
// The first on-grid cell with a text of its own that an insertion would push
// past the edge (S, at, GRID, n, GRID). Spilled cells without one do not
// count: the recalculation after the move places their block again.
constexpr std::string_view kRowsOffGrid =
    "SELECT row, col FROM cell WHERE sheet_name = ? AND row >= ? AND row < ? AND row + ? >= ? "
    "AND raw <> '' ORDER BY row DESC, col LIMIT 1";
constexpr std::string_view kColsOffGrid =
    "SELECT row, col FROM cell WHERE sheet_name = ? AND col >= ? AND col < ? AND col + ? >= ? "
    "AND raw <> '' ORDER BY col DESC, row LIMIT 1";
// Widths an insertion pushed past the last column (S, GRID, GRID + n): no
// column shows them there, and loading would hand them out as columns.
constexpr std::string_view kDropWidthsPastGrid =
    "DELETE FROM column_meta WHERE sheet_name = ? AND col >= ? AND col < ?";

enum class Axis : std::uint8_t { Rows, Cols };

std::string_view noun(Axis axis) {
  return axis == Axis::Rows ? "row(s)" : "column(s)";
}

/// A refused edit. There is no store error of its own for it; a constraint
/// failure is what it amounts to.
StoreError refused(std::string text) {
  return StoreError(sqlite::Error{SQLITE_CONSTRAINT, std::move(text)});
}

/// True when the query yields a row.
sqlite::Result<bool> any_row(sqlite::Connection& conn, std::string_view sql,
                             std::initializer_list<sqlite::Param> params) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all(params); !bound) return std::unexpected(bound.error());
  return (*stmt)->step();
}

std::uint32_t saturating_end(std::uint32_t at, std::uint32_t n) {
  const std::uint64_t end = std::uint64_t{at} + n;
  return end > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(end);
}

/// Refuses what the two-step shift cannot do: too many lines at once, or a
/// line at or beyond the parking offset before or after the edit (such data
/// only comes from outside the editor; lifting it would collide or bring back
/// lines that were never lifted). `n` is 0 for deletions, which move nothing
/// further out.
std::expected<void, StoreError> check_parking(sqlite::Connection& conn, std::string_view sheet,
                                              Axis axis, std::uint32_t at, std::uint32_t n) {
  const std::int64_t from = at;
  const std::int64_t count = n;
  auto cells = any_row(conn, axis == Axis::Rows ? kRowsNearParking : kColsNearParking,
                       {sheet, kOff, from, count, kOff});
  if (!cells) return std::unexpected(cells.error());
  bool near = *cells;
  if (!near && axis == Axis::Cols) {
    auto widths = any_row(conn, kWidthsNearParking, {sheet, kOff, from, count, kOff});
    if (!widths) return std::unexpected(widths.error());
    near = *widths;
  }
  if (near) {
    return std::unexpected(
        refused(fmt::format("cannot move the {} of {}: indexes from {} on are not supported",
                            axis == Axis::Rows ? "rows" : "columns", sheet, kParkingOffset)));
  }
  return {};
}

std::expected<void, StoreError> check_count(Axis axis, std::string_view verb, std::uint32_t n) {
  if (n <= kMaxStructuralCount) return {};
  return std::unexpected(refused(fmt::format("cannot {} {} {} at once; the most is {}", verb, n,
                                             noun(axis), kMaxStructuralCount)));
}

/// Refuses an insertion that would push a stored cell past the grid's edge,
/// where no one could see or edit it while it was still exported and referenced.
std::expected<void, StoreError> check_grid_edge(sqlite::Connection& conn, std::string_view sheet,
                                                Axis axis, std::uint32_t at, std::uint32_t n) {
  const std::int64_t edge = axis == Axis::Rows ? kGridRows : kGridCols;
  auto stmt = conn.prepare_cached(axis == Axis::Rows ? kRowsOffGrid : kColsOffGrid);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all({sheet, std::int64_t{at}, edge, std::int64_t{n}, edge});
      !bound) {
    return std::unexpected(bound.error());
  }
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  auto row = (*stmt)->column_u32(0, "cell.row");
  if (!row) return std::unexpected(row.error());
  auto col = (*stmt)->column_u32(1, "cell.col");
  if (!col) return std::unexpected(col.error());
  const std::string id = korel_core::a1::cell_id({*row, *col});
  const std::string last =
      axis == Axis::Rows ? fmt::format("row {}", kGridRows)
                         : fmt::format("column {}", korel_core::a1::column_letters(kGridCols));
  return std::unexpected(refused(fmt::format("cannot insert {} {}: {}!{} would move past {}", n,
                                             noun(axis), sheet, id, last)));
}

/// The lines from `at` up to `end`, exclusive.
std::vector<std::uint32_t> line_range(std::uint32_t at, std::uint32_t end) {
  std::vector<std::uint32_t> lines;
  lines.reserve(end - at);
  for (std::uint32_t line = at; line < end; ++line) lines.push_back(line);
  return lines;
}

}  // namespace

WriteResult<> Store::delete_rows(std::string_view sheet, std::uint32_t at, std::uint32_t n) {
  if (n == 0) return {};
  if (auto settled = settle(); !settled) return settled;
  if (auto ok = check_count(Axis::Rows, "delete", n); !ok) {
    return std::unexpected(WriteError::nothing_written(std::move(ok.error())));
  }
  return write_then_recalculate(sheet, [&]() -> std::expected<void, StoreError> {
    if (auto ok = check_parking(conn_, sheet, Axis::Rows, at, 0); !ok) return ok;
    const std::uint32_t end = saturating_end(at, n);
    const std::int64_t from = at;
    const std::int64_t to = end;
    const std::int64_t count = n;
    // Every line from `at` on moves or goes.
    unsaved_.note_cells_from(sheet, at, 0);
    std::optional<KeptSheet> kept = take_kept(sheet);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    if (auto done = conn_.run_cached(kDeleteRows, {sheet, from, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLiftRows, {kOff, sheet, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLowerRows, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kOwnerRowsUp, {count, sheet, to}); !done) {
      return std::unexpected(done.error());
    }
    if (kept && !kept::move_lines(*kept, true, at, end, end, -count)) kept.reset();
    korel_core::Deletion lines{{}, line_range(at, end)};
    if (auto rewritten = rewrite_formulas_kept(sheet, lines, LineEdit::Deletion, kept);
        !rewritten) {
      return rewritten;
    }
    if (kept) keep(std::move(*kept));
    return {};
  });
}

WriteResult<> Store::delete_cols(std::string_view sheet, std::uint32_t at, std::uint32_t n) {
  if (n == 0) return {};
  if (auto settled = settle(); !settled) return settled;
  if (auto ok = check_count(Axis::Cols, "delete", n); !ok) {
    return std::unexpected(WriteError::nothing_written(std::move(ok.error())));
  }
  return write_then_recalculate(sheet, [&]() -> std::expected<void, StoreError> {
    if (auto ok = check_parking(conn_, sheet, Axis::Cols, at, 0); !ok) return ok;
    const std::uint32_t end = saturating_end(at, n);
    const std::int64_t from = at;
    const std::int64_t to = end;
    const std::int64_t count = n;
    unsaved_.note_cells_from(sheet, 0, at);
    unsaved_.note_widths_from(sheet, at);
    std::optional<KeptSheet> kept = take_kept(sheet);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    if (auto done = conn_.run_cached(kDeleteCols, {sheet, from, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kDeleteWidths, {sheet, from, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLiftCols, {kOff, sheet, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLowerCols, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kOwnerColsLeft, {count, sheet, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLiftWidths, {kOff, sheet, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLowerWidths, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
    }
    if (kept && !kept::move_lines(*kept, false, at, end, end, -count)) kept.reset();
    korel_core::Deletion lines{line_range(at, end), {}};
    if (auto rewritten = rewrite_formulas_kept(sheet, lines, LineEdit::Deletion, kept);
        !rewritten) {
      return rewritten;
    }
    if (kept) keep(std::move(*kept));
    return {};
  });
}

WriteResult<> Store::insert_rows(std::string_view sheet, std::uint32_t at, std::uint32_t n) {
  if (n == 0) return {};
  if (auto settled = settle(); !settled) return settled;
  if (auto ok = check_count(Axis::Rows, "insert", n); !ok) {
    return std::unexpected(WriteError::nothing_written(std::move(ok.error())));
  }
  return write_then_recalculate(sheet, [&]() -> std::expected<void, StoreError> {
    if (auto ok = check_parking(conn_, sheet, Axis::Rows, at, n); !ok) return ok;
    if (auto ok = check_grid_edge(conn_, sheet, Axis::Rows, at, n); !ok) return ok;
    const std::int64_t from = at;
    const std::int64_t count = n;
    unsaved_.note_cells_from(sheet, at, 0);
    std::optional<KeptSheet> kept = take_kept(sheet);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    if (auto done = conn_.run_cached(kLiftRows, {kOff, sheet, from}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kRaiseRows, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kOwnerRowsDown, {count, sheet, from}); !done) {
      return std::unexpected(done.error());
    }
    if (kept && !kept::move_lines(*kept, true, at, at, at, count)) kept.reset();
    korel_core::Deletion lines{{}, std::vector<std::uint32_t>(n, at)};
    if (auto rewritten = rewrite_formulas_kept(sheet, lines, LineEdit::Insertion, kept);
        !rewritten) {
      return rewritten;
    }
    if (kept) keep(std::move(*kept));
    return {};
  });
}

WriteResult<> Store::insert_cols(std::string_view sheet, std::uint32_t at, std::uint32_t n) {
  if (n == 0) return {};
  if (auto settled = settle(); !settled) return settled;
  if (auto ok = check_count(Axis::Cols, "insert", n); !ok) {
    return std::unexpected(WriteError::nothing_written(std::move(ok.error())));
  }
  return write_then_recalculate(sheet, [&]() -> std::expected<void, StoreError> {
    if (auto ok = check_parking(conn_, sheet, Axis::Cols, at, n); !ok) return ok;
    if (auto ok = check_grid_edge(conn_, sheet, Axis::Cols, at, n); !ok) return ok;
    const std::int64_t from = at;
    const std::int64_t count = n;
    unsaved_.note_cells_from(sheet, 0, at);
    unsaved_.note_widths_from(sheet, at);
    std::optional<KeptSheet> kept = take_kept(sheet);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    if (auto done = conn_.run_cached(kLiftCols, {kOff, sheet, from}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kRaiseCols, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kOwnerColsRight, {count, sheet, from}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLiftWidths, {kOff, sheet, from}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kRaiseWidths, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
    }
    const std::int64_t grid_cols = kGridCols;
    if (at < kGridCols) {
      if (auto done = conn_.run_cached(kDropWidthsPastGrid, {sheet, grid_cols, grid_cols + count});
          !done) {
        return std::unexpected(done.error());
      }
    }
    if (kept && !kept::move_lines(*kept, false, at, at, at, count)) kept.reset();
    korel_core::Deletion lines{std::vector<std::uint32_t>(n, at), {}};
    if (auto rewritten = rewrite_formulas_kept(sheet, lines, LineEdit::Insertion, kept);
        !rewritten) {
      return rewritten;
    }
    if (kept) keep(std::move(*kept));
    return {};
  });
}

std::expected<void, StoreError> Store::rewrite_formulas(std::string_view sheet,
                                                        const korel_core::Deletion& lines,
                                                        LineEdit edit) {
  if (auto open = ensure_transaction(); !open) return open;
  std::optional<KeptSheet> kept = take_kept(sheet);
  if (auto rewritten = rewrite_formulas_kept(sheet, lines, edit, kept); !rewritten) {
    return rewritten;
  }
  if (kept) keep(std::move(*kept));
  return {};
}

std::expected<void, StoreError> Store::rewrite_formulas_kept(std::string_view sheet,
                                                             const korel_core::Deletion& lines,
                                                             LineEdit edit,
                                                             std::optional<KeptSheet>& kept) {
  const auto rewrite = [&](std::uint32_t row, std::uint32_t col,
                           const std::string& raw) -> sqlite::Result<std::optional<std::string>> {
    std::string moved = edit == LineEdit::Insertion
                            ? korel_core::refs::adjust_refs_for_insertion(raw, lines)
                            : korel_core::refs::adjust_refs_for_deletion(raw, lines);
    if (moved == raw) return std::nullopt;
    unsaved_.note_cell(sheet, row, col);
    if (auto done =
            conn_.run_cached(kUpdateRaw, {moved, sheet, std::int64_t{row}, std::int64_t{col}});
        !done) {
      return std::unexpected(done.error());
    }
    return moved;
  };
  assert(in_transaction());
  if (kept) {
    // The kept raw texts are the sheet's, so the same updates run without
    // reading; each formula is updated at most once, so their order changes
    // nothing the database ends up holding.
    assert(kept->name == sheet);
    for (KeptCell& cell : kept->cells) {
      if (!cell.raw.starts_with('=')) continue;
      auto moved = rewrite(cell.row, cell.col, cell.raw);
      if (!moved) {
        kept.reset();
        return std::unexpected(moved.error());
      }
      if (*moved) cell.raw = std::move(**moved);
    }
    return {};
  }
  // Every formula is read before the first update, so no update runs while
  // the query over the same rows is still stepping.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> formulas;
  {
    auto stmt = conn_.prepare_cached(kSelectFormulas);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_text(1, sheet); !bound) return std::unexpected(bound.error());
    for (;;) {
      auto more = (*stmt)->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto row = (*stmt)->column_u32(0, "cell.row");
      if (!row) return std::unexpected(row.error());
      auto col = (*stmt)->column_u32(1, "cell.col");
      if (!col) return std::unexpected(col.error());
      formulas.emplace_back(*row, *col, (*stmt)->column_text(2));
    }
  }
  for (const auto& [row, col, raw] : formulas) {
    if (auto moved = rewrite(row, col, raw); !moved) return std::unexpected(moved.error());
  }
  return {};
}

}  // namespace tabrin::inline store
