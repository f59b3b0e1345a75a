// The `patch` tools and the changeset renderer declared in patch_cli.hpp.
// Each tool runs its steps in order and stops at the first failure with one
// line naming the step; nothing reaches the output stream then.
//
// Texts from a patch file (table and sheet names, cell texts) and paths are
// written with their control characters escaped, so neither a patch nor a
// file name can drive the terminal the lines are shown on.
#include "patch_cli.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <functional>
#include <korel_core/types.hpp>
#include <limits>
#include <memory>

#include "store/changeset.hpp"
#include "store/patch.hpp"
#include "store/store.hpp"

namespace tabrin {
namespace {

/// Characters that may not reach the terminal as they are, even in a bare
/// name: controls, line separators and the bidirectional overrides.
bool is_hazard(char32_t cp) {
  // The second range is DEL and the C1 controls. U+009B alone can start a terminal control
  // sequence, so checking only below 0x20 would not be enough.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0x2028 || cp == 0x2029) return true;
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The stricter test for quoted text: whatever is_hazard rejects is out, and then the Unicode
// general category decides.
bool is_printable(char32_t cp) {
  if (is_hazard(cp)) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return cp == U' ';
    default:
      return true;
  }
}

/// A combining mark: it would attach to the quotation mark or the previous
/// escape instead of standing on its own.
bool is_combining(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

/// Quoted: the text form of a Text value, escapes and all. Bare: a name as it
/// is, except that hazards are escaped.
std::string escape(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size() + 2);
  if (quoted) out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // An invalid sequence is treated as U+FFFD, yet i still moves on by d.length. The loop ends
    // only because that length is nonzero for invalid bytes too, a rule decode_utf8 has to keep.
    const changeset::Decoded d = changeset::decode_utf8(text, i);
    const char32_t cp = d.valid ? d.code_point : U'\uFFFD';
    switch (cp) {
      case U'"':
        // Only the quoted form needs its quotation marks and backslashes escaped. In the bare form
        // a path such as C:\tmp stays as typed.
        out += quoted ? "\\\"" : "\"";
        break;
      case U'\\':
        out += quoted ? "\\\\" : "\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (quoted ? !is_printable(cp) || is_combining(cp) : is_hazard(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else if (d.valid) {
          // A valid character is copied as its original bytes, so nothing has to be encoded again.
          out.append(text.substr(i, d.length));
        } else {
          out += "\uFFFD";
        }
    }
    i += d.length;
  }
  if (quoted) out += '"';
  return out;
}

/// A path or a name as a failure or result line shows it.
std::string shown(std::string_view text) {
  return escape(text, false);
}

