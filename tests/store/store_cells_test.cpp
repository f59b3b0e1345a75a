// Loading a sheet's cells and writing edits with Store::apply, on in-memory
// workbooks. The recalculation that ends apply arrives with the engine; these
// tests cover what apply writes itself.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"

namespace tabrin::store {
namespace {

class StoreCells : public testing_support::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    add_sheet("Sheet1");
  }

  std::string updated_at(std::string_view sheet) {
    auto stmt = conn_of(store()).prepare("SELECT updated_at FROM sheet WHERE name = ?");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_text(1, sheet));
    EXPECT_TRUE(*stmt->step());
    return stmt->column_text(0);
  }

  std::optional<Store> store_;
};

TEST_F(StoreCells, LoadSheetReadsEveryFieldInRowThenColumnOrder) {
  exec(R"(
    INSERT INTO sheet (name) VALUES ('Other');
    INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) VALUES
      ('Sheet1', 2, 0, '=SEQUENCE(2)', '1', 2, 0),
      ('Sheet1', 3, 0, '', '2', 2, 0),
      ('Sheet1', 0, 4, 'late column', NULL, NULL, NULL),
      ('Sheet1', 0, 1, '42', '42', NULL, NULL),
      ('Sheet1', 4294967295, 4294967295, 'corner', NULL, NULL, NULL),
      ('Other', 0, 0, 'elsewhere', NULL, NULL, NULL);
    INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES
      ('Sheet1', 0, 1, '{"b":true}'), ('Other', 0, 0, '{"i":true}');
  )");
  const std::vector<StoredCell> expected = {
      {0, 1, "42", "42", std::nullopt, std::nullopt, R"({"b":true})"},
      {0, 4, "late column", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {2, 0, "=SEQUENCE(2)", "1", 2u, 0u, std::nullopt},
      {3, 0, "", "2", 2u, 0u, std::nullopt},
      {4294967295u, 4294967295u, "corner", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(cells(), expected);
  EXPECT_TRUE(cells("Missing").empty());
}

TEST_F(StoreCells, LoadSheetRefusesRowAndColumnValuesThatWouldWrap) {
  struct Case {
    const char* values;  // row, col, owner_row, owner_col
    const char* names;   // table and column in the message
  };
  const Case cases[] = {
      {"-1, 0, NULL, NULL", "cell.row holds -1"},
      {"4294967296, 0, NULL, NULL", "cell.row holds 4294967296"},
      {"0, -5, NULL, NULL", "cell.col holds -5"},
      {"0, 1.5, NULL, NULL", "cell.col holds a real number"},
      {"'abc', 0, NULL, NULL", "cell.row holds text"},
      {"0, x'00', NULL, NULL", "cell.col holds a blob"},
      {"1, 0, -1, 0", "cell.owner_row holds -1"},
      {"1, 0, 0, 'x'", "cell.owner_col holds text"},
      {"1, 0, 0, 4294967296", "cell.owner_col holds 4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    exec("DELETE FROM cell;");
    exec("INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'fine');");
    exec(std::string("INSERT INTO cell (sheet_name, row, col, owner_row, owner_col, raw) VALUES "
                     "('Sheet1', ") +
         c.values + ", 'bad');");
    auto snapshot = store().load_sheet("Sheet1");
    ASSERT_FALSE(snapshot);
    ASSERT_TRUE(snapshot.error().is<StoreError::Sqlite>()) << snapshot.error().debug();
    EXPECT_EQ(snapshot.error().message(),
              std::string("sqlite error: ") + c.names + ", not an integer from 0 to 4294967295");
  }
}

TEST_F(StoreCells, ApplyWritesRawTextsAndFormats) {
  exec(R"(
    INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) VALUES
      ('Sheet1', 0, 0, '', '7', 0, 0),
      ('Sheet1', 1, 1, 'old', 'old shown', NULL, NULL),
      ('Sheet1', 2, 2, 'formatted', 'formatted', NULL, NULL),
      ('Sheet1', 3, 3, 'to clear', NULL, NULL, NULL);
    INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES
      ('Sheet1', 1, 1, '{"b":true}'), ('Sheet1', 2, 2, '{"i":true}'),
      ('Sheet1', 3, 3, '{"u":true}');
  )");
  const std::vector<CellChange> changes = {
      // Typing into a spill member: the text lands, the owner goes, the old
      // computed text stays until the recalculation.
      {0, 0, "typed", std::nullopt},
      // No format given: the format stays.
      {1, 1, "new", std::nullopt},
      // "null" removes the format, other text replaces it.
      {2, 2, "formatted", std::string("null")},
      {4, 0, "fresh", std::string(R"({"n":{"k":"usd","d":2}})")},
      // Empty raw text deletes the cell and, by cascade, its format; the
      // change's own format is not looked at.
      {3, 3, "", std::string(R"({"b":true})")},
      // Later changes of one cell win.
      {5, 5, "first", std::nullopt},
      {5, 5, "second", std::string(R"({"s":true})")},
  };
  ASSERT_TRUE(store().apply("Sheet1", changes));
  // The recalculation that ends apply stores every literal's own text as its value.
  const std::vector<StoredCell> expected = {
      {0, 0, "typed", "typed", std::nullopt, std::nullopt, std::nullopt},
      {1, 1, "new", "new", std::nullopt, std::nullopt, R"({"b":true})"},
      {2, 2, "formatted", "formatted", std::nullopt, std::nullopt, std::nullopt},
      {4, 0, "fresh", "fresh", std::nullopt, std::nullopt, R"({"n":{"k":"usd","d":2}})"},
      {5, 5, "second", "second", std::nullopt, std::nullopt, R"({"s":true})"},
  };
  EXPECT_EQ(cells(), expected);
  auto orphans = conn_of(store()).prepare("SELECT count(*) FROM cell_format WHERE row = 3");
  ASSERT_TRUE(orphans && *orphans->step());
  EXPECT_EQ(orphans->column_int64(0), 0);
  EXPECT_TRUE(store().dirty());
}

TEST_F(StoreCells, ApplyStampsTheSheetAndSetsDirtyEvenWithoutChanges) {
  add_sheet("Other");
  exec("UPDATE sheet SET updated_at = '2000-01-01T00:00:00.000Z';");
  ASSERT_FALSE(store().dirty());
  ASSERT_TRUE(store().apply("Sheet1", std::vector<CellChange>{}));
  EXPECT_TRUE(store().dirty());
  const std::string stamp = updated_at("Sheet1");
  EXPECT_NE(stamp, "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(stamp.size(), 24u) << stamp;  // YYYY-MM-DDTHH:MM:SS.SSSZ
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(updated_at("Other"), "2000-01-01T00:00:00.000Z");
}

TEST_F(StoreCells, ApplyToAMissingSheetFailsWithoutSettingDirty) {
  auto result = store().apply("Nope", std::vector{CellChange{0, 0, "x", std::nullopt}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "sqlite error: FOREIGN KEY constraint failed");
  EXPECT_FALSE(store().dirty());
  EXPECT_TRUE(cells("Nope").empty());
}

TEST_F(StoreCells, AFailingChangeWritesNothing) {
  exec("INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 1, 0, 'there');");
  // The trigger refuses the format row of row 9: the second change fails
  // after its raw text was written, and the third is never reached.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.cell_format WHEN NEW.row = 9 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<CellChange> changes = {
      {0, 0, "written", std::nullopt},
      {9, 0, "also written", std::string("{}")},
      {2, 0, "never reached", std::nullopt},
  };
  auto result = store().apply("Sheet1", changes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "sqlite error: refused");
  EXPECT_FALSE(result.error().written);
  EXPECT_FALSE(store().dirty());
  // The changes written before the failing one are taken back with it.
  std::vector<std::string> raws;
  for (const StoredCell& c : cells()) raws.push_back(c.raw());
  EXPECT_EQ(raws, (std::vector<std::string>{"there"}));
}

TEST_F(StoreCells, AFailingTextInALongRunWritesNothing) {
  // A run of texts goes in several rows a statement; one refused row fails
  // the whole apply, the rows of its statement and those before it included.
  exec("INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 900, 0, 'there');");
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.cell WHEN NEW.row = 70 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  std::vector<CellChange> changes;
  for (std::uint32_t r = 0; r < 100; ++r) changes.push_back({r, 1, "t", std::nullopt});
  auto result = store().apply("Sheet1", changes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "sqlite error: refused");
  EXPECT_FALSE(result.error().written);
  ASSERT_EQ(cells().size(), 1u);
  EXPECT_EQ(cells()[0].raw(), "there");
}

/// Every row of the cell and format tables, as text.
std::vector<std::string> table_rows(Store& store) {
  std::vector<std::string> out;
  auto stmt = conn_of(store).prepare(
      "SELECT c.sheet_name || ',' || c.row || ',' || c.col || ' raw=' || c.raw || ' val=' || "
      "ifnull(c.computed, '-') || ' owner=' || ifnull(c.owner_row, '-') || ',' || "
      "ifnull(c.owner_col, '-') || ' fmt=' || ifnull(f.format_json, '-') FROM cell c LEFT JOIN "
      "cell_format f USING (sheet_name, row, col) ORDER BY c.sheet_name, c.row, c.col");
  EXPECT_TRUE(stmt);
  while (stmt && *stmt->step()) out.push_back(stmt->column_text(0));
  return out;
}

TEST_F(StoreCells, ManyChangesWriteWhatOneApplyEachWrites) {
  // Runs of texts of every length around the several-row statements, broken
  // by formats, deletions and spill cells overwritten, with positions named
  // twice; compared with applying each change alone.
  std::mt19937 rng(39);
  std::uniform_int_distribution<std::uint32_t> pos(0, 11);
  std::uniform_int_distribution<std::size_t> length(0, 600);
  for (int round = 0; round < 30; ++round) {
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened);
    Store oracle = std::move(*opened);
    add_sheet(oracle, "Sheet1");
    const std::vector<CellChange> start = {{0, 0, "=SEQUENCE(5, 3)", std::nullopt},
                                           {6, 6, "x", std::string("{\"b\":true}")}};
    ASSERT_TRUE(store().apply("Sheet1", start));
    ASSERT_TRUE(oracle.apply("Sheet1", start));
    // Later rounds break their runs more rarely, so long runs come too.
    std::uniform_int_distribution<int> kind(0, 15 + 10 * round);
    std::vector<CellChange> changes;
    for (std::size_t n = length(rng); n > 0; --n) {
      CellChange change{pos(rng), pos(rng), "v" + std::to_string(n), std::nullopt};
      switch (kind(rng)) {
        case 0:
          change.raw = {};
          break;
        case 1:
          change.format = R"({"i":true})";
          break;
        case 2:
          change.format = "null";
          break;
        case 3:
          change.raw = "=M13+" + std::to_string(n);
          break;
        default:
          break;
      }
      changes.push_back(std::move(change));
    }
    const std::string where = "round " + std::to_string(round);
    ASSERT_TRUE(store().apply("Sheet1", changes)) << where;
    for (const CellChange& change : changes) {
      ASSERT_TRUE(oracle.apply("Sheet1", std::span(&change, 1))) << where;
    }
    EXPECT_EQ(table_rows(store()), table_rows(oracle)) << where;
    exec("DELETE FROM cell");
  }
}

TEST_F(StoreCells, HostileSheetNameIsJustAName) {
  const std::string name = "x'; DROP TABLE cell; --";
  add_sheet(name);
  const std::vector<CellChange> changes = {{0, 0, "safe", std::string("{\"b\":true}")}};
  ASSERT_TRUE(store().apply(name, changes));
  const auto loaded = cells(name);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].raw(), "safe");
  EXPECT_EQ(loaded[0].format_json, std::optional<std::string>("{\"b\":true}"));
  EXPECT_TRUE(cells().empty());

  ASSERT_TRUE(store().rename_sheet(name, "Robert'); DROP TABLE sheet;--"));
  EXPECT_EQ(cells("Robert'); DROP TABLE sheet;--").size(), 1u);
  auto widths = store().load_columns(name);
  ASSERT_TRUE(widths);
  auto sheets = store().list_sheets();
  ASSERT_TRUE(sheets);
  EXPECT_EQ(sheets->size(), 2u);
}

