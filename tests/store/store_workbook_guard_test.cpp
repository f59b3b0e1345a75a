// The workbook guard: which outputs it refuses and how it names them, by file
// identity whatever the spelling, and that looking never changes a byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "store/workbook_guard.hpp"
#include "temp_dir.hpp"

namespace tabrin::store {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string q(const std::string& path) {
  return "\"" + path + "\"";
}

class WorkbookGuard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string file(std::string_view name) const { return dir_.file(name); }

  /// A saved workbook, closed again.
  std::string workbook(std::string_view name) {
    const std::string path = file(name);
    auto store = Store::open(path);
    EXPECT_TRUE(store && store->commit());
    return path;
  }

  testing_support::TempDir dir_;
};

TEST_F(WorkbookGuard, RefusesAGuardedWorkbookAndItsSideFilesHoweverSpelled) {
  const std::string book = file("book.tabrin");
  auto store = Store::open(book);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->commit());
  fs::create_directory(file("sub"));
  fs::create_symlink(book, file("link.csv"));
  fs::create_hard_link(book, file("alias.csv"));
  // A dangling link to a side file would create it: judged by the name it holds.
  fs::create_symlink(book + "-journal", file("side.csv"));
  const std::string uri = "file:" + book + "?mode=rw";
  const GuardedWorkbook guarded[] = {{"/nowhere/else.tabrin", "the workbook FROM"},
                                     {uri, "the open workbook"}};
  struct Case {
    std::string output;
    std::string refusal;  // empty: allowed
  };
  const Case cases[] = {
      {book, " is the open workbook"},
      {file("./book.tabrin"), " is the open workbook"},
      {file("sub/../book.tabrin"), " is the open workbook"},
      {file("link.csv"), " is the open workbook"},
      {file("alias.csv"), " is the open workbook"},
      {book + "-journal", " is a side file of the open workbook"},
      {book + "-wal", " is a side file of the open workbook"},
      {book + "-shm", " is a side file of the open workbook"},
      {file("side.csv"), " is a side file of the open workbook"},
      {file("other.csv"), ""},
      {file("book.tabrin.csv"), ""},
      {file("book.tabrin-walrus"), ""},
  };
  const std::string before = bytes_of(book);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto refused = refuse_workbook_output(c.output, guarded);
    if (c.refusal.empty()) {
      EXPECT_TRUE(refused) << refused.error();
    } else {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), q(c.output) + c.refusal);
    }
  }
  EXPECT_EQ(bytes_of(book), before);
  // The guard never opened the workbook: the store's locks still hold and
  // its transaction still commits.
  EXPECT_TRUE(store->commit());
}

/// Whether another process finds a lock of this one on SQLite's shared-lock
/// bytes of the database file, which every open connection holds.
bool another_process_sees_sqlite_locks(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0x40000002;  // SQLite's shared-lock bytes, past its pending byte
    range.l_len = 510;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &range) != 0) ::_exit(2);
    ::_exit(range.l_type == F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 1;
}

// The open workbook under a name the guard knows nothing of (moved, or a hard
// link) is recognised by its header, read without opening it again: closing
// any descriptor of the file would drop SQLite's locks on it.
TEST_F(WorkbookGuard, LookingAtTheOpenWorkbookUnderAnotherNameKeepsItsLocks) {
  const std::string book = file("book.tabrin");
  auto store = Store::open(book);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->commit());
  const std::string moved = file("moved.tabrin");
  fs::rename(book, moved);
  fs::create_hard_link(moved, file("alias.csv"));
  ASSERT_TRUE(another_process_sees_sqlite_locks(moved));
  const GuardedWorkbook guarded[] = {{book, "the open workbook"}};
  for (const std::string& output : {moved, file("alias.csv"), moved + "-wal"}) {
    SCOPED_TRACE(output);
    EXPECT_FALSE(refuse_workbook_output(output, guarded));
    EXPECT_TRUE(another_process_sees_sqlite_locks(moved));
  }
}

TEST_F(WorkbookGuard, RefusesEveryDatabaseOnTheDiskByItsContent) {
  const std::string book = workbook("book.tabrin");
  const std::string foreign = file("foreign.db");
  {
    auto conn = sqlite::Connection::open(foreign, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE notes (body)"));
  }
  // A database known only by the log beside it, and journals on their own.
  const std::string logged = file("logged.db");
  std::ofstream(logged).close();
  std::ofstream(logged + "-wal", std::ios::binary) << std::string("\x37\x7f\x06\x82rest", 8);
  const std::string journal = file("old-journal.kpatch");
  std::ofstream(journal, std::ios::binary)
      << std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7rest", 12);
  std::ofstream(file("short.kpatch"), std::ios::binary) << "SQLite format";
  std::ofstream(file("text.kpatch")) << "SQLite format 3 is what this file says, not is\n";
  fs::create_symlink(book, file("link.kpatch"));
  ASSERT_EQ(::mkfifo(file("pipe.kpatch").c_str(), 0600), 0);

  struct Case {
    std::string output;
    std::string refusal;
  };
  const Case cases[] = {
      {book, q(book) + " is a workbook"},
      {file("link.kpatch"), q(file("link.kpatch")) + " is a workbook"},
      {book + "-wal", q(book + "-wal") + " is a side file of the workbook " + q(book)},
      {foreign, q(foreign) + " is an SQLite database"},
      {foreign + "-journal",
       q(foreign + "-journal") + " is a side file of the SQLite database " + q(foreign)},
      {logged, q(logged) + " is an SQLite database"},
      {logged + "-wal", q(logged + "-wal") + " is a side file of the SQLite database " + q(logged)},
      {journal, q(journal) + " is an SQLite journal"},
      {file("short.kpatch"), ""},
      {file("text.kpatch"), ""},
      {file("pipe.kpatch"), ""},  // looked at without blocking
      {file("missing.kpatch"), ""},
      {file("missing.kpatch-wal"), ""},
      {file("-wal"), ""},
  };
  const std::string files[] = {book, foreign, logged, journal};
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(bytes_of(f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto refused = refuse_workbook_output(c.output);
    if (c.refusal.empty()) {
      EXPECT_TRUE(refused) << refused.error();
    } else {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), c.refusal);
    }
  }
  for (std::size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(bytes_of(files[i]), before[i]);
  EXPECT_FALSE(fs::exists(book + "-wal"));
  EXPECT_FALSE(fs::exists(foreign + "-journal"));
}

TEST_F(WorkbookGuard, NamesAreQuoted) {
  const std::string book = workbook("evil\x1b[2J\nbook.tabrin");
  auto refused = refuse_workbook_output(book);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "\"" + dir_.path().string() + "/evil\\u{1b}[2J\\nbook.tabrin\" is a workbook");
}

}  // namespace
}  // namespace tabrin::store
