// The unsaved-work tracker and its snapshot and restore (see unsaved.hpp).
#include "store/unsaved.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace tabrin::store::unsaved {
namespace {

/// The statements of one tracked table. Parameters: the sheet as ?1, then
/// the key's row and column (cells, formats) or its column (widths); a
/// corner binds the same and compares with >=.
struct TableSql {
  int columns;
  std::string_view select_key;
  std::string_view select_from;
  std::string_view erase_key;
  std::string_view erase_from;
  std::string_view insert;
};

constexpr std::string_view kSelectSheet =
    "SELECT name, sort_order, color, created_at, updated_at FROM sheet WHERE name = ?1";
// A sheet row is never deleted to be written again: its children would go
// with it through the cascade, the ones no part holds included.
constexpr std::string_view kUpsertSheet =
    "INSERT INTO sheet (name, sort_order, color, created_at, updated_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (name) DO UPDATE SET"
    " sort_order = excluded.sort_order, color = excluded.color,"
    " created_at = excluded.created_at, updated_at = excluded.updated_at";
constexpr std::string_view kDeleteSheet = "DELETE FROM sheet WHERE name = ?1";

constexpr std::array<TableSql, 4> kTables = {{
    {5, kSelectSheet, kSelectSheet, kDeleteSheet, kDeleteSheet, kUpsertSheet},
    {3, "SELECT sheet_name, col, width FROM column_meta WHERE sheet_name = ?1 AND col = ?2",
     "SELECT sheet_name, col, width FROM column_meta WHERE sheet_name = ?1 AND col >= ?2",
     "DELETE FROM column_meta WHERE sheet_name = ?1 AND col = ?2",
     "DELETE FROM column_meta WHERE sheet_name = ?1 AND col >= ?2",
     "INSERT INTO column_meta (sheet_name, col, width) VALUES (?1, ?2, ?3)"},
    {7,
     "SELECT sheet_name, row, col, raw, computed, owner_row, owner_col FROM cell"
     " WHERE sheet_name = ?1 AND row = ?2 AND col = ?3",
     "SELECT sheet_name, row, col, raw, computed, owner_row, owner_col FROM cell"
     " WHERE sheet_name = ?1 AND row >= ?2 AND col >= ?3",
     "DELETE FROM cell WHERE sheet_name = ?1 AND row = ?2 AND col = ?3",
     "DELETE FROM cell WHERE sheet_name = ?1 AND row >= ?2 AND col >= ?3",
     "INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col)"
     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
    {4,
     "SELECT sheet_name, row, col, format_json FROM cell_format"
     " WHERE sheet_name = ?1 AND row = ?2 AND col = ?3",
     "SELECT sheet_name, row, col, format_json FROM cell_format"
     " WHERE sheet_name = ?1 AND row >= ?2 AND col >= ?3",
     "DELETE FROM cell_format WHERE sheet_name = ?1 AND row = ?2 AND col = ?3",
     "DELETE FROM cell_format WHERE sheet_name = ?1 AND row >= ?2 AND col >= ?3",
     "INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES (?1, ?2, ?3, ?4)"},
}};

const TableSql& sql_of(Table table) {
  return kTables[static_cast<std::size_t>(table)];
}

sqlite::Result<void> check(sqlite::Statement& stmt, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(sqlite::Error{rc, sqlite3_errmsg(sqlite3_db_handle(stmt.handle()))});
}

sqlite::Result<void> bind_scope(sqlite::Statement& stmt, const Part& part, const Scope& scope) {
  if (auto bound = stmt.bind_text(1, part.sheet); !bound) return bound;
  switch (part.table) {
    case Table::Sheet:
      return {};
    case Table::Widths:
      return stmt.bind_int64(2, scope.col);
    case Table::Cells:
    case Table::Formats:
      if (auto bound = stmt.bind_int64(2, scope.row); !bound) return bound;
      return stmt.bind_int64(3, scope.col);
  }
  return {};
}

// A row is stored column after column, the sheet's name left out: the SQLite
// type code as one byte, then an integer or a real as its 8 bytes, or a text
// or a blob as a 4-byte length and its bytes, NULL as nothing more. Rows go
// into chunks of about kChunk bytes, a row never split: a growing string
// would copy everything read so far each time it doubles, which for a save
// of many full sheets was most of its peak.
constexpr std::size_t kChunk = std::size_t{1} << 20;
template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T take(std::string_view& in) {
  T value{};
  std::memcpy(&value, in.data(), sizeof(T));
  in.remove_prefix(sizeof(T));
  return value;
}

void append_row(std::string& out, sqlite3_stmt* stmt, int columns) {
  for (int i = 1; i < columns; ++i) {
    const int type = sqlite3_column_type(stmt, i);
    out.push_back(static_cast<char>(type));
    switch (type) {
      case SQLITE_INTEGER:
        put(out, static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
        break;
      case SQLITE_FLOAT:
        put(out, sqlite3_column_double(stmt, i));
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const void* data = type == SQLITE_TEXT
                               ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                               : sqlite3_column_blob(stmt, i);
        const auto size = static_cast<std::uint32_t>(sqlite3_column_bytes(stmt, i));
        put(out, size);
        if (size > 0) out.append(static_cast<const char*>(data), size);
        break;
      }
      default:
        break;
    }
  }
}

/// Binds the part's sheet to ?1 and the next row of `in` to ?2 onwards, and
/// moves past it.
sqlite::Result<void> bind_row(sqlite::Statement& stmt, const Part& part, std::string_view& in,
                              int columns) {
  if (auto bound = stmt.bind_text(1, part.sheet); !bound) return bound;
  for (int i = 2; i <= columns; ++i) {
    const int type = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    int rc = SQLITE_OK;
    switch (type) {
      case SQLITE_INTEGER:
        rc = sqlite3_bind_int64(stmt.handle(), i, take<std::int64_t>(in));
        break;
      case SQLITE_FLOAT:
        rc = sqlite3_bind_double(stmt.handle(), i, take<double>(in));
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const auto size = take<std::uint32_t>(in);
        const char* data = in.data();
        in.remove_prefix(size);
        rc = type == SQLITE_TEXT
                 ? sqlite3_bind_text64(stmt.handle(), i, data, size, SQLITE_TRANSIENT, SQLITE_UTF8)
                 : sqlite3_bind_blob64(stmt.handle(), i, data, size, SQLITE_TRANSIENT);
        break;
      }
      default:
        rc = sqlite3_bind_null(stmt.handle(), i);
        break;
    }
    if (auto bound = check(stmt, rc); !bound) return bound;
  }
  return {};
}

/// Appends one encoded row to the part's last chunk, or to a new one when
/// it would outgrow kChunk.
void keep_row(Part& part, std::string_view row) {
  if (part.chunks.empty() || part.chunks.back().size() + row.size() > kChunk) {
    std::string& chunk = part.chunks.emplace_back();
    chunk.reserve(std::max(kChunk, row.size()));
  }
  part.chunks.back().append(row);
  ++part.row_count;
}

sqlite::Result<void> read_part(sqlite::Connection& conn, Part& part) {
  const TableSql& sql = sql_of(part.table);
  std::string row;
  for (const Scope& scope : *part.scopes) {
    auto stmt = conn.prepare_cached(scope.from ? sql.select_from : sql.select_key);
    if (!stmt) return std::unexpected(stmt.error());
    sqlite3_reset((*stmt)->handle());
    if (auto bound = bind_scope(**stmt, part, scope); !bound) return bound;
    for (;;) {
      auto more = (*stmt)->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      row.clear();
      append_row(row, (*stmt)->handle(), sql.columns);
      keep_row(part, row);
    }
  }
  return {};
}

/// Runs the statement that `pick` chooses for each scope of the part.
template <class Pick>
sqlite::Result<void> run_scoped(sqlite::Connection& conn, const Part& part, Pick pick) {
  for (const Scope& scope : *part.scopes) {
    auto stmt = conn.prepare_cached(pick(scope));
    if (!stmt) return std::unexpected(stmt.error());
    sqlite3_reset((*stmt)->handle());
    if (auto bound = bind_scope(**stmt, part, scope); !bound) return bound;
    if (auto ran = (*stmt)->run(); !ran) return ran;
  }
  return {};
}

sqlite::Result<void> write_rows(sqlite::Connection& conn, const Part& part) {
  const TableSql& sql = sql_of(part.table);
  auto stmt = conn.prepare_cached(sql.insert);
  if (!stmt) return std::unexpected(stmt.error());
  for (const std::string& chunk : part.chunks) {
    for (std::string_view in = chunk; !in.empty();) {
      sqlite3_reset((*stmt)->handle());
      if (auto bound = bind_row(**stmt, part, in, sql.columns); !bound) return bound;
      if (auto ran = (*stmt)->run(); !ran) return ran;
    }
  }
  return {};
}

/// Sorts and drops repeats once the list has doubled since it last was, so
/// noting the same keys again and again stays within twice the distinct ones.
/// The first `compacted` keys are sorted and distinct already, and the notes
/// after them mostly come in key order (a paste or a clear notes its cells
/// so): they are sorted only when they are not, then merged in.
template <class T>
void compact_list(std::vector<T>& list, std::size_t& compacted, bool force) {
  if (!force && list.size() < std::max<std::size_t>(64, 2 * compacted)) return;
  const auto middle = list.begin() + static_cast<std::ptrdiff_t>(compacted);
  assert(std::is_sorted(list.begin(), middle));
  if (!std::is_sorted(middle, list.end())) std::sort(middle, list.end());
  std::inplace_merge(list.begin(), middle, list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  compacted = list.size();
}

/// Drops the keys `gone` holds for, keeping the sorted part's count right.
template <class T, class Gone>
void erase_noted(std::vector<T>& list, std::size_t& compacted, Gone gone) {
  compacted -= static_cast<std::size_t>(
      std::count_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(compacted), gone));
  std::erase_if(list, gone);
}

}  // namespace

