// The computed texts a recalculation leaves waiting in the kept sheet: not in
// the database until Store::write_back, written back before every reader,
// and a burst of edits written back once ends as the same database as each
// edit written back at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"
#include "temp_dir.hpp"

namespace tabrin {
namespace {

namespace fs = std::filesystem;

using testing_support::TempDir;

/// Every cell and format row of the workbook, one text each, in key order,
/// read without writing anything back.
std::vector<std::string> dump(Store& store) {
  auto stmt = unsettled_conn_of(store).prepare(
      "SELECT c.sheet_name || ' ' || c.row || ',' || c.col || ' raw=' || c.raw || ' computed=' || "
      "coalesce(c.computed, 'NULL') || ' owner=' || coalesce(c.owner_row, '-') || ',' || "
      "coalesce(c.owner_col, '-') || ' format=' || coalesce(f.format_json, '-') FROM cell c LEFT "
      "JOIN cell_format f USING (sheet_name, row, col) ORDER BY c.sheet_name, c.row, c.col");
  EXPECT_TRUE(stmt);
  std::vector<std::string> rows;
  if (!stmt) return rows;
  for (;;) {
    auto more = stmt->step();
    EXPECT_TRUE(more);
    if (!more || !*more) return rows;
    rows.push_back(stmt->column_text(0));
  }
}

/// The sheet as the editor reads it (Store::load_sheet), one text a cell.
std::vector<std::string> shown(Store& store) {
  auto loaded = store.load_sheet("Sheet1");
  EXPECT_TRUE(loaded);
  std::vector<std::string> out;
  if (!loaded) return out;
  for (const StoredCell& c : loaded->cells) {
    out.push_back(std::to_string(c.row) + "," + std::to_string(c.col) + " raw=" + c.raw +
                  " computed=" + c.computed.value_or("NULL") +
                  " owner=" + (c.owner_row ? std::to_string(*c.owner_row) : "-") + "," +
                  (c.owner_col ? std::to_string(*c.owner_col) : "-") +
                  " format=" + c.format_json.value_or("-"));
  }
  return out;
}

/// The stored computed text of one cell, read without writing anything back.
std::string stored_computed(Store& store, std::uint32_t row, std::uint32_t col) {
  auto stmt = unsettled_conn_of(store).prepare(
      "SELECT coalesce(computed, 'NULL') FROM cell WHERE sheet_name = 'Sheet1' AND row = ? AND "
      "col = ?");
  EXPECT_TRUE(stmt);
  if (!stmt || !stmt->bind_all({std::int64_t{row}, std::int64_t{col}})) return "?";
  auto found = stmt->step();
  if (!found || !*found) return "none";
  return stmt->column_text(0);
}

void add_sheet(Store& store, std::string_view name) {
  auto stmt = unsettled_conn_of(store).prepare("INSERT INTO sheet (name) VALUES (?)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_text(1, name));
  ASSERT_TRUE(stmt->run());
}

void apply(Store& store, std::vector<CellChange> changes, std::string_view sheet = "Sheet1") {
  auto applied = store.apply(sheet, changes);
  ASSERT_TRUE(applied) << applied.error().message();
}

void write_back(Store& store) {
  auto written = store.write_back();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_FALSE(store.write_back_pending());
}

/// Column A 1..4, column B doubling it, a spill in D sized by A1, and a
/// second sheet; everything written back.
void fill(Store& store) {
  add_sheet(store, "Sheet1");
  add_sheet(store, "Sheet2");
  apply(store, {{0, 0, "1", {}},
                {1, 0, "2", {}},
                {2, 0, "3", {}},
                {3, 0, "4", {}},
                {0, 1, "=A1*2", {}},
                {1, 1, "=A2*2+B1", {}},
                {2, 1, "=A3*2+B2", {}},
                {3, 1, "=A4*2+B3", {"{\"bold\":true}"}},
                {0, 3, "=SEQUENCE(A1,1,B1)", {}}});
  apply(store, {{0, 0, "=Sheet1!B4", {}}}, "Sheet2");
  write_back(store);
}

class StoreWriteBack : public testing_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fill(store());
  }
};

TEST_F(StoreWriteBack, ChangedTextsWaitInTheKeptSheetUntilWrittenBack) {
  const std::int64_t before = unsettled_conn_of(store()).total_changes();
  apply(store(), {{3, 0, "5", {}}});
  // The raw text and the sheet's stamp only: A4's and B4's texts wait.
  EXPECT_EQ(unsettled_conn_of(store()).total_changes() - before, 2);
  EXPECT_TRUE(store().write_back_pending());
  EXPECT_EQ(stored_computed(store(), 3, 0), "4");
  EXPECT_EQ(stored_computed(store(), 3, 1), "20");
  // What the editor reads is the new value all the same.
  const auto loaded = cells("Sheet1");
  const auto b4 = std::find_if(loaded.begin(), loaded.end(),
                               [](const StoredCell& c) { return c.row == 3 && c.col == 1; });
  ASSERT_NE(b4, loaded.end());
  EXPECT_EQ(b4->computed, std::optional<std::string>("22"));

  write_back(store());
  EXPECT_EQ(stored_computed(store(), 3, 0), "5");
  EXPECT_EQ(stored_computed(store(), 3, 1), "22");
  // Each waiting row once, in one statement for the run of A4 and B4.
  EXPECT_EQ(unsettled_conn_of(store()).total_changes() - before, 4);
  // Nothing more to write: a second write-back changes nothing.
  write_back(store());
  EXPECT_EQ(unsettled_conn_of(store()).total_changes() - before, 4);
}

// Each reader or writer below, run while texts wait, leaves the database as
// if they had been written at once: the same operation on a twin store that
// wrote back first ends with the same rows.
TEST_F(StoreWriteBack, EveryReaderAndRowWriterWritesBackFirst) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<bool(Store&)> run;
  };
  const std::vector<Case> cases = {
      {"get_computed",
       [](Store& s) { return s.get_computed("Sheet1", 0, 1) == std::optional<std::string>("10"); }},
      {"load_sheet of another sheet", [](Store& s) { return s.load_sheet("Sheet2").has_value(); }},
      {"compute_cell of another sheet",
       [](Store& s) { return s.compute_cell("Sheet2", 0, 0).has_value(); }},
      {"commit", [](Store& s) { return s.commit().has_value(); }},
      {"insert_rows", [](Store& s) { return s.insert_rows("Sheet1", 1, 2).has_value(); }},
      {"delete_cols", [](Store& s) { return s.delete_cols("Sheet1", 0, 1).has_value(); }},
      {"rename_sheet", [](Store& s) { return s.rename_sheet("Sheet1", "Renamed").has_value(); }},
      {"delete_sheet", [](Store& s) { return s.delete_sheet("Sheet2").has_value(); }},
      {"clear_sheet_cells", [](Store& s) { return s.clear_sheet_cells("Sheet2").has_value(); }},
      {"set_column_width", [](Store& s) { return s.set_column_width("Sheet1", 1, 9).has_value(); }},
      {"pop_undo", [](Store& s) { return s.pop_undo().has_value(); }},
      {"an edit of another sheet",
       [](Store& s) {
         const CellChange change{5, 5, "x", {}};
         return s.apply("Sheet2", std::span(&change, 1)).has_value();
       }},
      {"patch_open", [&](Store& s) { return s.patch_open(dir.file("open.kpatch")).has_value(); }},
  };
  for (const Case& c : cases) {
    auto waiting = Store::open_in_memory();
    auto twin = Store::open_in_memory();
    ASSERT_TRUE(waiting && twin);
    fill(*waiting);
    fill(*twin);
    apply(*waiting, {{0, 0, "5", {}}});
    apply(*twin, {{0, 0, "5", {}}});
    ASSERT_TRUE(waiting->write_back_pending()) << c.name;
    write_back(*twin);

    EXPECT_TRUE(c.run(*waiting)) << c.name;
    ASSERT_TRUE(c.run(*twin)) << c.name;
    // Compared before any later write-back: an operation that recalculates
    // leaves its own texts waiting in both alike.
    EXPECT_EQ(waiting->write_back_pending(), twin->write_back_pending()) << c.name;
    EXPECT_EQ(dump(*waiting), dump(*twin)) << c.name;
  }
}

