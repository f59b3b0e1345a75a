// The undo log on in-memory workbooks: payloads byte for byte and read back
// (texts that are not UTF-8 included), every payload fault, group numbers
// and pruning, undo and redo round trips for cell and width steps, over one
// sheet and over two, a paste over cells, formats and spills undone and redone
// exactly, a failing step keeping its group, and a group's single
// recalculation per sheet giving the workbook that per-step recalculation
// gives.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "store/patch.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::store {
namespace {

using testing_support::recorded_cells;
using Cell = UndoOp::Cell;
using Width = UndoOp::ColumnWidth;

TEST(UndoPayload, IsCompactWithSortedKeysAndStandardEscapes) {
  struct Case {
    UndoOp op;
    const char* kind;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {Cell{"Sheet1", 0, 1, "=A1*2", std::nullopt}, "cell",
       R"({"c":1,"f":null,"r":0,"s":"Sheet1","v":"=A1*2"})"},
      {Cell{"Sheet1", 0, 1, std::nullopt, std::nullopt}, "cell",
       R"({"c":1,"f":null,"r":0,"s":"Sheet1","v":null})"},
      {Width{"Sheet1", 2, 20u}, "colwidth", R"({"c":2,"s":"Sheet1","w":20})"},
      {Width{"Sheet1", 2, std::nullopt}, "colwidth", R"({"c":2,"s":"Sheet1","w":null})"},
      {Cell{"S", 4294967295u, 4294967295u, "", R"({"b":true})"}, "cell",
       R"({"c":4294967295,"f":"{\"b\":true}","r":4294967295,"s":"S","v":""})"},
      {Cell{"q\"b\\s/", 3, 0, std::string("\b\t\n\f\r\x01\x1f\x7f", 8), "null"}, "cell",
       "{\"c\":0,\"f\":\"null\",\"r\":3,\"s\":\"q\\\"b\\\\s/\",\"v\":"
       "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"}"},
      {Cell{"Blätter €", 0, 0, "日本 😀", std::nullopt}, "cell",
       R"({"c":0,"f":null,"r":0,"s":"Blätter €","v":"日本 😀"})"},
      {Width{"W", 0, 0u}, "colwidth", R"({"c":0,"s":"W","w":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(c.op.kind(), c.kind);
    EXPECT_EQ(c.op.to_payload(), c.payload);
    auto back = UndoOp::from_row(c.kind, c.payload);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.op);
  }
}

TEST(UndoPayload, TextThatIsNotUtf8KeepsItsBytesUnderTheCapitalKey) {
  struct Case {
    UndoOp op;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {Cell{"S\xff", 0, 0, std::string("a\xc3(b"), std::nullopt},
       "{\"S\":\"53ff\",\"V\":\"61c32862\",\"c\":0,\"f\":null,\"r\":0,\"s\":\"S\xef\xbf\xbd\","
       "\"v\":\"a\xef\xbf\xbd(b\"}"},
      {Cell{"Sheet1", 1, 2, std::string("\x80\"", 2), std::string("{\"d\":\"\xed\xa0\x80\"}")},
       "{\"F\":\"7b2264223a22eda080227d\",\"V\":\"8022\",\"c\":2,"
       "\"f\":\"{\\\"d\\\":\\\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\\"}\",\"r\":1,"
       "\"s\":\"Sheet1\",\"v\":\"\xef\xbf\xbd\\\"\"}"},
      {Width{"W\xfe", 3, 7u}, "{\"S\":\"57fe\",\"c\":3,\"s\":\"W\xef\xbf\xbd\",\"w\":7}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(c.op.to_payload(), c.payload);
    auto back = UndoOp::from_row(c.op.kind(), c.payload);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.op);
  }
  // A payload written before the bytes were kept reads as it always did.
  auto old = UndoOp::from_row(
      "cell", "{\"c\":0,\"f\":null,\"r\":0,\"s\":\"S\xef\xbf\xbd\",\"v\":\"a\xef\xbf\xbd(b\"}");
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(*old, UndoOp(Cell{"S\xef\xbf\xbd", 0, 0, "a\xef\xbf\xbd(b", std::nullopt}));
}

/// The payload as nlohmann's document printed it, which the stored logs were
/// written with: the writer must give the same bytes for every step.
std::string payload_by_document(const UndoOp& op) {
  using nlohmann::json;
  const auto hex = [](std::string_view bytes) {
    std::string out;
    for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
  };
  const auto put_text = [&](json& payload, char key, std::string_view text) {
    if (text::is_utf8(text)) {
      payload[std::string(1, key)] = text;
      return;
    }
    payload[std::string(1, key)] = text::lossy_utf8(text);
    payload[std::string(1, text::ascii_upper(key))] = hex(text);
  };
  const auto put_optional = [&](json& payload, char key, const std::optional<std::string>& text) {
    if (text) {
      put_text(payload, key, *text);
    } else {
      payload[std::string(1, key)] = nullptr;
    }
  };
  json payload = json::object();
  if (const auto* cell = op.get_if<Cell>()) {
    payload["c"] = cell->col;
    put_optional(payload, 'f', cell->format);
    payload["r"] = cell->row;
    put_text(payload, 's', cell->sheet);
    put_optional(payload, 'v', cell->raw);
  } else {
    const auto& width = *op.get_if<Width>();
    payload["c"] = width.col;
    put_text(payload, 's', width.sheet);
    payload["w"] = width.width ? json(*width.width) : json(nullptr);
  }
  return payload.dump();
}

/// A text of pieces chosen to need every kind of escape: quotes, reverse
/// solidus, every control character, DEL, U+2028, longer sequences, and
/// bytes that are no UTF-8 (lone continuations, cut sequences, surrogates,
/// overlong forms, past U+10FFFF).
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> kPieces = {"a",
                                                   "Z",
                                                   "=",
                                                   "1",
                                                   " ",
                                                   "/",
                                                   "\"",
                                                   "\\",
                                                   "\x7f",
                                                   "\xe2\x80\xa8",
                                                   "\xe2\x80\xa9",
                                                   "\xc3\xa9",
                                                   "\xe2\x82\xac",
                                                   "\xf0\x9f\x98\x80",
                                                   "\xff",
                                                   "\x80",
                                                   "\xc3",
                                                   "\xe2\x82",
                                                   "\xed\xa0\x80",
                                                   "\xc0\x80",
                                                   "\xf4\x90\x80\x80",
                                                   "\\u0041",
                                                   "null",
                                                   "{}"};
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() + 31);
  std::string text;
  for (int n = length(rng); n > 0; --n) {
    const std::size_t which = piece(rng);
    // The 32 numbers past the pieces stand for the control characters.
    text += which < kPieces.size() ? kPieces[which] : std::string(1, char(which - kPieces.size()));
  }
  return text;
}

TEST(UndoPayload, TheWriterGivesTheBytesOfTheDocumentForRandomSteps) {
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<std::uint32_t> index(0, 4294967295u);
  std::bernoulli_distribution half(0.5);
  // One sheet text through every step, as a group's recording keeps it: a
  // step naming the sheet before it reuses it, another replaces it.
  UndoOp::SheetText sheet;
  std::string previous_sheet;
  for (int i = 0; i < 20000; ++i) {
    const std::optional<std::string> raw =
        half(rng) ? std::optional(random_text(rng)) : std::nullopt;
    const std::optional<std::string> format =
        half(rng) ? std::optional(random_text(rng)) : std::nullopt;
    const std::uint32_t small = index(rng) % 1000;
    const UndoOp op = i % 4 == 0
                          ? UndoOp(Width{random_text(rng), small,
                                         half(rng) ? std::optional(index(rng)) : std::nullopt})
                          : UndoOp(Cell{half(rng) ? previous_sheet : random_text(rng),
                                        half(rng) ? index(rng) : small, small, raw, format});
    previous_sheet = op.sheet();
    const std::string expected = payload_by_document(op);
    ASSERT_EQ(op.to_payload(), expected);
    // The buffer of a longer payload is reused without its old bytes.
    std::string reused(300, 'x');
    op.payload_into(reused);
    ASSERT_EQ(reused, expected);
    op.payload_into(reused, sheet);
    ASSERT_EQ(reused, expected);
    auto back = UndoOp::from_row(op.kind(), expected);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, op);
  }
}

