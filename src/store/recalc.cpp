// Recalculating a sheet: its raw texts go through an engine Sheet with the
// extensions registered, which computes as a fresh one would but is kept
// for the parses of unchanged texts, and the results come back into `cell` as
// display text (a number as itself, its text made when read) with their
// spill owners, plus the sheet's custom values in memory. A full sheet has
// tens of thousands of cells and an edit usually changes few of them, so
// the write-back compares each result with what the store last read or
// wrote and only touches rows that differ; the database ends up the same as
// if every row had been written. What it compares against is the kept sheet
// (kept_sheet.hpp) when that is still in step, else the sheet read anew.
// The phases: read, compute, write the results, clear what no result fills
// any more, keep.
//
// A changed text under an unchanged owner, nearly every write of an edit,
// waits in the kept sheet (KeptCell::unwritten) for write_back, which the
// editor runs after the frame is drawn, in slices that stop for a waiting
// key: the frame shows the kept sheet, and a burst of edits writes each row
// once with its last text. Edits, undos and redos of the same sheet read no
// computed text and go on with the texts waiting; everything that reads
// computed texts from the database, saves, records or moves rows gets the
// connection through written_back. The texts only ever wait inside the long
// transaction, so a crash before write_back loses nothing a commit kept.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <limits>
#include <memory>
#include <string_view>

#include "store/cell_sql.hpp"
#include "store/extensions.hpp"
#include "store/heap.hpp"
#include "store/store.hpp"

namespace tabrin::store {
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

// The positions of the sheet's formats, in key order.
constexpr std::string_view kSelectFormatted =
    "SELECT row, col FROM cell_format WHERE sheet_name = ? ORDER BY row, col";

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

constexpr std::string_view kCountCells = "SELECT count(*) FROM cell WHERE sheet_name = ?";

// The same rows for the engine's input alone: the computed texts, the
// longest column of a sheet of big numbers, are not even copied out.
constexpr std::string_view kLoadSourcesOnly =
    "SELECT row, col, raw, NULL, owner_row, owner_col FROM cell WHERE sheet_name = ? ORDER BY "
    "row, col";

// One statement per cell spends most of its time on the statement's run and
// the key seek; one statement per run of consecutive columns of a row seeks
// once and walks the key range, at a fraction of the cost (one statement
// over a temporary table, an upsert, or an IN list of columns were all
// slower than the runs). A run covers at most kRunCells columns, the width
// of the editor's sheet.
constexpr std::size_t kRunCells = 26;

/// (sheet, row, first column, last column) as ?1..?4, then the texts of
/// the run's columns in order from ?5.
const std::string& update_run_sql() {
  static const std::string sql = [] {
    std::string text = "UPDATE cell SET computed = CASE col - ?3";
    for (std::size_t i = 0; i < kRunCells; ++i) {
      text += " WHEN " + std::to_string(i) + " THEN ?" + std::to_string(i + 5);
    }
    text += " ELSE computed END WHERE sheet_name = ?1 AND row = ?2 AND col BETWEEN ?3 AND ?4";
    return text;
  }();
  return sql;
}

std::string_view text_column(const sqlite::Statement& stmt, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), index));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), index))};
}

/// Reads the sheet's cells in row, then column order, failing on the same
/// rows and with the same errors as Store::load_sheet. `on_cell` receives
/// each cell (without its computed text), its raw text and its computed
/// text, or none for NULL; the texts live until it returns.
template <class OnCell>
sqlite::Result<void> read_cells(sqlite::Connection& conn, std::string_view sheet, OnCell&& on_cell,
                                std::string_view sql = kLoadForRecalc) {
  auto leased = conn.prepare_cached(sql);
  if (!leased) return std::unexpected(leased.error());
  sqlite::Statement& stmt = **leased;
  if (auto bound = stmt.bind_text(1, sheet); !bound) return std::unexpected(bound.error());
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto row = stmt.column_u32(0, "cell.row");
    if (!row) return std::unexpected(row.error());
    auto col = stmt.column_u32(1, "cell.col");
    if (!col) return std::unexpected(col.error());
    auto owner_row = stmt.column_opt_u32(4, "cell.owner_row");
    if (!owner_row) return std::unexpected(owner_row.error());
    auto owner_col = stmt.column_opt_u32(5, "cell.owner_col");
    if (!owner_col) return std::unexpected(owner_col.error());

    KeptCell cell;
    cell.row = *row;
    cell.col = *col;
    cell.owner_row = *owner_row;
    cell.owner_col = *owner_col;
    std::optional<std::string_view> computed;
    if (!stmt.column_is_null(3)) computed = text_column(stmt, 3);
    on_cell(std::move(cell), text_column(stmt, 2), computed);
  }
}

/// How many cells the sheet stores, so a load takes its list in one block:
/// grown by doubling, a full sheet's list would hold a quarter more than it
/// needs for as long as it is kept, and half again while it grows.
sqlite::Result<std::size_t> count_cells(sqlite::Connection& conn, std::string_view sheet) {
  auto leased = conn.prepare_cached(kCountCells);
  if (!leased) return std::unexpected(leased.error());
  sqlite::Statement& stmt = **leased;
  if (auto bound = stmt.bind_text(1, sheet); !bound) return std::unexpected(bound.error());
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  return *row ? static_cast<std::size_t>(std::max<std::int64_t>(stmt.column_int64(0), 0)) : 0;
}

sqlite::Result<KeptSheet> load_sheet_for_recalc(sqlite::Connection& conn, std::string_view sheet) {
  KeptSheet loaded;
  loaded.name = sheet;
  auto count = count_cells(conn, sheet);
  if (!count) return std::unexpected(count.error());
  loaded.cells.reserve(*count);
  auto read = read_cells(
      conn, sheet,
      [&](KeptCell cell, std::string_view raw, std::optional<std::string_view> computed) {
        cell.set_raw(raw);
        // A long text shows as itself: its computed text shares the raw one.
        if (computed) cell.set_computed(*computed);
        kept::append(loaded, std::move(cell));
      });
  if (!read) return std::unexpected(read.error());
  return loaded;
}

