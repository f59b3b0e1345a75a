// The changeset reader, the schema check and the RAII owners declared in
// changeset.hpp. The reader follows the format SQLite's session module writes
// (sqlite3session.h describes it): a table header ('T', a varint column
// count, one primary-key byte per column, the nul-terminated table name),
// then records of an operation byte, an indirect byte and one or two rows of
// typed values. Every length is checked against the bytes that remain before
// it is used.
#include "store/changeset.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include "store/errors.hpp"
#include "store/schema.hpp"
#include "text/ascii.hpp"
#include "text/display.hpp"

namespace tabrin::store::changeset {
namespace {

/// SQLite refuses more columns than this in a table header as corrupt.
constexpr std::uint64_t kMaxColumns = 65536;

/// A changeset naming more tables than a workbook has cannot fit one: it is
/// refused at its first table too many, without reading on.
constexpr std::size_t kMaxTables = schema::kTableShapes.size();

// A single forward pass with one cursor, pos_, over bytes it does not own. run() loops over table
// headers and records, and record() reads its rows through row() and value(). Helpers advance pos_
// as they consume, and the first error ends the walk with nothing of the partial result returned.
// Errors print pos_, so a helper that has read past the offending byte sets pos_ back before
// failing.
class Walker {
 public:
  explicit Walker(ByteView bytes) : bytes_(bytes) {}

  std::expected<Parsed, std::string> run() {
    Parsed parsed;
    // Each table's place in parsed.tables by its name without case, as
    // SQLite reads it: a concatenation of changesets repeats a header for
    // every part, and each is looked up, never compared with all before it.
    std::unordered_map<std::string, std::size_t> places;
    // Index of the table that the following records belong to; it is empty until a header is read,
    // so a record that comes first is refused.
    std::optional<std::size_t> current;
    while (pos_ < bytes_.size()) {
      const std::uint8_t lead = bytes_[pos_];
      if (lead == 'T') {
        const std::size_t at = pos_;
        auto header = table_header();
        if (!header) return std::unexpected(header.error());
        // The size passed here is the index the header takes if it is pushed below. For a name
        // seen before, try_emplace leaves the old index in place.
        const auto [place, added] =
            places.try_emplace(text::ascii_lower(header->name), parsed.tables.size());
        if (added) {
          if (parsed.tables.size() == kMaxTables) {
            // Back to the header's 'T', since table_header() has already moved past the whole
            // header.
            pos_ = at;
            return std::unexpected(
                fmt::format("the patch names more tables than a workbook has ({}): {} at byte {}",
                            kMaxTables, text::quoted(header->name), pos_));
          }
          parsed.tables.push_back(std::move(*header));
        } else if (parsed.tables[place->second].pk != header->pk) {
          // SQLite's changegroup refuses one table under two shapes; refuse
          // it here, where every patch is read.
          pos_ = at;
          return fail(fmt::format("table {} again with another shape", header->name));
        }
        // After a repeated header this is the index of the first one, so changes from every part
        // of a concatenation refer to one entry in parsed.tables.
        current = place->second;
        continue;
      }
      // 'P' (80) and 'T' (84) cannot be mistaken for a record, whose first byte is 18 (insert), 9
      // (delete) or 23 (update).
      if (lead == 'P') return fail("a patchset, not a changeset,");
      if (!current) return fail("no table header before the first change");
      auto change = record(*current, parsed.tables[*current]);
      if (!change) return std::unexpected(change.error());
      parsed.changes.push_back(std::move(*change));
    }
    return parsed;
  }

 private:
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(fmt::format("malformed changeset: {} at byte {}", what, pos_));
  }

  // Relies on pos_ never passing the end; the subtraction is unsigned and would wrap to a huge
  // count otherwise. Hence each reader checks left() before it advances.
  std::size_t left() const { return bytes_.size() - pos_; }