TEST(UndoPayload, APayloadReadsAsTheJsonReaderReadsIt) {
  // The writer's own form of a cell step is read directly and every other
  // form by the JSON reader, which takes a trailing blank the direct reader
  // does not. Payloads near the writer's form, a byte changed, added or
  // removed, must read the same either way.
  std::mt19937 rng(4711);
  const std::string bytes = "019\"\\u.e- A{},:n/bft\x01\x7f\xc3\xa9\xff";
  std::uniform_int_distribution<std::size_t> pick(0, bytes.size() - 1);
  std::bernoulli_distribution half(0.5);
  // One sheet text through every step, as a group's recording keeps it: a
  // step naming the sheet before it reuses it, another replaces it.
  UndoOp::SheetText sheet;
  std::string previous_sheet;
  for (int i = 0; i < 20000; ++i) {
    const std::optional<std::string> raw =
        half(rng) ? std::optional(random_text(rng)) : std::nullopt;
    const std::optional<std::string> format =
        half(rng) ? std::optional(random_text(rng)) : std::nullopt;
    std::string payload = UndoOp(Cell{random_text(rng), static_cast<std::uint32_t>(rng() % 2000),
                                      static_cast<std::uint32_t>(rng() % 30), raw, format})
                              .to_payload();
    if (i % 4 != 0) {
      const std::size_t at = rng() % payload.size();
      switch (rng() % 3) {
        case 0:
          payload[at] = bytes[pick(rng)];
          break;
        case 1:
          payload.insert(at, 1, bytes[pick(rng)]);
          break;
        default:
          payload.erase(at, 1);
          break;
      }
    }
    SCOPED_TRACE(payload);
    const auto read = UndoOp::from_row("cell", payload);
    const auto by_json = UndoOp::from_row("cell", payload + " ");
    ASSERT_EQ(read.has_value(), by_json.has_value());
    if (read) {
      ASSERT_EQ(*read, *by_json);
    }
  }
}

