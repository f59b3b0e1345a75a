// Row and column insertion and deletion on small in-memory sheets: cells,
// formats, spill owners and widths move, formulas are rewritten (only when
// their text changes), the sheet is recalculated, and edits that would push
// data off the grid or into the parking range are refused before any write.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/refs.hpp"
#include "store/changeset.hpp"
#include "store/patch.hpp"
#include "store/store.hpp"
#include "store/structural.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"
#include "temp_dir.hpp"

namespace tabrin::store {
namespace {

using testing_support::recorded_cells;

/// One cell as the tests compare it: id, raw, computed ("~" for none), owner id
/// ("~" for none) and format ("~" for none).
struct Shown {
  std::string id;
  std::string raw;
  std::string computed = "~";
  std::string owner = "~";
  std::string format = "~";
  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << s.id << "|" << s.raw << "|" << s.computed << "|" << s.owner << "|" << s.format;
  }
};

std::string id_of(std::uint32_t row, std::uint32_t col) {
  return korel_core::a1::cell_id({row, col});
}

class StoreStructural : public testing_support::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    exec("INSERT INTO sheet (name) VALUES ('Sheet1'), ('Sheet2');");
  }

  /// Writes cells by id through the ordinary edit path, then commits, so each
  /// test starts from a saved, clean workbook.
  void put(std::vector<std::pair<std::string, std::string>> cells,
           std::string_view sheet = "Sheet1") {
    std::vector<CellChange> changes;
    for (auto& [id, raw] : cells) {
      auto pos = korel_core::a1::parse_cell_id(id);
      ASSERT_TRUE(pos) << id;
      changes.push_back({pos->row, pos->col, raw, std::nullopt});
    }
    auto applied = store().apply(sheet, changes);
    ASSERT_TRUE(applied) << applied.error().message();
    ASSERT_TRUE(store().commit());
  }

  std::vector<Shown> shown(std::string_view sheet = "Sheet1") {
    std::vector<Shown> out;
    for (const StoredCell& c : cells(sheet)) {
      Shown s{id_of(c.row, c.col), c.raw()};
      if (c.computed) s.computed = *c.computed.text();
      if (c.owner_row && c.owner_col) s.owner = id_of(*c.owner_row, *c.owner_col);
      if (c.format_json) s.format = *c.format_json;
      out.push_back(s);
    }
    return out;
  }

  std::vector<ColumnWidth> widths(std::string_view sheet = "Sheet1") {
    auto loaded = store().load_columns(sheet);
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? *loaded : std::vector<ColumnWidth>{};
  }

  void expect_foreign_keys_hold() {
    auto stmt = conn_of(store()).prepare("PRAGMA foreign_key_check");
    ASSERT_TRUE(stmt);
    auto row = stmt->step();
    ASSERT_TRUE(row);
    EXPECT_FALSE(*row) << "foreign_key_check reports " << stmt->column_text(0);
  }

  /// Logs every write of a raw text, to tell rewritten formulas from untouched ones.
  void log_raw_updates() {
    exec(
        "CREATE TEMP TABLE raw_log (row INTEGER, col INTEGER, raw TEXT);"
        "CREATE TEMP TRIGGER raw_logger AFTER UPDATE OF raw ON main.cell BEGIN "
        "INSERT INTO raw_log VALUES (new.row, new.col, new.raw); END;");
  }
};

TEST_F(StoreStructural, DeletingARowMovesLaterCellsUpAndRewritesReferences) {
  put({{"A1", "=A3"}, {"A2", "x"}, {"A3", "5"}});
  auto done = store().delete_rows("Sheet1", 1, 1);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(shown(), (std::vector<Shown>{{"A1", "=A2", "5"}, {"A2", "5", "5"}}));
  EXPECT_TRUE(store().dirty());
  expect_foreign_keys_hold();
}