/// The engine's input of the sheet: what the load would hand it, and nothing else.
sqlite::Result<std::vector<std::pair<std::string, std::string>>> load_sources(
    sqlite::Connection& conn, std::string_view sheet) {
  std::vector<std::pair<std::string, std::string>> sources;
  auto read = read_cells(
      conn, sheet,
      [&](KeptCell cell, std::string_view raw, std::optional<std::string_view>) {
        if (raw.empty()) return;
        if (auto id = kept::cell_id_of(cell.position())) sources.emplace_back(std::move(*id), raw);
      },
      kLoadSourcesOnly);
  if (!read) return std::unexpected(read.error());
  return sources;
}

// Fresh heap a one-shot recalculation takes per cell, from the load to the
// engine's last value: a little over what a full sheet of chained formulas
// needs at its peak, while formulas of many shapes take a few times as much.
// Under the true figure it costs page faults, over it resident memory.
constexpr std::size_t kHeapPerCell = 256;

/// Registers the extensions on a fresh engine sheet and recalculates it
/// from `sources`, (id, text) pairs the engine takes over: their memory is
/// released before the recalculation needs its own.
std::expected<void, StoreError> compute(
    korel_core::Sheet& engine, std::vector<std::pair<std::string, std::string>>&& sources) {
  if (auto registered = store::register_extensions(engine); !registered) {
    return std::unexpected(StoreError::Engine{std::move(registered.error())});
  }
  if (auto computed = engine.set_cells(std::move(sources)); !computed) {
    return std::unexpected(StoreError::Engine{std::move(computed.error())});
  }
  return {};
}

/// The texts of the kept cells written since the engine's last pass, where
/// alone they can differ from the engine's: an empty text where no cell is.
std::vector<korel_core::Sheet::PlacedText> touched_input(const KeptSheet& sheet) {
  std::vector<korel_core::Position> touched = sheet.touched;
  std::sort(touched.begin(), touched.end());
  std::vector<korel_core::Sheet::PlacedText> edits;
  edits.reserve(touched.size());
  std::size_t next = 0;
  for (const korel_core::Position pos : touched) {
    const KeptCell* cell = kept::find(sheet.cells, pos, next);
    if (cell == nullptr) {
      edits.push_back({pos, {}});
    } else {
      edits.push_back({pos, cell->raw(), cell->raw_text().shared()});
    }
  }
  return edits;
}

#ifndef NDEBUG
/// Whether the engine's texts are exactly the kept sheet's.
bool engine_holds(const korel_core::Sheet& engine, const KeptSheet& sheet) {
  std::size_t texts = 0;
  for (const KeptCell& cell : sheet.cells) {
    if (cell.raw().empty()) continue;
    ++texts;
    const std::string* text = engine.sources().text_at(cell.position());
    if (text == nullptr || *text != cell.raw()) return false;
  }
  return texts == engine.sources().size();
}
#endif

/// Recalculates `engine`, whose extensions are registered, from a kept sheet's
/// texts as a fresh engine sheet would. `follows`: the engine's last pass
/// was over this sheet as it stood then, so only the touched cells can
/// hold other texts.
std::expected<void, StoreError> compute_kept(korel_core::Sheet& engine, const KeptSheet& sheet,
                                             bool follows = false) {
  auto computed = follows ? engine.replace_cells_edited(touched_input(sheet),
                                                        [&] { return kept::engine_input(sheet); })
                          : engine.replace_cells_at(kept::engine_input(sheet));
  if (!computed) return std::unexpected(StoreError::Engine{std::move(computed.error())});
  assert(engine_holds(engine, sheet));
  return {};
}