TEST_F(StoreWriteBack, ACommitSavesTheWrittenBackTexts) {
  TempDir dir;
  const std::string path = dir.file("book.tabrin");
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error().message();
    fill(*store);
    apply(*store, {{0, 0, "5", {}}});
    ASSERT_TRUE(store->write_back_pending());
    ASSERT_TRUE(store->commit());
    EXPECT_FALSE(store->write_back_pending());
  }
  // Dropping the store rolled back what was not saved: the file alone speaks.
  auto reopened = Store::open(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(stored_computed(*reopened, 0, 1), "10");
  EXPECT_EQ(stored_computed(*reopened, 3, 1), "28");
  auto twin = Store::open_in_memory();
  ASSERT_TRUE(twin);
  fill(*twin);
  apply(*twin, {{0, 0, "5", {}}});
  write_back(*twin);
  EXPECT_EQ(dump(*reopened), dump(*twin));
}

/// The cells of a patch file as "OP row,col".
std::vector<std::string> patch_cells(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  return testing_support::recorded_cells(bytes);
}

TEST_F(StoreWriteBack, WrittenBackTextsNeverEnterAPatch) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(Store&, const std::string&)> run;
    std::vector<std::string> recorded;
  };
  const std::vector<Case> cases = {
      {"texts waiting when the recording starts",
       [](Store& s, const std::string& path) {
         apply(s, {{0, 0, "5", {}}});
         ASSERT_TRUE(s.patch_open(path));
       },
       {}},
      {"texts of an edit made while the recording is paused",
       [](Store& s, const std::string& path) {
         ASSERT_TRUE(s.patch_open(path));
         s.patch_pause();
         apply(s, {{0, 0, "5", {}}});
         s.patch_resume();
       },
       {}},
      {"texts of an edit while paused, saved while paused",
       [](Store& s, const std::string& path) {
         ASSERT_TRUE(s.patch_open(path));
         s.patch_pause();
         apply(s, {{0, 0, "5", {}}});
       },
       {}},
      {"an edit while recording: its own cell only",
       [](Store& s, const std::string& path) {
         ASSERT_TRUE(s.patch_open(path));
         apply(s, {{0, 0, "5", {}}});
       },
       {"UPDATE 0,0"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store);
    fill(*store);
    const std::string path = dir.file("p" + std::to_string(n++) + ".kpatch");
    c.run(*store, path);
    auto saved = store->patch_save(PatchSaveMode::Keep);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().message();
    EXPECT_FALSE(store->write_back_pending()) << c.name;
    EXPECT_EQ(stored_computed(*store, 0, 1), "10") << c.name;
    EXPECT_EQ(patch_cells(*saved), c.recorded) << c.name;
  }
}

