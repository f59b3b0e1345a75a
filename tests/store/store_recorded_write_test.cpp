// A cell write with its undo group (Store::apply_recorded) when something
// fails on the way: a statement refused by the database, or the disk under
// the cell writes, the undo insert or the recalculation's writes. Each case
// checks the outcome, the cells, the undo log and the kept sheet: a write
// lands with its group or not at all, and an undo of a landed one gives
// back the cells as they were.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "full_disk_vfs.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

namespace tabrin::store {
namespace {
// Named apart: the tests of a layer may be built as one unit.
namespace recorded_write {

using testing_support::DiskFailsAt;
using testing_support::FullDiskVfs;
using testing_support::TempDir;

enum class Outcome { Written, NotWritten, NotRecalculated, UndoNotRecorded };

Outcome outcome_of(const WriteResult<>& written) {
  if (written) return Outcome::Written;
  switch (written.error().stop()) {
    case WriteStop::NotWritten:
      return Outcome::NotWritten;
    case WriteStop::NotRecalculated:
      return Outcome::NotRecalculated;
    case WriteStop::UndoNotRecorded:
      return Outcome::UndoNotRecorded;
  }
  return Outcome::NotWritten;
}

/// Every cell and format row of the workbook, one text each, in key order.
std::vector<std::string> cell_rows(Store& store) {
  static constexpr const char* kDump = R"(
    SELECT 'cell|' || sheet_name || '|' || row || '|' || col || '|' || raw || '|' ||
           ifnull(computed, '-') || '|' || ifnull(owner_row, '-') || '|' || ifnull(owner_col, '-')
      FROM cell
    UNION ALL SELECT 'format|' || sheet_name || '|' || row || '|' || col || '|' || format_json
      FROM cell_format
    ORDER BY 1)";
  // Texts waiting for the write-back are part of what the workbook holds.
  EXPECT_TRUE(store.write_back());
  std::vector<std::string> rows;
  auto stmt = conn_of(store).prepare(kDump);
  EXPECT_TRUE(stmt) << stmt.error().message;
  if (!stmt) return rows;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) break;
    rows.push_back(stmt->column_text(0));
  }
  return rows;
}

/// The undo log's rows in order: group, kind and payload.
std::vector<std::string> undo_rows(Store& store) {
  std::vector<std::string> rows;
  auto stmt = conn_of(store).prepare(
      "SELECT group_id || '|' || kind || '|' || payload FROM undo_entry ORDER BY id");
  EXPECT_TRUE(stmt) << stmt.error().message;
  if (!stmt) return rows;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) break;
    rows.push_back(stmt->column_text(0));
  }
  return rows;
}

/// Empty when the kept sheet, if the store keeps one, is what the database holds.
std::string kept_disagrees(Store& store, std::string_view sheet) {
  if (!StoreTestAccess::keeps(store, sheet)) return {};
  return StoreTestAccess::kept_differs(store, sheet);
}

void apply(Store& store, std::string_view sheet, std::vector<CellChange> changes) {
  auto applied = store.apply(sheet, changes);
  ASSERT_TRUE(applied) << applied.error().message();
}

/// The saved workbook: a block of formulas over A1 filling many pages, a
/// formatted cell, and a spill far below whose size A1 sets.
void saved_base(Store& store) {
  ASSERT_TRUE(store.add_sheet("Sheet1"));
  std::vector<CellChange> cells = {{0, 0, "1", std::nullopt},
                                   {0, 1, "=A1*2", std::string(R"({"b":true})")},
                                   {800, 0, "=SEQUENCE(A1)", std::nullopt}};
  for (std::uint32_t row = 1; row <= 400; ++row) {
    for (std::uint32_t col = 0; col < 4; ++col) {
      cells.push_back({row, col, "=A1+" + std::to_string(row), std::nullopt});
    }
  }
  apply(store, "Sheet1", cells);
  ASSERT_TRUE(store.commit());
}

enum class Fault {
  None,
  Refused,    ///< a trigger refuses the inserts into `table` (matching `when`)
  DiskFails,  ///< the disk stops reading under the statement `statement`
};

struct Case {
  const char* name;
  std::vector<CellChange> changes;
  Fault fault = Fault::None;
  const char* target = "";  ///< the refused table, or the failing statement's start
  const char* when = "1";   ///< which refused rows
  Outcome outcome = Outcome::Written;
  /// SQLite took the transaction back: the workbook is as last saved.
  bool lost = false;
};

