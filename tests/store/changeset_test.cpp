// The changeset reader, the schema check and the UTF-8 helpers, and a fuzz
// run showing that no byte string, once our reader lets it through, makes
// SQLite's changeset code hang or read out of bounds (run it under the
// sanitizers to see the latter).
#include "store/changeset.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "store/patch_render.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "text/utf8.hpp"

namespace tabrin::store {
namespace {

using changeset::Bytes;
using changeset::ValueType;

/// Writes changeset bytes by hand, including ones SQLite would never write.
class Builder {
 public:
  // A table header: 'T', the column count as a varint, one key byte per column, then the name and
  // its nul. A key byte is the column's place in the primary key counted from 1, or 0 outside it.
  // `table("t", {1})` gives the five bytes T 1 1 t 0, which is why the malformed cases below
  // expect an operation at byte 5 and its indirect flag at byte 6.
  Builder& table(std::string_view name, std::vector<std::uint8_t> pk) {
    bytes_.push_back('T');
    varint(pk.size());
    bytes_.insert(bytes_.end(), pk.begin(), pk.end());
    raw(name);
    bytes_.push_back(0);
    return *this;
  }
  // Starts a change; the caller must add its values afterwards in column order: old values for a
  // delete, new ones for an insert, and old then new for an update. Nothing here checks their
  // number, so that broken records can be built as well.
  Builder& op(int op, int indirect = 0) {
    bytes_.push_back(static_cast<std::uint8_t>(op));
    bytes_.push_back(static_cast<std::uint8_t>(indirect));
    return *this;
  }
  // Each value starts with a type byte. An integer follows as eight big-endian bytes in two's
  // complement, so it takes nine bytes whatever its size.
  Builder& integer(std::int64_t v) {
    bytes_.push_back(1);
    return be64(static_cast<std::uint64_t>(v));
  }
  // The bit pattern is copied rather than the number converted, as SQLite stores a real as its
  // eight IEEE 754 bytes, big-endian.
  Builder& real(double v) {
    bytes_.push_back(2);
    return be64(std::bit_cast<std::uint64_t>(v));
  }
  // The length counts bytes, not characters, and no nul follows, unlike the table name in a
  // header.
  Builder& text(std::string_view v) {
    bytes_.push_back(3);
    varint(v.size());
    return raw(v);
  }
  // `n` is the length; the content is a filler byte, as the tests look only at type and size.
  Builder& blob(std::size_t n) {
    bytes_.push_back(4);
    varint(n);
    bytes_.insert(bytes_.end(), n, 0xAB);
    return *this;
  }
  Builder& null() { return byte(5); }
  // Type 0 means that the record holds no value for the column, as for one an update leaves alone.
  // That differs from null, which is a value.
  Builder& undefined() { return byte(0); }
  Builder& byte(std::uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  // Appends the bytes with neither type nor length, so tests can use it to cut or corrupt a
  // changeset at a chosen place.
  Builder& raw(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  /// SQLite's varint for values below 2^56.
  Builder& varint(std::uint64_t v) {
    // Seven-bit groups are collected lowest first but written highest first. For 300 they are 44
    // and 2, written as 0x82 0x2C. Eight groups cover 56 bits; SQLite's ninth byte would carry
    // eight bits instead of seven, which this loop does not do.
    std::vector<std::uint8_t> groups;
    // The test comes after the body so that zero still yields one group, and thus one byte.
    do {
      groups.push_back(static_cast<std::uint8_t>(v & 0x7F));
      v >>= 7;
    } while (v != 0);
    // Counts down to index 0 inclusive without the unsigned index wrapping inside the body. The
    // high bit marks that more bytes follow, so the last group, at index 0, goes without it.
    for (std::size_t i = groups.size(); i-- > 0;) {
      bytes_.push_back(static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
    }
    return *this;
  }
  // Returns a copy, so the result outlives the temporary Builder at the head of a call chain, and
  // a builder can be extended after its bytes were taken.
  store::changeset::Bytes bytes() const { return bytes_; }

 private:
  Builder& be64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
  }
  store::changeset::Bytes bytes_;
};

// Key bytes of the `cell` table: its first three of seven columns form the key, in column order.
// They must match the schema; ReadsWhatSqliteWrites compares them with what a real session writes.
const std::vector<std::uint8_t> kCellPk = {1, 2, 3, 0, 0, 0, 0};

/// The changes a recording session sees while `sql` runs on `store`.
store::changeset::Bytes record(Store& store, std::string_view sql) {
  // Checks here are EXPECT, since ASSERT needs a function returning void. The rows that `sql`
  // writes stay in the store after the recording; a test that wants to apply the result afresh has
  // to roll back first.
  EXPECT_TRUE(store.patch_open("unused.kpatch"));
  EXPECT_TRUE(conn_of(store).exec(sql)) << sql;
  changeset::Buffer buffer;
  EXPECT_EQ(sqlite3session_changeset(store.patch()->session.handle(), buffer.size_out(),
                                     buffer.data_out()),
            SQLITE_OK);
  // The session is reached through the open patch, so the changeset has to be taken before this
  // call.
  store.patch_close();
  // The view points into `buffer`, which ends with this function; hence the copy.
  const auto view = buffer.view();
  return Bytes(view.begin(), view.end());
}

// A new in-memory workbook with one sheet. The row is inserted but not committed, which matters to
// tests that roll back.
Store workbook() {
  auto store = Store::open_in_memory();
  EXPECT_TRUE(store) << store.error().message();
  EXPECT_TRUE(conn_of(*store).exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
  return std::move(*store);
}

TEST(ChangesetParse, ReadsWhatSqliteWrites) {
  Store store = workbook();
  const store::changeset::Bytes bytes = record(store, R"(
    INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES ('Sheet1', 2, 1, '42', '42');
    INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 3, 20);
    UPDATE sheet SET color = 'red' WHERE name = 'Sheet1';
  )");
  auto parsed = changeset::parse(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->tables.size(), 3u);
  // Keyed by name, so the test does not depend on the order in which the session writes its
  // tables.
  std::map<std::string, std::vector<std::uint8_t>> pks;
  for (const auto& table : parsed->tables) pks[table.name] = table.pk;
  EXPECT_EQ(pks["cell"], kCellPk);
  EXPECT_EQ(pks["column_meta"], (std::vector<std::uint8_t>{1, 2, 0}));
  EXPECT_EQ(pks["sheet"], (std::vector<std::uint8_t>{1, 0, 0, 0, 0}));
  ASSERT_EQ(parsed->changes.size(), 3u);
  for (const auto& change : parsed->changes) {
    // A change holds an index into `tables`, not a name.
    const std::string& table = parsed->tables[change.table].name;
    if (table == "cell") {
      EXPECT_EQ(change.op, SQLITE_INSERT);
      EXPECT_TRUE(change.old_values.empty());
      // An insert carries the whole row, including columns the SQL did not name: `cell` has seven,
      // and column 5 arrives as null, not as undefined.
      ASSERT_EQ(change.new_values.size(), 7u);
      EXPECT_EQ(change.new_values[0].bytes, "Sheet1");
      EXPECT_EQ(change.new_values[1].integer, 2);
      EXPECT_EQ(change.new_values[3].bytes, "42");
      EXPECT_EQ(change.new_values[5].type, ValueType::Null);
    } else if (table == "sheet") {
      EXPECT_EQ(change.op, SQLITE_UPDATE);
      // An update keeps the key in its old values and leaves it undefined among the new ones, as
      // it did not change. The changed colour is in both: null before, "red" after.
      EXPECT_EQ(change.old_values[0].bytes, "Sheet1");
      EXPECT_EQ(change.new_values[0].type, ValueType::Undefined);
      EXPECT_EQ(change.new_values[2].bytes, "red");
      EXPECT_EQ(change.old_values[2].type, ValueType::Null);
    }
  }
}

TEST(ChangesetParse, AcceptsEveryWellFormedShape) {
  struct Case {
    const char* name;
    store::changeset::Bytes bytes;
    // Distinct tables, not headers: the last case below has three headers but two tables, as "A"
    // is the table "a" again.
    std::size_t tables;
    std::size_t changes;
  };
  const Case cases[] = {
      {"empty", {}, 0, 0},
      {"header without changes", Builder().table("t", {1}).bytes(), 1, 0},
      {"every value type",
       Builder()
           .table("t", {1, 0, 0, 0, 0})
           .op(SQLITE_INSERT)
           .integer(-7)
           .real(2.5)
           .text("x")
           .blob(3)
           .null()
           .bytes(),
       1, 1},
      {"update leaving columns undefined, indirect",
       Builder()
           .table("t", {1, 0, 0})
           .op(SQLITE_UPDATE, 1)
           .integer(1)
           .undefined()
           .text("a")
           .undefined()
           .undefined()
           .text("b")
           .bytes(),
       1, 1},
      {"text longer than one varint byte",
       Builder().table("t", {1}).op(SQLITE_INSERT).text(std::string(300, 'z')).bytes(), 1, 1},
      {"two headers, delete then insert",
       Builder()
           .table("a", {1})
           .op(SQLITE_DELETE)
           .integer(1)
           .table("b", {0, 1})
           .op(SQLITE_INSERT)
           .null()
           .integer(2)
           .bytes(),
       2, 2},
      {"a table's header again, its name in another case",
       Builder()
           .table("a", {1})
           .op(SQLITE_DELETE)
           .integer(1)
           .table("b", {0, 1})
           .table("A", {1})
           .op(SQLITE_DELETE)
           .integer(2)
           .bytes(),
       2, 2},
  };
  for (const Case& c : cases) {
    auto parsed = changeset::parse(c.bytes);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    EXPECT_EQ(parsed->tables.size(), c.tables) << c.name;
    EXPECT_EQ(parsed->changes.size(), c.changes) << c.name;
  }
  // Cases are picked by position here and below, so a new one belongs at the end of the array. The
  // repeated header keeps the first spelling, "a", and its change points back to table 0.
  auto again = changeset::parse(cases[6].bytes);
  EXPECT_EQ(again->tables[0].name, "a");
  EXPECT_EQ(again->changes[1].table, 0u);
  auto parsed = changeset::parse(cases[2].bytes);
  const auto& values = parsed->changes[0].new_values;
  EXPECT_EQ(values[0].integer, -7);
  EXPECT_EQ(values[1].real, 2.5);
  EXPECT_EQ(values[3].type, ValueType::Blob);
  EXPECT_EQ(values[3].bytes.size(), 3u);
  // 300 needs a two-byte length varint, so a reader that took just the first byte would get
  // another size.
  EXPECT_EQ(changeset::parse(cases[4].bytes)->changes[0].new_values[0].bytes.size(), 300u);
}

TEST(ChangesetParse, RefusesMalformedBytesSayingWhereAndWhat) {
  const store::changeset::Bytes insert_head =
      Builder().table("t", {1, 0}).op(SQLITE_INSERT).bytes();
  // Completes the insert begun in `insert_head` with `b`'s bytes. The table has two columns with
  // the key in column 0, so a tail holding one value is a record cut short.
  auto with = [&](Builder b) {
    store::changeset::Bytes out = insert_head;
    const store::changeset::Bytes tail = b.bytes();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  struct Case {
    const char* name;
    store::changeset::Bytes bytes;
    // A part of the message, with the byte offset where that matters; the common prefix is checked
    // separately in the loop.
    const char* expected;
  };
  // Offsets count from the start of the whole changeset and name where the faulty item begins. In
  // the last case the first header takes 6 bytes, the operation 2 and the two integers 9 each, so
  // the second header starts at byte 26. Its name differs only in case, but its key bytes are {2,
  // 1} instead of {1, 0}.
  const Case cases[] = {
      {"a lone T", Builder().raw("T").bytes(), "table header cut short at byte 1"},
      {"no columns", Builder().raw("T").varint(0).raw("t").byte(0).bytes(), "with 0 columns"},
      {"too many columns", Builder().raw("T").varint(70000).bytes(), "with 70000 columns"},
      {"primary-key bytes cut", Builder().raw("T").varint(3).byte(1).bytes(),
       "table header cut short at byte 2"},
      {"name without nul", Builder().raw("T").varint(1).byte(1).raw("cell").bytes(),
       "terminating nul"},
      {"empty name", Builder().raw("T").varint(1).byte(1).byte(0).bytes(), "empty table name"},
      {"patchset", Builder().raw("P").varint(1).byte(1).raw("t").byte(0).bytes(), "patchset"},
      {"change before any header", Builder().op(SQLITE_INSERT).integer(1).bytes(),
       "no table header before the first change at byte 0"},
      {"unknown operation", Builder().table("t", {1}).op(17).integer(1).bytes(),
       "unknown operation 17 at byte 5"},
      {"indirect flag", Builder().table("t", {1}).op(SQLITE_DELETE, 2).integer(1).bytes(),
       "indirect flag 2 at byte 6"},
      {"operation without its flag", Builder().table("t", {1}).byte(SQLITE_DELETE).bytes(),
       "change cut short"},
      {"record cut", with(Builder().integer(1)), "record cut short"},
      {"number cut", with(Builder().integer(1).byte(1).byte(0).byte(0)), "number cut short"},
      {"text past the end", with(Builder().integer(1).byte(3).varint(9).raw("abc")),
       "text or blob cut short"},
      {"length varint cut", with(Builder().integer(1).byte(4).byte(0x81)),
       "value length cut short"},
      {"unknown value type", with(Builder().integer(1).byte(9)), "unknown value type 9"},
      {"insert with an undefined value", with(Builder().integer(1).undefined()),
       "without a value for column 1"},
      {"update with an undefined key",
       Builder()
           .table("t", {1, 0})
           .op(SQLITE_UPDATE)
           .undefined()
           .integer(1)
           .undefined()
           .integer(2)
           .bytes(),
       "without a value for column 0"},
      // SQLite's changegroup would read past the buffer on these.
      {"update with a null key",
       Builder()
           .table("t", {1, 0})
           .op(SQLITE_UPDATE)
           .null()
           .integer(1)
           .undefined()
           .integer(2)
           .bytes(),
       "null key in column 0"},
      {"insert with a null key", with(Builder().null().integer(1)), "null key in column 0"},
      {"one table under two shapes",
       Builder()
           .table("t", {1, 0})
           .op(SQLITE_DELETE)
           .integer(1)
           .integer(2)
           .table("T", {2, 1})
           .op(SQLITE_DELETE)
           .integer(1)
           .integer(2)
           .bytes(),
       "table T again with another shape at byte 26"},
  };
  for (const Case& c : cases) {
    auto parsed = changeset::parse(c.bytes);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().find(c.expected), std::string::npos)
        << c.name << ": " << parsed.error();
    // A search from the end that may start no later than position 0 finds the text only as a
    // prefix.
    EXPECT_EQ(parsed.error().rfind("malformed changeset: ", 0), 0u) << c.name;
  }
}

// Changesets joined end to end (`cat a.kpatch b.kpatch`) repeat their table
// headers, and SQLite reads the whole as one changeset; its own concat and
// sessions write each table once.
TEST(ChangesetParse, ReadsJoinedChangesetsAsSqliteDoes) {
  Store store = workbook();
  // Committed first, so that the rollback below takes back the recorded rows but not Sheet1.
  ASSERT_TRUE(store.commit());
  // The count of 'T' bytes further down stands for the number of headers only while no name, text
  // or number in these two recordings contains the byte 0x54. Keep that in mind when changing the
  // rows; the widths 20 and 30, for instance, are 0x14 and 0x1E.
  const Bytes first = record(store, R"(
    INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES ('Sheet1', 0, 0, 'a', 'a');
    INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 0, 20);
  )");
  const Bytes second = record(store, R"(
    INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 1, 30);
    INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES ('Sheet1', 1, 1, 'b', 'b');
  )");
  ASSERT_TRUE(store.rollback());
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  changeset::Buffer concat;
  // SQLite's interface takes plain `void*` for its inputs but only reads them, so casting away
  // const is sound.
  ASSERT_EQ(sqlite3changeset_concat(
                static_cast<int>(first.size()), const_cast<std::uint8_t*>(first.data()),
                static_cast<int>(second.size()), const_cast<std::uint8_t*>(second.data()),
                concat.size_out(), concat.data_out()),
            SQLITE_OK);
  // Yields one table name per change, not per header, as SQLite's own iterator sees them. A read
  // error ends the loop like the end of the data does; the comparison of sizes below then shows
  // the shortfall.
  const auto headers = [](changeset::ByteView bytes) {
    std::vector<std::string> names;
    auto it = changeset::Iterator::start(bytes);
    while (it && it->next().value_or(false)) {
      const char* table = nullptr;
      int columns = 0, op = 0, indirect = 0;
      sqlite3changeset_op(it->handle(), &table, &columns, &op, &indirect);
      // The name belongs to the iterator and lasts only until it moves on, so it is copied into a
      // string.
      names.emplace_back(table);
    }
    return names;
  };
  for (const changeset::ByteView bytes : {changeset::ByteView(joined), concat.view()}) {
    auto parsed = changeset::parse(bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->tables.size(), 2u);
    const std::vector<std::string> sqlite_reads = headers(bytes);
    ASSERT_EQ(parsed->changes.size(), sqlite_reads.size());
    for (std::size_t i = 0; i < sqlite_reads.size(); ++i)
      EXPECT_EQ(parsed->tables[parsed->changes[i].table].name, sqlite_reads[i]) << i;
  }
  // SQLite's concat writes each table once; the joined bytes hold four headers.
  EXPECT_EQ(std::count(joined.begin(), joined.end(), 'T'), 4);
  // The rollback removed the recorded rows, so the inserts meet no existing key and even Abort
  // lets them through.
  ASSERT_TRUE(store.apply_changeset(joined, ConflictPolicy::Abort));
  const auto cells = cells_in_database(conn_of(store), "Sheet1");
  ASSERT_TRUE(cells);
  ASSERT_EQ(cells->size(), 2u);
  EXPECT_EQ((*cells)[1].raw(), "b");
}

// Every header is looked up: many of them read in one pass as their tables.
TEST(ChangesetParse, ManyHeadersOfFewTables) {
  // Each header is followed by one delete. Even rounds name the cell table, alternately as "cell"
  // and "CELL", and odd ones column_meta, so the table index of change i must be i % 2.
  Builder b;
  constexpr int kHeaders = 80000;
  for (int i = 0; i < kHeaders; ++i) {
    if (i % 2 == 0) {
      b.table(i % 4 == 0 ? "cell" : "CELL", kCellPk).op(SQLITE_DELETE).text("Sheet1").integer(i);
      b.integer(0).text("x").null().null().null();
    } else {
      b.table("column_meta", {1, 2, 0}).op(SQLITE_DELETE).text("Sheet1").integer(i).integer(9);
    }
  }
  auto parsed = changeset::parse(b.bytes());
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->tables.size(), 2u);
  EXPECT_EQ(parsed->tables[0].name, "cell");
  EXPECT_EQ(parsed->tables[1].name, "column_meta");
  ASSERT_EQ(parsed->changes.size(), static_cast<std::size_t>(kHeaders));
  for (std::size_t i = 0; i < parsed->changes.size(); ++i)
    ASSERT_EQ(parsed->changes[i].table, i % 2) << i;
}

// No workbook has more tables than its schema's: a patch that names more is
// refused at the first one too many, whatever follows it, and changes nothing.
TEST(ChangesetParse, RefusesMoreTablesThanAWorkbookHas) {
  // Eighteen headers for six tables: repeats do not count towards the limit, so this is still
  // accepted.
  Builder six;
  for (int round = 0; round < 3; ++round) {
    for (const char* name : {"sheet", "cell", "column_meta", "cell_format", "meta", "undo_entry"})
      six.table(name, {1});
  }
  ASSERT_TRUE(changeset::parse(six.bytes()));
  const Bytes six_bytes = six.bytes();
  Builder seven = six;
  // The seventh table starts right after the six tables' bytes, so its offset equals their size.
  // The garbage behind it would give another message if the reader went on that far.
  seven.table("other", {1}).op(SQLITE_INSERT).integer(1).raw("not a changeset at all");
  const std::string expected =
      fmt::format("the patch names more tables than a workbook has (6): \"other\" at byte {}",
                  six_bytes.size());
  auto parsed = changeset::parse(seven.bytes());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), expected);
  Store store = workbook();
  // Omit skips conflicting changes, but this refusal is no conflict and has to come back as an
  // error all the same.
  auto applied = store.apply_changeset(seven.bytes(), ConflictPolicy::Omit);
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().message().find(expected), std::string::npos)
      << applied.error().message();
  std::string shown;
  EXPECT_FALSE(patch::render_changeset(seven.bytes(), shown));
  EXPECT_TRUE(shown.empty());
}

