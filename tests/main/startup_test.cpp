// Start-up of the editor as a real process: a standard input or output that
// is no terminal ends the run before the workbook is opened, saying that the
// editor needs one; on a terminal, every failure that comes before the
// editor takes it is one line on standard error with status 1 (the terminal
// is left as it was). A run that created its workbook and never saved it
// leaves no file.
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <chrono>
#include <functional>

#include "cli_fixture.hpp"
#include "store/errors.hpp"

namespace tabrin::main {
namespace {

using testing_support::Outcome;
namespace fs = std::filesystem;

class Startup : public testing_support::CliTest {
 protected:
  /// What the binary wrote on its pseudo-terminal, and its exit status.
  struct PtyOutcome {
    std::string output;
    int status = -1;
  };

  /// Runs tabrin on a pseudo-terminal; `act` runs once the first frame is
  /// out (the run then must end on its own).
  PtyOutcome tabrin_on_pty(const std::vector<std::string>& args,
                           const std::function<void(int master, pid_t child)>& act = {}) {
    std::vector<std::string> storage{tabrin_};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
    if (child == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    PtyOutcome run;
    if (child < 0) {
      ADD_FAILURE() << "forkpty failed";
      return run;
    }
    bool acted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) break;  // EIO once the child has gone
      run.output.append(chunk, static_cast<std::size_t>(n));
      if (!acted && act && run.output.find("-- NORMAL --") != std::string::npos) {
        acted = true;
        act(master, child);
      }
    }
    ::close(master);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
    return run;
  }

  /// The workbook's side files left beside `book`.
  static std::vector<std::string> side_files(const std::string& book) {
    std::vector<std::string> left;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (fs::exists(book + suffix)) left.push_back(book + suffix);
    }
    return left;
  }
};

/// Types `keys` on the terminal.
std::function<void(int, pid_t)> typing(std::string keys) {
  return [keys = std::move(keys)](int master, pid_t) {
    for (char key : keys) {
      (void)::write(master, &key, 1);
      // One key at a time, as a user types: ESC followed at once by more
      // bytes would read as one key sequence.
      ::usleep(20000);
    }
  };
}

TEST_F(Startup, AWorkbookThatCannotBeOpenedIsOneLineAndTheTerminalIsUntouched) {
  const std::string foreign = path("foreign.db");
  sqlite3(foreign, "CREATE TABLE notes (body TEXT);");
  const std::string future = path("future.db");
  sqlite3(future, "PRAGMA application_id = 1413632590; PRAGMA user_version = 2;");
  const std::string folder = path("folder");
  fs::create_directories(folder);
  struct Case {
    std::string db;
    std::string err;
  };
  const std::string no_dir = path("nodir/x.tabrin");
  const auto failed = [](const std::string& db, const std::string& why) {
    return "Failed to open database \"" + db + "\": " + why + "\n";
  };
  const Case cases[] = {
      {foreign,
       failed(foreign,
              store::StoreError(store::StoreError::UnknownDatabase{foreign, 0, 0}).message())},
      {future,
       failed(
           future,
           store::StoreError(store::StoreError::UnsupportedSchemaVersion{future, 2, 1}).message())},
      {folder, failed(folder, "sqlite error: unable to open database file")},
      {no_dir, failed(no_dir, "sqlite error: unable to open database file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    const PtyOutcome run = tabrin_on_pty({c.db});
    EXPECT_EQ(run.status, 1);
    // The terminal turns each newline into CR LF; nothing else is written.
    std::string line = c.err;
    line.insert(line.size() - 1, "\r");
    EXPECT_EQ(run.output, line);
  }
  EXPECT_EQ(sqlite3(foreign, "SELECT name FROM sqlite_master;"), "notes\n");
}

// Standard input and output are files here: the editor says what it needs
// and where one value can be had, and leaves the workbook as it was.
TEST_F(Startup, WithoutATerminalTheEditorEndsWithOneErrorLine) {
  const std::string book = workbook("book.tabrin", {"Sheet1"},
                                    "INSERT INTO cell (sheet_name, row, col, raw) "
                                    "VALUES ('Sheet1', 0, 0, 'kept');");
  const std::string before = testing_support::read_file(book);
  const std::string line =
      "Error: the editor needs a terminal on standard input and output; for one cell's value "
      "run: tabrin eval DB CELL\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"tutor"},
        std::vector<std::string>{book}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome run = tabrin(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, line);
  }
  EXPECT_EQ(testing_support::read_file(book), before);
  EXPECT_EQ(tabrin({"eval", book, "A1"}).out, "kept\n");
  // Refused before the workbook is opened: a new one is never created.
  const std::string fresh = path("fresh.tabrin");
  const Outcome run = tabrin({fresh});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, line);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(side_files(fresh).empty());
}

// A run that created its workbook leaves it only when the user saved it:
// a mistyped name (`tutr` for `tutor`) quit at once, or ended by a signal,
// leaves nothing behind; the first commit of the default sheet is no save.
TEST_F(Startup, AWorkbookARunCreatedAndNeverSavedIsRemoved) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(int, pid_t)> act;
    int status;
    bool kept;
  };
  const auto signalling = [](int sig) { return [sig](int, pid_t child) { ::kill(child, sig); }; };
  const std::vector<Case> cases = {
      {":q", "tutr", typing(":q\r"), 0, false},
      {"an edit, then :q!", "typo.tabrn", typing("sx\r:q!\r"), 0, false},
      {"SIGHUP", "hup.tabrin", signalling(SIGHUP), 1, false},
      {"SIGTERM", "term.tabrin", signalling(SIGTERM), 1, false},
      {":w, then :q", "saved.tabrin", typing(":w\r:q\r"), 0, true},
      {":wq", "wq.tabrin", typing("sx\r:wq\r"), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.file);
    const PtyOutcome run = tabrin_on_pty({c.file}, c.act);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(fs::exists(file), c.kept);
    EXPECT_TRUE(side_files(file).empty());
  }
  EXPECT_EQ(tabrin({"eval", path("wq.tabrin"), "A1"}).out, "x\n");
  // A workbook that was there before the run stays, saved or not.
  const std::string book = workbook("book.tabrin", {"Sheet1"}, "");
  const PtyOutcome run = tabrin_on_pty({book}, typing(":q\r"));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(fs::exists(book));
}

TEST_F(Startup, TheTutorDoesNotOpenAWorkbookNamedBeforeIt) {
  const std::string book = path("book.tabrin");
  const Outcome run = tabrin({book, "tutor"});
  EXPECT_EQ(run.status, 1);  // no terminal here
  EXPECT_FALSE(fs::exists(book));
}

TEST_F(Startup, TheTutorSubCommandIsListedAndExplained) {
  const Outcome help = tabrin({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("tutor"), std::string::npos) << help.out;
  const Outcome tutor_help = tabrin({"tutor", "--help"});
  EXPECT_EQ(tutor_help.status, 0);
  EXPECT_NE(tutor_help.out.find("gt and gT"), std::string::npos) << tutor_help.out;
  // Edits are taken, only never kept.
  EXPECT_EQ(tutor_help.out.find("read-only"), std::string::npos) << tutor_help.out;
  EXPECT_NE(tutor_help.out.find("edits are allowed and never kept"), std::string::npos)
      << tutor_help.out;
  const Outcome extra = tabrin({"tutor", "extra"});
  EXPECT_EQ(extra.status, 2);
}

}  // namespace
}  // namespace tabrin::main