// The edits touch waiting texts every way there is: values change back and
// forth, a spill grows and shrinks over them, a waiting cell is typed into,
// deleted and made again, and a format comes and goes.
TEST_F(StoreWriteBack, ABurstWrittenBackOnceEndsAsEachEditWrittenBackAtOnce) {
  const std::vector<std::vector<CellChange>> edits = {
      {{0, 0, "3", {}}},
      {{1, 0, "20", {}}},
      {{0, 0, "1", {}}},
      {{2, 1, "typed", {}}},
      {{2, 1, "", {}}},
      {{2, 1, "=A3*3", {"{\"italic\":true}"}}},
      {{0, 0, "4", {}}, {1, 3, "blocks", {}}},
      {{1, 3, "", {}}, {3, 1, "=A4", {"null"}}},
      {{0, 0, "2", {}}},
  };
  auto burst = Store::open_in_memory();
  auto one_by_one = Store::open_in_memory();
  ASSERT_TRUE(burst && one_by_one);
  fill(*burst);
  fill(*one_by_one);
  for (const auto& edit : edits) {
    apply(*burst, edit);
    apply(*one_by_one, edit);
    write_back(*one_by_one);
    // What the editor shows is what the database will hold.
    EXPECT_EQ(shown(*burst), shown(*one_by_one));
  }
  EXPECT_TRUE(burst->write_back_pending());
  EXPECT_NE(dump(*burst), dump(*one_by_one));
  write_back(*burst);
  EXPECT_EQ(dump(*burst), dump(*one_by_one));
}

}  // namespace
}  // namespace tabrin

