// The computed texts a recalculation leaves waiting in the kept sheet: not in
// the database until Store::write_back, written back before every reader,
// and a burst of edits written back once ends as the same database as each
// edit written back at once. Undo and redo of the waiting sheet leave the
// texts waiting, and a write-back in slices, stopped anywhere between them
// by edits, undos and redos or a failed write, ends as one write-back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "full_disk_vfs.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"
#include "temp_dir.hpp"

namespace tabrin::store {
namespace {

namespace fs = std::filesystem;

using testing_support::TempDir;

/// Every cell and format row of the workbook, one text each, in key order,
/// read without writing anything back.
std::vector<std::string> dump(Store& store) {
  return unsettled_cell_rows(store);
}

/// The sheet as the editor reads it (Store::load_sheet), one text a cell.
std::vector<std::string> shown(Store& store) {
  auto loaded = store.load_sheet("Sheet1");
  EXPECT_TRUE(loaded);
  std::vector<std::string> out;
  if (!loaded) return out;
  for (const StoredCell& c : loaded->cells) {
    out.push_back(std::to_string(c.row) + "," + std::to_string(c.col) + " raw=" + c.raw() +
                  " computed=" + std::string(c.computed.text().value_or("NULL")) +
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
    EXPECT_EQ(patch_cells(saved->path), c.recorded) << c.name;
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
}  // namespace tabrin::store

namespace tabrin::store {
namespace {

/// Sets a cell and answers whether the write went in.
bool set(Store& store, std::uint32_t row, std::uint32_t col, std::string_view raw) {
  const CellChange change{row, col, std::string(raw), {}};
  return store.apply("Sheet1", std::span(&change, 1)).has_value();
}

// A cycle's recalculation leaves its texts waiting like any other; a
// refused write after it, which drops the kept sheet, must not take those
// texts along. Saves come before or after the writes are allowed again;
// both orders end with the cycle's error in its cells and the value of
// every other formula.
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
      ASSERT_TRUE(set(*store, 0, 2, "4"));
      ASSERT_TRUE(set(*store, 0, 3, "=C1*2"));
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
    EXPECT_EQ(stored_computed(*reopened, 0, 0), "#CIRCULAR!");
    EXPECT_EQ(stored_computed(*reopened, 0, 1), "#CIRCULAR!");
    EXPECT_EQ(stored_computed(*reopened, 0, 3), "8");
  }
}

// Texts waiting, then a write fails and drops the kept sheet, then a write
// that makes a cycle: the cycle's recalculation makes every text again.
TEST(StoreWriteBackCycle, ACycleAfterAFailedWriteKeepsTheWaitingTexts) {
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  add_sheet(*store, "Sheet1");
  ASSERT_TRUE(set(*store, 0, 0, "1"));
  ASSERT_TRUE(set(*store, 0, 1, "=A1+1"));
  ASSERT_TRUE(set(*store, 0, 2, "4"));
  ASSERT_TRUE(set(*store, 0, 3, "=C1*2"));
  ASSERT_TRUE(unsettled_conn_of(*store).exec("PRAGMA query_only = 1;"));
  EXPECT_FALSE(set(*store, 4, 0, "5"));
  ASSERT_TRUE(unsettled_conn_of(*store).exec("PRAGMA query_only = 0;"));
  EXPECT_FALSE(set(*store, 0, 0, "=B1")) << "a cycle";
  auto written = store->write_back();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(stored_computed(*store, 0, 0), "#CIRCULAR!");
  EXPECT_EQ(stored_computed(*store, 0, 1), "#CIRCULAR!");
  EXPECT_EQ(stored_computed(*store, 0, 3), "8");
}

}  // namespace
}  // namespace tabrin::store

namespace tabrin::store {
namespace {

/// Records the cells' raw texts and formats as one undo group, then applies
/// the changes: what the editor does for an edit.
void edit_recorded(Store& store, std::vector<CellChange> changes,
                   std::string_view sheet = "Sheet1") {
  std::vector<UndoOp> before;
  for (const CellChange& change : changes) {
    auto cell = store.snapshot_cell(sheet, change.row, change.col);
    ASSERT_TRUE(cell) << cell.error().message();
    before.emplace_back(std::move(*cell));
  }
  ASSERT_TRUE(store.record_undo_group(before));
  (void)store.apply(sheet, changes);
}

// An undo writes raw texts and formats and reads no computed text: right
// after an edit of the waiting sheet it goes on with the edit's texts still
// waiting, and so does its redo, and each ends as if everything had been
// written back at once. A step on another sheet writes the texts first.
TEST_F(StoreWriteBack, UndoAndRedoOfTheWaitingSheetLeaveItsTextsWaiting) {
  const std::vector<std::string> before_shown = shown(store());
  const std::vector<std::string> before_dump = dump(store());
  edit_recorded(store(), {{0, 0, "5", {}}});
  ASSERT_TRUE(store().write_back_pending());
  ASSERT_EQ(stored_computed(store(), 0, 1), "2") << "B1's new text waits";

  auto undone = store().pop_undo();
  ASSERT_TRUE(undone && *undone) << (undone ? "nothing to undo" : undone.error().message());
  // Written back first, B1 would hold 10 now, with its 2 waiting again.
  EXPECT_EQ(stored_computed(store(), 0, 1), "2");
  EXPECT_EQ(shown(store()), before_shown);
  auto twin = Store::open_in_memory();
  ASSERT_TRUE(twin);
  fill(*twin);
  EXPECT_EQ(dump(store()), dump(*twin)) << "nothing of the edit reached the database";

  auto redone = store().apply_redo(**undone);
  ASSERT_TRUE(redone) << redone.error().message();
  EXPECT_EQ(stored_computed(store(), 0, 1), "2");
  apply(*twin, {{0, 0, "5", {}}});
  write_back(*twin);
  EXPECT_EQ(shown(store()), shown(*twin));
  write_back(store());
  EXPECT_EQ(dump(store()), dump(*twin));
  EXPECT_NE(dump(store()), before_dump);

  // A step of another sheet drops the kept sheet: the texts go first. A
  // width step writes no cell and leaves them waiting.
  edit_recorded(store(), {{0, 0, "7", {}}});
  ASSERT_EQ(stored_computed(store(), 0, 1), "10");
  const UndoGroup widths{{UndoOp(UndoOp::ColumnWidth{"Sheet2", 1, 12})}, 0, std::nullopt};
  ASSERT_TRUE(store().apply_redo(widths));
  EXPECT_EQ(stored_computed(store(), 0, 1), "10");
  const UndoGroup other{{UndoOp(UndoOp::Cell{"Sheet2", 2, 2, "y", std::nullopt})}, 0, std::nullopt};
  ASSERT_TRUE(store().apply_redo(other));
  EXPECT_EQ(stored_computed(store(), 0, 1), "14") << "written back before Sheet2's step";
}

// An undo that comes before the write-back brings the numbers the database
// still holds back: those cells wait no more, and only what a slice wrote
// in between is written again. Texts that are not numbers may wait all the
// same; the database ends the same either way.
TEST_F(StoreWriteBack, AnUndoBeforeTheWriteBackLeavesOnlyWhatASliceWroteWaiting) {
  struct Case {
    const char* name;
    std::vector<CellChange> edit;
    int slices;  // of one cell each, between the edit and its undo
    std::int64_t rewritten;
  };
  const std::vector<Case> cases = {
      {"every value of the chain", {{0, 0, "5", {}}}, 0, 0},
      {"one slice between", {{0, 0, "5", {}}}, 1, 1},
      {"two slices between", {{0, 0, "5", {}}}, 2, 2},
      {"a number turned into a text and back", {{3, 0, "four", {}}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened);
    Store& s = *opened;
    fill(s);
    // Kept, as the editor keeps the sheet it shows, and every text read as
    // its draw reads them.
    ASSERT_TRUE(s.recalculate("Sheet1"));
    ASSERT_EQ(StoreTestAccess::kept_texts_stale(s), "");
    const std::vector<std::string> before = dump(s);
    edit_recorded(s, c.edit);
    for (int i = 0; i < c.slices; ++i) ASSERT_TRUE(s.write_back_some(1));
    auto undone = s.pop_undo();
    ASSERT_TRUE(undone && *undone);
    const std::int64_t changes = unsettled_conn_of(s).total_changes();
    write_back(s);
    EXPECT_EQ(unsettled_conn_of(s).total_changes() - changes, c.rewritten);
    EXPECT_EQ(dump(s), before);
    EXPECT_EQ(StoreTestAccess::kept_differs(s, "Sheet1"), "");
  }
}

/// One step of a mixed sequence: an edit recorded for undo, an undo, or a
/// redo of the newest undone group.
struct SliceOp {
  enum class Kind : std::uint8_t { Edit, Undo, Redo } kind;
  std::vector<CellChange> changes;
};

SliceOp edit_op(std::vector<CellChange> changes) {
  return {SliceOp::Kind::Edit, std::move(changes)};
}
const SliceOp kUndoOp{SliceOp::Kind::Undo, {}};
const SliceOp kRedoOp{SliceOp::Kind::Redo, {}};

/// Edits that change every value, grow, shrink and block the spill, make and
/// break a cycle, and undo and redo them.
std::vector<SliceOp> mixed_ops() {
  return {edit_op({{0, 0, "3", {}}}),
          kUndoOp,
          kRedoOp,
          edit_op({{0, 0, "6", {}}}),
          edit_op({{4, 3, "blocks", {}}}),
          edit_op({{0, 0, "2", {}}}),
          kUndoOp,
          kUndoOp,
          edit_op({{1, 0, "=B4", {}}}),
          edit_op({{2, 0, "10", {"{\"bold\":true}"}}}),
          kUndoOp,
          kUndoOp,
          kRedoOp,
          edit_op({{1, 0, "20", {}}, {3, 1, "=A4*3", {}}}),
          edit_op({{0, 0, "", {}}}),
          kUndoOp,
          kUndoOp};
}

/// Runs `ops` on `store`, calling `after` after each.
void run_ops(Store& store, const std::vector<SliceOp>& ops, const std::function<void()>& after) {
  std::vector<UndoGroup> undone;
  for (const SliceOp& op : ops) {
    switch (op.kind) {
      case SliceOp::Kind::Edit:
        edit_recorded(store, op.changes);
        break;
      case SliceOp::Kind::Undo:
        if (auto group = store.pop_undo(); group && *group) undone.push_back(std::move(**group));
        break;
      case SliceOp::Kind::Redo:
        if (!undone.empty()) {
          (void)store.apply_redo(undone.back());
          undone.pop_back();
        }
        break;
    }
    after();
  }
}

std::string book_in(const TempDir& dir, std::string_view name) {
  return dir.file(std::string(name) + ".tabrin");
}

// Whatever the size of a slice and however many run between two operations
// (none, some, all), each operation shows what it shows when every text is
// written back at once after each, and once the rest is written the
// database is the same, saved and opened again too.
TEST(StoreWriteBackSlices, SlicesStoppedAtEveryBoundaryEndAsOneWriteBack) {
  TempDir dir;
  const std::vector<SliceOp> ops = mixed_ops();
  std::vector<std::vector<std::string>> expected_shown;
  std::vector<std::string> expected_dump;
  {
    auto reference = Store::open(book_in(dir, "reference"));
    ASSERT_TRUE(reference) << reference.error().message();
    fill(*reference);
    run_ops(*reference, ops, [&] {
      write_back(*reference);
      expected_shown.push_back(shown(*reference));
    });
    expected_dump = dump(*reference);
  }
  for (const std::size_t slice : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    for (const int slices_between : {0, 1, 2, 3, 100}) {
      SCOPED_TRACE("slice " + std::to_string(slice) + ", " + std::to_string(slices_between) +
                   " between");
      const std::string path =
          book_in(dir, "sliced-" + std::to_string(slice) + "-" + std::to_string(slices_between));
      {
        auto sliced = Store::open(path);
        ASSERT_TRUE(sliced) << sliced.error().message();
        fill(*sliced);
        std::size_t step = 0;
        run_ops(*sliced, ops, [&] {
          for (int i = 0; i < slices_between; ++i) {
            auto more = sliced->write_back_some(slice);
            ASSERT_TRUE(more) << more.error().message();
            EXPECT_EQ(*more, sliced->write_back_pending());
            if (!*more) break;
          }
          EXPECT_EQ(shown(*sliced), expected_shown[step]) << "after step " << step;
          ++step;
        });
        write_back(*sliced);
        EXPECT_EQ(dump(*sliced), expected_dump);
        // An edit and its undo left waiting, then saved.
        edit_recorded(*sliced, {{0, 0, "9", {}}});
        ASSERT_TRUE(sliced->pop_undo());
        ASSERT_TRUE(sliced->write_back_some(slice));
        ASSERT_TRUE(sliced->commit());
      }
      auto reopened = Store::open(path);
      ASSERT_TRUE(reopened) << reopened.error().message();
      EXPECT_EQ(dump(*reopened), expected_dump);
    }
  }
}

/// Column A's first cell and a formula under it in each of `rows` rows of
/// column B, written back and saved: enough rows for many pages.
void fill_tall(Store& store, std::uint32_t rows) {
  add_sheet(store, "Sheet1");
  std::vector<CellChange> changes{{0, 0, "1", {}}};
  for (std::uint32_t r = 0; r < rows; ++r) {
    changes.push_back({r, 1, "=A$1*" + std::to_string(r) + "+0.5", {}});
  }
  apply(store, changes);
  write_back(store);
  ASSERT_TRUE(store.commit());
}

// A slice whose write fails (a refused write, a disk that cannot be read)
// leaves what it did not write waiting: once writes go in again the rest
// follows and the database ends as one write-back left it, or, when SQLite
// ended the transaction, as last saved.
TEST(StoreWriteBackSlices, AFailedSliceLeavesTheRestWaiting) {
  testing_support::FullDiskVfs vfs;
  ASSERT_TRUE(vfs.registered());
  constexpr std::uint32_t kRows = 3000;
  TempDir dir;
  std::vector<std::string> expected;
  std::vector<std::string> saved;
  {
    auto reference = Store::open(book_in(dir, "reference"));
    ASSERT_TRUE(reference) << reference.error().message();
    fill_tall(*reference, kRows);
    saved = dump(*reference);
    apply(*reference, {{0, 0, "2", {}}});
    write_back(*reference);
    expected = dump(*reference);
  }
  enum class Fault : std::uint8_t { Refused, Unreadable };
  for (const Fault fault : {Fault::Refused, Fault::Unreadable}) {
    SCOPED_TRACE(fault == Fault::Refused ? "refused" : "unreadable");
    const std::string path = book_in(dir, fault == Fault::Refused ? "refused" : "unreadable");
    auto store = Store::open(vfs.uri(path));
    ASSERT_TRUE(store) << store.error().message();
    fill_tall(*store, kRows);
    sqlite::Connection& conn = unsettled_conn_of(*store);
    // A few pages of cache: the rows a slice has not reached are read anew.
    ASSERT_TRUE(conn.exec("PRAGMA cache_size = 1;"));
    apply(*store, {{0, 0, "2", {}}});
    ASSERT_TRUE(store->write_back_some(200));
    ASSERT_TRUE(store->write_back_pending());
    if (fault == Fault::Refused) {
      ASSERT_TRUE(conn.exec("PRAGMA query_only = 1;"));
    } else {
      vfs.set_unreadable(true);
    }
    bool failed = false;
    for (int i = 0; i < 100 && !failed && store->write_back_pending(); ++i) {
      failed = !store->write_back_some(200);
    }
    EXPECT_TRUE(failed);
    ASSERT_TRUE(conn.exec("PRAGMA query_only = 0;"));
    vfs.set_unreadable(false);
    if (store->take_lost_transaction()) {
      EXPECT_FALSE(store->write_back_pending());
      EXPECT_EQ(dump(*store), saved);
      continue;
    }
    EXPECT_TRUE(store->write_back_pending());
    write_back(*store);
    EXPECT_EQ(dump(*store), expected);
  }
}

}  // namespace
}  // namespace tabrin::store