TEST_F(StoreStructural, FormulasFollowEachEditIncludingRangesAndRefErrors) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> cells;
    bool rows;
    bool insert;
    std::uint32_t at;
    std::uint32_t n;
    std::vector<Shown> expected;
  };
  const std::vector<Case> cases = {
      {"row delete turns a reference into the deleted row into #REF!",
       {{"A1", "=A2+1"}, {"A2", "3"}, {"B1", "=B3"}, {"B3", "7"}},
       true,
       false,
       1,
       1,
       {{"A1", "=#REF!+1", "#REF!"}, {"B1", "=B2", "7"}, {"B2", "7", "7"}}},
      {"row delete shrinks a range over it",
       {{"A1", "1"}, {"A2", "2"}, {"A3", "3"}, {"A4", "4"}, {"B1", "=SUM(A1:A4)"}},
       true,
       false,
       1,
       2,
       {{"A1", "1", "1"}, {"A2", "4", "4"}, {"B1", "=SUM(A1:A2)", "5"}}},
      {"row insert widens a range across it and moves later references",
       {{"A1", "1"}, {"A2", "2"}, {"B1", "=SUM(A1:A2)"}, {"C1", "=A2*10"}},
       true,
       true,
       1,
       2,
       {{"A1", "1", "1"}, {"B1", "=SUM(A1:A4)", "3"}, {"C1", "=A4*10", "20"}, {"A4", "2", "2"}}},
      {"column delete moves cells left and #REF!s the deleted column",
       {{"A1", "=C1*2"}, {"B1", "gone"}, {"C1", "4"}, {"A2", "=B1"}},
       false,
       false,
       1,
       1,
       {{"A1", "=B1*2", "8"}, {"B1", "4", "4"}, {"A2", "=#REF!", "#REF!"}}},
      {"column insert moves cells right and references with them",
       {{"A1", "=B1+C1"}, {"B1", "2"}, {"C1", "3"}, {"A2", "=SUM(A1:C1)"}},
       false,
       true,
       1,
       1,
       {{"A1", "=C1+D1", "5"}, {"C1", "2", "2"}, {"D1", "3", "3"}, {"A2", "=SUM(A1:D1)", "10"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cell;");
    put(c.cells);
    auto done = c.rows ? (c.insert ? store().insert_rows("Sheet1", c.at, c.n)
                                   : store().delete_rows("Sheet1", c.at, c.n))
                       : (c.insert ? store().insert_cols("Sheet1", c.at, c.n)
                                   : store().delete_cols("Sheet1", c.at, c.n));
    ASSERT_TRUE(done) << done.error().message();
    std::vector<Shown> got = shown();
    std::vector<Shown> want = c.expected;
    auto by_position = [](const Shown& a, const Shown& b) {
      auto pa = *korel_core::a1::parse_cell_id(a.id);
      auto pb = *korel_core::a1::parse_cell_id(b.id);
      return pa < pb;
    };
    std::sort(want.begin(), want.end(), by_position);
    EXPECT_EQ(got, want);
    expect_foreign_keys_hold();
  }
}

TEST_F(StoreStructural, OnlyFormulasWhoseTextChangesAreWritten) {
  put({{"A1", "1"},
       {"A2", "2"},
       {"A3", "3"},
       {"B1", "=A1+A2"},
       {"B2", "=A3"},
       {"C1", "=SUM(A1:A3)"}});
  log_raw_updates();
  auto done = store().insert_rows("Sheet1", 2, 1);
  ASSERT_TRUE(done) << done.error().message();
  auto stmt = conn_of(store()).prepare("SELECT row, col, raw FROM temp.raw_log ORDER BY row, col");
  ASSERT_TRUE(stmt);
  std::vector<std::string> written;
  while (*stmt->step()) {
    written.push_back(id_of(static_cast<std::uint32_t>(stmt->column_int64(0)),
                            static_cast<std::uint32_t>(stmt->column_int64(1))) +
                      " " + stmt->column_text(2));
  }
  // B1 refers to rows 1 and 2 only: same text, no write.
  EXPECT_EQ(written, (std::vector<std::string>{"C1 =SUM(A1:A4)", "B2 =A4"}));
  EXPECT_EQ(shown()[1], (Shown{"B1", "=A1+A2", "3"}));
}

TEST_F(StoreStructural, FormatsTravelWithTheirCellsAndDieWithThem) {
  put({{"A1", "keep"}, {"A2", "drop"}, {"A3", "move"}, {"C1", "right"}});
  exec(
      "INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES "
      "('Sheet1', 0, 0, '{\"b\":true}'), ('Sheet1', 1, 0, '{\"i\":true}'),"
      "('Sheet1', 2, 0, '{\"u\":true}'), ('Sheet1', 0, 2, '{\"s\":true}');");
  ASSERT_TRUE(store().delete_rows("Sheet1", 1, 1));
  ASSERT_TRUE(store().insert_cols("Sheet1", 1, 2));
  EXPECT_EQ(shown(), (std::vector<Shown>{{"A1", "keep", "keep", "~", R"({"b":true})"},
                                         {"E1", "right", "right", "~", R"({"s":true})"},
                                         {"A2", "move", "move", "~", R"({"u":true})"}}));
  EXPECT_EQ(count("SELECT count(*) FROM cell_format"), 3);
  expect_foreign_keys_hold();
}

TEST_F(StoreStructural, ColumnWidthsMoveWithTheirColumns) {
  exec(
      "INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 0, 5), ('Sheet1', 1, 7),"
      "('Sheet1', 2, 9), ('Sheet1', 4, 11), ('Sheet2', 2, 30);");
  ASSERT_TRUE(store().delete_cols("Sheet1", 1, 1));
  EXPECT_EQ(widths(), (std::vector<ColumnWidth>{{0, 5}, {1, 9}, {3, 11}}));
  ASSERT_TRUE(store().insert_cols("Sheet1", 1, 2));
  // The inserted columns get no width of their own.
  EXPECT_EQ(widths(), (std::vector<ColumnWidth>{{0, 5}, {3, 9}, {5, 11}}));
  ASSERT_TRUE(store().insert_rows("Sheet1", 0, 3));
  ASSERT_TRUE(store().delete_rows("Sheet1", 0, 1));
  EXPECT_EQ(widths(), (std::vector<ColumnWidth>{{0, 5}, {3, 9}, {5, 11}}));
  EXPECT_EQ(widths("Sheet2"), (std::vector<ColumnWidth>{{2, 30}}));
  expect_foreign_keys_hold();
}

TEST_F(StoreStructural, SpillsMoveWholeAndAreRepairedWhenCut) {
  const std::vector<Shown> moved_down = {
      {"B3", "=SEQUENCE(2,2)", "1", "B3"},
      {"C3", "", "2", "B3"},
      {"B4", "", "3", "B3"},
      {"C4", "", "4", "B3"},
  };
  put({{"B2", "=SEQUENCE(2,2)"}});
  ASSERT_TRUE(store().insert_rows("Sheet1", 0, 1));
  EXPECT_EQ(shown(), moved_down);

  // An insertion through the block: the members below the cut are placed
  // again from the anchor, the stranded ones deleted.
  ASSERT_TRUE(store().insert_rows("Sheet1", 3, 2));
  EXPECT_EQ(shown(), moved_down);

  // Deleting the anchor's row leaves no member behind.
  ASSERT_TRUE(store().delete_rows("Sheet1", 2, 1));
  EXPECT_EQ(shown(), std::vector<Shown>{});
  expect_foreign_keys_hold();
}

TEST_F(StoreStructural, OtherSheetsAreLeftAlone) {
  put({{"A1", "=A2"}, {"A2", "1"}, {"A3", "2"}}, "Sheet2");
  const std::vector<Shown> before = shown("Sheet2");
  put({{"A1", "x"}, {"A3", "y"}});
  ASSERT_TRUE(store().delete_rows("Sheet1", 0, 1));
  ASSERT_TRUE(store().insert_cols("Sheet1", 0, 1));
  EXPECT_EQ(shown("Sheet2"), before);
  EXPECT_EQ(shown(), (std::vector<Shown>{{"B2", "y", "y"}}));
}

using Edit = WriteResult<> (Store::*)(std::string_view, std::uint32_t, std::uint32_t);
struct NamedEdit {
  const char* name;
  Edit edit;
};
const NamedEdit kEdits[] = {
    {"insert_rows", &Store::insert_rows},
    {"delete_rows", &Store::delete_rows},
    {"insert_cols", &Store::insert_cols},
    {"delete_cols", &Store::delete_cols},
};

TEST_F(StoreStructural, ZeroLinesChangeNothing) {
  put({{"A1", "=B2"}, {"B2", "1"}});
  exec("INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 1, 4);");
  ASSERT_TRUE(store().commit());
  const std::vector<Shown> before = shown();
  for (const NamedEdit& e : kEdits) {
    SCOPED_TRACE(e.name);
    for (std::uint32_t at : {0u, 1u, 4294967295u}) {
      ASSERT_TRUE((store().*e.edit)("Sheet1", at, 0));
      EXPECT_FALSE(store().dirty());
      EXPECT_EQ(shown(), before);
      EXPECT_EQ(widths(), (std::vector<ColumnWidth>{{1, 4}}));
    }
  }
}

TEST_F(StoreStructural, DeletionEndSaturatesInsteadOfWrapping) {
  put({{"A1", "=A2"}, {"A2", "1"}, {"Z1000", "edge"}});
  const std::vector<Shown> before = shown();
  // at + n passes 4294967295; wrapping would make the end 3 and delete A1..A3.
  ASSERT_TRUE(store().delete_rows("Sheet1", 4294967290u, 9));
  ASSERT_TRUE(store().delete_cols("Sheet1", 4294967290u, 9));
  EXPECT_EQ(shown(), before);
  // Deleting everything from row 2 on keeps row 1 only.
  ASSERT_TRUE(store().delete_rows("Sheet1", 1, kMaxStructuralCount));
  EXPECT_EQ(shown(), (std::vector<Shown>{{"A1", "=#REF!", "#REF!"}}));
}

TEST_F(StoreStructural, InsertionThatWouldPushACellOffTheGridIsRefused) {
  struct Case {
    const char* cell;
    bool rows;
    std::uint32_t at;
    std::uint32_t n;
    const char* message;  // empty: allowed
  };
  const Case cases[] = {
      {"A1000", true, 0, 1, "Cannot insert a row: A1000 is not empty; the sheet has 1000 rows"},
      {"A1000", true, 999, 1, "Cannot insert a row: A1000 is not empty; the sheet has 1000 rows"},
      {"C998", true, 10, 3, "Cannot insert 3 rows: C998 is not empty; the sheet has 1000 rows"},
      {"C998", true, 10, 2, ""},
      {"A1000", true, 1000, 5, ""},  // below the data: nothing moves
      {"Z1", false, 0, 1, "Cannot insert a column: Z1 is not empty; the sheet has 26 columns"},
      {"Y7", false, 3, 2, "Cannot insert 2 columns: Y7 is not empty; the sheet has 26 columns"},
      {"Y7", false, 3, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell) + (c.rows ? " rows " : " cols ") + std::to_string(c.n));
    exec("DELETE FROM cell;");
    put({{"A1", "=B1"}, {"B1", "1"}, {c.cell, "data"}});
    const std::vector<Shown> before = shown();
    auto done = c.rows ? store().insert_rows("Sheet1", c.at, c.n)
                       : store().insert_cols("Sheet1", c.at, c.n);
    if (*c.message == '\0') {
      EXPECT_TRUE(done) << done.error().message();
      ASSERT_TRUE(store().commit());
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_FALSE(done.error().written);
    const auto* edge = done.error().error.get_if<StoreError::PastGridEdge>();
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->sheet, "Sheet1");
    EXPECT_EQ(edge->rows, c.rows);
    EXPECT_EQ(edge->count, c.n);
    EXPECT_EQ(shown(), before);
    EXPECT_FALSE(store().dirty());
  }
}

TEST_F(StoreStructural, SpilledCellsDoNotBlockAnInsertion) {
  // The block is derived: after the move it is placed again from its anchor.
  put({{"A998", "=SEQUENCE(3)"}, {"B1", "x"}});
  ASSERT_TRUE(store().insert_rows("Sheet1", 0, 1));
  ASSERT_TRUE(store().commit());
  EXPECT_EQ(shown(), (std::vector<Shown>{{"B2", "x", "x"}, {"A999", "=SEQUENCE(3)", "#SPILL!"}}));
  EXPECT_EQ(count("SELECT count(*) FROM cell WHERE row >= 1000"), 0);
  // Its text still blocks once the anchor itself would leave the grid.
  ASSERT_TRUE(store().insert_rows("Sheet1", 0, 1));
  EXPECT_FALSE(store().insert_rows("Sheet1", 0, 1));
}

TEST_F(StoreStructural, WidthsPushedPastColumnZAreDropped) {
  exec(
      "INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 24, 7), "
      "('Sheet1', 25, 9);");
  ASSERT_TRUE(store().insert_cols("Sheet1", 0, 1));
  EXPECT_EQ(widths(), (std::vector<ColumnWidth>{{25, 7}}));
}

TEST_F(StoreStructural, IndexesAtTheParkingOffsetAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* setup;
    Edit edit;
    std::uint32_t at;
    std::uint32_t n;
    const char* message;
  };
  const Case cases[] = {
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 1000000, 0, 'far')",
       &Store::delete_rows, 0, 1,
       "sqlite error: cannot move the rows of Sheet1: indexes from 1000000 on are not supported"},
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 999999, 0, 'near')",
       &Store::insert_rows, 5, 1,
       "sqlite error: cannot move the rows of Sheet1: indexes from 1000000 on are not supported"},
      {"INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 2000000, 3)",
       &Store::delete_cols, 0, 1,
       "sqlite error: cannot move the columns of Sheet1: indexes from 1000000 on are not "
       "supported"},
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 1000000, 'far')",
       &Store::insert_cols, 0, 1,
       "sqlite error: cannot move the columns of Sheet1: indexes from 1000000 on are not "
       "supported"},
      {"SELECT 1", &Store::delete_rows, 0, kMaxStructuralCount + 1,
       "sqlite error: cannot delete 1000001 row(s) at once; the most is 1000000"},
      {"SELECT 1", &Store::insert_cols, 0, 4294967295u,
       "sqlite error: cannot insert 4294967295 column(s) at once; the most is 1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    exec("DELETE FROM cell; DELETE FROM column_meta;");
    exec(c.setup);
    put({{"A1", "=A2"}, {"A2", "1"}});
    const std::vector<Shown> before = shown();
    auto done = (store().*c.edit)("Sheet1", c.at, c.n);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_EQ(shown(), before);
    EXPECT_FALSE(store().dirty());
  }
}