TEST(UndoPayload, ReadingTakesOnlyValuesOfTheRightType) {
  struct Case {
    const char* kind;
    const char* payload;
    UndoOp expected;
  };
  const std::vector<Case> cases = {
      // v and f count only as strings.
      {"cell", R"({"s":"S","r":1,"c":2,"v":5,"f":true})",
       Cell{"S", 1, 2, std::nullopt, std::nullopt}},
      {"cell", R"({"s":"S","r":1,"c":2,"v":null,"f":"null"})",
       Cell{"S", 1, 2, std::nullopt, "null"}},
      // Key order and surrounding blanks do not matter; unknown keys are ignored.
      {"cell", " {\"v\":\"x\",\"c\":2,\"r\":1,\"s\":\"S\",\"z\":[]} \t\r\n",
       Cell{"S", 1, 2, "x", std::nullopt}},
      {"colwidth", R"({"s":"S","c":3})", Width{"S", 3, std::nullopt}},
      {"colwidth", R"({"s":"S","c":3,"w":"20"})", Width{"S", 3, std::nullopt}},
      {"colwidth", R"({"s":"S","c":3,"w":-4})", Width{"S", 3, std::nullopt}},
      {"colwidth", R"({"s":"S","c":3,"w":4294967296})", Width{"S", 3, std::nullopt}},
      {"colwidth", R"({"s":"S","c":3,"w":4294967295})", Width{"S", 3, 4294967295u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto op = UndoOp::from_row(c.kind, c.payload);
    ASSERT_TRUE(op) << op.error().message();
    EXPECT_EQ(*op, c.expected);
  }
}

TEST(UndoPayload, EveryFaultHasItsText) {
  struct Case {
    const char* kind;
    const char* payload;
    const char* text;  // a trailing '*' matches any rest
  };
  const Case cases[] = {
      {"cell", R"({"r":0,"c":1})", "undo cell: missing s"},
      {"cell", R"({"s":7,"r":0,"c":1})", "undo cell: missing s"},
      {"cell", R"([])", "undo cell: missing s"},
      {"cell", R"("text")", "undo cell: missing s"},
      {"cell", R"({"s":"S","c":1})", "undo cell: missing r"},
      {"cell", R"({"s":"S","r":1.0,"c":1})", "undo cell: missing r"},
      {"cell", R"({"s":"S","r":-1,"c":1})", "undo cell: missing r"},
      {"cell", R"({"s":"S","r":1e0,"c":1})", "undo cell: missing r"},
      {"cell", R"({"s":"S","r":4294967296,"c":1})", "undo cell: missing r"},
      {"cell", R"({"s":"S","r":"1","c":1})", "undo cell: missing r"},
      {"cell", R"({"s":"S","r":1})", "undo cell: missing c"},
      {"cell", R"({"s":"S","r":1,"c":null})", "undo cell: missing c"},
      // Missing keys are reported in the order s, r, c.
      {"cell", R"({})", "undo cell: missing s"},
      {"cell", R"({"s":"S"})", "undo cell: missing r"},
      {"colwidth", R"({"c":1,"w":3})", "undo colwidth: missing s"},
      {"colwidth", R"({"s":"S","w":3})", "undo colwidth: missing c"},
      {"colwidth", R"({"s":"S","c":2.5})", "undo colwidth: missing c"},
      {"Cell", R"({"c":1,"f":null,"r":0,"s":"S","v":"x"})", "unknown undo kind: Cell"},
      {"", R"({})", "unknown undo kind: "},
      {"cells", R"(["Sheet1",0,0,"x",null])", "unknown undo kind: cells"},
      {"cell", "{", "undo payload: *"},
      {"cell", "", "undo payload: *"},
      {"cell", R"({"s":"S","r":1,"c":1} x)", "undo payload: *"},
      {"cell", R"({"s":"S","r":1,"c":1}{})", "undo payload: *"},
      {"cell", "{\"s\":\"\xff\",\"r\":1,\"c\":1}", "undo payload: *"},
      // The exact bytes must be hexadecimal digits in pairs.
      {"cell", R"({"S":"5","c":1,"r":1,"s":"S"})", "undo cell: bad S"},
      {"cell", R"({"V":"zz","c":1,"r":1,"s":"S","v":"?"})", "undo cell: bad V"},
      {"cell", R"({"F":7,"c":1,"r":1,"s":"S"})", "undo cell: bad F"},
      {"colwidth", R"({"S":null,"c":1,"s":"S"})", "undo colwidth: bad S"},
      // The payload is read before the kind is looked at.
      {"nonsense", "not json", "undo payload: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.payload);
    auto op = UndoOp::from_row(c.kind, c.payload);
    ASSERT_FALSE(op);
    const auto* engine = op.error().get_if<StoreError::Engine>();
    ASSERT_NE(engine, nullptr) << op.error().debug();
    std::string want = c.text;
    if (want.ends_with('*')) {
      want.pop_back();
      EXPECT_TRUE(engine->text().starts_with(want)) << engine->text();
      EXPECT_GT(engine->text().size(), want.size());
    } else {
      EXPECT_EQ(engine->text(), want);
      EXPECT_EQ(op.error().message(), "formula engine: " + want);
    }
  }
}

class StoreUndo : public testing_support::StoreTest {
 protected:
  void SetUp() override { store_ = fresh(); }

  static std::optional<Store> fresh() {
    auto opened = Store::open_in_memory();
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return std::nullopt;
    EXPECT_TRUE(conn_of(*opened).exec("INSERT INTO sheet (name) VALUES ('Sheet1'), ('Sheet2');"));
    return std::move(*opened);
  }

  /// What the editor does for one action: snapshot the cells it is about to
  /// change, record them as a group, then apply the changes.
  std::int64_t edit(Store& s, std::string_view sheet, const std::vector<CellChange>& changes) {
    std::vector<UndoOp> before;
    for (const CellChange& c : changes)
      before.emplace_back(s.snapshot_cell(sheet, c.row, c.col).value());
    auto group = s.record_undo_group(before);
    EXPECT_TRUE(group) << group.error().message();
    auto applied = s.apply(sheet, changes);
    EXPECT_TRUE(applied) << applied.error().message();
    return group.value_or(-1);
  }

  /// The column's width as a snapshot reads it.
  std::optional<std::uint32_t> width(std::string_view sheet, std::uint32_t col) {
    auto read = store().snapshot_column_width(sheet, col);
    EXPECT_TRUE(read) << read.error().message();
    return read ? read->width : std::nullopt;
  }

  /// The sheet's cells as its rows hold them after the write-back, which
  /// load_sheet must answer too.
  void expect_loaded_as_stored(std::string_view sheet) {
    SCOPED_TRACE(sheet);
    ASSERT_TRUE(store().write_back());
    auto stmt = conn_of(store()).prepare(
        "SELECT c.row, c.col, c.raw, c.computed, c.owner_row, c.owner_col, f.format_json FROM cell "
        "c LEFT JOIN cell_format f USING (sheet_name, row, col) WHERE c.sheet_name = ? ORDER BY "
        "c.row, c.col");
    ASSERT_TRUE(stmt && stmt->bind_text(1, sheet));
    std::vector<StoredCell> rows;
    while (*stmt->step()) {
      StoredCell& cell = rows.emplace_back();
      cell.row = static_cast<std::uint32_t>(stmt->column_int64(0));
      cell.col = static_cast<std::uint32_t>(stmt->column_int64(1));
      cell.set_raw(stmt->column_text(2));
      cell.computed = stmt->column_opt_text(3);
      if (!stmt->column_is_null(4)) cell.owner_row = stmt->column_int64(4);
      if (!stmt->column_is_null(5)) cell.owner_col = stmt->column_int64(5);
      cell.format_json = stmt->column_opt_text(6);
    }
    EXPECT_EQ(cells(sheet), rows);
  }

  /// (group_id, kind, payload) of every row, in id order.
  std::vector<std::tuple<std::int64_t, std::string, std::string>> log() {
    auto stmt =
        conn_of(store()).prepare("SELECT group_id, kind, payload FROM undo_entry ORDER BY id");
    EXPECT_TRUE(stmt);
    std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
    while (stmt && *stmt->step()) {
      rows.emplace_back(stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2));
    }
    return rows;
  }
};

TEST_F(StoreUndo, RecordingWritesOneRowPerStepUnderANewGroupNumber) {
  auto empty = store().record_undo_group({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
  EXPECT_TRUE(log().empty());

  const std::vector<UndoOp> first = {Cell{"Sheet1", 0, 1, "=A1*2", std::nullopt},
                                     Width{"Sheet1", 2, 20u}};
  const std::vector<UndoOp> second = {Cell{"Sheet1", 5, 5, std::nullopt, std::nullopt}};
  EXPECT_EQ(store().record_undo_group(first), 1);
  EXPECT_EQ(store().record_undo_group(second), 2);
  using Row = std::tuple<std::int64_t, std::string, std::string>;
  EXPECT_EQ(log(), (std::vector<Row>{
                       {1, "cell", R"({"c":1,"f":null,"r":0,"s":"Sheet1","v":"=A1*2"})"},
                       {1, "colwidth", R"({"c":2,"s":"Sheet1","w":20})"},
                       {2, "cell", R"({"c":5,"f":null,"r":5,"s":"Sheet1","v":null})"},
                   }));

  // Numbers restart once the log is empty; commit empties it.
  ASSERT_TRUE(store().commit());
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(store().record_undo_group(second), 1);
  ASSERT_TRUE(store().clear_undo_log());
  EXPECT_TRUE(log().empty());
}

TEST_F(StoreUndo, GroupsOfEverySizeWriteTheirStepsInOrderAsOneRowEach) {
  // Sizes around the statements' several-row batches; each group's rows
  // follow the last group's, in the steps' order, each payload the step's own.
  std::mt19937 rng(39);
  using Row = std::tuple<std::int64_t, std::string, std::string>;
  std::vector<Row> expected;
  std::int64_t group = 0;
  for (const std::uint32_t size :
       {1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 63u, 64u, 65u, 85u, 149u, 255u, 256u, 257u, 341u}) {
    std::vector<UndoOp> ops;
    for (std::uint32_t i = 0; i < size; ++i) {
      if (i % 7 == 3) {
        ops.emplace_back(Width{"Sheet1", i, i % 2 ? std::optional(i) : std::nullopt});
      } else {
        ops.emplace_back(Cell{"Sheet1", size, i, random_text(rng),
                              i % 3 ? std::nullopt : std::optional(random_text(rng))});
      }
    }
    ASSERT_EQ(store().record_undo_group(ops), ++group) << size;
    for (const UndoOp& op : ops) expected.emplace_back(group, op.kind(), op.to_payload());
    ASSERT_EQ(log(), expected) << size;
  }
}

TEST_F(StoreUndo, TheCacheHoldsTheUnsavedWorkUntilTheSave) {
  // Past the cache's usual room, a cache that did not grow would drop every
  // clean page a statement reads and read it again for each row.
  const auto pragma = [this](const char* sql) {
    auto stmt = conn_of(store()).prepare(sql);
    EXPECT_TRUE(stmt && *stmt->step()) << sql;
    return stmt ? stmt->column_int64(0) : 0;
  };
  const std::int64_t usual = pragma("PRAGMA cache_size");
  std::vector<CellChange> paste;
  for (std::uint32_t row = 0; row < 400; ++row) {
    for (std::uint32_t col = 0; col < 26; ++col) {
      paste.push_back({row, col, std::string(200, 'x') + std::to_string(row), std::nullopt});
    }
  }
  ASSERT_TRUE(store().apply_recorded("Sheet1", paste));
  const std::int64_t workbook_kib = pragma("PRAGMA page_count") * pragma("PRAGMA page_size") / 1024;
  ASSERT_GT(workbook_kib, usual < 0 ? -usual : usual);
  auto undone = store().pop_undo();
  ASSERT_TRUE(undone && *undone);
  EXPECT_GE(-pragma("PRAGMA cache_size"), workbook_kib);
  ASSERT_TRUE(store().commit());
  EXPECT_EQ(pragma("PRAGMA cache_size"), usual);
}

TEST_F(StoreUndo, ALongRunOfCellStepsIsStoredOneRowPerStepInTheFixedForm) {
  // A paste or a clear records a long run of cell steps on one sheet; each
  // step keeps a row of its own, its payload the bytes the JSON document
  // printed, which other builds read.
  std::mt19937 rng(33);
  std::vector<UndoOp> ops;
  ops.emplace_back(Cell{"Sheet1", 0, 1, "a\"\\\n\x01/", "null"});
  for (std::uint32_t i = 1; i < 1300; ++i) {
    // A format row needs its cell: a step without raw text sets none.
    const bool raw = i % 5 != 0;
    ops.emplace_back(Cell{"Sheet1", i / 26, i % 26,
                          raw ? std::optional(random_text(rng)) : std::nullopt,
                          !raw || i % 3 == 0 ? std::nullopt
                          : i % 3 == 1       ? std::optional<std::string>("null")
                                             : std::optional<std::string>(R"({"b":true})")});
  }
  ops.emplace_back(Width{"Sheet1", 2, 9u});
  for (std::uint32_t i = 0; i < 40; ++i) ops.emplace_back(Cell{"Sheet2", i, 0, "x", std::nullopt});
  ASSERT_EQ(store().record_undo_group(ops), 1);

  using Row = std::tuple<std::int64_t, std::string, std::string>;
  std::vector<Row> expected;
  for (const UndoOp& op : ops) expected.emplace_back(1, op.kind(), payload_by_document(op));
  const std::vector<Row> rows = log();
  ASSERT_EQ(rows.size(), ops.size());
  EXPECT_EQ(std::get<2>(rows.front()),
            R"({"c":1,"f":"null","r":0,"s":"Sheet1","v":"a\"\\\n\u0001/"})");
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << i;
  // The ids are those of an insert for each step into the empty log.
  EXPECT_EQ(count("SELECT min(id) FROM undo_entry"), 1);
  EXPECT_EQ(count("SELECT max(id) FROM undo_entry"), static_cast<std::int64_t>(ops.size()));

  // Undone, every step comes back from its row and every row goes.
  auto popped = store().pop_undo();
  ASSERT_TRUE(popped && *popped) << popped.error().message();
  EXPECT_EQ((*popped)->ops.size(), ops.size());
  EXPECT_TRUE(log().empty());
}

TEST_F(StoreUndo, TheLogKeepsTheFiftyNewestGroups) {
  const std::vector<UndoOp> ops = {Cell{"Sheet1", 0, 0, "a", std::nullopt},
                                   Cell{"Sheet1", 0, 1, "b", std::nullopt}};
  for (std::int64_t n = 1; n <= 50; ++n) ASSERT_EQ(store().record_undo_group(ops), n);
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM undo_entry"), 50);
  EXPECT_EQ(count("SELECT count(*) FROM undo_entry"), 100);
  ASSERT_EQ(store().record_undo_group(ops), 51);
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM undo_entry"), 50);
  EXPECT_EQ(count("SELECT count(*) FROM undo_entry"), 100);
  EXPECT_EQ(count("SELECT min(group_id) FROM undo_entry"), 2);
  EXPECT_EQ(count("SELECT max(group_id) FROM undo_entry"), 51);
  ASSERT_EQ(store().record_undo_group(ops), 52);
  EXPECT_EQ(count("SELECT min(group_id) FROM undo_entry"), 3);
}

TEST_F(StoreUndo, UndoOnAnEmptyLogIsNothing) {
  auto popped = store().pop_undo();
  ASSERT_TRUE(popped) << popped.error().message();
  EXPECT_FALSE(*popped);
  EXPECT_FALSE(store().dirty());
}

TEST_F(StoreUndo, UndoAndRedoOfANewCellRoundTripTextAndFormat) {
  edit(store(), "Sheet1", {{0, 0, "hello", R"({"b":true})"}, {0, 1, "=A1&\"!\"", std::nullopt}});
  ASSERT_TRUE(store().commit());
  ASSERT_EQ(
      store().record_undo_group(std::vector<UndoOp>{store().snapshot_cell("Sheet1", 0, 0).value()}),
      1);
  ASSERT_TRUE(store().apply("Sheet1", std::vector<CellChange>{{0, 0, "bye", std::string("null")}}));
  ASSERT_EQ(cells()[1].computed, "bye!");

  auto undone = store().pop_undo();
  ASSERT_TRUE(undone) << undone.error().message();
  ASSERT_TRUE(*undone);
  EXPECT_EQ((*undone)->group_id, 1);
  EXPECT_EQ((*undone)->ops, (std::vector<UndoOp>{Cell{"Sheet1", 0, 0, "bye", std::nullopt}}));
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(store().dirty());
  auto after_undo = cells();
  ASSERT_EQ(after_undo.size(), 2u);
  EXPECT_EQ(after_undo[0].raw(), "hello");
  EXPECT_EQ(after_undo[0].format_json, R"({"b":true})");
  EXPECT_EQ(after_undo[1].computed, "hello!");

  auto redone = store().apply_redo(**undone);
  ASSERT_TRUE(redone) << redone.error().message();
  EXPECT_EQ(redone->group_id, 1);
  EXPECT_EQ(redone->ops,
            (std::vector<UndoOp>{Cell{"Sheet1", 0, 0, "hello", std::string(R"({"b":true})")}}));
  EXPECT_EQ(log().size(), 1u);
  EXPECT_EQ(cells()[0].raw(), "bye");
  EXPECT_EQ(cells()[0].format_json, std::nullopt);
  EXPECT_EQ(cells()[1].computed, "bye!");
}

TEST_F(StoreUndo, UndoingEntryIntoAnEmptyCellDeletesItAndItsFormat) {
  // The typed-percentage case: no raw text and the format text "null".
  edit(store(), "Sheet1", {{0, 1, "=A1*2", std::nullopt}});
  ASSERT_EQ(
      store().record_undo_group(std::vector<UndoOp>{Cell{"Sheet1", 0, 0, std::nullopt, "null"}}),
      2);
  ASSERT_TRUE(store().apply(
      "Sheet1",
      std::vector<CellChange>{{0, 0, "0.5", std::string(R"({"n":{"k":"percent","d":0}})")}}));
  ASSERT_EQ(cells()[1].computed, "1");

  auto undone = store().pop_undo();
  ASSERT_TRUE(undone && *undone);
  EXPECT_EQ((*undone)->ops,
            (std::vector<UndoOp>{Cell{"Sheet1", 0, 0, "0.5", R"({"n":{"k":"percent","d":0}})"}}));
  auto left = cells();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].col, 1u);
  // Recalculated: a reference to an empty cell gives an empty result.
  EXPECT_EQ(left[0].computed, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM cell_format"), 0);

  // Redo brings text and format back; undoing the original group then removes B1.
  ASSERT_TRUE(store().apply_redo(**undone));
  EXPECT_EQ(cells()[0].format_json, R"({"n":{"k":"percent","d":0}})");
  auto undo_redo = store().pop_undo();
  ASSERT_TRUE(undo_redo && *undo_redo);
  auto first = store().pop_undo();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->group_id, 1);
  EXPECT_TRUE(cells().empty());
}

TEST_F(StoreUndo, WidthStepsSetAndDeleteTheColumnRow) {
  exec("INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 2, 20);");
  ASSERT_TRUE(store().commit());
  ASSERT_EQ(store().record_undo_group(
                std::vector<UndoOp>{Width{"Sheet1", 2, std::nullopt}, Width{"Sheet1", 4, 9u}}),
            1);
  auto undone = store().pop_undo();
  ASSERT_TRUE(undone && *undone);
  EXPECT_EQ((*undone)->ops,
            (std::vector<UndoOp>{Width{"Sheet1", 2, 20u}, Width{"Sheet1", 4, std::nullopt}}));
  EXPECT_EQ(width("Sheet1", 2), std::nullopt);
  EXPECT_EQ(width("Sheet1", 4), 9u);
  EXPECT_EQ(count("SELECT count(*) FROM column_meta WHERE col = 2"), 0);
  EXPECT_TRUE(store().dirty());

  auto redone = store().apply_redo(**undone);
  ASSERT_TRUE(redone) << redone.error().message();
  EXPECT_EQ(width("Sheet1", 2), 20u);
  EXPECT_EQ(width("Sheet1", 4), std::nullopt);
  EXPECT_EQ(redone->ops,
            (std::vector<UndoOp>{Width{"Sheet1", 2, std::nullopt}, Width{"Sheet1", 4, 9u}}));
}

TEST_F(StoreUndo, SnapshotsReadNoRowAsNone) {
  exec(
      "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'x');"
      "INSERT INTO cell_format VALUES ('Sheet1', 0, 0, '{\"i\":true}');"
      "INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 0, NULL),"
      "('Sheet1', 1, -1), ('Sheet1', 2, 4294967296), ('Sheet1', 3, 'wide'), ('Sheet1', 4, "
      "4294967295);");
  EXPECT_EQ(store().snapshot_cell("Sheet1", 0, 0), (Cell{"Sheet1", 0, 0, "x", R"({"i":true})"}));
  EXPECT_EQ(store().snapshot_cell("Sheet1", 9, 9),
            (Cell{"Sheet1", 9, 9, std::nullopt, std::nullopt}));
  EXPECT_EQ(store().snapshot_cell("Nowhere", 0, 0),
            (Cell{"Nowhere", 0, 0, std::nullopt, std::nullopt}));
  for (std::uint32_t col : {0u, 1u, 2u, 3u, 5u}) {
    EXPECT_EQ(width("Sheet1", col), std::nullopt) << col;
  }
  EXPECT_EQ(width("Sheet1", 4), 4294967295u);
}

/// Refuses, while it lives, every statement that reads `column` of `table`
/// or calls the function `column` (table empty): the way a read fails
/// without touching the rows the writes use. Setting an authorizer expires
/// the prepared statements, so cached ones are checked again too.
class Refusal {
 public:
  Refusal(Store& store, std::string table, std::string column)
      : db_(conn_of(store).handle()), table_(std::move(table)), column_(std::move(column)) {
    sqlite3_set_authorizer(db_, &Refusal::check, this);
  }
  ~Refusal() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;

 private:
  static int check(void* self, int action, const char* a, const char* b, const char*, const char*) {
    const auto& r = *static_cast<const Refusal*>(self);
    const bool read = action == SQLITE_READ && r.table_ == a && r.column_ == b;
    const bool call =
        action == SQLITE_FUNCTION && r.table_.empty() && sqlite3_stricmp(r.column_.c_str(), b) == 0;
    return read || call ? SQLITE_DENY : SQLITE_OK;
  }
  sqlite3* db_;
  std::string table_;
  std::string column_;
};

TEST_F(StoreUndo, AFailedSnapshotReadIsAnErrorNotAMissingRow) {
  exec(
      "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'x');"
      "INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 0, 12);");
  {
    Refusal refused(store(), "cell_format", "format_json");
    EXPECT_FALSE(store().snapshot_cell("Sheet1", 0, 0));
    EXPECT_FALSE(store().snapshot_cell("Sheet1", 9, 9));
  }
  {
    Refusal refused(store(), "column_meta", "width");
    EXPECT_FALSE(store().snapshot_column_width("Sheet1", 0));
    EXPECT_FALSE(store().snapshot_column_width("Sheet1", 9));
  }
  EXPECT_EQ(store().snapshot_cell("Sheet1", 0, 0), (Cell{"Sheet1", 0, 0, "x", std::nullopt}));
  EXPECT_EQ(width("Sheet1", 0), 12u);
}

TEST_F(StoreUndo, AStepWhoseStateCannotBeReadWritesNothingAndRecordsNoDelete) {
  // Read as missing, the cell's state would become a step deleting it, and
  // the width's one clearing it.
  exec(
      "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'old');"
      "INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 1, 12);");
  ASSERT_TRUE(store().commit());
  struct Case {
    const char* name;
    UndoOp step;
    const char* table;
    const char* column;
  };
  const std::vector<Case> cases = {
      {"cell", Cell{"Sheet1", 0, 0, "new", std::nullopt}, "cell_format", "format_json"},
      {"width", Width{"Sheet1", 1, 30u}, "column_meta", "width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Refusal refused(store(), c.table, c.column);
      EXPECT_FALSE(c.step.write(store()));
      EXPECT_FALSE(store().apply_redo(UndoGroup{{c.step}, 1, std::nullopt}));
    }
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(store().snapshot_cell("Sheet1", 0, 0), (Cell{"Sheet1", 0, 0, "old", std::nullopt}));
    EXPECT_EQ(width("Sheet1", 1), 12u);
  }
}

TEST_F(StoreUndo, AFailedQueryForTheNextGroupNumberFailsTheRecording) {
  const std::vector<UndoOp> ops = {Cell{"Sheet1", 0, 0, "a", std::nullopt}};
  ASSERT_EQ(store().record_undo_group(ops), 1);
  {
    Refusal refused(store(), "", "max");
    auto recorded = store().record_undo_group(ops);
    ASSERT_FALSE(recorded);
    EXPECT_FALSE(recorded.error().message().empty());
  }
  using Row = std::tuple<std::int64_t, std::string, std::string>;
  EXPECT_EQ(log(),
            (std::vector<Row>{{1, "cell", R"({"c":0,"f":null,"r":0,"s":"Sheet1","v":"a"})"}}));
  EXPECT_EQ(store().record_undo_group(ops), 2);
}

TEST_F(StoreUndo, AGroupWithAFaultyRowIsReportedAndKept) {
  const std::vector<std::pair<const char*, const char*>> faults = {
      {"cell", R"({"s":"Sheet1","c":0})"},
      {"Cell", R"({"c":0,"f":null,"r":0,"s":"Sheet1","v":"x"})"},
      {"cell", R"({"s":"Sheet1",)"},
      {"cells", R"(["Sheet1",0,0,"x",null])"},
  };
  for (const auto& [kind, payload] : faults) {
    SCOPED_TRACE(payload);
    ASSERT_TRUE(store().clear_undo_log());
    ASSERT_EQ(
        store().record_undo_group(std::vector<UndoOp>{Cell{"Sheet1", 0, 0, "a", std::nullopt}}), 1);
    auto stmt = conn_of(store()).prepare(
        "INSERT INTO undo_entry (group_id, kind, payload) VALUES (1, ?, ?)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all({std::string_view(kind), std::string_view(payload)}));
    ASSERT_TRUE(stmt->run());
    auto popped = store().pop_undo();
    ASSERT_FALSE(popped);
    EXPECT_TRUE(popped.error().is<StoreError::Engine>()) << popped.error().debug();
    EXPECT_EQ(log().size(), 2u);
    EXPECT_TRUE(cells().empty());
  }
}

TEST_F(StoreUndo, AFailingStepIsAnErrorAndTheGroupStays) {
  // A cell step without raw text but with a format cannot store the format:
  // a format row needs its cell.
  edit(store(), "Sheet1", {{0, 0, "1", std::nullopt}, {0, 1, "=A1+1", std::nullopt}});
  ASSERT_TRUE(store().clear_undo_log());
  const std::vector<UndoOp> ops = {Cell{"Sheet1", 0, 0, "5", std::nullopt},
                                   Cell{"Sheet1", 2, 2, std::nullopt, R"({"b":true})"},
                                   Cell{"Sheet1", 3, 3, "never", std::nullopt}};
  ASSERT_EQ(store().record_undo_group(ops), 1);
  auto popped = store().pop_undo();
  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().is<StoreError::Sqlite>()) << popped.error().debug();
  EXPECT_EQ(log().size(), 3u);
  // The step before the failure stays performed, and its sheet was recalculated.
  auto now = cells();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].raw(), "5");
  EXPECT_EQ(now[1].computed, "6");

  auto redo = store().apply_redo(UndoGroup{ops, 7, std::nullopt});
  ASSERT_FALSE(redo);
  EXPECT_EQ(log().size(), 3u);
}

