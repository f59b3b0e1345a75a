// Row and column insertion and deletion. An edit works from the sheet in
// memory (the kept sheet, or the sheet read whole when none is kept): its
// checks look at the cells there, the cells move there with their spill
// owners, and every formula is rewritten there once. The database then
// follows in one pass: the deleted lines go, the staying formulas whose text
// changes are updated one by one, and the cells from the edit on (formats
// along) are deleted and written again at their new positions, the cells by
// one statement that reads them in place from memory. A row key is text first, so moving keys in
// place through a parking offset would cost two updates of every key, each with its own cascade to
// the formats. The moved lines are noted as a corner for the unsaved work. The cells move with
// foreign keys unenforced when no check could fail (the sheet exists, every format on the lines
// from the edit on has its cell): the edit moves the formats itself, so the cascades would find
// nothing to do, and every moved cell is spared its cascade and its sheet lookup. Widths move in
// two steps through the parking offset (a single "col = col + n" would collide with the unique key
// halfway through). The sheet is then recalculated with patch recording paused. Before anything is
// written an edit is refused when it would push a stored cell off the grid, or when the sheet holds
// indexes at or beyond the parking offset.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <korel_core/a1.hpp>
#include <korel_core/dag.hpp>
#include <korel_core/refs.hpp>
#include <korel_core/types.hpp>
#include <limits>
#include <new>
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
// A staying cell's moved spill owner (owner row, owner col, S, row, col).
constexpr std::string_view kUpdateOwner =
    "UPDATE cell SET owner_row = ?, owner_col = ? WHERE sheet_name = ? AND row = ? AND col = ?";

constexpr std::string_view kDeleteCols =
    "DELETE FROM cell WHERE sheet_name = ? AND col >= ? AND col < ?";
constexpr std::string_view kDeleteWidths =
    "DELETE FROM column_meta WHERE sheet_name = ? AND col >= ? AND col < ?";
constexpr std::string_view kLiftWidths =
    "UPDATE column_meta SET col = col + ? WHERE sheet_name = ? AND col >= ?";
constexpr std::string_view kLowerWidths =
    "UPDATE column_meta SET col = col - ? - ? WHERE sheet_name = ? AND col >= ?";
constexpr std::string_view kRaiseWidths =
    "UPDATE column_meta SET col = col - ? + ? WHERE sheet_name = ? AND col >= ?";

// ---- carrying the moved cells ----

/// The statements that take the lines from `from` on out and the formats
/// that go back in at their new positions: (S, from) for each but the last.
struct CarrySql {
  std::string_view read_formats;
  std::string_view drop_formats;
  std::string_view drop_cells;
};

constexpr CarrySql kCarryRows{
    "SELECT row, col, format_json FROM cell_format WHERE sheet_name = ? AND row >= ? ORDER BY "
    "row, col",
    "DELETE FROM cell_format WHERE sheet_name = ? AND row >= ?",
    "DELETE FROM cell WHERE sheet_name = ? AND row >= ?",
};
constexpr CarrySql kCarryCols{
    "SELECT row, col, format_json FROM cell_format WHERE sheet_name = ? AND col >= ? ORDER BY "
    "row, col",
    "DELETE FROM cell_format WHERE sheet_name = ? AND col >= ?",
    "DELETE FROM cell WHERE sheet_name = ? AND col >= ?",
};
// The moved cells at their new positions (S, source): see tabrin_moved_cells.
constexpr std::string_view kPlaceCells =
    "INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) SELECT ?1, row, "
    "col, raw, computed, owner_row, owner_col FROM tabrin_moved_cells(?2)";
// The rows of a pending move's band (S, first row, end row, first column).
constexpr std::string_view kDeleteBand =
    "DELETE FROM cell WHERE sheet_name = ?1 AND row >= ?2 AND row < ?3 AND col >= ?4";
// One moved format (S, row, col, format_json).
constexpr std::string_view kPlaceFormat =
    "INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES (?, ?, ?, ?)";

// ---- the formula rewrite ----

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

// ---- the checks made before anything moves ----

// A width at or beyond the offset, or one an insertion would lift there
// (S, first): the first such column is min(OFF, max(at, OFF - n)).
constexpr std::string_view kWidthsNearParking =
    "SELECT 1 FROM column_meta WHERE sheet_name = ? AND col >= ? LIMIT 1";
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

