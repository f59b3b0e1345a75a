// Saving from the editor when the disk is full: every command that commits
// says that nothing was saved and whether the changes are kept, never quits
// on a failed save, and the next save with space again writes everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app_access.hpp"
#include "cmds_fixture.hpp"
#include "full_disk_vfs.hpp"
#include "store/schema.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

namespace tabrin::app {
namespace {

namespace fs = std::filesystem;

using testing_support::file_app;
using testing_support::FullDiskVfs;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_cells;

constexpr const char* kKept = "Error: Not saved: disk full; your changes are kept";

/// 400 rows by 4 columns of formulas under the first row, as a paste writes them.
std::vector<store::CellChange> pasted_block() {
  std::vector<store::CellChange> cells;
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
        "Error: Not saved: disk full; your changes are kept; patch "
        "written to " +
        dir_.file("work.kpatch");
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
      ASSERT_NE(app.loaded_cells().find(400, 3), nullptr);
      EXPECT_EQ(app.loaded_cells().find(400, 3)->raw(), "=A1+400");
      EXPECT_EQ(app.loaded_cells().find(400, 3)->computed, "401");
      EXPECT_TRUE(app.store().dirty());
    }
    vfs_.set_full(false);
    EXPECT_EQ(run(app, "w"), CommandOutcome::Stay);
    EXPECT_EQ(app.status().text, "saved");
    EXPECT_EQ(run(app, "q"), CommandOutcome::Quit);
  }
  auto reopened = store::Store::open(book_);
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
  // may serve it from its page cache.
  const std::string lost = "Error: Not saved: disk full; your unsaved changes were lost";
  EXPECT_TRUE(app.status().text == lost ||
              app.status().text == lost + "; sqlite error: disk I/O error")
      << app.status().text;
  EXPECT_FALSE(app.store().dirty());
  EXPECT_EQ(app.store().get_computed("Sheet1", 0, 0), "1");
}

// A write that SQLite answers by rolling the whole transaction back: the
// status says the unsaved changes were lost, the grid shows the workbook as
// last saved, and the next save says "saved" truthfully.
TEST_F(AppSaveOnAFullDisk, AWriteThatLosesTheTransactionSaysSoAndShowsTheLastSave) {
  {
    App app = file_app(vfs_.uri(book_));
    write_cells(app, {{0, 0, "1", std::nullopt}});
    write_cells(app, pasted_block());
    ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
    write_cells(app, {{0, 0, "3", std::nullopt}});
    ASSERT_EQ(app.loaded_cells().find(0, 0)->computed, "3");
    // The rows far from A1 are on clean pages, which must be read again.
    sqlite3_db_release_memory(store::StoreTestAccess::conn(app.store()).handle());
    vfs_.set_unreadable(true);
    const std::vector<store::CellChange> change = {{399, 2, "changed", std::nullopt}};
    auto written = app.apply_changes_recorded(change);
    vfs_.set_unreadable(false);
    ASSERT_FALSE(written);
    app.set_error(written.error().message());
    EXPECT_TRUE(app.status().text.starts_with("Error: Unsaved changes lost: "))
        << app.status().text;
    EXPECT_TRUE(app.status().text.ends_with("; the workbook is as last saved"))
        << app.status().text;
    ASSERT_NE(app.loaded_cells().find(0, 0), nullptr);
    EXPECT_EQ(app.loaded_cells().find(0, 0)->computed, "1") << "the grid shows the last save";
    EXPECT_FALSE(app.store().dirty());
    // Edits go on into the new transaction.
    write_cells(app, {{2, 2, "after", std::nullopt}});
    ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
    EXPECT_EQ(app.status().text, "saved");
  }
  auto reopened = store::Store::open(book_);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->get_computed("Sheet1", 0, 0), "1");
  EXPECT_EQ(reopened->get_computed("Sheet1", 2, 2), "after");
}

