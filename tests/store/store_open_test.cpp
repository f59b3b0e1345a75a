// Opening a workbook (recognise, initialise or refuse), the write lock held
// for the life of a Store, and commit, rollback and release as another
// connection sees them, including the repair of a transaction that could not
// be reopened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "full_disk_vfs.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"
#include "text/display.hpp"

namespace tabrin::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives Store on real files and in-memory databases, and often judges the result through a
// separate plain SQLite connection or the file's raw bytes. The fixture gives each test a
// temporary directory, and many tests begin with a committed one-sheet workbook made there. An
// open store keeps a write transaction standing, which the tests see as autocommit being off.
// Several drop the store at the end of an inner scope, so that its unsaved work is rolled back
// before the file is examined. What happens between a COMMIT and the next BEGIN is staged with WAL
// hooks.
sqlite::Connection raw(const fs::path& path) {
  auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error().message;
  return std::move(*conn);
}

// Reads only the first column of the first row, so the query has to produce a row; an empty result
// is reported as a failure with the SQL text.
std::int64_t query_int(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return stmt->column_int64(0);
}

std::string query_text(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return stmt->column_text(0);
}

// Binary mode keeps every byte as stored. A path with no file gives an empty string, so a snapshot
// can be taken before opening even when the file does not exist yet.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The answer depends on the connection passed in: an observer counts committed cells, while the
// store's own connection also counts unsaved ones.
std::int64_t cell_count(sqlite::Connection& conn) {
  return query_int(conn, "SELECT count(*) FROM cell");
}

// A batch of one change at row 0, column 0. Successive calls in a test therefore hit the same
// cell, and its raw text tells which write survived.
std::vector<CellChange> one_cell(std::string raw) {
  return {CellChange{0, 0, std::move(raw), {}}};
}

class StoreOpen : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to create files
  // relative to an empty path.
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory"; }

  fs::path file(std::string_view name) const { return dir_ / name; }

  /// A committed workbook with one sheet, Sheet1.
  fs::path workbook() {
    // The name is fixed, so a second call within one test would open the same file again and not
    // make another workbook.
    const fs::path path = file("book.tabrin");
    auto store = Store::open(path.string());
    EXPECT_TRUE(store) << store.error().message();
    EXPECT_TRUE(conn_of(*store).exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
    // The insert ran inside the store's open transaction and would be rolled back without this
    // commit. The store then goes out of scope on return, which frees the write lock for the test.
    EXPECT_TRUE(store->commit());
    return path;
  }

  testing_support::TempDir tmp_;
  // Refers to the path held by tmp_, so tmp_ has to be declared first: members are initialised in
  // declaration order.
  const fs::path& dir_ = tmp_.path();
};

// sqlite_master lists tables and indexes alike, so one lookup by name serves for all eight
// entries.
const char* const kSchemaObjects[] = {"meta",           "sheet",         "column_meta",
                                      "cell",           "cell_format",   "undo_entry",
                                      "idx_cell_owner", "idx_undo_group"};

// The decimal id is the 0x5442524e that the refusal messages print. A failed ASSERT leaves only
// this helper, so the calling test continues after it.
void expect_current_workbook(store::sqlite::Connection& conn) {
  EXPECT_EQ(query_int(conn, "PRAGMA application_id"), 1413632590);
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 1);
  for (const char* name : kSchemaObjects) {
    auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master WHERE name = ?");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, name));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_int64(0), 1) << name;
  }
}

