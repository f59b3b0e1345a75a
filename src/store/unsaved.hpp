// The unsaved work of the long transaction, kept so that a COMMIT that fails
// and takes the transaction down with it (SQLite rolls back on a full disk or
// an I/O error) does not take the user's changes too.
//
// A session on the four tables a user edits (sheet, column_meta, cell,
// cell_format) notes which rows changed since the last save. Recalculation
// runs with it disabled: computed values are derived and recomputed after a
// restore, so an edit pays one session entry per row the user wrote, never
// one per recomputed cell. Just before COMMIT the noted rows are read as they
// stand (a Snapshot, sized by the unsaved work, not by the workbook); when
// the COMMIT fails and the transaction is gone, the snapshot is written into
// the next one row by row. Writing whole rows, rather than applying the
// session's changeset, cannot conflict with computed values or spill cells
// that changed while the session was disabled.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace tabrin::unsaved {

/// One SQL value copied out of the database (sqlite3_value_dup).
using Value = std::unique_ptr<sqlite3_value, decltype(&sqlite3_value_free)>;

/// One changed row: its key and its columns now, none when it is gone.
struct Row {
  std::vector<Value> key;
  std::optional<std::vector<Value>> columns;
};

/// The changed rows of one table.
struct TableRows {
  std::size_t table = 0;  // index into the tracked tables, parents first
  std::vector<Row> rows;
};

/// The unsaved rows of every tracked table, parents first, and the sheets
/// they belong to.
struct Snapshot {
  std::vector<TableRows> tables;
  std::set<std::string, std::less<>> sheets;
};

/// The session noting changed rows; it must be dropped before its connection.
class Tracker {
 public:
  /// A session attached to the tracked tables of "main".
  static sqlite::Result<Tracker> start(sqlite::Connection& conn);

  /// Off while derived data is written; on again afterwards.
  void enable(bool on);
  /// Every row changed since start(), read as it stands now.
  sqlite::Result<Snapshot> snapshot(sqlite::Connection& conn) const;

 private:
  explicit Tracker(sqlite::Session session) : session_(std::move(session)) {}
  sqlite::Session session_;
};

/// Writes every row of the snapshot back as it was (rows present are
/// inserted or updated, rows gone are deleted), parents before children.
/// Runs inside the caller's transaction; the first failure is returned.
sqlite::Result<void> restore(sqlite::Connection& conn, const Snapshot& snapshot);

}  // namespace tabrin::unsaved
