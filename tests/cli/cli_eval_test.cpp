// The program end to end: `tabrin eval` and the root command run as a real
// process (posix_spawn, no shell) against workbooks in a per-test temporary
// directory, checking standard output, standard error and the exit status,
// and the one-line quoting of failure lines that eval shares with the patch
// tools.
// Workbooks are given their schema by the store and their cells, or their
// foreign contents, by the sqlite3 shell.
#include <span>

#include "cli_fixture.hpp"

namespace tabrin::cli {
namespace {

using testing_support::Outcome;
namespace fs = std::filesystem;
// What `tabrin eval BOOK CELL` must print on standard output for CELL.
struct Printed {
  const char* cell;
  const char* out;
};

class CliEval : public testing_support::CliTest {
 protected:
  // Each cell prints its line, nothing on standard error, and succeeds.
  void expect_prints(const std::string& book, std::span<const Printed> cases) {
    for (const Printed& c : cases) {
      SCOPED_TRACE(c.cell);
      const Outcome run = tabrin({"eval", book, c.cell});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, "");
    }
  }
};

TEST_F(CliEval, PrintsComputedValuesOfTheFirstSheet) {
  const std::string book = workbook("book.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Sheet1', 0, 0, '2'), ('Sheet1', 0, 1, '=A1*3'), ('Sheet1', 1, 1, '=SEQUENCE(2)'),
      ('Sheet1', 0, 2, '=1/0'), ('Sheet1', 0, 3, 'hello world'), ('Sheet1', 0, 4, '=A1>1');
  )");
  const Printed cases[] = {
      {"B1", "6\n"},       {"b1", "6\n"},  // upper-cased before reading
      {"B3", "2\n"},                       // a spilled value, computed by this very run
      {"C1", "#DIV/0!\n"}, {"D1", "hello world\n"},
      {"E1", "TRUE\n"},    {"Z1000", ""},  // an empty cell prints nothing
      {"zz99999", ""},                     // and so does one past the grid
  };
  expect_prints(book, cases);
}

// A cycle fails only the cells it lists: every other cell has its value.
TEST_F(CliEval, ACycleLeavesTheCellsOutsideItTheirValues) {
  const std::string book = workbook("cyclic.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Sheet1', 0, 0, '=B1'), ('Sheet1', 0, 1, '=A1'), ('Sheet1', 9, 3, '=1+1'),
      ('Sheet1', 0, 4, '5'), ('Sheet1', 1, 4, '=E1*2'), ('Sheet1', 2, 4, '=E2+1');
  )");
  const Printed cases[] = {{"D10", "2\n"}, {"E2", "10\n"}, {"E3", "11\n"}, {"Z9", ""}};
  expect_prints(book, cases);
}

TEST_F(CliEval, ControlCharactersReachATerminalDrawnAndAPipeExact) {
  // A title change (OSC 0), a clipboard write (OSC 52), a reset, a raw C1
  // CSI and a line feed, each in a constant and in a formula's result.
  const std::string book = workbook("book.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Sheet1', 0, 0, char(27) || ']0;owned' || char(7) || 'x'),
      ('Sheet1', 1, 0, char(27) || ']52;c;aGk=' || char(27) || '\'),
      ('Sheet1', 2, 0, 'a' || char(27) || 'c' || char(155) || '2J' || char(10) || 'b'),
      ('Sheet1', 3, 0, '="t"&A1'),
      ('Sheet1', 4, 0, 'plain é');
  )");
  struct Case {
    const char* cell;
    std::string pipe;
    std::string terminal;
  };
  const Case cases[] = {
      {"A1", "\x1b]0;owned\ax\n", "\u241b]0;owned\u2407x\n"},
      {"A2", "\x1b]52;c;aGk=\x1b\\\n", "\u241b]52;c;aGk=\u241b\\\n"},
      {"A3",
       "a\x1b"
       "c\xc2\x9b"
       "2J\nb\n",
       "a\u241b"
       "c\ufffd"
       "2J\u240a"
       "b\n"},
      {"A4", "t\x1b]0;owned\ax\n", "t\u241b]0;owned\u2407x\n"},
      {"A5", "plain \u00e9\n", "plain \u00e9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const Outcome piped = tabrin({"eval", book, c.cell});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, c.pipe);
    EXPECT_EQ(piped.err, "");
    const Outcome shown = tabrin_on_terminal({"eval", book, c.cell});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, c.terminal);
    EXPECT_EQ(shown.err, "");
  }
}

TEST_F(CliEval, ReadsTheFirstSheetBySortOrderAndLeavesTheFileAsItWas) {
  const std::string book = workbook("book.tabrin", {"Later", "First"}, R"(
    UPDATE sheet SET sort_order = -1 WHERE name = 'First';
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Later', 0, 0, 'wrong sheet'), ('First', 0, 0, '=1+1');
  )");
  const Outcome run = tabrin({"eval", book, "A1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "2\n");
  // The recalculation was rolled back: the shell still sees no computed text.
  EXPECT_EQ(sqlite3(book, "SELECT sheet_name || ':' || quote(computed) FROM cell ORDER BY 1"),
            "First:NULL\nLater:NULL\n");
}

TEST_F(CliEval, EachFailureIsOneLineOnStandardErrorWithStatusOne) {
  const std::string book = workbook("book.tabrin", {"Sheet1"}, "");
  const std::string empty_book = workbook("empty.tabrin", {}, "");
  const std::string cyclic = workbook("cyclic.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Sheet1', 0, 0, '=B1'), ('Sheet1', 0, 1, '=A1'), ('Sheet1', 0, 2, '=B1+1'),
      ('Sheet1', 5, 5, '7');
  )");
  const std::string foreign = path("foreign.db");
  sqlite3(foreign, "CREATE TABLE notes (body TEXT);");
  const std::string future = path("future.db");
  sqlite3(future, "PRAGMA application_id = 1413632590; PRAGMA user_version = 2;");
  const std::string missing = path("missing.tabrin");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"eval", book, "2B"}, "Invalid cell reference: \"2B\"\n"},
      {{"eval", book, "a0"}, "Invalid cell reference: \"a0\"\n"},  // as typed, not upper-cased
      {{"eval", book, "A1:B2"}, "Invalid cell reference: \"A1:B2\"\n"},
      {{"eval", book, ""}, "Invalid cell reference: \"\"\n"},
      {{"eval", missing, "A1"},
       "Failed to open database \"" + missing + "\": sqlite error: unable to open database file\n"},
      {{"eval", foreign, "A1"},
       "Failed to open database \"" + foreign + "\": " +
           store::StoreError(store::StoreError::UnknownDatabase{foreign, 0, 0}).message() + "\n"},
      {{"eval", future, "A1"},
       "Failed to open database \"" + future + "\": " +
           store::StoreError(store::StoreError::UnsupportedSchemaVersion{future, 2, 1}).message() +
           "\n"},
      {{"eval", empty_book, "A1"}, "No sheets found in \"" + empty_book + "\"\n"},
      {{"eval", cyclic, "B1"},
       "Recalculation error: formula engine: #CIRCULAR! Cycle detected involving: A1, B1, C1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const Outcome run = tabrin(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // Opening for eval never creates a workbook.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(missing + "-wal"));
  EXPECT_FALSE(fs::exists(missing + "-shm"));
}

TEST_F(CliEval, CellReferencesAreUpperCasedInAsciiOnly) {
  // Full case mapping would read the dotless i as I and the sharp s as SS.
  const std::string book = workbook("book.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Sheet1', 0, 8, 'I1'), ('Sheet1', 0, 512, 'SS1'), ('Sheet1', 0, 27, 'AB1');
  )");
  struct Case {
    const char* cell;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"i1", 0, "I1\n", ""},
      {"ss1", 0, "SS1\n", ""},
      {"aB1", 0, "AB1\n", ""},
      {"\u0131"
       "1",
       1, "",
       "Invalid cell reference: \"\u0131"
       "1\"\n"},
      {"\u00df"
       "1",
       1, "",
       "Invalid cell reference: \"\u00df"
       "1\"\n"},
      {"\uff49"
       "1",
       1, "",
       "Invalid cell reference: \"\uff49"
       "1\"\n"},  // fullwidth i
      {"\u212a"
       "1",
       1, "",
       "Invalid cell reference: \"\u212a"
       "1\"\n"},  // Kelvin sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const Outcome run = tabrin({"eval", book, c.cell});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(CliEval, OutsideTextInAFailureLineIsQuotedOnOneLine) {
  const std::string book = workbook("book.tabrin", {"Sheet1"}, "");
  const std::string hostile = path("evil\x1b]52;c;aGk=\x07\nname.tabrin");
  const std::string hostile_shown =
      "\"" + dir_.string() + "/evil\\u{1b}]52;c;aGk=\\u{7}\\nname.tabrin\"";
  const std::string no_sheets = workbook("evil\x1b[2J\nempty.tabrin", {}, "");
  // SQLite's description of a corrupted schema copies the file's own text,
  // line breaks and escapes included.
  const std::string corrupted = workbook("corrupted.tabrin", {"Sheet1"}, "");
  sqlite3(corrupted,
          "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE cell (x, "
          "''one' || char(10) || 'two' || char(27) || '[2J' || char(10) || 'three' WHERE name = "
          "'cell';");
  const std::string empty_patch = path("empty.kpatch");
  std::ofstream(empty_patch).close();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"eval", book, "\x1b[2J\nA1"}, "Invalid cell reference: \"\\u{1b}[2J\\nA1\"\n"},
      {{"eval", hostile, "A1"},
       "Failed to open database " + hostile_shown +
           ": sqlite error: unable to open database file\n"},
      {{"eval", no_sheets, "A1"},
       "No sheets found in \"" + dir_.string() + "/evil\\u{1b}[2J\\nempty.tabrin\"\n"},
      {{"eval", corrupted, "A1"},
       "Failed to open database \"" + corrupted +
           "\": sqlite error: malformed database schema (cell) - unrecognized token: "
           "\"'one\\ntwo\\u{1b}[2J\\nthree\"\n"},
      {{"patch", "apply", corrupted, empty_patch},
       "open db: \"" + corrupted +
           "\": sqlite error: malformed database schema (cell) - unrecognized token: "
           "\"'one\\ntwo\\u{1b}[2J\\nthree\"\n"},
      {{"patch", "combine", path("out.kpatch"), path("evil\x1b[2J\n.kpatch")},
       "read \"" + dir_.string() + "/evil\\u{1b}[2J\\n.kpatch\": No such file or directory\n"},
      {{"patch", "diff", corrupted, book, hostile},
       "attach \"" + corrupted +
           "\" as base: malformed database schema (cell) - unrecognized "
           "token: \"'one\\ntwo\\u{1b}[2J\\nthree\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = tabrin(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(CliEval, EveryFileItReadsIsLeftByteForByte) {
  const std::string book = workbook("book.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, '=6*7');
  )");
  const std::string no_cells = workbook("no-cells.tabrin", {"Sheet1"}, "DROP TABLE cell;");
  const std::string empty = path("empty.tabrin");
  std::ofstream(empty).close();
  const std::string one_byte = path("one-byte.tabrin");
  std::ofstream(one_byte, std::ios::binary) << 'x';
  const std::string foreign = path("foreign.db");
  sqlite3(foreign, "CREATE TABLE notes (body TEXT);");
  struct Case {
    std::string db;
    int status;
  };
  const Case cases[] = {{book, 0}, {no_cells, 1}, {empty, 1}, {one_byte, 1}, {foreign, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    const std::string before = testing_support::read_file(c.db);
    const Outcome run = tabrin({"eval", c.db, "A1"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(testing_support::read_file(c.db), before);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(c.db + suffix)) << suffix;
    }
  }
  // Eval initialised nothing: the dropped table is still missing.
  EXPECT_EQ(sqlite3(no_cells, "SELECT count(*) FROM sqlite_master WHERE name = 'cell'"), "0\n");
}

// The editor holds its workbook and keeps its unsaved work in an open
// transaction: eval reads the last save, as any SQLite reader does.
TEST_F(CliEval, ReadsTheLastSaveWhileAnEditorHoldsTheWorkbook) {
  const std::string book = workbook("book.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, '=6*7');
  )");
  auto editor = store::Store::open(book);
  ASSERT_TRUE(editor) << editor.error().message();
  ASSERT_TRUE(editor->apply("Sheet1", std::vector<store::CellChange>{{0, 0, "unsaved", {}}}));
  const Outcome run = tabrin({"eval", book, "A1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "42\n");
  EXPECT_EQ(run.err, "");
  // The editor still holds it and saves as before.
  ASSERT_TRUE(editor->commit());
  EXPECT_EQ(tabrin({"eval", book, "A1"}).out, "unsaved\n");
}

TEST_F(CliEval, AValueThatCannotBeWrittenIsAFailure) {
  const std::string book = workbook("book.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, '=6*7');
  )");
  const Outcome run = tabrin({"eval", book, "A1"}, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Failed to write the value: No space left on device\n");
  // An empty cell writes nothing, so nothing fails.
  EXPECT_EQ(tabrin({"eval", book, "B1"}, "/dev/full").status, 0);
}

TEST_F(CliEval, UsageErrorsEndWithStatusTwo) {
  const std::string book = workbook("book.tabrin", {"Sheet1"}, "");
  const std::vector<std::vector<std::string>> cases = {
      {"eval"},
      {"eval", book},
      {"eval", book, "A1", "extra"},
      {"eval", "--frob", book, "A1"},
      {"--frob"},
      {"eval", book,
       "\xff"
       "1"},  // not UTF-8
      {"one.tabrin", "two.tabrin"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome run = tabrin(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST_F(CliEval, HelpAndVersionEndWithStatusZero) {
  const Outcome version = tabrin({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "0.0.1-alpha.2\n");

  const Outcome help = tabrin({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Terminal spreadsheet backed by SQLite"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("SQLite database file (in-memory if omitted)"), std::string::npos);
  EXPECT_NE(help.out.find("eval"), std::string::npos);

  const Outcome eval_help = tabrin({"eval", "--help"});
  EXPECT_EQ(eval_help.status, 0);
  EXPECT_NE(eval_help.out.find("Cell reference (e.g. A1, B34, AA10)"), std::string::npos)
      << eval_help.out;
  EXPECT_NE(eval_help.out.find("Evaluate a cell and print its computed value to stdout"),
            std::string::npos);
}

}  // namespace
}  // namespace tabrin::cli