TEST(ChangesetSchema, AdmitsTheWorkbookTablesAndRefusesAnyOtherShape) {
  Store store = workbook();
  struct Case {
    const char* name;
    store::changeset::Bytes bytes;
    const char* refusal;  // null when the changeset fits
  };
  // Several cases are a bare header: the check concerns table shapes and needs no changes.
  // `sqlite_schema` does have five columns, so that case passes the column count and is refused
  // for its key alone.
  const Case cases[] = {
      {"recorded", record(store, "INSERT INTO cell (sheet_name, row, col) VALUES ('Sheet1',0,0)"),
       nullptr},
      {"undo_entry of the right shape",
       Builder()
           .table("undo_entry", {1, 0, 0, 0})
           .op(SQLITE_INSERT)
           .integer(1)
           .integer(1)
           .text("cell")
           .text("{}")
           .bytes(),
       nullptr},
      {"unknown table", Builder().table("nope", {1}).op(SQLITE_INSERT).integer(1).bytes(),
       "table \"nope\", which the workbook lacks"},
      {"fewer columns", Builder().table("cell", {1, 2, 3}).bytes(),
       "3 columns for table \"cell\", the workbook 7"},
      {"other key", Builder().table("cell", {1, 0, 0, 0, 0, 0, 0}).bytes(),
       "primary key of table \"cell\""},
      {"no key at all", Builder().table("sqlite_schema", {0, 0, 0, 0, 0}).bytes(),
       "primary key of table \"sqlite_schema\""},
  };
  for (const Case& c : cases) {
    auto parsed = changeset::parse(c.bytes);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    auto checked = changeset::check_schema(conn_of(store), *parsed);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      // The code is checked as well as the text, since a shape that does not fit is reported as a
      // schema error.
      EXPECT_EQ(checked.error().code, SQLITE_SCHEMA);
      EXPECT_NE(checked.error().message.find(c.refusal), std::string::npos)
          << c.name << ": " << checked.error().message;
    }
  }
}