/// The index of `pos` along `axis`.
std::uint32_t line_of(Axis axis, korel_core::Position pos) {
  return axis == Axis::Rows ? pos.row : pos.col;
}

/// The first cell of line `line` along `axis`.
korel_core::Position start_of(Axis axis, std::uint32_t line) {
  return axis == Axis::Rows ? korel_core::Position{line, 0} : korel_core::Position{0, line};
}

/// Refuses what the two-step shift of the widths and the lines' indexes
/// cannot do: too many lines at once, or a line at or beyond the parking
/// offset before or after the edit (such data only comes from outside the
/// editor; lifting it would collide or bring back lines that were never
/// lifted). `n` is 0 for deletions, which move nothing further out. The
/// cells are looked at in `cells`, the sheet's every stored cell.
std::expected<void, StoreError> check_parking(sqlite::Connection& conn, std::string_view sheet,
                                              const std::vector<KeptCell>& cells, Axis axis,
                                              std::uint32_t at, std::uint32_t n) {
  const std::int64_t first = std::min(kOff, std::max(std::int64_t{at}, kOff - std::int64_t{n}));
  bool near = std::ranges::any_of(
      cells, [&](const KeptCell& cell) { return line_of(axis, cell.position()) >= first; });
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

/// Refuses an insertion that would push a stored cell of `cells` past the
/// grid's edge, where no one could see or edit it while it was still
/// exported and referenced. The cell named is the on-grid one with a text of
/// its own furthest along the axis, the first across it. Spilled cells
/// without a text do not count: the recalculation after the move places
/// their block again.
std::expected<void, StoreError> check_grid_edge(std::string_view sheet,
                                                const std::vector<KeptCell>& cells, Axis axis,
                                                std::uint32_t at, std::uint32_t n) {
  const bool rows = axis == Axis::Rows;
  const std::int64_t edge = rows ? kGridRows : kGridCols;
  const std::int64_t first = std::max(std::int64_t{at}, edge - std::int64_t{n});
  const KeptCell* found = nullptr;
  const auto across = [&](const KeptCell& cell) { return rows ? cell.col : cell.row; };
  for (const KeptCell& cell : cells) {
    const std::int64_t line = line_of(axis, cell.position());
    if (line < first || line >= edge || cell.raw().empty()) continue;
    if (found == nullptr || line > line_of(axis, found->position()) ||
        (line == line_of(axis, found->position()) && across(cell) < across(*found))) {
      found = &cell;
    }
  }
  if (found == nullptr) return {};
  return std::unexpected(StoreError::PastGridEdge{std::string(sheet), rows, n, found->row,
                                                  found->col, rows ? kGridRows : kGridCols});
}

/// The lines from `at` up to `end`, exclusive.
std::vector<std::uint32_t> line_range(std::uint32_t at, std::uint32_t end) {
  std::vector<std::uint32_t> lines;
  lines.reserve(end - at);
  for (std::uint32_t line = at; line < end; ++line) lines.push_back(line);
  return lines;
}

korel_core::refs::StructuralRewrite rewrite_of(const korel_core::Deletion& lines, LineEdit edit) {
  using Change = korel_core::refs::StructuralRewrite::Change;
  return {lines, edit == LineEdit::Insertion ? Change::Insertion : Change::Deletion};
}

/// The cells whose formulas a rewrite updates one by one: those on lines
/// before `before` along `axis`, the lines an edit leaves in place; every
/// cell when there is no bound.
struct Staying {
  Axis axis = Axis::Rows;
  std::optional<std::uint32_t> before;
  /// The cells on lines from `moved_from` on came `delta` lines along `axis`.
  std::int64_t moved_from = 0;
  std::int64_t delta = 0;

  bool holds(std::uint32_t row, std::uint32_t col) const {
    return !before || (axis == Axis::Rows ? row : col) < *before;
  }
  /// Where the cell now at `at` stood before the edit.
  korel_core::Position was(korel_core::Position at) const {
    if (!before || line_of(axis, at) < moved_from) return at;
    if (axis == Axis::Rows) return {static_cast<std::uint32_t>(at.row - delta), at.col};
    return {at.row, static_cast<std::uint32_t>(at.col - delta)};
  }
};

/// Rewrites the formulas of the staying cells, updating those whose text
/// changes and noting them as unsaved. With a kept sheet every formula of it
/// is rewritten in memory, moved ones included (the rewrite function reads
/// them from there); a failure drops it. `before`, when not null, is the
/// engine as its last recalculation left it: a formula whose shape the edit
/// keeps takes its text from there, unwritten.
std::expected<void, StoreError> rewrite_staying(sqlite::Connection& conn, unsaved::Tracker& unsaved,
                                                std::string_view sheet,
                                                const korel_core::Deletion& lines, LineEdit edit,
                                                std::optional<KeptSheet>& kept,
                                                const Staying& staying,
                                                const korel_core::Sheet* before = nullptr) {
  auto rewrite = rewrite_of(lines, edit);
  const auto update = [&](std::uint32_t row, std::uint32_t col, std::string_view moved) {
    unsaved.note_cell(sheet, row, col);
    return conn.run_cached(kUpdateRaw, {moved, sheet, std::int64_t{row}, std::int64_t{col}});
  };
  if (kept) {
    // The kept raw texts are the sheet's, so the same updates run without
    // reading; each formula is updated at most once, so their order changes
    // nothing the database ends up holding.
    assert(kept->name == sheet);
    for (KeptCell& cell : kept->cells) {
      // Valid until the cell's set_raw below.
      const std::string& raw = cell.raw();
      if (!raw.starts_with('=')) continue;
      const korel_core::Position at = cell.position();
      std::optional<std::string_view> known;
      if (before != nullptr) known = rewrite.known(*before, raw, staying.was(at), at);
      std::string moved;
      if (!known) {
        moved = rewrite(raw, at);
        if (moved == raw) continue;
      } else if (*known == raw) {
        continue;
      }
      const std::string_view text = known ? *known : std::string_view(moved);
      if (staying.holds(cell.row, cell.col)) {
        if (auto done = update(cell.row, cell.col, text); !done) {
          kept.reset();
          return std::unexpected(done.error());
        }
      }
      // A known text is copied into the room the old one had.
      if (known) {
        cell.set_raw(text);
      } else {
        cell.set_raw(std::move(moved));
      }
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
    const std::string moved = rewrite(raw, korel_core::Position{row, col});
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
/// unenforced: the sheet exists and each of `formats`, those of the lines
/// from `at` on, has its cell in `kept`, the sheet's every cell (a writer with
/// foreign keys off may have left one without). Then the edit's own
/// statements do what the cascades would, and no check they skip could fail;
/// otherwise they move with the checks on.
sqlite::Result<bool> keys_keep_without_checks(sqlite::Connection& conn, const KeptSheet& kept,
                                              const std::vector<kept::Format>& formats) {
  auto exists = any_row(conn, kSheetExists, {kept.name});
  if (!exists || !*exists) return exists;
  std::size_t next = 0;
  return std::ranges::all_of(formats, [&](const kept::Format& format) {
    return kept::find(kept.cells, format.pos, next) != nullptr;
  });
}

/// The formats on the lines from `from` on, in key order.
sqlite::Result<std::vector<kept::Format>> read_formats(sqlite::Connection& conn,
                                                       const CarrySql& sql, std::string_view sheet,
                                                       std::int64_t from) {
  auto stmt = conn.prepare_cached(sql.read_formats);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all({sheet, from}); !bound) return std::unexpected(bound.error());
  std::vector<kept::Format> formats;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return formats;
    auto row = (*stmt)->column_u32(0, "cell_format.row");
    if (!row) return std::unexpected(row.error());
    auto col = (*stmt)->column_u32(1, "cell_format.col");
    if (!col) return std::unexpected(col.error());
    formats.push_back({{*row, *col}, (*stmt)->column_text(2)});
  }
}

/// The moved cells a placing statement reads: those of [begin, end), a run
/// of a sheet's cells in memory, at a position `region` holds.
struct MovedCells {
  const KeptCell* begin = nullptr;
  const KeptCell* end = nullptr;
  korel_core::Position region;

  bool holds(const KeptCell& cell) const {
    return cell.row >= region.row && cell.col >= region.col;
  }
};

// tabrin_moved_cells(source): the moved cells as a table, read in place from
// the sheet in memory, so the placing statement inserts them without a copy
// between. The source comes as a bound pointer.
constexpr const char* kMovedCellsName = "tabrin_moved_cells";
constexpr const char* kMovedCellsType = "tabrin::store::MovedCells";
constexpr const char* kMovedCellsSchema =
    "CREATE TABLE x(row INTEGER, col INTEGER, raw TEXT, computed TEXT, owner_row INTEGER, "
    "owner_col INTEGER, source HIDDEN)";
constexpr int kSourceColumn = 6;

struct MovedCursor {
  sqlite3_vtab_cursor base{};
  const MovedCells* source = nullptr;
  const KeptCell* at = nullptr;

  /// Goes on to the first moved cell from `at` on.
  void skip_staying() {
    if (source == nullptr) return;
    while (at != source->end && !source->holds(*at)) ++at;
  }
  bool done() const { return source == nullptr || at == source->end; }
};

int moved_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** vtab, char**) {
  const int rc = sqlite3_declare_vtab(db, kMovedCellsSchema);
  if (rc != SQLITE_OK) return rc;
  auto* table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (table == nullptr) return SQLITE_NOMEM;
  *table = sqlite3_vtab{};
  *vtab = table;
  return SQLITE_OK;
}

int moved_disconnect(sqlite3_vtab* vtab) {
  sqlite3_free(vtab);
  return SQLITE_OK;
}

/// Only a read given its source is planned: without one there is nothing to read.
int moved_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn == kSourceColumn && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      if (constraint.usable == 0) return SQLITE_CONSTRAINT;
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1;
      return SQLITE_OK;
    }
  }
  return SQLITE_CONSTRAINT;
}

