// The patch tools through the real binary: derive a patch from two workbooks,
// show it, apply it (with and without conflicts), invert and combine, and the
// exit statuses of failures and usage errors.
#include "cli_fixture.hpp"

namespace tabrin::cli {
namespace {

using testing_support::Outcome;
namespace fs = std::filesystem;
using CliPatch = testing_support::CliTest;

// Takes one patch through its whole life on a single target, so the steps depend on their order:
// each apply starts from what the one before left in the file.
TEST_F(CliPatch, DiffShowApplyRoundTrip) {
  const std::string from = workbook("from.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'old');
  )");
  // A2 is a formula over A1, so its value on the target can only come out right if the apply also
  // recalculates.
  const std::string to = workbook("to.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Sheet1', 0, 0, 'new'), ('Sheet1', 1, 0, '=A1&"!"');
  )");
  const std::string patch = path("change.kpatch");

  const Outcome diff = tabrin({"patch", "diff", from, to, patch});
  // An assertion that stops the test, since the steps below read the patch file this run writes.
  ASSERT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.out, "wrote " + patch + "\n");

  const Outcome show = tabrin({"patch", "show", patch});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("Sheet1!A1"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("new"), std::string::npos) << show.out;

  // A copy of FROM takes the patch without conflicts and is recalculated.
  const std::string target = path("target.tabrin");
  fs::copy_file(from, target);
  const Outcome apply = tabrin({"patch", "apply", target, patch});
  ASSERT_EQ(apply.status, 0) << apply.err;
  EXPECT_EQ(apply.out, "applied " + patch + "\n");
  EXPECT_EQ(apply.err, "");
  // A2 joins the patched A1 to "!", giving "new!".
  const Outcome value = tabrin({"eval", target, "A2"});
  EXPECT_EQ(value.out, "new!\n") << value.err;

  // Applying it again conflicts: the old values are no longer there.
  const Outcome again = tabrin({"patch", "apply", target, patch});
  // Without --on-conflict a conflict is not a failure: the status stays 0, standard output ends
  // with the number of conflicts and standard error describes them.
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("conflict(s))"), std::string::npos) << again.out;
  EXPECT_NE(again.err.find("CONFLICT"), std::string::npos) << again.err;

  // Under abort nothing is written and the status is 1.
  const Outcome abort = tabrin({"patch", "apply", target, patch, "--on-conflict", "abort"});
  EXPECT_EQ(abort.status, 1);

  // The inverse undoes the change on the patched workbook.
  const std::string inverse = path("inverse.kpatch");
  const Outcome invert = tabrin({"patch", "invert", patch, inverse});
  ASSERT_EQ(invert.status, 0) << invert.err;
  EXPECT_EQ(invert.out, "wrote " + inverse + "\n");
  // The inverse expects the patched values as its old ones, so this also relies on the two
  // conflicting runs above having left A1 as "new".
  const Outcome undo = tabrin({"patch", "apply", target, inverse});
  EXPECT_EQ(undo.status, 0) << undo.err;
  // Status 0 would also cover a run that skipped conflicts, so the value of A1 is what proves the
  // undo.
  EXPECT_EQ(tabrin({"eval", target, "A1"}).out, "old\n");

  const std::string both = path("both.kpatch");
  // The output path comes first and the inputs follow in order. Only the status and the message
  // are checked here, not what the combined patch holds.
  const Outcome combine = tabrin({"patch", "combine", both, patch, inverse});
  EXPECT_EQ(combine.status, 0) << combine.err;
  EXPECT_EQ(combine.out, "wrote " + both + "\n");
}

/// Patches made by the sqlite3 shell's own session, as a user records
/// edits made in SQL.
class CliShellPatch : public CliPatch {
 protected:
  /// Records `sql` on `db` (which it changes too) into the changeset file
  /// `patch`, leaving out the tables `excluded` names.
  Outcome record_in_shell(const std::string& db, const std::string& excluded,
                          const std::string& sql, const std::string& patch) {
    // The shell runs the -cmd values in order before the last argument. The session must be open
    // before the SQL runs, or its changes go unrecorded, and the changeset is written last. With
    // -bail an error ends the shell.
    std::vector<std::string> args{db, "-bail", "-cmd", ".session open main s"};
    // `excluded` is a space-separated list of name patterns that must match a whole table name, so
    // "cell" leaves out cell but still records cell_format.
    if (!excluded.empty()) args.insert(args.end(), {"-cmd", ".session s filter " + excluded});
    // `attach *` records changes to all tables the filter lets through. The patch path goes in
    // unquoted, so it must hold no spaces.
    args.insert(args.end(),
                {"-cmd", ".session s attach *", "-cmd", sql, ".session s changeset " + patch});
    // The final `true` has the shell looked up on PATH, unlike tabrin, which is started by its
    // full path.
    return spawn("sqlite3", args, true);
  }
};

