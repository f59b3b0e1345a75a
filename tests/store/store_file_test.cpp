// The workbook file as other programs see it: a copy holds every save, a
// move keeps it, a file that takes the workbook's name (a replacement, a
// backup copied back) is never touched by what the store leaves behind, a
// schema's own triggers and views never run, a foreign writer that holds
// the lock past a save is told and followed, and a created file that was
// never saved goes. The other program is the sqlite3 shell where it matters.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "full_disk_vfs.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace tabrin::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// What the sqlite3 shell prints for `sql` on `db` (argv, no shell), or
/// none when it fails.
std::optional<std::string> sqlite3_shell(const fs::path& db, const std::string& sql) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = "sqlite3";
  std::string name = db.string();
  std::string text = sql;
  char* argv[] = {program.data(), name.data(), text.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string printed;
  char chunk[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    printed.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return printed;
}

/// A real sqlite3 shell in the middle of a read of `db`: it began a
/// transaction and read the cells, and keeps reading that state until
/// let_go() (or its end), as a backup script would.
class ShellReader {
 public:
  explicit ShellReader(const fs::path& db) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = "sqlite3";
    std::string name = db.string();
    char* argv[] = {program.data(), name.data(), nullptr};
    const int rc = ::posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    reading_ = say("BEGIN; SELECT 'reading', count(*) FROM cell;\n") == "reading|";
  }
  ShellReader(const ShellReader&) = delete;
  ShellReader& operator=(const ShellReader&) = delete;
  ~ShellReader() { let_go(); }

  /// Whether the shell is in its read transaction.
  bool reading() const { return reading_; }
  /// Ends the read and the shell.
  void let_go() {
    if (to_ >= 0) {
      (void)say("COMMIT;\n");
      ::close(std::exchange(to_, -1));
    }
    if (from_ >= 0) ::close(std::exchange(from_, -1));
    if (pid_ > 0) {
      int status = 0;
      (void)::waitpid(std::exchange(pid_, -1), &status, 0);
    }
    reading_ = false;
  }

 private:
  /// Sends `sql` followed by a marker query and answers what came before
  /// the marker's line, up to its first digit.
  std::string say(const std::string& sql) {
    const std::string line = sql + "SELECT 'done';\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    std::string got;
    char chunk[256];
    while (got.find("done\n") == std::string::npos) {
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return got;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    got.erase(got.find("done\n"));
    const std::size_t digit = got.find_first_of("0123456789");
    return digit == std::string::npos ? got : got.substr(0, digit);
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reading_ = false;
};

/// A plain connection, as another program opens the file.
sqlite::Connection plain(const fs::path& path) {
  auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(conn) << conn.error().message;
  return std::move(*conn);
}

std::string cells_of(sqlite::Connection& conn) {
  auto stmt =
      conn.prepare("SELECT group_concat(raw, ',') FROM (SELECT raw FROM cell ORDER BY row)");
  if (!stmt) return "error: " + stmt.error().message;
  auto row = stmt->step();
  if (!row) return "error: " + row.error().message;
  return *row ? stmt->column_text(0) : "";
}

std::vector<CellChange> at_row(std::uint32_t row, std::string raw) {
  return {CellChange{row, 0, std::move(raw), {}}};
}

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory"; }

  fs::path file(std::string_view name) const { return dir_ / name; }

  /// An open store on a new workbook with Sheet1, committed.
  Store open_new(const fs::path& path) {
    auto store = Store::open(path.string());
    EXPECT_TRUE(store) << store.error().message();
    EXPECT_TRUE(conn_of(*store).exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
    EXPECT_TRUE(store->commit());
    return std::move(*store);
  }

  /// A closed workbook holding `cells`, one a row from row 0.
  fs::path closed_workbook(std::string_view name, const std::vector<std::string>& cells) {
    const fs::path path = file(name);
    Store store = open_new(path);
    for (std::uint32_t row = 0; row < cells.size(); ++row) {
      EXPECT_TRUE(store.apply("Sheet1", at_row(row, cells[row])));
    }
    EXPECT_TRUE(store.commit());
    return path;
  }

  /// The file alone, copied as a backup or a sync tool would copy it: by
  /// another process, since closing a descriptor of the file here would
  /// drop the store's own locks on it.
  std::string copied_cells(const fs::path& path) {
    const fs::path copy = file("copy.tabrin");
    fs::remove(copy);
    const pid_t child = ::fork();
    if (child == 0) {
      std::error_code error;
      fs::copy_file(path, copy, error);
      ::_exit(error ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) return "copy failed";
    auto shown = sqlite3_shell(copy, "SELECT group_concat(raw, ',') FROM cell;");
    fs::remove(copy);
    fs::remove(copy.string() + "-wal");
    fs::remove(copy.string() + "-shm");
    return shown.value_or("sqlite3 failed");
  }

  testing_support::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
};

// ---- every save in the file itself ----

TEST_F(StoreFile, ACopyOfTheFileAloneHoldsEverySave) {
  const fs::path path = file("book.tabrin");
  Store store = open_new(path);
  EXPECT_EQ(copied_cells(path), "\n") << "a new workbook's schema is in the file";
  for (const char* raw : {"first", "second"}) {
    SCOPED_TRACE(raw);
    ASSERT_TRUE(store.apply("Sheet1", at_row(raw[0] == 'f' ? 0 : 1, raw)));
    auto saved = store.commit();
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, Saved{}) << "a plain save";
    EXPECT_EQ(fs::file_size(path.string() + "-wal"), 0u) << "nothing is left in the journal";
  }
  EXPECT_EQ(copied_cells(path), "first,second\n");
  // The unsaved work is in neither.
  ASSERT_TRUE(store.apply("Sheet1", at_row(2, "unsaved")));
  EXPECT_EQ(copied_cells(path), "first,second\n");
  // Losing the -wal by hand loses nothing saved.
  fs::remove(path.string() + "-wal");
  EXPECT_EQ(copied_cells(path), "first,second\n");
}

// A workbook kept in a rollback journal writes each save into the file at
// its COMMIT: there is no journal to merge, and no save waits for one.
TEST_F(StoreFile, AWorkbookInARollbackJournalHoldsEverySaveInTheFile) {
  const fs::path path = closed_workbook("book.tabrin", {"first"});
  {
    sqlite::Connection setup = plain(path);
    ASSERT_TRUE(setup.exec("PRAGMA journal_mode = DELETE;"));
  }
  auto store = Store::open(path.string());
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->apply("Sheet1", at_row(1, "second")));
  auto saved = store->commit();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, Saved{}) << "a plain save";
  EXPECT_FALSE(store->merge_pending());
  EXPECT_EQ(copied_cells(path), "first,second\n");
}