int moved_open(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  auto* moved = static_cast<MovedCursor*>(sqlite3_malloc(sizeof(MovedCursor)));
  if (moved == nullptr) return SQLITE_NOMEM;
  new (moved) MovedCursor();
  *cursor = &moved->base;
  return SQLITE_OK;
}

int moved_close(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

MovedCursor& cursor_of(sqlite3_vtab_cursor* cursor) {
  // The cursor's first member is the base SQLite hands back.
  return *reinterpret_cast<MovedCursor*>(cursor);
}

int moved_filter(sqlite3_vtab_cursor* cursor, int, const char*, int argc, sqlite3_value** argv) {
  MovedCursor& moved = cursor_of(cursor);
  moved.source =
      argc == 1 ? static_cast<const MovedCells*>(sqlite3_value_pointer(argv[0], kMovedCellsType))
                : nullptr;
  moved.at = moved.source != nullptr ? moved.source->begin : nullptr;
  moved.skip_staying();
  return SQLITE_OK;
}

int moved_next(sqlite3_vtab_cursor* cursor) {
  MovedCursor& moved = cursor_of(cursor);
  ++moved.at;
  moved.skip_staying();
  return SQLITE_OK;
}

int moved_eof(sqlite3_vtab_cursor* cursor) {
  return cursor_of(cursor).done() ? 1 : 0;
}

void result_index(sqlite3_context* context, std::optional<std::uint32_t> index) {
  if (index) {
    sqlite3_result_int64(context, *index);
  } else {
    sqlite3_result_null(context);
  }
}

void result_text(sqlite3_context* context, std::string_view text) {
  // The sheet outlives the statement and does not change under it.
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int moved_column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const MovedCursor& moved = cursor_of(cursor);
  const KeptCell& cell = *moved.at;
  switch (column) {
    case 0:
      sqlite3_result_int64(context, cell.row);
      break;
    case 1:
      sqlite3_result_int64(context, cell.col);
      break;
    case 2:
      result_text(context, cell.raw());
      break;
    case 3: {
      // A number's text not made yet is made in the cursor's room and copied,
      // so the sheet keeps no text for it, as after a write-back.
      NumberText room;
      if (const auto computed = cell.computed.text_in(room)) {
        sqlite3_result_text64(context, computed->data(), computed->size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8);
      } else {
        sqlite3_result_null(context);
      }
      break;
    }
    case 4:
      result_index(context, cell.owner_row);
      break;
    case 5:
      result_index(context, cell.owner_col);
      break;
    default:
      sqlite3_result_null(context);
      break;
  }
  return SQLITE_OK;
}

int moved_rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  const MovedCursor& moved = cursor_of(cursor);
  *rowid = static_cast<sqlite3_int64>(moved.at - moved.source->begin);
  return SQLITE_OK;
}

