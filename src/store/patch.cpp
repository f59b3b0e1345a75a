// Patch recording on the Store: a session on "main" restricted to the four
// tables a patch may hold, saving it as a changeset file, inverting it inside
// the workbook, and applying changeset bytes with a conflict policy. Also the
// patch-file helpers of patch.hpp, which the patch tools share.
//
// Four answers differ from a plain policy lookup. A sheet row whose only
// difference is its update stamp takes the patch's stamp uncounted: every
// recorded edit changes the stamp, so any copy but a byte copy differs
// there. A cell row whose only differences are its computed text and spill
// owner is the same cell: those are results of the recalculation that
// follows every apply, so the change goes ahead uncounted (a patch that
// added a formula can then be inverted on a copy where the formula's inputs
// differ). A FOREIGN_KEY conflict is always answered ABORT: omitting it
// would commit rows that break the workbook's keys (cells of a sheet that
// does not exist). And the DELETE of a child row whose parent the same
// changeset deletes finds its row already gone through the cascade; that is
// the recorded outcome, not a conflict, so it is omitted without being
// reported or counted.
//
// A conflict line names the row it is about after the answer, and a
// FOREIGN_KEY conflict, which SQLite raises for no row, names the rows the
// workbook lacks.
#include "store/patch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <korel_core/a1.hpp>
#include <memory>
#include <set>
#include <tuple>

#include "store/changeset.hpp"
#include "store/store.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace tabrin::store {
namespace patch {
namespace {

std::error_code last_os_error() {
  return {errno, std::generic_category()};
}

/// A file descriptor closed when dropped.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

const std::error_category& file_category() noexcept {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "patch file"; }
    std::string message(int code) const override {
      switch (static_cast<FileError>(code)) {
        case FileError::NotRegular:
          return "not a regular file";
        case FileError::TooLarge:
          return fmt::format("larger than {} MiB, the most a patch file may hold",
                             kMaxFileBytes >> 20);
      }
      return "unknown patch file error";
    }
  };
  static const Category category;
  return category;
}

std::error_code make_error_code(FileError error) noexcept {
  return {static_cast<int>(error), file_category()};
}

std::string temporary_path(std::string_view target) {
  std::filesystem::path path{std::string(target)};
  path.replace_extension("kpatch.tmp");
  return path.native();
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(std::string_view path) {
  const std::string name(path);
  int raw = -1;
  // Non-blocking, so that a FIFO is refused instead of waiting for a writer.
  do {
    raw = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(last_os_error());
  const Fd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error());
  // A device or a pipe may never end.
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(FileError::NotRegular));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
    return std::unexpected(make_error_code(FileError::TooLarge));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      return std::unexpected(make_error_code(FileError::TooLarge));
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  return bytes;
}

std::expected<AtomicFile, std::error_code> replace_file(std::string_view target) {
  return AtomicFile::create(target, &temporary_path);
}

std::expected<void, std::error_code> write_file(std::string_view target,
                                                std::span<const std::uint8_t> bytes) {
  return store::write_file_atomically(target, bytes, &temporary_path);
}

}  // namespace patch