TEST_F(StoreCells, ApplyReusesItsPreparedStatements) {
  // The same statement text served twice must not carry the first call's
  // bindings into the second: a cell of another sheet stays untouched.
  add_sheet("Other");
  ASSERT_TRUE(store().apply("Sheet1", std::vector{CellChange{0, 0, "one", std::string("{}")}}));
  ASSERT_TRUE(store().apply("Other", std::vector{CellChange{0, 0, "two", std::nullopt}}));
  ASSERT_EQ(cells().size(), 1u);
  EXPECT_EQ(cells()[0].raw(), "one");
  EXPECT_EQ(cells()[0].format_json, std::optional<std::string>("{}"));
  ASSERT_EQ(cells("Other").size(), 1u);
  EXPECT_EQ(cells("Other")[0].format_json, std::nullopt);
}

// A long text that is no formula is held once: the computed text it shows as
// shares the raw text's value, and a write to either parts the two without
// changing the other.
std::string long_text(char fill) {
  return "a long text " + std::string(40, fill);
}

TEST(CellTexts, ASharedComputedTextPartsWhenEitherTextChanges) {
  struct Case {
    const char* name;
    void (*change)(StoredCell&);
    std::string raw;
    std::optional<std::string> computed;
  };
  const std::string text = long_text('a');
  const std::vector<Case> cases = {
      {"raw text edited", [](StoredCell& c) { c.set_raw(long_text('b')); }, long_text('b'), text},
      {"raw text to a number", [](StoredCell& c) { c.set_raw(std::string_view("5")); }, "5", text},
      {"raw text to a formula", [](StoredCell& c) { c.set_raw(std::string_view("=B1")); }, "=B1",
       text},
      {"raw text emptied", [](StoredCell& c) { c.set_raw(std::string_view("")); }, "", text},
      {"computed text to a number", [](StoredCell& c) { c.computed.set_number(5); }, text, "5"},
      {"computed text to another",
       [](StoredCell& c) { c.computed.set_text(std::string_view("x")); }, text, "x"},
      {"computed text gone", [](StoredCell& c) { c.computed.reset(); }, text, std::nullopt},
      {"a copy changed",
       [](StoredCell& c) {
         StoredCell copy = c;
         copy.set_raw(std::string_view("1"));
         copy.computed.set_number(1);
       },
       text, text},
      {"moved away and back",
       [](StoredCell& c) {
         StoredCell moved = std::move(c);
         EXPECT_EQ(c.raw(), "");
         EXPECT_FALSE(c.computed);
         c = std::move(moved);
       },
       text, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredCell cell;
    cell.set_raw(text);
    cell.set_computed(text);
    ASSERT_NE(cell.raw_text().shared(), nullptr);
    ASSERT_TRUE(cell.computed.shares(*cell.raw_text().shared()));
    c.change(cell);
    EXPECT_EQ(cell.raw(), c.raw);
    EXPECT_EQ(cell.computed.text(), c.computed);
  }
}

TEST(CellTexts, OnlyLongTextsThatAreNoFormulaAreShared) {
  const struct {
    std::string raw;
    bool shared;
  } cases[] = {
      {"short text", false},
      {std::string(15, 'x'), false},
      {std::string(16, 'x'), true},
      {"=" + std::string(40, 'x'), false},
  };
  for (const auto& c : cases) {
    StoredCell cell;
    cell.set_raw(c.raw);
    cell.set_computed(c.raw);
    EXPECT_EQ(cell.raw_text().shared() != nullptr, c.shared) << c.raw;
    EXPECT_EQ(cell.raw(), c.raw);
    EXPECT_EQ(cell.computed.text(), c.raw);
  }
}

// Through the store: each edit parts or joins the shared texts as the
// database has them, and the engine's source of a long text is the kept one.
TEST_F(StoreCells, SharedTextsStayTheDatabasesThroughEditsAndUndo) {
  struct Case {
    const char* name;
    std::vector<CellChange> edits;  // each recorded, then all undone
  };
  const std::vector<Case> cases = {
      {"text to number", {{0, 0, "5", {}}}},
      {"number to text", {{0, 0, "5", {}}, {0, 0, long_text('n'), {}}}},
      {"formula to text", {{0, 1, long_text('f'), {}}}},
      {"text to formula", {{0, 0, "=C1", {}}}},
      {"text edited", {{0, 0, long_text('e'), {}}, {2, 2, long_text('x'), {}}}},
      {"text deleted", {{0, 0, "", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened);
    Store& s = *opened;
    add_sheet(s, "Sheet1");
    const std::vector<CellChange> sheet = {
        {0, 0, long_text('a'), {}}, {0, 1, "=A1", {}}, {0, 2, long_text('c'), {}}};
    ASSERT_TRUE(s.apply("Sheet1", sheet));
    ASSERT_TRUE(s.recalculate("Sheet1"));
    const auto check = [&s] {
      ASSERT_EQ(StoreTestAccess::kept_differs(s, "Sheet1"), "");
      const KeptSheet* kept = StoreTestAccess::kept(s);
      const korel_core::Sheet* engine = StoreTestAccess::engine(s);
      ASSERT_TRUE(kept && engine);
      for (const KeptCell& cell : kept->cells) {
        const korel_core::CellValue* raw = cell.raw_text().shared();
        if (raw == nullptr) continue;
        EXPECT_TRUE(cell.computed.shares(*raw)) << cell.raw();
        const std::string* source = engine->sources().text_at(cell.position());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->data(), cell.raw().data()) << "the engine holds its own copy";
      }
    };
    ASSERT_NO_FATAL_FAILURE(check());
    for (const CellChange& edit : c.edits) {
      auto before = s.snapshot_cell("Sheet1", edit.row, edit.col);
      ASSERT_TRUE(before);
      ASSERT_TRUE(s.record_undo_group(std::vector<UndoOp>{UndoOp(std::move(*before))}));
      ASSERT_TRUE(s.apply("Sheet1", std::span(&edit, 1)));
      ASSERT_TRUE(s.recalculate("Sheet1"));
      ASSERT_NO_FATAL_FAILURE(check());
    }
    for (std::size_t i = 0; i < c.edits.size(); ++i) {
      auto undone = s.pop_undo();
      ASSERT_TRUE(undone && *undone);
      ASSERT_TRUE(s.recalculate("Sheet1"));
      ASSERT_NO_FATAL_FAILURE(check());
    }
    const std::vector<StoredCell> after = cells_of(s, "Sheet1");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].raw(), long_text('a'));
    EXPECT_EQ(after[1].computed.text(), long_text('a'));
  }
}

}  // namespace
}  // namespace tabrin::store
