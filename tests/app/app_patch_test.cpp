// The editor's patch commands, run as `:` lines over workbooks in a
// temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "cmds_fixture.hpp"

namespace tabrin::app {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs patch recordings through their life from `patch new` to save, break, close, detach, invert
// and apply, and checks the status line, the cells and the files left behind. Commands go in as
// text through run(), edits go in through write_cells() or apply_changes_recorded(), and the
// results are read back from the App and its store. State carries over from one command to the
// next within a test, so the order of the lines matters: a recording must be running before an
// edit can land in it. Tests that apply a patch make it in one App and use it in another, with the
// patch file as the only link between the two.
class PatchCommands : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so file names such as p.kpatch can recur
  // between tests without meeting.
  TempDir dir_;
};

TEST_F(PatchCommands, RecordingSequence) {
  App app = memory_app();
  const std::string first = dir_.file("first.kpatch");
  const std::string second = dir_.file("second.kpatch");

  run(app, "patch new " + first);
  EXPECT_EQ(app.status().text, "patch: recording → " + first);
  // The refusal names the file already being recorded into, and that recording goes on: the later
  // status lines still report the first path.
  run(app, "patch new " + second);
  EXPECT_EQ(app.status().text, "Error: a patch is already being recorded into \"" + first + "\"");
  run(app, "patch show");
  EXPECT_EQ(app.status().text, "patch is empty");
  // The file is on disk before any `patch save` has run, while the recording is still empty.
  EXPECT_TRUE(fs::exists(first));
  EXPECT_FALSE(app.patch_view());

  // A change is row, column, raw text and optional format, with rows and columns counted from
  // zero: {0, 0} is A1 and {1, 0} is A2.
  write_cells(app, {{0, 0, "42", std::nullopt}});
  run(app, "patch show");
  ASSERT_TRUE(app.patch_view());
  EXPECT_TRUE(app.mode().is(ModeKind::Patch));
  EXPECT_EQ(app.patch_view()->scroll, 0u);
  EXPECT_FALSE(app.patch_view()->lines.empty());
  app.close_patch_view();
  ASSERT_FALSE(app.patch_view());
  ASSERT_TRUE(app.mode().is(ModeKind::Normal));

  run(app, "patch pause");
  EXPECT_EQ(app.status().text, "patch: paused");
  run(app, "patch status");
  EXPECT_EQ(app.status().text, "patch: " + first + " (paused)");
  run(app, "patch resume");
  EXPECT_EQ(app.status().text, "patch: resumed");
  run(app, "patch status");
  EXPECT_EQ(app.status().text, "patch: " + first);

  run(app, "patch save");
  EXPECT_EQ(app.status().text, "saved patch → " + first);
  // A break saves the running recording and goes on into a new file. A1 = 42 therefore belongs to
  // the first patch, and the 43 written to A2 below belongs to the second.
  run(app, "patch break " + second);
  EXPECT_EQ(app.status().text, "patch break → " + second);
  run(app, "patch status");
  EXPECT_EQ(app.status().text, "patch: " + second);
  write_cells(app, {{1, 0, "43", std::nullopt}});
  run(app, "patch close");
  EXPECT_EQ(app.status().text, "patch closed → " + second);
  run(app, "patch status");
  EXPECT_EQ(app.status().text, "no active patch");

  run(app, "patch new " + dir_.file("third.kpatch"));
  run(app, "patch detach");
  EXPECT_EQ(app.status().text, "patch detached (changes not saved)");
  // Detaching drops the recording and leaves no file under its name, unlike close, which writes
  // it.
  EXPECT_FALSE(fs::exists(dir_.file("third.kpatch")));
  run(app, "patch detach");
  EXPECT_EQ(app.status().text, "Error: no active patch");
  // With nothing recording, the break fails at its first step, saving the current patch, and the
  // error carries that step as its prefix.
  run(app, "patch break " + dir_.file("x.kpatch"));
  EXPECT_EQ(app.status().text, "Error: save current patch: no active patch");

  // Apply the first recording to a fresh workbook.
  App other = memory_app();
  run(other, "patch apply " + first);
  // Sheet1's own time stamps differ here, so its update may be omitted.
  EXPECT_TRUE(other.status().text.starts_with("applied " + first)) << other.status().text;
  EXPECT_EQ(raw_at(other, 0, 0), "42");
  EXPECT_TRUE(other.modified());
}