namespace {

constexpr std::array<std::string_view, 4> kRecordedTables = {"sheet", "column_meta", "cell",
                                                             "cell_format"};

/// Table filter of a recording: exactly the four patch tables, byte for byte.
int admit_table(void*, const char* name) {
  for (std::string_view table : kRecordedTables) {
    if (table == name) return 1;
  }
  return 0;
}

/// Notes every sheet a changeset names, whole: its rows are arbitrary, and
/// applying it may cascade from a sheet to all of its rows.
void note_sheets_of(const changeset::Parsed& parsed, unsaved::Tracker& tracker) {
  std::vector<bool> recorded(parsed.tables.size());
  for (std::size_t i = 0; i < parsed.tables.size(); ++i) {
    recorded[i] = std::find(kRecordedTables.begin(), kRecordedTables.end(),
                            parsed.tables[i].name) != kRecordedTables.end();
  }
  // Noting a sheet again changes nothing but costs a lookup per row: a run
  // of rows of one sheet, the usual case, is noted once.
  std::optional<std::string_view> last;
  for (const changeset::Change& change : parsed.changes) {
    if (!recorded[change.table]) continue;
    for (const auto* values : {&change.old_values, &change.new_values}) {
      if (!values->empty() && values->front().type == changeset::ValueType::Text &&
          values->front().bytes != last) {
        last = values->front().bytes;
        tracker.note_whole_sheet(*last);
      }
    }
  }
}

/// Disables the recording's session for its lifetime and enables it again
/// afterwards unless it was paused.
class SessionPause {
 public:
  explicit SessionPause(std::optional<PatchState>& patch) : patch_(patch) {
    if (patch_) {
      was_paused_ = patch_->paused;
      sqlite3session_enable(patch_->session.handle(), 0);
    }
  }
  SessionPause(const SessionPause&) = delete;
  SessionPause& operator=(const SessionPause&) = delete;
  ~SessionPause() {
    if (patch_ && !was_paused_) sqlite3session_enable(patch_->session.handle(), 1);
  }