sqlite::Param optional_param(const std::optional<std::uint32_t>& value) {
  if (!value) return nullptr;
  return std::int64_t{*value};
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

/// The spill owner of a cell as the engine names it: (row, column) or none each.
struct Owner {
  std::optional<std::uint32_t> row;
  std::optional<std::uint32_t> col;
  friend bool operator==(const Owner&, const Owner&) = default;
};

Owner owner_in(const korel_core::Sheet& engine, korel_core::Position pos) {
  // Most sheets have no spill, and their cells no owner to look up.
  if (engine.spill().owners.empty()) return {};
  if (auto owner = engine.owner_at(pos)) return {owner->row, owner->col};
  return {};
}

/// The write-back statements of one sheet, leased for one recalculation.
/// Text-only changes of consecutive columns of a row wait in a run and go
/// out as one statement; every other write runs at once. Each stored row is
/// written at most once per recalculation, so the order of the writes does
/// not change what the database ends up holding.
class Writer {
 public:
  static sqlite::Result<Writer> lease(sqlite::Connection& conn, std::string_view sheet) {
    auto update = conn.prepare_cached(kUpdateComputed);
    if (!update) return std::unexpected(update.error());
    auto update_text = conn.prepare_cached(kUpdateComputedOnly);
    if (!update_text) return std::unexpected(update_text.error());
    auto update_run = conn.prepare_cached(update_run_sql());
    if (!update_run) return std::unexpected(update_run.error());
    auto insert = conn.prepare_cached(kInsertSpilled);
    if (!insert) return std::unexpected(insert.error());
    auto remove = conn.prepare_cached(kDeleteCell);
    if (!remove) return std::unexpected(remove.error());
    auto clear = conn.prepare_cached(kClearComputed);
    if (!clear) return std::unexpected(clear.error());
    Writer writer(conn, sheet, std::move(*update), std::move(*update_text), std::move(*update_run),
                  std::move(*insert), std::move(*remove), std::move(*clear));
    for (sqlite::CachedStatement* stmt : writer.statements()) {
      if (auto bound = (*stmt)->bind_borrowed_text(1, sheet); !bound) {
        return std::unexpected(bound.error());
      }
    }
    return writer;
  }

  /// From now on the rows at positions from `from` on (row and column both)
  /// are not written: a structural edit's pending move writes them whole from
  /// the kept sheet, whose cells follow every write as before.
  void skip_from(korel_core::Position from) { skip_from_ = from; }

  /// A new computed text under the same owner; `text` lives unchanged
  /// until flush(). A number's text not made yet is made in the run's room.
  sqlite::Result<void> text(korel_core::Position pos, const ComputedText& text) {
    assert(text.has_value());
    if (skipped(pos)) return {};
    const bool continues = !run_texts_.empty() && pos.row == run_row_ &&
                           pos.col == run_first_ + run_texts_.size() &&
                           run_texts_.size() < kRunCells;
    if (!continues) {
      if (auto flushed = flush(); !flushed) return flushed;
      run_row_ = pos.row;
      run_first_ = pos.col;
    }
    run_texts_.push_back(*text.text_in((*run_rooms_)[run_texts_.size()]));
    return {};
  }

  sqlite::Result<void> text_and_owner(korel_core::Position pos, const ComputedText& text,
                                      const Owner& owner) {
    assert(text.has_value());
    if (skipped(pos)) return {};
    NumberText room;
    return rerun(*update_, {std::int64_t{pos.row}, std::int64_t{pos.col}, *text.text_in(room),
                            optional_param(owner.row), optional_param(owner.col)});
  }

  sqlite::Result<void> insert_spilled(korel_core::Position pos, const ComputedText& text,
                                      const Owner& owner) {
    assert(text.has_value());
    if (skipped(pos)) return {};
    NumberText room;
    return rerun(*insert_, {std::int64_t{pos.row}, std::int64_t{pos.col}, *text.text_in(room),
                            optional_param(owner.row), optional_param(owner.col)});
  }

  /// Deletes a spill member's row unless it holds a format, which keeps the
  /// row as it keeps any empty cell's; true when the row went.
  sqlite::Result<bool> remove_member(korel_core::Position pos) {
    // Read once, when the first member goes: a statement a member would
    // cost a spill of thousands as much again as deleting them.
    if (!formatted_) {
      auto read = read_formatted();
      if (!read) return std::unexpected(read.error());
      formatted_ = std::move(*read);
    }
    if (std::binary_search(formatted_->begin(), formatted_->end(), pos)) return false;
    if (skipped(pos)) return true;
    if (auto ran = rerun(*remove_, {std::int64_t{pos.row}, std::int64_t{pos.col}}); !ran) {
      return std::unexpected(ran.error());
    }
    return true;
  }

  sqlite::Result<void> clear(korel_core::Position pos) {
    if (skipped(pos)) return {};
    return rerun(*clear_, {std::int64_t{pos.row}, std::int64_t{pos.col}});
  }

  /// Writes the waiting run, if any.
  sqlite::Result<void> flush() {
    if (run_texts_.empty()) return {};
    const std::int64_t row = run_row_;
    const std::int64_t first = run_first_;
    if (run_texts_.size() == 1) {
      auto ran = rerun(*update_text_, {row, first, run_texts_.front()});
      run_texts_.clear();
      return ran;
    }
    sqlite::Statement& stmt = *update_run_;
    sqlite3_reset(stmt.handle());
    const std::int64_t last = first + static_cast<std::int64_t>(run_texts_.size()) - 1;
    sqlite::Result<void> bound = stmt.bind_int64(2, row);
    if (bound) bound = stmt.bind_int64(3, first);
    if (bound) bound = stmt.bind_int64(4, last);
    for (std::size_t i = 0; bound && i < run_texts_.size(); ++i) {
      bound = stmt.bind_borrowed_text(static_cast<int>(i) + 5, run_texts_[i]);
    }
    run_texts_.clear();
    if (!bound) return bound;
    return stmt.run();
  }

 private:
  Writer(sqlite::Connection& conn, std::string_view sheet, sqlite::CachedStatement update,
         sqlite::CachedStatement update_text, sqlite::CachedStatement update_run,
         sqlite::CachedStatement insert, sqlite::CachedStatement remove,
         sqlite::CachedStatement clear)
      : conn_(&conn),
        sheet_(sheet),
        update_(std::move(update)),
        update_text_(std::move(update_text)),
        update_run_(std::move(update_run)),
        insert_(std::move(insert)),
        remove_(std::move(remove)),
        clear_(std::move(clear)),
        run_rooms_(std::make_unique_for_overwrite<std::array<NumberText, kRunCells>>()) {
    run_texts_.reserve(kRunCells);
  }

  std::array<sqlite::CachedStatement*, 6> statements() {
    return {&update_, &update_text_, &update_run_, &insert_, &remove_, &clear_};
  }

  bool skipped(korel_core::Position pos) const {
    return skip_from_ && pos.row >= skip_from_->row && pos.col >= skip_from_->col;
  }

  sqlite::Result<std::vector<korel_core::Position>> read_formatted() {
    auto stmt = conn_->prepare_cached(kSelectFormatted);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_borrowed_text(1, sheet_); !bound) {
      return std::unexpected(bound.error());
    }
    std::vector<korel_core::Position> formatted;
    for (;;) {
      auto more = (*stmt)->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto row = (*stmt)->column_u32(0, "cell_format.row");
      auto col = (*stmt)->column_u32(1, "cell_format.col");
      // A position no cell can have (another writer's) is no member's.
      if (row && col) formatted.push_back({*row, *col});
    }
    // The rows left out leave the others in their order.
    assert(std::is_sorted(formatted.begin(), formatted.end()));
    return formatted;
  }

  sqlite::Connection* conn_;
  std::string sheet_;
  /// The positions of the sheet's formats, in key order, once read.
  std::optional<std::vector<korel_core::Position>> formatted_;
  std::optional<korel_core::Position> skip_from_;

  sqlite::CachedStatement update_;
  sqlite::CachedStatement update_text_;
  sqlite::CachedStatement update_run_;
  sqlite::CachedStatement insert_;
  sqlite::CachedStatement remove_;
  sqlite::CachedStatement clear_;
  std::uint32_t run_row_ = 0;
  std::uint32_t run_first_ = 0;
  std::vector<std::string_view> run_texts_;
  /// Where the run's numbers have their texts made, one room a column.
  std::unique_ptr<std::array<NumberText, kRunCells>> run_rooms_;
};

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

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