constexpr const char* kCellWrite = "INSERT INTO cell (sheet_name, row, col, raw) ";
constexpr const char* kUndoInsert = "INSERT INTO undo_entry";
constexpr const char* kSpillWrite = "INSERT INTO cell (sheet_name, row, col, raw, computed";

/// New texts over rows 21 to 200 of the block: a group of several insert statements.
std::vector<CellChange> long_block() {
  std::vector<CellChange> changes;
  for (std::uint32_t row = 21; row <= 200; ++row) {
    for (std::uint32_t col = 0; col < 4; ++col) changes.push_back({row, col, "n", std::nullopt});
  }
  return changes;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a new value under the whole block and the spill", {{0, 0, "3", std::nullopt}}},
      {"many cells cleared, one formatted",
       [] {
         std::vector<CellChange> cleared;
         for (std::uint32_t row = 0; row <= 20; ++row) {
           for (std::uint32_t col = 0; col < 4; ++col) cleared.push_back({row, col, "", {}});
         }
         return cleared;
       }()},
      {"a long run of new texts", long_block()},
      {"a format set over none and a new cell",
       {{2, 2, "7", std::string(R"({"i":true})")}, {5, 9, "new", std::nullopt}}},
      {"a cycle typed in",
       {{0, 0, "=B1", std::nullopt}},
       Fault::None,
       "",
       "1",
       Outcome::NotRecalculated},
      {"the cell write refused",
       {{0, 0, "3", std::nullopt}},
       Fault::Refused,
       "cell",
       "1",
       Outcome::NotWritten},
      {"the second cell's write refused",
       {{0, 0, "3", std::nullopt}, {1, 0, "4", std::nullopt}},
       Fault::Refused,
       "cell",
       "NEW.row = 1",
       Outcome::NotWritten},
      {"the undo group refused",
       {{0, 0, "3", std::nullopt}},
       Fault::Refused,
       "undo_entry",
       "1",
       Outcome::NotWritten},
      {"the undo group's second step refused",
       {{0, 0, "3", std::nullopt}, {1, 0, "4", std::nullopt}},
       Fault::Refused,
       "undo_entry",
       R"(NEW.payload LIKE '%"r":1,%')",
       Outcome::NotWritten},
      {"a late step of a long run's group refused", long_block(), Fault::Refused, "undo_entry",
       R"(NEW.payload LIKE '%"r":190,%')", Outcome::NotWritten},
      {"the disk fails under the undo insert of a long run", long_block(), Fault::DiskFails,
       kUndoInsert, "1", Outcome::NotWritten, true},
      {"the disk fails under the cell write",
       {{0, 0, "3", std::nullopt}},
       Fault::DiskFails,
       kCellWrite,
       "1",
       Outcome::NotWritten,
       true},
      {"the disk fails under the undo insert",
       {{0, 0, "3", std::nullopt}},
       Fault::DiskFails,
       kUndoInsert,
       "1",
       Outcome::NotWritten,
       true},
      {"the disk fails under the recalculation's write",
       {{0, 0, "3", std::nullopt}},
       Fault::DiskFails,
       kSpillWrite,
       "1",
       Outcome::NotWritten,
       true},
  };
  return all;
}

class RecordedWrite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vfs_.registered()); }

  // The VFS outlives every workbook opened through it.
  testing_support::FullDiskVfs vfs_;
  TempDir dir_;
  std::string book_ = dir_.file("book.tabrin");
};