TEST_F(StoreStructural, AFailingStatementWritesNothing) {
  put({{"A1", "=A3"}, {"A2", "x"}, {"A3", "5"}});
  const std::vector<Shown> before = shown();
  exec(
      "CREATE TEMP TRIGGER no_rewrite BEFORE UPDATE OF raw ON main.cell BEGIN "
      "SELECT RAISE(ABORT, 'rewrite refused'); END;");
  auto done = store().delete_rows("Sheet1", 1, 1);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().error.is<StoreError::Sqlite>());
  EXPECT_EQ(done.error().message(), "sqlite error: rewrite refused");
  EXPECT_FALSE(done.error().written);
  EXPECT_FALSE(store().dirty());
  // The moves are taken back with the failed rewrite: no half-moved sheet.
  EXPECT_EQ(shown(), before);
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

TEST_F(StoreStructural, TheMovedCellsTableServesOnlyTheStoresOwnStatements) {
  put({{"A1", "=A3"}, {"A2", "x"}, {"A3", "5"}});
  ASSERT_TRUE(store().delete_rows("Sheet1", 0, 1));
  // A workbook's view cannot reach it (the schema is not trusted), and a
  // statement without the moved cells' source reads none.
  exec("CREATE VIEW moved AS SELECT * FROM tabrin_moved_cells");
  auto view = conn_of(store()).prepare("SELECT count(*) FROM moved");
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().message.find("unsafe use of virtual table"), std::string::npos)
      << view.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM tabrin_moved_cells(NULL)"), 0);
}