// The loss noticed by no failing operation (its error was not shown) is
// found before the next frame.
TEST_F(AppSaveOnAFullDisk, ALossNoOperationReportedShowsBeforeTheNextFrame) {
  App app = file_app(vfs_.uri(book_));
  write_cells(app, {{0, 0, "1", std::nullopt}});
  ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
  write_cells(app, {{0, 0, "3", std::nullopt}});
  ASSERT_TRUE(store::StoreTestAccess::conn(app.store()).exec("ROLLBACK;"));
  app.follow_store();
  EXPECT_EQ(app.status().text,
            "Error: Unsaved changes lost: a failed write ended the transaction; the workbook is "
            "as last saved");
  EXPECT_EQ(app.loaded_cells().find(0, 0)->computed, "1");
}

}  // namespace

// ---- the workbook file deleted, replaced or moved while open ----

class AppSaveOfAFileGone : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string book_ = dir_.file("book.tabrin");
};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An existing workbook opened in the editor and quit with :q! is left as
// it was: neither the start nor the quit writes, whatever the workbook lacks.
TEST_F(AppSaveOfAFileGone, AWorkbookOpenedAndQuitUnsavedIsLeftByteForByte) {
  struct Case {
    const char* name;
    const char* sql;  // after the schema, in the rollback-journal mode SQLite starts in
  };
  const Case cases[] = {
      {"rollback journal", ""},
      {"no cell_format", "DROP TABLE cell_format;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string book = dir_.file(std::string(c.name) + ".tabrin");
    {
      auto conn = store::sqlite::Connection::open(book, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->exec("PRAGMA application_id = 1413632590; PRAGMA user_version = 1;"));
      ASSERT_TRUE(conn->exec(store::schema::kSchemaBatch));
      ASSERT_TRUE(conn->exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
      ASSERT_TRUE(conn->exec(c.sql));
    }
    const std::string before = bytes_of(book);
    {
      App app = file_app(book);
      write_cells(app, {{0, 0, "unsaved", std::nullopt}});
      EXPECT_NE(run(app, "q!"), CommandOutcome::Stay);
    }
    EXPECT_EQ(bytes_of(book), before);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(book + suffix)) << suffix;
    }
  }
}

TEST_F(AppSaveOfAFileGone, EverySaveRefusesAndStaysWhenThePathNoLongerNamesTheFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string& book, const TempDir& dir)> change;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"deleted", [](const std::string& book, const TempDir&) { fs::remove(book); },
       "Error: Not saved: the workbook file was deleted; your changes are kept (:w FILE.csv "
       "exports them)"},
      {"another workbook renamed over it",
       [](const std::string& book, const TempDir& dir) {
         const std::string other = dir.file("other.tabrin");
         {
           auto store = store::Store::open(other);
           ASSERT_TRUE(store) << store.error().message();
           ASSERT_TRUE(store->commit());
         }
         fs::rename(other, book);
       },
       "Error: Not saved: the workbook file was replaced by another file; your changes are kept "
       "(:w FILE.csv exports them)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(book_);
    App app = file_app(book_);
    write_cells(app, {{0, 0, "1", std::nullopt}});
    ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
    write_cells(app, {{0, 0, "2", std::nullopt}});
    c.change(book_, dir_);
    for (const char* command : {"w", "wq", "x"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(run(app, command), CommandOutcome::Stay);
      EXPECT_EQ(app.status().text, c.status);
      EXPECT_TRUE(app.store().dirty());
      EXPECT_EQ(app.loaded_cells().find(0, 0)->computed, "2");
    }
    // The work can still leave as an export.
    EXPECT_EQ(run(app, "w " + dir_.file("rescued.csv")), CommandOutcome::Stay);
    EXPECT_TRUE(app.status().text.starts_with("Wrote ")) << app.status().text;
  }
}

TEST_F(AppSaveOfAFileGone, AMovedFileIsSavedUnderItsNewName) {
  const std::string moved = dir_.file("moved.tabrin");
  {
    App app = file_app(book_);
    write_cells(app, {{0, 0, "1", std::nullopt}});
    fs::rename(book_, moved);
    EXPECT_EQ(run(app, "w"), CommandOutcome::Stay);
    EXPECT_EQ(app.status().text, "saved; the workbook file moved; saves follow it to " + moved);
  }
  auto reopened = store::Store::open(moved);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->get_computed("Sheet1", 0, 0), "1");
}