TEST_F(StoreUndo, AGroupThatOnlyFailsToRecalculateIsPerformedAndLeavesTheLog) {
  // A1 and B1 refer to each other: every recalculation of the sheet fails,
  // but undo and redo must still walk through the log.
  edit(store(), "Sheet1", {{0, 0, "=B1", std::nullopt}});
  const CellChange cycle{0, 1, "=A1", std::nullopt};
  ASSERT_FALSE(store().apply("Sheet1", std::span(&cycle, 1)));
  ASSERT_TRUE(store().clear_undo_log());
  const std::vector<UndoOp> ops = {Cell{"Sheet1", 2, 2, "5", std::nullopt}};
  ASSERT_EQ(store().record_undo_group(ops), 1);
  auto popped = store().pop_undo();
  ASSERT_TRUE(popped) << popped.error().debug();
  ASSERT_TRUE(*popped);
  ASSERT_TRUE((*popped)->recalc_error);
  EXPECT_TRUE((*popped)->recalc_error->is_cycle()) << (*popped)->recalc_error->debug();
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(store().snapshot_cell("Sheet1", 2, 2)->raw, "5");

  auto redo = store().apply_redo(**popped);
  ASSERT_TRUE(redo) << redo.error().debug();
  EXPECT_TRUE(redo->recalc_error);
  EXPECT_EQ(log().size(), 1u);
  EXPECT_EQ(store().snapshot_cell("Sheet1", 2, 2)->raw, std::nullopt);
}

