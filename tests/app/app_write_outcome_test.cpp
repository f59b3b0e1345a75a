// What the editor shows after a typed edit whose write went each way the
// store can answer: written with its undo group, written but not
// recalculated, nothing written because its undo group was refused, and
// nothing written because the disk failed and took the unsaved work along. Checked
// in the status line, the edit's state, the grid and what undo does next.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmds_fixture.hpp"
#include "full_disk_vfs.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

namespace tabrin::app {
namespace {
// Named apart: the tests of a layer may be built as one unit.
namespace write_outcome {

using testing_support::DiskFailsAt;
using testing_support::file_app;
using testing_support::FullDiskVfs;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_cells;

enum class Fault { None, UndoRefused, DiskFails };

struct Case {
  const char* name;
  const char* typed;
  Fault fault;
  EditEnd end;
  /// The whole status, or its start and end around the engine's words.
  std::string status_starts;
  std::string status_ends;
  /// What A1 holds afterwards, and A1 and D401 after one undo.
  std::string a1_after;
  std::string a1_after_undo;
  std::string d401_after_undo;
};

/// The saved workbook: A1 under 400 rows of formulas, so the cells the edit
/// writes and the earlier unsaved work lie on pages of their own.
std::vector<store::CellChange> saved_cells() {
  std::vector<store::CellChange> cells = {{0, 0, "1", std::nullopt}, {0, 1, "=A1*2", std::nullopt}};
  for (std::uint32_t row = 1; row <= 400; ++row) {
    for (std::uint32_t col = 0; col < 4; ++col) {
      cells.push_back({row, col, "=A1+" + std::to_string(row), std::nullopt});
    }
  }
  return cells;
}

class AppWriteOutcome : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vfs_.registered()); }

  // The VFS outlives the editor's workbook.
  FullDiskVfs vfs_;
  TempDir dir_;
  std::string book_ = dir_.file("book.tabrin");
};

TEST_F(AppWriteOutcome, TheStatusSaysHowFarTheEditGot) {
  const std::vector<Case> cases = {
      {"written", "5", Fault::None, EditEnd::Written, "Changed; :w saves", "", "5", "1", "x"},
      {"a cycle typed in", "=B1", Fault::None, EditEnd::WrittenNotRecalculated,
       "Error: Cycle: A1, B1 (and ", " cells that depend on them)", "=B1", "1", "x"},
      // Undo then takes back the earlier work: the edit left no group.
      {"the undo group refused", "5", Fault::UndoRefused, EditEnd::KeptOpen,
       "Error: sqlite error: undo log refused", "", "1", "1", "=A1+400"},
      {"the disk failing under the write", "5", Fault::DiskFails, EditEnd::KeptOpen,
       "Error: Unsaved changes lost: ", "; the workbook is as last saved", "1", "1", "=A1+400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(book_);
    App app = file_app(vfs_.uri(book_));
    write_cells(app, saved_cells());
    ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
    write_cells(app, {{400, 3, "x", std::nullopt}});
    store::sqlite::Connection& conn = store::unsettled_conn_of(app.store());
    if (c.fault == Fault::UndoRefused) {
      ASSERT_TRUE(
          conn.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.undo_entry BEGIN "
                    "SELECT RAISE(ABORT, 'undo log refused'); END;"));
    }
    std::optional<DiskFailsAt> disk;
    if (c.fault == Fault::DiskFails) {
      disk.emplace(vfs_, conn.handle(), "INSERT INTO cell (sheet_name, row, col, raw) ");
    }

    put_cursor(app, Position{0, 0});
    app.start_edit_blank();
    type_text(app, c.typed);
    EXPECT_EQ(app.confirm_edit_advancing(1, 0), c.end);
    if (disk) {
      EXPECT_TRUE(disk->fired()) << "the write never ran";
      disk.reset();
    }
    if (c.fault == Fault::UndoRefused) {
      ASSERT_TRUE(conn.exec("DROP TRIGGER temp.refuse;"));
    }

    const std::string& status = app.status().text;
    EXPECT_TRUE(status.starts_with(c.status_starts)) << status;
    EXPECT_TRUE(status.ends_with(c.status_ends)) << status;
    if (c.status_ends.empty() && c.end != EditEnd::WrittenNotRecalculated) {
      EXPECT_EQ(status, c.status_starts);
    }
    // A refused edit stays open as typed, to be confirmed again.
    EXPECT_EQ(app.mode().is(ModeKind::Insert), c.end == EditEnd::KeptOpen);
    if (c.end == EditEnd::KeptOpen) {
      EXPECT_EQ(app.edit_session().text(), c.typed);
    }
    ASSERT_NE(app.loaded_cells().find(0, 0), nullptr);
    EXPECT_EQ(app.loaded_cells().find(0, 0)->raw(), c.a1_after);

    if (app.mode().is(ModeKind::Insert)) app.cancel_edit();
    (void)app.undo();
    ASSERT_NE(app.loaded_cells().find(0, 0), nullptr);
    EXPECT_EQ(app.loaded_cells().find(0, 0)->raw(), c.a1_after_undo);
    ASSERT_NE(app.loaded_cells().find(400, 3), nullptr);
    EXPECT_EQ(app.loaded_cells().find(400, 3)->raw(), c.d401_after_undo);
  }
}

}  // namespace write_outcome
}  // namespace
}  // namespace tabrin::app
