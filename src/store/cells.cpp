// Reading a sheet's cells and writing cell edits. Edits write raw texts and
// formats only; the computed columns are brought up to date by the sheet's
// recalculation at the end of Store::apply (recalc.cpp). Statements run once
// per edited cell, or per few for a run of texts alone, so they come from
// the connection's statement cache. The
// store's kept sheet (kept_sheet.hpp) follows each edit, so the
// recalculation need not read the sheet again.
#include <array>
#include <bit>
#include <cassert>
#include <span>
#include <string>

#include "store/cell_sql.hpp"
#include "store/store.hpp"

namespace tabrin::store {

RawText::RawText(const korel_core::CellValue& value) {
  assert(value.is_text());
  if (shares(value.text_value())) {
    text_ = value;
  } else {
    text_ = value.text_value();
  }
}

const std::string& RawText::value_text(const korel_core::CellValue& value) {
  static const std::string none;
  return value.is_text() ? value.text_value() : none;
}

void RawText::assign(std::string_view text) {
  if (auto* own = std::get_if<std::string>(&text_); own && !shares(text)) {
    // Into the room the text has, which mostly suffices already.
    own->assign(text);
    return;
  }
  assign(std::string(text));
}

void RawText::assign(std::string&& text) {
  if (!shares(text)) {
    text_ = std::move(text);
    return;
  }
  // Made before the old text goes, so that a failed allocation leaves it.
  text_ = korel_core::CellValue::text(std::move(text));
}

void StoredCell::set_computed(std::string_view text) {
  if (const korel_core::CellValue* value = raw_.shared(); value && raw_.str() == text) {
    computed.share_text(*value);
  } else {
    computed.set_text(text);
  }
}

void ComputedText::own() noexcept {
  if (kind_ == Kind::Shared) {
    shared_.~CellValue();
    new (&text_) std::string();
    kind_ = Kind::None;
  }
}

void ComputedText::drop() noexcept {
  if (kind_ == Kind::Shared) {
    shared_.~CellValue();
  } else {
    text_.~basic_string();
  }
}

ComputedText::ComputedText(const ComputedText& o) : ComputedText() {
  if (o.kind_ == Kind::Shared) {
    share_text(o.shared_);
  } else {
    text_ = o.text_;
    number_ = o.number_;
    kind_ = o.kind_;
  }
}

ComputedText::ComputedText(ComputedText&& o) noexcept : ComputedText() {
  kind_ = o.kind_;
  if (o.kind_ == Kind::Shared) {
    text_.~basic_string();
    new (&shared_) korel_core::CellValue(std::move(o.shared_));
    // The moved-from text is none.
    o.own();
  } else {
    text_ = std::move(o.text_);
    number_ = o.number_;
  }
}

ComputedText& ComputedText::operator=(const ComputedText& o) {
  if (this != &o) *this = ComputedText(o);
  return *this;
}

ComputedText& ComputedText::operator=(ComputedText&& o) noexcept {
  if (this != &o) {
    drop();
    kind_ = Kind::None;
    new (this) ComputedText(std::move(o));
  }
  return *this;
}

std::optional<std::string_view> ComputedText::text() const {
  if (kind_ == Kind::None) return std::nullopt;
  if (kind_ == Kind::Shared) return shared_.text_value();
  if (kind_ == Kind::Number && text_.empty()) {
    NumberText room;
    text_.assign(room.data(), korel_core::types::format_number_to(room.data(), number_));
  }
  return text_;
}

std::optional<std::string_view> ComputedText::text_in(NumberText& room) const {
  if (kind_ == Kind::None) return std::nullopt;
  if (kind_ == Kind::Shared) return shared_.text_value();
  if (kind_ == Kind::Number && text_.empty()) {
    return std::string_view(room.data(), korel_core::types::format_number_to(room.data(), number_));
  }
  return text_;
}

void ComputedText::set_text(std::string_view text) {
  own();
  kind_ = Kind::Text;
  // Into the room the text has, which mostly suffices already.
  text_.assign(text);
}

void ComputedText::set_text(std::string&& text) {
  own();
  kind_ = Kind::Text;
  text_ = std::move(text);
}

void ComputedText::share_text(const korel_core::CellValue& value) {
  assert(value.is_text());
  if (shares(value)) return;
  drop();
  new (&shared_) korel_core::CellValue(value);
  kind_ = Kind::Shared;
}

void ComputedText::become_number(double number) {
  // A text read from the database goes with its memory; a number's made
  // text keeps its room for the next one.
  if (kind_ == Kind::Text) {
    std::string().swap(text_);
  } else {
    own();
    text_.clear();
  }
  kind_ = Kind::Number;
  number_ = number;
}

void ComputedText::reset() {
  own();
  kind_ = Kind::None;
  std::string().swap(text_);
}

namespace {

using cell_sql::kDeleteCell;
using cell_sql::kDeleteFormat;
using cell_sql::kUpsertFormat;
using cell_sql::kUpsertRaw;

constexpr std::string_view kLoadSheet =
    "SELECT c.row, c.col, c.raw, c.computed, c.owner_row, c.owner_col, cf.format_json FROM cell "
    "c LEFT JOIN cell_format cf ON cf.sheet_name = c.sheet_name AND cf.row = c.row AND cf.col = "
    "c.col WHERE c.sheet_name = ? ORDER BY c.row, c.col";

// Every format row has its cell (the foreign key), so with the cells kept
// these rows complete the load.
constexpr std::string_view kLoadFormats =
    "SELECT row, col, format_json FROM cell_format WHERE sheet_name = ? ORDER BY row, col";

constexpr std::string_view kStampSheet =
    "UPDATE sheet SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE name = ?";

sqlite::Result<StoredCell> read_stored_cell(const sqlite::Statement& row) {
  StoredCell cell;
  auto r = row.column_u32(0, "cell.row");
  if (!r) return std::unexpected(r.error());
  auto c = row.column_u32(1, "cell.col");
  if (!c) return std::unexpected(c.error());
  auto owner_row = row.column_opt_u32(4, "cell.owner_row");
  if (!owner_row) return std::unexpected(owner_row.error());
  auto owner_col = row.column_opt_u32(5, "cell.owner_col");
  if (!owner_col) return std::unexpected(owner_col.error());
  cell.row = *r;
  cell.col = *c;
  cell.set_raw(row.column_text(2));
  if (auto computed = row.column_opt_text(3)) {
    if (cell.raw_text().shared() && *computed == cell.raw()) {
      cell.set_computed(*computed);
    } else {
      cell.computed.set_text(std::move(*computed));
    }
  }
  cell.owner_row = *owner_row;
  cell.owner_col = *owner_col;
  cell.format_json = row.column_opt_text(6);
  return cell;
}

// The text is bound in place: a text of tens of MB is copied only into the
// row SQLite writes.
sqlite::Result<void> upsert_raw(sqlite::Connection& conn, std::string_view sheet,
                                const CellChange& change) {
  auto stmt = conn.prepare_cached(kUpsertRaw);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_borrowed_text(1, sheet); !bound) return bound;
  if (auto bound = (*stmt)->bind_int64(2, change.row); !bound) return bound;
  if (auto bound = (*stmt)->bind_int64(3, change.col); !bound) return bound;
  if (auto bound = (*stmt)->bind_borrowed_text(4, change.raw.str()); !bound) return bound;
  return (*stmt)->run();
}

sqlite::Result<void> write_change(sqlite::Connection& conn, std::string_view sheet,
                                  const CellChange& change) {
  const std::int64_t row = change.row;
  const std::int64_t col = change.col;
  if (change.raw.empty()) {
    // The format row goes with the cell through the foreign-key cascade.
    return conn.run_cached(kDeleteCell, {sheet, row, col});
  }
  if (auto written = upsert_raw(conn, sheet, change); !written) return written;
  if (!change.format) return {};
  if (*change.format == "null") return conn.run_cached(kDeleteFormat, {sheet, row, col});
  return conn.run_cached(kUpsertFormat, {sheet, row, col, *change.format});
}

// A run of changes that set a raw text alone goes in by upserts of several
// rows: one row a statement spent most of its cost starting and ending the
// statement. Rows of one statement are written in order, so a position named
// twice ends with its later text, as with one statement each.
constexpr std::size_t kRawBatches[] = {256, 64, 16, 4};

std::string make_upsert_raws_sql(std::size_t rows) {
  std::string sql = "INSERT INTO cell (sheet_name, row, col, raw) VALUES (?1, ?, ?, ?)";
  for (std::size_t i = 1; i < rows; ++i) sql += ", (?1, ?, ?, ?)";
  // As kUpsertRaw: a written cell owns its text and is no spill.
  sql +=
      " ON CONFLICT(sheet_name, row, col) DO UPDATE SET raw = excluded.raw, owner_row = NULL, "
      "owner_col = NULL";
  return sql;
}

/// The upsert of `rows` raw texts of one sheet (one of kRawBatches): the
/// sheet is ?1, then each row's row, column and text.
const std::string& upsert_raws_sql(std::size_t rows) {
  static const std::array<std::string, std::size(kRawBatches)> texts = [] {
    std::array<std::string, std::size(kRawBatches)> made;
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = make_upsert_raws_sql(kRawBatches[i]);
    return made;
  }();
  for (std::size_t i = 0; i < std::size(kRawBatches); ++i) {
    if (kRawBatches[i] == rows) return texts[i];
  }
  assert(false && "a batch size of kRawBatches");
  return texts.back();
}

bool sets_raw_alone(const CellChange& change) {
  return !change.raw.empty() && !change.format;
}

sqlite::Result<void> upsert_raws(sqlite::Connection& conn, std::string_view sheet,
                                 std::span<const CellChange> batch) {
  auto stmt = conn.prepare_cached(upsert_raws_sql(batch.size()));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_borrowed_text(1, sheet); !bound) return bound;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const int at = static_cast<int>(2 + 3 * i);
    if (auto bound = (*stmt)->bind_int64(at, batch[i].row); !bound) return bound;
    if (auto bound = (*stmt)->bind_int64(at + 1, batch[i].col); !bound) return bound;
    if (auto bound = (*stmt)->bind_borrowed_text(at + 2, batch[i].raw.str()); !bound) return bound;
  }
  return (*stmt)->run();
}