// Eponymous only (no xCreate): it exists in every connection that has the
// module and cannot be created as a table of the workbook.
// Set by member, not by position: later SQLite versions add members.
constexpr sqlite3_module kMovedCellsModule = [] {
  sqlite3_module m{};
  m.xConnect = moved_connect;
  m.xBestIndex = moved_best_index;
  m.xDisconnect = moved_disconnect;
  m.xOpen = moved_open;
  m.xClose = moved_close;
  m.xFilter = moved_filter;
  m.xNext = moved_next;
  m.xEof = moved_eof;
  m.xColumn = moved_column;
  m.xRowid = moved_rowid;
  return m;
}();

/// Registers the moved cells' table once per connection: preparing the
/// placing statement fails until it is, and the prepared statement is cached
/// from then on.
sqlite::Result<void> ensure_moved_cells(sqlite::Connection& conn) {
  if (conn.prepare_cached(kPlaceCells)) return {};
  const int rc = sqlite3_create_module_v2(conn.handle(), kMovedCellsName, &kMovedCellsModule,
                                          nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
  return {};
}

/// Writes the cells of `source` as new rows in one statement, formulas and
/// owners as the sheet holds them.
sqlite::Result<void> place_cells(sqlite::Connection& conn, std::string_view sheet,
                                 const MovedCells& source) {
  if (auto made = ensure_moved_cells(conn); !made) return made;
  auto stmt = conn.prepare_cached(kPlaceCells);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_borrowed_text(1, sheet); !bound) return bound;
  const int rc = sqlite3_bind_pointer((*stmt)->handle(), 2, const_cast<MovedCells*>(&source),
                                      kMovedCellsType, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
  return (*stmt)->run();
}

/// The cells of `kept` from line `from` on along `axis`.
MovedCells cells_from(const KeptSheet& kept, Axis axis, std::uint32_t from) {
  const KeptCell* begin = kept.cells.data();
  return {begin, begin + kept.cells.size(), start_of(axis, from)};
}

/// One band of a pending move: the rows of `move`'s region from its next row
/// on, as many whole rows as hold about `cells` of `kept`'s cells there (the
/// last band takes every row left), are replaced by those cells. Foreign
/// keys are unenforced: the formats moved with the edit already, and each
/// has its cell once the last band is written. True while bands are left.
sqlite::Result<bool> write_moved_band(sqlite::Connection& conn, KeptSheet& kept, PendingMove& move,
                                      std::size_t cells) {
  const std::uint32_t first = std::max(move.next_row, move.from.row);
  auto& list = kept.cells;
  auto begin =
      std::ranges::lower_bound(list, korel_core::Position{first, 0}, {}, &KeptCell::position);
  auto end = begin;
  for (std::size_t taken = 0; end != list.end() && taken < cells;) {
    const std::uint32_t row = end->row;
    for (; end != list.end() && end->row == row; ++end) {
      if (move.holds(end->position())) ++taken;
    }
  }
  const bool last = end == list.end();
  const std::int64_t rows_end = last ? std::numeric_limits<std::int64_t>::max() : end->row;
  const UnenforcedKeys unenforced(conn);
  if (auto done = conn.run_cached(
          kDeleteBand, {move.sheet, std::int64_t{first}, rows_end, std::int64_t{move.from.col}});
      !done) {
    return std::unexpected(done.error());
  }
  const KeptCell* base = list.data();
  const MovedCells band{base + (begin - list.begin()), base + (end - list.begin()), move.from};
  if (auto placed = place_cells(conn, move.sheet, band); !placed) {
    return std::unexpected(placed.error());
  }
  // The band's rows hold their cells' computed texts now.
  for (auto cell = begin; cell != end; ++cell) {
    if (move.holds(cell->position())) cell->unwritten = false;
  }
  if (last) return false;
  move.next_row = end->row;
  return true;
}

/// Writes `formats` moved by `delta` along `axis` as new rows.
sqlite::Result<void> place_formats(sqlite::Connection& conn, std::string_view sheet,
                                   const std::vector<kept::Format>& formats, Axis axis,
                                   std::int64_t delta) {
  for (const kept::Format& format : formats) {
    const std::int64_t row = axis == Axis::Rows ? format.pos.row + delta : format.pos.row;
    const std::int64_t col = axis == Axis::Cols ? format.pos.col + delta : format.pos.col;
    if (auto done = conn.run_cached(kPlaceFormat, {sheet, row, col, format.format_json}); !done) {
      return done;
    }
  }
  return {};
}

/// The rows a structural edit moves, in the database: the lines from `at`
/// on, those it deletes first among them; the cells from `from` on move by
/// `delta`, and so do their formats and the spill owners naming them.
struct LineMove {
  Axis axis = Axis::Rows;
  std::uint32_t at = 0;
  std::uint32_t from = 0;
  std::int64_t delta = 0;

  bool rows() const { return axis == Axis::Rows; }
  /// The region of every row the edit deletes, moves or moves onto.
  korel_core::Position region() const { return start_of(axis, at); }
};

/// The staying cells of `kept` whose spill owner is on a moved line, before
/// the move: the owner moves with its line, the cells naming it stay.
std::vector<korel_core::Position> staying_owned(const KeptSheet& kept, const LineMove& move) {
  std::vector<korel_core::Position> owned;
  for (const KeptCell& cell : kept.cells) {
    const std::optional<std::uint32_t> owner = move.rows() ? cell.owner_row : cell.owner_col;
    if (owner && *owner >= move.from && line_of(move.axis, cell.position()) < move.at) {
      owned.push_back(cell.position());
    }
  }
  return owned;
}

/// Writes the moved owners of the `owned` cells, each by its key, as `kept`
/// holds them after the move (the staying cells keep their positions): a
/// statement over the owner columns would scan the whole sheet for the few.
sqlite::Result<void> move_staying_owners(sqlite::Connection& conn, const KeptSheet& kept,
                                         const std::vector<korel_core::Position>& owned) {
  std::size_t next = 0;
  for (const korel_core::Position pos : owned) {
    const KeptCell* cell = kept::find(kept.cells, pos, next);
    assert(cell != nullptr);
    if (cell == nullptr) continue;
    const auto index = [](std::optional<std::uint32_t> line) -> sqlite::Param {
      if (line) return std::int64_t{*line};
      return nullptr;
    };
    if (auto done = conn.run_cached(kUpdateOwner,
                                    {index(cell->owner_row), index(cell->owner_col), kept.name,
                                     std::int64_t{pos.row}, std::int64_t{pos.col}});
        !done) {
      return done;
    }
  }
  return {};
}

/// One structural edit's writes after its checks, made from `kept`, the
/// sheet's every stored cell: the cells move in memory and every formula is
/// rewritten there once; the staying ones whose text changes are updated,
/// the spill owners of the staying cells and the formats move. The moved
/// cells' rows, when `may_defer` and no foreign key check could fail, are
/// left for later as the answer says, the kept sheet being their only copy
/// until then (the editor draws first). Otherwise they are written at once:
/// the deleted lines go, then the cells from `from` on (formats along) are
/// taken out and written again at their new positions. `kept` follows the
/// writes; when a moved cell can no longer be named it is marked as not
/// keepable (and nothing is left for later), and a failure may leave it
/// part-way (the caller drops it).
std::expected<std::optional<PendingMove>, StoreError> move_cells(
    sqlite::Connection& conn, unsaved::Tracker& unsaved, std::string_view sheet,
    const LineMove& move, const korel_core::Deletion& lines, LineEdit edit,
    std::optional<KeptSheet>& kept, bool may_defer, const korel_core::Sheet* before) {
  assert(kept && kept->name == sheet);
  const bool rows = move.rows();
  const CarrySql& sql = rows ? kCarryRows : kCarryCols;
  // The formats of every line from the edit on: the deleted lines' go, the
  // rest move.
  auto formats = read_formats(conn, sql, sheet, move.at);
  if (!formats) return std::unexpected(formats.error());
  auto unchecked = keys_keep_without_checks(conn, *kept, *formats);
  if (!unchecked) return std::unexpected(unchecked.error());
  const bool defer = may_defer && *unchecked && kept->keepable;
  if (edit == LineEdit::Deletion && !defer) {
    // With the checks on: the cascade takes the deleted cells' formats, and
    // a recording notes those deletions as its own (indirect) changes.
    if (auto done = conn.run_cached(rows ? kDeleteRows : kDeleteCols,
                                    {sheet, std::int64_t{move.at}, std::int64_t{move.from}});
        !done) {
      return std::unexpected(done.error());
    }
  }
  std::erase_if(*formats, [&](const kept::Format& format) {
    return line_of(move.axis, format.pos) < move.from;
  });
  std::optional<UnenforcedKeys> unenforced;
  if (*unchecked) unenforced.emplace(conn);
  const std::vector<korel_core::Position> owned = staying_owned(*kept, move);
  if (!kept::move_lines(*kept, rows, move.at, move.from, move.from, move.delta)) {
    kept->keepable = false;
  }
  if (auto done = move_staying_owners(conn, *kept, owned); !done) {
    return std::unexpected(done.error());
  }
  if (auto rewritten =
          rewrite_staying(conn, unsaved, sheet, lines, edit, kept,
                          {move.axis, move.at, move.from + move.delta, move.delta}, before);
      !rewritten) {
    return std::unexpected(std::move(rewritten.error()));
  }
  // Deferred, the deleted lines' formats go too; at once, their cascade took them.
  const std::int64_t formats_from = defer ? move.at : move.from;
  if (auto done = conn.run_cached(sql.drop_formats, {sheet, formats_from}); !done) {
    return std::unexpected(done.error());
  }
  if (!defer) {
    if (auto done = conn.run_cached(sql.drop_cells, {sheet, std::int64_t{move.from}}); !done) {
      return std::unexpected(done.error());
    }
    const auto placed_from = static_cast<std::uint32_t>(move.from + move.delta);
    if (auto placed = place_cells(conn, sheet, cells_from(*kept, move.axis, placed_from));
        !placed) {
      return std::unexpected(placed.error());
    }
  }
  if (auto placed = place_formats(conn, sheet, *formats, move.axis, move.delta); !placed) {
    return std::unexpected(placed.error());
  }
  if (!defer) return std::nullopt;
  PendingMove pending{std::string(sheet), move.region(), move.region().row};
  if (kept->keepable) return pending;
  // A sheet that cannot be kept cannot carry the rows: they go now.
  for (;;) {
    auto more = write_moved_band(conn, *kept, pending, std::numeric_limits<std::size_t>::max());
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::nullopt;
  }
}

}  // namespace