// Each row prepares a file, opens it and expects either a working store or one exact refusal.
// Together the rows fix the precedence: the current identity opens even with a legacy table beside
// it, the right id with a higher version has a refusal of its own, and a legacy table outranks a
// foreign id or version. A blank file is initialised, and other contents are not recognised.
TEST_F(StoreOpen, DecidesToOpenOrRefuseByIdentityAndTables) {
  struct Case {
    const char* what;
    const char* setup_sql;    // run on the file before opening; null: no file at all
    const char* file_bytes;   // written instead of setup_sql when set
    int variant;              // -1: opens
    const char* message_end;  // after the quoted path, or the whole Sqlite message
  };
  const Case cases[] = {
      {"missing file", nullptr, nullptr, -1, ""},
      {"empty file", nullptr, "", -1, ""},
      {"current workbook with a legacy table", R"(
          PRAGMA application_id = 1413632590; PRAGMA user_version = 1;
          CREATE TABLE draxel_sheets_cells (x);)",
       nullptr, -1, ""},
      {"foreign table", "CREATE TABLE notes (x);", nullptr, 2,
       " is not a recognised tabrin database (application_id=0x00000000, user_version=0)"},
      {"legacy table", "CREATE TABLE draxel_sheets_cells (x);", nullptr, 1,
       " is a legacy draxel_sheets database; migrate it with `tabrin migrate <old> <new>` first"},
      {"foreign version, legacy table",
       "PRAGMA user_version = 3; CREATE TABLE draxel_sheets_meta (x);", nullptr, 1,
       " is a legacy draxel_sheets database; migrate it with `tabrin migrate <old> <new>` first"},
      // SQLite's own objects alone, named exactly "sqlite_...", leave it blank.
      {"SQLite's statistics alone", "ANALYZE;", nullptr, -1, ""},
      // Neither case nor the character after "sqlite" makes a name SQLite's.
      {"a table named like SQLite's own", "CREATE TABLE SQLiteConfig (x);", nullptr, 2,
       " is not a recognised tabrin database (application_id=0x00000000, user_version=0)"},
      {"a table named sqlite1", "CREATE TABLE sqlite1 (x);", nullptr, 2,
       " is not a recognised tabrin database (application_id=0x00000000, user_version=0)"},
      {"a view alone", "CREATE VIEW answers AS SELECT 42;", nullptr, 2,
       " is not a recognised tabrin database (application_id=0x00000000, user_version=0)"},
      {"foreign version, no tables", "PRAGMA user_version = 5;", nullptr, 2,
       " is not a recognised tabrin database (application_id=0x00000000, user_version=5)"},
      {"future version", "PRAGMA application_id = 1413632590; PRAGMA user_version = 2;", nullptr, 3,
       " is a tabrin database from a future schema version (2); this build supports up to v1"},
      {"version zero", "PRAGMA application_id = 1413632590;", nullptr, 2,
       " is not a recognised tabrin database (application_id=0x5442524e, user_version=0)"},
      {"negative version", "PRAGMA application_id = 1413632590; PRAGMA user_version = -1;", nullptr,
       2, " is not a recognised tabrin database (application_id=0x5442524e, user_version=-1)"},
      {"other application", "PRAGMA application_id = 74565; PRAGMA user_version = 7;", nullptr, 2,
       " is not a recognised tabrin database (application_id=0x00012345, user_version=7)"},
      {"negative application id", "PRAGMA application_id = -1;", nullptr, 2,
       " is not a recognised tabrin database (application_id=0xffffffff, user_version=0)"},
      {"other application with a legacy table",
       "PRAGMA application_id = 9; CREATE TABLE draxel_sheets_x (x);", nullptr, 1,
       " is a legacy draxel_sheets database; migrate it with `tabrin migrate <old> <new>` first"},
      {"not a database", nullptr, "this is plain text, not an SQLite database at all.........", 0,
       "sqlite error: file is not a database"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A quote in the name shows the path's quoted form in the messages.
    const fs::path path = file("book \"" + std::to_string(n++) + "\".db");
    // The empty-file row has a non-null pointer to zero bytes, so its file is still created. Only
    // when both pointers are null does the path stay missing.
    if (c.file_bytes != nullptr) {
      std::ofstream(path, std::ios::binary) << c.file_bytes;
    } else if (c.setup_sql != nullptr) {
      // Closed at the end of this block, so the setup is complete in the file before its bytes are
      // recorded and the store asks for the lock.
      sqlite::Connection setup = raw(path);
      ASSERT_TRUE(setup.exec(c.setup_sql));
    }
    const std::string before = bytes_of(path);
    auto store = Store::open(path.string());
    if (c.variant < 0) {
      ASSERT_TRUE(store) << store.error().message();
      EXPECT_EQ(store->path(), std::optional(path.string()));
      EXPECT_FALSE(store->dirty());
      EXPECT_FALSE(store->patch().has_value());
      EXPECT_FALSE(conn_of(*store).autocommit()) << "the long transaction is open";
      EXPECT_EQ(query_int(conn_of(*store), "PRAGMA foreign_keys"), 1);
      // A blank file becomes a workbook in WAL mode; a workbook keeps its mode.
      const bool workbook = c.setup_sql != nullptr && std::strstr(c.setup_sql, "application_id");
      // Among the rows that open, only the one whose SQL sets application_id was a workbook
      // beforehand. The "ANALYZE;" row lacks that word, so its file counts as blank and wal is
      // expected.
      EXPECT_EQ(query_text(conn_of(*store), "PRAGMA journal_mode"), workbook ? "delete" : "wal");
      expect_current_workbook(conn_of(*store));
      continue;
    }
    ASSERT_FALSE(store);
    // The number is the position of the alternative in the error's variant: 0 for an SQLite error,
    // 1 for legacy, 2 for not recognised, 3 for a future version. Reordering those alternatives
    // means renumbering the table.
    EXPECT_EQ(static_cast<int>(store.error().kind().index()), c.variant) << store.error().debug();
    // n was advanced when the path was built, so the first case has n at 1 and looks for book "0".
    // The message shows each inner quote with a backslash before it.
    const std::string quoted =
        "\"" + dir_.string() + "/book \\\"" + std::to_string(n - 1) + "\\\".db\"";
    const std::string expected = c.variant == 0 ? c.message_end : quoted + c.message_end;
    EXPECT_EQ(store.error().message(), expected);
    // Recognising changed nothing: not even the journal mode.
    EXPECT_EQ(bytes_of(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  }
}

// Holds only if the schema is committed on its own before the store begins its long transaction.
// Created inside that transaction, it would vanish when the unsaved store is dropped.
TEST_F(StoreOpen, NewWorkbookIsOnDiskBeforeTheLongTransaction) {
  const fs::path path = file("new.tabrin");
  {
    auto store = Store::open(path.string());
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_FALSE(conn_of(*store).autocommit());
  }
  // Dropping the store rolled its transaction back, and still another
  // connection finds schema and identity.
  sqlite::Connection other = raw(path);
  expect_current_workbook(other);
}

TEST_F(StoreOpen, ReopeningRunsTheSchemaBatchWithoutChangingIt) {
  const fs::path path = workbook();
  std::string before;
  {
    sqlite::Connection before_conn = raw(path);
    before =
        query_text(before_conn, "SELECT group_concat(sql, '|') FROM sqlite_master ORDER BY name");
  }
  auto store = Store::open(path.string());
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(
      query_text(conn_of(*store), "SELECT group_concat(sql, '|') FROM sqlite_master ORDER BY name"),
      before);
  // The row inserted by workbook() is still there, so opening again did not drop and recreate the
  // table behind an identical definition.
  EXPECT_EQ(query_int(conn_of(*store), "SELECT count(*) FROM sheet"), 1);
}

// Opening changes nothing of an existing workbook until a save: not its
// journal mode, not a table it lacks.
TEST_F(StoreOpen, AWorkbookOpenedAndDroppedUnsavedIsLeftByteForByte) {
  const fs::path wal = workbook();
  const fs::path rollback_journal = file("delete-mode.tabrin");
  const fs::path no_format = file("no-format.tabrin");
  // Built through a plain connection, these two stay in SQLite's default rollback-journal mode,
  // while the file from workbook() is already in WAL mode. Both modes are thus covered.
  for (const fs::path& path : {rollback_journal, no_format}) {
    sqlite::Connection conn = raw(path);
    ASSERT_TRUE(conn.exec("PRAGMA application_id = 1413632590; PRAGMA user_version = 1;"));
    ASSERT_TRUE(conn.exec(store::schema::kSchemaBatch));
    ASSERT_TRUE(conn.exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
  }
  {
    sqlite::Connection conn = raw(no_format);
    ASSERT_TRUE(conn.exec("DROP TABLE cell_format;"));
  }
  for (const fs::path& path : {wal, rollback_journal, no_format}) {
    SCOPED_TRACE(path.string());
    // Taken after the setup connections have closed, so no committed page is still waiting in a
    // side file.
    const std::string before = bytes_of(path);
    {
      auto store = Store::open(path.string());
      ASSERT_TRUE(store) << store.error().message();
      // Gives the store something to discard. Without a write, the comparison would cover only the
      // opening and not the rollback on destruction.
      ASSERT_TRUE(store->apply("Sheet1", one_cell("unsaved")));
    }
    EXPECT_EQ(bytes_of(path), before);
    // The main file could match while changes sat in a file beside it, so these have to be gone as
    // well.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(path.string() + suffix)) << suffix;
    }
  }
  // A save then writes what the workbook lacked, and the cell with it.
  {
    auto store = Store::open(no_format.string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->apply("Sheet1", one_cell("saved")));
    ASSERT_TRUE(store->commit());
  }
  sqlite::Connection after = raw(no_format);
  EXPECT_EQ(query_int(after, "SELECT count(*) FROM sqlite_master WHERE name = 'cell_format'"), 1);
  EXPECT_EQ(query_text(after, "SELECT raw FROM cell"), "saved");
}

// The two paths differ in who made the file. The first does not exist, so a failed start has to
// remove what it created; the second exists with zero bytes and has to stay that way.
TEST_F(StoreOpen, AStartRefusedOnAFullDiskLeavesNoFileItCreated) {
  testing_support::FullDiskVfs vfs;
  ASSERT_TRUE(vfs.registered());
  const fs::path created = file("new.tabrin");
  const fs::path empty = file("empty.tabrin");
  std::ofstream(empty).close();
  vfs.set_full(true);
  EXPECT_FALSE(Store::open(vfs.uri(created.string())));
  EXPECT_FALSE(Store::open(vfs.uri(empty.string())));
  vfs.set_full(false);
  EXPECT_FALSE(fs::exists(created));
  // A file that was there before stays as it was.
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(bytes_of(empty), "");
  for (const fs::path& path : {created, empty}) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(path.string() + suffix)) << path << suffix;
    }
  }
}