// A cycle standing before the recording still stands after inverting it:
// the recalculation fails, but the inverse is in the database, and the
// editor shows what it holds.
TEST_F(PatchCommands, AnInversionThatEndsInACycleIsShown) {
  App app = memory_app();
  // A1 refers to A2 and A2 back to A1, so neither can be calculated.
  const store::CellChange cycle[] = {{0, 0, "=A2", std::nullopt}, {1, 0, "=A1", std::nullopt}};
  const auto written = app.apply_changes_recorded(cycle);
  ASSERT_FALSE(written);
  // A failed result does not mean that nothing was stored: this flag tells that the cells were
  // written and only the recalculation failed.
  ASSERT_TRUE(written.error().written);
  ASSERT_TRUE(app.sheets().cycle_standing());
  run(app, "patch new " + dir_.file("p.kpatch"));
  // The 5 in B3 has no part in the cycle, yet the call still fails because the standing cycle
  // fails the recalculation. The next check shows that the value was stored all the same.
  ASSERT_FALSE(
      app.apply_changes_recorded(std::vector<store::CellChange>{{2, 1, "5", std::nullopt}}));
  ASSERT_EQ(raw_at(app, 2, 1), "5");
  run(app, "patch invert");
  EXPECT_TRUE(app.status().text.starts_with("Error: ")) << app.status().text;
  EXPECT_EQ(app.store().get_computed("Sheet1", 2, 1), std::nullopt);
  EXPECT_FALSE(raw_at(app, 2, 1));
  // The cycle was written before `patch new`, so the inverse removes B3 and leaves these formulas
  // alone.
  EXPECT_EQ(raw_at(app, 0, 0), "=A2");
  EXPECT_TRUE(app.sheets().cycle_standing());
}

// A patch that brings a cycle is applied and shown: the cycle's cells hold
// its error, every other formula its value, and the status names the cycle.
TEST_F(PatchCommands, ApplyingACycleShowsEveryValueOutsideIt) {
  const std::string patch = dir_.file("cycle.kpatch");
  {
    App recorder = memory_app();
    run(recorder, "patch new " + patch);
    // These two formulas stay outside the cycle: C1 is 1+1 = 2 and D1 is C1*5 = 10, the values
    // expected after the apply.
    write_cells(recorder, {{0, 2, "=1+1", std::nullopt}, {0, 3, "=C1*5", std::nullopt}});
    ASSERT_FALSE(recorder.apply_changes_recorded(
        std::vector<store::CellChange>{{0, 0, "=B1", std::nullopt}, {0, 1, "=A1", std::nullopt}}));
    run(recorder, "patch save");
    ASSERT_EQ(recorder.status().text, "saved patch → " + patch);
  }
  App app = memory_app();
  run(app, "patch apply " + patch);
  EXPECT_TRUE(app.status().text.starts_with("Error: recalculate Sheet1: Cycle: A1, B1"))
      << app.status().text;
  const auto shown = [&](std::uint32_t col) {
    const store::StoredCell* cell = app.loaded_cells().find(0, col);
    return cell ? std::string(cell->computed.text().value_or("NULL")) : "<none>";
  };
  EXPECT_EQ(shown(0), "#CIRCULAR!");
  EXPECT_EQ(shown(1), "#CIRCULAR!");
  EXPECT_EQ(shown(2), "2");
  EXPECT_EQ(shown(3), "10");
  // The database must hold the value too, not just the cells loaded in the editor.
  EXPECT_EQ(app.store().get_computed("Sheet1", 0, 3), "10");
}