Tracker::Marks& Tracker::marks_of(std::string_view sheet) {
  for (Marks& marks : sheets_) {
    if (marks.name == sheet) return marks;
  }
  Marks& added = sheets_.emplace_back();
  added.name = sheet;
  return added;
}

const Tracker::Marks* Tracker::find(std::string_view sheet) const {
  for (const Marks& marks : sheets_) {
    if (marks.name == sheet) return &marks;
  }
  return nullptr;
}

bool Tracker::in_corner(const Marks& marks, std::uint32_t row, std::uint32_t col) {
  return marks.cells_from && row >= marks.cells_from->row && col >= marks.cells_from->col;
}

bool Tracker::in_widths_corner(const Marks& marks, std::uint32_t col) {
  return marks.widths_from && col >= *marks.widths_from;
}

void Tracker::note_sheet(std::string_view sheet) {
  marks_of(sheet).row = true;
}

void Tracker::note_cell(std::string_view sheet, std::uint32_t row, std::uint32_t col) {
  Marks& marks = marks_of(sheet);
  if (in_corner(marks, row, col)) return;
  marks.cells.push_back({row, col});
  compact_list(marks.cells, marks.cells_compacted, false);
}

void Tracker::note_cells_from(std::string_view sheet, std::uint32_t row, std::uint32_t col) {
  Marks& marks = marks_of(sheet);
  // One corner per sheet: two become the one holding both, which may hold
  // more than either, never less.
  marks.cells_from = marks.cells_from ? Position{std::min(row, marks.cells_from->row),
                                                 std::min(col, marks.cells_from->col)}
                                      : Position{row, col};
  erase_noted(marks.cells, marks.cells_compacted,
              [&](const Position& pos) { return in_corner(marks, pos.row, pos.col); });
}