// Another program writes the workbook right after a save: the editor reads
// it again and says so, showing the foreign cell and never writing over it.
TEST_F(AppSaveOfAFileGone, AForeignWriteAfterASaveIsReadAgain) {
  App app = file_app(book_);
  write_cells(app, {{0, 0, "1", std::nullopt}});
  ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
  {
    auto foreign = store::sqlite::Connection::open(book_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(foreign);
    // Between the editor's COMMIT and its next BEGIN: here, with the store's
    // transaction ended by hand as a failed BEGIN would leave it.
    ASSERT_TRUE(store::StoreTestAccess::end_transaction(app.store()));
    ASSERT_TRUE(
        foreign->exec("INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES "
                      "('Sheet1', 3, 0, '=A1+1', NULL);"));
  }
  // The BEGIN after the save sees the foreign commit.
  auto begun = app.store().ensure_transaction();
  EXPECT_FALSE(begun) << "no write before the editor has read the workbook again";
  app.follow_store();
  EXPECT_EQ(app.status().text, "Another program changed the workbook; it was read again");
  ASSERT_NE(app.loaded_cells().find(3, 0), nullptr);
  EXPECT_EQ(app.loaded_cells().find(3, 0)->computed, "2") << "read again and recalculated";
  write_cells(app, {{1, 1, "x", std::nullopt}});
  ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().text, "saved");
  app = file_app(dir_.file("elsewhere.tabrin"));
  auto again = store::Store::open(book_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->get_computed("Sheet1", 3, 0), "2");
  EXPECT_EQ(again->get_computed("Sheet1", 1, 1), "x");
}

// A save that the file alone does not hold yet, or after which another
// program holds the lock, says so; the other program's commit then shows
// before the next frame.
TEST_F(AppSaveOfAFileGone, ASaveNotInTheFileAloneOrNotHeldSaysSo) {
  App app = file_app(book_);
  write_cells(app, {{0, 0, "1", std::nullopt}});
  auto reader = store::sqlite::Connection::open(book_, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM cell;"));
  ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().text, "saved; the file alone lacks it until a reader lets go");
  ASSERT_TRUE(reader->exec("COMMIT;"));
  ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().text, "saved");

  // Another program takes the lock the instant after the next save.
  struct Holder {
    store::sqlite::Connection* writer;
    bool took = false;
    static int on_wal_commit(void* self, sqlite3*, const char*, int) {
      auto* t = static_cast<Holder*>(self);
      if (!t->took) {
        t->took =
            t->writer
                ->exec("BEGIN IMMEDIATE; UPDATE cell SET raw = '7', computed = '7' WHERE row = 0;")
                .has_value();
      }
      return SQLITE_OK;
    }
  };
  Holder holder{&*reader};
  sqlite3* db = store::StoreTestAccess::conn(app.store()).handle();
  write_cells(app, {{1, 0, "=A1+1", std::nullopt}});
  sqlite3_wal_hook(db, &Holder::on_wal_commit, &holder);
  ASSERT_EQ(run(app, "w"), CommandOutcome::Stay);
  sqlite3_wal_hook(db, nullptr, nullptr);
  ASSERT_TRUE(holder.took);
  EXPECT_EQ(app.status().text, "saved; the workbook is not held: another program is writing it");
  app.follow_store();
  EXPECT_EQ(app.status().text, "saved; the workbook is not held: another program is writing it");
  // An edit confirmed meanwhile is refused at once, not after the lock's
  // wait, and stays open as typed.
  put_cursor(app, korel_core::Position{0, 2});
  app.start_edit_blank();
  app.edit_session().insert(U'z');
  EXPECT_EQ(app.confirm_edit_advancing(1, 0), EditEnd::KeptOpen);
  EXPECT_EQ(app.status().text,
            "Error: the workbook is busy: another program is writing it; nothing was written");
  EXPECT_EQ(app.mode().kind, ModeKind::Insert);
  EXPECT_EQ(app.edit_session().text(), "z");
  EXPECT_TRUE(app.take_refused_edit());
  app.cancel_edit();
  ASSERT_TRUE(reader->exec("COMMIT;"));
  app.follow_store();
  EXPECT_EQ(app.status().text, "Another program changed the workbook; it was read again");
  EXPECT_EQ(app.loaded_cells().find(0, 0)->computed, "7");
  EXPECT_EQ(app.loaded_cells().find(1, 0)->computed, "8");
  EXPECT_TRUE(app.store().holds_workbook());
}

