// Saving from the editor when the disk is full: every command that commits
// says that nothing was saved and whether the changes are kept, never quits
// on a failed save, and the next save with space again writes everything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmds_fixture.hpp"
#include "full_disk_vfs.hpp"

namespace tabrin {
namespace {

using testing_support::file_app;
using testing_support::FullDiskVfs;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_cells;

constexpr const char* kKept =
    "Error: sqlite error: database or disk is full (nothing saved; your changes are kept)";

/// 400 rows by 4 columns of formulas under the first row, as a paste writes them.
std::vector<CellChange> pasted_block() {
  std::vector<CellChange> cells;
  for (std::uint32_t row = 1; row <= 400; ++row) {
    for (std::uint32_t col = 0; col < 4; ++col) {
      cells.push_back({row, col, "=A1+" + std::to_string(row), std::nullopt});
    }
  }
  return cells;
}

class AppSaveOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vfs_.registered()); }

  // The VFS outlives the editor's workbook.
  FullDiskVfs vfs_;
  TempDir dir_;
  std::string book_ = dir_.file("book.tabrin");
};

TEST_F(AppSaveOnAFullDisk, EveryCommittingCommandKeepsTheChangesAndStays) {
  {
    App app = file_app(vfs_.uri(book_));
    write_cells(app, {{0, 0, "1", std::nullopt}});
    ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
    ASSERT_EQ(app.status().text, "saved");
    ASSERT_EQ(run(app, "patch new " + dir_.file("work.kpatch")), CommandOutcome::Stay);
    write_cells(app, pasted_block());
    vfs_.set_full(true);
    const std::string patch_kept =
        "Error: sqlite error: database or disk is full (patch written to " +
        dir_.file("work.kpatch") + "; workbook not saved; your changes are kept)";
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"w", kKept},
        {"write", kKept},
        {"wq", kKept},
        {"x", kKept},
        {"wq!", kKept},
        {"x!", kKept},
        {"patch save --commit", patch_kept}};
    for (const auto& [command, status] : commands) {
      SCOPED_TRACE(command);
      EXPECT_EQ(run(app, command), CommandOutcome::Stay);
      EXPECT_EQ(app.status().text, status);
      // What the editor shows was read back from the restored transaction.
      ASSERT_NE(app.cell_at(400, 3), nullptr);
      EXPECT_EQ(app.cell_at(400, 3)->raw, "=A1+400");
      EXPECT_EQ(app.cell_at(400, 3)->computed, "401");
      EXPECT_TRUE(app.store().dirty());
    }
    vfs_.set_full(false);
    EXPECT_EQ(run(app, "w"), CommandOutcome::Stay);
    EXPECT_EQ(app.status().text, "saved");
    EXPECT_EQ(run(app, "q"), CommandOutcome::Quit);
  }
  auto reopened = Store::open(book_);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->get_computed("Sheet1", 0, 0), "1");
  EXPECT_EQ(reopened->get_computed("Sheet1", 1, 0), "2");
  EXPECT_EQ(reopened->get_computed("Sheet1", 400, 3), "401");
}

TEST_F(AppSaveOnAFullDisk, ChangesThatCannotBeWrittenAgainAreReportedLost) {
  App app = file_app(vfs_.uri(book_));
  write_cells(app, {{0, 0, "1", std::nullopt}});
  ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
  write_cells(app, {{0, 0, "2", std::nullopt}});
  // A disk that cannot even read back what the rollback dropped.
  vfs_.set_full(true);
  vfs_.set_unreadable(true);
  EXPECT_EQ(run(app, "wq"), CommandOutcome::Stay);
  vfs_.set_full(false);
  vfs_.set_unreadable(false);
  // The reload after the loss says so when it could not read either; SQLite
  // may serve it from its page cache, which the exclusive lock keeps valid.
  const std::string lost =
      "Error: sqlite error: database or disk is full (nothing saved; your unsaved changes "
      "were lost)";
  EXPECT_TRUE(app.status().text == lost ||
              app.status().text == lost + "; sqlite error: disk I/O error")
      << app.status().text;
  EXPECT_FALSE(app.store().dirty());
  EXPECT_EQ(app.store().get_computed("Sheet1", 0, 0), "1");
}

}  // namespace
}  // namespace tabrin