void Tracker::note_width(std::string_view sheet, std::uint32_t col) {
  Marks& marks = marks_of(sheet);
  if (in_widths_corner(marks, col)) return;
  marks.widths.push_back(col);
  compact_list(marks.widths, marks.widths_compacted, false);
}

void Tracker::note_widths_from(std::string_view sheet, std::uint32_t col) {
  Marks& marks = marks_of(sheet);
  marks.widths_from = marks.widths_from ? std::min(col, *marks.widths_from) : col;
  erase_noted(marks.widths, marks.widths_compacted,
              [&](std::uint32_t noted) { return in_widths_corner(marks, noted); });
}

void Tracker::note_whole_sheet(std::string_view sheet) {
  note_sheet(sheet);
  note_cells_from(sheet, 0, 0);
  note_widths_from(sheet, 0);
}

bool Tracker::covers_sheet(std::string_view sheet) const {
  const Marks* marks = find(sheet);
  return marks != nullptr && marks->row;
}

bool Tracker::covers_cell(std::string_view sheet, std::uint32_t row, std::uint32_t col) const {
  const Marks* marks = find(sheet);
  if (marks == nullptr) return false;
  return in_corner(*marks, row, col) || std::find(marks->cells.begin(), marks->cells.end(),
                                                  Position{row, col}) != marks->cells.end();
}

