// Row and column insertion and deletion. The cells an edit moves are carried
// in one set of statements: their rows (and their formats') are copied to a
// temporary table, deleted, and inserted again at their new positions with
// their formulas rewritten on the way by a function of this connection. A
// row key is text first, so every statement per moved row pays a text
// comparison per B-tree step; moving keys in place through a parking offset
// costs two updates of every key, each with its own cascade to the formats,
// and the rewritten formulas a third. The moved lines are noted as a corner
// for the unsaved work; the formulas that stay where they are and change are
// updated one by one, as only they are. The cells move with foreign keys
// unenforced when no check could fail (the sheet exists, every format on
// the lines from the edit on has its cell): the carrying statements move
// the formats themselves, so the cascades would find nothing to do, and
// every moved cell is spared its cascade and its sheet lookup. Widths move in two steps through
// the parking offset (a single "col = col + n" would collide with the unique key halfway through).
// The sheet is then recalculated with patch recording paused. Before anything is written an edit is
// refused when it would push a stored cell off the grid, or when the sheet holds indexes at or
// beyond the parking offset.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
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

namespace tabrin::store {
namespace {

constexpr std::int64_t kOff = kParkingOffset;

// ---- the moves; parameters as noted after each ----

// (S, at, end)
constexpr std::string_view kDeleteRows =
    "DELETE FROM cell WHERE sheet_name = ? AND row >= ? AND row < ?";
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

// ---- carrying the moved cells ----

// The moved rows wait here between their deletion and their insertion, in
// key order (rowid order is the order they were read in).
constexpr std::string_view kCreateCarried =
    "CREATE TEMP TABLE IF NOT EXISTS structural_cell (row INTEGER NOT NULL, col INTEGER NOT NULL, "
    "raw TEXT NOT NULL, computed TEXT, owner_row INTEGER, owner_col INTEGER);"
    "CREATE TEMP TABLE IF NOT EXISTS structural_format (row INTEGER NOT NULL, col INTEGER NOT "
    "NULL, format_json TEXT NOT NULL);";
constexpr std::string_view kEmptyCarried =
    "DELETE FROM temp.structural_cell; DELETE FROM temp.structural_format;";

/// The statements that carry the lines from `from` on by `delta` along one axis.
struct CarrySql {
  std::string_view copy_formats;   // (S, from)
  std::string_view copy_cells;     // (S, from)
  std::string_view drop_formats;   // (S, from)
  std::string_view drop_cells;     // (S, from)
  std::string_view place_cells;    // (S, delta, rewrite)
  std::string_view place_formats;  // (S, delta)
};

constexpr CarrySql kCarryRows{
    "INSERT INTO temp.structural_format SELECT row, col, format_json FROM cell_format WHERE "
    "sheet_name = ?1 AND row >= ?2 ORDER BY row, col",
    "INSERT INTO temp.structural_cell SELECT row, col, raw, computed, owner_row, owner_col FROM "
    "cell WHERE sheet_name = ?1 AND row >= ?2 ORDER BY row, col",
    "DELETE FROM cell_format WHERE sheet_name = ?1 AND row >= ?2",
    "DELETE FROM cell WHERE sheet_name = ?1 AND row >= ?2",
    "INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) SELECT ?1, "
    "row + ?2, col, tabrin_moved_raw(?3, row + ?2, col, raw), computed, owner_row, owner_col "
    "FROM temp.structural_cell ORDER BY rowid",
    "INSERT INTO cell_format (sheet_name, row, col, format_json) SELECT ?1, row + ?2, col, "
    "format_json FROM temp.structural_format ORDER BY rowid",
};
constexpr CarrySql kCarryCols{
    "INSERT INTO temp.structural_format SELECT row, col, format_json FROM cell_format WHERE "
    "sheet_name = ?1 AND col >= ?2 ORDER BY row, col",
    "INSERT INTO temp.structural_cell SELECT row, col, raw, computed, owner_row, owner_col FROM "
    "cell WHERE sheet_name = ?1 AND col >= ?2 ORDER BY row, col",
    "DELETE FROM cell_format WHERE sheet_name = ?1 AND col >= ?2",
    "DELETE FROM cell WHERE sheet_name = ?1 AND col >= ?2",
    "INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) SELECT ?1, row, "
    "col + ?2, tabrin_moved_raw(?3, row, col + ?2, raw), computed, owner_row, owner_col FROM "
    "temp.structural_cell ORDER BY rowid",
    "INSERT INTO cell_format (sheet_name, row, col, format_json) SELECT ?1, row, col + ?2, "
    "format_json FROM temp.structural_format ORDER BY rowid",
};

// ---- the formula rewrite ----

/// Asks whether the rewrite function is registered: preparing a call fails
/// until it is, and the prepared probe is cached from then on.
constexpr std::string_view kProbeRewrite = "SELECT tabrin_moved_raw(NULL, 0, 0, '')";
constexpr const char* kRewriteName = "tabrin_moved_raw";
constexpr const char* kRewriteType = "tabrin::store::RawRewrite";
// Formulas of the lines that stay (S, at).
constexpr std::string_view kSelectStayingRowFormulas =
    "SELECT row, col, raw FROM cell WHERE sheet_name = ? AND row < ? AND raw LIKE '=%'";
constexpr std::string_view kSelectStayingColFormulas =
    "SELECT row, col, raw FROM cell WHERE sheet_name = ? AND col < ? AND raw LIKE '=%'";
constexpr std::string_view kUpdateRaw =
    "UPDATE cell SET raw = ? WHERE sheet_name = ? AND row = ? AND col = ?";

// ---- moving with foreign keys unenforced ----

// (S)
constexpr std::string_view kSheetExists = "SELECT 1 FROM sheet WHERE name = ?";
// A format on a line from `at` on without its cell (S, at): only a writer
// with foreign keys off leaves one.
constexpr std::string_view kRowFormatsWithoutCell =
    "SELECT 1 FROM cell_format f WHERE f.sheet_name = ?1 AND f.row >= ?2 AND NOT EXISTS (SELECT "
    "1 FROM cell c WHERE c.sheet_name = f.sheet_name AND c.row = f.row AND c.col = f.col) LIMIT 1";
constexpr std::string_view kColFormatsWithoutCell =
    "SELECT 1 FROM cell_format f WHERE f.sheet_name = ?1 AND f.col >= ?2 AND NOT EXISTS (SELECT "
    "1 FROM cell c WHERE c.sheet_name = f.sheet_name AND c.row = f.row AND c.col = f.col) LIMIT 1";

// ---- the checks made before anything moves ----

// A line at or beyond the offset, or one an insertion would lift there
// (S, first): the first such line is min(OFF, max(at, OFF - n)), a bound
// which the key seeks to along rows instead of reading every one.
constexpr std::string_view kRowsNearParking =
    "SELECT 1 FROM cell WHERE sheet_name = ? AND row >= ? LIMIT 1";
constexpr std::string_view kColsNearParking =
    "SELECT 1 FROM cell WHERE sheet_name = ? AND col >= ? LIMIT 1";
constexpr std::string_view kWidthsNearParking =
    "SELECT 1 FROM column_meta WHERE sheet_name = ? AND col >= ? LIMIT 1";
// The first on-grid cell with a text of its own that an insertion would push
// past the edge (S, max(at, GRID - n), GRID). Spilled cells without one do
// not count: the recalculation after the move places their block again.
constexpr std::string_view kRowsOffGrid =
    "SELECT row, col FROM cell WHERE sheet_name = ? AND row >= ? AND row < ? AND raw <> '' "
    "ORDER BY row DESC, col LIMIT 1";
constexpr std::string_view kColsOffGrid =
    "SELECT row, col FROM cell WHERE sheet_name = ? AND col >= ? AND col < ? AND raw <> '' "
    "ORDER BY col DESC, row LIMIT 1";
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
  const std::int64_t first = std::min(kOff, std::max(std::int64_t{at}, kOff - std::int64_t{n}));
  auto cells =
      any_row(conn, axis == Axis::Rows ? kRowsNearParking : kColsNearParking, {sheet, first});
  if (!cells) return std::unexpected(cells.error());
  bool near = *cells;
  if (!near && axis == Axis::Cols) {
    auto widths = any_row(conn, kWidthsNearParking, {sheet, first});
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
  const std::int64_t first = std::max(std::int64_t{at}, edge - std::int64_t{n});
  if (auto bound = (*stmt)->bind_all({sheet, first, edge}); !bound) {
    return std::unexpected(bound.error());
  }
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  auto row = (*stmt)->column_u32(0, "cell.row");
  if (!row) return std::unexpected(row.error());
  auto col = (*stmt)->column_u32(1, "cell.col");
  if (!col) return std::unexpected(col.error());
  const bool rows = axis == Axis::Rows;
  return std::unexpected(StoreError::PastGridEdge{std::string(sheet), rows, n, *row, *col,
                                                  rows ? kGridRows : kGridCols});
}

/// The lines from `at` up to `end`, exclusive.
std::vector<std::uint32_t> line_range(std::uint32_t at, std::uint32_t end) {
  std::vector<std::uint32_t> lines;
  lines.reserve(end - at);
  for (std::uint32_t line = at; line < end; ++line) lines.push_back(line);
  return lines;
}

/// What the rewrite function gives a moved cell: the kept cell's raw text
/// at the new position when the sheet is kept (its formulas were rewritten
/// in memory already), else the stored text adjusted afresh.
struct RawRewrite {
  const korel_core::Deletion* lines = nullptr;
  LineEdit edit = LineEdit::Insertion;
  const KeptSheet* kept = nullptr;
};

std::string adjusted(std::string_view raw, const korel_core::Deletion& lines, LineEdit edit) {
  return edit == LineEdit::Insertion ? korel_core::refs::adjust_refs_for_insertion(raw, lines)
                                     : korel_core::refs::adjust_refs_for_deletion(raw, lines);
}

/// tabrin_moved_raw(rewrite, row, col, raw): the text a moved cell is stored
/// with at (row, col). The rewrite comes as a bound pointer, so the function
/// is registered once and never replaced (replacing a function expires every
/// prepared statement of the connection).
void moved_raw(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* rewrite =
      static_cast<const RawRewrite*>(sqlite3_value_pointer(args[0], kRewriteType));
  if (rewrite == nullptr || rewrite->lines == nullptr) {
    sqlite3_result_error(context, "tabrin_moved_raw: no rewrite in effect", -1);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(args[3]));
  const std::string_view raw(bytes == nullptr ? "" : bytes,
                             static_cast<std::size_t>(sqlite3_value_bytes(args[3])));
  if (rewrite->kept != nullptr) {
    const korel_core::Position pos{static_cast<std::uint32_t>(sqlite3_value_int64(args[1])),
                                   static_cast<std::uint32_t>(sqlite3_value_int64(args[2]))};
    const auto& cells = rewrite->kept->cells;
    const auto found = std::lower_bound(
        cells.begin(), cells.end(), pos,
        [](const KeptCell& cell, korel_core::Position p) { return cell.position() < p; });
    // The kept sheet holds every stored cell, moved as the database is.
    assert(found != cells.end() && found->position() == pos);
    if (found != cells.end() && found->position() == pos) {
      // The kept sheet outlives the statement and does not change under it.
      sqlite3_result_text64(context, found->raw().data(), found->raw().size(), SQLITE_STATIC,
                            SQLITE_UTF8);
      return;
    }
  }
  if (!raw.starts_with('=')) {
    sqlite3_result_value(context, args[3]);
    return;
  }
  try {
    const std::string moved = adjusted(raw, *rewrite->lines, rewrite->edit);
    sqlite3_result_text64(context, moved.data(), moved.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

sqlite::Result<void> ensure_rewrite_function(sqlite::Connection& conn) {
  if (conn.prepare_cached(kProbeRewrite)) return {};
  const int rc =
      sqlite3_create_function_v2(conn.handle(), kRewriteName, 4, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 nullptr, &moved_raw, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
  return {};
}

/// Moves the cells on lines from `from` on by `delta`, formats with them,
/// rewriting their formulas through `rewrite`. Spill owners are the
/// caller's: they are moved before.
sqlite::Result<void> carry_lines(sqlite::Connection& conn, const CarrySql& sql,
                                 std::string_view sheet, std::int64_t from, std::int64_t delta,
                                 const RawRewrite& rewrite) {
  if (auto made = ensure_rewrite_function(conn); !made) return made;
  if (auto made = conn.exec(kCreateCarried); !made) return made;
  for (const std::string_view step :
       {sql.copy_formats, sql.copy_cells, sql.drop_formats, sql.drop_cells}) {
    if (auto done = conn.run_cached(step, {sheet, from}); !done) return done;
  }
  {
    auto place = conn.prepare_cached(sql.place_cells);
    if (!place) return std::unexpected(place.error());
    if (auto bound = (*place)->bind_all({sheet, delta}); !bound) return bound;
    const int rc = sqlite3_bind_pointer((*place)->handle(), 3, const_cast<RawRewrite*>(&rewrite),
                                        kRewriteType, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
    if (auto done = (*place)->run(); !done) return done;
  }
  if (auto done = conn.run_cached(sql.place_formats, {sheet, delta}); !done) return done;
  return conn.exec(kEmptyCarried);
}

/// The cells whose formulas a rewrite updates one by one: those on lines
/// before `before` along `axis`, the lines an edit leaves in place; every
/// cell when there is no bound.
struct Staying {
  Axis axis = Axis::Rows;
  std::optional<std::uint32_t> before;

  bool holds(std::uint32_t row, std::uint32_t col) const {
    return !before || (axis == Axis::Rows ? row : col) < *before;
  }
};

/// Rewrites the formulas of the staying cells, updating those whose text
/// changes and noting them as unsaved. With a kept sheet every formula of it
/// is rewritten in memory, moved ones included (the rewrite function reads
/// them from there); a failure drops it.
std::expected<void, StoreError> rewrite_staying(sqlite::Connection& conn, unsaved::Tracker& unsaved,
                                                std::string_view sheet,
                                                const korel_core::Deletion& lines, LineEdit edit,
                                                std::optional<KeptSheet>& kept,
                                                const Staying& staying) {
  const auto update = [&](std::uint32_t row, std::uint32_t col, const std::string& moved) {
    unsaved.note_cell(sheet, row, col);
    return conn.run_cached(kUpdateRaw, {moved, sheet, std::int64_t{row}, std::int64_t{col}});
  };
  if (kept) {
    // The kept raw texts are the sheet's, so the same updates run without
    // reading; each formula is updated at most once, so their order changes
    // nothing the database ends up holding.
    assert(kept->name == sheet);
    for (KeptCell& cell : kept->cells) {
      if (!cell.raw().starts_with('=')) continue;
      std::string moved = adjusted(cell.raw(), lines, edit);
      if (moved == cell.raw()) continue;
      if (staying.holds(cell.row, cell.col)) {
        if (auto done = update(cell.row, cell.col, moved); !done) {
          kept.reset();
          return std::unexpected(done.error());
        }
      }
      cell.set_raw(std::move(moved));
    }
    return {};
  }
  // Every formula is read before the first update, so no update runs while
  // the query over the same rows is still stepping.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> formulas;
  {
    auto stmt = conn.prepare_cached(staying.axis == Axis::Rows ? kSelectStayingRowFormulas
                                                               : kSelectStayingColFormulas);
    if (!stmt) return std::unexpected(stmt.error());
    // No bound reads every line: 2^32 is past any index.
    const std::int64_t before =
        staying.before ? std::int64_t{*staying.before} : std::int64_t{1} << 32;
    if (auto bound = (*stmt)->bind_all({sheet, before}); !bound) {
      return std::unexpected(bound.error());
    }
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
    const std::string moved = adjusted(raw, lines, edit);
    if (moved == raw) continue;
    if (auto done = update(row, col, moved); !done) return std::unexpected(done.error());
  }
  return {};
}

/// Foreign keys unenforced while it lives, as they were again after. Each
/// cell deleted with enforcement on runs a cascade into the formats, and
/// each one inserted a lookup of its sheet: three quarters of moving a full
/// sheet's cells.
class UnenforcedKeys {
 public:
  explicit UnenforcedKeys(sqlite::Connection& conn)
      : conn_(conn), was_(conn.enforce_foreign_keys(false)) {}
  ~UnenforcedKeys() { conn_.enforce_foreign_keys(was_); }
  UnenforcedKeys(const UnenforcedKeys&) = delete;
  UnenforcedKeys& operator=(const UnenforcedKeys&) = delete;

 private:
  sqlite::Connection& conn_;
  bool was_;
};

/// Whether the cells from line `at` on may move with foreign keys
/// unenforced: the sheet exists and each of those lines' formats has its
/// cell. Then the edit's own statements do what the cascades would, and no
/// check they skip could fail; otherwise they move with the checks on.
sqlite::Result<bool> keys_keep_without_checks(sqlite::Connection& conn, std::string_view sheet,
                                              Axis axis, std::uint32_t at) {
  auto exists = any_row(conn, kSheetExists, {sheet});
  if (!exists || !*exists) return exists;
  auto orphan = any_row(conn, axis == Axis::Rows ? kRowFormatsWithoutCell : kColFormatsWithoutCell,
                        {sheet, std::int64_t{at}});
  if (!orphan) return orphan;
  return !*orphan;
}

/// One structural edit's writes after its checks: the deleted lines go, the
/// spill owners move, the cells from `from` on move by `delta` (formats
/// along) with their formulas rewritten, and the staying formulas follow.
/// `kept` follows every write; a failure drops it.
std::expected<void, StoreError> move_cells(sqlite::Connection& conn, unsaved::Tracker& unsaved,
                                           std::string_view sheet, Axis axis, std::uint32_t at,
                                           std::uint32_t from, std::int64_t delta,
                                           const korel_core::Deletion& lines, LineEdit edit,
                                           std::optional<KeptSheet>& kept) {
  const bool rows = axis == Axis::Rows;
  const std::int64_t first = at;
  const std::int64_t moved_from = from;
  auto unchecked = keys_keep_without_checks(conn, sheet, axis, at);
  if (!unchecked) return std::unexpected(unchecked.error());
  if (edit == LineEdit::Deletion) {
    // With the checks on: the cascade takes the deleted cells' formats, and
    // a recording notes those deletions as its own (indirect) changes.
    if (auto done =
            conn.run_cached(rows ? kDeleteRows : kDeleteCols, {sheet, first, std::int64_t{from}});
        !done) {
      return std::unexpected(done.error());
    }
  }
  std::optional<UnenforcedKeys> unenforced;
  if (*unchecked) unenforced.emplace(conn);
  // Owners on moved lines are moved where they stand: the cells naming them
  // are the same before the move and after it.
  const std::string_view owners = rows ? (delta < 0 ? kOwnerRowsUp : kOwnerRowsDown)
                                       : (delta < 0 ? kOwnerColsLeft : kOwnerColsRight);
  if (auto done = conn.run_cached(owners, {delta < 0 ? -delta : delta, sheet, moved_from}); !done) {
    return std::unexpected(done.error());
  }
  if (kept && !kept::move_lines(*kept, rows, at, from, from, delta)) kept.reset();
  // In memory first, so the rewrite function finds the moved cells' texts.
  if (auto rewritten = rewrite_staying(conn, unsaved, sheet, lines, edit, kept, {axis, at});
      !rewritten) {
    return rewritten;
  }
  const RawRewrite rewrite{&lines, edit, kept ? &*kept : nullptr};
  if (auto carried =
          carry_lines(conn, rows ? kCarryRows : kCarryCols, sheet, moved_from, delta, rewrite);
      !carried) {
    kept.reset();
    return std::unexpected(carried.error());
  }
  return {};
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
    // Every line from `at` on moves or goes.
    unsaved_.note_cells_from(sheet, at, 0);
    std::optional<KeptSheet> kept = take_kept(sheet);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    const korel_core::Deletion lines{{}, line_range(at, end)};
    if (auto moved = move_cells(conn_, unsaved_, sheet, Axis::Rows, at, end, -std::int64_t{n},
                                lines, LineEdit::Deletion, kept);
        !moved) {
      return moved;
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
    const korel_core::Deletion lines{line_range(at, end), {}};
    if (auto moved = move_cells(conn_, unsaved_, sheet, Axis::Cols, at, end, -count, lines,
                                LineEdit::Deletion, kept);
        !moved) {
      return moved;
    }
    if (auto done = conn_.run_cached(kDeleteWidths, {sheet, from, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLiftWidths, {kOff, sheet, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLowerWidths, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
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
    unsaved_.note_cells_from(sheet, at, 0);
    std::optional<KeptSheet> kept = take_kept(sheet);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    const korel_core::Deletion lines{{}, std::vector<std::uint32_t>(n, at)};
    if (auto moved = move_cells(conn_, unsaved_, sheet, Axis::Rows, at, at, std::int64_t{n}, lines,
                                LineEdit::Insertion, kept);
        !moved) {
      return moved;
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
    const korel_core::Deletion lines{std::vector<std::uint32_t>(n, at), {}};
    if (auto moved = move_cells(conn_, unsaved_, sheet, Axis::Cols, at, at, count, lines,
                                LineEdit::Insertion, kept);
        !moved) {
      return moved;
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
  assert(in_transaction());
  return rewrite_staying(conn_, unsaved_, sheet, lines, edit, kept, {});
}

}  // namespace tabrin::store
