// Changeset rendering and inversion, shared by the patch tools and the
// editor's patch view. Every change becomes one line; texts from a patch
// (table and sheet names, cell texts) are written with their control
// characters escaped, so a patch cannot drive the terminal its lines are
// shown on. Bytes are checked by changeset::parse before SQLite sees them.
#include "store/patch_render.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <functional>
#include <korel_core/a1.hpp>
#include <korel_core/types.hpp>
#include <limits>

#include "store/changeset.hpp"
#include "store/schema.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace tabrin::store {
namespace patch {
namespace {

using OptionalValue = std::optional<ValueDescription>;

/// One change as read from the iterator, one entry per column in each list.
struct ChangeView {
  // Points into memory the changeset iterator owns, so a view must be used up before the iterator
  // advances; render builds a new one for each change.
  std::string_view table;
  int op = 0;
  // An empty entry means the change carries no value for that column on this side. An SQL NULL is
  // a present entry holding ValueDescription::Null, and shows as "NULL".
  std::vector<OptionalValue> old_values;
  std::vector<OptionalValue> new_values;

  // An index past the end reads as no value, so the line builders can ask for a fixed column
  // without checking the list's size first.
  const OptionalValue& old_at(std::size_t k) const {
    return k < old_values.size() ? old_values[k] : none();
  }
  const OptionalValue& new_at(std::size_t k) const {
    return k < new_values.size() ? new_values[k] : none();
  }
  /// The new value where there is one, else the old.
  const OptionalValue& taken(std::size_t k) const { return new_at(k) ? new_at(k) : old_at(k); }