bool Tracker::covers_width(std::string_view sheet, std::uint32_t col) const {
  const Marks* marks = find(sheet);
  if (marks == nullptr) return false;
  return in_widths_corner(*marks, col) ||
         std::find(marks->widths.begin(), marks->widths.end(), col) != marks->widths.end();
}

sqlite::Result<Snapshot> Tracker::snapshot(sqlite::Connection& conn) {
  Snapshot snapshot;
  const auto add = [&](Table table, const std::string& sheet,
                       std::shared_ptr<const std::vector<Scope>> scopes) -> sqlite::Result<void> {
    if (scopes->empty()) return {};
    Part& part = snapshot.parts.emplace_back();
    part.table = table;
    part.sheet = sheet;
    part.scopes = std::move(scopes);
    return read_part(conn, part);
  };
  for (Marks& marks : sheets_) {
    compact_list(marks.cells, marks.cells_compacted, true);
    compact_list(marks.widths, marks.widths_compacted, true);
    snapshot.sheets.insert(marks.name);
    if (marks.row) {
      auto one = std::make_shared<const std::vector<Scope>>(1, Scope{});
      if (auto read = add(Table::Sheet, marks.name, std::move(one)); !read) {
        return std::unexpected(read.error());
      }
    }
    auto widths = std::make_shared<std::vector<Scope>>();
    if (marks.widths_from) widths->push_back({0, *marks.widths_from, true});
    for (std::uint32_t col : marks.widths) widths->push_back({0, col, false});
    auto cells = std::make_shared<std::vector<Scope>>();
    cells->reserve(marks.cells.size() + 1);
    if (marks.cells_from) cells->push_back({marks.cells_from->row, marks.cells_from->col, true});
    for (const Position& pos : marks.cells) cells->push_back({pos.row, pos.col, false});
    if (auto read = add(Table::Widths, marks.name, std::move(widths)); !read) {
      return std::unexpected(read.error());
    }
    for (const Table table : {Table::Cells, Table::Formats}) {
      if (auto read = add(table, marks.name, cells); !read) return std::unexpected(read.error());
    }
  }
  return snapshot;
}

sqlite::Result<void> restore(sqlite::Connection& conn, const Snapshot& snapshot) {
  // Parents go in before their children and leave after them, so no step
  // breaks a foreign key: sheets that stay, then every scope emptied
  // children first, refilled parents first, then the sheets that are gone.
  for (const Part& part : snapshot.parts) {
    if (part.table != Table::Sheet || part.row_count == 0) continue;
    if (auto done = write_rows(conn, part); !done) return done;
  }
  for (const Table table : {Table::Formats, Table::Cells, Table::Widths}) {
    for (const Part& part : snapshot.parts) {
      if (part.table != table) continue;
      const TableSql& sql = sql_of(table);
      const auto erase = [&](const Scope& scope) {
        return scope.from ? sql.erase_from : sql.erase_key;
      };
      if (auto done = run_scoped(conn, part, erase); !done) return done;
    }
  }
  for (const Table table : {Table::Widths, Table::Cells, Table::Formats}) {
    for (const Part& part : snapshot.parts) {
      if (part.table != table) continue;
      if (auto done = write_rows(conn, part); !done) return done;
    }
  }
  for (const Part& part : snapshot.parts) {
    if (part.table != Table::Sheet || part.row_count != 0) continue;
    if (auto done = run_scoped(conn, part, [](const Scope&) { return kDeleteSheet; }); !done) {
      return done;
    }
  }
  return {};
}

}  // namespace tabrin::store::unsaved