TEST(ChangesetUtf8, ReplacesEachInvalidSequenceOnce) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // A sequence that begins well and breaks off is replaced as a whole: E2 82 before "z" gives one
  // replacement, and the "z" stays. Where the second byte is already impossible, as A0 after ED,
  // each byte is replaced by itself, so ED A0 80 gives three. The literal before "A" is split
  // because "A" would otherwise be read as a further hex digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"a\xC3", "a" + r},
      {"\xE2\x82z", r + "z"},
      {"\xF0\x9F\x98"
       "A",
       r + "A"},
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xC0\xAF", r + r},                  // an overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xFF", r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
    // Valid text is exactly what the conversion leaves unchanged; this holds the two functions to
    // the same rules.
    EXPECT_EQ(text::is_utf8(c.in), c.in == c.out) << c.in;
  }
}

/// Every SQLite entry point that reads changeset bytes, on bytes our reader
/// accepted. Each must return, with a result or an error.
void exercise(Store& store, const Bytes& bytes) {
  // Results are dropped on purpose: mutated bytes may well be refused here. What counts is that
  // each call returns, and what the sanitizers say.
  std::string lines;
  (void)patch::render_changeset(bytes, lines);
  (void)patch::invert_bytes(bytes);
  if (auto group = changeset::ChangeGroup::create()) {
    if (group->add_stream(bytes)) (void)group->output();
  }
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  // Nothing is rolled back in between, so Replace runs on whatever Omit left, and so does the next
  // input unless the caller rolls back.
  for (ConflictPolicy policy : {ConflictPolicy::Omit, ConflictPolicy::Replace}) {
    (void)store.apply_changeset(bytes, policy, sink);
  }
  std::fclose(sink);
}