/// The numbers the database holds for waiting cells (KeptSheet::stored_numbers)
/// through one visit of the cells in key order: looked up in the sheet's
/// list, and noted for the cells that begin to wait. A cell noted again
/// (its wait ended when an undo brought its number back, and begins anew)
/// keeps its entry, so edits and undos in turn allocate nothing.
class StoredNumbers {
 public:
  explicit StoredNumbers(KeptSheet& sheet) : known_(sheet.stored_numbers) {}

  /// Whether the database holds the text of `number` for the cell at `pos`.
  bool holds(korel_core::Position pos, double number) {
    const KeptSheet::StoredNumber* entry = find(pos);
    return entry != nullptr && same_bits(entry->number, number);
  }

  void note(korel_core::Position pos, double number) {
    if (KeptSheet::StoredNumber* entry = find(pos)) {
      entry->number = number;
    } else {
      added_.push_back({pos, number});
    }
  }

  /// The sheet's list with the newly noted numbers in.
  void merge_into([[maybe_unused]] KeptSheet& sheet) {
    assert(&sheet.stored_numbers == &known_);
    if (added_.empty()) return;
    if (known_.empty()) {
      known_ = std::move(added_);
      return;
    }
    std::vector<KeptSheet::StoredNumber> merged;
    merged.reserve(known_.size() + added_.size());
    std::size_t old = 0;
    for (const KeptSheet::StoredNumber& noted : added_) {
      while (old < known_.size() && known_[old].pos < noted.pos) merged.push_back(known_[old++]);
      if (old < known_.size() && known_[old].pos == noted.pos) ++old;
      merged.push_back(noted);
    }
    merged.insert(merged.end(), known_.begin() + static_cast<std::ptrdiff_t>(old), known_.end());
    known_ = std::move(merged);
  }

 private:
  /// The entry at `pos`, or null. Lookups come in key order, so the search
  /// starts where the last one ended, and mostly ends there.
  KeptSheet::StoredNumber* find(korel_core::Position pos) {
    using Stored = KeptSheet::StoredNumber;
    if (next_ < known_.size() && known_[next_].pos != pos) {
      const auto from = known_[next_].pos < pos
                            ? known_.begin() + static_cast<std::ptrdiff_t>(next_)
                            : known_.begin();
      next_ = static_cast<std::size_t>(
          std::lower_bound(from, known_.end(), pos,
                           [](const Stored& stored, korel_core::Position wanted) {
                             return stored.pos < wanted;
                           }) -
          known_.begin());
    }
    if (next_ >= known_.size() || known_[next_].pos != pos) return nullptr;
    return &known_[next_];
  }

  std::vector<KeptSheet::StoredNumber>& known_;
  std::vector<KeptSheet::StoredNumber> added_;  // in key order
  std::size_t next_ = 0;
};

/// Sets the cell's computed value to `value`; false when the database holds
/// its text already under the same owner. A number's text is not made: it is
/// known to be new when the cell held another number, and compared only with
/// a text read from the database.
bool take_value(KeptCell& cell, const korel_core::CellValue& value,
                const korel_core::Registry& registry, bool same_owner) {
  const std::optional<double> before = cell.computed.number();
  if (value.is_number()) {
    const double number = value.number_value();
    if (before && same_bits(*before, number)) return !same_owner;
    bool same_text = false;
    if (!before && same_owner && cell.computed) {
      NumberText room;
      same_text =
          cell.computed.text() ==
          std::string_view(room.data(), korel_core::types::format_number_to(room.data(), number));
    }
    cell.computed.set_number(number);
    return !same_text;
  }
  TextScratch scratch;
  const std::string_view text = store::computed_text_in(value, registry, scratch);
  // A text value longer than a string holds in place is shared, not copied.
  const bool share = value.is_text() && text.size() > kTextInPlace;
  // A number's text never begins with '#': an error after a number, as when
  // a deleted column breaks every formula, is new without making the text.
  const bool may_be_same = !before || !text.starts_with('#');
  if (same_owner && may_be_same &&
      ((share && cell.computed.shares(value)) || cell.computed.text() == text)) {
    if (before) {
      cell.computed.set_text(text);
    } else if (share) {
      cell.computed.share_text(value);
    }
    return false;
  }
  if (share) {
    cell.computed.share_text(value);
  } else {
    cell.computed.set_text(text);
  }
  return true;
}

/// write_result's common case in a pass that changes many values, a number
/// after a number in a cell without owner, its text waiting: false when it
/// is not that case and write_result must take it.
[[gnu::always_inline]] inline bool took_number(KeptCell& cell, const korel_core::CellValue& value,
                                               bool defer, StoredNumbers& stored) {
  if (!defer || !value.is_number() || cell.owner_row || cell.owner_col) return false;
  const std::optional<double> before = cell.computed.number();
  if (!before) return false;
  const double number = value.number_value();
  if (same_bits(*before, number)) return true;
  cell.computed.set_number(number);
  if (!cell.unwritten) {
    cell.unwritten = true;
    stored.note(cell.position(), *before);
  } else if (stored.holds(cell.position(), number)) {
    cell.unwritten = false;
  }
  return true;
}

/// The same for an error of a fixed text after a number, as when a deleted
/// line breaks every formula reading it: the text is set without the value's
/// text being made or compared (no number's text begins with '#').
[[gnu::always_inline]] inline bool took_error(KeptCell& cell, const korel_core::CellValue& value,
                                              bool defer, StoredNumbers& stored) {
  if (!defer || !value.is_error() || cell.owner_row || cell.owner_col) return false;
  const std::optional<double> before = cell.computed.number();
  if (!before) return false;
  const std::optional<std::string_view> text = value.error_value().fixed_text();
  if (!text) return false;
  cell.computed.set_text(*text);
  // A cell already waiting keeps waiting: the database holds a number.
  if (!cell.unwritten) {
    cell.unwritten = true;
    stored.note(cell.position(), *before);
  }
  return true;
}