TEST_F(RecordedWrite, LandsWithItsUndoGroupOrNotAtAll) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(book_);
    auto opened = Store::open(vfs_.uri(book_));
    ASSERT_TRUE(opened) << opened.error().message();
    Store& store = *opened;
    saved_base(store);
    const std::vector<std::string> saved = cell_rows(store);
    // Unsaved work beside the write, which only a lost transaction takes.
    apply(store, "Sheet1", {{0, 20, "earlier", std::nullopt}});
    const std::vector<std::string> before = cell_rows(store);
    ASSERT_TRUE(StoreTestAccess::keeps(store, "Sheet1"));

    if (c.fault == Fault::Refused) {
      ASSERT_TRUE(unsettled_conn_of(store).exec(
          fmt::format("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.{} WHEN {} BEGIN SELECT "
                      "RAISE(ABORT, 'refused'); END;",
                      c.target, c.when)));
    }
    std::optional<testing_support::DiskFailsAt> disk;
    if (c.fault == Fault::DiskFails)
      disk.emplace(vfs_, unsettled_conn_of(store).handle(), c.target);
    auto written = store.apply_recorded("Sheet1", c.changes);
    if (disk) {
      EXPECT_TRUE(disk->fired()) << "the statement never ran";
      disk.reset();
    }
    if (c.fault == Fault::Refused) {
      ASSERT_TRUE(unsettled_conn_of(store).exec("DROP TRIGGER temp.refuse;"));
    }

    EXPECT_EQ(outcome_of(written), c.outcome) << (written ? "" : written.error().debug());
    EXPECT_EQ(store.take_lost_transaction(), c.lost);
    EXPECT_EQ(kept_disagrees(store, "Sheet1"), "");
    if (c.outcome == Outcome::NotWritten) {
      EXPECT_EQ(cell_rows(store), c.lost ? saved : before);
      EXPECT_EQ(undo_rows(store), std::vector<std::string>{});
      continue;
    }
    // Written: the cells hold the changes, one group holds a step for
    // each, and undoing it gives back the cells as they were.
    EXPECT_NE(cell_rows(store), before);
    const std::vector<std::string> log = undo_rows(store);
    EXPECT_EQ(log.size(), c.changes.size());
    for (const std::string& row : log) EXPECT_TRUE(row.starts_with("1|cell|")) << row;
    auto undone = store.pop_undo();
    ASSERT_TRUE(undone) << undone.error().message();
    ASSERT_TRUE(*undone);
    EXPECT_EQ(cell_rows(store), before);
    EXPECT_EQ(undo_rows(store), std::vector<std::string>{});
    EXPECT_EQ(kept_disagrees(store, "Sheet1"), "");
  }
}

// The steps come from the database, not from a copy the caller holds: a
// write over cells another write just changed takes back only itself.
TEST_F(RecordedWrite, StepsRestoreWhatTheDatabaseHeld) {
  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened);
  Store& store = *opened;
  ASSERT_TRUE(store.add_sheet("Sheet1"));
  apply(store, "Sheet1",
        {{0, 0, "1", std::string(R"({"b":true})")}, {3, 3, "={1;2}", std::nullopt}});
  const std::vector<std::string> before = cell_rows(store);
  // Over a formatted cell, an empty one, a spill-filled one, and one twice;
  // more than a few, so the rectangle is read in one pass, and a few alone.
  std::vector<CellChange> many = {{0, 0, "2", std::string(R"({"i":true})")},
                                  {1, 1, "x", std::string(R"({"u":true})")},
                                  {4, 3, "filled over", std::nullopt},
                                  {0, 0, "", std::nullopt}};
  for (std::uint32_t col = 0; col < 40; ++col) many.push_back({9, col % 26, "wide", {}});
  for (const auto& changes : {std::vector<CellChange>(many.begin(), many.begin() + 4), many}) {
    SCOPED_TRACE(changes.size());
    ASSERT_TRUE(store.apply_recorded("Sheet1", changes));
    auto undone = store.pop_undo();
    ASSERT_TRUE(undone && *undone);
    EXPECT_EQ(cell_rows(store), before);
  }
  const std::vector<std::string> expected = {
      R"(1|cell|{"c":0,"f":"{\"b\":true}","r":0,"s":"Sheet1","v":"1"})",
      R"(1|cell|{"c":1,"f":"null","r":1,"s":"Sheet1","v":null})",
      R"(1|cell|{"c":3,"f":null,"r":4,"s":"Sheet1","v":null})",
      R"(1|cell|{"c":0,"f":"{\"b\":true}","r":0,"s":"Sheet1","v":"1"})"};
  ASSERT_TRUE(store.apply_recorded("Sheet1", std::span(many).first(4)));
  EXPECT_EQ(undo_rows(store), expected);
}

/// The steps' stored forms, byte for byte: kind, then payload.
std::vector<std::string> payloads(const std::vector<UndoOp>& steps) {
  std::vector<std::string> out;
  for (const UndoOp& step : steps)
    out.push_back(std::string(step.kind()) + "|" + step.to_payload());
  return out;
}