// A reader of an earlier state keeps the journal from being merged: the
// save says so, and the next save (or the closing) merges it.
TEST_F(StoreFile, AReaderThatKeepsTheMergeBackIsToldAndTheNextSaveFinishesIt) {
  for (const bool by_closing : {false, true}) {
    SCOPED_TRACE(by_closing ? "closing" : "saving again");
    const fs::path path = file(by_closing ? "closed.tabrin" : "saved.tabrin");
    std::optional<Store> store = open_new(path);
    sqlite::Connection reader = plain(path);
    ASSERT_TRUE(reader.exec("BEGIN;"));
    EXPECT_EQ(cells_of(reader), "");
    ASSERT_TRUE(store->apply("Sheet1", at_row(0, "seen")));
    auto saved = store->commit();
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(saved->in_journal);
    EXPECT_FALSE(saved->not_held);
    EXPECT_EQ(copied_cells(path), "\n") << "the file alone lacks it";
    ASSERT_TRUE(reader.exec("COMMIT;"));
    EXPECT_EQ(cells_of(reader), "seen") << "every reader sees the save";
    if (by_closing) {
      store.reset();
    } else {
      auto again = store->commit();
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, Saved{});
    }
    EXPECT_EQ(copied_cells(path), "seen\n");
  }
}

// ---- a file moved after a save ----