TEST_F(PatchCommands, InvertRevertsToTheRecordingStart) {
  App app = memory_app();
  // Written before the recording starts, so the inversion has to bring back this text and not an
  // empty cell.
  write_cells(app, {{0, 0, "before", std::nullopt}});
  run(app, "patch new " + dir_.file("p.kpatch"));
  write_cells(app, {{0, 0, "after", std::nullopt}});
  ASSERT_TRUE(app.add_sheet("Added"));
  write_cells(app, {{2, 2, "on added", std::nullopt}});
  write_cells(app, {{2, 2, "again", std::nullopt}});
  // Leaves a redo step behind, so the empty redo list checked after the inversion is the
  // inversion's doing.
  app.undo();
  ASSERT_FALSE(app.redo_steps().empty());
  run(app, "patch invert");
  EXPECT_EQ(app.status().text, "patch inverted (workbook reverted to recording start)");
  // The added sheet is gone: the editor falls back to the first sheet.
  EXPECT_EQ(sheet_names(app), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(app.sheets().active_index(), 0u);
  EXPECT_EQ(raw_at(app, 0, 0), "before");
  EXPECT_TRUE(app.redo_steps().empty());
  write_cells(app, {{1, 1, "still writable", std::nullopt}});
}

TEST_F(PatchCommands, SaveWithCommitAndRollback) {
  App app = memory_app();
  run(app, "patch new " + dir_.file("c.kpatch"));
  write_cells(app, {{0, 0, "1", std::nullopt}});
  run(app, "patch save --commit");
  EXPECT_EQ(app.status().text, "saved patch → " + dir_.file("c.kpatch") + " (committed)");
  EXPECT_FALSE(app.store().dirty());
  // `patch new` is refused while a recording runs, so the first one has to end here.
  run(app, "patch detach");

  run(app, "patch new " + dir_.file("r.kpatch"));
  ASSERT_TRUE(app.add_sheet("Temporary"));
  write_cells(app, {{0, 0, "x", std::nullopt}});
  run(app, "patch save --rollback");
  EXPECT_EQ(app.status().text, "saved patch → " + dir_.file("r.kpatch") + " (rolled back)");
  // The rolled-back sheet is no longer offered.
  EXPECT_EQ(sheet_names(app), std::vector<std::string>{"Sheet1"});
  // The rollback goes back to the earlier commit, not to an empty workbook: the 1 saved with
  // --commit is still in A1.
  EXPECT_EQ(raw_at(app, 0, 0), "1");
  write_cells(app, {{0, 1, "ok", std::nullopt}});
}

// A recording whose file cannot be written says which file.
TEST_F(PatchCommands, ASaveThatCannotWriteNamesThePatchFile) {
  // The directory nodir is never created, so the patch file cannot be opened for writing.
  const std::string file = dir_.file("nodir/x.kpatch");
  for (const char* command : {"patch save", "patch close"}) {
    SCOPED_TRACE(command);
    App app = memory_app();
    run(app, "patch new " + file);
    write_cells(app, {{0, 0, "1", std::nullopt}});
    run(app, command);
    EXPECT_EQ(app.status().text,
              "Error: Cannot write \"" + file + "\": io: No such file or directory");
  }
}

TEST_F(PatchCommands, ApplyErrorsAndConflicts) {
  App app = memory_app();
  run(app, "patch apply " + dir_.file("missing.kpatch"));
  EXPECT_EQ(app.status().text,
            "Error: read \"" + dir_.file("missing.kpatch") + "\": No such file or directory");
  { std::ofstream(dir_.file("junk.kpatch")) << "not a changeset"; }
  run(app, "patch apply " + dir_.file("junk.kpatch"));
  EXPECT_TRUE(app.status().text.starts_with("Error: apply: ")) << app.status().text;

  // Record an update of A1, then apply it where A1 holds something else.
  App source = memory_app();
  // A1 has a value before the recording starts, so the patch holds an update from "old" to "new".
  // The other workbook holds "different", which does not match the recorded old value, and that
  // makes the conflict.
  write_cells(source, {{0, 0, "old", std::nullopt}});
  run(source, "patch new " + dir_.file("u.kpatch"));
  write_cells(source, {{0, 0, "new", std::nullopt}});
  run(source, "patch close");
  write_cells(app, {{0, 0, "different", std::nullopt}});
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  run(app, "patch apply " + dir_.file("u.kpatch"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");  // conflict lines never reach the terminal
  EXPECT_TRUE(app.status().text.starts_with("applied " + dir_.file("u.kpatch") + ", "));
  // The number of conflicts is left open; only the text around it is checked.
  EXPECT_TRUE(app.status().text.ends_with(" conflict(s) omitted (review then :w or :q!)"))
      << app.status().text;
  EXPECT_EQ(raw_at(app, 0, 0), "different");
}

// Finds a sheet's position by a linear search. A missing name marks the test as failed but still
// returns 0, because GoogleTest's fatal assertions cannot be used in a function that returns a
// value.
std::size_t index_of(const App& app, std::string_view name) {
  for (std::size_t i = 0; i < app.sheets().list().size(); ++i) {
    if (app.sheets().list()[i].name == name) return i;
  }
  ADD_FAILURE() << "no sheet " << name;
  return 0;
}

TEST_F(PatchCommands, ApplyThatRemovesTheActiveSheet) {
  // Two copies of one workbook with sheets Sheet1 and B; the first records
  // the deletion of B, which is then applied to the second while B is active.
  const std::string a = dir_.file("a.tabrin");
  const std::string b = dir_.file("b.tabrin");
  {
    App setup = file_app(a);
    ASSERT_TRUE(setup.add_sheet("B"));
    run(setup, "w");
  }
  // The setup App has gone out of scope, so the copy is taken after that editor has let go of the
  // workbook.
  fs::copy_file(a, b);
  {
    App source = file_app(a);
    // Sheets made in one millisecond list in no set order: find B by name.
    source.switch_sheet(index_of(source, "B"));
    run(source, "patch new " + dir_.file("del.kpatch"));
    ASSERT_EQ(source.delete_active_sheet(), true);
    run(source, "patch close");
    ASSERT_EQ(source.status().text, "patch closed → " + dir_.file("del.kpatch"));
  }
  App app = file_app(b);
  app.switch_sheet(index_of(app, "B"));
  ASSERT_EQ(app.sheets().active_name(), "B");
  // Moves the cursor off its default position, so that the check after the apply can see it reset.
  put_cursor(app, Position{3, 3});
  run(app, "patch apply " + dir_.file("del.kpatch"));
  EXPECT_TRUE(app.status().text.starts_with("applied ")) << app.status().text;
  EXPECT_EQ(sheet_names(app), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(app.sheets().active_name(), "Sheet1");
  EXPECT_EQ(app.view().cursor(), Position{});
  write_cells(app, {{0, 0, "fine", std::nullopt}});
  EXPECT_EQ(raw_at(app, 0, 0), "fine");
}

TEST_F(PatchCommands, RecordingNeverTargetsTheWorkbook) {
  // The workbook itself has the patch extension, so a refusal has to come from which file is meant
  // and not from its ending.
  const std::string book = dir_.file("book.kpatch");
  App app = file_app(book);
  // The second spelling reaches the same file through "./", which a plain comparison of the
  // strings would miss. The third is the name SQLite gives the workbook's rollback journal.
  for (const std::string& target : {book, dir_.file("./book.kpatch"), book + "-journal"}) {
    SCOPED_TRACE(target);
    run(app, "patch new " + target);
    EXPECT_TRUE(app.status().text.starts_with("Error: ")) << app.status().text;
    EXPECT_FALSE(app.store().patch_status());
  }
  run(app, "patch new " + dir_.file("ok.kpatch"));
  ASSERT_TRUE(app.store().patch_status());
  run(app, "patch break " + book);
  EXPECT_TRUE(app.status().text.starts_with("Error: ")) << app.status().text;
  // The running recording is untouched.
  ASSERT_TRUE(app.store().patch_status());
  EXPECT_EQ(app.store().patch_status()->path, dir_.file("ok.kpatch"));
}

TEST_F(PatchCommands, ASaveNeverWritesOverADatabaseThatTookTheRecordingsName) {
  App app = memory_app();
  const std::string target = dir_.file("p.kpatch");
  const std::string other = dir_.file("other.tabrin");
  run(app, "patch new " + target);
  ASSERT_TRUE(app.store().patch_status());
  write_cells(app, {{0, 0, "42", std::nullopt}});
  // Another workbook is moved to the recording's name.
  {
    auto store = store::Store::open(other);
    ASSERT_TRUE(store && store->commit());
  }
  // The rename puts the workbook in place of whatever stood under the recording's name, while the
  // recording still points there.
  fs::rename(other, target);
  const std::string before = read_file(target);
  const std::string next = dir_.file("next.kpatch");
  // All four commands run against the same recording. A refused close or break must leave it
  // running, or the next command would report no active patch instead.
  for (const std::string& command : {std::string("patch save"), std::string("patch show"),
                                     std::string("patch close"), "patch break " + next}) {
    SCOPED_TRACE(command);
    run(app, command);
    EXPECT_NE(app.status().text.find("\"" + target + "\" is a workbook"), std::string::npos)
        << app.status().text;
    EXPECT_EQ(read_file(target), before);
    ASSERT_TRUE(app.store().patch_status());
    EXPECT_EQ(app.store().patch_status()->path, target);
  }
  // The refused break must not have started its new file either.
  EXPECT_FALSE(fs::exists(next));
}

}  // namespace
}  // namespace tabrin::app