/// Brings one stored cell up to its new value, making no number's text: the
/// frame shows the kept cells, and the write-back makes the rest.
sqlite::Result<void> write_result(Writer& writer, KeptCell& cell,
                                  const korel_core::CellValue& value,
                                  const korel_core::Registry& registry, const Owner& owner,
                                  bool defer, StoredNumbers& stored) {
  const bool same_owner = Owner{cell.owner_row, cell.owner_col} == owner;
  // While the cell's text does not wait, the database holds it.
  const std::optional<double> stored_number =
      cell.unwritten ? std::nullopt : cell.computed.number();
  if (!take_value(cell, value, registry, same_owner)) return {};
  if (same_owner && defer) {
    if (!cell.unwritten) {
      cell.unwritten = true;
      if (stored_number) stored.note(cell.position(), *stored_number);
    } else if (const std::optional<double> number = cell.computed.number();
               number && stored.holds(cell.position(), *number)) {
      cell.unwritten = false;
    }
    return {};
  }
  cell.unwritten = false;
  // The text stays where the run can borrow it: this cell is not written
  // again in this recalculation.
  if (same_owner) return writer.text(cell.position(), cell.computed);
  cell.owner_row = owner.row;
  cell.owner_col = owner.col;
  return writer.text_and_owner(cell.position(), cell.computed, owner);
}

/// A cell newly filled by a spill, as its insert stores it.
KeptCell spilled_cell(korel_core::Position pos, const korel_core::CellValue& value,
                      const korel_core::Registry& registry, const Owner& owner) {
  KeptCell cell;
  cell.row = pos.row;
  cell.col = pos.col;
  (void)take_value(cell, value, registry, false);
  cell.owner_row = owner.row;
  cell.owner_col = owner.col;
  cell.written = true;
  return cell;
}

/// One non-empty result of the engine, with the kept cell it fills when
/// that is known already.
struct Result {
  korel_core::Position pos;
  const korel_core::CellValue* value;
  KeptCell* kept = nullptr;
};

/// The engine's non-empty results in row, then column order. The engine
/// lists them in evaluation order, which on a sheet of chained formulas
/// visits the rows diagonally; in key order consecutive columns of a row form
/// runs the writer sends as one statement each. Results at one position keep
/// the engine's order.
std::vector<Result> sorted_results(const korel_core::Sheet& engine) {
  std::vector<Result> results;
  results.reserve(engine.value_count());
  engine.for_each_value([&](korel_core::Position pos, const korel_core::CellValue& value) {
    if (!value.is_empty()) results.push_back({pos, &value});
  });
  const auto by_position = [](const Result& a, const Result& b) { return a.pos < b.pos; };
  if (!std::is_sorted(results.begin(), results.end(), by_position)) {
    std::stable_sort(results.begin(), results.end(), by_position);
  }
  return results;
}

/// The same list, found mostly by position: the cells the results fill are
/// nearly all kept cells, which are in key order already, so each kept
/// cell's result is looked up in the engine's position table and only the
/// results at other cells (a new spill) are sorted, which spares sorting
/// every result. A position
/// with more than one result, which a store's input never gives, falls back
/// to sorting them all.
std::vector<Result> results_in_key_order(const korel_core::Sheet& engine,
                                         std::vector<KeptCell>& kept) {
  std::size_t count = 0;
  engine.for_each_value([&](korel_core::Position, const korel_core::CellValue& value) {
    if (!value.is_empty()) ++count;
  });
  std::vector<Result> results;
  results.reserve(count);
  for (KeptCell& cell : kept) {
    const korel_core::CellValue* value = engine.value_at(cell.position());
    if (value != nullptr && !value->is_empty()) results.push_back({cell.position(), value, &cell});
  }
  if (results.size() < count) {
    const auto is_kept = [&kept](korel_core::Position pos) {
      const auto found = std::lower_bound(kept.begin(), kept.end(), pos,
                                          [](const KeptCell& cell, korel_core::Position wanted) {
                                            return cell.position() < wanted;
                                          });
      return found != kept.end() && found->position() == pos;
    };
    std::vector<Result> others;
    engine.for_each_value([&](korel_core::Position pos, const korel_core::CellValue& value) {
      if (!value.is_empty() && !is_kept(pos)) others.push_back({pos, &value, nullptr});
    });
    const auto by_position = [](const Result& a, const Result& b) { return a.pos < b.pos; };
    std::stable_sort(others.begin(), others.end(), by_position);
    const auto middle = static_cast<std::ptrdiff_t>(results.size());
    results.insert(results.end(), others.begin(), others.end());
    std::inplace_merge(results.begin(), results.begin() + middle, results.end(), by_position);
  }
  if (results.size() != count) {
    results = sorted_results(engine);
    std::size_t next = 0;
    for (Result& result : results) result.kept = kept::find(kept, result.pos, next);
  }
  return results;
}

/// Writes every non-empty result of the engine, in row, then column order,
/// and refills the sheet's custom values; the cells newly filled by spills
/// are returned in row, then column order. With `defer`, changed texts under
/// unchanged owners are only marked for write_back.
sqlite::Result<std::vector<KeptCell>> write_results(Writer& writer, KeptSheet& sheet,
                                                    const korel_core::Sheet& engine,
                                                    CustomCellMap& custom_cells, bool defer) {
  std::vector<CustomCellMap::node_type> spare = take_custom_cells(custom_cells, sheet.name);
  // A Sheet always holds a registry; registration replaces it, never drops it.
  const korel_core::Registry& registry = *engine.registry();
  for (KeptCell& cell : sheet.cells) cell.written = false;
  std::vector<KeptCell> spilled;
  StoredNumbers stored(sheet);
  const bool spills = !engine.spill().owners.empty();
  // By position: no id text is built or parsed for a result.
  for (const auto& [pos, value, before] : results_in_key_order(engine, sheet.cells)) {
    if (value->is_custom()) {
      put_custom_cell(custom_cells, spare, sheet.name, pos, value->custom_value());
    }
    if (!spills && before != nullptr &&
        (took_number(*before, *value, defer, stored) ||
         took_error(*before, *value, defer, stored))) {
      before->written = true;
      continue;
    }
    const Owner owner = owner_in(engine, pos);
    sqlite::Result<void> written;
    if (before == nullptr) {
      KeptCell cell = spilled_cell(pos, *value, registry, owner);
      written = writer.insert_spilled(pos, cell.computed, owner);
      if (written) spilled.push_back(std::move(cell));
    } else {
      before->written = true;
      written = write_result(writer, *before, *value, registry, owner, defer, stored);
    }
    if (!written) return std::unexpected(written.error());
  }
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(flushed.error());
  stored.merge_into(sheet);
  // Spilled cells come in key order too, as the merge below needs.
  return spilled;
}