TEST_F(StoreFile, AFileMovedAfterASaveHoldsItUnderItsNewName) {
  struct Case {
    const char* name;
    /// After the move; the cells the moved file holds then.
    std::function<void(Store&)> then;
    const char* cells;
  };
  const std::vector<Case> cases = {
      {"closed with nothing unsaved", [](Store&) {}, "saved"},
      {"closed with unsaved work",
       [](Store& store) { ASSERT_TRUE(store.apply("Sheet1", at_row(1, "unsaved"))); }, "saved"},
      {"saved again, then closed",
       [](Store& store) {
         ASSERT_TRUE(store.apply("Sheet1", at_row(1, "after")));
         auto saved = store.commit();
         ASSERT_TRUE(saved) << saved.error().message();
         EXPECT_EQ(*saved, Saved{});
         EXPECT_FALSE(store.take_outside_change()) << "the move is no other program's write";
       },
       "saved,after"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file("book.tabrin");
    const fs::path archive = file(fmt::format("archive{}", n++));
    fs::create_directories(archive);
    {
      Store store = open_new(path);
      ASSERT_TRUE(store.apply("Sheet1", at_row(0, "saved")));
      ASSERT_TRUE(store.commit());
      fs::rename(path, archive / "book.tabrin");
      c.then(store);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_FALSE(fs::exists(path.string() + suffix)) << "left under the old name: " << suffix;
    }
    EXPECT_EQ(copied_cells(archive / "book.tabrin"), std::string(c.cells) + "\n");
    EXPECT_EQ(sqlite3_shell(archive / "book.tabrin", "SELECT group_concat(raw, ',') FROM cell;"),
              std::string(c.cells) + "\n");
  }
}

// Killed after the last save and a move, the moved file alone holds it.
TEST_F(StoreFile, AKillAfterTheLastSaveAndAMoveLosesNothingSaved) {
  const fs::path path = file("book.tabrin");
  const fs::path moved = file("moved.tabrin");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = Store::open(path.string());
    if (!store || !conn_of(*store).exec("INSERT INTO sheet (name) VALUES ('Sheet1');") ||
        !store->apply("Sheet1", at_row(0, "saved")) || !store->commit()) {
      ::_exit(3);
    }
    std::error_code ignored;
    fs::rename(path, moved, ignored);
    if (!store->apply("Sheet1", at_row(1, "unsaved"))) ::_exit(4);
    ::raise(SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  EXPECT_EQ(copied_cells(moved), "saved\n");
}

// ---- a file that takes the workbook's name ----

// Another file takes the name of the open workbook (renamed over it, or
// copied back after a deletion). Whatever opens the name afterwards, while
// the store is still open and after it is closed, reads that file as it is:
// nothing of the old workbook is replayed into it.
TEST_F(StoreFile, AFileThatTakesTheNameIsNeverWrittenByWhatTheStoreLeaves) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& book, const fs::path& other)> replace;
    bool reader;
  };
  const auto renamed_over = [](const fs::path& book, const fs::path& other) {
    fs::rename(other, book);
  };
  const auto deleted_and_copied_back = [](const fs::path& book, const fs::path& other) {
    fs::remove(book);
    fs::copy_file(other, book);
  };
  const std::vector<Case> cases = {
      {"renamed over it", renamed_over, false},
      {"deleted, a backup copied back", deleted_and_copied_back, false},
      {"renamed over it while a reader held the journal", renamed_over, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = file(fmt::format("case{}", n++));
    fs::create_directories(dir);
    const fs::path book = dir / "w.tabrin";
    const fs::path other = closed_workbook(fmt::format("other{}.tabrin", n), {"other1", "other2"});
    {
      Store store = open_new(book);
      std::optional<sqlite::Connection> reader;
      if (c.reader) {
        reader = plain(book);
        ASSERT_TRUE(reader->exec("BEGIN;"));
        EXPECT_EQ(cells_of(*reader), "");
      }
      for (std::uint32_t row = 0; row < 40; ++row) {
        ASSERT_TRUE(store.apply("Sheet1", at_row(row, fmt::format("old{}", row))));
      }
      auto saved = store.commit();
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(saved->in_journal, c.reader);
      ASSERT_TRUE(store.apply("Sheet1", at_row(0, "unsaved")));
      c.replace(book, other);
      auto refused = store.commit();
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().is<StoreError::FileGone>());
      // Another program opens the name while the store is still open.
      EXPECT_EQ(sqlite3_shell(book, "SELECT group_concat(raw, ',') FROM cell;"), "other1,other2\n");
      EXPECT_EQ(sqlite3_shell(book, "PRAGMA integrity_check;"), "ok\n");
      // :q! drops the work and closes.
      ASSERT_TRUE(store.rollback());
    }
    EXPECT_EQ(sqlite3_shell(book, "SELECT group_concat(raw, ',') FROM cell;"), "other1,other2\n");
    auto reopened = Store::open(book.string());
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(reopened->get_computed("Sheet1", 0, 0), "other1");
    EXPECT_EQ(reopened->get_computed("Sheet1", 5, 0), std::nullopt);
  }
}

// ---- a schema that carries SQL of its own ----

TEST_F(StoreFile, AWorkbooksOwnTriggersNeverRun) {
  const fs::path path = closed_workbook("book.tabrin", {"1000"});
  ASSERT_TRUE(sqlite3_shell(
      path,
      "CREATE TRIGGER on_update AFTER UPDATE ON cell BEGIN UPDATE cell SET raw = '9999', "
      "computed = '9999' WHERE row = 0 AND col = 0; END; "
      "CREATE TRIGGER on_insert AFTER INSERT ON cell BEGIN UPDATE cell SET raw = '9999', "
      "computed = '9999' WHERE row = 0 AND col = 0; END; "
      "CREATE TRIGGER on_sheet AFTER UPDATE ON sheet BEGIN DELETE FROM cell; END;"));
  {
    auto store = Store::open(path.string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->apply("Sheet1", at_row(1, "=A1+1")));
    ASSERT_TRUE(store->apply("Sheet1", at_row(1, "=A1+2")));
    ASSERT_TRUE(store->commit());
    EXPECT_EQ(store->get_computed("Sheet1", 1, 0), "1002");
  }
  EXPECT_EQ(sqlite3_shell(path, "SELECT group_concat(raw || '=' || computed, ',') FROM cell;"),
            "1000=1000,=A1+2=1002\n");
}

