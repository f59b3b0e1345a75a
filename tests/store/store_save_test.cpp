// Saving a file workbook when the disk fails: a failed COMMIT never loses the
// unsaved changes without saying so, and the workbook is never open to
// another writer between a save and the next transaction.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "full_disk_vfs.hpp"
#include "store/patch.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

namespace tabrin::store {
namespace {

namespace fs = std::filesystem;
using testing_support::FullDiskVfs;
using testing_support::TempDir;

/// Every row of the four user tables, one text each, in key order: what a
/// save must keep, stamps and computed texts included.
std::vector<std::string> workbook_rows(Store& store) {
  static constexpr const char* kDump = R"(
    SELECT 'sheet|' || name || '|' || sort_order || '|' || ifnull(color, '-') || '|' ||
           created_at || '|' || updated_at FROM sheet
    UNION ALL SELECT 'width|' || sheet_name || '|' || col || '|' || ifnull(width, '-')
      FROM column_meta
    UNION ALL SELECT 'cell|' || sheet_name || '|' || row || '|' || col || '|' || raw || '|' ||
           ifnull(computed, '-') || '|' || ifnull(owner_row, '-') || '|' || ifnull(owner_col, '-')
      FROM cell
    UNION ALL SELECT 'format|' || sheet_name || '|' || row || '|' || col || '|' || format_json
      FROM cell_format
    ORDER BY 1)";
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

void apply(Store& store, std::string_view sheet, std::vector<CellChange> changes) {
  auto applied = store.apply(sheet, changes);
  ASSERT_TRUE(applied) << applied.error().message();
}

/// The saved workbook every case starts from.
void saved_base(Store& store) {
  ASSERT_TRUE(store.add_sheet("Sheet1"));
  ASSERT_TRUE(store.add_sheet("Old"));
  apply(store, "Sheet1",
        {{0, 0, "1", std::nullopt},
         {0, 1, "=A1*2", std::string("{\"b\":true}")},
         {1, 0, "={1,2}", std::nullopt}});
  apply(store, "Old", {{0, 0, "old", std::nullopt}});
  ASSERT_TRUE(store.set_column_width("Sheet1", 0, 12));
  auto saved = store.commit();
  ASSERT_TRUE(saved) << saved.error().message();
}

struct UnsavedCase {
  const char* name;
  std::function<void(Store&)> edit;
};

const std::vector<UnsavedCase>& unsaved_cases() {
  static const std::vector<UnsavedCase> cases = {
      {"many new cells and a changed formula",
       [](Store& store) {
         std::vector<CellChange> pasted;
         for (std::uint32_t row = 10; row < 410; ++row) {
           for (std::uint32_t col = 0; col < 4; ++col) {
             pasted.push_back({row, col, "=A1+" + std::to_string(row * 4 + col), std::nullopt});
           }
         }
         apply(store, "Sheet1", pasted);
         apply(store, "Sheet1", {{0, 0, "5", std::nullopt}});
       }},
      {"a cell emptied, a format replaced, a spill moved",
       [](Store& store) {
         apply(store, "Sheet1",
               {{0, 1, "", std::nullopt},
                {0, 0, "7", std::string("{\"i\":true}")},
                {1, 0, "", std::nullopt},
                {4, 4, "={3;4;5}", std::nullopt}});
       }},
      {"widths set and cleared",
       [](Store& store) {
         ASSERT_TRUE(store.clear_column_width("Sheet1", 0));
         ASSERT_TRUE(store.set_column_width("Sheet1", 3, 30));
       }},
      {"sheets added, renamed and deleted",
       [](Store& store) {
         ASSERT_TRUE(store.add_sheet("New"));
         apply(store, "New", {{2, 2, "fresh", std::nullopt}});
         ASSERT_TRUE(store.rename_sheet("Sheet1", "Renamed"));
         ASSERT_TRUE(store.delete_sheet("Old"));
       }},
      {"an applied changeset recorded elsewhere",
       [](Store& store) {
         // A patch is unsaved work like any edit.
         ASSERT_TRUE(store.patch_open("/nonexistent/ignored.kpatch"));
         apply(store, "Sheet1", {{8, 8, "patched", std::nullopt}});
         ASSERT_TRUE(store.patch_invert());
         store.patch_close();
         apply(store, "Sheet1", {{9, 9, "after", std::nullopt}});
       }},
  };
  return cases;
}

// ---- every write operation, for the tracker's checks ----

/// A key of one of the four user tables: what a restore must bring back.
struct RowKey {
  std::string table;
  std::string sheet;
  std::int64_t row = 0;
  std::int64_t col = 0;
  friend auto operator<=>(const RowKey&, const RowKey&) = default;
};

/// The user-written columns of every row by key. Computed texts, spill
/// owners and the cells a spill fills (raw '') are left out: recalculation
/// derives them again after a restore and never notes them.
std::map<RowKey, std::string> written_rows(Store& store) {
  static constexpr const char* kDump = R"(
    SELECT 'sheet', name, 0, 0, sort_order || '|' || ifnull(color, '-') || '|' || created_at ||
           '|' || updated_at FROM sheet
    UNION ALL SELECT 'width', sheet_name, 0, col, ifnull(width, '-') FROM column_meta
    UNION ALL SELECT 'cell', sheet_name, row, col, raw FROM cell WHERE raw <> ''
    UNION ALL SELECT 'format', sheet_name, row, col, format_json FROM cell_format)";
  std::map<RowKey, std::string> rows;
  auto stmt = conn_of(store).prepare(kDump);
  EXPECT_TRUE(stmt) << stmt.error().message;
  if (!stmt) return rows;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) break;
    rows[{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2),
          stmt->column_int64(3)}] = stmt->column_text(4);
  }
  return rows;
}