// The steps of a write over a kept sheet take its raw texts instead of
// reading them; what they store is what the read gives, byte for byte, in
// whatever state the sheet was left: texts waiting for the write-back, a
// standing cycle, after an undo.
TEST(RecordedWriteSteps, StepsFromTheKeptSheetAreTheStepsReadFromTheDatabase) {
  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened);
  Store& store = *opened;
  ASSERT_TRUE(store.add_sheet("Sheet1"));
  std::vector<CellChange> base = {{0, 0, "1", std::string(R"({"b":true})")},
                                  {0, 1, "=A1*2", std::nullopt},
                                  {1, 1, "=B1+1", std::string(R"({"i":true})")},
                                  {3, 3, "=SEQUENCE(3,2)", std::string(R"({"u":true})")},
                                  {2, 0, "A\xff\x42", std::nullopt},
                                  {2, 1, std::string("a\0b", 3), std::string(R"({"n":"\u00e9"})")}};
  for (std::uint32_t col = 0; col < 26; col += 2) base.push_back({9, col, "=A1+1", std::nullopt});
  apply(store, "Sheet1", base);
  // Formatted, plain, spill members and their anchor, texts that are not
  // UTF-8, cells never stored, and one cell twice.
  std::vector<CellChange> few = {{0, 0, "2", std::nullopt},
                                 {1, 1, "", std::string("null")},
                                 {4, 3, "over a member", std::nullopt},
                                 {3, 3, "", std::nullopt},
                                 {2, 0, "x", std::string(R"({"b":false})")},
                                 {2, 1, "y", std::nullopt},
                                 {7, 7, "new", std::string(R"({"b":true})")},
                                 {0, 0, "3", std::nullopt}};
  std::vector<CellChange> many = few;
  for (std::uint32_t col = 0; col < 26; ++col) many.push_back({9, col, "row ten", std::nullopt});
  for (std::uint32_t row = 3; row < 6; ++row) many.push_back({row, 4, "", std::nullopt});
  struct State {
    const char* name;
    std::vector<CellChange> write;
    bool undo = false;
  };
  const std::vector<State> states = {
      {"texts waiting", {{0, 0, "5", std::nullopt}}},
      {"a cycle", {{0, 0, "=B2", std::nullopt}}},
      {"out of it by an undo", {}, true},
      {"a spill grown", {{3, 3, "=SEQUENCE(4,2)", std::nullopt}}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    if (!state.write.empty()) (void)store.apply_recorded("Sheet1", state.write);
    if (state.undo) {
      ASSERT_TRUE(store.pop_undo());
    }
    for (const std::vector<CellChange>* changes : {&few, &many}) {
      SCOPED_TRACE(changes->size());
      auto kept = StoreTestAccess::undo_steps_kept(store, "Sheet1", *changes);
      ASSERT_TRUE(kept) << "the sheet is not kept in step";
      ASSERT_TRUE(*kept) << kept->error().message();
      auto read = StoreTestAccess::undo_steps_read(store, "Sheet1", *changes);
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(payloads(**kept), payloads(*read));
    }
  }
}

TEST(WriteErrorText, SaysHowFarTheWriteGot) {
  const StoreError cycle = StoreError::Engine{std::string("cycle")};
  const StoreError refused = sqlite::Error{SQLITE_CONSTRAINT, "refused"};
  const StoreError locked = sqlite::Error{SQLITE_BUSY, "database is locked"};
  struct Case {
    WriteError error;
    WriteStop stop;
    bool recalc_error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {WriteError::nothing_written(refused), WriteStop::NotWritten, false, "sqlite error: refused"},
      {WriteError::not_recalculated(cycle), WriteStop::NotRecalculated, true, cycle.message()},
      {WriteError::undo_not_recorded(refused, locked), WriteStop::UndoNotRecorded, false,
       "sqlite error: refused (and undo cannot take it back: sqlite error: database is locked)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.stop(), c.stop);
    EXPECT_EQ(c.error.written, c.stop != WriteStop::NotWritten);
    EXPECT_EQ(c.error.recalc_error() != nullptr, c.recalc_error);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

}  // namespace recorded_write
}  // namespace
}  // namespace tabrin::store