/// Writes the changes in order, a run of raw texts alone by several rows a
/// statement and every other change by its own.
sqlite::Result<void> write_changes(sqlite::Connection& conn, std::string_view sheet,
                                   std::span<const CellChange> changes) {
  std::size_t at = 0;
  while (at < changes.size()) {
    std::size_t run = 0;
    while (at + run < changes.size() && sets_raw_alone(changes[at + run])) ++run;
    for (const std::size_t batch : kRawBatches) {
      for (; run >= batch; run -= batch, at += batch) {
        if (auto written = upsert_raws(conn, sheet, changes.subspan(at, batch)); !written) {
          return written;
        }
      }
    }
    // What is left of the run, then the change that ended it.
    for (const std::size_t end = std::min(changes.size(), at + run + 1); at < end; ++at) {
      if (auto written = write_change(conn, sheet, changes[at]); !written) return written;
    }
  }
  return {};
}

sqlite::Result<std::vector<kept::Format>> load_formats(sqlite::Connection& conn,
                                                       std::string_view sheet) {
  auto stmt = conn.prepare_cached(kLoadFormats);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_text(1, sheet); !bound) return std::unexpected(bound.error());
  return cell_sql::read_formats(**stmt);
}

}  // namespace

std::expected<SheetSnapshot, StoreError> Store::load_sheet(std::string_view sheet) {
  if (const KeptSheet* kept = kept_in_step(sheet)) {
    auto formats = load_formats(conn_, sheet);
    if (!formats) return std::unexpected(formats.error());
    return kept::snapshot(*kept, std::move(*formats));
  }
  auto conn = written_back();
  if (!conn) return std::unexpected(std::move(conn.error()));
  ++sheet_reads_;
  auto stmt = (*conn)->prepare_cached(kLoadSheet);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_text(1, sheet); !bound) return std::unexpected(bound.error());
  SheetSnapshot snapshot;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto cell = read_stored_cell(**stmt);
    if (!cell) return std::unexpected(cell.error());
    snapshot.cells.push_back(std::move(*cell));
  }
  return snapshot;
}