TEST_F(StoreUndo, OneRecalculationPerSheetGivesTheWorkbookOfPerStepRecalculation) {
  // Two identical workbooks: a mix of numbers, formulas across the block,
  // formats, a spill and a second sheet; one action clears most of it.
  auto other = fresh();
  ASSERT_TRUE(other);
  std::vector<CellChange> fill;
  for (std::uint32_t r = 0; r < 6; ++r) {
    fill.push_back({r, 0, std::to_string(r + 1), std::nullopt});
    fill.push_back({r, 1, "=A" + std::to_string(r + 1) + "*2+C1", std::nullopt});
  }
  fill.push_back({0, 2, "=SUM(A1:A6)", std::string(R"({"b":true})")});
  fill.push_back({0, 3, "=SEQUENCE(3)", std::nullopt});
  fill.push_back({7, 0, "=D2+D3", std::string(R"({"i":true})")});
  std::vector<CellChange> clear;
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) clear.push_back({r, c, "", std::nullopt});
  }
  for (Store* s : {&store(), &*other}) {
    ASSERT_TRUE(s->apply("Sheet1", fill));
    ASSERT_TRUE(s->apply("Sheet2", std::vector<CellChange>{{0, 0, "7", std::nullopt}}));
    ASSERT_TRUE(s->clear_undo_log());
    std::vector<UndoOp> before;
    for (const CellChange& c : clear)
      before.emplace_back(s->snapshot_cell("Sheet1", c.row, c.col).value());
    before.emplace_back(s->snapshot_cell("Sheet2", 0, 0).value());
    before.emplace_back(Width{"Sheet1", 1, 14u});
    ASSERT_EQ(s->record_undo_group(before), 1);
    ASSERT_TRUE(s->apply("Sheet1", clear));
    ASSERT_TRUE(s->apply("Sheet2", std::vector<CellChange>{{0, 0, "", std::nullopt}}));
  }

  // The group, undone at once here and step by step there.
  auto undone = store().pop_undo();
  ASSERT_TRUE(undone && *undone);
  auto stmt = conn_of(*other).prepare("SELECT kind, payload FROM undo_entry ORDER BY id");
  ASSERT_TRUE(stmt);
  std::vector<UndoOp> inverses;
  while (*stmt->step()) {
    auto op = UndoOp::from_row(stmt->column_text(0), stmt->column_text(1));
    ASSERT_TRUE(op);
    auto inverse = op->apply(*other);
    ASSERT_TRUE(inverse) << inverse.error().message();
    inverses.push_back(*inverse);
  }
  for (std::string_view sheet : {"Sheet1", "Sheet2"}) {
    SCOPED_TRACE(sheet);
    EXPECT_EQ(cells_of(store(), sheet), cells_of(*other, sheet));
  }
  EXPECT_EQ(width("Sheet1", 1), 14u);
  EXPECT_EQ(cells_of(store(), "Sheet2")[0].computed, "7");
  EXPECT_EQ(cells_of(store(), "Sheet1").back().computed, "5");

  // The inverses agree too, except for the spill members D2 and D3: step by
  // step, restoring D1 had already re-created them as blank members before
  // their own steps read them; at once, they read as no cell, which is the
  // state the action found.
  ASSERT_EQ((*undone)->ops.size(), inverses.size());
  for (std::size_t i = 0; i < inverses.size(); ++i) {
    const auto* at_once = (*undone)->ops[i].get_if<Cell>();
    const bool member =
        at_once != nullptr && at_once->col == 3 && (at_once->row == 1 || at_once->row == 2);
    if (!member) {
      EXPECT_EQ((*undone)->ops[i], inverses[i]) << i;
      continue;
    }
    EXPECT_EQ(at_once->raw, std::nullopt);
    EXPECT_EQ(inverses[i].get_if<Cell>()->raw, "");
  }

  // And back again with the same steps: redo at once, the steps one by one.
  ASSERT_TRUE(store().apply_redo(**undone));
  for (const UndoOp& op : (*undone)->ops) ASSERT_TRUE(op.apply(*other));
  for (std::string_view sheet : {"Sheet1", "Sheet2"}) {
    SCOPED_TRACE(sheet);
    EXPECT_EQ(cells_of(store(), sheet), cells_of(*other, sheet));
  }
}