TEST_F(StoreStructural, RowsOnlyAWriterWithoutForeignKeysLeavesMoveAsTheChecksHaveThem) {
  struct Case {
    const char* name;
    const char* setup;  // run with foreign keys unenforced
    Edit edit;
    const char* sheet;
    std::uint32_t at;
    const char* error;    // none when empty
    const char* formats;  // afterwards, when the edit succeeds
  };
  const Case cases[] = {
      {"a format without its cell on a moved row",
       "INSERT INTO cell_format VALUES ('Sheet1', 3, 1, '{\"b\":true}')", &Store::insert_rows,
       "Sheet1", 0, "sqlite error: FOREIGN KEY constraint failed", ""},
      {"a format without its cell on a moved column",
       "INSERT INTO cell_format VALUES ('Sheet1', 0, 3, '{\"b\":true}')", &Store::delete_cols,
       "Sheet1", 1, "sqlite error: FOREIGN KEY constraint failed", ""},
      {"a format without its cell on the deleted row",
       "INSERT INTO cell_format VALUES ('Sheet1', 1, 1, '{\"b\":true}')", &Store::delete_rows,
       "Sheet1", 1, "", R"(1,1:{"b":true})"},
      {"a format without its cell on a row that stays",
       "INSERT INTO cell_format VALUES ('Sheet1', 0, 1, '{\"b\":true}')", &Store::insert_rows,
       "Sheet1", 1, "", R"(0,1:{"b":true})"},
      {"cells of a sheet that is not there",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Ghost', 0, 0, 'x')",
       &Store::insert_rows, "Ghost", 0, "sqlite error: FOREIGN KEY constraint failed", ""},
  };
  const auto rows = [&] {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT sheet_name || row || ',' || col || ':' || raw FROM cell ORDER BY 1",
          "SELECT row || ',' || col || ':' || format_json FROM cell_format ORDER BY 1"}) {
      auto stmt = conn_of(store()).prepare(sql);
      EXPECT_TRUE(stmt);
      while (stmt && *stmt->step()) out.push_back(stmt->column_text(0));
      out.push_back("--");
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cell_format; DELETE FROM cell;");
    put({{"A1", "=A3"}, {"A2", "x"}, {"A3", "5"}});
    const bool was = conn_of(store()).enforce_foreign_keys(false);
    exec(c.setup);
    conn_of(store()).enforce_foreign_keys(was);
    const std::vector<std::string> before = rows();
    auto done = (store().*c.edit)(c.sheet, c.at, 1);
    if (*c.error != '\0') {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error);
      EXPECT_EQ(rows(), before);
    } else {
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_EQ(rows()[rows().size() - 2], c.formats);
    }
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
  }
}

TEST_F(StoreStructural, ARecordingTakesTheMovesAndRewritesButNotTheRecalculation) {
  put({{"A1", "=SUM(B:B)"}, {"B1", "1"}, {"B2", "2"}, {"B3", "3"}, {"C3", "=B3"}});
  const std::string path = ::testing::TempDir() + "store_structural_recording.kpatch";
  ASSERT_TRUE(store().patch_open(path));
  ASSERT_TRUE(store().delete_rows("Sheet1", 1, 1));
  auto saved = store().patch_save(PatchSaveMode::Keep);
  ASSERT_TRUE(saved) << saved.error().message();
  auto bytes = patch::read_file(path);
  ASSERT_TRUE(bytes);
  // A1 keeps its text and place; only the recalculation changed it.
  EXPECT_EQ(testing_support::recorded_cells(*bytes),
            (std::vector<std::string>{"DELETE 2,1", "DELETE 2,2", "INSERT 1,2", "UPDATE 1,1"}));
  EXPECT_EQ(shown()[0], (Shown{"A1", "=SUM(B:B)", "4"}));
  EXPECT_EQ(shown()[3], (Shown{"C2", "=B2", "3"}));
  store().patch_close();
  std::remove(path.c_str());
}