TEST_F(StoreOpen, InMemoryWorkbookIsFreshAndNotWal) {
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(store->path(), std::nullopt);
  // SQLite does not use WAL for an in-memory database; its journal mode stays "memory" even when
  // another is requested.
  EXPECT_EQ(query_text(conn_of(*store), "PRAGMA journal_mode"), "memory");
  EXPECT_FALSE(conn_of(*store).autocommit());
  expect_current_workbook(conn_of(*store));
}

TEST_F(StoreOpen, RefusalWithoutPathShowsEmptyQuotes) {
  auto conn = sqlite::Connection::open(":memory:", kOpenFlags);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE notes (x);"));
  // Calls initialise directly on a prepared connection, because open_in_memory starts from an
  // empty database and so could not meet the foreign table that causes this refusal.
  auto store = Store::initialise(std::move(*conn), std::nullopt, true);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(),
            "\"\" is not a recognised tabrin database (application_id=0x00000000, user_version=0)");
}

TEST_F(StoreOpen, SecondOpeningWaitsForTheLockThenFails) {
  const fs::path path = workbook();
  auto first = Store::open(path.string());
  ASSERT_TRUE(first) << first.error().message();
  const auto start = std::chrono::steady_clock::now();
  auto second = Store::open(path.string());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  ASSERT_TRUE(second.error().is<StoreError::Sqlite>());
  // The low byte is SQLite's primary result code, so extended forms match too: 517
  // (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, which is SQLITE_BUSY.
  EXPECT_EQ(second.error().get_if<StoreError::Sqlite>()->error.code & 0xff, SQLITE_BUSY);
  EXPECT_EQ(second.error().message(), "sqlite error: database is locked");
  // Half a second below the timeout leaves room for imprecise timing, while a refusal that did not
  // wait would still fail the check.
  EXPECT_GE(waited, 4500ms) << "the busy timeout is 5000 ms";
}