TEST_F(StoreUndo, LongRunsOfCellStepsWriteWhatTheirStepsWriteOneByOne) {
  // A long run of cell steps on one sheet reads the cells it replaces at
  // once; written one step at a time, each step reads its own. Both must
  // give the same inverses and rows, a run that repeats a cell, runs that
  // change sheet and a run that fails in its middle included.
  const std::vector<std::optional<std::string>> raws = {std::nullopt, "",      "7",
                                                        "text",       "=A1+1", "=SEQUENCE(2)"};
  const std::vector<std::optional<std::string>> formats = {std::nullopt, "null", R"({"b":true})"};
  std::mt19937 rng(7);
  const auto block = [&](std::string_view sheet, std::uint32_t rows, std::uint32_t cols) {
    std::vector<UndoOp> ops;
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < cols; ++c) {
        std::optional<std::string> raw = raws[rng() % raws.size()];
        // A format row needs its cell: without raw text the step sets none.
        std::optional<std::string> format = raw ? formats[rng() % formats.size()] : std::nullopt;
        ops.emplace_back(Cell{std::string(sheet), r, c, std::move(raw), std::move(format)});
      }
    }
    return ops;
  };
  const auto joined = [](std::vector<std::vector<UndoOp>> parts) {
    std::vector<UndoOp> ops;
    for (auto& part : parts) ops.insert(ops.end(), part.begin(), part.end());
    return ops;
  };
  std::vector<UndoOp> repeating = block("Sheet1", 6, 7);
  repeating.push_back(repeating[3]);
  repeating.push_back(Cell{"Sheet1", 0, 3, std::nullopt, std::nullopt});
  std::vector<UndoOp> failing = block("Sheet1", 6, 7);
  failing[20] = Cell{"Sheet1", 2, 6, std::nullopt, R"({"i":true})"};
  struct Case {
    const char* name;
    std::vector<UndoOp> ops;
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"a block", block("Sheet1", 8, 6)},
      {"a block backwards",
       [&] {
         auto ops = block("Sheet1", 8, 6);
         std::reverse(ops.begin(), ops.end());
         return ops;
       }()},
      {"a block repeating a cell", repeating},
      {"blocks on two sheets in turn, a width between", joined({block("Sheet1", 5, 8),
                                                                block("Sheet2", 5, 8),
                                                                {Width{"Sheet1", 2, 9u}},
                                                                block("Sheet1", 8, 5)})},
      {"a block with a failing step", failing, true},
      {"a block of deletions over cells, formats, spills and empty places",
       [] {
         std::vector<UndoOp> ops;
         for (std::uint32_t r = 0; r < 10; ++r) {
           for (std::uint32_t c = 0; c < 7; ++c) {
             ops.emplace_back(Cell{"Sheet1", r, c, std::nullopt,
                                   c % 2 ? std::optional<std::string>("null") : std::nullopt});
           }
         }
         // A step that writes splits a row's deletions in two.
         ops[9] = Cell{"Sheet1", 1, 2, "kept", std::nullopt};
         return ops;
       }()},
  };
  std::vector<CellChange> fill;
  for (std::uint32_t r = 0; r < 10; ++r) {
    fill.push_back({r, 0, std::to_string(r + 1),
                    r % 3 ? std::nullopt : std::optional<std::string>(R"({"u":true})")});
    fill.push_back({r, 1, "=A" + std::to_string(r + 1) + "*2", std::nullopt});
  }
  fill.push_back({0, 4, "=SEQUENCE(4,2)", std::nullopt});
  fill.push_back({6, 5, "old", R"({"b":true})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto at_once = fresh();
    auto one_by_one = fresh();
    ASSERT_TRUE(at_once && one_by_one);
    for (Store* s : {&*at_once, &*one_by_one}) {
      ASSERT_TRUE(s->apply("Sheet1", fill));
      ASSERT_TRUE(s->apply("Sheet2", fill));
    }
    std::vector<UndoOp> inverses;
    const bool written = UndoOp::write_all(*at_once, c.ops, inverses).has_value();
    std::vector<UndoOp> step_inverses;
    for (const UndoOp& op : c.ops) {
      auto inverse = op.write(*one_by_one);
      if (!inverse) break;
      step_inverses.push_back(std::move(*inverse));
    }
    EXPECT_EQ(written, !c.fails);
    EXPECT_EQ(step_inverses.size() == c.ops.size(), !c.fails);
    EXPECT_EQ(inverses, step_inverses);
    for (std::string_view sheet : {"Sheet1", "Sheet2"}) {
      SCOPED_TRACE(sheet);
      (void)at_once->recalculate(sheet);
      (void)one_by_one->recalculate(sheet);
      ASSERT_TRUE(at_once->write_back() && one_by_one->write_back());
      EXPECT_EQ(cells_in_database(conn_of(*at_once), sheet).value(),
                cells_in_database(conn_of(*one_by_one), sheet).value());
      EXPECT_EQ(cells_of(*at_once, sheet), cells_in_database(conn_of(*at_once), sheet).value());
    }
    // The inverses, performed last first, restore the fill.
    if (!c.fails) {
      std::reverse(inverses.begin(), inverses.end());
      std::vector<UndoOp> again;
      ASSERT_TRUE(UndoOp::write_all(*at_once, inverses, again));
      auto filled = fresh();
      ASSERT_TRUE(filled && filled->apply("Sheet1", fill) && filled->apply("Sheet2", fill));
      for (std::string_view sheet : {"Sheet1", "Sheet2"}) {
        SCOPED_TRACE(sheet);
        ASSERT_TRUE(at_once->recalculate(sheet));
        ASSERT_TRUE(at_once->write_back() && filled->write_back());
        EXPECT_EQ(cells_in_database(conn_of(*at_once), sheet).value(),
                  cells_in_database(conn_of(*filled), sheet).value());
      }
    }
  }
}