TEST_F(StoreStructural, ARecordingTellsTheCascadedFormatDeletionsFromTheCarriedFormats) {
  put({{"A1", "keep"}, {"A2", "drop"}, {"B2", "drop"}, {"A3", "move"}});
  exec(
      "INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES "
      "('Sheet1', 1, 1, '{\"b\":true}'), ('Sheet1', 2, 0, '{\"i\":true}');");
  ASSERT_TRUE(store().commit());
  const std::string path = ::testing::TempDir() + "store_structural_format_recording.kpatch";
  std::remove(path.c_str());
  ASSERT_TRUE(store().patch_open(path));
  ASSERT_TRUE(store().delete_rows("Sheet1", 1, 1));
  ASSERT_TRUE(store().patch_save(PatchSaveMode::Keep));
  auto bytes = patch::read_file(path);
  ASSERT_TRUE(bytes);
  auto parsed = changeset::parse(*bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  std::vector<std::string> formats;
  for (const changeset::Change& change : parsed->changes) {
    if (parsed->tables[change.table].name != "cell_format") continue;
    const auto& key = change.op == SQLITE_INSERT ? change.new_values : change.old_values;
    formats.push_back(fmt::format("{} {},{} {}",
                                  change.op == SQLITE_INSERT   ? "INSERT"
                                  : change.op == SQLITE_DELETE ? "DELETE"
                                                               : "UPDATE",
                                  key[1].integer, key[2].integer,
                                  change.indirect ? "indirect" : "direct"));
  }
  std::sort(formats.begin(), formats.end());
  // The deleted row's format goes by the cascade; the carried one is moved
  // by the edit's own statements.
  EXPECT_EQ(formats, (std::vector<std::string>{"DELETE 1,1 indirect", "DELETE 2,0 direct",
                                               "INSERT 1,0 direct"}));
  store().patch_close();
  std::remove(path.c_str());
}

// ---- the set-based edits against the statements they replaced ----

/// One structural edit, as the store's operations and the oracle take it.
struct LineChange {
  bool rows = true;
  bool insertion = true;
  std::uint32_t at = 0;
  std::uint32_t n = 1;
};

/// The edits as first written: every key moved in place in two steps through
/// the parking offset, spill owners and widths moved the same way, and one
/// update per formula whose text changes; then the recalculation, outside
/// any recording, which is to succeed when `recalculates`. The database
/// afterwards is what the store's edit must give.
void edit_by_old_statements(Store& store, std::string_view sheet, const LineChange& edit,
                            bool recalculates) {
  sqlite::Connection& conn = conn_of(store);
  const auto run = [&](std::string_view sql, std::initializer_list<sqlite::Param> params) {
    auto stmt = conn.prepare(sql);
    ASSERT_TRUE(stmt) << stmt.error().message;
    ASSERT_TRUE(stmt->bind_all(params));
    auto done = stmt->run();
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  };
  const std::string line = edit.rows ? "row" : "col";
  const std::int64_t off = kParkingOffset;
  const std::int64_t at = edit.at;
  const std::int64_t n = edit.n;
  const std::int64_t end = at + n;
  const auto move = [&](const std::string& table, const std::string& sign, std::int64_t from) {
    run("UPDATE " + table + " SET " + line + " = " + line + " + ? WHERE sheet_name = ? AND " +
            line + " >= ?",
        {off, sheet, from});
    run("UPDATE " + table + " SET " + line + " = " + line + " - ? " + sign +
            " ? WHERE sheet_name " + "= ? AND " + line + " >= ?",
        {off, n, sheet, off});
  };
  const std::string owner = "owner_" + line;
  if (edit.insertion) {
    move("cell", "+", at);
    run("UPDATE cell SET " + owner + " = " + owner + " + ? WHERE sheet_name = ? AND " + owner +
            " IS NOT NULL AND " + owner + " >= ?",
        {n, sheet, at});
    if (!edit.rows) {
      move("column_meta", "+", at);
      const std::int64_t grid = kGridCols;
      if (edit.at < kGridCols) {
        run("DELETE FROM column_meta WHERE sheet_name = ? AND col >= ? AND col < ?",
            {sheet, grid, grid + n});
      }
    }
  } else {
    run("DELETE FROM cell WHERE sheet_name = ? AND " + line + " >= ? AND " + line + " < ?",
        {sheet, at, end});
    move("cell", "-", end);
    run("UPDATE cell SET " + owner + " = " + owner + " - ? WHERE sheet_name = ? AND " + owner +
            " IS NOT NULL AND " + owner + " >= ?",
        {n, sheet, end});
    if (!edit.rows) {
      run("DELETE FROM column_meta WHERE sheet_name = ? AND col >= ? AND col < ?",
          {sheet, at, end});
      move("column_meta", "-", end);
    }
  }
  std::vector<std::uint32_t> listed;
  for (std::uint32_t i = 0; i < edit.n; ++i)
    listed.push_back(edit.insertion ? edit.at : edit.at + i);
  const korel_core::Deletion lines =
      edit.rows ? korel_core::Deletion{{}, listed} : korel_core::Deletion{listed, {}};
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> formulas;
  {
    auto stmt =
        conn.prepare("SELECT row, col, raw FROM cell WHERE sheet_name = ? AND raw LIKE '=%'");
    ASSERT_TRUE(stmt && stmt->bind_text(1, sheet));
    while (*stmt->step()) {
      formulas.emplace_back(stmt->column_int64(0), stmt->column_int64(1), stmt->column_text(2));
    }
  }
  for (const auto& [row, col, raw] : formulas) {
    const std::string moved = edit.insertion
                                  ? korel_core::refs::adjust_refs_for_insertion(raw, lines)
                                  : korel_core::refs::adjust_refs_for_deletion(raw, lines);
    if (moved == raw) continue;
    run("UPDATE cell SET raw = ? WHERE sheet_name = ? AND row = ? AND col = ?",
        {moved, sheet, row, col});
  }
  store.patch_pause();
  auto recalculated = store.recalculate(sheet);
  store.patch_resume();
  // A cycle fails the recalculation on both sides.
  EXPECT_EQ(recalculated.has_value(), recalculates);
}

/// Every row of the tables a structural edit writes, each value quoted with
/// its type, in key order.
std::vector<std::string> database_rows(Store& store) {
  std::vector<std::string> out;
  for (const char* sql :
       {"SELECT 'cell', quote(sheet_name), quote(row), quote(col), quote(raw), quote(computed), "
        "quote(owner_row), quote(owner_col) FROM cell ORDER BY sheet_name, row, col",
        "SELECT 'format', quote(sheet_name), quote(row), quote(col), quote(format_json), '', '', "
        "'' "
        "FROM cell_format ORDER BY sheet_name, row, col",
        "SELECT 'width', quote(sheet_name), quote(col), quote(width), '', '', '', '' FROM "
        "column_meta ORDER BY sheet_name, col"}) {
    auto stmt = conn_of(store).prepare(sql);
    EXPECT_TRUE(stmt);
    if (!stmt) return out;
    while (*stmt->step()) {
      std::string row;
      for (int i = 0; i < 8; ++i) row += stmt->column_text(i) + "|";
      out.push_back(row);
    }
  }
  return out;
}

/// A random sheet of numbers, texts and formulas (references of every
/// kind, ranges, whole columns, other sheets, spills that may collide) with
/// formats on some cells and widths on some columns, beside blocks of
/// formulas filled down and across (a moved formula of such a block keeps
/// its shape and lands on one of its own), and a second sheet that refers
/// to it.
void fill_random(Store& store, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto ref = [&] {
    std::string out;
    if (pick(4) == 0) out += '$';
    out += static_cast<char>('A' + pick(9));
    if (pick(4) == 0) out += '$';
    out += std::to_string(1 + pick(14));
    return out;
  };
  const std::vector<std::function<std::string()>> kinds = {
      [&] { return std::to_string(pick(100)); },
      [&] { return std::string("text") + std::to_string(pick(9)); },
      [&] { return "=" + ref() + "+" + ref(); },
      [&] { return "=SUM(" + ref() + ":" + ref() + ")"; },
      [&] {
        return "=COUNT(" + std::string(1, static_cast<char>('A' + pick(9))) + ":" +
               std::string(1, static_cast<char>('A' + pick(9))) + ")";
      },
      [&] {
        return "=SEQUENCE(" + std::to_string(1 + pick(3)) + "," + std::to_string(1 + pick(3)) + ")";
      },
      [&] { return "=Sheet2!" + ref() + "&\"x\""; },
      [&] { return "=" + ref(); },
  };
  std::vector<CellChange> cells;
  for (std::uint32_t row = 0; row < 14; ++row) {
    for (std::uint32_t col = 0; col < 9; ++col) {
      if (pick(3) == 0) continue;
      std::optional<std::string> format;
      if (pick(5) == 0) format = pick(2) == 0 ? R"({"b":true})" : R"({"i":true})";
      cells.push_back({row, col, kinds[static_cast<std::size_t>(pick(8))](), format});
    }
  }
  // The blocks, J to M: each column filled down, K and L of one shape across.
  for (std::uint32_t row = 0; row < 14; ++row) {
    const std::string r = std::to_string(row + 1), above = std::to_string(row);
    const std::string forms[] = {
        row == 0 ? "=A1*2" : "=A" + r + "*2+J" + above,
        row == 0 ? "=J1" : "=J" + r + "-K" + above,
        row == 0 ? "=K1" : "=K" + r + "-L" + above,
        "=-L" + r + "&J" + r + "<>" + std::string(row % 3 == 0 ? "#REF!" : "B" + r),
    };
    for (std::uint32_t k = 0; k < 4; ++k) cells.push_back({row, 9 + k, forms[k], std::nullopt});
  }
  // A cycle fails the recalculation only; the cells are written all the same.
  const auto written = [](const WriteResult<>& done) { return done || done.error().written; };
  ASSERT_TRUE(written(store.apply("Sheet1", cells)));
  ASSERT_TRUE(written(
      store.apply("Sheet2", std::vector<CellChange>{{0, 0, "=Sheet1!B3*2", std::nullopt},
                                                    {1, 0, "=SUM(Sheet1!C2:D9)", std::nullopt}})));
  for (std::uint32_t col = 0; col < 12; ++col) {
    if (pick(3) == 0) {
      ASSERT_TRUE(store.set_column_width("Sheet1", col, 5 + col));
    }
  }
  // Sheet1 recalculated last, as when it is the sheet being edited: the
  // engine then holds what its formulas' shapes are.
  const auto recalculated = store.recalculate("Sheet1");
  ASSERT_TRUE(recalculated || recalculated.error().is_cycle());
}

/// A workbook in memory with the random Sheet1 of `seed` and the Sheet2 that
/// refers to it.
void random_workbook(std::optional<Store>& store, std::uint32_t seed) {
  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened);
  store.emplace(std::move(*opened));
  ASSERT_TRUE(store->add_sheet("Sheet1"));
  ASSERT_TRUE(store->add_sheet("Sheet2"));
  ASSERT_NO_FATAL_FAILURE(fill_random(*store, seed));
}