TEST_F(StoreOpen, OpeningGetsTheLockWhenTheHolderLetsGo) {
  const fs::path path = workbook();
  // Fulfilled only after the thread has run BEGIN IMMEDIATE, so the opening meets a lock already
  // held and does not race the thread for it.
  std::promise<void> locked;
  std::thread holder([&] {
    sqlite::Connection conn = raw(path);
    EXPECT_TRUE(conn.exec("BEGIN IMMEDIATE;"));
    locked.set_value();
    // Far shorter than the 5000 ms busy timeout, so the opening has to wait for a while and then
    // succeed.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(conn.exec("COMMIT;"));
  });
  locked.get_future().wait();
  auto store = Store::open(path.string());
  // Joined before the fatal assertion: returning from the test with the thread still joinable
  // would terminate the whole program.
  holder.join();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_FALSE(conn_of(*store).autocommit());
}

TEST_F(StoreOpen, CommitRollbackAndReleaseAsAnotherConnectionSeesThem) {
  const fs::path path = workbook();
  // Stays connected for the whole test, so the same reader sees the file before the commit, after
  // it, and after the store is gone.
  sqlite::Connection observer = raw(path);
  {
    auto store = Store::open(path.string());
    ASSERT_TRUE(store) << store.error().message();

    ASSERT_TRUE(store->apply("Sheet1", one_cell("kept")));
    // Written by hand so that the check after the commit has a known entry whose absence proves
    // the log was emptied.
    ASSERT_TRUE(conn_of(*store).exec(
        "INSERT INTO undo_entry (group_id, kind, payload) VALUES (1, 'cell', '{}');"));
    EXPECT_TRUE(store->dirty());
    // Readers read the last commit while the store is open; writers wait.
    EXPECT_EQ(cell_count(observer), 0) << "a reader sees only what was committed";
    EXPECT_FALSE(observer.exec("BEGIN IMMEDIATE;")) << "the store holds the write lock";
    ASSERT_TRUE(store->commit());
    EXPECT_FALSE(store->dirty());
    EXPECT_FALSE(conn_of(*store).autocommit());
    EXPECT_EQ(query_text(observer, "SELECT raw FROM cell"), "kept") << "the commit is read";
    EXPECT_FALSE(observer.exec("BEGIN IMMEDIATE;")) << "and the next transaction is held";
    EXPECT_EQ(query_int(conn_of(*store), "SELECT count(*) FROM undo_entry"), 0)
        << "saving empties the undo log";

    ASSERT_TRUE(store->apply("Sheet1", one_cell("discarded")));
    ASSERT_TRUE(store->rollback());
    EXPECT_FALSE(store->dirty());
    EXPECT_FALSE(conn_of(*store).autocommit());
    // The rollback goes back to the last commit and not to the state at opening, so the cell reads
    // "kept" and is not missing.
    EXPECT_EQ(query_text(conn_of(*store), "SELECT raw FROM cell"), "kept");

    // Left unsaved at the end of the scope, so the destructor has to discard it; the observer must
    // still read "kept" afterwards.
    ASSERT_TRUE(store->apply("Sheet1", one_cell("dropped with the store")));
  }
  EXPECT_EQ(query_text(observer, "SELECT raw FROM cell"), "kept");
  EXPECT_EQ(query_int(observer, "SELECT count(*) FROM undo_entry"), 0);
  // The lock went with the store.
  EXPECT_TRUE(observer.exec("BEGIN IMMEDIATE; ROLLBACK;"));
}