namespace tabrin {
namespace {

/// Sets a cell and answers whether the write went in.
bool set(Store& store, std::uint32_t row, std::uint32_t col, std::string_view raw) {
  const CellChange change{row, col, std::string(raw), {}};
  return store.apply("Sheet1", std::span(&change, 1)).has_value();
}

// A cycle leaves every cell at its previous value, also those whose texts
// were still waiting; a refused write between them, which drops the kept
// sheet, must not take those texts along. Saves come before or after the
// writes are allowed again; both orders end with the texts of before.
TEST(StoreWriteBackCycle, ARefusedWriteDuringACycleKeepsTheWaitingTexts) {
  for (const bool save_while_refused : {false, true}) {
    SCOPED_TRACE(save_while_refused ? "save tried while refused" : "save after");
    TempDir dir;
    const std::string path = dir.file("book.tabrin");
    {
      auto store = Store::open(path);
      ASSERT_TRUE(store) << store.error().message();
      add_sheet(*store, "Sheet1");
      ASSERT_TRUE(store->commit());
      ASSERT_TRUE(set(*store, 0, 0, "1"));
      ASSERT_TRUE(set(*store, 0, 1, "=A1+1"));
      ASSERT_TRUE(store->write_back_pending());
      EXPECT_EQ(stored_computed(*store, 0, 1), "NULL") << "the texts wait";
      // The cycle is written; its recalculation fails.
      EXPECT_FALSE(set(*store, 0, 0, "=B1"));
      ASSERT_TRUE(unsettled_conn_of(*store).exec("PRAGMA query_only = 1;"));
      EXPECT_FALSE(set(*store, 4, 0, "5"));
      if (save_while_refused) {
        EXPECT_FALSE(store->commit());
      }
      ASSERT_TRUE(unsettled_conn_of(*store).exec("PRAGMA query_only = 0;"));
      auto saved = store->commit();
      ASSERT_TRUE(saved) << saved.error().message();
    }
    auto reopened = Store::open(path);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(stored_computed(*reopened, 0, 0), "1");
    EXPECT_EQ(stored_computed(*reopened, 0, 1), "2");
  }
}

// Texts waiting, then a write fails and drops the kept sheet, then a write
// that makes a cycle: the cycle's recalculation cannot make the texts again,
// so they must have been made before it.
TEST(StoreWriteBackCycle, ACycleAfterAFailedWriteKeepsTheWaitingTexts) {
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  add_sheet(*store, "Sheet1");
  ASSERT_TRUE(set(*store, 0, 0, "1"));
  ASSERT_TRUE(set(*store, 0, 1, "=A1+1"));
  ASSERT_TRUE(unsettled_conn_of(*store).exec("PRAGMA query_only = 1;"));
  EXPECT_FALSE(set(*store, 4, 0, "5"));
  ASSERT_TRUE(unsettled_conn_of(*store).exec("PRAGMA query_only = 0;"));
  EXPECT_FALSE(set(*store, 0, 0, "=B1")) << "a cycle";
  auto written = store->write_back();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(stored_computed(*store, 0, 0), "1");
  EXPECT_EQ(stored_computed(*store, 0, 1), "2");
}

}  // namespace
}  // namespace tabrin