TEST(StructuralDifferential, EveryEditGivesTheDatabaseOfTheOldStatements) {
  std::vector<LineChange> edits;
  for (const bool rows : {true, false}) {
    for (const bool insertion : {true, false}) {
      for (const std::uint32_t at : {0u, 1u, 4u, 8u, 13u, 20u}) {
        for (const std::uint32_t n : {1u, 3u}) edits.push_back({rows, insertion, at, n});
      }
    }
  }
  // Named for the process: test runs of other trees share the temporary folder.
  const std::string path =
      fmt::format("{}store_structural_differential_{}_", ::testing::TempDir(), ::getpid());
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    for (const LineChange& edit : edits) {
      SCOPED_TRACE(fmt::format("seed {} {} {} at {} n {}", seed, edit.rows ? "rows" : "cols",
                               edit.insertion ? "insert" : "delete", edit.at, edit.n));
      std::optional<Store> stores[2];
      for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(random_workbook(stores[i], seed));
        std::remove((path + std::to_string(i) + ".kpatch").c_str());
        ASSERT_TRUE(stores[i]->patch_open(path + std::to_string(i) + ".kpatch"));
      }
      Store& store = *stores[0];
      Store& oracle = *stores[1];
      ASSERT_EQ(database_rows(store), database_rows(oracle));
      // On odd seeds the sheet is read anew for the edit: a write the store
      // does not follow (it changes no value) retires the kept sheet. It is
      // not recorded: the recording would take each row's stored texts
      // then, before the texts still waiting reach them.
      if (seed % 2 == 1) {
        store.patch_pause();
        ASSERT_TRUE(conn_of(store).exec("UPDATE cell SET raw = raw WHERE sheet_name = 'Sheet1'"));
        store.patch_resume();
        ASSERT_FALSE(StoreTestAccess::keeps(store, "Sheet1"));
      }
      const auto done = edit.rows ? (edit.insertion ? store.insert_rows("Sheet1", edit.at, edit.n)
                                                    : store.delete_rows("Sheet1", edit.at, edit.n))
                                  : (edit.insertion ? store.insert_cols("Sheet1", edit.at, edit.n)
                                                    : store.delete_cols("Sheet1", edit.at, edit.n));
      ASSERT_TRUE(done || done.error().written) << done.error().message();
      ASSERT_NO_FATAL_FAILURE(edit_by_old_statements(oracle, "Sheet1", edit, done.has_value()));
      EXPECT_EQ(database_rows(store), database_rows(oracle));
      EXPECT_EQ(StoreTestAccess::kept_differs(store, "Sheet1"), "");
      // The recording holds the same changes: the moves and rewrites, not
      // the recalculation.
      std::vector<std::string> recorded[2];
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(stores[i]->patch_save(PatchSaveMode::Keep));
        auto bytes = patch::read_file(path + std::to_string(i) + ".kpatch");
        ASSERT_TRUE(bytes);
        recorded[i] = testing_support::recorded_cells(*bytes);
        stores[i]->patch_close();
        std::remove((path + std::to_string(i) + ".kpatch").c_str());
      }
      EXPECT_EQ(recorded[0], recorded[1]);
    }
  }
}