/// Empties a cell no result fills: a spill member without a format goes
/// (true: it is to be taken from the sheet), any other cell loses its
/// computed text and owner and keeps its format, so the spill coming back
/// (an undo) finds it there.
sqlite::Result<bool> empty_unfilled(Writer& writer, KeptCell& cell) {
  if (cell.raw().empty() && cell.owner_row) {
    auto removed = writer.remove_member(cell.position());
    if (!removed) return std::unexpected(removed.error());
    if (*removed) return true;
  }
  if (cell.computed || cell.owner_row || cell.owner_col) {
    if (auto ran = writer.clear(cell.position()); !ran) return std::unexpected(ran.error());
    cell.unwritten = false;
    cell.computed.reset();
    cell.owner_row.reset();
    cell.owner_col.reset();
  }
  return false;
}

/// Puts the newly spilled cells, in key order, into the sheet.
void merge_spilled(KeptSheet& sheet, std::vector<KeptCell> spilled) {
  if (spilled.empty()) return;
  const auto middle = static_cast<std::ptrdiff_t>(sheet.cells.size());
  sheet.cells.insert(sheet.cells.end(), std::make_move_iterator(spilled.begin()),
                     std::make_move_iterator(spilled.end()));
  std::inplace_merge(
      sheet.cells.begin(), sheet.cells.begin() + middle, sheet.cells.end(),
      [](const KeptCell& a, const KeptCell& b) { return a.position() < b.position(); });
}

/// Empties the cells no result filled as empty_unfilled does. Then the newly
/// spilled cells join the sheet.
sqlite::Result<void> clear_unfilled(Writer& writer, KeptSheet& sheet,
                                    std::vector<KeptCell> spilled) {
  for (KeptCell& cell : sheet.cells) {
    if (cell.written) continue;
    if (auto emptied = empty_unfilled(writer, cell); !emptied) {
      return std::unexpected(emptied.error());
    }
  }
  // What is still unwritten with an owner was removed just now.
  std::erase_if(sheet.cells, [](const KeptCell& cell) {
    return !cell.written && cell.raw().empty() && cell.owner_row;
  });
  merge_spilled(sheet, std::move(spilled));
  return {};
}

/// The positions whose kept cells may differ from the engine's last pass
/// when they held the pass before it: what the pass changed and what was
/// written since (a write clears the spill owner), each once, in key order.
std::vector<korel_core::Position> positions_to_visit(
    std::span<const korel_core::Position> changed, std::span<const korel_core::Position> touched) {
  std::vector<korel_core::Position> visit;
  visit.reserve(changed.size() + touched.size());
  visit.insert(visit.end(), changed.begin(), changed.end());
  visit.insert(visit.end(), touched.begin(), touched.end());
  std::sort(visit.begin(), visit.end());
  visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
  return visit;
}

/// write_results and clear_unfilled for only the cells at `visit` (key
/// order): every other cell already holds its result, custom value included,
/// so the sheet and the database end as the full visit leaves them.
sqlite::Result<void> write_visited(Writer& writer, KeptSheet& sheet,
                                   const korel_core::Sheet& engine, CustomCellMap& custom_cells,
                                   bool defer, std::span<const korel_core::Position> visit) {
  const korel_core::Registry& registry = *engine.registry();
  std::vector<CustomCellMap::node_type> no_spare;
  std::vector<KeptCell> spilled;
  std::vector<korel_core::Position> removed;  // in key order
  StoredNumbers stored(sheet);
  std::size_t next = 0;
  for (const korel_core::Position pos : visit) {
    if (!custom_cells.empty()) custom_cells.erase(CustomCellKey{sheet.name, pos.row, pos.col});
    const korel_core::CellValue* value = engine.value_at(pos);
    KeptCell* before = kept::find(sheet.cells, pos, next);
    sqlite::Result<void> written;
    if (value != nullptr && !value->is_empty()) {
      if (value->is_custom()) {
        put_custom_cell(custom_cells, no_spare, sheet.name, pos, value->custom_value());
      }
      const Owner owner = owner_in(engine, pos);
      if (before == nullptr) {
        KeptCell cell = spilled_cell(pos, *value, registry, owner);
        written = writer.insert_spilled(pos, cell.computed, owner);
        if (written) spilled.push_back(std::move(cell));
      } else {
        written = write_result(writer, *before, *value, registry, owner, defer, stored);
      }
    } else if (before != nullptr) {
      auto emptied = empty_unfilled(writer, *before);
      if (!emptied) return std::unexpected(emptied.error());
      if (*emptied) removed.push_back(pos);
    }
    if (!written) return std::unexpected(written.error());
  }
  if (auto flushed = writer.flush(); !flushed) return flushed;
  stored.merge_into(sheet);
  if (!removed.empty()) {
    std::size_t gone = 0;
    std::size_t kept_to = 0;
    for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
      if (gone < removed.size() && sheet.cells[i].position() == removed[gone]) {
        ++gone;
        continue;
      }
      if (kept_to != i) sheet.cells[kept_to] = std::move(sheet.cells[i]);
      ++kept_to;
    }
    sheet.cells.resize(kept_to);
  }
  merge_spilled(sheet, std::move(spilled));
  return {};
}

