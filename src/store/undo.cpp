// The undo log: steps to and from their rows, performing steps, and the log
// operations of Store. A group's steps are all written first and each sheet
// they touch is recalculated once afterwards; recalculating after every step
// gives the same workbook (and, during a recording, the same net changes) but
// costs one whole-sheet recalculation per cell. Undo performs a group before
// removing it, so a failing step never loses the group. Undo and redo are
// recorded by an active patch recording like any edit: nothing here pauses it.
#include "store/undo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "store/cell_sql.hpp"
#include "store/store.hpp"
#include "text/ascii.hpp"
#include "text/json_string.hpp"
#include "text/utf8.hpp"

namespace tabrin::store {
namespace {

using cell_sql::kDeleteCell;
using cell_sql::kDeleteFormat;
using cell_sql::kUpsertFormat;
using cell_sql::kUpsertRaw;
using nlohmann::json;

constexpr std::string_view kKindCell = "cell";
constexpr std::string_view kKindColumnWidth = "colwidth";

using column_sql::kDeleteWidth;
using column_sql::kUpsertWidth;
constexpr std::string_view kSnapshotCell =
    "SELECT c.raw, cf.format_json FROM cell c LEFT JOIN cell_format cf ON cf.sheet_name = "
    "c.sheet_name AND cf.row = c.row AND cf.col = c.col WHERE c.sheet_name = ? AND c.row = ? AND "
    "c.col = ?";
constexpr std::string_view kSelectWidth =
    "SELECT width FROM column_meta WHERE sheet_name = ? AND col = ?";

// (sheet, row, first col, last col)
constexpr std::string_view kDeleteCellsInRow =
    "DELETE FROM cell WHERE sheet_name = ? AND row = ? AND col BETWEEN ? AND ?";
constexpr std::string_view kDeleteFormatsInRow =
    "DELETE FROM cell_format WHERE sheet_name = ? AND row = ? AND col BETWEEN ? AND ?";

constexpr std::string_view kNextGroup = "SELECT COALESCE(MAX(group_id), 0) + 1 FROM undo_entry";
// The rows of a group go in by statements of several rows each: one row a
// statement spent most of its cost starting and ending the statement. The
// sizes, largest first, cover any count with few statements.
constexpr std::size_t kEntryBatches[] = {256, 64, 16, 4, 1};
constexpr std::size_t kLargestBatch = kEntryBatches[0];

/// The insert of `rows` steps of one group: the group is ?1, then each row's
/// kind and payload.
std::string make_insert_entries_sql(std::size_t rows) {
  std::string sql = "INSERT INTO undo_entry (group_id, kind, payload) VALUES (?1, ?, ?)";
  for (std::size_t i = 1; i < rows; ++i) sql += ", (?1, ?, ?)";
  return sql;
}

/// The insert statements' texts, made once.
const std::string& insert_entries_sql(std::size_t rows) {
  static const std::array<std::string, std::size(kEntryBatches)> texts = [] {
    std::array<std::string, std::size(kEntryBatches)> made;
    for (std::size_t i = 0; i < made.size(); ++i)
      made[i] = make_insert_entries_sql(kEntryBatches[i]);
    return made;
  }();
  for (std::size_t i = 0; i < std::size(kEntryBatches); ++i) {
    if (kEntryBatches[i] == rows) return texts[i];
  }
  assert(false && "a batch size of kEntryBatches");
  return texts.back();
}

/// Inserts the group's steps in order, their ids ascending with it.
sqlite::Result<void> insert_entries(sqlite::Connection& conn, std::int64_t group,
                                    std::span<const UndoOp> ops) {
  // The payloads of one statement are borrowed from these buffers, reused
  // from statement to statement.
  std::vector<std::string> payloads(std::min(ops.size(), kLargestBatch));
  // A group's steps nearly all name one sheet, whose text is escaped once.
  UndoOp::SheetText sheet;
  std::size_t done = 0;
  for (const std::size_t batch : kEntryBatches) {
    while (ops.size() - done >= batch) {
      auto insert = conn.prepare_cached(insert_entries_sql(batch));
      if (!insert) return std::unexpected(insert.error());
      sqlite::Statement& stmt = **insert;
      if (auto bound = stmt.bind_int64(1, group); !bound) return bound;
      for (std::size_t i = 0; i < batch; ++i) {
        const UndoOp& op = ops[done + i];
        op.payload_into(payloads[i], sheet);
        const int at = static_cast<int>(2 + 2 * i);
        if (auto bound = stmt.bind_borrowed_text(at, op.kind()); !bound) return bound;
        if (auto bound = stmt.bind_borrowed_text(at + 1, payloads[i]); !bound) return bound;
      }
      auto inserted = stmt.run();
      // Reset keeps the bindings; every borrowed one is replaced before the
      // statement runs again.
      sqlite3_reset(stmt.handle());
      if (!inserted) return inserted;
      done += batch;
    }
  }
  assert(done == ops.size());
  return {};
}

constexpr std::string_view kPrune =
    "DELETE FROM undo_entry WHERE group_id <= ( SELECT group_id FROM ( SELECT DISTINCT group_id "
    "FROM undo_entry ORDER BY group_id DESC LIMIT 1 OFFSET ? ) )";
constexpr std::string_view kNewestGroup = "SELECT MAX(group_id) FROM undo_entry";
constexpr std::string_view kSelectGroup =
    "SELECT kind, payload FROM undo_entry WHERE group_id = ? ORDER BY id";
constexpr std::string_view kDeleteGroup = "DELETE FROM undo_entry WHERE group_id = ?";
constexpr std::string_view kClearLog = "DELETE FROM undo_entry";

/// The debug check of the log after a recording: at most kUndoGroupsKept
/// groups, the newest of them `newest`. A failing query checks nothing.
[[maybe_unused]] bool undo_log_holds(sqlite::Connection& conn, std::int64_t newest) {
  auto stmt = conn.prepare_cached("SELECT COUNT(DISTINCT group_id), MAX(group_id) FROM undo_entry");
  if (!stmt) return true;
  auto row = (*stmt)->step();
  if (!row || !*row) return true;
  return (*stmt)->column_int64(0) <= kUndoGroupsKept && (*stmt)->column_int64(1) == newest;
}

StoreError payload_fault(std::string text) {
  return StoreError(StoreError::Engine{std::move(text)});
}

// A text that is not valid UTF-8 cannot be a JSON string as it is. Its key
// then holds the text with U+FFFD for each bad sequence, readable by any JSON
// reader, and the key's capital (sorting before every lower-case key) holds
// its exact bytes in hexadecimal; a valid text is written alone, so payloads
// of valid texts stay as they always were.

std::string hex_of(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = text::hex_digit_value(static_cast<unsigned char>(hex[i]));
    const int low = text::hex_digit_value(static_cast<unsigned char>(hex[i + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The payload is written by hand rather than through a JSON document: a
// paste records one step per cell, and building a tree of each only to print
// it was most of the recording's cost. The bytes are those of nlohmann's
// compact dump (keys in byte order, the short escapes, other control
// characters as lower-case \u00xx, everything else as it is), which earlier
// logs were written with and which the tests compare against.

/// Appends `text`, valid UTF-8, as a JSON string with the short escapes
/// nlohmann's dump writes, which payloads have always held.
constexpr std::string_view kNull = "null";

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  text::append_json_escaped(out, text, text::ShortEscapes::All);
  out += '"';
}

/// A key after the payload's opening brace, with the comma before every one
/// but the first.
void append_key(std::string& out, char key) {
  // One append of known length: a payload is made for every step of a group.
  const char text[] = {',', '"', key, '"', ':'};
  const bool first = out.size() <= 1;
  out.append(text + (first ? 1 : 0), first ? 4 : 5);
}

void append_u32(std::string& out, std::uint32_t value) {
  char digits[10];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(at, end);
}

/// A text to be written under a lower-case key: valid UTF-8 as it is, or the
/// stand-in with U+FFFD and the exact bytes for the key's capital.
struct PayloadText {
  std::string_view text;
  std::string lossy;  ///< the stand-in, when `text` is not UTF-8
  bool valid = true;

  explicit PayloadText(std::string_view bytes) : text(bytes), valid(text::is_utf8(bytes)) {
    if (!valid) lossy = text::lossy_utf8(bytes);
  }
  std::string_view shown() const { return valid ? text : std::string_view(lossy); }
};

/// The capital keys come first: they sort before every lower-case one.
/// The exact bytes of a text that is not UTF-8, as a JSON string of hex digits.
void append_hex_string(std::string& out, std::string_view bytes) {
  out += '"';
  out += hex_of(bytes);
  out += '"';
}

void append_exact(std::string& out, char key, const std::optional<PayloadText>& text) {
  if (!text || text->valid) return;
  append_key(out, text::ascii_upper(key));
  append_hex_string(out, text->text);
}

void append_text(std::string& out, char key, const std::optional<PayloadText>& text) {
  append_key(out, key);
  if (text) {
    append_json_string(out, text->shown());
  } else {
    out.append(kNull);
  }
}

std::optional<PayloadText> payload_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return PayloadText(*text);
}

/// The member `key` of an object; null for anything else.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const json& value, const char* key) {
  const json* found = member(value, key);
  if (found == nullptr) return std::nullopt;
  const auto* text = found->get_ptr<const json::string_t*>();
  if (text == nullptr) return std::nullopt;
  return *text;
}

/// The text under `key`: the exact bytes under its capital when that is
/// present, else the string under the key itself; none when neither is. A
/// capital that holds no hexadecimal bytes is a fault, as reading the
/// stand-in instead would change the text.
std::expected<std::optional<std::string>, StoreError> text_member(const json& value,
                                                                  std::string_view kind, char key) {
  const std::string exact_key(1, text::ascii_upper(key));
  if (const json* exact = member(value, exact_key.c_str())) {
    const auto* hex = exact->get_ptr<const json::string_t*>();
    std::optional<std::string> bytes = hex ? bytes_of_hex(*hex) : std::nullopt;
    if (!bytes)
      return std::unexpected(payload_fault(fmt::format("undo {}: bad {}", kind, exact_key)));
    return bytes;
  }
  return string_member(value, std::string(1, key).c_str());
}

/// Only an unsigned integer in 32 bits counts: -1, 1.0 and 1e2 do not.
std::optional<std::uint32_t> u32_member(const json& value, const char* key) {
  const json* found = member(value, key);
  if (found == nullptr || !found->is_number_unsigned()) return std::nullopt;
  const auto* number = found->get_ptr<const json::number_unsigned_t*>();
  if (number == nullptr || *number > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*number);
}

// A group of a paste or a clear holds a step for every cell, and building a
// JSON document of each only to read five members from it was most of an
// undo's cost. So a cell payload in the form the writer gives a step of UTF-8
// texts is read directly; anything else (another key order, blanks, other
// escapes or numbers, exact bytes, a fault) goes to the JSON reader, which
// gives the same step for every payload the direct reader takes.

/// Reads the JSON string at `at` into `out`: the writer's escapes only, the
/// characters below U+0080 among them, and no control character as it is.
/// False for anything else, UTF-8 left to the caller.
bool read_plain_string(std::string_view in, std::size_t& at, std::string& out) {
  if (at >= in.size() || in[at] != '"') return false;
  ++at;
  for (;;) {
    const std::size_t start = at;
    while (at < in.size() && in[at] != '"' && in[at] != '\\' &&
           static_cast<unsigned char>(in[at]) >= 0x20) {
      ++at;
    }
    out.append(in.substr(start, at - start));
    if (at >= in.size() || static_cast<unsigned char>(in[at]) < 0x20) return false;
    if (in[at] == '"') {
      ++at;
      return true;
    }
    if (++at >= in.size()) return false;
    switch (in[at++]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        if (in.size() - at < 4 || in[at] != '0' || in[at + 1] != '0') return false;
        const int high = text::hex_digit_value(static_cast<unsigned char>(in[at + 2]));
        const int low = text::hex_digit_value(static_cast<unsigned char>(in[at + 3]));
        if (high < 0 || high > 7 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        at += 4;
        break;
      }
      default:
        return false;
    }
  }
}

/// A JSON string, or null for none.
bool read_plain_opt_string(std::string_view in, std::size_t& at, std::optional<std::string>& out) {
  if (in.substr(at, 4) == "null") {
    at += 4;
    out.reset();
    return true;
  }
  return read_plain_string(in, at, out.emplace());
}

/// An unsigned integer in 32 bits without a leading zero, fraction or exponent.
bool read_plain_u32(std::string_view in, std::size_t& at, std::uint32_t& out) {
  const std::size_t start = at;
  std::uint64_t value = 0;
  while (at < in.size() && text::is_ascii_digit(static_cast<unsigned char>(in[at])) &&
         at - start < 10) {
    value = value * 10 + static_cast<unsigned>(in[at] - '0');
    ++at;
  }
  const std::size_t digits = at - start;
  if (digits == 0 || (digits > 1 && in[start] == '0')) return false;
  if (at < in.size() && (text::is_ascii_digit(static_cast<unsigned char>(in[at])) ||
                         in[at] == '.' || in[at] == 'e' || in[at] == 'E')) {
    return false;
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool skip(std::string_view in, std::size_t& at, std::string_view expected) {
  if (in.substr(at, expected.size()) != expected) return false;
  at += expected.size();
  return true;
}

/// The cell step of a payload in the writer's form for UTF-8 texts; none
/// for any other payload.
std::optional<UndoOp::Cell> read_plain_cell(std::string_view in) {
  UndoOp::Cell cell;
  std::size_t at = 0;
  const bool read = skip(in, at, R"({"c":)") && read_plain_u32(in, at, cell.col) &&
                    skip(in, at, R"(,"f":)") && read_plain_opt_string(in, at, cell.format) &&
                    skip(in, at, R"(,"r":)") && read_plain_u32(in, at, cell.row) &&
                    skip(in, at, R"(,"s":)") && read_plain_string(in, at, cell.sheet) &&
                    skip(in, at, R"(,"v":)") && read_plain_opt_string(in, at, cell.raw) &&
                    skip(in, at, "}") && at == in.size();
  // The JSON reader refuses a text that is not UTF-8, with its own fault.
  const auto utf8 = [](const std::optional<std::string>& text) {
    return !text || text::is_utf8(*text);
  };
  if (!read || !text::is_utf8(cell.sheet) || !utf8(cell.format) || !utf8(cell.raw)) {
    return std::nullopt;
  }
  return cell;
}

/// What performing a group did when every step was written.
struct Performed {
  std::vector<UndoOp> inverses;
  /// A sheet that failed to recalculate after all the writes.
  std::optional<StoreError> recalc_error;
};

/// Writes every step, then recalculates each sheet a cell step touched, once,
/// in the order the sheets first appear. After a failing step the sheets
/// written so far are still recalculated, so computed texts match what was
/// written; the step's error is returned. When only a recalculation fails,
/// the group counts as performed and carries that failure.
std::expected<Performed, StoreError> perform_group(Store& store, std::span<const UndoOp> ops) {
  Performed performed;
  performed.inverses.reserve(ops.size());
  std::optional<StoreError> failure;
  if (auto written = UndoOp::write_all(store, ops, performed.inverses); !written) {
    failure = std::move(written.error());
  }
  // The failing step, when there is one, is the last one reached.
  const std::size_t reached = std::min(ops.size(), performed.inverses.size() + (failure ? 1 : 0));
  std::vector<std::string> sheets;
  for (const UndoOp& op : ops.first(reached)) {
    if (const auto* cell = op.get_if<UndoOp::Cell>()) {
      if (std::find(sheets.begin(), sheets.end(), cell->sheet) == sheets.end()) {
        sheets.push_back(cell->sheet);
      }
    }
  }
  for (const std::string& sheet : sheets) {
    if (auto recalculated = store.recalculate(sheet); !recalculated && !performed.recalc_error) {
      performed.recalc_error = std::move(recalculated.error());
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  // Every step has its inverse, in the order of the steps.
  assert(performed.inverses.size() == ops.size());
  return performed;
}

}  // namespace

// ---- UndoOp ----

const std::string& UndoOp::sheet() const {
  return std::visit([](const auto& op) -> const std::string& { return op.sheet; }, op_);
}

std::string_view UndoOp::kind() const {
  return std::holds_alternative<Cell>(op_) ? kKindCell : kKindColumnWidth;
}

std::string UndoOp::to_payload() const {
  std::string out;
  payload_into(out);
  return out;
}

void UndoOp::payload_into(std::string& out) const {
  SheetText sheet;
  payload_into(out, sheet);
}

void UndoOp::payload_into(std::string& out, SheetText& sheet) const {
  out.clear();
  out += '{';
  if (const auto* cell = std::get_if<Cell>(&op_)) {
    sheet.set(cell->sheet);
    const std::optional<PayloadText> format = payload_text(cell->format);
    const std::optional<PayloadText> raw = payload_text(cell->raw);
    append_exact(out, 'f', format);
    if (!sheet.exact.empty()) {
      append_key(out, 'S');
      out += sheet.exact;
    }
    append_exact(out, 'v', raw);
    append_key(out, 'c');
    append_u32(out, cell->col);
    append_text(out, 'f', format);
    append_key(out, 'r');
    append_u32(out, cell->row);
    append_key(out, 's');
    out += sheet.shown;
    append_text(out, 'v', raw);
  } else {
    const auto& width = std::get<ColumnWidth>(op_);
    const std::optional<PayloadText> sheet_text = PayloadText(width.sheet);
    append_exact(out, 's', sheet_text);
    append_key(out, 'c');
    append_u32(out, width.col);
    append_text(out, 's', sheet_text);
    append_key(out, 'w');
    if (width.width) {
      append_u32(out, *width.width);
    } else {
      out.append(kNull);
    }
  }
  out += '}';
}

void UndoOp::SheetText::set(std::string_view sheet) {
  if (made && name == sheet) return;
  name.assign(sheet);
  made = true;
  const PayloadText text(sheet);
  exact.clear();
  if (!text.valid) append_hex_string(exact, sheet);
  shown.clear();
  append_json_string(shown, text.shown());
}

std::expected<UndoOp, StoreError> UndoOp::from_row(std::string_view kind,
                                                   std::string_view payload) {
  if (kind == kKindCell) {
    if (auto cell = read_plain_cell(payload)) return UndoOp(std::move(*cell));
  }
  json value;
  try {
    value = json::parse(payload);
  } catch (const json::exception& fault) {
    return std::unexpected(payload_fault(fmt::format("undo payload: {}", fault.what())));
  }
  if (kind == kKindCell) {
    auto sheet = text_member(value, kind, 's');
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    if (!*sheet) return std::unexpected(payload_fault("undo cell: missing s"));
    auto row = u32_member(value, "r");
    if (!row) return std::unexpected(payload_fault("undo cell: missing r"));
    auto col = u32_member(value, "c");
    if (!col) return std::unexpected(payload_fault("undo cell: missing c"));
    auto raw = text_member(value, kind, 'v');
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto format = text_member(value, kind, 'f');
    if (!format) return std::unexpected(std::move(format.error()));
    return UndoOp(Cell{std::move(**sheet), *row, *col, std::move(*raw), std::move(*format)});
  }
  if (kind == kKindColumnWidth) {
    auto sheet = text_member(value, kind, 's');
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    if (!*sheet) return std::unexpected(payload_fault("undo colwidth: missing s"));
    auto col = u32_member(value, "c");
    if (!col) return std::unexpected(payload_fault("undo colwidth: missing c"));
    return UndoOp(ColumnWidth{std::move(**sheet), *col, u32_member(value, "w")});
  }
  return std::unexpected(payload_fault(fmt::format("unknown undo kind: {}", kind)));
}

std::expected<UndoOp, StoreError> UndoOp::write(Store& store) const {
  std::vector<UndoOp> inverses;
  if (auto written = write_all(store, std::span(this, 1), inverses); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(inverses.front());
}

namespace {

/// The kept sheet taken for a run of cell steps on one sheet, and the raw
/// writes of the run, applied to it at once when the run ends: applied step by
/// step, every deleted cell moved the rest of the list, so undoing a paste
/// cost the square of its cells.
struct KeptRun {
  std::string_view sheet;
  bool taken = false;
  std::optional<KeptSheet> kept;
  std::vector<kept::RawWrite> writes;
};

/// The end of the run of cell steps on one sheet that starts at `from`.
std::size_t cell_run_end(std::span<const UndoOp> steps, std::size_t from) {
  const std::string& sheet = steps[from].sheet();
  std::size_t end = from;
  while (end < steps.size() && steps[end].get_if<UndoOp::Cell>() != nullptr &&
         steps[end].sheet() == sheet) {
    ++end;
  }
  return end;
}

/// The cells of the steps, or none when one appears twice: a later step on
/// a cell replaces what the earlier one wrote, not what was read before both.
std::optional<std::vector<korel_core::Position>> distinct_positions(std::span<const UndoOp> steps) {
  std::vector<korel_core::Position> positions;
  positions.reserve(steps.size());
  for (const UndoOp& step : steps) {
    const auto& cell = *step.get_if<UndoOp::Cell>();
    positions.push_back({cell.row, cell.col});
  }
  std::vector<korel_core::Position> sorted = positions;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  return positions;
}

/// A step leaving no cell and no format.
bool deletes_cell(const UndoOp::Cell& cell) {
  return !cell.raw && (!cell.format || *cell.format == "null");
}

/// The end of the steps from `at` (before `to`) that delete the cells of one
/// row from left to right, next to each other: one statement deletes them.
std::size_t deleted_span_end(std::span<const UndoOp> steps, std::size_t at, std::size_t to) {
  const auto& first = *steps[at].get_if<UndoOp::Cell>();
  if (!deletes_cell(first)) return at + 1;
  std::size_t end = at + 1;
  while (end < to) {
    const auto& next = *steps[end].get_if<UndoOp::Cell>();
    if (!deletes_cell(next) || next.row != first.row ||
        next.col != first.col + static_cast<std::uint32_t>(end - at)) {
      break;
    }
    ++end;
  }
  return end;
}

/// The states a run of cell steps replaces, read before any of them is
/// written: one pass for a long run over distinct cells, which each step
/// then takes in turn; none for a short run or one that repeats a cell,
/// whose steps read their cells one by one as they go.
struct ReadAhead {
  std::size_t from = 0;
  std::size_t to = 0;  ///< the steps covered; empty when nothing was read
  std::vector<UndoOp::Cell> cells;
};

}  // namespace

std::expected<void, StoreError> UndoOp::write_all(Store& store, std::span<const UndoOp> steps,
                                                  std::vector<UndoOp>& inverses) {
  if (steps.empty()) return {};
  if (auto open = store.ensure_transaction(); !open) return std::unexpected(open.error());
  assert(store.in_transaction());
  sqlite::Connection& conn = store.conn_;
  KeptRun run;
  // Gives the run's sheet back brought up to date; none taken, none changes.
  const auto finish = [&store, &run] {
    if (run.kept && kept::apply_raw_writes(*run.kept, run.writes)) store.keep(std::move(*run.kept));
    run.kept.reset();
    run.writes.clear();
    run.taken = false;
  };
  const auto finish_unless_lost = [&store, &run, &finish] {
    if (store.transaction_lost()) run.kept.reset();
    finish();
  };
  ReadAhead ahead;
  // The state the cell step at `at` replaces, from its run's read-ahead,
  // which the run's first step makes, or from a lookup of its own.
  const auto state_before = [&](std::size_t at,
                                const Cell& cell) -> std::expected<Cell, StoreError> {
    if (at >= ahead.to) {
      const std::size_t end = cell_run_end(steps, at);
      ahead = ReadAhead{at, end, {}};
      const auto positions = end - at > cell_sql::kLookupsAtMost
                                 ? distinct_positions(steps.subspan(at, end - at))
                                 : std::nullopt;
      if (positions) {
        auto cells = store.snapshot_cells(cell.sheet, *positions);
        if (!cells) {
          ahead.to = at;  // nothing read: a later try reads again
          return std::unexpected(std::move(cells.error()));
        }
        ahead.cells = std::move(*cells);
      }
    }
    if (!ahead.cells.empty()) return std::move(ahead.cells[at - ahead.from]);
    return store.snapshot_cell(cell.sheet, cell.row, cell.col);
  };
  for (std::size_t at = 0; at < steps.size(); ++at) {
    const UndoOp& step = steps[at];
    if (const auto* cell = std::get_if<Cell>(&step.op_)) {
      // An unreadable cell is no empty one: recording it as such would make
      // undo delete the cell. The steps before it are written and followed.
      auto before = state_before(at, *cell);
      if (!before) {
        finish_unless_lost();
        return std::unexpected(std::move(before.error()));
      }
      const bool had_cell = before->raw.has_value();
      UndoOp inverse(std::move(*before));
      const std::string_view sheet = cell->sheet;
      const std::int64_t row = cell->row;
      const std::int64_t col = cell->col;
      // The kept sheet follows the raw text as Store::apply has it follow an
      // edit; formats are not kept, so their rows need nothing. A failed
      // statement changed nothing, so the kept sheet stays with the texts
      // waiting in it, which steps written before this one may keep a
      // recalculation from making again (a cycle); a transaction SQLite
      // ended takes it along.
      store.unsaved_.note_cell(sheet, cell->row, cell->col);
      if (!run.taken || run.sheet != sheet) {
        finish();
        run.kept = store.take_kept(sheet);
        assert(!run.kept || run.kept->name == sheet);
        run.sheet = sheet;
        run.taken = true;
      }
      // Cells read ahead and deleted side by side in one row go in one
      // statement; a failing one deletes none of them.
      if (const std::size_t end =
              ahead.cells.empty() ? at + 1 : deleted_span_end(steps, at, ahead.to);
          end - at > 1) {
        const std::int64_t right = col + static_cast<std::int64_t>(end - at) - 1;
        bool orphans = !had_cell;
        for (std::size_t k = at + 1; k < end; ++k) {
          orphans = orphans || !ahead.cells[k - ahead.from].raw;
          store.unsaved_.note_cell(
              sheet, cell->row,
              static_cast<std::uint32_t>(col) + static_cast<std::uint32_t>(k - at));
        }
        auto deleted = conn.run_cached(kDeleteCellsInRow, {sheet, row, col, right});
        // A format row without its cell (a foreign writer's) goes as a step's
        // own delete would take it.
        if (deleted && orphans)
          deleted = conn.run_cached(kDeleteFormatsInRow, {sheet, row, col, right});
        if (!deleted) {
          finish_unless_lost();
          return std::unexpected(deleted.error());
        }
        store.set_dirty();
        inverses.push_back(std::move(inverse));
        for (std::size_t k = at + 1; k < end; ++k) {
          inverses.emplace_back(std::move(ahead.cells[k - ahead.from]));
        }
        if (run.kept) {
          for (std::size_t k = at; k < end; ++k) {
            const auto& step_k = *steps[k].get_if<Cell>();
            run.writes.push_back({korel_core::Position{step_k.row, step_k.col}, std::nullopt});
          }
        }
        at = end - 1;
        continue;
      }
      // Deleting the cell takes its format row along through the cascade.
      auto raw = cell->raw ? conn.run_cached(kUpsertRaw, {sheet, row, col, *cell->raw})
                           : conn.run_cached(kDeleteCell, {sheet, row, col});
      if (!raw) {
        finish_unless_lost();
        return std::unexpected(raw.error());
      }
      if (run.kept) {
        run.writes.push_back(
            {korel_core::Position{cell->row, cell->col},
             cell->raw ? std::optional<std::string_view>(*cell->raw) : std::nullopt});
      }
      const bool no_format = !cell->format || *cell->format == "null";
      // A deleted cell row took its format row along.
      const bool format_gone = !cell->raw && had_cell;
      auto format = no_format ? (format_gone ? sqlite::Result<void>{}
                                             : conn.run_cached(kDeleteFormat, {sheet, row, col}))
                              : conn.run_cached(kUpsertFormat, {sheet, row, col, *cell->format});
      if (!format) {
        finish_unless_lost();
        return std::unexpected(format.error());
      }
      store.set_dirty();
      inverses.push_back(std::move(inverse));
      continue;
    }
    const auto& width = std::get<ColumnWidth>(step.op_);
    auto before = store.snapshot_column_width(width.sheet, width.col);
    if (!before) {
      finish_unless_lost();
      return std::unexpected(std::move(before.error()));
    }
    UndoOp inverse(std::move(*before));
    const std::string_view sheet = width.sheet;
    const std::int64_t col = width.col;
    store.unsaved_.note_width(sheet, width.col);
    const std::int64_t changes_before = conn.total_changes();
    auto written = width.width
                       ? conn.run_cached(kUpsertWidth, {sheet, col, std::int64_t{*width.width}})
                       : conn.run_cached(kDeleteWidth, {sheet, col});
    if (!written) {
      store.drop_kept();
      return std::unexpected(written.error());
    }
    // A width is no cell: the kept sheet stays in step, the one of a run
    // restamped when the run ends.
    store.carry_kept(changes_before);
    store.set_dirty();
    inverses.push_back(std::move(inverse));
  }
  finish();
  return {};
}

std::expected<UndoOp, StoreError> UndoOp::apply(Store& store) const {
  auto inverse = write(store);
  if (!inverse) return inverse;
  if (const auto* cell = std::get_if<Cell>(&op_)) {
    if (auto recalculated = store.recalculate(cell->sheet); !recalculated) {
      return std::unexpected(std::move(recalculated.error()));
    }
  }
  return inverse;
}

// ---- Store: the log ----

std::expected<std::int64_t, StoreError> Store::record_undo_group(std::span<const UndoOp> ops) {
  if (ops.empty()) return 0;
  if (auto open = ensure_transaction(); !open) return std::unexpected(open.error());
  assert(in_transaction());
  const std::int64_t changes_before = conn_.total_changes();
  // A failed query fails the recording: guessing a number could file the
  // steps under a group that already holds others.
  std::int64_t group = 0;
  {
    auto stmt = conn_.prepare_cached(kNextGroup);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    assert(*row && "an aggregate query always gives one row");
    group = (*stmt)->column_int64(0);
  }
  if (auto inserted = insert_entries(conn_, group, ops); !inserted) {
    return std::unexpected(inserted.error());
  }
  if (auto pruned = conn_.run_cached(kPrune, {kUndoGroupsKept}); !pruned) {
    return std::unexpected(pruned.error());
  }
  assert(group > 0 && undo_log_holds(conn_, group));
  // The log is no cell: the kept sheet stays in step.
  carry_kept(changes_before);
  return group;
}

std::expected<std::optional<UndoGroup>, StoreError> Store::pop_undo() {
  if (auto open = ensure_transaction(); !open) return std::unexpected(open.error());
  fit_cache_to_work();
  std::int64_t group = 0;
  {
    // A failing query is an error, not an empty log: "nothing to undo" would
    // hide it.
    auto stmt = conn_.prepare_cached(kNewestGroup);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || (*stmt)->column_is_null(0)) return std::optional<UndoGroup>{};
    group = (*stmt)->column_int64(0);
  }
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = conn_.prepare_cached(kSelectGroup);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_int64(1, group); !bound) return std::unexpected(bound.error());
    for (;;) {
      auto more = (*stmt)->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      rows.emplace_back((*stmt)->column_text(0), (*stmt)->column_text(1));
    }
  }
  std::vector<UndoOp> ops;
  ops.reserve(rows.size());
  for (const auto& [kind, payload] : rows) {
    auto op = UndoOp::from_row(kind, payload);
    if (!op) return std::unexpected(std::move(op.error()));
    ops.push_back(std::move(*op));
  }
  if (auto settled = write_back_before_steps(ops); !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  // Performed before the group is removed: a failing step leaves the group in
  // the log, where undoing it again sets the same states once more.
  auto performed = perform_group(*this, ops);
  if (!performed) return std::unexpected(std::move(performed.error()));
  const std::int64_t changes_before = conn_.total_changes();
  if (auto removed = conn_.run_cached(kDeleteGroup, {group}); !removed) {
    return std::unexpected(removed.error());
  }
  // The group performed is the group removed, every entry of it.
  assert(conn_.changes() == static_cast<std::int64_t>(rows.size()));
  // The log is no cell: the sheet just recalculated stays in step.
  carry_kept(changes_before);
  return std::optional<UndoGroup>{
      UndoGroup{std::move(performed->inverses), group, std::move(performed->recalc_error)}};
}

std::expected<UndoGroup, StoreError> Store::apply_redo(const UndoGroup& group) {
  fit_cache_to_work();
  if (auto settled = write_back_before_steps(group.ops); !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  auto performed = perform_group(*this, group.ops);
  if (!performed) return std::unexpected(std::move(performed.error()));
  auto recorded = record_undo_group(performed->inverses);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  return UndoGroup{std::move(performed->inverses), *recorded, std::move(performed->recalc_error)};
}

std::expected<void, StoreError> Store::write_back_before_steps(std::span<const UndoOp> ops) {
  // Steps read cell rows from the database: moved ones must be there.
  if (pending_move_) return write_back();
  if (!pending_sheet_) return {};
  // Steps read and write raw texts and formats, never computed texts: the
  // texts of the sheet whose kept sheet follows the steps wait on through
  // them, so an undo right after an edit does not wait for its texts.
  // Another sheet's step would drop that kept sheet, and a recording gets
  // every write at once.
  const bool carried = !(patch_ && !patch_->paused) && kept_in_step(*pending_sheet_) != nullptr &&
                       std::ranges::all_of(ops, [this](const UndoOp& op) {
                         const auto* cell = op.get_if<UndoOp::Cell>();
                         return cell == nullptr || cell->sheet == *pending_sheet_;
                       });
  if (carried) return {};
  return write_back();
}

std::expected<UndoOp::Cell, StoreError> Store::snapshot_cell(std::string_view sheet,
                                                             std::uint32_t row, std::uint32_t col) {
  if (auto moved = finish_move(); !moved) return std::unexpected(std::move(moved.error()));
  UndoOp::Cell cell{std::string(sheet), row, col, std::nullopt, std::nullopt};
  auto stmt = conn_.prepare_cached(kSnapshotCell);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all({sheet, std::int64_t{row}, std::int64_t{col}}); !bound) {
    return std::unexpected(bound.error());
  }
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(found.error());
  if (*found) {
    cell.raw = (*stmt)->column_opt_text(0);
    cell.format = (*stmt)->column_opt_text(1);
  }
  return cell;
}

std::expected<std::vector<UndoOp::Cell>, StoreError> Store::snapshot_cells(
    std::string_view sheet, std::span<const korel_core::Position> positions) {
  if (auto moved = finish_move(); !moved) return std::unexpected(std::move(moved.error()));
  std::vector<UndoOp::Cell> cells;
  cells.reserve(positions.size());
  if (positions.size() <= cell_sql::kLookupsAtMost) {
    for (const korel_core::Position pos : positions) {
      auto cell = snapshot_cell(sheet, pos.row, pos.col);
      if (!cell) return std::unexpected(std::move(cell.error()));
      cells.push_back(std::move(*cell));
    }
    return cells;
  }
  std::uint32_t top = positions.front().row, bottom = top;
  std::uint32_t left = positions.front().col, right = left;
  for (const korel_core::Position pos : positions) {
    top = std::min(top, pos.row);
    bottom = std::max(bottom, pos.row);
    left = std::min(left, pos.col);
    right = std::max(right, pos.col);
  }
  auto stmt = conn_.prepare_cached(cell_sql::kCellsWithin);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all({sheet, std::int64_t{top}, std::int64_t{bottom},
                                      std::int64_t{left}, std::int64_t{right}});
      !bound) {
    return std::unexpected(bound.error());
  }
  struct Stored {
    korel_core::Position pos;
    std::optional<std::string> raw;
    std::optional<std::string> format;
  };
  std::vector<Stored> stored;  // in row, then column order
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = (*stmt)->column_u32(0, "cell.row");
    if (!row) return std::unexpected(row.error());
    auto col = (*stmt)->column_u32(1, "cell.col");
    if (!col) return std::unexpected(col.error());
    stored.push_back({{*row, *col}, (*stmt)->column_opt_text(2), (*stmt)->column_opt_text(3)});
  }
  // The positions of a run mostly come in key order: each is looked for just
  // past the one before it first.
  auto next = stored.begin();
  for (const korel_core::Position pos : positions) {
    UndoOp::Cell& cell = cells.emplace_back(
        UndoOp::Cell{std::string(sheet), pos.row, pos.col, std::nullopt, std::nullopt});
    auto found = next;
    if (found == stored.end() || found->pos != pos) {
      found = std::lower_bound(stored.begin(), stored.end(), pos,
                               [](const Stored& s, korel_core::Position p) { return s.pos < p; });
    }
    next = found == stored.end() ? found : std::next(found);
    if (found != stored.end() && found->pos == pos) {
      cell.raw = found->raw;
      cell.format = found->format;
    }
  }
  return cells;
}

std::expected<UndoOp::ColumnWidth, StoreError> Store::snapshot_column_width(std::string_view sheet,
                                                                            std::uint32_t col) {
  UndoOp::ColumnWidth width{std::string(sheet), col, std::nullopt};
  auto stmt = conn_.prepare_cached(kSelectWidth);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all({sheet, std::int64_t{col}}); !bound) {
    return std::unexpected(bound.error());
  }
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(found.error());
  // A stored value outside 32 bits reads as no width, as column_width has it.
  if (*found) width.width = (*stmt)->column_opt_u32(0, "column_meta.width").value_or(std::nullopt);
  return width;
}

std::expected<void, StoreError> Store::clear_undo_log() {
  if (auto open = ensure_transaction(); !open) return open;
  const std::int64_t changes_before = conn_.total_changes();
  if (auto cleared = conn_.run_cached(kClearLog, {}); !cleared) {
    return std::unexpected(cleared.error());
  }
  carry_kept(changes_before);
  return {};
}

}  // namespace tabrin::store