  /// SQLite's varint: seven bits a byte, high bit set on all but the last,
  /// and a ninth byte of eight bits.
  std::expected<std::uint64_t, std::string> varint(std::string_view what) {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      if (pos_ >= bytes_.size()) return fail(fmt::format("{} cut short", what));
      const std::uint8_t b = bytes_[pos_++];
      // Eight bytes of seven bits give 56, and the ninth adds all its eight, which fills the 64
      // exactly. A shorter case: 0x81 0x00 gives 1, then (1 << 7) | 0 = 128.
      if (i == 8) return (value << 8) | b;
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
    return value;
  }

  std::expected<TableHeader, std::string> table_header() {
    ++pos_;  // 'T'
    auto columns = varint("table header");
    if (!columns) return std::unexpected(columns.error());
    // Done on the 64-bit value, before the cast to size_t, and it also bounds the room row()
    // reserves for each row.
    if (*columns == 0 || *columns > kMaxColumns) {
      return fail(fmt::format("table header with {} columns", *columns));
    }
    const auto n = static_cast<std::size_t>(*columns);
    if (left() < n) return fail("table header cut short");
    TableHeader header;
    // The key bytes are kept as they stand, not reduced to yes or no, because check_schema
    // compares them with each column's position in the key.
    header.pk.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    const auto* start = bytes_.data() + pos_;
    // The search stops at the end of the input, so an unterminated name yields null instead of a
    // read beyond the buffer.
    const void* nul = std::memchr(start, 0, left());
    if (nul == nullptr) return fail("table name without its terminating nul");
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start);
    if (length == 0) return fail("empty table name");
    header.name.assign(reinterpret_cast<const char*>(start), length);
    // One more than the length, to step over the nul.
    pos_ += length + 1;
    return header;
  }

  // Reads one change for the table at index `table`. An INSERT carries only new values, a DELETE
  // only old ones, and an UPDATE the old row followed by the new one, so the two reads below must
  // stay in this order.
  std::expected<Change, std::string> record(std::size_t table, const TableHeader& header) {
    Change change;
    change.table = table;
    const std::size_t at = pos_;
    if (left() < 2) return fail("change cut short");
    change.op = bytes_[pos_++];
    const std::uint8_t indirect = bytes_[pos_++];
    if (change.op != SQLITE_INSERT && change.op != SQLITE_DELETE && change.op != SQLITE_UPDATE) {
      pos_ = at;
      return fail(fmt::format("unknown operation {}", change.op));
    }
    if (indirect > 1) {
      pos_ = at + 1;
      return fail(fmt::format("indirect flag {}", indirect));
    }
    change.indirect = indirect == 1;
    // Rows carry no count of their own: the header's column count alone says how many values to
    // read, so a record read under the wrong header would put the cursor out of step.
    const std::size_t n = header.pk.size();
    if (change.op != SQLITE_INSERT) {
      auto old_values = row(n);
      if (!old_values) return std::unexpected(old_values.error());
      change.old_values = std::move(*old_values);
    }
    if (change.op != SQLITE_DELETE) {
      auto new_values = row(n);
      if (!new_values) return std::unexpected(new_values.error());
      change.new_values = std::move(*new_values);
    }
    // Whole rows for INSERT and DELETE; an UPDATE needs the old key to find its row.
    for (std::size_t i = 0; i < n; ++i) {
      const bool needed = change.op == SQLITE_UPDATE ? header.pk[i] != 0 : true;
      // Picks the row that is present for the operation, so values[i] is in range: old_values is
      // filled for all but INSERT. In an UPDATE, a non-key column may be undefined in the old row.
      const auto& values = change.op == SQLITE_INSERT ? change.new_values : change.old_values;
      if (needed && values[i].type == ValueType::Undefined) {
        pos_ = at;
        return fail(fmt::format("change without a value for column {}", i));
      }
      // SQLite never records a null key, and its changegroup reads a null
      // key value as a length-prefixed one, past the end of the buffer.
      if (header.pk[i] != 0 && values[i].type == ValueType::Null) {
        pos_ = at;
        return fail(fmt::format("change with a null key in column {}", i));
      }
    }
    return change;
  }

  std::expected<std::vector<Value>, std::string> row(std::size_t columns) {
    std::vector<Value> values;
    values.reserve(columns);
    for (std::size_t i = 0; i < columns; ++i) {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      values.push_back(*v);
    }
    return values;
  }