/// Whether the cycle `error` lists the cell among those it leaves without a value.
bool lists_cell(const StoreError& error, korel_core::Position pos) {
  const auto* engine = error.get_if<StoreError::Engine>();
  const auto* cycle = engine ? std::get_if<korel_core::SheetError>(&engine->error) : nullptr;
  const auto id = kept::cell_id_of(pos);
  if (cycle == nullptr || !id) return false;
  const std::vector<std::string>& ids = cycle->cycle_ids();
  return std::binary_search(ids.begin(), ids.end(), *id);
}

/// Keeps the patch recording off while waiting texts are written: they are
/// derived, as in any recalculation. Nothing waits while a recording is
/// active unless writing back failed when it resumed.
class RecordingOff {
 public:
  explicit RecordingOff(const std::optional<PatchState>& patch)
      : session_(patch && !patch->paused ? patch->session.handle() : nullptr) {
    if (session_ != nullptr) sqlite3session_enable(session_, 0);
  }
  RecordingOff(const RecordingOff&) = delete;
  RecordingOff& operator=(const RecordingOff&) = delete;
  ~RecordingOff() {
    if (session_ != nullptr) sqlite3session_enable(session_, 1);
  }

 private:
  sqlite3_session* session_;
};

/// Runs its action when the scope ends, unless dismissed first.
template <class Action>
class OnExit {
 public:
  explicit OnExit(Action action) : action_(std::move(action)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() {
    if (armed_) action_();
  }
  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace

void Store::carry_move_back(std::string_view sheet, KeptSheet& loaded) {
  if (!pending_move_ || pending_move_->sheet != sheet) return;
  // Some rows outside the move may hold what the sheet no longer says.
  pending_move_->from = {0, 0};
  pending_move_->next_row = 0;
  kept::forget_results(loaded);
  keep(std::move(loaded));
}

const KeptSheet* Store::kept_in_step(std::string_view sheet) const {
  if (!kept_ || kept_->name != sheet || kept_->stamp != conn_.total_changes()) return nullptr;
  return &*kept_;
}

std::optional<KeptSheet> Store::take_kept(std::string_view sheet) {
  assert(!pending_move_ || pending_move_->sheet == sheet);
  const bool in_step = kept_in_step(sheet) != nullptr;
  // The taken cells change or go from here on; none taken, none change.
  if (kept_) kept_moved();
  std::optional<KeptSheet> taken = std::exchange(kept_, std::nullopt);
  if (!in_step) taken.reset();
  return taken;
}

void Store::keep(KeptSheet sheet) {
  assert(sheet.keepable || !pending_move_ || pending_move_->sheet != sheet.name);
  if (!sheet.keepable) return;
  sheet.stamp = conn_.total_changes();
  kept_ = std::move(sheet);
  // Its marks may be anywhere now.
  write_back_next_ = 0;
  kept_moved();
}

void Store::drop_kept() {
  // The kept sheet is the only copy of the rows a pending move waits to write.
  assert(!pending_move_);
  if (viewed_ && kept_) {
    retired_ = std::exchange(kept_, std::nullopt);
    return;
  }
  kept_.reset();
}

void Store::kept_moved() {
  if (kept_changes_) ++*kept_changes_;
  viewed_ = false;
  retired_.reset();
}

void Store::carry_kept(std::int64_t changes_before) {
  if (kept_ && kept_->stamp == changes_before) kept_->stamp = conn_.total_changes();
}

sqlite::Result<KeptSheet> Store::kept_or_load(std::string_view sheet) {
  if (auto taken = take_kept(sheet)) return std::move(*taken);
  ++sheet_reads_;
  return load_sheet_for_recalc(conn_, sheet);
}

std::expected<void, StoreError> Store::recalculate(std::string_view sheet) {
  // Only one sheet's texts wait at a time, and an active patch recording
  // gets every write at once, exactly as it always has.
  const bool recording = patch_ && !patch_->paused;
  const std::string* waiting = pending_move_    ? &pending_move_->sheet
                               : pending_sheet_ ? &*pending_sheet_
                                                : nullptr;
  if (waiting != nullptr && (recording || *waiting != sheet)) {
    if (auto settled = write_back(); !settled) return settled;
  }
  return recompute(sheet, !recording);
}

std::expected<korel_core::Sheet*, StoreError> Store::engine() {
  if (!engine_) {
    korel_core::Sheet fresh;
    if (auto registered = store::register_extensions(fresh); !registered) {
      return std::unexpected(StoreError::Engine{std::move(registered.error())});
    }
    engine_ = std::move(fresh);
  }
  return &*engine_;
}

std::expected<void, StoreError> Store::recompute(std::string_view sheet, bool defer) {
  if (auto open = ensure_transaction(); !open) return open;
  auto loaded = kept_or_load(sheet);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // A failed write leaves the database part-way; the sheet is read anew next
  // time, unless a pending move makes the sheet in memory the only copy of
  // its moved rows: it is kept then, and the whole sheet written from it,
  // however the pass ends (memory running out in the engine too).
  OnExit carried([&] { carry_move_back(sheet, *loaded); });
  // A sheet that cannot be kept cannot hold waiting texts either.
  defer = defer && loaded->keepable;

  auto kept_engine = engine();
  if (!kept_engine) return std::unexpected(std::move(kept_engine.error()));
  korel_core::Sheet& engine = **kept_engine;
  // The kept cells hold the results of the engine's previous pass, so the
  // engine's list of what this pass changed is the list of what to visit.
  const bool follows_engine =
      loaded->results_pass != 0 && loaded->results_pass == engine_passes_ && narrow_visits_;
  ++engine_passes_;
  auto computed = compute_kept(engine, *loaded, follows_engine);
  // A cycle still leaves every cell a result: its error on the cells it
  // holds and what reads them, every other cell's value. Those go out as
  // any pass's do, and the recalculation then ends in the cycle's error.
  if (!computed && !computed.error().is_cycle()) {
    // Nothing was written, so what was read still holds.
    carried.dismiss();
    keep(std::move(*loaded));
    return computed;
  }

  auto writer = Writer::lease(conn_, sheet);
  if (!writer) return std::unexpected(writer.error());
  if (pending_move_ && pending_move_->sheet == sheet) writer->skip_from(pending_move_->from);
  if (defer) pending_sheet_ = std::string(sheet);
  const auto changed = engine.changed_cells();
  // Sorting the positions costs more than visiting every result once they
  // are a good part of the sheet.
  const bool narrow = follows_engine && changed &&
                      changed->size() + loaded->touched.size() <= loaded->cells.size() / 4;
  if (narrow) {
    const auto visit = positions_to_visit(*changed, loaded->touched);
    if (auto written = write_visited(*writer, *loaded, engine, custom_cells_, defer, visit);
        !written) {
      return std::unexpected(written.error());
    }
  } else {
    auto spilled = write_results(*writer, *loaded, engine, custom_cells_, defer);
    if (!spilled) return std::unexpected(spilled.error());
    if (auto cleared = clear_unfilled(*writer, *loaded, std::move(*spilled)); !cleared) {
      return std::unexpected(cleared.error());
    }
  }
  loaded->results_pass = engine_passes_;
  loaded->touched.clear();
  // Written at once from a sheet that carried no marks: nothing waits.
  if (!defer && pending_sheet_ == sheet) pending_sheet_.reset();
  carried.dismiss();
  keep(std::move(*loaded));
  return computed;
}

std::expected<void, StoreError> Store::write_back() {
  for (;;) {
    auto more = write_back_some(std::numeric_limits<std::size_t>::max());
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

std::expected<bool, StoreError> Store::write_back_some(std::size_t cells) {
  // The moved rows first: a waiting text's row may be one of them.
  if (pending_move_) {
    auto more = move_some(cells);
    if (!more) return std::unexpected(std::move(more.error()));
    return *more || pending_sheet_.has_value();
  }
  if (!pending_sheet_) return false;
  const RecordingOff unrecorded(patch_);
  if (kept_in_step(*pending_sheet_) == nullptr) {
    // The kept sheet went with its marks (a failed write, a rollback of a
    // savepoint): the database still holds the texts before them, which a
    // recalculation compares against and marks anew.
    const std::string sheet = *pending_sheet_;
    // A cycle gives every cell its result all the same, to be written.
    if (auto redone = recompute(sheet, true); !redone && !redone.error().is_cycle()) {
      return std::unexpected(redone.error());
    }
  }
  if (pending_sheet_ && kept_in_step(*pending_sheet_) != nullptr) {
    std::vector<KeptCell>& list = kept_->cells;
    const std::size_t first = std::min(write_back_next_, list.size());
    std::size_t end = first;
    {
      auto writer = Writer::lease(conn_, kept_->name);
      if (!writer) return std::unexpected(writer.error());
      for (std::size_t taken = 0; end < list.size() && taken < cells; ++end) {
        const KeptCell& cell = list[end];
        if (!cell.unwritten || !cell.computed) continue;
        // Marked cells are visited once each, so the run borrows their texts.
        if (auto ran = writer->text(cell.position(), cell.computed); !ran) {
          return std::unexpected(ran.error());
        }
        ++taken;
      }
      if (auto flushed = writer->flush(); !flushed) return std::unexpected(flushed.error());
    }
    for (std::size_t i = first; i < end; ++i) list[i].unwritten = false;
    // Only computed texts changed, each to what the kept sheet says.
    kept_->stamp = conn_.total_changes();
    write_back_next_ = end;
    if (end < list.size()) return true;
  }
  // Nothing waits: the numbers noted for waiting cells are all written.
  if (kept_) std::vector<KeptSheet::StoredNumber>().swap(kept_->stored_numbers);
  pending_sheet_.reset();
  write_back_next_ = 0;
  return false;
}

std::expected<sqlite::Connection*, StoreError> Store::written_back() {
  if (auto settled = write_back(); !settled) return std::unexpected(std::move(settled.error()));
  // Every reader of computed texts and every write that moves rows sees them all.
  assert(!write_back_pending());
  return &conn_;
}

std::expected<std::optional<std::string>, StoreError> Store::compute_cell(std::string_view sheet,
                                                                          std::uint32_t row,
                                                                          std::uint32_t col) {
  korel_core::Sheet fresh;
  korel_core::Sheet* engine = &fresh;
  std::expected<void, StoreError> computed;
  if (const KeptSheet* kept = kept_in_step(sheet)) {
    auto kept_engine = this->engine();
    if (!kept_engine) return std::unexpected(std::move(kept_engine.error()));
    engine = *kept_engine;
    // A pass the kept sheet does not follow: its next recalculation visits every result.
    ++engine_passes_;
    computed = compute_kept(*engine, *kept);
  } else {
    auto conn = written_back();
    if (!conn) return std::unexpected(std::move(conn.error()));
    const std::uintptr_t mark = heap::fresh_start();
    ++sheet_reads_;
    auto loaded = load_sources(**conn, sheet);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    heap::expect_growth(mark, loaded->size() * kHeapPerCell);
    computed = compute(fresh, std::move(*loaded));
  }
  // A cycle leaves only the cells it lists without a value.
  if (!computed && (!computed.error().is_cycle() || lists_cell(computed.error(), {row, col}))) {
    return std::unexpected(std::move(computed.error()));
  }
  const korel_core::CellValue* value = engine->value_at({row, col});
  if (value == nullptr || value->is_empty()) return std::nullopt;
  return store::computed_text(*value, *engine->registry());
}

std::optional<std::string> Store::get_computed(std::string_view sheet, std::uint32_t row,
                                               std::uint32_t col) {
  auto conn = written_back();
  if (!conn) return std::nullopt;
  auto stmt = (*conn)->prepare_cached(kSelectComputed);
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

}  // namespace tabrin::store