/// Column letters of a 1-based column number of any size.
std::string column_letters(std::uint64_t n) {
  // index_to_col takes 32 bits, and a patch can carry any 64-bit column. The cast is made only
  // within range, since a larger number would be cut down to the letters of another column.
  if (n <= std::numeric_limits<std::uint32_t>::max()) {
    return korel_core::types::index_to_col(static_cast<std::uint32_t>(n));
  }
  std::string out;
  while (n > 0) {
    // Letters count from 1 with no zero digit, hence the decrement before each division. By the
    // same arithmetic 28 becomes 27, giving B with 1 left over, then 0, giving A: "AB".
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

using OptionalValue = std::optional<ValueDescription>;

/// One change as read from the iterator, one entry per column in each list.
struct ChangeView {
  // A view of the name held by SQLite's iterator, valid only until the iterator moves on. render
  // builds and drops one ChangeView per step for that reason.
  std::string_view table;
  int op = 0;
  // An empty entry means the change records no value for that column, which is not the same as a
  // recorded SQL NULL. The lists have equal length, and the old one stays empty-valued for an
  // INSERT, the new one for a DELETE.
  std::vector<OptionalValue> old_values;
  std::vector<OptionalValue> new_values;

  // An index past the end answers none(), so the line builders can ask for fixed columns even when
  // the patch's table has fewer than they expect.
  const OptionalValue& old_at(std::size_t k) const {
    return k < old_values.size() ? old_values[k] : none();
  }
  const OptionalValue& new_at(std::size_t k) const {
    return k < new_values.size() ? new_values[k] : none();
  }
  /// The new value where there is one, else the old.
  const OptionalValue& taken(std::size_t k) const { return new_at(k) ? new_at(k) : old_at(k); }

  // Static, so that the accessors can return a reference that stays valid after the call.
  static const OptionalValue& none() {
    static const OptionalValue kNone;
    return kNone;
  }
};

std::string_view op_name(int op) {
  switch (op) {
    case SQLITE_INSERT:
      return "INSERT";
    case SQLITE_DELETE:
      return "DELETE";
    case SQLITE_UPDATE:
      return "UPDATE";
    default:
      return "?";
  }
}

// Column 0 holds the sheet name in each table that line_of treats specially. An UPDATE records no
// new value for a column it leaves alone, so taken() then falls back to the old one.
std::string sheet_of(const ChangeView& change) {
  const OptionalValue& value = change.taken(0);
  if (!value) return "?";
  // A text name is shown bare, without the quotation marks that text() would add. A value of
  // another type is described as it is, so a blob of 3 bytes reads <blob 3B>.
  if (const auto* text = std::get_if<ValueDescription::Text>(&value->value)) {
    return shown(text->value);
  }
  return value->text();
}

/// A non-negative integer value, or none.
std::optional<std::uint64_t> index_of(const OptionalValue& value) {
  if (!value) return std::nullopt;
  const auto* integer = std::get_if<ValueDescription::Integer>(&value->value);
  if (integer == nullptr || integer->value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(integer->value);
}

// Reads the columns as sheet, row, column and the value to show, with row and column counted from
// 0. Row 4 and column 27 on Sheet1 are labelled Sheet1!AB5. The suffix tells a format change from
// a change of content.
std::string cell_line(const ChangeView& change, std::string_view suffix) {
  const std::string sheet = sheet_of(change);
  const auto row = index_of(change.taken(1));
  const auto col = index_of(change.taken(2));
  // The label needs both numbers; if either one is unusable, the whole position is replaced by
  // "?".
  const std::string label = row && col
                                ? fmt::format("{}!{}{}", sheet, column_letters(*col + 1), *row + 1)
                                : fmt::format("{}!?", sheet);
  const OptionalValue& before = change.old_at(3);
  const OptionalValue& after = change.new_at(3);
  if (change.op == SQLITE_INSERT && after) {
    return fmt::format("{}{}: + {}", label, suffix, after->text());
  }
  if (change.op == SQLITE_DELETE && before) {
    return fmt::format("{}{}: - {}", label, suffix, before->text());
  }
  if (change.op == SQLITE_UPDATE && before && after) {
    return fmt::format("{}{}: {} \u2192 {}", label, suffix, before->text(), after->text());
  }
  // Just one side was recorded, so the other side of the arrow is left blank. A recorded NULL
  // would have been printed as NULL by the branch above.
  if (change.op == SQLITE_UPDATE && before) {
    return fmt::format("{}{}: {} \u2192", label, suffix, before->text());
  }
  if (change.op == SQLITE_UPDATE && after) {
    return fmt::format("{}{}: \u2192 {}", label, suffix, after->text());
  }
  // Reached when column 3 has no recorded value on the side the operation needs, for instance when
  // an UPDATE changed only other columns, or when the operation is unknown.
  return fmt::format("{}{}: ({})", label, suffix, op_name(change.op));
}

// Here the columns are read as sheet, column number and width, so the width sits at index 2 and
// not at 3 as in cell_line.
std::string width_line(const ChangeView& change) {
  const std::string sheet = sheet_of(change);
  const auto col = index_of(change.taken(1));
  const std::string letters = column_letters(col ? *col + 1 : 1);
  const OptionalValue& before = change.old_at(2);
  const OptionalValue& after = change.new_at(2);
  if (change.op == SQLITE_INSERT && after) {
    return fmt::format("{}!{} [width]: + {}", sheet, letters, after->text());
  }
  if (change.op == SQLITE_DELETE && before) {
    return fmt::format("{}!{} [width]: - {}", sheet, letters, before->text());
  }
  if (change.op == SQLITE_UPDATE && before && after) {
    return fmt::format("{}!{} [width]: {} \u2192 {}", sheet, letters, before->text(),
                       after->text());
  }
  // An UPDATE with only one side recorded ends here as well and reads (UPDATE), whereas cell_line
  // would show the half it has.
  return fmt::format("{}!{} [width]: ({})", sheet, letters, op_name(change.op));
}

// The table name decides which layout the columns are read with. For a table not listed here only
// the operation and the name are shown, the name escaped because it comes from the patch.
std::string line_of(const ChangeView& change) {
  if (change.table == "sheet")
    return fmt::format("{} sheet: {}", op_name(change.op), sheet_of(change));
  if (change.table == "cell") return cell_line(change, "");
  if (change.table == "cell_format") return cell_line(change, " [format]");
  if (change.table == "column_meta") return width_line(change);
  return fmt::format("{} {}", op_name(change.op), shown(change.table));
}

// The getter is sqlite3changeset_old or sqlite3changeset_new, which share this signature. SQLite
// reports a column that the change does not mention as success with a null pointer, so that case
// has to be told apart from a value of type NULL.
OptionalValue read_value(int (*getter)(sqlite3_changeset_iter*, int, sqlite3_value**),
                         sqlite3_changeset_iter* it, int column) {
  sqlite3_value* value = nullptr;
  if (getter(it, column, &value) != SQLITE_OK || value == nullptr) return std::nullopt;
  // The value belongs to the iterator, so it is turned into a description at once instead of being
  // kept as a pointer.
  return ValueDescription::of(value);
}

/// Renders into `emit`, which answers false after a failed write and leaves
/// its error in `write_error`.
std::expected<void, StoreError> render(std::span<const std::uint8_t> bytes,
                                       const std::function<bool(std::string_view)>& emit,
                                       const std::error_code& write_error) {
  // Walking the bytes first means that a malformed changeset fails as SQLITE_CORRUPT before a
  // single line has been emitted.
  if (auto parsed = changeset::parse(bytes); !parsed) {
    return std::unexpected(sqlite::Error{SQLITE_CORRUPT, parsed.error()});
  }
  auto it = changeset::Iterator::start(bytes);
  if (!it) return std::unexpected(it.error());
  for (;;) {
    auto more = it->next();
    if (!more) return std::unexpected(more.error());
    // next() answers false after the last change, the only way out of the loop that counts as
    // success. An empty changeset therefore renders as nothing.
    if (!*more) return {};
    const char* table = nullptr;
    int columns = 0;
    int op = 0;
    int indirect = 0;
    if (const int rc = sqlite3changeset_op(it->handle(), &table, &columns, &op, &indirect);
        rc != SQLITE_OK) {
      return std::unexpected(changeset::error_of(rc));
    }
    ChangeView change;
    change.table = table != nullptr ? std::string_view(table) : std::string_view();
    change.op = op;
    // The lists are sized up front so that the loop can assign by index; a count that is not
    // positive gives empty lists and no loop.
    const auto n = static_cast<std::size_t>(columns > 0 ? columns : 0);
    change.old_values.resize(n);
    change.new_values.resize(n);
    for (int k = 0; k < columns; ++k) {
      // SQLite keeps no old values for an INSERT and no new ones for a DELETE, and its getters
      // refuse such calls. Those entries keep their empty default.
      if (op != SQLITE_INSERT)
        change.old_values[k] = read_value(&sqlite3changeset_old, it->handle(), k);
      if (op != SQLITE_DELETE)
        change.new_values[k] = read_value(&sqlite3changeset_new, it->handle(), k);
    }
    const std::string line = line_of(change) + "\n";
    // write_error refers to a variable that emit fills in, so it is only read here, after emit has
    // failed.
    if (!emit(line)) return std::unexpected(StoreError::Io{write_error});
  }
}

/// Locks a stdio stream for the life of the object.
class StreamLock {
 public:
  // The lock belongs to the calling thread and can be taken again by it, so stdio calls on this
  // stream inside the scope do not block themselves, while other threads wait.
  explicit StreamLock(std::FILE* stream) : stream_(stream) { flockfile(stream_); }
  // Each lock needs exactly one unlock, and a copy would release it a second time.
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;
  ~StreamLock() { funlockfile(stream_); }

 private:
  std::FILE* stream_;
};

// ---- the tools ----

/// Writes one line to `stream`.
template <class... Args>
void line(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stream, format, std::forward<Args>(args)...);
  std::fputc('\n', stream);
  // Flushed at once so that the line is out before the next step runs, even when the stream is
  // fully buffered.
  std::fflush(stream);
}

/// Reads a patch file and walks its bytes; on failure writes the step's line,
/// "{step}: {os error}" or, naming the file unless the step does,
/// "{step}: {path}: {what is malformed}".
std::optional<std::vector<std::uint8_t>> read_patch(std::string_view path, std::string_view step,
                                                    bool step_names_path, std::FILE* err) {
  auto bytes = patch::read_file(path);
  if (!bytes) {
    // A read failure never adds the path here; only the malformed case below does, and only when
    // the step lacks it.
    line(err, "{}: {}", step, bytes.error().message());
    return std::nullopt;
  }
  if (auto parsed = changeset::parse(*bytes); !parsed) {
    // combine passes a step such as "read a.kpatch", which would otherwise show the path twice.
    // The other tools pass "read patch" or "read input" and get the path added after it.
    if (step_names_path) {
      line(err, "{}: {}", step, parsed.error());
    } else {
      line(err, "{}: {}: {}", step, shown(path), parsed.error());
    }
    return std::nullopt;
  }
  // The vector is moved out of the result, as returning *bytes alone would copy the whole patch.
  return std::move(*bytes);
}

// The patch is read, checked and if asked inverted before the workbook is opened, so a bad patch
// never gets as far as the workbook. The commit comes after all recalculation, and each earlier
// failure returns without reaching it.
int run_apply(const PatchOp::Apply& op, std::FILE* out, std::FILE* err) {
  auto bytes = read_patch(op.patch, "read patch", false, err);
  if (!bytes) return 1;
  if (op.invert) {
    auto inverted = patch_cli::invert_bytes(*bytes);
    if (!inverted) {
      line(err, "invert: {}", inverted.error().message());
      return 1;
    }
    *bytes = std::move(*inverted);
  }
  auto store = Store::open(op.db);
  if (!store) {
    line(err, "open db: {}", store.error().message());
    return 1;
  }
  auto conflicts = store->apply_changeset(*bytes, op.on_conflict, err);
  if (!conflicts) {
    line(err, "apply: {}", conflicts.error().message());
    return 1;
  }
  // Listed after the patch is applied, so that the list reflects sheets the patch added or
  // removed. All the listed sheets are recalculated, not just those the patch names.
  auto sheets = store->list_sheets();
  if (!sheets) {
    line(err, "list sheets: {}", sheets.error().message());
    return 1;
  }
  for (const SheetMeta& sheet : *sheets) {
    if (auto done = store->recalculate(sheet.name); !done) {
      line(err, "recalculate {}: {}", shown(sheet.name), done.error().message());
      return 1;
    }
  }
  if (auto committed = store->commit(); !committed) {
    line(err, "commit: {}", committed.error().message());
    return 1;
  }
  // Conflicts are not a failure: the exit status is still 0, and the count in the result line
  // tells such a run from one without any.
  if (*conflicts == 0) {
    line(out, "applied {}", shown(op.patch));
  } else {
    line(out, "applied {} ({} conflict(s))", shown(op.patch), *conflicts);
  }
  return 0;
}

// The rendered lines are the whole output, so unlike the tools that write a file there is no
// closing result line.
int run_show(const PatchOp::Show& op, std::FILE* out, std::FILE* err) {
  auto bytes = read_patch(op.patch, "read patch", false, err);
  if (!bytes) return 1;
  if (auto rendered = patch_cli::render_changeset(*bytes, out); !rendered) {
    line(err, "show: {}", rendered.error().message());
    return 1;
  }
  return 0;
}

// The complete inverse is in memory before the output is touched, so a patch that cannot be
// inverted leaves the output path alone.
int run_invert(const PatchOp::Invert& op, std::FILE* out, std::FILE* err) {
  auto bytes = read_patch(op.input, "read input", false, err);
  if (!bytes) return 1;
  auto inverted = patch_cli::invert_bytes(*bytes);
  if (!inverted) {
    line(err, "invert: {}", inverted.error().message());
    return 1;
  }
  if (auto written = patch_cli::atomic_write(op.output, *inverted); !written) {
    line(err, "write output: {}", written.error().message());
    return 1;
  }
  line(out, "wrote {}", shown(op.output));
  return 0;
}

/// The write buffer of combine's output file.
struct BufferedSink {
  static constexpr std::size_t kCapacity = 8192;

  // Borrowed, not owned. It has to be set before the first flush of pending bytes and must outlive
  // the sink's use.
  patch::TempFile* file = nullptr;
  std::array<std::uint8_t, kCapacity> buffer{};
  // The bytes waiting at the front of the buffer. write() flushes as soon as the buffer is full,
  // so between calls this stays below kCapacity and there is always room for at least one byte.
  std::size_t used = 0;
  // Keeps the operating system's error, since the callback can only hand SQLite a result code. It
  // is never cleared.
  std::error_code error;

  bool flush() {
    // With nothing pending this answers true even if an earlier write failed, so a caller must
    // look at error as well.
    if (used == 0) return true;
    auto written = file->write({buffer.data(), used});
    // Reset even when the write failed: the bytes are dropped and not tried again.
    used = 0;
    if (!written) error = written.error();
    return !error;
  }

  // The output callback for SQLite's streaming call, where self is the sink. With 8000 bytes
  // pending and 500 arriving, 192 fill the buffer and are flushed, and the remaining 308 wait at
  // its start.
  static int write(void* self, const void* data, int n) {
    auto& sink = *static_cast<BufferedSink*>(self);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t left = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (left > 0) {
      const std::size_t room = std::min(left, kCapacity - sink.used);
      std::copy_n(bytes, room, sink.buffer.begin() + static_cast<std::ptrdiff_t>(sink.used));
      sink.used += room;
      bytes += room;
      left -= room;
      // A nonzero answer makes SQLite stop streaming; the actual cause is left in sink.error.
      if (sink.used == kCapacity && !sink.flush()) return SQLITE_IOERR_WRITE;
    }
    return SQLITE_OK;
  }
};

/// Steps 4 and 5 of combine: the merged changeset through a second change
/// group into the output file, which is not synced.
std::expected<void, StoreError> write_combined(std::string_view output,
                                               std::span<const std::uint8_t> combined) {
  auto file = patch::TempFile::create(output);
  if (!file) return std::unexpected(StoreError::Io{file.error()});
  auto group = changeset::ChangeGroup::create();
  if (!group) return std::unexpected(group.error());
  if (auto added = group->add(combined); !added) return std::unexpected(added.error());
  // The sink carries its 8 KiB buffer inside itself, so it is kept on the heap. It is declared
  // after file and thus destroyed before the file it points to.
  auto sink = std::make_unique<BufferedSink>();
  sink->file = &*file;
  auto streamed = group->output_stream(&BufferedSink::write, sink.get());
  // Checked before the stream's own result: a failed write makes the stream fail too, but only
  // this error says what the operating system objected to.
  if (sink->error) return std::unexpected(StoreError::Io{sink->error});
  if (!streamed) return std::unexpected(streamed.error());
  // Up to 8191 bytes can still be waiting when the stream ends, so the flush must come before
  // commit() or the output would lack its end.
  if (!sink->flush()) return std::unexpected(StoreError::Io{sink->error});
  if (auto moved = file->commit(); !moved) return std::unexpected(StoreError::Io{moved.error()});
  return {};
}

// Reads and adds the patches in the order given, and that order matters: a row inserted by the
// first patch and deleted by the second drops out of the result. The output file is not created
// until all of them have merged.
int run_combine(const PatchOp::Combine& op, std::FILE* out, std::FILE* err) {
  auto group = changeset::ChangeGroup::create();
  if (!group) {
    line(err, "changegroup: {}", group.error().message);
    return 1;
  }
  for (const std::string& path : op.patches) {
    // The step already names the path, hence the true that keeps read_patch from adding it again.
    auto bytes = read_patch(path, fmt::format("read {}", shown(path)), true, err);
    if (!bytes) return 1;
    if (auto added = group->add_stream(*bytes); !added) {
      line(err, "add {} to changegroup: {}", shown(path), added.error().message);
      return 1;
    }
  }
  auto combined = group->output();
  if (!combined) {
    line(err, "combine: {}", combined.error().message);
    return 1;
  }
  if (auto written = write_combined(op.output, combined->view()); !written) {
    line(err, "write output: {}", written.error().message());
    return 1;
  }
  line(out, "wrote {}", shown(op.output));
  return 0;
}

/// The operating system's error for a path that cannot be looked at; opening
/// a missing workbook or attaching one would create it.
std::optional<std::error_code> missing(std::string_view path) {
  struct stat info {};
  // Any failure of stat counts, not just an absent file; a directory that may not be searched is
  // reported the same way.
  if (::stat(std::string(path).c_str(), &info) == 0) return std::nullopt;
  return std::error_code(errno, std::generic_category());
}

// The store is opened on the TO workbook with FROM attached as its base, so the patch written
// leads from FROM to TO. Both paths are checked before either one is opened.
int run_diff(const PatchOp::Diff& op, std::FILE* out, std::FILE* err) {
  if (auto error = missing(op.to)) {
    line(err, "open {}: {}", shown(op.to), StoreError(StoreError::Io{*error}).message());
    return 1;
  }
  if (auto error = missing(op.from)) {
    line(err, "attach {} as base: {}", shown(op.from), error->message());
    return 1;
  }
  auto store = Store::open(op.to);
  if (!store) {
    line(err, "open {}: {}", shown(op.to), store.error().message());
    return 1;
  }
  auto diff = store->diff_from(op.from);
  if (!diff) {
    // The step recorded in the error picks the prefix, so the line names the stage that failed.
    switch (diff.error().step) {
      case DiffError::Step::Attach:
        line(err, "attach {} as base: {}", shown(op.from), diff.error().message);
        break;
      case DiffError::Step::Session:
        line(err, "session: {}", diff.error().message);
        break;
      case DiffError::Step::Stream:
        line(err, "changeset_strm: {}", diff.error().message);
        break;
    }
    return 1;
  }
  // All failed tables are reported before giving up, so one run shows every one of them.
  for (const TableDiffFailure& failed : diff->failed_tables) {
    line(err, "diff {}: {}", failed.table, failed.message);
  }
  // A patch missing a table's differences would pass for the whole difference.
  if (!diff->failed_tables.empty()) return 1;
  if (auto written = patch_cli::atomic_write(op.output, diff->bytes); !written) {
    line(err, "write output: {}", written.error().message());
    return 1;
  }
  line(out, "wrote {}", shown(op.output));
  return 0;
}

// Any other name, the empty one included, means Omit. The parser already limits typed values to
// the three names, so this fallback serves "omit" and an option that was not given.
ConflictPolicy policy_named(std::string_view name) {
  if (name == "replace") return ConflictPolicy::Replace;
  if (name == "abort") return ConflictPolicy::Abort;
  return ConflictPolicy::Omit;
}

// The pointer is null if define() never ran for these arguments, in which case nothing was chosen.
bool chosen(const CLI::App* command) {
  return command != nullptr && command->parsed();
}

}  // namespace

ValueDescription ValueDescription::of(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return {Integer{sqlite3_value_int64(value)}};
    case SQLITE_FLOAT:
      return {Real{sqlite3_value_double(value)}};
    case SQLITE_TEXT: {
      // The text must be fetched before its size: sqlite3_value_text may convert the value to
      // UTF-8, and sqlite3_value_bytes then gives the length of that form. SQLite can answer null
      // when memory runs out, which becomes an empty text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      return {Text{text != nullptr ? changeset::lossy_utf8({text, size}) : std::string()}};
    }
    case SQLITE_BLOB:
      // Only the size is kept, as the contents are never shown.
      return {Blob{static_cast<std::uint64_t>(sqlite3_value_bytes(value))}};
    default:
      return {Null{}};
  }
}

