// Saving a file workbook when the disk fails: a failed COMMIT never loses the
// unsaved changes without saying so, and the workbook is never open to
// another writer between a save and the next transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "full_disk_vfs.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

namespace tabrin {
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
  FullDiskVfs vfs_;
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

TEST(OneWriter, ReadersWaitThenFailWithTheBusyError) {
  TempDir dir;
  const std::string book = dir.file("book.tabrin");
  auto store = Store::open(book);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->commit());
  // The read-only opening of `tabrin eval`, as the writing one, is kept out.
  auto other = Store::open_existing(book);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "sqlite error: database is locked");
}

}  // namespace
}  // namespace tabrin