// The target's A1 is 5 while the patch is recorded where A1 is 1. A1 is not in the patch, so the
// difference is no conflict, but it shows whose input the formula was computed from.
TEST_F(CliShellPatch, AShellChangesetAppliesAndInvertsOnACopyWithOtherInputs) {
  const std::string base = workbook("base.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, '1');
  )");
  const std::string target = path("target.tabrin");
  // Copied before recording, because the recording changes `base` itself and the copy must not yet
  // have D1.
  fs::copy_file(base, target);
  sqlite3(target, "UPDATE cell SET raw = '5' WHERE row = 0 AND col = 0");
  // The user's own SQL leaves the computed text NULL; the apply computes it.
  const std::string patch = path("shell.kpatch");
  const Outcome recorded = record_in_shell(
      base, "", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 3, '=A1*2');",
      patch);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const Outcome show = tabrin({"patch", "show", patch});
  // Rows and columns are stored from 0, so row 0, column 3 is shown as D1. The plus sign marks an
  // inserted cell.
  EXPECT_EQ(show.out, "Sheet1!D1: + \"=A1*2\"\n") << show.err;

  const Outcome apply = tabrin({"patch", "apply", target, patch});
  EXPECT_EQ(apply.status, 0) << apply.err;
  EXPECT_EQ(apply.out, "applied " + patch + "\n");
  EXPECT_EQ(apply.err, "");
  // 5*2 from the target's own A1. A result of 2 would mean the value belonged to the workbook the
  // patch was recorded on.
  EXPECT_EQ(tabrin({"eval", target, "D1"}).out, "10\n");

  // Inverted, the recorded insert becomes a delete. The patch holds NULL as the computed text
  // while the target now has one, and the empty standard error checked below shows that this
  // difference alone is no conflict.
  const Outcome invert = tabrin({"patch", "apply", "--invert", target, patch});
  EXPECT_EQ(invert.status, 0) << invert.err;
  EXPECT_EQ(invert.out, "applied " + patch + "\n");
  EXPECT_EQ(invert.err, "");
  // Counts rows in the table, because eval prints nothing for an empty cell and could not tell a
  // removed row from a blank one.
  EXPECT_EQ(sqlite3(target, "SELECT count(*) FROM cell WHERE row = 0 AND col = 3"), "0\n");
  EXPECT_EQ(tabrin({"eval", target, "A1"}).out, "5\n");

  // A raw text that differs is still a conflict, and its line names the cell.
  sqlite3(target, "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 3, 'mine')");
  // The inverted patch wants to delete a D1 holding "=A1*2" but finds "mine", so that one change
  // is omitted and the run still succeeds.
  const Outcome again = tabrin({"patch", "apply", "--invert", target, patch});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "applied " + patch + " (1 conflict(s))\n");
  EXPECT_EQ(again.err, "cell: CONFLICT (DATA) \u2192 OMIT (Sheet1!D1)\n");
}