/// The keys whose rows differ between two dumps: added, removed or changed.
std::vector<RowKey> changed_keys(const std::map<RowKey, std::string>& before,
                                 const std::map<RowKey, std::string>& after) {
  std::vector<RowKey> keys;
  for (const auto& [key, row] : before) {
    const auto found = after.find(key);
    if (found == after.end() || found->second != row) keys.push_back(key);
  }
  for (const auto& [key, row] : after) {
    if (!before.contains(key)) keys.push_back(key);
  }
  return keys;
}

bool noted(const unsaved::Tracker& tracker, const RowKey& key) {
  const auto row = static_cast<std::uint32_t>(key.row);
  const auto col = static_cast<std::uint32_t>(key.col);
  if (key.table == "sheet") return tracker.covers_sheet(key.sheet);
  if (key.table == "width") return tracker.covers_width(key.sheet, col);
  return tracker.covers_cell(key.sheet, row, col);
}

/// The saved workbook of the write operations: saved_base with lines for
/// the structural edits to move, a formula above them that names them, a
/// format and widths past the edited column.
void saved_lines_base(Store& store) {
  saved_base(store);
  apply(store, "Sheet1",
        {{3, 0, "=A6+1", std::nullopt},
         {5, 0, "6", std::string("{\"u\":true}")},
         {5, 3, "=A6*3", std::nullopt},
         {6, 4, "seven", std::nullopt}});
  ASSERT_TRUE(store.set_column_width("Sheet1", 2, 20));
  ASSERT_TRUE(store.set_column_width("Sheet1", 4, 40));
  ASSERT_TRUE(store.commit());
}

/// One write operation: `prepare` runs before the last save (what must not
/// count as the operation's writes), `write` after it.
struct WriteCase {
  const char* name;
  std::function<void(Store&, const TempDir&)> prepare;
  std::function<void(Store&, const TempDir&)> write;
};

using Dir = const TempDir&;

void no_preparation(Store&, Dir) {}