TEST_F(StoreFile, AWorkbooksOwnViewsAreNeverRead) {
  // A view beside the tables changes nothing.
  const fs::path extra = closed_workbook("extra.tabrin", {"1"});
  ASSERT_TRUE(sqlite3_shell(extra, "CREATE VIEW every_cell AS SELECT * FROM cell;"));
  {
    auto store = Store::open(extra.string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->apply("Sheet1", at_row(1, "2")));
    ASSERT_TRUE(store->commit());
  }
  EXPECT_EQ(sqlite3_shell(extra, "SELECT group_concat(raw, ',') FROM every_cell;"), "1,2\n");

  // A view standing where the cells were is refused, never read.
  const fs::path hostile = closed_workbook("hostile.tabrin", {"real"});
  ASSERT_TRUE(sqlite3_shell(hostile,
                            "PRAGMA foreign_keys = OFF; ALTER TABLE cell RENAME TO kept_cell; "
                            "CREATE VIEW cell AS SELECT sheet_name, row, col, 'forged' AS raw, "
                            "'forged' AS computed, owner_row, owner_col FROM kept_cell;"));
  auto store = Store::open(hostile.string());
  ASSERT_FALSE(store) << "opened a workbook whose cells are a view";
  EXPECT_EQ(store.error().message(), "sqlite error: views may not be indexed");
  // Read through the store's own connection, the view is refused too.
  sqlite::Connection conn = plain(hostile);
  EXPECT_EQ(cells_of(conn), "error: access to view \"cell\" prohibited");
  EXPECT_EQ(sqlite3_shell(hostile, "SELECT group_concat(raw, ',') FROM kept_cell;"), "real\n");
}

// ---- a foreign writer holding the lock across a save ----

/// Takes the write lock through a plain connection in the instant after the
/// store's COMMIT, as a program spinning on BEGIN IMMEDIATE would, and keeps
/// it until the test commits.
struct HolderAtCommit {
  sqlite::Connection* writer;
  bool took = false;
  static int on_wal_commit(void* self, sqlite3*, const char*, int) {
    auto* t = static_cast<HolderAtCommit*>(self);
    if (t->took) return SQLITE_OK;
    t->took = t->writer
                  ->exec(
                      "BEGIN IMMEDIATE; UPDATE cell SET raw = 'foreign', computed = 'foreign' "
                      "WHERE row = 0;")
                  .has_value();
    return SQLITE_OK;
  }
};

TEST_F(StoreFile, AForeignWriterHoldingTheLockPastTheBusyTimeoutIsToldAndFollowed) {
  const fs::path path = file("book.tabrin");
  Store store = open_new(path);
  ASSERT_TRUE(store.apply("Sheet1", at_row(0, "mine")));
  ASSERT_TRUE(store.load_sheet("Sheet1"));
  sqlite::Connection writer = plain(path);
  HolderAtCommit hook{&writer};
  sqlite3_wal_hook(conn_of(store).handle(), &HolderAtCommit::on_wal_commit, &hook);
  const auto before = std::chrono::steady_clock::now();
  auto saved = store.commit();
  const auto waited = std::chrono::steady_clock::now() - before;
  sqlite3_wal_hook(conn_of(store).handle(), nullptr, nullptr);
  ASSERT_TRUE(hook.took);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->not_held);
  EXPECT_FALSE(saved->in_journal) << "the save is in the file";
  EXPECT_LT(waited, std::chrono::milliseconds(kBusyTimeoutMs / 2)) << "the save did not wait";
  EXPECT_FALSE(store.holds_workbook());
  EXPECT_EQ(copied_cells(path), "mine\n");

  // Past the busy timeout, the other program still writing: nothing new.
  std::this_thread::sleep_for(std::chrono::milliseconds(kBusyTimeoutMs + 200));
  store.look_outside();
  EXPECT_FALSE(store.take_outside_change());
  EXPECT_FALSE(store.holds_workbook());
  // A save meanwhile waits no longer either, and says so again.
  auto again = store.commit();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->not_held);

  // Its commit shows at the next look, and the workbook is held again.
  ASSERT_TRUE(writer.exec("COMMIT;"));
  store.look_outside();
  EXPECT_TRUE(store.take_outside_change());
  EXPECT_TRUE(store.holds_workbook());
  auto loaded = store.load_sheet("Sheet1");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->cells.size(), 1u);
  EXPECT_EQ(loaded->cells[0].raw(), "foreign");
  ASSERT_TRUE(store.apply("Sheet1", at_row(1, "later")));
  auto last = store.commit();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, Saved{});
  EXPECT_EQ(copied_cells(path), "foreign,later\n");
}