// Unlike a differing value, a missing parent row cannot be skipped change by change: the whole
// apply is aborted with status 1, and the line names the parent that is absent.
TEST_F(CliShellPatch, AForeignKeyConflictNamesWhatTheWorkbookLacks) {
  const std::string base = workbook("base.tabrin", {"Sheet1"}, "");
  const std::string target = path("target.tabrin");
  fs::copy_file(base, target);
  // The sheet the cells belong to stays out of the patch.
  const std::string patch = path("orphans.kpatch");
  // Two cells belong to the sheet Data, which the filter keeps out of the patch. The cell and
  // format at Sheet1!B2 have their parents and would be fine by themselves.
  const Outcome recorded = record_in_shell(base, "sheet", R"(
    INSERT INTO sheet (name) VALUES ('Data');
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Data', 0, 0, 'x'), ('Data', 1, 0, 'y');
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 1, 1, 'kept');
    INSERT INTO cell_format VALUES ('Sheet1', 1, 1, '{"bold":true}');
  )",
                                           patch);
  ASSERT_EQ(recorded.status, 0) << recorded.err;

  const Outcome apply = tabrin({"patch", "apply", target, patch});
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.out, "");
  // `rfind` with position 0 is a starts-with test, so the wording after "apply: " stays open. Data
  // is named once although two cells lack it.
  EXPECT_EQ(
      apply.err.rfind("sheet: CONFLICT (FOREIGN_KEY) \u2192 ABORT (missing Data)\napply: ", 0), 0u)
      << apply.err;
  // Not even the valid "kept" cell was written, which shows the abort undid the patch as a whole.
  EXPECT_EQ(sqlite3(target, "SELECT count(*) FROM cell"), "0\n");

  // A format whose cell is missing: the cell is named.
  const std::string formats = path("formats.kpatch");
  // Leaving out both sheet and cell records only the format row. Row 2, column 2 is C3, the cell
  // the conflict line must name.
  const Outcome format_only = record_in_shell(
      base, "sheet cell", "INSERT INTO cell_format VALUES ('Sheet1', 2, 2, '{\"italic\":true}');",
      formats);
  ASSERT_EQ(format_only.status, 0) << format_only.err;
  const Outcome lone = tabrin({"patch", "apply", target, formats});
  EXPECT_EQ(lone.status, 1);
  EXPECT_EQ(lone.err.rfind("cell: CONFLICT (FOREIGN_KEY) \u2192 ABORT (missing Sheet1!C3)\n", 0),
            0u)
      << lone.err;
}

TEST_F(CliPatch, APatchNeverReplacesAWorkbook) {
  const std::string a = workbook("a.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'mine');
  )");
  const std::string b = workbook("b.tabrin", {"Sheet1"}, "");
  const std::string before = testing_support::read_file(a);
  // The output argument is the same file as FROM, so writing the patch would destroy the workbook
  // being compared.
  const Outcome diff = tabrin({"patch", "diff", a, b, a});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out, "");
  EXPECT_EQ(diff.err, "write output: \"" + a + "\" is the workbook FROM\n");
  // Compares the bytes as well as the message, since a file truncated before the refusal would
  // still give the right error.
  EXPECT_EQ(testing_support::read_file(a), before);
  EXPECT_EQ(tabrin({"eval", a, "A1"}).out, "mine\n");
}