TEST_F(StoreUndo, ALongRunWhoseCellsCannotBeReadWritesNoneOfThemAndKeepsTheGroup) {
  // The width before the run is written; the run, whose cells cannot be read,
  // is not, and the group stays to be undone once the cells read again.
  std::vector<CellChange> fill;
  for (std::uint32_t r = 0; r < 10; ++r) fill.push_back({r, 0, std::to_string(r), std::nullopt});
  ASSERT_TRUE(store().apply("Sheet1", fill));
  ASSERT_TRUE(store().clear_undo_log());
  std::vector<UndoOp> ops = {Width{"Sheet1", 1, 15u}};
  for (std::uint32_t r = 0; r < 40; ++r)
    ops.emplace_back(Cell{"Sheet1", r, 0, "new", std::nullopt});
  ASSERT_EQ(store().record_undo_group(ops), 1);
  {
    Refusal refused(store(), "cell_format", "format_json");
    auto popped = store().pop_undo();
    ASSERT_FALSE(popped);
    EXPECT_FALSE(popped.error().message().empty());
  }
  EXPECT_EQ(log().size(), ops.size());
  EXPECT_EQ(width("Sheet1", 1), 15u);
  ASSERT_EQ(cells().size(), fill.size());
  for (const StoredCell& cell : cells()) EXPECT_EQ(cell.raw(), std::to_string(cell.row));

  auto popped = store().pop_undo();
  ASSERT_TRUE(popped && *popped) << popped.error().message();
  EXPECT_TRUE(log().empty());
  const auto now = cells();
  ASSERT_EQ(now.size(), 40u);
  for (const StoredCell& cell : now) EXPECT_EQ(cell.raw(), "new");
  ASSERT_EQ((*popped)->ops.size(), ops.size());
  EXPECT_EQ((*popped)->ops[1], (UndoOp(Cell{"Sheet1", 0, 0, "0", std::nullopt})));
  EXPECT_EQ((*popped)->ops[20], (UndoOp(Cell{"Sheet1", 19, 0, std::nullopt, std::nullopt})));
}

TEST_F(StoreUndo, UndoAndRedoOfAPasteOverCellsFormatsAndSpillsRestoreExactly) {
  // A sheet with numbers, formulas reading the pasted block from outside it,
  // formats, a spill and a text; the paste covers part of it and empty cells
  // past it, with empty values that delete. Few steps follow the kept sheet
  // one by one, many in one pass: both must give the sheets and log rows the
  // database holds.
  struct Case {
    const char* name;
    std::uint32_t rows;
    std::uint32_t cols;
  };
  const std::vector<Case> cases = {
      {"a few cells", 2, 3},
      {"a block over everything", 12, 26},
      {"one column down the spill", 40, 1},
  };
  std::vector<CellChange> fill;
  for (std::uint32_t r = 0; r < 8; ++r) {
    fill.push_back({r, 0, std::to_string(r + 1), std::nullopt});
    fill.push_back({r, 1, "=A" + std::to_string(r + 1) + "*2", std::nullopt});
  }
  fill.push_back({0, 2, "=SEQUENCE(6,2)", std::string(R"({"b":true})")});
  fill.push_back({1, 0, "5", std::string(R"({"i":true})")});
  fill.push_back({3, 4, "text", std::nullopt});
  fill.push_back({20, 5, "=SUM(A1:C4)+E4", std::nullopt});
  fill.push_back({20, 6, "=F21&\"!\"", std::string(R"({"u":true})")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->apply("Sheet1", fill));
    ASSERT_TRUE(s->write_back());
    ASSERT_TRUE(s->clear_undo_log());
    const std::vector<StoredCell> before = cells_in_database(conn_of(*s), "Sheet1").value();
    std::vector<CellChange> paste;
    for (std::uint32_t r = 0; r < c.rows; ++r) {
      for (std::uint32_t col = 0; col < c.cols; ++col) {
        const std::uint32_t n = r * c.cols + col;
        paste.push_back({r, col, n % 7 == 3 ? "" : std::to_string(n * 3), std::nullopt});
      }
    }
    edit(*s, "Sheet1", paste);
    ASSERT_TRUE(s->write_back());
    const std::vector<StoredCell> pasted = cells_in_database(conn_of(*s), "Sheet1").value();
    std::vector<UndoOp> redo_steps;
    for (const CellChange& p : paste)
      redo_steps.emplace_back(s->snapshot_cell("Sheet1", p.row, p.col).value());
    auto logged = [&s] {
      std::vector<std::pair<std::string, std::string>> rows;
      auto stmt = conn_of(*s).prepare("SELECT kind, payload FROM undo_entry ORDER BY id");
      while (stmt && *stmt->step()) rows.emplace_back(stmt->column_text(0), stmt->column_text(1));
      return rows;
    };
    const auto paste_log = logged();
    ASSERT_EQ(paste_log.size(), paste.size());

    auto undone = s->pop_undo();
    ASSERT_TRUE(undone && *undone);
    EXPECT_EQ((*undone)->ops, redo_steps);
    EXPECT_EQ(cells_of(*s, "Sheet1"), before);
    ASSERT_TRUE(s->write_back());
    EXPECT_EQ(cells_in_database(conn_of(*s), "Sheet1").value(), before);

    auto redone = s->apply_redo(**undone);
    ASSERT_TRUE(redone) << redone.error().message();
    EXPECT_EQ(cells_of(*s, "Sheet1"), pasted);
    ASSERT_TRUE(s->write_back());
    EXPECT_EQ(cells_in_database(conn_of(*s), "Sheet1").value(), pasted);
    // The redo records the group the paste recorded, byte for byte.
    EXPECT_EQ(logged(), paste_log);

    auto again = s->pop_undo();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->ops, redo_steps);
    EXPECT_EQ(cells_of(*s, "Sheet1"), before);
    EXPECT_TRUE(logged().empty());
  }
}