std::string ValueDescription::text() const {
  struct Visitor {
    std::string operator()(const Null&) const { return "NULL"; }
    std::string operator()(const Integer& v) const { return fmt::format("{}", v.value); }
    std::string operator()(const Real& v) const {
      return korel_core::types::format_number(v.value);
    }
    // The quotation marks keep types apart: the text NULL prints as "NULL" in quotes and the SQL
    // value without them.
    std::string operator()(const Text& v) const { return escape(v.value, true); }
    std::string operator()(const Blob& v) const { return fmt::format("<blob {}B>", v.size); }
  };
  return std::visit(Visitor{}, value);
}

// The parser admits at most one operation, so the order of these checks does not matter. Apply is
// copied because its conflict policy arrives as text in a separate field and has to be converted
// first.
std::optional<PatchOp> PatchArgs::op() const {
  if (chosen(apply_command)) {
    PatchOp::Apply chosen_apply = apply;
    chosen_apply.on_conflict = policy_named(on_conflict);
    return PatchOp{chosen_apply};
  }
  if (chosen(show_command)) return PatchOp{show};
  if (chosen(invert_command)) return PatchOp{invert};
  if (chosen(combine_command)) return PatchOp{combine};
  if (chosen(diff_command)) return PatchOp{diff};
  return std::nullopt;
}