std::expected<std::optional<std::span<const KeptCell>>, StoreError> Store::kept_cells(
    std::string_view sheet) {
  // The answer asked for replaces any earlier one.
  retired_.reset();
  viewed_ = false;
  if (kept_in_step(sheet) == nullptr) return std::nullopt;
  auto formats = load_formats(conn_, sheet);
  if (!formats) return std::unexpected(formats.error());
  // Formats are not cells' data the store follows; they are read each time,
  // a range of rows as long as the sheet has formats.
  kept::set_formats(*kept_, std::move(*formats));
  viewed_ = true;
  return std::span<const KeptCell>(kept_->cells);
}

WriteResult<> Store::settle_for_write(std::string_view sheet) {
  // The same sheet's waiting texts stay waiting: the next write-back writes
  // each row once, with its last text. Without the kept sheet that holds
  // them they are made again first, from the database they were made from:
  // this write's recalculation may not be able to (a cycle).
  // Moved rows the database lacks are written first: a write that fails
  // drops the kept sheet, their only copy.
  if (pending_move_ ||
      (pending_sheet_ && (pending_sheet_ != sheet || kept_in_step(sheet) == nullptr))) {
    return settle();
  }
  return {};
}

std::expected<void, StoreError> Store::write_cells(std::string_view sheet,
                                                   std::span<const CellChange> changes) {
  // The kept sheet follows these writes; a failing one leaves it dropped.
  std::optional<KeptSheet> kept = take_kept(sheet);
  unsaved_.note_sheet(sheet);
  for (const CellChange& change : changes) unsaved_.note_cell(sheet, change.row, change.col);
  if (auto done = write_changes(conn_, sheet, changes); !done) return std::unexpected(done.error());
  if (kept && !kept::apply_changes(*kept, changes)) kept.reset();
  if (auto stamped = conn_.run_cached(kStampSheet, {sheet}); !stamped) {
    return std::unexpected(stamped.error());
  }
  // Kept before the recalculation, which reads it; computed values are
  // derived data and never enter a patch recording.
  if (kept) keep(std::move(*kept));
  return {};
}

WriteResult<> Store::apply(std::string_view sheet, std::span<const CellChange> changes) {
  if (auto settled = settle_for_write(sheet); !settled) return settled;
  return write_then_recalculate(sheet, [&] { return write_cells(sheet, changes); });
}

}  // namespace tabrin::store

namespace tabrin::store::cell_sql {

sqlite::Result<std::vector<kept::Format>> read_formats(sqlite::Statement& stmt) {
  std::vector<kept::Format> formats;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return formats;
    auto row = stmt.column_u32(0, "cell_format.row");
    if (!row) return std::unexpected(row.error());
    auto col = stmt.column_u32(1, "cell_format.col");
    if (!col) return std::unexpected(col.error());
    formats.push_back({{*row, *col}, stmt.column_text(2)});
  }
}

}  // namespace tabrin::store::cell_sql