  std::expected<Value, std::string> value() {
    if (left() < 1) return fail("record cut short");
    Value v;
    // Only looked at, not consumed, so that the error for an unknown type points at the type byte
    // itself.
    const std::uint8_t type = bytes_[pos_];
    switch (type) {
      case 0:
      case 5:
        ++pos_;
        // The byte is cast straight to ValueType, here and below, so the enumerators must keep the
        // numbers the format uses.
        v.type = static_cast<ValueType>(type);
        return v;
      case 1:
      case 2: {
        ++pos_;
        if (left() < 8) return fail("number cut short");
        std::uint64_t bits = 0;
        // Most significant byte first, whatever the host's order: bytes ending in 01 02 after six
        // zeros give 1 * 256 + 2 = 258.
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | bytes_[pos_++];
        v.type = static_cast<ValueType>(type);
        if (type == 1) {
          v.integer = static_cast<std::int64_t>(bits);
        } else {
          v.real = std::bit_cast<double>(bits);
        }
        return v;
      }
      case 3:
      case 4: {
        ++pos_;
        auto length = varint("value length");
        if (!length) return std::unexpected(length.error());
        // Compared as 64 bits before the cast below, so an enormous length cannot shrink into one
        // that seems to fit.
        if (*length > left()) return fail("text or blob cut short");
        const auto n = static_cast<std::size_t>(*length);
        v.type = static_cast<ValueType>(type);
        // A view into the input, not a copy: the bytes given to Walker must outlive it.
        v.bytes = std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return v;
      }
      default:
        return fail(fmt::format("unknown value type {}", type));
    }
  }

  ByteView bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<Parsed, std::string> parse(ByteView bytes) {
  return Walker(bytes).run();
}

// The bytes move into the result first and are parsed there, because value() makes views into the
// buffer it reads; that buffer then belongs to the same object as the parsed form. On a parse
// error both are dropped and only the message is returned.
std::expected<Checked, std::string> Checked::read(Bytes bytes) {
  Checked checked;
  checked.bytes_ = std::move(bytes);
  auto parsed = parse(checked.bytes_);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  checked.parsed_ = std::move(*parsed);
  return checked;
}

// Checks each table of the patch against the workbook: it must exist, have the same number of
// columns and the same primary key. One statement serves all tables, and the first mismatch ends
// the check with SQLITE_SCHEMA.
sqlite::Result<void> check_schema(sqlite::Connection& conn, const Parsed& parsed) {
  auto stmt = conn.prepare("SELECT pk FROM pragma_table_info(?1, 'main') ORDER BY cid");
  if (!stmt) return std::unexpected(stmt.error());
  for (const TableHeader& header : parsed.tables) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, as this one has
    // from the second table on.
    stmt->reset();
    if (auto bound = stmt->bind_text(1, header.name); !bound) return bound;
    std::vector<std::uint8_t> pk;
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const std::int64_t position = stmt->column_int64(0);
      // SQLite reports 0 for a column outside the key and otherwise its place in the key, counted
      // from 1. With ORDER BY cid, a three-column table keyed on its first two gives {1, 2, 0},
      // ready to compare with the header.
      pk.push_back(position > 0 && position <= 255 ? static_cast<std::uint8_t>(position) : 0);
    }
    const std::string table = text::quoted(header.name);
    if (pk.empty()) {
      return std::unexpected(sqlite::Error{
          SQLITE_SCHEMA,
          fmt::format("the patch changes table {}, which the workbook lacks", table)});
    }
    if (pk.size() != header.pk.size()) {
      return std::unexpected(sqlite::Error{
          SQLITE_SCHEMA, fmt::format("the patch has {} columns for table {}, the workbook {}",
                                     header.pk.size(), table, pk.size())});
    }
    bool keyed = false;
    for (std::uint8_t p : pk) keyed = keyed || p != 0;
    // Equality alone is not enough: a table without a primary key gives all zeros, which would
    // match a header of all zeros.
    if (!keyed || pk != header.pk) {
      return std::unexpected(sqlite::Error{
          SQLITE_SCHEMA, fmt::format("the primary key of table {} in the patch is not the "
                                     "workbook's",
                                     table)});
    }
  }
  return {};
}