// Status 1 is for operations that were understood but failed, status 2 for command lines that are
// themselves wrong.
TEST_F(CliPatch, FailuresAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::string missing = path("missing.kpatch");
  const std::string truncated = path("cut.kpatch");
  {
    std::ofstream cut(truncated, std::ios::binary);
    // An SQLite changeset opens each table's header with this byte, so the file begins like a
    // patch and breaks off at once.
    cut << "T";
  }
  // The files "a" and "b" do not exist, yet the capitalised "Replace" gives 2 and not 1: the
  // option value is rejected before a file is opened. The lone combine path is the output, leaving
  // no input.
  const Case cases[] = {
      {{"patch", "show", missing}, 1},
      {{"patch", "show", truncated}, 1},
      {{"patch", "diff", path("nope.tabrin"), path("nope2.tabrin"), path("out.kpatch")}, 1},
      {{"patch"}, 2},
      {{"patch", "apply", "a.tabrin"}, 2},
      {{"patch", "apply", "a", "b", "--on-conflict", "Replace"}, 2},
      {{"patch", "combine", path("out.kpatch")}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome run = tabrin(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Only failures with status 1 have their output checked here; for usage errors the status is
    // enough.
    if (c.status == 1) {
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(run.err.empty());
    }
  }
  // The refused diff left no files behind.
  EXPECT_FALSE(fs::exists(path("nope.tabrin")));
  EXPECT_FALSE(fs::exists(path("out.kpatch")));
}

// A failure about a file names that file, quoted, in its first line.
TEST_F(CliPatch, EveryErrorAboutAFileNamesIt) {
  const std::string from = workbook("from.tabrin", {"Sheet1"}, "");
  const std::string to = workbook("to.tabrin", {"Sheet1"}, R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'new');
  )");
  const std::string patch = path("p.kpatch");
  // The patch has to be a real one, so that the cases using it fail on the other file they name.
  ASSERT_EQ(tabrin({"patch", "diff", from, to, patch}).status, 0);
  const std::string nosuch = path("nosuch.kpatch");
  // The directory itself is missing, so a file in it can be neither opened nor created.
  const std::string no_dir = path("nodir/x.tabrin");
  const std::string no_dir_out = path("nodir/out.kpatch");
  // Adds quotes without escaping anything, so the names used here must hold no character the
  // program would escape.
  const auto q = [](const std::string& name) { return "\"" + name + "\""; };
  const std::string enoent = "No such file or directory";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The wording before and after the name differs by operation: a workbook opened by apply or eval
  // carries SQLite's own message, the others the system's, in places after "io: ".
  const Case cases[] = {
      {{"patch", "show", nosuch}, "read patch: " + q(nosuch) + ": " + enoent},
      {{"patch", "apply", no_dir, patch},
       "open db: " + q(no_dir) + ": sqlite error: unable to open database file"},
      {{"patch", "apply", from, nosuch}, "read patch: " + q(nosuch) + ": " + enoent},
      {{"patch", "invert", nosuch, path("out.kpatch")}, "read input: " + q(nosuch) + ": " + enoent},
      {{"patch", "invert", patch, no_dir_out}, "write output: " + q(no_dir_out) + ": " + enoent},
      {{"patch", "combine", no_dir_out, patch},
       "write output: " + q(no_dir_out) + ": io: " + enoent},
      {{"patch", "combine", path("out.kpatch"), nosuch}, "read " + q(nosuch) + ": " + enoent},
      {{"patch", "diff", from, no_dir, path("out.kpatch")},
       "open " + q(no_dir) + ": io: " + enoent},
      {{"patch", "diff", no_dir, to, path("out.kpatch")},
       "attach " + q(no_dir) + " as base: " + enoent},
      {{"patch", "diff", from, to, no_dir_out}, "write output: " + q(no_dir_out) + ": " + enoent},
      {{"eval", no_dir, "A1"},
       "Failed to open database " + q(no_dir) + ": sqlite error: unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = tabrin(c.args);
    EXPECT_EQ(run.status, 1);
    // Compares the text up to the first line break; without one, `find` gives npos and the whole
    // text is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
  }
  // A run that failed on an input must not have created its output, nor the missing directory.
  EXPECT_FALSE(fs::exists(path("out.kpatch")));
  EXPECT_FALSE(fs::exists(path("nodir")));
}

// The real program's help of `patch` names every operation.
TEST_F(CliPatch, HelpListsEveryOperation) {
  const Outcome patch = tabrin({"patch", "--help"});
  EXPECT_EQ(patch.status, 0);
  for (const char* op : {"apply", "show", "invert", "combine", "diff"}) {
    // The line break and two spaces tie the name to the start of a listed entry, so a mention
    // inside some description does not count.
    EXPECT_NE(patch.out.find(std::string("\n  ") + op), std::string::npos) << op << patch.out;
  }
}

// The byte 0xFF never occurs in UTF-8. The rows put it in different argument positions, one of
// them the option value.
TEST_F(CliPatch, ArgumentsThatAreNotUtf8AreUsageErrors) {
  const std::string bad = path("\xff.kpatch");
  // These files are never created. Had a command tried to open one it would have ended with 1, so
  // status 2 shows the arguments are checked first.
  const std::string book = path("book.tabrin");
  const std::string patch = path("p.kpatch");
  const std::string out = path("out.kpatch");
  const std::vector<std::vector<std::string>> cases = {
      {"patch", "show", bad},
      {"patch", "apply", bad, patch},
      {"patch", "apply", book, bad},
      {"patch", "apply", book, patch, "--on-conflict", "\xff"},
      {"patch", "invert", bad, out},
      {"patch", "invert", patch, bad},
      {"patch", "combine", bad, patch},
      {"patch", "combine", out, patch, bad},
      {"patch", "diff", bad, book, out},
      {"patch", "diff", book, bad, out},
      {"patch", "diff", book, book, bad},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome run = tabrin(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  // Nothing was created by any of the runs. This also needs the fixture to remove its captured
  // output files after each one.
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace tabrin::cli