TEST_F(StoreOpen, MovedStoreReleasesOnce) {
  const fs::path path = workbook();
  sqlite::Connection observer = raw(path);
  auto opened = Store::open(path.string());
  ASSERT_TRUE(opened);
  // The moved-from stores in opened and other live until the test ends. Their destructors run too
  // and have to find nothing left to release.
  Store store = std::move(*opened);
  ASSERT_TRUE(store.apply("Sheet1", one_cell("x")));
  auto other = Store::open_in_memory();
  ASSERT_TRUE(other);
  store = std::move(*other);  // releases the file workbook: rolled back, unlocked
  EXPECT_EQ(cell_count(observer), 0);
  EXPECT_TRUE(observer.exec("BEGIN IMMEDIATE; ROLLBACK;"));
  EXPECT_EQ(store.path(), std::nullopt);
  EXPECT_FALSE(conn_of(store).autocommit());
}

// end_transaction leaves the store without an open transaction, which the autocommit check
// confirms. From that state apply, rename_sheet, rollback and commit are tried in turn, and each
// has to leave a transaction open again; otherwise a later write would be committed on its own,
// outside any save.
TEST_F(StoreOpen, WritesReopenALostTransactionFirst) {
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  ASSERT_TRUE(conn_of(*store).exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
  ASSERT_TRUE(StoreTestAccess::end_transaction(*store));
  ASSERT_TRUE(conn_of(*store).autocommit());
  ASSERT_TRUE(store->apply("Sheet1", one_cell("x")));
  EXPECT_FALSE(conn_of(*store).autocommit()) << "the write went into a new transaction";
  ASSERT_TRUE(StoreTestAccess::end_transaction(*store));
  ASSERT_TRUE(store->rename_sheet("Sheet1", "Renamed"));
  EXPECT_FALSE(conn_of(*store).autocommit());
  ASSERT_TRUE(StoreTestAccess::end_transaction(*store));
  // Neither a rollback nor a commit trips over the missing transaction.
  ASSERT_TRUE(store->rollback());
  EXPECT_FALSE(conn_of(*store).autocommit());
  ASSERT_TRUE(StoreTestAccess::end_transaction(*store));
  ASSERT_TRUE(store->commit());
  EXPECT_FALSE(conn_of(*store).autocommit());
}

// A transaction SQLite ended without the store asking took the unsaved work
// along: no write goes on top of it until the loss has been taken, and then
// the store stands on the last save with nothing unsaved.
TEST_F(StoreOpen, WritesRefuseATransactionEndedUnasked) {
  const fs::path path = workbook();
  auto store = Store::open(path.string());
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->apply("Sheet1", one_cell("unsaved")));
  // Sent straight to the connection, so the store did not end this transaction itself and has to
  // discover the loss at its next write.
  ASSERT_TRUE(conn_of(*store).exec("ROLLBACK;"));
  auto refused = store->apply("Sheet1", std::vector{CellChange{1, 1, "on top", {}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().error.is<StoreError::TransactionLost>());
  EXPECT_TRUE(store->take_lost_transaction());
  EXPECT_FALSE(store->take_lost_transaction()) << "the news is told once";
  // Taking the loss also resets the store: nothing counts as unsaved any more and a new
  // transaction is open, so the next write is accepted.
  EXPECT_FALSE(store->dirty());
  EXPECT_FALSE(StoreTestAccess::unsaved(*store).any());
  EXPECT_FALSE(conn_of(*store).autocommit());
  ASSERT_TRUE(store->apply("Sheet1", std::vector{CellChange{1, 1, "after", {}}}));
  ASSERT_TRUE(store->commit());
  // Only the write made after the loss was taken is stored. Neither "unsaved", which was rolled
  // back, nor "on top", which was refused, may appear.
  EXPECT_EQ(query_text(conn_of(*store), "SELECT group_concat(raw) FROM cell"), "after");
}

/// In the instant after the store's COMMIT and before its next BEGIN, a
/// second tabrin process tries to open the workbook; SQLite's own lock is
/// free then, only the store's hold of the file stands in the way.
struct OpenerAtCommit {
  std::string path;
  bool fired = false;
  int status = -1;
  // SQLite calls the hook through a plain C function pointer, hence a static member; self is the
  // pointer given at registration.
  static int on_wal_commit(void* self, sqlite3*, const char*, int) {
    auto* t = static_cast<OpenerAtCommit*>(self);
    // Only the first commit forks; the hook stays registered, and a further WAL commit would
    // otherwise start another child.
    if (t->fired) return SQLITE_OK;
    t->fired = true;
    const pid_t child = ::fork();
    if (child == 0) {
      // The parent sits in waitpid inside its own commit, so it cannot let go of the file while
      // the child waits. The child's wait has to run out.
      auto opened = StoreTestAccess::open_waiting(t->path, 200);
      // The exit status carries the outcome back: 0 for opened, 3 for refused as locked, 4 for
      // another error. Leaving through _exit skips the exit handlers and static destructors
      // inherited from the parent.
      const bool busy = !opened && opened.error().message() == "sqlite error: database is locked";
      ::_exit(opened ? 0 : busy ? 3 : 4);
    }
    int status = 0;
    // If the fork or the wait fails, or a signal ends the child, status keeps its -1 and cannot be
    // mistaken for one of the child's codes.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      t->status = WEXITSTATUS(status);
    }
    // Another value would be handed back by SQLite as the result of the COMMIT, although the data
    // is already committed.
    return SQLITE_OK;
  }
};

TEST_F(StoreOpen, NoOtherConnectionTakesTheLockAcrossACommit) {
  const fs::path path = workbook();
  {
    auto store = Store::open(path.string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->apply("Sheet1", one_cell("saved")));

    // The WAL hook runs right after COMMIT, before the next transaction.
    OpenerAtCommit hook{path.string()};
    sqlite3_wal_hook(conn_of(*store).handle(), &OpenerAtCommit::on_wal_commit, &hook);
    auto committed = store->commit();
    // hook is declared after the store and so is destroyed first. Unhooking here keeps the
    // connection from calling into a dead object if a later assertion returns early.
    sqlite3_wal_hook(conn_of(*store).handle(), nullptr, nullptr);
    ASSERT_TRUE(hook.fired);
    EXPECT_EQ(hook.status, 3) << "the other process waits, then fails as locked";
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_FALSE(conn_of(*store).autocommit());
    EXPECT_FALSE(store->dirty());
    // The store's own commit must not be taken for a change made by someone else.
    EXPECT_FALSE(store->take_outside_change());
  }
  // Once the store is gone the file opens again.
  auto again = Store::open(path.string());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(cell_count(conn_of(*again)), 1);
}

/// Writes a cell through a plain SQLite connection in the instant after the
/// store's COMMIT, as a foreign program waiting on the lock would.
struct WriterAtCommit {
  sqlite::Connection* writer;
  bool fired = false;
  bool wrote = false;
  static int on_wal_commit(void* self, sqlite3*, const char*, int) {
    auto* t = static_cast<WriterAtCommit*>(self);
    if (t->fired) return SQLITE_OK;
    t->fired = true;
    // The batch stops at its first error, so wrote is true only if the lock was free and the row
    // was committed. Row 9 keeps clear of the store's own cells in rows 0 and 1.
    t->wrote = t->writer
                   ->exec(
                       "BEGIN IMMEDIATE; INSERT INTO cell (sheet_name, row, col, raw, computed) "
                       "VALUES ('Sheet1', 9, 0, 'foreign', 'foreign'); COMMIT;")
                   .has_value();
    return SQLITE_OK;
  }
};

// The foreign change is noticed, the store stops writing until it has been
// taken, and it is neither written over nor hidden by the kept cells.
TEST_F(StoreOpen, AForeignWriterBetweenCommitsIsNoticed) {
  const fs::path path = workbook();
  sqlite::Connection writer = raw(path);
  auto store = Store::open(path.string());
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->apply("Sheet1", one_cell("mine")));
  // Loads the sheet before the foreign write, so the later load has to show the new row and not
  // just repeat these cells.
  ASSERT_TRUE(store->load_sheet("Sheet1"));

  WriterAtCommit hook{&writer};
  sqlite3_wal_hook(conn_of(*store).handle(), &WriterAtCommit::on_wal_commit, &hook);
  auto committed = store->commit();
  sqlite3_wal_hook(conn_of(*store).handle(), nullptr, nullptr);
  ASSERT_TRUE(hook.fired && hook.wrote);
  // The save itself succeeds, since the foreign write came after it; the interference is reported
  // by the next write.
  ASSERT_TRUE(committed) << committed.error().message();

  auto refused = store->apply("Sheet1", std::vector{CellChange{1, 0, "later", {}}});
  ASSERT_FALSE(refused) << "no write before the editor has read the workbook again";
  EXPECT_TRUE(refused.error().error.is<StoreError::ChangedOutside>());
  // True once and then false. Taking the change is also what allows the store to write again, as
  // the second apply below shows.
  EXPECT_TRUE(store->take_outside_change());
  EXPECT_FALSE(store->take_outside_change());
  auto loaded = store->load_sheet("Sheet1");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->cells.size(), 2u) << "the foreign cell shows";
  EXPECT_EQ(loaded->cells[1].raw(), "foreign");
  ASSERT_TRUE(store->apply("Sheet1", std::vector{CellChange{1, 0, "later", {}}}));
  ASSERT_TRUE(store->commit());
  // The cells are at rows 0, 1 and 9. The refused attempt left nothing behind, and its repetition
  // landed beside the foreign row without replacing it.
  EXPECT_EQ(query_text(writer, "SELECT group_concat(raw, ',') FROM cell ORDER BY row"),
            "mine,later,foreign");
}

