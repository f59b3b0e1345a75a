// Start-up of the editor as a real process: every failure that comes before
// the terminal is one line on standard error with status 1 and not a byte on
// standard output (the terminal is left as it was), and a standard input
// that is no terminal ends the run the same way once the workbook is open,
// saying that the editor needs one.
#include "cli_fixture.hpp"
#include "store/errors.hpp"

namespace tabrin::main {
namespace {

using testing_support::Outcome;
namespace fs = std::filesystem;
using Startup = testing_support::CliTest;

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
    const Outcome run = tabrin({c.db});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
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