sqlite::Error error_of(int rc) {
  return sqlite::Error{rc, sqlite3_errstr(rc)};
}

// Input callback for SQLite's streaming calls: *n comes in as the room in `out` and goes back as
// the bytes written, with 0 meaning the end. Ten bytes read with room for four arrive as 4, 4, 2,
// then 0.
int Reader::read(void* self, void* out, int* n) {
  auto* reader = static_cast<Reader*>(self);
  const std::size_t wanted = *n > 0 ? static_cast<std::size_t>(*n) : 0;
  const std::size_t count = std::min(wanted, reader->data.size() - reader->pos);
  if (count > 0) std::memcpy(out, reader->data.data() + reader->pos, count);
  reader->pos += count;
  *n = static_cast<int>(count);
  return SQLITE_OK;
}

// Output callback for SQLite's streaming calls, which may deliver the output in several pieces;
// each is appended, so their order is kept.
int Collector::write(void* self, const void* data, int n) {
  auto* collector = static_cast<Collector*>(self);
  if (n > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    collector->bytes.insert(collector->bytes.end(), bytes, bytes + n);
  }
  return SQLITE_OK;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    // The block held until now comes from SQLite's allocator, so it goes back through
    // sqlite3_free. The exchanges then leave `other` empty, so that only one owner frees the new
    // block.
    sqlite3_free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

sqlite::Result<Iterator> Iterator::start(ByteView bytes) {
  Iterator it;
  // On the heap because SQLite keeps this pointer and calls back through it on later steps, while
  // the Iterator itself may move. The bytes are only viewed, so they must outlive the iterator.
  it.reader_ = std::make_unique<Reader>(Reader{bytes, 0});
  const int rc = sqlite3changeset_start_strm(&it.iter_, &Reader::read, it.reader_.get());
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return it;
}

Iterator::~Iterator() {
  // Runs before the members are destroyed, so reader_ still exists while SQLite closes the
  // iterator.
  if (iter_ != nullptr) sqlite3changeset_finalize(iter_);
}

sqlite::Result<bool> Iterator::next() {
  const int rc = sqlite3changeset_next(iter_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(rc));
}

sqlite::Result<ChangeGroup> ChangeGroup::create() {
  ChangeGroup group;
  const int rc = sqlite3changegroup_new(&group.group_);
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return group;
}

ChangeGroup::~ChangeGroup() {
  if (group_ != nullptr) sqlite3changegroup_delete(group_);
}

sqlite::Result<void> ChangeGroup::add_stream(ByteView bytes) {
  // A local reader is enough here, unlike in Iterator::start: SQLite consumes the whole stream
  // before the call returns.
  Reader reader{bytes, 0};
  const int rc = sqlite3changegroup_add_strm(group_, &Reader::read, &reader);
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

sqlite::Result<void> ChangeGroup::add(ByteView bytes) {
  // SQLite takes the size as an int, so anything above 2147483647 bytes is refused before the cast
  // could change it. add_stream has no such limit of its own, as it hands the data over in pieces.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(error_of(SQLITE_TOOBIG));
  }
  // SQLite takes a non-const pointer but only reads through it.
  void* data = const_cast<std::uint8_t*>(bytes.data());
  const int rc = sqlite3changegroup_add(group_, static_cast<int>(bytes.size()), data);
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

sqlite::Result<Buffer> ChangeGroup::output() {
  Buffer buffer;
  // SQLite allocates the result and stores its address and size straight into the Buffer, which
  // then owns it.
  const int rc = sqlite3changegroup_output(group_, buffer.size_out(), buffer.data_out());
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return buffer;
}

// Hands the combined changeset to `write` in pieces, with `context` as its first argument;
// Collector::write has the matching signature. A result other than SQLITE_OK from `write` stops
// the output and comes back as the error.
sqlite::Result<void> ChangeGroup::output_stream(int (*write)(void*, const void*, int),
                                                void* context) {
  const int rc = sqlite3changegroup_output_strm(group_, write, context);
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

}  // namespace tabrin::store::changeset