/// Bytes of a changeset recorded on a copy of the base: a new cell, a
/// changed one and a new sheet.
std::vector<std::uint8_t> changeset_elsewhere(Dir dir) {
  auto other = Store::open_in_memory();
  EXPECT_TRUE(other);
  if (!other) return {};
  saved_lines_base(*other);
  const std::string path = dir.file("elsewhere.kpatch");
  EXPECT_TRUE(other->patch_open(path));
  apply(*other, "Sheet1", {{9, 9, "from elsewhere", std::nullopt}, {5, 3, "=A6*4", std::nullopt}});
  EXPECT_TRUE(other->add_sheet("Theirs"));
  apply(*other, "Theirs", {{0, 0, "theirs", std::nullopt}});
  EXPECT_TRUE(other->patch_save(PatchSaveMode::Keep));
  auto bytes = patch::read_file(path);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

const std::vector<WriteCase>& write_cases() {
  using Cell = UndoOp::Cell;
  using Width = UndoOp::ColumnWidth;
  static const std::vector<WriteCase> cases = {
      {"cells written, emptied and formatted", no_preparation,
       [](Store& store, Dir) {
         apply(store, "Sheet1",
               {{0, 0, "2", std::string("{\"b\":true}")},
                {0, 1, "", std::nullopt},
                {5, 0, "6", std::string("null")},
                {7, 7, "new", std::nullopt}});
       }},
      {"a sheet added", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.add_sheet("Added")); }},
      {"a sheet deleted", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.delete_sheet("Sheet1")); }},
      {"a sheet reordered", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.set_sheet_order("Old", 3)); }},
      {"a sheet's cells cleared", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.clear_sheet_cells("Sheet1")); }},
      {"a sheet renamed", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.rename_sheet("Sheet1", "Renamed")); }},
      {"widths set and cleared", no_preparation,
       [](Store& store, Dir) {
         ASSERT_TRUE(store.set_column_width("Sheet1", 9, 90));
         ASSERT_TRUE(store.clear_column_width("Sheet1", 2));
       }},
      {"rows inserted", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.insert_rows("Sheet1", 4, 2)); }},
      {"rows deleted", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.delete_rows("Sheet1", 4, 1)); }},
      {"columns inserted", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.insert_cols("Sheet1", 3, 1)); }},
      {"columns deleted", no_preparation,
       [](Store& store, Dir) { ASSERT_TRUE(store.delete_cols("Sheet1", 2, 1)); }},
      {"formulas rewritten", no_preparation,
       [](Store& store, Dir) {
         ASSERT_TRUE(store.rewrite_formulas("Sheet1", {{}, {5}}, LineEdit::Insertion));
         ASSERT_TRUE(store.recalculate("Sheet1"));
       }},
      {"an undo of a cell and a width", no_preparation,
       [](Store& store, Dir) {
         const std::vector<UndoOp> ops = {
             Cell{"Sheet1", 8, 2, std::string("undone"), std::string("{\"i\":true}")},
             Cell{"Sheet1", 3, 0, std::nullopt, std::nullopt}, Width{"Sheet1", 4, 44}};
         ASSERT_TRUE(store.record_undo_group(ops));
         auto undone = store.pop_undo();
         ASSERT_TRUE(undone && *undone);
       }},
      {"a redo of a cell and a width", no_preparation,
       [](Store& store, Dir) {
         const UndoGroup group{{Cell{"Sheet1", 0, 1, std::string("=A1*5"), std::nullopt},
                                Width{"Sheet1", 0, std::nullopt}},
                               1,
                               std::nullopt};
         ASSERT_TRUE(store.apply_redo(group));
       }},
      {"a recording inverted",
       [](Store& store, Dir dir) {
         ASSERT_TRUE(store.patch_open(dir.file("inverted.kpatch")));
         apply(store, "Sheet1", {{8, 8, "recorded", std::nullopt}, {0, 0, "9", std::nullopt}});
         ASSERT_TRUE(store.add_sheet("Recorded"));
         ASSERT_TRUE(store.set_column_width("Sheet1", 6, 66));
       },
       [](Store& store, Dir) { ASSERT_TRUE(store.patch_invert()); }},
      {"a changeset applied", no_preparation,
       [](Store& store, Dir dir) {
         const auto bytes = changeset_elsewhere(dir);
         ASSERT_FALSE(bytes.empty());
         std::FILE* log = std::tmpfile();
         ASSERT_NE(log, nullptr);
         auto applied = store.apply_changeset(bytes, ConflictPolicy::Replace, log);
         std::fclose(log);
         ASSERT_TRUE(applied) << applied.error().message();
         ASSERT_TRUE(store.recalculate("Sheet1"));
       }},
  };
  return cases;
}

