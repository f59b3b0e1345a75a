// The sheet a Store keeps between recalculations. An edit changes a few raw
// texts of a sheet of tens of thousands of cells, so the store keeps what its
// last recalculation read and wrote (raw texts, computed texts and
// spill owners) and brings it up to date with its own writes instead of
// reading the whole sheet again: cell edits, undo and redo steps, structural
// edits with their formula rewrite and sheet operations all follow through
// here. It stands for the database only while the connection's count of
// changed rows is the one it was stamped with: any write the store does not
// follow (a patch applied or inverted, a statement of a test) moves the count
// and so retires it; writes that touch no cell of it carry the stamp along,
// and a rollback, a failed write or a transaction begun anew drops it.
//
// It also says which engine pass its computed texts and owners are the
// results of, and which cells were written since: after an incremental pass
// only those cells and the ones the pass changed need a visit.
#pragma once

#include <cstdint>
#include <korel_core/a1.hpp>
#include <korel_core/dag.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/cells.hpp"

namespace tabrin::store {

/// One stored cell as the recalculation compares against it and the editor
/// shows it: the store keeps this one copy of a sheet's cells, and the
/// editor's lookups read it in place. `format_json` is filled in only when
/// the editor asks for the cells (Store::kept_cells); the store's own
/// writes never read it.
struct KeptCell : StoredCell {
  bool written : 1 = false;    ///< received a result in the running recalculation
  bool unwritten : 1 = false;  ///< `computed` waits for Store::write_back

  korel_core::Position position() const { return {row, col}; }
};

static_assert(sizeof(void*) != 8 || sizeof(KeptCell) <= 128, "a kept cell takes no more room");

/// One sheet's cells as the store last read or wrote them.
struct KeptSheet {
  std::string name;
  std::vector<KeptCell> cells;  ///< in row, then column order
  /// False when a cell has raw text but no engine id (a column past the
  /// last one the engine can name): such a sheet is read anew every time.
  bool keepable = true;
  std::int64_t stamp = 0;  ///< the connection's total changes when last in step
  /// The engine pass (Store's count) whose results every cell holds, the
  /// `touched` ones apart; 0 when that is not known.
  std::uint64_t results_pass = 0;
  /// The cells written since that pass: their raw text may be new, their
  /// spill owner gone, their row added or deleted. Repeats are allowed.
  std::vector<korel_core::Position> touched;
  /// The number whose text the database holds for a cell, noted in key order
  /// when the cell's text began to wait: a recalculation that brings the
  /// number back (an undo before the write-back) leaves nothing waiting.
  /// Consulted only for cells that wait, so an entry may outlive its wait.
  struct StoredNumber {
    korel_core::Position pos;
    double number;
  };
  std::vector<StoredNumber> stored_numbers;
};

namespace kept {

/// The sheet's cells no longer say which pass they are the results of: the
/// next recalculation visits every result.
void forget_results(KeptSheet& sheet);

/// The cell at `pos` in `cells` (in key order), or null. `next` is where the
/// previous find ended: finds made in key order try it first, and mostly hit.
const KeptCell* find(const std::vector<KeptCell>& cells, korel_core::Position pos,
                     std::size_t& next);
inline KeptCell* find(std::vector<KeptCell>& cells, korel_core::Position pos, std::size_t& next) {
  return const_cast<KeptCell*>(find(std::as_const(cells), pos, next));
}

/// The engine id of a stored position; none for a column past the last one
/// the engine can name.
std::optional<std::string> cell_id_of(korel_core::Position pos);

/// Appends a cell read in row, then column order, its raw text included.
void append(KeptSheet& sheet, KeptCell cell);

/// The engine's input: every cell with raw text at its position, in the
/// order of the cells, as a fresh read of the sheet would hand it. The texts
/// are the cells' own, and a text held as a value goes with its value, for
/// the engine to share.
std::vector<korel_core::Sheet::PlacedText> engine_input(const KeptSheet& sheet);

/// A stored format of the sheet: what load_sheet joins to its cell.
struct Format {
  korel_core::Position pos;
  std::string format_json;
};

/// The sheet as Store::load_sheet reads it, from the kept cells and the
/// sheet's formats in row, then column order.
SheetSnapshot snapshot(const KeptSheet& sheet, std::vector<Format> formats);

/// Gives each kept cell the format of `formats` (row, then column order) at
/// its position and takes it from every other cell.
void set_formats(KeptSheet& sheet, std::vector<Format> formats);

/// Applies one written change as Store::apply wrote it (the upsert clears the
/// spill owner and keeps the computed text; empty raw text deletes the cell).
/// False when the sheet can no longer be kept.
bool apply_change(KeptSheet& sheet, const CellChange& change);

/// Applies `changes` in their order, as apply_change one by one would, in
/// one pass over the sheet when they are many: deleting every cell of a
/// full sheet one at a time moves the rest of the list each time.
bool apply_changes(KeptSheet& sheet, std::span<const CellChange> changes);

/// The raw text upsert of cell_sql::kUpsertRaw, empty text included (the row
/// stays): the spill owner goes, the computed text stays. The cell shares
/// `value`, the text value `raw` is held in, when there is one. False when
/// the sheet can no longer be kept.
bool set_raw(KeptSheet& sheet, korel_core::Position pos, std::string_view raw,
             const korel_core::CellValue* value = nullptr);

/// The cell row deleted (cell_sql::kDeleteCell); nothing when there is none.
void remove(KeptSheet& sheet, korel_core::Position pos);

/// One cell row written as an undo step writes it: its raw text upserted as
/// set_raw has it, or, with no text, the row deleted as remove has it.
struct RawWrite {
  korel_core::Position pos;
  std::optional<std::string_view> raw;
  const korel_core::CellValue* value = nullptr;  ///< a text value of `raw`, or null
};

/// Applies `writes` in their order, as set_raw and remove one by one would,
/// in one pass over the sheet when they are many. False when the sheet can
/// no longer be kept.
bool apply_raw_writes(KeptSheet& sheet, std::span<const RawWrite> writes);

/// A structural edit along rows (`rows`) or columns: the cells on the lines
/// [gone_from, gone_to) go, cells on lines from `moved_from` on move by
/// `delta`, and so do spill owners naming such lines; the order stays. False
/// when a moved cell can no longer be named.
bool move_lines(KeptSheet& sheet, bool rows, std::uint32_t gone_from, std::uint32_t gone_to,
                std::uint32_t moved_from, std::int64_t delta);

/// Empties the sheet, as deleting all its cell rows does.
void clear(KeptSheet& sheet);

}  // namespace kept
}  // namespace tabrin::store