/// The sheet as the editor reads it from the store, one line a cell.
std::vector<std::string> shown_rows(Store& store, std::string_view sheet) {
  std::vector<std::string> out;
  auto snapshot = store.load_sheet(sheet);
  EXPECT_TRUE(snapshot) << snapshot.error().message();
  if (!snapshot) return out;
  for (const StoredCell& c : snapshot->cells) {
    out.push_back(fmt::format("{}|{}|{}|{}|{}", id_of(c.row, c.col), c.raw(),
                              c.computed ? *c.computed.text() : "~",
                              c.owner_row && c.owner_col ? id_of(*c.owner_row, *c.owner_col) : "~",
                              c.format_json ? *c.format_json : "~"));
  }
  return out;
}

WriteResult<> structural_edit(Store& store, const LineChange& edit) {
  return edit.rows ? (edit.insertion ? store.insert_rows("Sheet1", edit.at, edit.n)
                                     : store.delete_rows("Sheet1", edit.at, edit.n))
                   : (edit.insertion ? store.insert_cols("Sheet1", edit.at, edit.n)
                                     : store.delete_cols("Sheet1", edit.at, edit.n));
}

/// What comes between two slices of the rows an edit left for after the
/// frame, as the editor's keys can make it come.
enum class Between : std::uint8_t { Nothing, Look, Save, Edit, Kill, KillAfterSave };

/// The edit as the editor makes it, with no recording, so the moved rows wait
/// for the slices after the frame, against the old statements: whatever comes
/// between the slices, the sheet the editor reads is the oracle's all along,
/// and the database, written back or saved, is exactly the oracle's; killed
/// (the process ends without closing anything), the file opens as last saved.
TEST(StructuralDifferential, TheRowsWrittenAfterTheFrameGiveTheDatabaseOfTheOldStatements) {
  std::vector<LineChange> edits;
  for (const bool rows : {true, false}) {
    for (const bool insertion : {true, false}) {
      for (const std::uint32_t at : {0u, 2u, 8u})
        edits.push_back({rows, insertion, at, 1 + at % 3});
    }
  }
  std::mt19937 rng(20261218);
  const auto pick = [&](unsigned n) { return rng() % n; };
  const auto written = [](const auto& done) { return done || done.error().written; };
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    for (const LineChange& edit : edits) {
      const auto between = static_cast<Between>(pick(6));
      const std::size_t slice = 1 + pick(12);
      const std::size_t at_slice = pick(4);
      SCOPED_TRACE(fmt::format("seed {} {} {} at {} n {}; slices of {}, then case {} after {}",
                               seed, edit.rows ? "rows" : "cols",
                               edit.insertion ? "insert" : "delete", edit.at, edit.n, slice,
                               static_cast<int>(between), at_slice));
      testing_support::TempDir dir;
      const std::string path = dir.file("book.tabrin");
      std::optional<Store> made;
      ASSERT_NO_FATAL_FAILURE(random_workbook(made, seed));
      Store& oracle = *made;
      ASSERT_TRUE(oracle.commit());
      const std::vector<std::string> saved = database_rows(oracle);
      const bool recalculates = [&] {
        auto done = structural_edit(oracle, edit);
        return done.has_value();
      }();
      // The oracle's edit is the old statements', on a sheet set up anew.
      ASSERT_TRUE(oracle.rollback());
      ASSERT_NO_FATAL_FAILURE(edit_by_old_statements(oracle, "Sheet1", edit, recalculates));
      const std::vector<std::string> edited = database_rows(oracle);
      const std::vector<std::string> shown = shown_rows(oracle, "Sheet1");

      // The store's side: in a process of its own when it is to be killed.
      const bool kill = between == Between::Kill || between == Between::KillAfterSave;
      const pid_t child = kill ? ::fork() : 0;
      ASSERT_NE(child, -1);
      const auto run_store = [&] {
        auto opened = Store::open(path);
        ASSERT_TRUE(opened) << opened.error().message();
        Store& store = *opened;
        ASSERT_TRUE(store.add_sheet("Sheet1"));
        ASSERT_TRUE(store.add_sheet("Sheet2"));
        ASSERT_NO_FATAL_FAILURE(fill_random(store, seed));
        ASSERT_TRUE(store.commit());
        const auto done = structural_edit(store, edit);
        ASSERT_TRUE(written(done)) << done.error().message();
        ASSERT_EQ(done.has_value(), recalculates);
        // The moved rows wait for the slices, the editor's frame comes first.
        EXPECT_TRUE(store.write_back_pending());
        bool committed = false;
        for (std::size_t n = 0;; ++n) {
          if (!kill) {
            EXPECT_EQ(shown_rows(store, "Sheet1"), shown);
          }
          if (n == at_slice) {
            if (between == Between::Look) {
              // Another sheet read and a computed text asked for: each reads
              // the database, which holds every moved row from then on.
              EXPECT_EQ(shown_rows(store, "Sheet2"), shown_rows(oracle, "Sheet2"));
              EXPECT_EQ(store.get_computed("Sheet1", 0, 0), oracle.get_computed("Sheet1", 0, 0));
              EXPECT_FALSE(store.write_back_pending());
            } else if (between == Between::Save || between == Between::KillAfterSave) {
              auto save = store.commit();
              if (!save) ::_exit(3);
              committed = true;
            } else if (between == Between::Edit) {
              const std::vector<CellChange> change{{0, 0, "edited", std::nullopt}};
              EXPECT_TRUE(written(store.apply_recorded("Sheet1", change)));
              EXPECT_TRUE(written(oracle.apply_recorded("Sheet1", change)));
              EXPECT_EQ(shown_rows(store, "Sheet1"), shown_rows(oracle, "Sheet1"));
              EXPECT_TRUE(store.pop_undo());
              EXPECT_TRUE(oracle.pop_undo());
            } else if (between == Between::Kill) {
              // Ended at once, as by SIGKILL: no rollback, no close.
              ::_exit(0);
            }
          }
          if (!store.write_back_pending()) break;
          auto more = store.write_back_some(slice);
          if (!more) ::_exit(4);
          ASSERT_TRUE(more) << more.error().message();
          if (committed && between == Between::KillAfterSave) ::_exit(0);
        }
        if (between == Between::Kill) ::_exit(0);
        if (!kill) {
          EXPECT_EQ(database_rows(store), edited);
          EXPECT_EQ(StoreTestAccess::kept_differs(store, "Sheet1"), "");
        }
        if (!committed && !store.commit()) ::_exit(3);
        if (kill) ::_exit(0);
      };
      if (child == 0) {
        run_store();
        // A failed assertion in the killed process ends its part here.
        if (kill) ::_exit(5);
      } else {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      auto reopened = Store::open(path);
      ASSERT_TRUE(reopened) << reopened.error().message();
      EXPECT_EQ(database_rows(*reopened), between == Between::Kill ? saved : edited);
    }
  }
}