std::expected<KeptSheet, StoreError> Store::sheet_for_line_edit(std::string_view sheet, bool rows,
                                                                std::uint32_t at, std::uint32_t n,
                                                                LineEdit edit) {
  const Axis axis = rows ? Axis::Rows : Axis::Cols;
  const bool insertion = edit == LineEdit::Insertion;
  const KeptSheet* in_step = kept_in_step(sheet);
  std::optional<KeptSheet> loaded;
  if (in_step == nullptr) {
    drop_kept();
    auto read = kept_or_load(sheet);
    if (!read) return std::unexpected(StoreError(std::move(read.error())));
    loaded = std::move(*read);
  }
  const std::vector<KeptCell>& cells = in_step != nullptr ? in_step->cells : loaded->cells;
  if (auto ok = check_parking(conn_, sheet, cells, axis, at, insertion ? n : 0); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (insertion) {
    if (auto ok = check_grid_edge(sheet, cells, axis, at, n); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  if (in_step != nullptr) loaded = take_kept(sheet);
  assert(loaded.has_value());
  return std::move(*loaded);
}

WriteResult<> Store::delete_rows(std::string_view sheet, std::uint32_t at, std::uint32_t n) {
  if (n == 0) return {};
  if (auto settled = settle(); !settled) return settled;
  if (auto ok = check_count(Axis::Rows, "delete", n); !ok) {
    return std::unexpected(WriteError::nothing_written(std::move(ok.error())));
  }
  return write_then_recalculate(sheet, [&]() -> std::expected<void, StoreError> {
    auto taken = sheet_for_line_edit(sheet, true, at, n, LineEdit::Deletion);
    if (!taken) return std::unexpected(std::move(taken.error()));
    std::optional<KeptSheet> kept = std::move(*taken);
    const std::uint32_t end = saturating_end(at, n);
    // Every line from `at` on moves or goes.
    unsaved_.note_cells_from(sheet, at, 0);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    const korel_core::Deletion lines{{}, line_range(at, end)};
    auto moved =
        move_cells(conn_, unsaved_, sheet, LineMove{Axis::Rows, at, end, -std::int64_t{n}}, lines,
                   LineEdit::Deletion, kept, !patch_, engine_ ? &*engine_ : nullptr);
    if (!moved) return std::unexpected(std::move(moved.error()));
    keep(std::move(*kept));
    pending_move_ = std::move(*moved);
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
    auto taken = sheet_for_line_edit(sheet, false, at, n, LineEdit::Deletion);
    if (!taken) return std::unexpected(std::move(taken.error()));
    std::optional<KeptSheet> kept = std::move(*taken);
    const std::uint32_t end = saturating_end(at, n);
    const std::int64_t from = at;
    const std::int64_t to = end;
    const std::int64_t count = n;
    unsaved_.note_cells_from(sheet, 0, at);
    unsaved_.note_widths_from(sheet, at);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    const korel_core::Deletion lines{line_range(at, end), {}};
    auto moved = move_cells(conn_, unsaved_, sheet, LineMove{Axis::Cols, at, end, -count}, lines,
                            LineEdit::Deletion, kept, !patch_, engine_ ? &*engine_ : nullptr);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (auto done = conn_.run_cached(kDeleteWidths, {sheet, from, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLiftWidths, {kOff, sheet, to}); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = conn_.run_cached(kLowerWidths, {kOff, count, sheet, kOff}); !done) {
      return std::unexpected(done.error());
    }
    keep(std::move(*kept));
    pending_move_ = std::move(*moved);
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
    auto taken = sheet_for_line_edit(sheet, true, at, n, LineEdit::Insertion);
    if (!taken) return std::unexpected(std::move(taken.error()));
    std::optional<KeptSheet> kept = std::move(*taken);
    unsaved_.note_cells_from(sheet, at, 0);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    const korel_core::Deletion lines{{}, std::vector<std::uint32_t>(n, at)};
    auto moved =
        move_cells(conn_, unsaved_, sheet, LineMove{Axis::Rows, at, at, std::int64_t{n}}, lines,
                   LineEdit::Insertion, kept, !patch_, engine_ ? &*engine_ : nullptr);
    if (!moved) return std::unexpected(std::move(moved.error()));
    keep(std::move(*kept));
    pending_move_ = std::move(*moved);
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
    auto taken = sheet_for_line_edit(sheet, false, at, n, LineEdit::Insertion);
    if (!taken) return std::unexpected(std::move(taken.error()));
    std::optional<KeptSheet> kept = std::move(*taken);
    const std::int64_t from = at;
    const std::int64_t count = n;
    unsaved_.note_cells_from(sheet, 0, at);
    unsaved_.note_widths_from(sheet, at);
    // Rows move under their computed texts, so none may wait to be written.
    assert(in_transaction() && !write_back_pending());
    const korel_core::Deletion lines{std::vector<std::uint32_t>(n, at), {}};
    auto moved = move_cells(conn_, unsaved_, sheet, LineMove{Axis::Cols, at, at, count}, lines,
                            LineEdit::Insertion, kept, !patch_, engine_ ? &*engine_ : nullptr);
    if (!moved) return std::unexpected(std::move(moved.error()));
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
    keep(std::move(*kept));
    pending_move_ = std::move(*moved);
    return {};
  });
}

std::expected<bool, StoreError> Store::move_some(std::size_t cells) {
  assert(pending_move_ && kept_ && kept_->name == pending_move_->sheet);
  auto more = write_moved_band(conn_, *kept_, *pending_move_, cells);
  // Only the bands write while a move waits, and whatever one wrote, failed
  // part-way too, the kept sheet still says what the rows are to hold; a
  // band written again leaves them as once.
  kept_->stamp = conn_.total_changes();
  if (!more) return std::unexpected(StoreError(std::move(more.error())));
  if (!*more) pending_move_.reset();
  return *more;
}

std::expected<void, StoreError> Store::finish_move() {
  while (pending_move_) {
    if (auto more = move_some(std::numeric_limits<std::size_t>::max()); !more) {
      return std::unexpected(std::move(more.error()));
    }
  }
  return {};
}

std::expected<void, StoreError> Store::rewrite_formulas(std::string_view sheet,
                                                        const korel_core::Deletion& lines,
                                                        LineEdit edit) {
  if (auto moved = finish_move(); !moved) return moved;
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