  // The accessors return references, so the empty value they fall back on must outlive the call;
  // one static object serves them all.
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

// Column 0 holds the sheet name in the tables line_of sends here. An UPDATE carries its unchanged
// key columns only among the old values, which is why this goes through taken. A text is escaped
// but not quoted; a value of another type appears as its description.
std::string sheet_of(const ChangeView& change) {
  const OptionalValue& value = change.taken(0);
  if (!value) return "?";
  if (const auto* text = std::get_if<ValueDescription::Text>(&value->value)) {
    return text::escaped_hazards(text->value);
  }
  return value->text();
}

/// A non-negative integer value, or none.
std::optional<std::uint64_t> index_of(const OptionalValue& value) {
  if (!value) return std::nullopt;
  const auto* integer = std::get_if<ValueDescription::Integer>(&value->value);
  // A negative number must stop here: cast to unsigned, -1 would become the largest 64-bit value,
  // and the callers' + 1 would wrap it to 0.
  if (integer == nullptr || integer->value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(integer->value);
}

// Reads columns 0 to 3 as sheet, row, column and shown value. Stored positions count from 0 and
// labels from 1, so row 2, column 1 on Sheet1 gives "Sheet1!B3". If either index is unusable, the
// label becomes "Sheet1!?" and the rest of the line is still written.
std::string cell_line(const ChangeView& change, std::string_view suffix) {
  const std::string sheet = sheet_of(change);
  const auto row = index_of(change.taken(1));
  const auto col = index_of(change.taken(2));
  const std::string label =
      row && col ? fmt::format("{}!{}{}", sheet, korel_core::a1::column_letters(*col + 1), *row + 1)
                 : fmt::format("{}!?", sheet);
  // In an UPDATE, a column that did not change has no value on either side, so both of these can
  // be empty.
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
  if (change.op == SQLITE_UPDATE && before) {
    return fmt::format("{}{}: {} \u2192", label, suffix, before->text());
  }
  if (change.op == SQLITE_UPDATE && after) {
    return fmt::format("{}{}: \u2192 {}", label, suffix, after->text());
  }
  // Reached, for instance, by an UPDATE that touched only columns other than 3: the line then
  // names the cell and the operation, as in "Sheet1!B3: (UPDATE)".
  return fmt::format("{}{}: ({})", label, suffix, op_name(change.op));
}

// The key here is sheet and column, so the shown value sits in column 2, not 3 as in cell_line. A
// stored column 2 on Sheet1 is labelled "Sheet1!C".
std::string width_line(const ChangeView& change) {
  const std::string sheet = sheet_of(change);
  const auto col = index_of(change.taken(1));
  const std::string letters = korel_core::a1::column_letters(col ? *col + 1 : 1);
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
  // Unlike cell_line, an UPDATE with a value on only one side also ends here.
  return fmt::format("{}!{} [width]: ({})", sheet, letters, op_name(change.op));
}

std::string line_of(const ChangeView& change) {
  if (change.table == "sheet")
    return fmt::format("{} sheet: {}", op_name(change.op), sheet_of(change));
  if (change.table == "cell") return cell_line(change, "");
  if (change.table == "cell_format") return cell_line(change, " [format]");
  if (change.table == "column_meta") return width_line(change);
  // Nothing is known about the columns of any other table, so its line gives only the operation
  // and the table's name, which comes from the patch and needs escaping.
  return fmt::format("{} {}", op_name(change.op), text::escaped_hazards(change.table));
}

// The getter is sqlite3changeset_old or sqlite3changeset_new. A failed call and a column without a
// value both come back as none. The value belongs to the iterator, so it is turned into a
// description of its own straight away.
OptionalValue read_value(int (*getter)(sqlite3_changeset_iter*, int, sqlite3_value**),
                         sqlite3_changeset_iter* it, int column) {
  sqlite3_value* value = nullptr;
  if (getter(it, column, &value) != SQLITE_OK || value == nullptr) return std::nullopt;
  return ValueDescription::of(value);
}

/// A change to a workbook table with another number of columns would be
/// shown by the wrong columns; such a patch is refused whole, as apply
/// refuses it, before any line is written. Tables the workbook lacks have no
/// columns to mistake and keep their line.
std::expected<void, StoreError> check_shapes(const changeset::Parsed& parsed) {
  for (const changeset::TableHeader& header : parsed.tables) {
    for (const schema::TableShape& shape : schema::kTableShapes) {
      // The header's pk list has one entry per column, so its size is the patch's column count for
      // the table.
      if (header.name != shape.name || header.pk.size() == shape.columns) continue;
      return std::unexpected(sqlite::Error{
          SQLITE_CORRUPT, fmt::format("the patch has {} columns for table {}, the workbook {}",
                                      header.pk.size(), text::quoted(header.name), shape.columns)});
    }
  }
  return {};
}

/// Renders into `emit`, which answers false after a failed write and leaves
/// its error in `write_error`.
std::expected<void, StoreError> render(std::span<const std::uint8_t> bytes,
                                       const std::function<bool(std::string_view)>& emit,
                                       const std::error_code& write_error) {
  auto parsed = changeset::parse(bytes);
  if (!parsed) return std::unexpected(sqlite::Error{SQLITE_CORRUPT, parsed.error()});
  // Both checks cover the whole changeset before the loop emits anything, so a patch refused by
  // them leaves the output untouched.
  if (auto shaped = check_shapes(*parsed); !shaped) return shaped;
  auto it = changeset::Iterator::start(bytes);
  if (!it) return std::unexpected(it.error());
  for (;;) {
    auto more = it->next();
    if (!more) return std::unexpected(more.error());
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
    const auto n = static_cast<std::size_t>(columns > 0 ? columns : 0);
    change.old_values.resize(n);
    change.new_values.resize(n);
    for (int k = 0; k < columns; ++k) {
      // An INSERT has no old row and a DELETE no new one; SQLite answers a request for the missing
      // side with a misuse error, so it is not asked.
      if (op != SQLITE_INSERT)
        change.old_values[k] = read_value(&sqlite3changeset_old, it->handle(), k);
      if (op != SQLITE_DELETE)
        change.new_values[k] = read_value(&sqlite3changeset_new, it->handle(), k);
    }
    const std::string line = line_of(change) + "\n";
    // The reference is read only after emit has answered false, by which time the caller's emit
    // has stored its error there.
    if (!emit(line)) return std::unexpected(StoreError::Io{write_error});
  }
}

/// Locks a stdio stream for the life of the object.
class StreamLock {
 public:
  // A stdio lock is recursive within a thread, so fwrite and fflush can take it again while this
  // object holds it.
  explicit StreamLock(std::FILE* stream) : stream_(stream) { flockfile(stream_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;
  ~StreamLock() { funlockfile(stream_); }

 private:
  std::FILE* stream_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, StoreError> invert_bytes(
    std::span<const std::uint8_t> bytes) {
  // The parsed form is dropped; only the verdict matters, and the inversion below reads the raw
  // bytes again.
  if (auto parsed = changeset::parse(bytes); !parsed) {
    return std::unexpected(sqlite::Error{SQLITE_CORRUPT, parsed.error()});
  }
  changeset::Reader reader{bytes, 0};
  changeset::Collector collector;
  // SQLite pulls its input through the reader and pushes the inverse into the collector piece by
  // piece, so no SQLite-allocated buffer has to be freed here.
  const int rc = sqlite3changeset_invert_strm(&changeset::Reader::read, &reader,
                                              &changeset::Collector::write, &collector);
  if (rc != SQLITE_OK) return std::unexpected(changeset::error_of(rc));
  // A member of a local is not moved implicitly on return; without std::move the whole buffer
  // would be copied.
  return std::move(collector.bytes);
}

std::expected<void, StoreError> render_changeset(std::span<const std::uint8_t> bytes,
                                                 std::FILE* out) {
  // Held until after the flush, so output from other threads cannot land between the lines of one
  // changeset.
  const StreamLock lock(out);
  std::error_code error;
  const auto emit = [&](std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size()) return true;
    // If errno is 0, EIO stands in, because an error code of 0 would read as success.
    error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return false;
  };
  auto rendered = render(bytes, emit, error);
  // Buffered lines may only fail to reach the file now, so a successful render still depends on
  // the flush. After a failed render the flush is skipped and the first error is returned.
  if (rendered && std::fflush(out) != 0) {
    return std::unexpected(
        StoreError::Io{std::error_code(errno != 0 ? errno : EIO, std::generic_category())});
  }
  return rendered;
}

std::expected<void, StoreError> render_changeset(std::span<const std::uint8_t> bytes,
                                                 std::string& out) {
  // Only fills render's parameter: the emit below always answers true, so this is never read.
  const std::error_code no_error;
  return render(
      bytes,
      [&](std::string_view text) {
        out.append(text);
        return true;
      },
      no_error);
}

}  // namespace patch

ValueDescription ValueDescription::of(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return {Integer{sqlite3_value_int64(value)}};
    case SQLITE_FLOAT:
      return {Real{sqlite3_value_double(value)}};
    case SQLITE_TEXT: {
      // The text is fetched before its size because fetching may convert the value to UTF-8, and
      // sqlite3_value_bytes then counts the converted bytes. A null pointer becomes an empty
      // string.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      return {Text{text != nullptr ? text::lossy_utf8({text, size}) : std::string()}};
    }
    case SQLITE_BLOB:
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
    // Quoting happens here and not in of, so the stored Text stays unescaped; sheet_of relies on
    // that to escape a name without quotes.
    std::string operator()(const Text& v) const { return text::quoted(v.value); }
    std::string operator()(const Blob& v) const { return fmt::format("<blob {}B>", v.size); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace tabrin::store