TEST(UnsavedTracker, EveryWriteNotesEachKeyItChanges) {
  for (const WriteCase& c : write_cases()) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store);
    saved_lines_base(*store);
    c.prepare(*store, dir);
    ASSERT_TRUE(store->commit());
    const auto before = written_rows(*store);
    c.write(*store, dir);
    const auto after = written_rows(*store);
    const std::vector<RowKey> changed = changed_keys(before, after);
    EXPECT_FALSE(changed.empty()) << "the case changes nothing";
    for (const RowKey& key : changed) {
      EXPECT_TRUE(noted(StoreTestAccess::unsaved(*store), key))
          << key.table << " " << key.sheet << " " << key.row << "," << key.col << " not noted";
    }
  }
}

TEST(UnsavedTracker, NotesOutlastEveryCompaction) {
  // Runs in key order, as a paste notes them, notes in any order and the
  // corners of structural edits, against a plain set of what was noted.
  std::mt19937 rng(41);
  constexpr std::uint32_t kRows = 40;
  constexpr std::uint32_t kCols = 26;
  std::uniform_int_distribution<std::uint32_t> row(0, kRows - 1);
  std::uniform_int_distribution<std::uint32_t> col(0, kCols - 1);
  std::uniform_int_distribution<int> what(0, 99);
  for (int round = 0; round < 12; ++round) {
    unsaved::Tracker tracker;
    std::set<std::pair<std::uint32_t, std::uint32_t>> cells;
    std::set<std::uint32_t> widths;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> corner;
    std::optional<std::uint32_t> widths_from;
    std::uint32_t next = 0;  // the key-order run's next cell, row-major
    for (int step = 0; step < 4000; ++step) {
      const int pick = what(rng);
      if (pick < 60) {
        const std::uint32_t at = next++ % (kRows * kCols);
        tracker.note_cell("S", at / kCols, at % kCols);
        cells.insert({at / kCols, at % kCols});
      } else if (pick < 90) {
        const std::uint32_t r = row(rng), c = col(rng);
        tracker.note_cell("S", r, c);
        cells.insert({r, c});
      } else if (pick < 98) {
        const std::uint32_t c = col(rng);
        tracker.note_width("S", c);
        widths.insert(c);
      } else if (pick == 98) {
        const std::uint32_t r = row(rng) + kRows / 2, c = col(rng) + kCols / 2;
        tracker.note_cells_from("S", r, c);
        corner = corner ? std::pair{std::min(r, corner->first), std::min(c, corner->second)}
                        : std::pair{r, c};
      } else {
        const std::uint32_t c = col(rng) + kCols / 2;
        tracker.note_widths_from("S", c);
        widths_from = widths_from ? std::min(c, *widths_from) : c;
      }
      if (step % 500 != 499) continue;
      const std::string where = fmt::format("round {} step {}", round, step);
      for (std::uint32_t r = 0; r < kRows + kRows / 2; ++r) {
        for (std::uint32_t c = 0; c < kCols + kCols / 2; ++c) {
          const bool in_corner = corner && r >= corner->first && c >= corner->second;
          ASSERT_EQ(tracker.covers_cell("S", r, c), in_corner || cells.contains({r, c}))
              << where << " at " << r << "," << c;
        }
      }
      for (std::uint32_t c = 0; c < kCols + kCols / 2; ++c) {
        ASSERT_EQ(tracker.covers_width("S", c),
                  (widths_from && c >= *widths_from) || widths.contains(c))
            << where << " at column " << c;
      }
    }
  }
}

class SaveOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vfs_.registered()); }

  std::optional<Store> open() {
    auto store = Store::open(vfs_.uri(book_));
    EXPECT_TRUE(store) << store.error().message();
    if (!store) return std::nullopt;
    return std::move(*store);
  }

  /// The rows of the workbook file as another opening finds them.
  std::vector<std::string> file_rows() {
    auto store = Store::open(book_);
    EXPECT_TRUE(store) << store.error().message();
    return store ? workbook_rows(*store) : std::vector<std::string>{};
  }

  // The VFS outlives every workbook opened through it.
  testing_support::FullDiskVfs vfs_;
  TempDir dir_;
  std::string book_ = dir_.file("book.tabrin");
};

TEST_F(SaveOnAFullDisk, FailedCommitRestoresTheUnsavedWork) {
  for (const UnsavedCase& c : unsaved_cases()) {
    SCOPED_TRACE(c.name);
    fs::remove(book_);
    std::vector<std::string> unsaved;
    {
      auto store = open();
      ASSERT_TRUE(store);
      saved_base(*store);
      c.edit(*store);
      unsaved = workbook_rows(*store);
      vfs_.set_full(true);
      auto saved = store->commit();
      vfs_.set_full(false);
      ASSERT_FALSE(saved);
      const auto* failed = saved.error().get_if<StoreError::SaveFailed>();
      ASSERT_NE(failed, nullptr) << saved.error().debug();
      EXPECT_EQ(failed->unsaved, UnsavedWork::Restored);
      EXPECT_EQ(failed->error.code & 0xff, SQLITE_FULL);
      EXPECT_EQ(saved.error().message(), "sqlite error: database or disk is full");
      EXPECT_FALSE(conn_of(*store).autocommit());
      EXPECT_TRUE(store->dirty());
      EXPECT_EQ(workbook_rows(*store), unsaved);
      // With space again, the next save writes everything.
      auto retried = store->commit();
      ASSERT_TRUE(retried) << retried.error().message();
      EXPECT_FALSE(store->dirty());
    }
    EXPECT_EQ(file_rows(), unsaved);
  }
}

// A one-shot command's save (the command line's patch apply) takes no
// snapshot: its failure loses the work, says so, and the file keeps the
// last save; the store stays usable.
TEST_F(SaveOnAFullDisk, AOneShotSaveThatFailsLeavesTheLastSave) {
  std::vector<std::string> before;
  {
    auto store = open();
    ASSERT_TRUE(store);
    saved_base(*store);
    before = workbook_rows(*store);
    apply(*store, "Sheet1", {{0, 0, "changed", std::nullopt}});
    vfs_.set_full(true);
    auto saved = store->commit(Store::LostCommit::Drop);
    vfs_.set_full(false);
    ASSERT_FALSE(saved);
    const auto* failed = saved.error().get_if<StoreError::SaveFailed>();
    ASSERT_NE(failed, nullptr) << saved.error().debug();
    EXPECT_EQ(failed->unsaved, UnsavedWork::Lost);
    EXPECT_EQ(workbook_rows(*store), before);
    EXPECT_FALSE(store->dirty());
    ASSERT_TRUE(store->commit(Store::LostCommit::Drop));
  }
  EXPECT_EQ(file_rows(), before);
}