/// EXHAUST(): 1, or out of memory while `failing` holds.
class ExhaustingFunction final : public korel_core::CustomFunction {
 public:
  explicit ExhaustingFunction(const bool& failing) : failing_(failing) {}
  std::string_view name() const override { return "EXHAUST"; }
  std::expected<korel_core::CellValue, korel_core::FormulaError> call(
      const std::vector<korel_core::CellValue>&) const override {
    if (failing_) throw std::bad_alloc();
    return korel_core::CellValue::number(1);
  }

 private:
  const bool& failing_;
};

// Memory that runs out while a row or column edit recalculates loses none of
// the moved rows waiting in memory for after the frame: once the sheet
// recalculates again, it and the database are those of the same edit made
// with nothing failing.
TEST(StructuralDifferential, AnAllocationFailingInTheRecalculationLosesNoMovedRow) {
  const std::vector<LineChange> edits{
      {true, true, 2, 1}, {true, false, 2, 1}, {false, true, 1, 1}, {false, false, 1, 1}};
  for (const LineChange& edit : edits) {
    SCOPED_TRACE(fmt::format("{} {} at {}", edit.rows ? "rows" : "cols",
                             edit.insertion ? "insert" : "delete", edit.at));
    bool failing = false;
    const bool never = false;
    std::vector<Store> stores;
    for (int i = 0; i < 2; ++i) {
      auto made = Store::open_in_memory();
      ASSERT_TRUE(made);
      stores.push_back(std::move(*made));
      Store& store = stores.back();
      ASSERT_TRUE(store.add_sheet("Sheet1"));
      korel_core::Sheet* engine = StoreTestAccess::engine(store);
      ASSERT_NE(engine, nullptr);
      ASSERT_TRUE(engine->register_function(
          std::make_shared<const ExhaustingFunction>(i == 0 ? failing : never)));
      std::vector<CellChange> cells;
      for (std::uint32_t r = 0; r < 12; ++r) {
        cells.push_back({r, 0, std::to_string(r + 1), std::nullopt});
        cells.push_back({r, 1, fmt::format("=A{}*2", r + 1), std::nullopt});
        cells.push_back({r, 3, fmt::format("=EXHAUST()+B{}", r + 1), std::nullopt});
      }
      ASSERT_TRUE(store.apply("Sheet1", cells));
      ASSERT_TRUE(store.write_back());
    }
    Store& store = stores[0];
    Store& oracle = stores[1];
    failing = true;
    const auto done = structural_edit(store, edit);
    failing = false;
    ASSERT_FALSE(done);
    ASSERT_TRUE(structural_edit(oracle, edit));
    EXPECT_TRUE(store.recalculate("Sheet1"));
    ASSERT_TRUE(store.write_back());
    ASSERT_TRUE(oracle.write_back());
    EXPECT_EQ(database_rows(store), database_rows(oracle));
    EXPECT_EQ(shown_rows(store, "Sheet1"), shown_rows(oracle, "Sheet1"));
  }
}

/// A band that fails, before its rows went or after (the deletion in, the
/// insertion refused), leaves the move waiting, the sheet shown as it was
/// and the next slices writing the database the edit gives without a fault.
TEST(StructuralDifferential, AFailedBandLeavesTheMoveWaitingAndTheSheetShown) {
  const LineChange edit{true, true, 0, 1};
  for (const bool after_delete : {false, true}) {
    SCOPED_TRACE(after_delete ? "the insertion refused" : "the band refused");
    std::optional<Store> stores[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_NO_FATAL_FAILURE(random_workbook(stores[i], 3));
      const auto done = structural_edit(*stores[i], edit);
      ASSERT_TRUE(done || done.error().written);
    }
    Store& store = *stores[0];
    Store& reference = *stores[1];
    ASSERT_TRUE(reference.write_back());
    const std::vector<std::string> shown = shown_rows(reference, "Sheet1");
    ASSERT_TRUE(store.write_back_some(10));
    ASSERT_TRUE(store.move_pending());
    sqlite::Connection& conn = unsettled_conn_of(store);
    ASSERT_TRUE(conn.exec(after_delete ? "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.cell "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                       : "PRAGMA query_only = 1;"));
    EXPECT_FALSE(store.write_back_some(10));
    ASSERT_TRUE(conn.exec(after_delete ? "DROP TRIGGER temp.refuse;" : "PRAGMA query_only = 0;"));
    EXPECT_TRUE(store.move_pending());
    EXPECT_TRUE(StoreTestAccess::keeps(store, "Sheet1"));
    EXPECT_EQ(shown_rows(store, "Sheet1"), shown);
    while (store.write_back_pending()) ASSERT_TRUE(store.write_back_some(10));
    EXPECT_EQ(database_rows(store), database_rows(reference));
    EXPECT_EQ(shown_rows(store, "Sheet1"), shown);
  }
}

}  // namespace
}  // namespace tabrin::store
