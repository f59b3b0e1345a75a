// Changesets as bytes: our own reader of the changeset format, which every
// patch passes before SQLite sees it, the check that a changeset fits the
// workbook it is applied to, and the RAII owners of what the session,
// changeset and changegroup interfaces hand out.
//
// The reader exists because SQLite trusts changeset bytes: a changeset cut
// inside a table header makes its iterator loop forever, and one cut inside a
// record makes it read past the end of the buffer. Patch files come from
// outside, so they are walked completely here first and refused when
// malformed.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sqlite.hpp"
#include "text/utf8.hpp"

namespace tabrin::store::changeset {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// Value type bytes of the changeset format.
enum class ValueType : std::uint8_t {
  Undefined = 0,
  Integer = 1,
  Real = 2,
  Text = 3,
  Blob = 4,
  Null = 5,
};

/// One value of a record as it stands in the bytes; `bytes` points into the
/// changeset for text and blob values.
struct Value {
  ValueType type = ValueType::Undefined;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;
};

/// One table header: the table name and its primary-key byte per column
/// (0 outside the key, else the column's 1-based position in the key).
struct TableHeader {
  std::string name;
  std::vector<std::uint8_t> pk;
};

/// One change, of the table `tables[table]` of its Parsed. `old_values` is
/// empty for an INSERT and `new_values` for a DELETE; otherwise each has one
/// entry per column of the table.
struct Change {
  std::size_t table = 0;
  int op = 0;  // SQLITE_INSERT, SQLITE_DELETE or SQLITE_UPDATE
  bool indirect = false;
  std::vector<Value> old_values;
  std::vector<Value> new_values;
};

/// A whole changeset read by parse(); values borrow from the bytes parsed.
/// `tables` holds each table once, in the order they first appear, under its
/// first header's name: a table's header may come again (changesets joined
/// end to end), and its name is read without ASCII case, as SQLite does.
struct Parsed {
  std::vector<TableHeader> tables;
  std::vector<Change> changes;
};

/// Reads every byte of a changeset. Fails, with a text saying what is wrong
/// and at which byte offset, for anything SQLite's own changeset writer does
/// not produce: patchsets, cut or overlong headers and records, unknown
/// operation, flag or value bytes, and undefined values where a change needs
/// one (every column of an INSERT or DELETE, the key of an UPDATE), and one
/// table under two shapes. Refuses a changeset that names more tables than a
/// workbook has at the first one too many. Time and memory grow in step with
/// the bytes, however many headers they hold.
std::expected<Parsed, std::string> parse(ByteView bytes);

/// A changeset that parse() accepted, with the bytes its reading borrows
/// from, so a caller that checked a patch hands it on without reading it
/// again. Moving keeps the views valid: a moved vector keeps its buffer.
class Checked {
 public:
  /// parse() of `bytes`, its error when they are malformed.
  static std::expected<Checked, std::string> read(Bytes bytes);
  Checked(Checked&&) noexcept = default;
  Checked& operator=(Checked&&) noexcept = default;
  Checked(const Checked&) = delete;
  Checked& operator=(const Checked&) = delete;

  ByteView bytes() const { return bytes_; }
  const Parsed& parsed() const { return parsed_; }
  /// The bytes, for a caller that needs them alone; the reading goes.
  Bytes release() && { return std::move(bytes_); }

 private:
  Checked() = default;
  Bytes bytes_;
  Parsed parsed_;
};

/// Fails with SQLITE_SCHEMA unless every table of the changeset exists in the
/// database "main" with the same number of columns and the same primary key;
/// SQLite's apply would otherwise skip such changes without saying so.
sqlite::Result<void> check_schema(sqlite::Connection& conn, const Parsed& parsed);

/// The error of a session, changeset or changegroup call: those leave the
/// connection's message untouched, so the text comes from the result code.
sqlite::Error error_of(int rc);

/// Input callback for the *_strm functions: hands out the bytes of a span.
struct Reader {
  ByteView data;
  std::size_t pos = 0;
  static int read(void* self, void* out, int* n);
};

/// Output callback for the *_strm functions: appends to a byte vector.
struct Collector {
  Bytes bytes;
  static int write(void* self, const void* data, int n);
};

/// A buffer allocated by SQLite (sqlite3_free when dropped).
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { sqlite3_free(data_); }

  /// The out-parameters of a call that allocates; fill them, then read view().
  int* size_out() { return &size_; }
  void** data_out() { return &data_; }
  ByteView view() const {
    return {static_cast<const std::uint8_t*>(data_), static_cast<std::size_t>(size_)};
  }

 private:
  void* data_ = nullptr;
  int size_ = 0;
};

/// A changeset iterator, finalized when dropped.
class Iterator {
 public:
  /// A streaming iterator over `bytes`, which must outlive it.
  static sqlite::Result<Iterator> start(ByteView bytes);
  Iterator(Iterator&& other) noexcept
      : iter_(std::exchange(other.iter_, nullptr)), reader_(std::move(other.reader_)) {}
  Iterator& operator=(Iterator&&) = delete;
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;
  ~Iterator();

  /// True when a change is ready, false at the end.
  sqlite::Result<bool> next();
  sqlite3_changeset_iter* handle() const { return iter_; }

 private:
  Iterator() = default;
  sqlite3_changeset_iter* iter_ = nullptr;
  // Boxed: SQLite keeps a pointer to the reader for the iterator's life.
  std::unique_ptr<Reader> reader_;
};

/// A changegroup, deleted when dropped.
class ChangeGroup {
 public:
  static sqlite::Result<ChangeGroup> create();
  ChangeGroup(ChangeGroup&& other) noexcept : group_(std::exchange(other.group_, nullptr)) {}
  ChangeGroup& operator=(ChangeGroup&&) = delete;
  ChangeGroup(const ChangeGroup&) = delete;
  ChangeGroup& operator=(const ChangeGroup&) = delete;
  ~ChangeGroup();

  /// Merges a changeset, read as a stream.
  sqlite::Result<void> add_stream(ByteView bytes);
  /// Merges a changeset held in memory.
  sqlite::Result<void> add(ByteView bytes);
  /// The merged changeset in one buffer.
  sqlite::Result<Buffer> output();
  /// The merged changeset streamed to `write(context, data, n)`.
  sqlite::Result<void> output_stream(int (*write)(void*, const void*, int), void* context);

 private:
  ChangeGroup() = default;
  sqlite3_changegroup* group_ = nullptr;
};

}  // namespace tabrin::store::changeset