// A reader of the open workbook reads its last commit, and none of the
// unsaved work; the store goes on undisturbed.
TEST_F(StoreOpen, AReaderSeesTheLastCommitWhileTheStoreIsOpen) {
  const fs::path path = workbook();
  auto store = Store::open(path.string());
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->apply("Sheet1", one_cell("first")));
  ASSERT_TRUE(store->commit());
  ASSERT_TRUE(store->apply("Sheet1", std::vector{CellChange{1, 0, "unsaved", {}}}));
  sqlite::Connection plain = raw(path);
  EXPECT_EQ(query_text(plain, "SELECT group_concat(raw) FROM cell"), "first");
  ASSERT_TRUE(store->commit());
  // The earlier statement ended when query_text returned, so this query starts a new read on the
  // same connection and sees the second commit.
  EXPECT_EQ(query_text(plain, "SELECT group_concat(raw, ',') FROM cell ORDER BY row"),
            "first,unsaved");
  EXPECT_FALSE(store->take_outside_change()) << "a reader changes nothing";
}

// A workbook the user may not write is refused as read-only, not as an
// I/O error; root may write anything, so the opening runs as nobody there.
TEST_F(StoreOpen, AReadOnlyWorkbookIsRefusedAsReadOnly) {
  const fs::path path = workbook();
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Lets the child reach the file under another user id, so that the file's own mode is the only
  // thing in its way.
  fs::permissions(dir_, fs::perms::all);
  const std::string before = bytes_of(path);
  // Dropping root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once setuid has given up root, setgid would be refused. When
    // the test does not run as root, both calls are skipped.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(5);
    auto store = Store::open(path.string());
    if (store) ::_exit(3);
    const bool read_only =
        store.error().is<StoreError::ReadOnly>() &&
        store.error().message() == text::quoted(path.string()) +
                                       " is read-only: a workbook opens only where it can be saved";
    ::_exit(read_only ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: opened, 4: another error, 5: no user to run as";
  EXPECT_EQ(bytes_of(path), before);
}

}  // namespace
}  // namespace tabrin::store

