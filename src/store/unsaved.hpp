// The unsaved work of the long transaction, kept so that a COMMIT that fails
// and takes the transaction down with it (SQLite rolls back on a full disk or
// an I/O error) does not take the user's changes too.
//
// Every write path of the store notes the keys it writes in the four tables a
// user edits (sheet, column_meta, cell, cell_format) where it writes them: one
// key for a cell edit, a corner of the sheet for a structural edit (every
// line it moves), the whole sheet for a rename or an applied changeset.
// Noting costs nothing per stored row, so a row insertion that moves every
// cell costs one note. Recalculation notes nothing: computed values are
// derived and recomputed after a restore.
//
// Just before COMMIT the noted rows are read as they stand (a Snapshot, sized
// by the unsaved work, not by the workbook); when the COMMIT fails and the
// transaction is gone, the snapshot is written into the next one: each noted
// key or corner is emptied and refilled with the rows it held. Noting more
// than changed is harmless, as a row that did not change is written back as
// it already is; noting less loses work, which the store's tests check
// against a diff of the tables for every write operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"

namespace tabrin::store::unsaved {

/// The tables whose rows are unsaved work, parents first.
enum class Table : std::uint8_t { Sheet, Widths, Cells, Formats };

/// Which rows of one sheet a part of the snapshot stands for: the one key
/// (`row`, `col`; `row` unused for widths), or every key at or past both
/// (`from`), so rows that appeared since are covered as well.
struct Scope {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  bool from = false;
};

/// The rows one table holds now under the scopes of one sheet. Each row is
/// its columns after the sheet's name (which the part holds once), each a
/// type byte followed by its bytes (see unsaved.cpp), in chunks that are
/// filled and never moved: a snapshot of many full sheets grows by what it
/// reads, with no copy of what it holds already.
struct Part {
  Table table = Table::Sheet;
  std::string sheet;
  /// Emptied and refilled by a restore; the cell and format parts of a sheet
  /// share theirs.
  std::shared_ptr<const std::vector<Scope>> scopes;
  std::vector<std::string> chunks;
  std::size_t row_count = 0;
};

/// The unsaved rows of every tracked table, and the sheets they belong to.
struct Snapshot {
  std::vector<Part> parts;
  std::set<std::string, std::less<>> sheets;
};

/// The keys written since the last save or rollback.
class Tracker {
 public:
  /// The sheet's own row.
  void note_sheet(std::string_view sheet);
  /// A cell's row and its format's.
  void note_cell(std::string_view sheet, std::uint32_t row, std::uint32_t col);
  /// Every cell, and format, at or past `row` and `col`.
  void note_cells_from(std::string_view sheet, std::uint32_t row, std::uint32_t col);
  /// A column's width.
  void note_width(std::string_view sheet, std::uint32_t col);
  /// Every width at or past `col`.
  void note_widths_from(std::string_view sheet, std::uint32_t col);
  /// The sheet's row with every cell, format and width of it.
  void note_whole_sheet(std::string_view sheet);
  /// Nothing is unsaved.
  void clear() { sheets_.clear(); }
  /// Whether anything was noted since the last clear().
  bool any() const { return !sheets_.empty(); }

  /// Whether the key was noted: the sheet's row, a cell and its format, a width.
  bool covers_sheet(std::string_view sheet) const;
  bool covers_cell(std::string_view sheet, std::uint32_t row, std::uint32_t col) const;
  bool covers_width(std::string_view sheet, std::uint32_t col) const;

  /// Every noted row, read as it stands now. Compacts the notes first.
  sqlite::Result<Snapshot> snapshot(sqlite::Connection& conn);

 private:
  struct Position {
    std::uint32_t row;
    std::uint32_t col;
    friend auto operator<=>(const Position&, const Position&) = default;
  };
  /// What one sheet's unsaved work touched. Cells and widths noted one by
  /// one may repeat until compacted; those inside the corner are dropped.
  struct Marks {
    std::string name;
    bool row = false;
    std::vector<Position> cells;
    std::size_t cells_compacted = 0;
    std::optional<Position> cells_from;
    std::vector<std::uint32_t> widths;
    std::size_t widths_compacted = 0;
    std::optional<std::uint32_t> widths_from;
  };

  Marks& marks_of(std::string_view sheet);
  const Marks* find(std::string_view sheet) const;
  static bool in_corner(const Marks& marks, std::uint32_t row, std::uint32_t col);
  static bool in_widths_corner(const Marks& marks, std::uint32_t col);

  std::vector<Marks> sheets_;
};

/// Writes the snapshot back: each part's scope is emptied and refilled with
/// its rows, sheet rows are updated in place (deleting one would take its
/// children along) or deleted when gone. Runs inside the caller's
/// transaction; the first failure is returned.
sqlite::Result<void> restore(sqlite::Connection& conn, const Snapshot& snapshot);

}  // namespace tabrin::store::unsaved