 private:
  std::optional<PatchState>& patch_;
  bool was_paused_ = false;
};

using CellKey = std::tuple<std::string, std::int64_t, std::int64_t>;

/// The parents a changeset deletes: sheets by name and cells by key.
struct DeletedParents {
  std::set<std::string, std::less<>> sheets;
  std::set<CellKey> cells;
};

DeletedParents deleted_parents(const changeset::Parsed& parsed) {
  using changeset::ValueType;
  DeletedParents parents;
  for (const changeset::Change& change : parsed.changes) {
    if (change.op != SQLITE_DELETE) continue;
    const std::string& table = parsed.tables[change.table].name;
    const auto& old = change.old_values;
    if (table == "sheet" && !old.empty() && old[0].type == ValueType::Text) {
      parents.sheets.emplace(old[0].bytes);
    } else if (table == "cell" && old.size() >= 3 && old[0].type == ValueType::Text &&
               old[1].type == ValueType::Integer && old[2].type == ValueType::Integer) {
      parents.cells.emplace(std::string(old[0].bytes), old[1].integer, old[2].integer);
    }
  }
  return parents;
}

std::optional<std::string> old_text(sqlite3_changeset_iter* it, int column) {
  sqlite3_value* value = nullptr;
  if (sqlite3changeset_old(it, column, &value) != SQLITE_OK || value == nullptr) return {};
  if (sqlite3_value_type(value) != SQLITE_TEXT) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

std::optional<std::int64_t> old_integer(sqlite3_changeset_iter* it, int column) {
  sqlite3_value* value = nullptr;
  if (sqlite3changeset_old(it, column, &value) != SQLITE_OK || value == nullptr) return {};
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return {};
  return sqlite3_value_int64(value);
}

/// True for the DELETE of a child row whose parent the changeset deletes too.
bool is_cascaded_delete(sqlite3_changeset_iter* it, const DeletedParents& parents) {
  const char* table = nullptr;
  int columns = 0;
  int op = 0;
  int indirect = 0;
  if (sqlite3changeset_op(it, &table, &columns, &op, &indirect) != SQLITE_OK) return false;
  if (table == nullptr || op != SQLITE_DELETE || columns < 1) return false;
  const std::string_view name = table;
  if (name != "cell" && name != "column_meta" && name != "cell_format") return false;
  const auto sheet = old_text(it, 0);
  if (!sheet) return false;
  if (parents.sheets.contains(*sheet)) return true;
  if (name != "cell_format" || columns < 3) return false;
  const auto row = old_integer(it, 1);
  const auto col = old_integer(it, 2);
  return row && col && parents.cells.contains(CellKey{*sheet, *row, *col});
}

std::string_view conflict_name(int type) {
  switch (type) {
    case SQLITE_CHANGESET_DATA:
      return "DATA";
    case SQLITE_CHANGESET_NOTFOUND:
      return "NOTFOUND";
    case SQLITE_CHANGESET_CONFLICT:
      return "CONFLICT";
    case SQLITE_CHANGESET_CONSTRAINT:
      return "CONSTRAINT";
    case SQLITE_CHANGESET_FOREIGN_KEY:
      return "FOREIGN_KEY";
    default:
      return "UNKNOWN";
  }
}

std::string_view answer_name(int answer) {
  switch (answer) {
    case SQLITE_CHANGESET_OMIT:
      return "OMIT";
    case SQLITE_CHANGESET_REPLACE:
      return "REPLACE";
    default:
      return "ABORT";
  }
}

/// The policy table; a FOREIGN_KEY conflict aborts under every policy.
int answer_for(ConflictPolicy policy, int type) {
  if (type == SQLITE_CHANGESET_FOREIGN_KEY) return SQLITE_CHANGESET_ABORT;
  switch (policy) {
    case ConflictPolicy::Omit:
      return SQLITE_CHANGESET_OMIT;
    case ConflictPolicy::Replace:
      return type == SQLITE_CHANGESET_DATA || type == SQLITE_CHANGESET_CONFLICT
                 ? SQLITE_CHANGESET_REPLACE
                 : SQLITE_CHANGESET_OMIT;
    case ConflictPolicy::Abort:
      return SQLITE_CHANGESET_ABORT;
  }
  return SQLITE_CHANGESET_ABORT;
}

/// The table, column count and operation of the change in conflict; none
/// when SQLite names no table (the FOREIGN_KEY conflict belongs to no single
/// change).
struct ChangeOp {
  std::string_view table;
  int columns = 0;
  int op = 0;
};

std::optional<ChangeOp> change_of(sqlite3_changeset_iter* it) {
  const char* table = nullptr;
  int columns = 0;
  int op = 0;
  int indirect = 0;
  if (sqlite3changeset_op(it, &table, &columns, &op, &indirect) != SQLITE_OK) return std::nullopt;
  if (table == nullptr) return std::nullopt;
  return ChangeOp{table, columns, op};
}

/// The table of the change in conflict; empty when SQLite names none or the
/// name is not UTF-8.
std::string conflict_table(sqlite3_changeset_iter* it) {
  const auto change = change_of(it);
  if (!change || !text::is_utf8(change->table)) return {};
  return std::string(change->table);
}

/// A value of the change in conflict as it expects to find it: the new
/// row's for an INSERT, the old row's otherwise (the key is in both).
sqlite3_value* expected_value(sqlite3_changeset_iter* it, const ChangeOp& change, int column) {
  if (column >= change.columns) return nullptr;
  sqlite3_value* value = nullptr;
  const int rc = change.op == SQLITE_INSERT ? sqlite3changeset_new(it, column, &value)
                                            : sqlite3changeset_old(it, column, &value);
  return rc == SQLITE_OK ? value : nullptr;
}

/// A sheet name as a line shows it: invalid UTF-8 replaced, controls escaped.
std::string shown_sheet(sqlite3_value* value) {
  if (value == nullptr || sqlite3_value_type(value) != SQLITE_TEXT) return "?";
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (bytes == nullptr) return "?";
  const std::string_view name(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  return text::escaped_hazards(text::lossy_utf8(name));
}

std::optional<std::uint64_t> index_value(sqlite3_value* value) {
  if (value == nullptr || sqlite3_value_type(value) != SQLITE_INTEGER) return std::nullopt;
  const std::int64_t index = sqlite3_value_int64(value);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

/// Where the change in conflict is, as the patch view names it: "Sheet1"
/// for a sheet, "Sheet1!D" for a column's width, "Sheet1!D1" for a cell or
/// its format; empty for another table.
std::string conflict_place(sqlite3_changeset_iter* it) {
  const auto change = change_of(it);
  if (!change) return {};
  const std::string sheet = shown_sheet(expected_value(it, *change, 0));
  if (change->table == "sheet") return sheet;
  if (change->table == "column_meta") {
    const auto col = index_value(expected_value(it, *change, 1));
    return fmt::format("{}!{}", sheet, col ? korel_core::a1::column_letters(*col + 1) : "?");
  }
  if (change->table == "cell" || change->table == "cell_format") {
    const auto row = index_value(expected_value(it, *change, 1));
    const auto col = index_value(expected_value(it, *change, 2));
    if (!row || !col) return fmt::format("{}!?", sheet);
    return fmt::format("{}!{}{}", sheet, korel_core::a1::column_letters(*col + 1), *row + 1);
  }
  return {};
}

/// Whether two values are the same SQL value (type and content).
bool same_value(sqlite3_value* a, sqlite3_value* b) {
  const int type = sqlite3_value_type(a);
  if (type != sqlite3_value_type(b)) return false;
  switch (type) {
    case SQLITE_NULL:
      return true;
    case SQLITE_INTEGER:
      return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT:
      return sqlite3_value_double(a) == sqlite3_value_double(b);
    default: {
      const void* pa = sqlite3_value_blob(a);
      const int na = sqlite3_value_bytes(a);
      const void* pb = sqlite3_value_blob(b);
      const int nb = sqlite3_value_bytes(b);
      return na == nb && (na == 0 || std::memcmp(pa, pb, static_cast<std::size_t>(na)) == 0);
    }
  }
}

/// The column of `sheet` that every recorded edit stamps.
constexpr int kSheetUpdatedAt = 4;

/// Whether the row in conflict holds what the change expects (its old
/// values, or for an INSERT its new row) in every column but those `skipped`
/// selects.
template <class Skipped>
bool matches_except(sqlite3_changeset_iter* it, const ChangeOp& change, Skipped skipped) {
  for (int i = 0; i < change.columns; ++i) {
    if (skipped(i)) continue;
    sqlite3_value* expected = expected_value(it, change, i);
    if (expected == nullptr) continue;  // a column the change leaves alone
    sqlite3_value* current = nullptr;
    if (sqlite3changeset_conflict(it, i, &current) != SQLITE_OK || current == nullptr) return false;
    if (!same_value(expected, current)) return false;
  }
  return true;
}

/// Whether a DATA conflict on a sheet row differs from the patch's old
/// values only in the update stamp: every patch carries that stamp's change,
/// and a diverged copy always has another stamp, so it is no conflict.
bool differs_only_in_stamp(int type, sqlite3_changeset_iter* it) {
  if (type != SQLITE_CHANGESET_DATA) return false;
  const auto change = change_of(it);
  if (!change || change->op != SQLITE_UPDATE || change->table != "sheet" ||
      change->columns <= kSheetUpdatedAt) {
    return false;
  }
  return matches_except(it, *change, [](int i) { return i == kSheetUpdatedAt; });
}

/// The columns of `cell` that the recalculation writes: the computed text
/// and the spill owner's row and column.
constexpr int kCellFirstResult = 4;
constexpr int kCellLastResult = 6;

/// Whether a DATA or CONFLICT conflict on a cell row differs from what the
/// change expects only in what the recalculation writes, which the
/// recalculation after every apply writes again.
bool differs_only_in_results(int type, sqlite3_changeset_iter* it) {
  if (type != SQLITE_CHANGESET_DATA && type != SQLITE_CHANGESET_CONFLICT) return false;
  const auto change = change_of(it);
  if (!change || change->table != "cell" || change->columns <= kCellLastResult) return false;
  return matches_except(it, *change,
                        [](int i) { return i >= kCellFirstResult && i <= kCellLastResult; });
}

/// The answer that lets a change through a conflict that is none: an UPDATE
/// or DELETE goes ahead; an INSERT over a row that holds it already is
/// dropped, since replacing it would delete the row first and take its
/// format with it through the cascade.
int let_through(int type) {
  return type == SQLITE_CHANGESET_DATA ? SQLITE_CHANGESET_REPLACE : SQLITE_CHANGESET_OMIT;
}

/// The most missing rows a FOREIGN_KEY conflict line names.
constexpr int kMissingShown = 3;

/// The rows the workbook lacks that rows of a changeset name, read after
/// the changeset went in (SQLite checks the keys at its end): the sheets of
/// cells and column widths, and the cells of formats. Each list holds at
/// most kMissingShown + 1 places, so a line can tell that there are more.
struct MissingParents {
  std::vector<std::string> sheets;
  std::vector<std::string> cells;
};

MissingParents missing_parents(sqlite::Connection& conn) {
  MissingParents missing;
  auto sheets = conn.prepare(
      "SELECT sheet_name FROM cell WHERE sheet_name NOT IN (SELECT name FROM sheet) UNION "
      "SELECT sheet_name FROM column_meta WHERE sheet_name NOT IN (SELECT name FROM sheet) "
      "ORDER BY 1 LIMIT ?1");
  if (sheets && sheets->bind_int64(1, kMissingShown + 1)) {
    while (true) {
      auto row = sheets->step();
      if (!row || !*row) break;
      missing.sheets.push_back(text::escaped_hazards(text::lossy_utf8(sheets->column_text(0))));
    }
  }
  auto cells = conn.prepare(
      "SELECT f.sheet_name, f.row, f.col FROM cell_format AS f WHERE NOT EXISTS (SELECT 1 FROM "
      "cell AS c WHERE c.sheet_name = f.sheet_name AND c.row = f.row AND c.col = f.col) "
      "ORDER BY 1, 2, 3 LIMIT ?1");
  if (cells && cells->bind_int64(1, kMissingShown + 1)) {
    while (true) {
      auto row = cells->step();
      if (!row || !*row) break;
      const std::string sheet = text::escaped_hazards(text::lossy_utf8(cells->column_text(0)));
      const std::int64_t r = cells->column_int64(1);
      const std::int64_t c = cells->column_int64(2);
      missing.cells.push_back(r >= 0 && c >= 0 ? fmt::format("{}!{}{}", sheet,
                                                             korel_core::a1::column_letters(
                                                                 static_cast<std::uint64_t>(c) + 1),
                                                             r + 1)
                                               : fmt::format("{}!?", sheet));
    }
  }
  return missing;
}

/// The places of one list, "A, B, C" and ", …" past kMissingShown.
std::string joined_places(const std::vector<std::string>& places) {
  std::string out;
  for (std::size_t i = 0; i < places.size() && i < kMissingShown; ++i) {
    if (i > 0) out += ", ";
    out += places[i];
  }
  if (places.size() > kMissingShown) out += ", \u2026";
  return out;
}

/// What a conflict is about: the table its line begins with and the place
/// it ends with (empty when none can be named).
struct ConflictSubject {
  std::string table;
  std::string place;
};

/// A FOREIGN_KEY conflict is about the rows the workbook lacks: the line
/// names their table and them, "sheet" and "missing Ghost" for cells of a
/// sheet that does not exist.
ConflictSubject foreign_key_subject(sqlite::Connection& conn) {
  const MissingParents missing = missing_parents(conn);
  std::vector<std::string> tables;
  std::vector<std::string> places;
  if (!missing.sheets.empty()) {
    tables.emplace_back("sheet");
    places.push_back(joined_places(missing.sheets));
  }
  if (!missing.cells.empty()) {
    tables.emplace_back("cell");
    places.push_back(joined_places(missing.cells));
  }
  if (tables.empty()) return {"foreign key", {}};
  return {fmt::format("{}", fmt::join(tables, ", ")),
          fmt::format("missing {}", fmt::join(places, "; "))};
}

ConflictSubject subject_of(int type, sqlite3_changeset_iter* it, sqlite::Connection& conn) {
  if (type == SQLITE_CHANGESET_FOREIGN_KEY && !change_of(it)) return foreign_key_subject(conn);
  return {conflict_table(it), conflict_place(it)};
}

struct ApplyContext {
  ConflictPolicy policy = ConflictPolicy::Omit;
  std::FILE* log = nullptr;
  const DeletedParents* parents = nullptr;
  sqlite::Connection* conn = nullptr;
  std::uint32_t conflicts = 0;
  /// The conflict that was answered ABORT, for the error's text.
  std::optional<std::string> aborted_at;
};

int on_conflict(void* context, int type, sqlite3_changeset_iter* it) {
  auto& ctx = *static_cast<ApplyContext*>(context);
  if (type == SQLITE_CHANGESET_NOTFOUND && is_cascaded_delete(it, *ctx.parents)) {
    return SQLITE_CHANGESET_OMIT;
  }
  // The stamp is taken from the patch, under every policy.
  if (differs_only_in_stamp(type, it)) return SQLITE_CHANGESET_REPLACE;
  if (differs_only_in_results(type, it)) return let_through(type);
  ++ctx.conflicts;
  const std::string_view kind = conflict_name(type);
  const ConflictSubject subject = subject_of(type, it, *ctx.conn);
  const int answer = answer_for(ctx.policy, type);
  const std::string place = subject.place.empty() ? "" : fmt::format(" ({})", subject.place);
  fmt::print(ctx.log, "{}: CONFLICT ({}) \u2192 {}{}\n", subject.table, kind, answer_name(answer),
             place);
  std::fflush(ctx.log);
  if (answer == SQLITE_CHANGESET_ABORT) {
    ctx.aborted_at = fmt::format("a {} conflict on {}{}", kind, subject.table, place);
  }
  return answer;
}

/// Inverting a recording answers every conflict OMIT, except that a
/// FOREIGN_KEY conflict aborts rather than leave rows that break the keys.
int on_invert_conflict(void* context, int type, sqlite3_changeset_iter*) {
  if (type != SQLITE_CHANGESET_FOREIGN_KEY) return SQLITE_CHANGESET_OMIT;
  *static_cast<bool*>(context) = true;
  return SQLITE_CHANGESET_ABORT;
}

/// Output callback writing a changeset into a patch file; keeps the first
/// file error so it is reported as such rather than as SQLite's I/O code.
struct FileSink {
  AtomicFile* file = nullptr;
  std::error_code error;

  static int write(void* self, const void* data, int n) {
    auto& sink = *static_cast<FileSink*>(self);
    if (n <= 0) return SQLITE_OK;
    auto written =
        sink.file->write({static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)});
    if (written) return SQLITE_OK;
    sink.error = written.error();
    return SQLITE_IOERR_WRITE;
  }
};

}  // namespace

std::expected<void, StoreError> Store::patch_open(std::string_view path) {
  if (patch_) return std::unexpected(StoreError::PatchAlreadyOpen{patch_->path});
  // A recording compares rows with what they held when first touched.
  auto conn = written_back();
  if (!conn) return std::unexpected(std::move(conn.error()));
  sqlite3_session* raw = nullptr;
  if (const int rc = sqlite3session_create((*conn)->handle(), "main", &raw); rc != SQLITE_OK) {
    sqlite3session_delete(raw);
    return std::unexpected(changeset::error_of(rc));
  }
  sqlite::Session session(raw);
  sqlite3session_table_filter(raw, &admit_table, nullptr);
  if (const int rc = sqlite3session_attach(raw, nullptr); rc != SQLITE_OK) {
    return std::unexpected(changeset::error_of(rc));
  }
  patch_.emplace(PatchState{std::string(path), std::move(session), false});
  return {};
}

std::expected<PatchSaved, StoreError> Store::patch_save(PatchSaveMode mode) {
  if (!patch_) return std::unexpected(StoreError::NoActivePatch{});
  // The changeset reads the rows' computed texts as they stand.
  if (auto conn = written_back(); !conn) return std::unexpected(std::move(conn.error()));
  std::string target = patch_->path;
  {
    auto file = patch::replace_file(target);
    if (!file) return std::unexpected(StoreError::Io{file.error()});
    FileSink sink{&*file, {}};
    const int rc = sqlite3session_changeset_strm(patch_->session.handle(), &FileSink::write, &sink);
    if (sink.error) return std::unexpected(StoreError::Io{sink.error});
    if (rc != SQLITE_OK) return std::unexpected(changeset::error_of(rc));
    if (auto synced = file->sync(); !synced) return std::unexpected(StoreError::Io{synced.error()});
    if (auto moved = file->commit(); !moved) return std::unexpected(StoreError::Io{moved.error()});
  }
  switch (mode) {
    case PatchSaveMode::Keep:
      break;
    case PatchSaveMode::Commit: {
      auto saved = commit();
      if (!saved) return std::unexpected(saved.error());
      return PatchSaved{std::move(target), *saved};
    }
    case PatchSaveMode::Rollback:
      if (auto dropped = rollback(); !dropped) return std::unexpected(dropped.error());
      break;
  }
  return PatchSaved{std::move(target), {}};
}

void Store::patch_close() {
  patch_.reset();
}

void Store::patch_pause() {
  if (!patch_) return;
  sqlite3session_enable(patch_->session.handle(), 0);
  patch_->paused = true;
}

void Store::patch_resume() {
  if (!patch_) return;
  // Should it fail, the next recalculation writes the texts before it runs.
  (void)written_back();
  sqlite3session_enable(patch_->session.handle(), 1);
  patch_->paused = false;
}

std::optional<PatchStatus> Store::patch_status() const {
  if (!patch_) return std::nullopt;
  return PatchStatus{patch_->path, patch_->paused};
}

std::expected<void, StoreError> Store::patch_invert() {
  if (!patch_) return std::unexpected(StoreError::NoActivePatch{});
  if (auto conn = written_back(); !conn) return std::unexpected(std::move(conn.error()));
  changeset::Buffer recorded;
  if (const int rc = sqlite3session_changeset(patch_->session.handle(), recorded.size_out(),
                                              recorded.data_out());
      rc != SQLITE_OK) {
    return std::unexpected(changeset::error_of(rc));
  }
  changeset::Buffer inverse;
  {
    const auto view = recorded.view();
    if (const int rc = sqlite3changeset_invert(static_cast<int>(view.size()), view.data(),
                                               inverse.size_out(), inverse.data_out());
        rc != SQLITE_OK) {
      return std::unexpected(changeset::error_of(rc));
    }
  }
  if (auto open = ensure_transaction(); !open) return open;
  assert(in_transaction() && !write_back_pending());
  {
    auto parsed = changeset::parse(inverse.view());
    if (!parsed) return std::unexpected(sqlite::Error{SQLITE_CORRUPT, std::move(parsed.error())});
    note_sheets_of(*parsed, unsaved_);
  }
  // The inverse rows are arbitrary and inverting is rare: each sheet's
  // recalculation below reads it anew instead of following the rows.
  drop_kept();
  {
    const SessionPause pause(patch_);
    bool foreign_key = false;
    const auto view = inverse.view();
    // SQLite takes a non-const pointer but only reads through it.
    void* data = const_cast<std::uint8_t*>(view.data());
    const int rc = sqlite3changeset_apply(conn_.handle(), static_cast<int>(view.size()), data,
                                          nullptr, &on_invert_conflict, &foreign_key);
    if (rc != SQLITE_OK) {
      sqlite::Error error = changeset::error_of(rc);
      if (foreign_key) error.message += " (aborted at a FOREIGN_KEY conflict)";
      return std::unexpected(std::move(error));
    }
  }
  dirty_ = true;
  auto sheets = list_sheets();
  if (!sheets) return std::unexpected(std::move(sheets.error()));
  // A cycle leaves every cell outside it computed: the other sheets are
  // recalculated and the recording starts anew all the same.
  std::expected<void, StoreError> cycle;
  for (const SheetMeta& sheet : *sheets) {
    auto done = recalculate(sheet.name);
    if (!done && !done.error().is_cycle()) return done;
    if (!done && cycle) cycle = std::move(done);
  }
  const std::string path = patch_->path;
  const bool paused = patch_->paused;
  patch_.reset();
  if (auto opened = patch_open(path); !opened) return opened;
  if (paused) patch_pause();
  return cycle;
}

std::expected<std::uint32_t, StoreError> Store::apply_changeset(std::span<const std::uint8_t> bytes,
                                                                ConflictPolicy policy,
                                                                std::FILE* conflict_log) {
  auto patch = changeset::Checked::read(changeset::Bytes(bytes.begin(), bytes.end()));
  if (!patch) return std::unexpected(sqlite::Error{SQLITE_CORRUPT, std::move(patch.error())});
  return apply_changeset(*patch, policy, conflict_log);
}

std::expected<std::uint32_t, StoreError> Store::apply_changeset(const changeset::Checked& patch,
                                                                ConflictPolicy policy,
                                                                std::FILE* conflict_log) {
  if (auto conn = written_back(); !conn) return std::unexpected(std::move(conn.error()));
  dirty_ = true;
  const changeset::Parsed* parsed = &patch.parsed();
  const changeset::ByteView bytes = patch.bytes();
  if (auto open = ensure_transaction(); !open) return std::unexpected(open.error());
  if (auto fits = changeset::check_schema(conn_, *parsed); !fits) {
    return std::unexpected(fits.error());
  }
  assert(in_transaction() && !write_back_pending());
  note_sheets_of(*parsed, unsaved_);
  // A changeset writes arbitrary rows and is applied rarely: the next
  // recalculation reads the sheet anew instead of following them.
  drop_kept();
  const DeletedParents parents = deleted_parents(*parsed);
  ApplyContext context{policy, conflict_log, &parents, &conn_, 0, std::nullopt};
  const SessionPause pause(patch_);
  changeset::Reader reader{bytes, 0};
  const int rc = sqlite3changeset_apply_strm(conn_.handle(), &changeset::Reader::read, &reader,
                                             nullptr, &on_conflict, &context);
  if (rc != SQLITE_OK) {
    sqlite::Error error = changeset::error_of(rc);
    if (context.aborted_at) error.message += fmt::format(" (aborted at {})", *context.aborted_at);
    return std::unexpected(std::move(error));
  }
  return context.conflicts;
}

}  // namespace tabrin::store

namespace tabrin::store {
namespace {

/// The tables of a patch, in the order their differences are taken.
constexpr std::array<const char*, 4> kPatchTables = {"sheet", "column_meta", "cell", "cell_format"};

/// Attaches the base workbook; the path is bound, never spliced into the SQL.
sqlite::Result<void> attach_base(sqlite::Connection& conn, std::string_view base_path) {
  auto attach = conn.prepare("ATTACH DATABASE ?1 AS base");
  if (!attach) return std::unexpected(attach.error());
  if (auto bound = attach->bind_text(1, base_path); !bound) return bound;
  return attach->run();
}

}  // namespace

std::expected<WorkbookDiff, DiffError> Store::diff_from(std::string_view base_path) {
  auto conn = written_back();
  if (!conn) return std::unexpected(DiffError{DiffError::Step::Attach, conn.error().message()});
  if (auto attached = attach_base(**conn, base_path); !attached) {
    return std::unexpected(DiffError{DiffError::Step::Attach, attached.error().message});
  }
  sqlite3_session* raw = nullptr;
  int rc = sqlite3session_create(conn_.handle(), "main", &raw);
  sqlite::Session session(raw);
  if (rc == SQLITE_OK) {
    sqlite3session_table_filter(raw, &admit_table, nullptr);
    // sqlite3session_diff only compares tables attached to the session.
    rc = sqlite3session_attach(raw, nullptr);
  }
  if (rc != SQLITE_OK) {
    return std::unexpected(DiffError{DiffError::Step::Session, changeset::error_of(rc).message});
  }
  WorkbookDiff diff;
  for (const char* table : kPatchTables) {
    char* message = nullptr;
    rc = sqlite3session_diff(raw, "base", table, &message);
    const std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
    if (rc != SQLITE_OK) {
      diff.failed_tables.push_back(TableDiffFailure{
          table, message != nullptr ? std::string(message) : changeset::error_of(rc).message});
    }
  }
  changeset::Collector collector;
  if (rc = sqlite3session_changeset_strm(raw, &changeset::Collector::write, &collector);
      rc != SQLITE_OK) {
    return std::unexpected(DiffError{DiffError::Step::Stream, changeset::error_of(rc).message});
  }
  diff.bytes = std::move(collector.bytes);
  return diff;
}

}  // namespace tabrin::store