// Every write, then a save on a full disk: the save restores what the write
// changed. The second round fills the disk before the write, with earlier
// work unsaved: no statement of any write touches the disk before COMMIT, so
// the write goes in and the earlier work stays (a page cache of a few pages
// would otherwise spill into the WAL half-way, and SQLite would roll
// everything back); the failed save then restores both, and the save with
// space again writes both.
TEST_F(SaveOnAFullDisk, FailedCommitRestoresWhatEveryWriteChanged) {
  for (const bool full_during_write : {false, true}) {
    for (const WriteCase& c : write_cases()) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(full_during_write ? "the disk full during the write" : "the disk full after");
      fs::remove(book_);
      std::vector<std::string> unsaved;
      {
        auto store = open();
        ASSERT_TRUE(store);
        saved_lines_base(*store);
        c.prepare(*store, dir_);
        ASSERT_TRUE(store->add_sheet("Earlier"));
        ASSERT_TRUE(store->commit());
        if (full_during_write) {
          apply(*store, "Earlier", {{0, 0, "3", std::nullopt}});
          ASSERT_TRUE(conn_of(*store).exec("PRAGMA cache_size = 10;"));
          vfs_.set_full(true);
        }
        c.write(*store, dir_);
        EXPECT_FALSE(store->take_lost_transaction());
        unsaved = workbook_rows(*store);
        // Inverting a recording takes back what it recorded, the earlier work too.
        if (full_during_write && std::string_view(c.name) != "a recording inverted") {
          EXPECT_NE(std::find(unsaved.begin(), unsaved.end(), "cell|Earlier|0|0|3|3|-|-"),
                    unsaved.end())
              << "the earlier work is still in the transaction";
        }
        vfs_.set_full(true);
        auto saved = store->commit();
        vfs_.set_full(false);
        ASSERT_FALSE(saved);
        const auto* failed = saved.error().get_if<StoreError::SaveFailed>();
        ASSERT_NE(failed, nullptr) << saved.error().debug();
        EXPECT_EQ(failed->unsaved, UnsavedWork::Restored);
        EXPECT_EQ(workbook_rows(*store), unsaved);
        ASSERT_TRUE(store->commit());
      }
      EXPECT_EQ(file_rows(), unsaved);
    }
  }
}

// When SQLite does roll the transaction back under a failing write (here a
// disk that stops reading, with the pages dropped from the cache), the store
// says so once, stands on the last save with nothing unsaved, and refuses to
// write on top of the emptied transaction until the news is taken.
TEST_F(SaveOnAFullDisk, ATransactionRolledBackUnderAWriteIsReportedLost) {
  std::vector<std::string> base;
  {
    auto store = open();
    ASSERT_TRUE(store);
    saved_base(*store);
    base = workbook_rows(*store);
    apply(*store, "Sheet1", {{5, 5, "earlier", std::nullopt}});
    ASSERT_TRUE(store->commit());
    base = workbook_rows(*store);
    apply(*store, "Old", {{6, 6, "unsaved", std::nullopt}});
    sqlite3_db_release_memory(conn_of(*store).handle());
    vfs_.set_unreadable(true);
    auto written = store->rename_sheet("Sheet1", "Renamed");
    vfs_.set_unreadable(false);
    ASSERT_FALSE(written) << "the pages cannot be read";
    auto on_top = store->apply("Old", std::vector{CellChange{7, 7, "on top", std::nullopt}});
    ASSERT_FALSE(on_top);
    EXPECT_TRUE(on_top.error().error.is<StoreError::TransactionLost>());
    EXPECT_TRUE(store->take_lost_transaction());
    EXPECT_FALSE(store->dirty());
    EXPECT_EQ(workbook_rows(*store), base);
    apply(*store, "Sheet1", {{6, 6, "later", std::nullopt}});
    ASSERT_TRUE(store->commit());
    base = workbook_rows(*store);
  }
  EXPECT_EQ(file_rows(), base);
}