TEST_F(AppSaveOfAFileGone, APatchSavedWithACommitTheFileAloneLacksSaysSo) {
  App app = file_app(book_);
  ASSERT_EQ(run(app, "patch new " + dir_.file("p.kpatch")), CommandOutcome::Stay);
  write_cells(app, {{0, 0, "1", std::nullopt}});
  auto reader = store::sqlite::Connection::open(book_, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM cell;"));
  ASSERT_EQ(run(app, "patch save --commit"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().kind, StatusKind::Warning);
  EXPECT_EQ(app.status().text,
            "saved patch → " + dir_.file("p.kpatch") +
                " (committed, the file alone lacks it until a reader lets go)");
  ASSERT_TRUE(reader->exec("COMMIT;"));
  write_cells(app, {{0, 0, "2", std::nullopt}});
  ASSERT_EQ(run(app, "patch save --commit"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().text, "saved patch → " + dir_.file("p.kpatch") + " (committed)");
}

// A save a reader keeps from the file alone keeps its caveat through :wq;
// the merge is tried again until the reader lets go, which the status says,
// and until then the way out has a note for the terminal.
TEST_F(AppSaveOfAFileGone, AQuitAfterASaveAReaderHoldsKeepsTheCaveatUntilTheMergeFinishes) {
  for (const char* command : {"wq", "x", "wq!"}) {
    SCOPED_TRACE(command);
    fs::remove(book_);
    App app = file_app(book_);
    write_cells(app, {{0, 0, "1", std::nullopt}});
    auto reader = store::sqlite::Connection::open(book_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM cell;"));
    EXPECT_NE(run(app, command), CommandOutcome::Stay);
    EXPECT_EQ(app.status().text, "saved; the file alone lacks it until a reader lets go");
    EXPECT_FALSE(app.retry_merge());
    const std::optional<std::string> note = app.unmerged_note();
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "tabrin: the last save is in " + book_ + "-wal: a copy of " + book_ +
                         " alone lacks it until the next open merges it; keep the two together");
    app.show_quit_wait();
    EXPECT_EQ(app.status().text,
              "Quitting: waiting 5 s for a reader; a key quits now");
    ASSERT_TRUE(reader->exec("COMMIT;"));
    EXPECT_TRUE(app.retry_merge());
    EXPECT_EQ(app.status().text, "merged: the file alone holds every save now");
    EXPECT_EQ(app.unmerged_note(), std::nullopt);
    EXPECT_FALSE(app.retry_merge()) << "said once";
  }
}

// What happened to the file shows at the next frame, before any save.
TEST_F(AppSaveOfAFileGone, AFileMovedOrReplacedIsToldAtTheNextFrame) {
  const std::string moved = dir_.file("moved.tabrin");
  App app = file_app(book_);
  write_cells(app, {{0, 0, "1", std::nullopt}});
  fs::rename(book_, moved);
  app.follow_store();
  EXPECT_EQ(app.status().text, "The workbook file moved; saves follow it to " + moved);
  app.set_status(Status::success(""));
  app.follow_store();
  EXPECT_EQ(app.status().text, "") << "told once";
  {
    auto other = store::Store::open(book_);
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_TRUE(other->commit());
  }
  fs::rename(book_, moved);
  app.follow_store();
  EXPECT_EQ(app.status().text,
            "Error: Not saving: the workbook file was replaced by another file; :w FILE.csv "
            "exports your changes");
  EXPECT_EQ(run(app, "w"), CommandOutcome::Stay);
  EXPECT_TRUE(app.store().dirty());
}

}  // namespace tabrin::app