TEST(ChangesetFuzz, TruncatedAndMutatedChangesetsNeverHangOrOverread) {
  Store store = workbook();
  // A session records the net change of each row. The update therefore folds into the inserts of
  // row 0, whose raw text becomes 'y', and the sheet Data, added and deleted again, leaves no
  // change of its own.
  const store::changeset::Bytes seed = record(store, R"(
    INSERT INTO sheet (name) VALUES ('Data');
    INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES ('Sheet1', 0, 0, 'x', 'x'),
      ('Sheet1', 1, 2, '=A1', '2.5'), ('Data', 3, 3, 'long text value here', NULL);
    INSERT INTO cell_format VALUES ('Sheet1', 0, 0, '{"b":true}');
    INSERT INTO column_meta VALUES ('Sheet1', 2, 30);
    UPDATE cell SET raw = 'y' WHERE row = 0;
    DELETE FROM sheet WHERE name = 'Data';
  )");
  ASSERT_TRUE(changeset::parse(seed));
  // Without this the seed's rows would already be there, and its inserts would end as conflicts.
  ASSERT_TRUE(store.rollback());

  // Every prefix: those cut inside a header or record are refused, the rest
  // (cut between changes) are whole changesets and go through SQLite.
  std::size_t accepted = 0;
  // Runs from the empty prefix to the whole seed, both of which the reader accepts.
  for (std::size_t n = 0; n <= seed.size(); ++n) {
    const store::changeset::Bytes prefix(seed.begin(),
                                         seed.begin() + static_cast<std::ptrdiff_t>(n));
    if (!changeset::parse(prefix)) continue;
    ++accepted;
    exercise(store, prefix);
  }
  // More than the empty and the whole changeset must pass, so some cut between changes was tried;
  // the upper bound below shows that most cuts are refused.
  EXPECT_GT(accepted, 2u);
  EXPECT_LT(accepted, seed.size() / 4);

  // A fixed seed makes a failure repeatable. The standard fixes the engine's numbers but not how
  // distributions use them, so another standard library may try other mutants.
  std::mt19937 gen(20240607);
  int mutated_accepted = 0;
  // Drawn as int because the distribution is not defined for byte-sized types.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 3000; ++round) {
    store::changeset::Bytes bytes = seed;
    // One to four edits by turns; round 5, for example, makes two.
    const int edits = 1 + round % 4;
    // A cut at position 0 empties the changeset, and `bytes.size() - 1` would then wrap round, so
    // the edits stop there.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      // Built anew for each edit, since the one before may have changed the size.
      std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
      const std::size_t i = at(gen);
      switch (byte(gen) % 4) {
        case 0:
          bytes[i] = static_cast<std::uint8_t>(byte(gen));
          break;
        case 1:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        case 2:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       static_cast<std::uint8_t>(byte(gen)));
          break;
        default:
          // `i` is below the size, so this cuts off at least one byte.
          bytes.resize(i);
      }
    }
    if (changeset::parse(bytes)) {
      ++mutated_accepted;
      exercise(store, bytes);
    }
    (void)store.rollback();
  }
  // Enough mutants get through to reach SQLite's own code.
  EXPECT_GT(mutated_accepted, 300);
  // Random bytes behind a 'T', so that the reader gets past the header mark and meets arbitrary
  // counts and lengths. No number of acceptances is required here.
  for (int round = 0; round < 2000; ++round) {
    store::changeset::Bytes bytes{'T'};
    // One to 40 bytes in all; growing keeps the leading 'T', and the loop below starts behind it.
    bytes.resize(1 + static_cast<std::size_t>(byte(gen) % 40));
    for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(byte(gen));
    if (changeset::parse(bytes)) exercise(store, bytes);
  }
}

}  // namespace
}  // namespace tabrin::store