TEST_F(SaveOnAFullDisk, RestoredWorkKeepsEditingAndSavingAgain) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    saved_base(*store);
    apply(*store, "Sheet1", {{0, 0, "3", std::nullopt}});
    vfs_.set_full(true);
    ASSERT_FALSE(store->commit());
    ASSERT_FALSE(store->commit());  // twice: the restored work is tracked too
    vfs_.set_full(false);
    EXPECT_EQ(store->get_computed("Sheet1", 0, 1), "6");
    apply(*store, "Sheet1", {{0, 0, "4", std::nullopt}});
    EXPECT_EQ(store->get_computed("Sheet1", 0, 1), "8");
    ASSERT_TRUE(store->commit());
  }
  auto reopened = Store::open(book_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get_computed("Sheet1", 0, 1), "8");
}

TEST_F(SaveOnAFullDisk, WorkThatCannotBeWrittenAgainIsReportedLost) {
  std::vector<std::string> base;
  {
    auto store = open();
    ASSERT_TRUE(store);
    saved_base(*store);
    base = workbook_rows(*store);
    apply(*store, "Sheet1", {{5, 5, "unsaved", std::nullopt}});
    // A disk that also stops reading: the rolled-back pages cannot be read
    // again, so the work cannot be written back.
    vfs_.set_full(true);
    vfs_.set_unreadable(true);
    auto saved = store->commit();
    vfs_.set_full(false);
    vfs_.set_unreadable(false);
    ASSERT_FALSE(saved);
    const auto* failed = saved.error().get_if<StoreError::SaveFailed>();
    ASSERT_NE(failed, nullptr) << saved.error().debug();
    EXPECT_EQ(failed->unsaved, UnsavedWork::Lost);
    // Nothing is unsaved any more, and the workbook is what was last saved.
    EXPECT_FALSE(store->dirty());
    EXPECT_EQ(workbook_rows(*store), base);
    apply(*store, "Sheet1", {{6, 6, "later", std::nullopt}});
    ASSERT_TRUE(store->commit());
    base = workbook_rows(*store);
  }
  EXPECT_EQ(file_rows(), base);
}

TEST_F(SaveOnAFullDisk, CommitRefusedBeforeItEndsKeepsTheTransaction) {
  auto store = open();
  ASSERT_TRUE(store);
  saved_base(*store);
  apply(*store, "Sheet1", {{5, 5, "unsaved", std::nullopt}});
  const auto unsaved = workbook_rows(*store);
  ASSERT_TRUE(conn_of(*store).exec("PRAGMA query_only = ON;"));
  auto saved = store->commit();
  ASSERT_TRUE(conn_of(*store).exec("PRAGMA query_only = OFF;"));
  ASSERT_FALSE(saved);
  const auto* failed = saved.error().get_if<StoreError::SaveFailed>();
  ASSERT_NE(failed, nullptr) << saved.error().debug();
  EXPECT_EQ(failed->unsaved, UnsavedWork::Kept);
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(workbook_rows(*store), unsaved);
}

// ---- one writer for the workbook's whole life ----

// The read-only opening of `tabrin eval` reads the last save at once, as a
// plain SQLite reader does, while the writer keeps its unsaved work.
TEST(OneWriter, AReaderReadsTheLastSaveWhileTheWriterHolds) {
  TempDir dir;
  const std::string book = dir.file("book.tabrin");
  auto store = Store::open(book);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->add_sheet("Sheet1"));
  apply(*store, "Sheet1", {{0, 0, "saved", std::nullopt}});
  ASSERT_TRUE(store->commit());
  apply(*store, "Sheet1", {{0, 0, "unsaved", std::nullopt}});
  {
    auto reader = Store::open_existing(book);
    ASSERT_TRUE(reader) << reader.error().message();
    auto cells = reader->load_sheet("Sheet1");
    ASSERT_TRUE(cells) << cells.error().message();
    ASSERT_EQ(cells->cells.size(), 1u);
    EXPECT_EQ(cells->cells[0].raw(), "saved");
  }
  ASSERT_TRUE(store->commit());
  auto reader = Store::open_existing(book);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(reader->get_computed("Sheet1", 0, 0), "unsaved");
}

}  // namespace
}  // namespace tabrin::store