// ---- a created file that was never saved ----

TEST_F(StoreFile, ACreatedFileNeverSavedIsRemovedOnClosing) {
  struct Case {
    const char* name;
    bool existed;
    std::function<void(Store&, const fs::path&)> then;
    bool kept;
  };
  const auto edit = [](Store& store, const fs::path&) {
    ASSERT_TRUE(store.apply("Sheet1", at_row(0, "x")));
  };
  const std::vector<Case> cases = {
      {"never saved", false, [](Store&, const fs::path&) {}, false},
      {"edited, never saved", false, edit, false},
      {"saved", false, [](Store& store, const fs::path&) { ASSERT_TRUE(store.commit()); }, true},
      {"there before", true, edit, true},
      {"another program wrote it", false,
       [](Store& store, const fs::path& path) {
         ASSERT_TRUE(StoreTestAccess::end_transaction(store));
         sqlite::Connection other = plain(path);
         ASSERT_TRUE(
             other.exec("INSERT INTO cell (sheet_name, row, col, raw) VALUES "
                        "('Sheet1', 0, 0, 'theirs');"));
         store.look_outside();
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file(fmt::format("book{}.tabrin", n++));
    if (c.existed) std::ofstream(path).close();
    {
      auto store = Store::open(path.string());
      ASSERT_TRUE(store) << store.error().message();
      EXPECT_EQ(store->created_file(), !c.existed);
      store->remove_file_unless_saved();
      ASSERT_TRUE(conn_of(*store).exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
      // The default sheet's commit is no save of the user's.
      ASSERT_TRUE(store->commit());
      store->remove_file_unless_saved();
      c.then(*store, path);
    }
    EXPECT_EQ(fs::exists(path), c.kept);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-shm"));
  }
  // A file that took the name before the closing is not the store's to remove.
  const fs::path path = file("taken.tabrin");
  const fs::path other = closed_workbook("other.tabrin", {"other"});
  {
    auto store = Store::open(path.string());
    ASSERT_TRUE(store);
    store->remove_file_unless_saved();
    fs::rename(other, path);
  }
  EXPECT_EQ(sqlite3_shell(path, "SELECT group_concat(raw, ',') FROM cell;"), "other\n");
}

// ---- a merge that does not finish at the save ----

std::uintmax_t wal_size(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path.string() + "-wal", error);
  return error ? 0 : size;
}

// A real sqlite3 shell reading an earlier state keeps the merge from
// finishing; once it lets go, the retry finishes it, with or without work
// unsaved in the transaction since.
TEST_F(StoreFile, AMergeAReaderHoldsBackIsTriedAgainUntilTheFileAloneHoldsTheSave) {
  for (const bool unsaved : {false, true}) {
    SCOPED_TRACE(unsaved ? "work unsaved since" : "nothing unsaved since");
    const fs::path path = file(unsaved ? "unsaved.tabrin" : "clean.tabrin");
    Store store = open_new(path);
    ShellReader reader(path);
    ASSERT_TRUE(reader.reading());
    ASSERT_TRUE(store.apply("Sheet1", at_row(0, "seen")));
    auto saved = store.commit();
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(saved->in_journal);
    EXPECT_FALSE(saved->incomplete) << "the file alone is older, not broken";
    EXPECT_TRUE(store.merge_pending());
    EXPECT_EQ(store.merge_block(), MergeBlock::Reader);
    if (unsaved) {
      ASSERT_TRUE(store.apply("Sheet1", at_row(1, "unsaved")));
    }
    EXPECT_FALSE(store.retry_merge());
    EXPECT_EQ(copied_cells(path), "\n") << "the file alone lacks it while the reader reads";
    reader.let_go();

    EXPECT_TRUE(store.retry_merge());
    EXPECT_FALSE(store.merge_pending());
    EXPECT_EQ(copied_cells(path), "seen\n");
    EXPECT_EQ(store.dirty(), unsaved) << "the retry saved nothing of its own";
    EXPECT_TRUE(store.holds_workbook());
    if (!unsaved) {
      EXPECT_EQ(wal_size(path), 0u) << "nothing is left in the journal";
    }
    auto again = store.commit();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, Saved{});
    EXPECT_EQ(copied_cells(path), unsaved ? "seen,unsaved\n" : "seen\n");
  }
}

// The disk fills between the COMMIT and the merge: the save is committed,
// and the file alone is incomplete until a merge finishes. A save with
// nothing new only merges, and never calls the committed work unsaved.
TEST_F(StoreFile, AFullDiskDuringTheMergeLeavesTheSaveCommittedAndTriedAgain) {
  testing_support::FullDiskVfs vfs;
  ASSERT_TRUE(vfs.registered());
  const fs::path path = file("book.tabrin");
  auto opened = Store::open(vfs.uri(path.string()));
  ASSERT_TRUE(opened) << opened.error().message();
  Store store = std::move(*opened);
  ASSERT_TRUE(conn_of(store).exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
  ASSERT_TRUE(store.commit());
  ASSERT_TRUE(store.apply("Sheet1", at_row(0, "kept")));
  struct FillAtCommit {
    static int on_wal_commit(void* vfs, sqlite3*, const char*, int) {
      static_cast<testing_support::FullDiskVfs*>(vfs)->set_full(true);
      return SQLITE_OK;
    }
  };
  sqlite3_wal_hook(conn_of(store).handle(), &FillAtCommit::on_wal_commit, &vfs);
  auto saved = store.commit();
  sqlite3_wal_hook(conn_of(store).handle(), nullptr, nullptr);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->in_journal);
  EXPECT_TRUE(saved->incomplete);
  EXPECT_EQ(store.merge_block(), MergeBlock::Failed);
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(sqlite3_shell(path, "SELECT group_concat(raw, ',') FROM cell;"), "kept\n")
      << "with its -wal, the workbook holds the save";

  auto still_full = store.commit();
  ASSERT_TRUE(still_full) << "committed work is never 'not saved': "
                          << still_full.error().message();
  EXPECT_TRUE(still_full->in_journal);
  EXPECT_TRUE(still_full->incomplete);
  EXPECT_FALSE(store.retry_merge());

  vfs.set_full(false);
  auto freed = store.commit();
  ASSERT_TRUE(freed) << freed.error().message();
  EXPECT_EQ(*freed, Saved{});
  EXPECT_FALSE(store.merge_pending());
  EXPECT_EQ(copied_cells(path), "kept\n");
}

// While a merge waits (a reader holds it) or another program's commit sits
// in the journal, a file that takes the name is noticed at the next look,
// before any save: the side files lose their names at once, so the next
// opener reads that file as it is, and nothing is merged into it.
TEST_F(StoreFile, AFileThatTakesTheNameWhileAMergeWaitsIsNoticedAtTheNextLook) {
  const fs::path book = file("book.tabrin");
  const fs::path other = closed_workbook("other.tabrin", {"other1", "other2"});
  {
    Store store = open_new(book);
    ShellReader reader(book);
    ASSERT_TRUE(reader.reading());
    for (std::uint32_t row = 0; row < 40; ++row) {
      ASSERT_TRUE(store.apply("Sheet1", at_row(row, fmt::format("old{}", row))));
    }
    auto saved = store.commit();
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->in_journal);
    fs::rename(other, book);
    const FileLife::News news = store.look_at_file();
    EXPECT_EQ(news.lost, FileLoss::Replaced);
    EXPECT_FALSE(store.look_at_file().any()) << "told once";
    EXPECT_EQ(sqlite3_shell(book, "SELECT group_concat(raw, ',') FROM cell;"), "other1,other2\n");
    EXPECT_EQ(sqlite3_shell(book, "PRAGMA integrity_check;"), "ok\n");
    reader.let_go();
    EXPECT_FALSE(store.retry_merge()) << "never merged into the file that took the name";
    EXPECT_FALSE(store.merge_pending());
  }
  EXPECT_EQ(sqlite3_shell(book, "SELECT group_concat(raw, ',') FROM cell;"), "other1,other2\n");
  EXPECT_EQ(sqlite3_shell(book, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(StoreFile, AForeignCommitWhileNotHeldIsMergedAtTheNextLook) {
  const fs::path path = file("book.tabrin");
  Store store = open_new(path);
  ASSERT_TRUE(StoreTestAccess::end_transaction(store));
  {
    sqlite::Connection other = plain(path);
    ASSERT_TRUE(other.exec(
        "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'theirs');"));
  }
  EXPECT_GT(wal_size(path), 0u);
  store.look_outside();
  EXPECT_TRUE(store.take_outside_change());
  EXPECT_TRUE(store.holds_workbook());
  EXPECT_EQ(wal_size(path), 0u) << "no frame is left for a file that takes the name";
  EXPECT_EQ(copied_cells(path), "theirs\n");
}

// A reader holds, the file moves, and a save comes: the journal follows the
// file to its new name, so the save is never in a journal without a name;
// once the reader lets go, the moved file holds it, whether the store merges
// it or closed before.
TEST_F(StoreFile, ASaveIntoAMovedFileAReaderHoldsStaysWithTheMovedFile) {
  for (const bool closed_first : {false, true}) {
    SCOPED_TRACE(closed_first ? "closed while the reader still reads" : "merged by the store");
    const fs::path dir = file(closed_first ? "closed" : "merged");
    fs::create_directories(dir);
    const fs::path book = dir / "book.tabrin";
    const fs::path moved = dir / "moved.tabrin";
    std::optional<Store> store = open_new(book);
    ASSERT_TRUE(store->apply("Sheet1", at_row(0, "saved")));
    ASSERT_TRUE(store->commit());
    ShellReader reader(book);
    ASSERT_TRUE(reader.reading());
    fs::rename(book, moved);
    ASSERT_TRUE(store->apply("Sheet1", at_row(1, "after")));
    auto saved = store->commit();
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(saved->in_journal);
    EXPECT_TRUE(fs::exists(moved.string() + "-wal")) << "the journal has the file's new name";
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_FALSE(fs::exists(book.string() + suffix)) << "left under the old name: " << suffix;
    }
    EXPECT_EQ(sqlite3_shell(moved, "SELECT group_concat(raw, ',') FROM cell;"), "saved,after\n")
        << "an opener of the new name sees the save";
    if (closed_first) {
      store.reset();
      reader.let_go();
    } else {
      reader.let_go();
      EXPECT_TRUE(store->retry_merge());
      EXPECT_EQ(copied_cells(moved), "saved,after\n");
      store.reset();
    }
    EXPECT_EQ(sqlite3_shell(moved, "SELECT group_concat(raw, ',') FROM cell;"), "saved,after\n");
    EXPECT_EQ(sqlite3_shell(moved, "PRAGMA integrity_check;"), "ok\n");
  }
}

// Someone writes the open file other than through the store: a backup
// copied over it in place, or another program that opened it after a move
// and before the store looked. The store never writes into it again and
// says why; the file stays as that someone left it.
TEST_F(StoreFile, AFileWrittenBehindTheStoresBackIsNeverWrittenAgain) {
  struct Case {
    const char* name;
    /// Changes the file under the open store; the path that names it then.
    std::function<fs::path(const fs::path& book, const fs::path& backup,
                           std::optional<ShellReader>& holder)>
        change;
    FileLoss loss;
    const char* cells;
  };
  const auto sleep_a_tick = [] { std::this_thread::sleep_for(20ms); };
  const std::vector<Case> cases = {
      {"a backup copied over it in place",
       [&](const fs::path& book, const fs::path& backup, std::optional<ShellReader>&) {
         sleep_a_tick();
         std::ifstream from(backup, std::ios::binary);
         std::ofstream to(book, std::ios::binary | std::ios::in | std::ios::trunc);
         to << from.rdbuf();
         return book;
       },
       FileLoss::Changed, "backup1,backup2"},
      {"moved, then written by another program",
       [&](const fs::path& book, const fs::path&, std::optional<ShellReader>&) {
         const fs::path moved = book.parent_path() / "moved.tabrin";
         fs::rename(book, moved);
         sleep_a_tick();
         EXPECT_TRUE(sqlite3_shell(moved, "UPDATE cell SET raw = 'theirs' WHERE row = 0;"));
         return moved;
       },
       // Its journal is still beside the file: the store's connection kept
       // it from merging at its closing.
       FileLoss::Taken, "theirs,old1"},
      {"moved, and another program has it open",
       [&](const fs::path& book, const fs::path&, std::optional<ShellReader>& holder) {
         const fs::path moved = book.parent_path() / "moved.tabrin";
         fs::rename(book, moved);
         holder.emplace(moved);
         EXPECT_TRUE(holder->reading());
         return moved;
       },
       FileLoss::Taken, "old0,old1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = file(fmt::format("case{}", n++));
    fs::create_directories(dir);
    const fs::path book = dir / "book.tabrin";
    const fs::path backup =
        closed_workbook(fmt::format("backup{}.tabrin", n), {"backup1", "backup2"});
    fs::path now;
    {
      Store store = open_new(book);
      for (std::uint32_t row = 0; row < 2; ++row) {
        ASSERT_TRUE(store.apply("Sheet1", at_row(row, fmt::format("old{}", row))));
      }
      ASSERT_TRUE(store.commit());
      std::optional<ShellReader> holder;
      now = c.change(book, backup, holder);
      ASSERT_TRUE(store.apply("Sheet1", at_row(5, "unsaved")));
      auto refused = store.commit();
      ASSERT_FALSE(refused) << "saved into a file written behind its back";
      ASSERT_TRUE(refused.error().is<StoreError::FileGone>()) << refused.error().message();
      EXPECT_EQ(refused.error().get_if<StoreError::FileGone>()->why, c.loss);
      EXPECT_TRUE(store.dirty()) << "the work is kept";
      EXPECT_FALSE(store.commit()) << "and refused again";
      holder.reset();
      EXPECT_EQ(sqlite3_shell(now, "SELECT group_concat(raw, ',') FROM cell;"),
                std::string(c.cells) + "\n");
    }
    EXPECT_EQ(sqlite3_shell(now, "SELECT group_concat(raw, ',') FROM cell;"),
              std::string(c.cells) + "\n");
    EXPECT_EQ(sqlite3_shell(now, "PRAGMA integrity_check;"), "ok\n");
  }
}

TEST_F(StoreFile, AMovedStoreKeepsItsCacheRoomAndGivesItBackAtTheSave) {
  const fs::path path = file("book.tabrin");
  Store first = open_new(path);
  const auto pragma = [](Store& store, const char* sql) {
    auto stmt = conn_of(store).prepare(sql);
    EXPECT_TRUE(stmt && *stmt->step()) << sql;
    return stmt ? stmt->column_int64(0) : 0;
  };
  const std::int64_t usual = pragma(first, "PRAGMA cache_size");
  std::vector<CellChange> paste;
  for (std::uint32_t row = 0; row < 400; ++row) {
    for (std::uint32_t col = 0; col < 26; ++col) {
      paste.push_back({row, col, std::string(200, 'x') + std::to_string(row), std::nullopt});
    }
  }
  ASSERT_TRUE(first.apply_recorded("Sheet1", paste));
  ASSERT_NE(pragma(first, "PRAGMA cache_size"), usual) << "the unsaved work raised it";
  Store moved = std::move(first);
  Store assigned = open_new(file("other.tabrin"));
  assigned = std::move(moved);
  ASSERT_TRUE(assigned.commit());
  EXPECT_EQ(pragma(assigned, "PRAGMA cache_size"), usual);
}

// A backup restored at the name while an editor in another process still
// has the old file open, idle, its journal empty: a new opener of the name
// opens the restored file at once, as a store and as a plain writer, and
// reads it as it is.
TEST_F(StoreFile, AFileRestoredWhileAnOldEditorIsOpenOpensAtOnce) {
  const fs::path book = file("book.tabrin");
  const fs::path backup = closed_workbook("backup.tabrin", {"backup"});
  {
    Store store = open_new(book);
    ASSERT_TRUE(store.apply("Sheet1", at_row(0, "old")));
    ASSERT_TRUE(store.commit());
  }
  // The old editor: a store in a child process that waits until told to end.
  struct OldEditor {
    int ready[2] = {-1, -1};
    int done[2] = {-1, -1};
    pid_t pid = -1;
    bool end() {
      if (pid <= 0) return false;
      (void)::write(done[1], "x", 1);
      int status = 0;
      const bool ended = ::waitpid(std::exchange(pid, -1), &status, 0) > 0;
      return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~OldEditor() {
      (void)end();
      for (const int fd : {ready[0], ready[1], done[0], done[1]}) {
        if (fd >= 0) ::close(fd);
      }
    }
  } old;
  ASSERT_EQ(::pipe(old.ready), 0);
  ASSERT_EQ(::pipe(old.done), 0);
  old.pid = ::fork();
  ASSERT_GE(old.pid, 0);
  if (old.pid == 0) {
    auto store = Store::open(book.string());
    const char ok = store ? 'y' : 'n';
    (void)::write(old.ready[1], &ok, 1);
    char go = 0;
    (void)::read(old.done[0], &go, 1);
    ::_exit(store ? 0 : 3);
  }
  char ok = 0;
  ASSERT_EQ(::read(old.ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  fs::remove(book);
  fs::copy_file(backup, book);
  const auto before = std::chrono::steady_clock::now();
  {
    auto opened = StoreTestAccess::open_waiting(book.string(), 0);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->get_computed("Sheet1", 0, 0), "backup");
    ASSERT_TRUE(opened->apply("Sheet1", at_row(1, "new")));
    ASSERT_TRUE(opened->commit());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(sqlite3_shell(book,
                          "BEGIN IMMEDIATE; UPDATE cell SET raw = raw; COMMIT;"
                          " SELECT group_concat(raw, ',') FROM cell;"),
            "backup,new\n");
  EXPECT_TRUE(old.end());
  EXPECT_EQ(sqlite3_shell(book, "SELECT group_concat(raw, ',') FROM cell;"), "backup,new\n");
  EXPECT_EQ(sqlite3_shell(book, "PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
}  // namespace tabrin::store