namespace patch_cli {

// The options are bound to the fields of args by reference and the command pointers are stored
// there for op(). So args must stay in place until parsing is over, and root must live as long as
// op() may be called.
void define(CLI::App& root, PatchArgs& args) {
  CLI::App* patch =
      root.add_subcommand("patch", "Work with `.kpatch` files: apply, show, invert, combine");
  // Without an operation the parser shows the help of `patch` itself and the
  // usage status; a RuntimeError carries that status without a message.
  patch->require_subcommand(0, 1);
  patch->callback([patch, parent = &root] {
    if (!patch->get_subcommands().empty()) return;
    std::fputs(patch->help(parent->get_name()).c_str(), stderr);
    // The same status 2 that dispatch() answers when no operation is given; a tool that ran and
    // failed answers 1.
    throw CLI::RuntimeError(2);
  });
  args.patch_command = patch;

  CLI::App* apply =
      patch->add_subcommand("apply", "Apply a patch to a workbook, recalculate, and commit");
  // Positional arguments are filled in the order they are added, so swapping these two lines would
  // swap their meaning on the command line.
  apply->add_option("DB", args.apply.db)->required();
  apply->add_option("PATCH", args.apply.patch)->required();
  apply->add_flag("--invert", args.apply.invert, "Apply the inverse of the patch instead");
  // The name is stored as text and becomes a policy in PatchArgs::op(). default_str only sets what
  // the help shows; it does not assign the field.
  apply
      ->add_option("--on-conflict", args.on_conflict,
                   "What to do when an incoming change conflicts with a row already present in "
                   "the destination")
      ->type_name("ON_CONFLICT")
      ->check(CLI::IsMember({"omit", "replace", "abort"}))
      ->default_str("omit");
  args.apply_command = apply;

  CLI::App* show =
      patch->add_subcommand("show", "Print a human-readable diff (Sheet1!A1: foo → bar)");
  show->add_option("PATCH", args.show.patch)->required();
  args.show_command = show;

  CLI::App* invert =
      patch->add_subcommand("invert", "Write the inverse of `<input>` to `<output>`");
  invert->add_option("INPUT", args.invert.input)->required();
  invert->add_option("OUTPUT", args.invert.output)->required();
  args.invert_command = invert;

  CLI::App* combine = patch->add_subcommand(
      "combine", "Concatenate patches in order via SQLite's changegroup module");
  combine->add_option("OUTPUT", args.combine.output)->required();
  // One or more patches, with no upper limit. An open-ended list has to come last, which is why
  // OUTPUT precedes it, unlike in the other commands.
  combine->add_option("PATCHES", args.combine.patches)->required()->expected(1, -1);
  args.combine_command = combine;

  CLI::App* diff =
      patch->add_subcommand("diff", "Derive a patch from the diff between two workbooks");
  diff->add_option("FROM", args.diff.from)->required();
  diff->add_option("TO", args.diff.to)->required();
  diff->add_option("OUTPUT", args.diff.output)->required();
  args.diff_command = diff;
}

// One overload per operation, so a new alternative in PatchOp does not compile until it is handled
// here.
int dispatch(const PatchOp& op, std::FILE* out, std::FILE* err) {
  struct Visitor {
    std::FILE* out;
    std::FILE* err;
    int operator()(const PatchOp::Apply& o) const { return run_apply(o, out, err); }
    int operator()(const PatchOp::Show& o) const { return run_show(o, out, err); }
    int operator()(const PatchOp::Invert& o) const { return run_invert(o, out, err); }
    int operator()(const PatchOp::Combine& o) const { return run_combine(o, out, err); }
    int operator()(const PatchOp::Diff& o) const { return run_diff(o, out, err); }
  };
  return std::visit(Visitor{out, err}, op.op);
}

int dispatch(const PatchArgs& args, std::FILE* out, std::FILE* err) {
  const auto op = args.op();
  if (!op) {
    line(err, "patch: one of apply, show, invert, combine or diff is required");
    return 2;
  }
  return dispatch(*op, out, err);
}

// The order matters: the data is written and synced before commit(), so that a crash right after
// it does not leave the target with unfinished contents. Any failure returns before the commit.
std::expected<void, std::error_code> atomic_write(std::string_view target,
                                                  std::span<const std::uint8_t> bytes) {
  auto file = patch::TempFile::create(target);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  return file->commit();
}

std::expected<std::vector<std::uint8_t>, StoreError> invert_bytes(
    std::span<const std::uint8_t> bytes) {
  if (auto parsed = changeset::parse(bytes); !parsed) {
    return std::unexpected(sqlite::Error{SQLITE_CORRUPT, parsed.error()});
  }
  // Reader and collector serve as the contexts of the two callbacks: SQLite pulls input from
  // offset 0 of bytes and pushes the inverse into collector.bytes. Both must outlive the call.
  changeset::Reader reader{bytes, 0};
  changeset::Collector collector;
  const int rc = sqlite3changeset_invert_strm(&changeset::Reader::read, &reader,
                                              &changeset::Collector::write, &collector);
  if (rc != SQLITE_OK) return std::unexpected(changeset::error_of(rc));
  return std::move(collector.bytes);
}

std::expected<void, StoreError> render_changeset(std::span<const std::uint8_t> bytes,
                                                 std::FILE* out) {
  // Held for the whole rendering, so no other thread's output can land between the lines of one
  // changeset.
  const StreamLock lock(out);
  std::error_code error;
  const auto emit = [&](std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size()) return true;
    // A short write need not set errno, and a zero code would read as success, so EIO stands in
    // for it.
    error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return false;
  };
  auto rendered = render(bytes, emit, error);
  // The stream buffers, so a full disk may only show up here. Without this check the tool could
  // report success for output that was never written.
  if (rendered && std::fflush(out) != 0) {
    return std::unexpected(
        StoreError::Io{std::error_code(errno != 0 ? errno : EIO, std::generic_category())});
  }
  return rendered;
}

// Appends to out without clearing it. Appending never reports failure, so render has no occasion
// to read no_error.
std::expected<void, StoreError> render_changeset(std::span<const std::uint8_t> bytes,
                                                 std::string& out) {
  const std::error_code no_error;
  return render(
      bytes,
      [&](std::string_view text) {
        out.append(text);
        return true;
      },
      no_error);
}

}  // namespace patch_cli
}  // namespace tabrin