namespace tabrin::store {
namespace {

// Unlike Store::open, which turns a missing or empty file into a workbook, open_existing refuses
// the first and leaves the second at zero bytes. Each store is dropped before the bytes are
// compared, so its closing is covered too.
TEST_F(StoreOpen, OpenExistingCreatesAndChangesNothing) {
  const fs::path book = workbook();
  const fs::path empty = file("empty.tabrin");
  std::ofstream(empty).close();
  const fs::path missing = file("missing.tabrin");
  const fs::path rollback_journal = file("delete-mode.tabrin");
  {
    sqlite::Connection conn = raw(rollback_journal);
    ASSERT_TRUE(conn.exec("PRAGMA application_id = 1413632590; PRAGMA user_version = 1;"));
    ASSERT_TRUE(conn.exec(store::schema::kSchemaBatch));
    ASSERT_TRUE(conn.exec("INSERT INTO sheet (name) VALUES ('Sheet1');"));
  }
  // One file in WAL mode, one with no content and one in rollback-journal mode; a conversion of
  // any of them would show in the bytes.
  for (const fs::path& path : {book, empty, rollback_journal}) {
    SCOPED_TRACE(path.string());
    const std::string before = bytes_of(path);
    {
      auto store = Store::open_existing(path.string());
      ASSERT_TRUE(store) << store.error().message();
      EXPECT_FALSE(conn_of(*store).autocommit()) << "the long transaction is open";
      EXPECT_EQ(query_int(conn_of(*store), "PRAGMA foreign_keys"), 1);
    }
    EXPECT_EQ(bytes_of(path), before);
  }
  auto none = Store::open_existing(missing.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "sqlite error: unable to open database file");
  EXPECT_FALSE(fs::exists(missing));
  // A blank database stays blank: it has no tables to list.
  auto blank = Store::open_existing(empty.string());
  ASSERT_TRUE(blank);
  // False here means an error and not an empty list: without a schema there is no sheet table to
  // read.
  EXPECT_FALSE(blank->list_sheets());
}

}  // namespace
}  // namespace tabrin::store