TEST_F(StoreUndo, EveryByteOfATextSurvivesClearUndoAndRedo) {
  for (const testing_support::ByteText& c : testing_support::byte_texts()) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    ASSERT_TRUE(s);
    const std::string format = "{\"d\":\"" + c.bytes + "\"}";
    const std::string sheet = "S" + c.bytes;
    add_sheet(*s, sheet);
    for (const std::string& name : {std::string("Sheet1"), sheet}) {
      SCOPED_TRACE(name);
      const CellChange put{1, 2, c.bytes, format};
      ASSERT_TRUE(s->apply(name, std::span(&put, 1)));
      const Cell held{name, 1, 2, c.bytes, format};
      ASSERT_EQ(s->snapshot_cell(name, 1, 2).value(), held) << "the store changes the bytes itself";
      ASSERT_TRUE(s->clear_undo_log());

      edit(*s, name, {{1, 2, "", std::string("null")}});
      const Cell cleared = s->snapshot_cell(name, 1, 2).value();
      auto undone = s->pop_undo();
      ASSERT_TRUE(undone) << undone.error().message();
      ASSERT_TRUE(*undone);
      EXPECT_EQ(s->snapshot_cell(name, 1, 2).value(), held);
      // The redo steps in memory, then the group redo records in the log.
      EXPECT_EQ((*undone)->ops, (std::vector<UndoOp>{cleared}));
      auto redone = s->apply_redo(**undone);
      ASSERT_TRUE(redone) << redone.error().message();
      EXPECT_EQ(redone->ops, (std::vector<UndoOp>{held}));
      EXPECT_EQ(s->snapshot_cell(name, 1, 2).value(), cleared);
      auto again = s->pop_undo();
      ASSERT_TRUE(again) << again.error().message();
      ASSERT_TRUE(*again);
      EXPECT_EQ(s->snapshot_cell(name, 1, 2).value(), held);
    }
  }
}

TEST_F(StoreUndo, AGroupOverTwoSheetsIsUndoneAndRedoneOnBoth) {
  // One action writes both sheets; each has a formula on the written cell.
  edit(store(), "Sheet1", {{0, 0, "1", std::nullopt}, {0, 1, "=A1*2", std::nullopt}});
  edit(store(), "Sheet2",
       {{0, 0, "10", std::string(R"({"b":true})")}, {1, 0, "=A1+1", std::nullopt}});
  ASSERT_TRUE(store().clear_undo_log());
  const std::vector<UndoOp> before = {store().snapshot_cell("Sheet1", 0, 0).value(),
                                      store().snapshot_cell("Sheet2", 0, 0).value(),
                                      store().snapshot_cell("Sheet2", 5, 5).value()};
  ASSERT_EQ(store().record_undo_group(before), 1);
  ASSERT_TRUE(store().apply("Sheet1", std::vector<CellChange>{{0, 0, "5", std::nullopt}}));
  ASSERT_TRUE(store().apply("Sheet2", std::vector<CellChange>{{0, 0, "20", std::string("null")},
                                                              {5, 5, "new", std::nullopt}}));
  const auto after1 = cells("Sheet1");
  const auto after2 = cells("Sheet2");
  ASSERT_EQ(after1[1].computed, "10");
  ASSERT_EQ(after2[1].computed, "21");

  auto undone = store().pop_undo();
  ASSERT_TRUE(undone) << undone.error().message();
  ASSERT_TRUE(*undone);
  for (const char* sheet : {"Sheet1", "Sheet2"}) expect_loaded_as_stored(sheet);
  EXPECT_EQ(cells("Sheet1")[1].computed, "2");
  ASSERT_EQ(cells("Sheet2").size(), 2u);
  EXPECT_EQ(cells("Sheet2")[0].format_json, R"({"b":true})");
  EXPECT_EQ(cells("Sheet2")[1].computed, "11");
  EXPECT_EQ((*undone)->ops, (std::vector<UndoOp>{Cell{"Sheet1", 0, 0, "5", std::nullopt},
                                                 Cell{"Sheet2", 0, 0, "20", std::nullopt},
                                                 Cell{"Sheet2", 5, 5, "new", std::nullopt}}));

  // Redo brings both sheets back as the action left them, computed texts
  // included, and records the group that undoes it on both again.
  auto redone = store().apply_redo(**undone);
  ASSERT_TRUE(redone) << redone.error().message();
  EXPECT_FALSE(redone->recalc_error);
  EXPECT_EQ(redone->ops, before);
  for (const char* sheet : {"Sheet1", "Sheet2"}) expect_loaded_as_stored(sheet);
  EXPECT_EQ(cells("Sheet1"), after1);
  EXPECT_EQ(cells("Sheet2"), after2);
  using Row = std::tuple<std::int64_t, std::string, std::string>;
  std::vector<Row> logged;
  for (const UndoOp& op : before) logged.emplace_back(1, "cell", op.to_payload());
  EXPECT_EQ(log(), logged);

  auto again = store().pop_undo();
  ASSERT_TRUE(again && *again);
  for (const char* sheet : {"Sheet1", "Sheet2"}) expect_loaded_as_stored(sheet);
  EXPECT_EQ(cells("Sheet1")[1].computed, "2");
  EXPECT_EQ(cells("Sheet2")[1].computed, "11");
}

TEST_F(StoreUndo, UndoDuringARecordingEntersThePatchWithItsRecalculation) {
  edit(store(), "Sheet1",
       {{0, 0, "1", std::nullopt}, {0, 1, "=A1+1", std::nullopt}, {3, 3, "other", std::nullopt}});
  ASSERT_TRUE(store().clear_undo_log());
  edit(store(), "Sheet1", {{0, 0, "5", std::nullopt}});
  const std::string path = ::testing::TempDir() + "store_undo_recording.kpatch";
  ASSERT_TRUE(store().patch_open(path));
  auto undone = store().pop_undo();
  ASSERT_TRUE(undone && *undone);
  auto saved = store().patch_save(PatchSaveMode::Keep);
  ASSERT_TRUE(saved) << saved.error().message();
  auto bytes = patch::read_file(path);
  ASSERT_TRUE(bytes);
  // The step's own cell, and B1 whose computed text the recalculation changed.
  EXPECT_EQ(testing_support::recorded_cells(*bytes),
            (std::vector<std::string>{"UPDATE 0,0", "UPDATE 0,1"}));
  store().patch_close();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tabrin::store
