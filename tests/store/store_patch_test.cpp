// Patch recording on the Store: recording, pausing, saving (the bytes, the
// temporary sibling, each save mode and its failures), inverting inside the
// workbook (an undo group over two sheets among its changes), and applying
// changesets under each conflict policy with each kind of conflict, including
// the cases where a plain policy lookup would go wrong (foreign keys,
// cascaded deletions, tables that do not fit the workbook), with every byte of
// texts that are not UTF-8 carried exactly.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "store/changeset.hpp"
#include "store/patch.hpp"
#include "store/patch_render.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"
#include "temp_dir.hpp"

namespace tabrin::store {
namespace {

namespace fs = std::filesystem;
using changeset::Bytes;

/// A conflict log in a temporary file, read back as text.
class Log {
 public:
  // The stream is opened for both writing and reading, and the file has no name to clean up: it
  // goes away when the destructor closes it. Copying is deleted because two owners would close the
  // same stream twice.
  Log() : file_(std::tmpfile()) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  ~Log() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string text() {
    // A stream that was last written must be flushed or repositioned before it is read, and
    // reading has to start at the first byte, not where the store stopped writing.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char chunk[512];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
    return out;
  }

 private:
  std::FILE* file_;
};

// Turns a changeset into the lines a reader would see, without their newlines. Only text ended by
// a newline becomes a line, so "a\nb\n" gives two entries and an empty changeset gives none.
std::vector<std::string> render(const store::changeset::Bytes& bytes) {
  std::string text;
  auto rendered = patch::render_changeset(bytes, text);
  EXPECT_TRUE(rendered) << rendered.error().message();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// An unreadable file yields empty bytes so that the caller can go on, but the expectation has
// already failed by then, so a missing file cannot pass as an empty recording.
store::changeset::Bytes file_bytes(const fs::path& path) {
  auto bytes = patch::read_file(path.string());
  EXPECT_TRUE(bytes) << path << ": " << bytes.error().message();
  return bytes ? *bytes : Bytes{};
}

// Runs SQL straight on the store's connection, past Store::apply: nothing is recalculated and the
// sheet's updated_at is not stamped, yet an open recording still sees the changes. A failed
// assertion leaves this helper only, not the test that called it.
void exec(Store& store, std::string_view sql) {
  auto done = conn_of(store).exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// Returns the first column of the first row. A query without rows fails the test and returns an
// empty string.
std::string query_text(Store& store, std::string_view sql) {
  auto stmt = conn_of(store).prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return {};
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? stmt->column_text(0) : std::string();
}

/// The raw text of a Sheet1 cell, or "<none>".
std::string raw_at(Store& store, std::uint32_t row, std::uint32_t col,
                   std::string_view sheet = "Sheet1") {
  auto stmt = conn_of(store).prepare(
      "SELECT coalesce((SELECT raw FROM cell WHERE sheet_name = ?1 AND row = ?2 AND col = ?3), "
      "'<none>')");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all({sheet, std::int64_t{row}, std::int64_t{col}}));
  EXPECT_TRUE(*stmt->step());
  return stmt->column_text(0);
}

/// The whole contents of the four patch tables, one text per row.
std::vector<std::string> contents(Store& store) {
  // The created_at and updated_at stamps are left out on purpose: they follow the clock, and
  // comparisons of the workbook before and after an inversion would fail on them.
  std::vector<std::string> rows;
  // In SQL, joining NULL with || makes the whole text NULL, so the nullable columns go through
  // coalesce and show as '-'. Sorting by the joined text makes two lists comparable whatever order
  // the rows are stored in.
  for (const char* sql :
       {"SELECT name || '|' || sort_order || '|' || coalesce(color, '-') FROM sheet ORDER BY 1",
        "SELECT sheet_name || '|' || col || '|' || coalesce(width, '-') FROM column_meta ORDER BY "
        "1",
        "SELECT sheet_name || '|' || row || '|' || col || '|' || raw || '|' || coalesce(computed, "
        "'-') FROM cell ORDER BY 1",
        "SELECT sheet_name || '|' || row || '|' || col || '|' || format_json FROM cell_format "
        "ORDER BY 1"}) {
    auto stmt = conn_of(store).prepare(sql);
    EXPECT_TRUE(stmt);
    while (*stmt->step()) rows.push_back(stmt->column_text(0));
  }
  return rows;
}

class StorePatch : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes files relative to
  // an empty path.
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory"; }

  fs::path file(std::string_view name) const { return dir_ / name; }

  /// An in-memory workbook with Sheet1.
  static Store memory() {
    // The row is inserted through exec, not through Store::apply, because apply would put a fresh
    // stamp on the sheet.
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store) << store.error().message();
    // An old stamp, so every Store::apply is seen to change it.
    exec(*store,
         "INSERT INTO sheet (name, updated_at) VALUES ('Sheet1', '2000-01-01T00:00:00.000Z');");
    return std::move(*store);
  }

  // Writes one cell of Sheet1 the way an edit does, with recalculation and a new stamp on the
  // sheet, so a recording holds a sheet update beside the cell. Positions count from zero: row 2,
  // column 1 is shown as B3.
  static void set(Store& store, std::uint32_t row, std::uint32_t col, std::string raw,
                  std::optional<std::string> format = std::nullopt) {
    // The span only borrows this local, which outlives the call. The change goes in as a batch of
    // one.
    const CellChange change{row, col, std::move(raw), std::move(format)};
    auto applied = store.apply("Sheet1", std::span(&change, 1));
    ASSERT_TRUE(applied) << applied.error().message();
  }

  /// Saves with Keep and returns the file's bytes.
  store::changeset::Bytes save(Store& store) {
    // Needs an open recording. Keep leaves both the recording and the pending changes as they are,
    // so a test can save repeatedly and compare the bytes.
    auto saved = store.patch_save(PatchSaveMode::Keep);
    EXPECT_TRUE(saved) << saved.error().message();
    return saved ? file_bytes(saved->path) : Bytes{};
  }

  // Lists just the top level of the directory, sorted because directory iteration has no defined
  // order. The tests use it to show that no temporary sibling stays behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must be declared before dir_: members are initialised in declaration order, and dir_ is a
  // reference taken from this object.
  testing_support::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
};

TEST_F(StorePatch, SaveWritesTheWholeRecordingThroughATemporarySibling) {
  Store store = memory();
  const fs::path target = file("work.kpatch");
  ASSERT_TRUE(store.patch_open(target.string()));
  set(store, 2, 1, "42");

  auto saved = store.patch_save(PatchSaveMode::Keep);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->path, target.string());
  // The target alone remains, so the temporary sibling was renamed over it and not merely copied.
  EXPECT_EQ(entries(), std::vector<std::string>{"work.kpatch"});
  const store::changeset::Bytes first = file_bytes(target);
  // One edit gives two entries, because Store::apply also stamps the sheet's updated_at. Row 2,
  // column 1 prints as B3, and "+" marks an inserted cell.
  EXPECT_EQ(render(first),
            (std::vector<std::string>{"Sheet1!B3: + \"42\"", "UPDATE sheet: Sheet1"}));

  // Every save writes everything again, across a commit too.
  EXPECT_EQ(save(store), first);
  // Committing the workbook does not restart the recording: the next save still holds the edit
  // made before the commit, byte for byte.
  ASSERT_TRUE(store.commit());
  EXPECT_EQ(save(store), first);
  EXPECT_EQ(store.patch_status(), (PatchStatus{target.string(), false}));
}

TEST_F(StorePatch, AnEmptyRecordingSavesAnEmptyFile) {
  Store store = memory();
  ASSERT_TRUE(store.patch_open(file("empty.kpatch").string()));
  // A changeset without changes has no header either, so it is zero bytes long. The file must
  // exist all the same, which the next check shows, since an empty result alone would not tell.
  EXPECT_TRUE(save(store).empty());
  EXPECT_TRUE(fs::exists(file("empty.kpatch")));
}

TEST_F(StorePatch, TheTemporaryNameIsTheTargetWithItsExtensionReplaced) {
  // Only the last extension is replaced, so "a.b.c" becomes "a.b.kpatch.tmp". A dot in a directory
  // name does not count, and the leading dot of ".hidden" begins the name, not an extension, so
  // there the suffix is added.
  const std::pair<const char*, const char*> cases[] = {
      {"work.kpatch", "work.kpatch.tmp"},      {"work", "work.kpatch.tmp"},
      {"dir.d/work", "dir.d/work.kpatch.tmp"}, {"a.b.c", "a.b.kpatch.tmp"},
      {".hidden", ".hidden.kpatch.tmp"},
  };
  for (const auto& [target, temporary] : cases) {
    EXPECT_EQ(patch::temporary_path(target), temporary) << target;
  }
}

TEST_F(StorePatch, OneRecordingAtATimeAndNoneToSaveOrInvert) {
  Store store = memory();
  EXPECT_FALSE(store.patch_status());
  store.patch_pause();  // no-ops without a recording
  store.patch_resume();
  store.patch_close();
  // The list holds copies of both errors, so each outlives the result it came from. Saving and
  // inverting must fail in the same way when there is no recording.
  for (auto result :
       {store.patch_save(PatchSaveMode::Keep).error(), store.patch_invert().error()}) {
    EXPECT_TRUE(result.is<StoreError::NoActivePatch>()) << result.debug();
  }

  ASSERT_TRUE(store.patch_open("first.kpatch"));
  auto again = store.patch_open("second.kpatch");
  // The refusal names the recording that is already open, not the one asked for, and leaves that
  // recording running.
  ASSERT_FALSE(again);
  ASSERT_TRUE(again.error().is<StoreError::PatchAlreadyOpen>());
  EXPECT_EQ(again.error().get_if<StoreError::PatchAlreadyOpen>()->path, "first.kpatch");
  EXPECT_EQ(store.patch_status(), (PatchStatus{"first.kpatch", false}));
  store.patch_close();
  EXPECT_FALSE(store.patch_status());
}

TEST_F(StorePatch, PausedChangesAreLeftOutButRowsAlreadyRecordedShowTheirLatestValues) {
  Store store = memory();
  ASSERT_TRUE(store.patch_open(file("p.kpatch").string()));
  exec(store, "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'a')");
  store.patch_pause();
  EXPECT_EQ(store.patch_status(), (PatchStatus{file("p.kpatch").string(), true}));
  // Cell A1 was recorded before the pause. The session keeps a touched row's key and original
  // values and reads its current values when the changeset is made, so the save shows "b". The row
  // inserted next is first touched during the pause and is left out.
  exec(store, "UPDATE cell SET raw = 'b' WHERE row = 0");
  exec(store, "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 1, 0, 'paused')");
  store.patch_resume();
  EXPECT_EQ(store.patch_status(), (PatchStatus{file("p.kpatch").string(), false}));
  exec(store, "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 2, 0, 'c')");
  // There is no "UPDATE sheet" entry here because these edits went through plain SQL, which does
  // not stamp the sheet.
  EXPECT_EQ(render(save(store)),
            (std::vector<std::string>{"Sheet1!A1: + \"b\"", "Sheet1!A3: + \"c\""}));
}

TEST_F(StorePatch, AnEntryIsRecordedWithItsComputedTextButNotItsDependents) {
  Store store = memory();
  set(store, 0, 0, "1");
  set(store, 0, 1, "=A1*2");
  ASSERT_EQ(store.get_computed("Sheet1", 0, 1), "2");
  // Two writes in one millisecond share their stamp; an old one makes the
  // sheet's update a recorded change whatever the clock does.
  exec(store, "UPDATE sheet SET updated_at = '2000-01-01T00:00:00.000Z'");
  ASSERT_TRUE(store.patch_open(file("calc.kpatch").string()));
  set(store, 0, 0, "5");
  ASSERT_EQ(store.get_computed("Sheet1", 0, 1), "10");

  const store::changeset::Bytes bytes = save(store);
  // B1 went from "2" to "10" in the same apply, but it has no entry: dependents are recalculated
  // outside the recording, so whoever applies or inverts a patch has to recalculate them.
  EXPECT_EQ(render(bytes),
            (std::vector<std::string>{"Sheet1!A1: \"1\" \u2192 \"5\"", "UPDATE sheet: Sheet1"}));
  auto parsed = changeset::parse(bytes);
  ASSERT_TRUE(parsed);
  const auto& cell = parsed->changes.front();
  ASSERT_EQ(parsed->tables[cell.table].name, "cell");
  // Values follow the column order of the cell table: sheet_name, row, col, raw, computed. Index 4
  // is therefore the fifth column.
  EXPECT_EQ(cell.new_values[4].bytes, "5");  // computed
}

TEST_F(StorePatch, SaveThenCommitOrRollBack) {
  {
    Store store = memory();
    ASSERT_TRUE(store.patch_open(file("c.kpatch").string()));
    set(store, 0, 0, "kept");
    ASSERT_TRUE(store.dirty());
    // Commit writes the file and then commits the workbook. The recording stays open afterwards,
    // whereas Rollback below closes it.
    ASSERT_TRUE(store.patch_save(PatchSaveMode::Commit));
    EXPECT_FALSE(store.dirty());
    EXPECT_TRUE(store.patch_status());
    EXPECT_EQ(raw_at(store, 0, 0), "kept");
  }
  {
    Store store = memory();
    // Puts Sheet1 on the kept side of the coming rollback, which then takes back the cell alone.
    ASSERT_TRUE(store.commit());
    ASSERT_TRUE(store.patch_open(file("r.kpatch").string()));
    set(store, 0, 0, "dropped");
    auto saved = store.patch_save(PatchSaveMode::Rollback);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->path, file("r.kpatch").string());
    EXPECT_FALSE(store.patch_status());
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(raw_at(store, 0, 0), "<none>");
    // The file holds a cell that the workbook no longer has, so the changeset was taken and
    // written before the rollback ran.
    EXPECT_EQ(render(file_bytes(file("r.kpatch"))).front(), "Sheet1!A1: + \"dropped\"");
  }
}

TEST_F(StorePatch, AFailedSaveKeepsTheRecordingAndLeavesNoTemporaryFile) {
  Store store = memory();
  const fs::path target = file("missing-dir") / "work.kpatch";
  // Opening succeeds although the directory is missing, since the path is first used when saving.
  // The failure therefore surfaces in patch_save.
  ASSERT_TRUE(store.patch_open(target.string()));
  set(store, 0, 0, "x");
  auto saved = store.patch_save(PatchSaveMode::Commit);
  ASSERT_FALSE(saved);
  ASSERT_TRUE(saved.error().is<StoreError::Io>()) << saved.error().debug();
  EXPECT_EQ(saved.error().message(), "io: No such file or directory");
  EXPECT_TRUE(store.dirty());  // the commit did not run
  EXPECT_EQ(store.patch_status(), (PatchStatus{target.string(), false}));

  // A target that cannot be replaced: the sibling is removed again.
  fs::create_directories(file("occupied.kpatch") / "child");
  // Only one recording may be open, and the failed save left this one running, so it has to be
  // closed before the next patch_open.
  store.patch_close();
  ASSERT_TRUE(store.patch_open(file("occupied.kpatch").string()));
  set(store, 0, 1, "y");
  // The target is a directory with something in it, and a file cannot be renamed over that. The
  // sibling has already been written when the rename fails, which makes this the case that needs
  // cleaning up.
  auto refused = store.patch_save(PatchSaveMode::Keep);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<StoreError::Io>());
  EXPECT_EQ(entries(), std::vector<std::string>{"occupied.kpatch"});
}

TEST_F(StorePatch, APlantedLinkAtTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path victim = file("victim.txt");
  std::ofstream(victim) << "precious";
  // The plain temporary name is now taken by a link to another file. Opening it for writing in the
  // ordinary way would follow the link and overwrite the text in victim.txt.
  fs::create_symlink(victim, file("work.kpatch.tmp"));

  Store store = memory();
  ASSERT_TRUE(store.patch_open(file("work.kpatch").string()));
  set(store, 0, 0, "x");
  ASSERT_TRUE(store.patch_save(PatchSaveMode::Keep));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  // The link is still there and the target was saved too, so a taken temporary name neither blocks
  // the save nor gets removed by it.
  EXPECT_TRUE(fs::is_symlink(file("work.kpatch.tmp")));
  EXPECT_EQ(render(file_bytes(file("work.kpatch"))).front(), "Sheet1!A1: + \"x\"");
  EXPECT_EQ(entries(), (std::vector<std::string>{"victim.txt", "work.kpatch", "work.kpatch.tmp"}));
}

TEST_F(StorePatch, InvertRevertsToTheStartAndRestartsTheRecording) {
  Store store = memory();
  // Gives each of the four patch tables something to lose. The rows under Other matter most,
  // because deleting that sheet takes its cell and format along and the inversion has to bring all
  // three back.
  exec(store, R"(
    INSERT INTO sheet (name) VALUES ('Other');
    INSERT INTO column_meta VALUES ('Sheet1', 2, 12);
    INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES
      ('Other', 4, 4, 'gone soon', 'gone soon');
    INSERT INTO cell_format VALUES ('Other', 4, 4, '{"b":true}');
  )");
  set(store, 0, 0, "a");
  set(store, 0, 1, "=A1&\"!\"");
  ASSERT_TRUE(store.commit());
  const auto before = contents(store);

  ASSERT_TRUE(store.patch_open(file("inv.kpatch").string()));
  set(store, 0, 0, "b");
  set(store, 5, 5, "new");
  // One statement changes a row in place and the other deletes a parent row with its children, so
  // the inverse needs both an update and inserts.
  exec(store, "UPDATE column_meta SET width = 30; DELETE FROM sheet WHERE name = 'Other';");
  store.patch_pause();
  ASSERT_NE(contents(store), before);
  // With the changes committed, a rollback could not bring the old state back. The inversion must
  // work from the recording itself, and it leaves the workbook dirty as a new edit would.
  ASSERT_TRUE(store.commit());

  ASSERT_TRUE(store.patch_invert());
  EXPECT_EQ(contents(store), before);  // B1's computed text came back through the recalculation
  EXPECT_TRUE(store.dirty());
  // Inverting starts the recording afresh but keeps its path and its paused state, so the test has
  // to resume it before the empty save below says anything about recording.
  EXPECT_EQ(store.patch_status(), (PatchStatus{file("inv.kpatch").string(), true}));
  store.patch_resume();
  EXPECT_TRUE(save(store).empty());

  // A second inversion finds nothing to undo.
  ASSERT_TRUE(store.patch_invert());
  EXPECT_EQ(contents(store), before);
}

TEST_F(StorePatch, InvertRefusesToBringBackCellsOfASheetDeletedWhilePaused) {
  Store store = memory();
  exec(store, "INSERT INTO sheet (name) VALUES ('Other');");
  exec(store, "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Other', 0, 0, 'x');");
  ASSERT_TRUE(store.patch_open(file("fk.kpatch").string()));
  // The recording holds only this deletion. The sheet's own deletion comes during the pause and is
  // unknown to it, so the inverse contains the cell but not the sheet the cell belongs to.
  exec(store, "DELETE FROM cell WHERE sheet_name = 'Other'");
  store.patch_pause();
  exec(store, "DELETE FROM sheet WHERE name = 'Other'");
  const auto before = contents(store);

  // The inverse would insert a cell of a sheet that no longer exists.
  auto inverted = store.patch_invert();
  ASSERT_FALSE(inverted);
  EXPECT_NE(inverted.error().message().find("FOREIGN_KEY"), std::string::npos)
      << inverted.error().message();
  EXPECT_EQ(contents(store), before);
  // A refused inversion must leave the recording as usable as before, with its pause intact, and
  // the workbook untouched.
  EXPECT_EQ(store.patch_status(), (PatchStatus{file("fk.kpatch").string(), true}));
}

/// Changesets recorded on a plain database whose tables have the workbook's
/// shape but none of its constraints, so any conflict can be produced.
class Scratch {
 public:
  // The tables carry the workbook's names, columns and keys, because a changeset addresses tables
  // by name and columns by position. Raw may be NULL here and sheet names need no sheet row, which
  // the workbook does not allow. The narrow table has no counterpart in the workbook.
  Scratch() {
    auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn);
    conn_ = std::move(*conn);
    EXPECT_TRUE(conn_.exec(R"(
      CREATE TABLE sheet (name TEXT PRIMARY KEY, sort_order INTEGER, color TEXT,
        created_at TEXT, updated_at TEXT) WITHOUT ROWID;
      CREATE TABLE cell (sheet_name TEXT, row INTEGER, col INTEGER, raw TEXT, computed TEXT,
        owner_row INTEGER, owner_col INTEGER, PRIMARY KEY (sheet_name, row, col)) WITHOUT ROWID;
      CREATE TABLE narrow (sheet_name TEXT, row INTEGER, col INTEGER,
        PRIMARY KEY (sheet_name, row, col)) WITHOUT ROWID;
    )"));
  }
  /// Runs `setup` unrecorded, then records `sql`.
  store::changeset::Bytes record(std::string_view setup, std::string_view sql) {
    // Runs before the session exists, so its rows become the old values of later changes without
    // being recorded themselves. The rows stay in the database for later calls on the same object.
    EXPECT_TRUE(conn_.exec(setup)) << setup;
    sqlite3_session* raw = nullptr;
    EXPECT_EQ(sqlite3session_create(conn_.handle(), "main", &raw), SQLITE_OK);
    // Takes over the raw handle and deletes the session on return, which must happen while the
    // connection is still open.
    sqlite::Session session(raw);
    // A null table name attaches every table, so the recorded SQL may touch whichever it likes.
    EXPECT_EQ(sqlite3session_attach(raw, nullptr), SQLITE_OK);
    EXPECT_TRUE(conn_.exec(sql)) << sql;
    changeset::Buffer buffer;
    EXPECT_EQ(sqlite3session_changeset(raw, buffer.size_out(), buffer.data_out()), SQLITE_OK);
    const auto view = buffer.view();
    // The view points into memory that the buffer releases on return, so the bytes are copied out
    // first.
    return Bytes(view.begin(), view.end());
  }

 private:
  sqlite::Connection conn_;
};

// Inserts cell E10, which conflicts with nothing in these tests. Recorded ahead of a contested
// change, it shows whether an apply was kept as a whole or taken back as a whole.
constexpr std::string_view kHarmless =
    "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 9, 4, 'ok');";

TEST_F(StorePatch, ApplyAnswersEachConflictByThePolicyTable) {
  struct Kind {
    const char* name;
    const char* scratch_setup;
    const char* recorded;  // after kHarmless
    const char* target_setup;
    std::uint32_t row, col;  // the contested cell
    const char* untouched;   // its raw text when the change is omitted or aborted
    const char* replaced;    // its raw text under REPLACE, when the table says REPLACE
    const char* sheet = "Sheet1";
  };
  // Each row forces one kind. DATA: the patch expects "a" but the workbook holds "z". NOTFOUND:
  // the row to delete is absent. CONFLICT: the key to insert is already there. CONSTRAINT: raw is
  // NULL. FOREIGN_KEY: the sheet Ghost does not exist.
  const Kind kinds[] = {
      {"DATA", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'a');",
       "UPDATE cell SET raw = 'x' WHERE row = 0 AND col = 0;",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'z');", 0, 0, "z",
       "x"},
      {"NOTFOUND", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 1, 'b');",
       "DELETE FROM cell WHERE row = 0 AND col = 1;", "", 0, 1, "<none>", nullptr},
      {"CONFLICT", "",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 2, 'new');",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 2, 'mine');", 0, 2,
       "mine", "new"},
      {"CONSTRAINT", "",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 3, NULL);", "", 0, 3,
       "<none>", nullptr},
      {"FOREIGN_KEY", "",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Ghost', 0, 0, 'orphan');", "", 0, 0,
       "<none>", nullptr, "Ghost"},
  };
  const std::pair<ConflictPolicy, const char*> policies[] = {{ConflictPolicy::Omit, "OMIT"},
                                                             {ConflictPolicy::Replace, "REPLACE"},
                                                             {ConflictPolicy::Abort, "ABORT"}};

  // The changeset is recorded once per kind, then applied to a fresh workbook under each policy,
  // so no outcome depends on an earlier one.
  for (const Kind& kind : kinds) {
    Scratch scratch;
    const store::changeset::Bytes bytes =
        scratch.record(kind.scratch_setup, std::string(kHarmless) + kind.recorded);
    for (const auto& [policy, policy_name] : policies) {
      SCOPED_TRACE(std::string(kind.name) + " under " + policy_name);
      Store store = memory();
      exec(store, kind.target_setup);
      Log log;
      auto applied = store.apply_changeset(bytes, policy, log.get());

      const bool fk = std::string_view(kind.name) == "FOREIGN_KEY";
      // SQLite accepts REPLACE only for DATA and CONFLICT. For the other kinds the Replace policy
      // has to fall back to omitting the change, which a null replaced text stands for.
      const bool replaces = policy == ConflictPolicy::Replace && kind.replaced != nullptr;
      // A broken foreign key aborts under every policy. SQLite reports it once at the end of the
      // apply, and answering OMIT there would keep the changes, orphan included.
      const char* answer = fk || policy == ConflictPolicy::Abort ? "ABORT"
                           : replaces                            ? "REPLACE"
                                                                 : "OMIT";
      // The line names the cell, or for a broken key what the workbook lacks.
      const std::string subject =
          fk ? fmt::format("sheet: CONFLICT ({}) \u2192 {} (missing Ghost)", kind.name, answer)
             : fmt::format("cell: CONFLICT ({}) \u2192 {} (Sheet1!{}{})", kind.name, answer,
                           static_cast<char>('A' + kind.col), kind.row + 1);
      EXPECT_EQ(log.text(), subject + "\n");
      EXPECT_TRUE(store.dirty());
      if (std::string_view(answer) == "ABORT") {
        ASSERT_FALSE(applied);
        EXPECT_TRUE(applied.error().is<StoreError::Sqlite>());
        EXPECT_NE(
            applied.error().message().find(fmt::format("aborted at a {} conflict", kind.name)),
            std::string::npos)
            << applied.error().message();
        // The harmless insert had no conflict of its own, so its absence shows that an abort
        // undoes the entire apply and not just the contested change.
        EXPECT_EQ(raw_at(store, 9, 4), "<none>");  // nothing of the apply remains
      } else {
        ASSERT_TRUE(applied) << applied.error().message();
        // Omitted and replaced changes both count as one conflict, and the harmless insert adds
        // none.
        EXPECT_EQ(*applied, 1u);
        EXPECT_EQ(raw_at(store, 9, 4), "ok");
      }
      EXPECT_EQ(raw_at(store, kind.row, kind.col, kind.sheet),
                replaces ? kind.replaced : kind.untouched);
    }
  }
}

TEST_F(StorePatch, ApplyCountsEveryReportedConflict) {
  Scratch scratch;
  // Both rows exist only in the scratch database, so each recorded deletion misses its row in the
  // workbook and is reported separately.
  const store::changeset::Bytes bytes = scratch.record(
      "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 1, 1, 'b'), ('Sheet1', 2, "
      "2, 'c');",
      "DELETE FROM cell;");
  Store store = memory();
  Log log;
  auto applied = store.apply_changeset(bytes, ConflictPolicy::Omit, log.get());
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, 2u);
  EXPECT_EQ(log.text(),
            "cell: CONFLICT (NOTFOUND) \u2192 OMIT (Sheet1!B2)\n"
            "cell: CONFLICT (NOTFOUND) \u2192 OMIT (Sheet1!C3)\n");
}

TEST_F(StorePatch, ApplyRefusesBytesThatAreMalformedOrDoNotFitTheWorkbook) {
  Scratch scratch;
  // The first insert would fit the workbook and the second names a table it does not have. Should
  // the check come too late, the sheet New would be left behind, which the count at the end of the
  // loop would show.
  const store::changeset::Bytes misfit = scratch.record(
      "", "INSERT INTO sheet (name) VALUES ('New'); INSERT INTO narrow VALUES ('New', 0, 0);");
  struct Case {
    const char* name;
    store::changeset::Bytes bytes;
    int code;
    const char* text;
  };
  // The truncated bytes also name the narrow table, yet the expected code is SQLITE_CORRUPT and
  // not SQLITE_SCHEMA: the form of the bytes is checked before their fit with the workbook.
  const Case cases[] = {
      {"a lone T", store::changeset::Bytes{'T'}, SQLITE_CORRUPT,
       "malformed changeset: table header cut short"},
      {"a table the workbook lacks", misfit, SQLITE_SCHEMA, "\"narrow\", which the workbook lacks"},
      {"cut inside a record", Bytes(misfit.begin(), misfit.end() - 3), SQLITE_CORRUPT,
       "malformed changeset"},
  };
  for (const Case& c : cases) {
    Store store = memory();
    Log log;
    auto applied = store.apply_changeset(c.bytes, ConflictPolicy::Omit, log.get());
    ASSERT_FALSE(applied) << c.name;
    const auto* error = applied.error().get_if<StoreError::Sqlite>();
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(error->error.code, c.code) << c.name;
    EXPECT_NE(error->error.message.find(c.text), std::string::npos)
        << c.name << ": " << error->error.message;
    // An empty log means the bytes were turned down before any conflict could be answered.
    EXPECT_EQ(log.text(), "") << c.name;
    EXPECT_EQ(query_text(store, "SELECT count(*) FROM sheet"), "1") << c.name;
  }
}

TEST_F(StorePatch, ApplyIsNeverRecordedAndLeavesTheRecordingAsItWas) {
  Scratch scratch;
  const store::changeset::Bytes bytes = scratch.record("", kHarmless);
  Store store = memory();
  for (bool paused : {false, true}) {
    ASSERT_TRUE(store.patch_open(file("rec.kpatch").string()));
    if (paused) store.patch_pause();
    Log log;
    ASSERT_TRUE(store.apply_changeset(bytes, ConflictPolicy::Replace, log.get()));
    EXPECT_EQ(store.patch_status(), (PatchStatus{file("rec.kpatch").string(), paused}));
    store.patch_resume();
    // With the recording running again the save is still empty, so the applied cell was kept out
    // whether or not the recording was paused at the time.
    EXPECT_TRUE(save(store).empty());
    // Recording goes on afterwards.
    exec(store, "UPDATE cell SET raw = 'after'");
    // The old value is "ok", the text the patch brought in: later edits are recorded against the
    // workbook as the apply left it.
    EXPECT_EQ(render(save(store)), std::vector<std::string>{"Sheet1!E10: \"ok\" \u2192 \"after\""});
    store.patch_close();
    // Removes the applied cell so that the second round starts like the first. It comes after
    // patch_close and so belongs to no recording.
    exec(store, "DELETE FROM cell");
  }
}

TEST_F(StorePatch, InvertRevertsAnUndoGroupOverTwoSheetsAndItsRedo) {
  Store store = memory();
  ASSERT_TRUE(store.add_sheet("Sheet2"));
  auto put = [&](std::string_view sheet, const std::vector<CellChange>& changes) {
    ASSERT_TRUE(store.apply(sheet, changes));
  };
  put("Sheet1", {{0, 0, "1", std::nullopt}, {0, 1, "=A1*2", std::nullopt}});
  put("Sheet2", {{0, 0, "10", std::string(R"({"b":true})")}, {1, 0, "=A1+1", std::nullopt}});
  ASSERT_TRUE(store.commit());
  const auto before = contents(store);

  ASSERT_TRUE(store.patch_open(file("two.kpatch").string()));
  // One action over both sheets, as the editor records it, then undone and
  // redone inside the recording, and a last plain edit on each sheet.
  const std::vector<UndoOp> steps = {store.snapshot_cell("Sheet1", 0, 0).value(),
                                     store.snapshot_cell("Sheet2", 0, 0).value(),
                                     store.snapshot_cell("Sheet2", 4, 4).value()};
  ASSERT_TRUE(store.record_undo_group(steps));
  put("Sheet1", {{0, 0, "5", std::nullopt}});
  put("Sheet2", {{0, 0, "20", std::string("null")}, {4, 4, "x", std::nullopt}});
  auto undone = store.pop_undo();
  // The outer test is for an error, the inner one for an empty undo stack. The popped group is
  // what apply_redo takes to repeat the edits.
  ASSERT_TRUE(undone && *undone);
  ASSERT_TRUE(store.apply_redo(**undone));
  put("Sheet1", {{3, 3, "later", std::nullopt}});
  put("Sheet2", {{0, 0, "30", std::nullopt}});
  ASSERT_NE(contents(store), before);
  // A2 of Sheet2 holds =A1+1 and A1 was last set to 30, so the dependents were up to date before
  // the inversion.
  EXPECT_EQ(query_text(store, "SELECT computed FROM cell WHERE sheet_name = 'Sheet2' AND row = 1"),
            "31");

  ASSERT_TRUE(store.patch_invert());
  EXPECT_EQ(contents(store), before);
  EXPECT_TRUE(save(store).empty());

  // The restarted recording takes the next group over both sheets and
  // reverts it again.
  auto undo_again = store.pop_undo();
  ASSERT_TRUE(undo_again) << undo_again.error().message();
  // The undo just popped changed cells on both sheets inside the restarted recording. Reverting it
  // must lead to the same starting contents as the first inversion.
  ASSERT_TRUE(store.patch_invert());
  EXPECT_EQ(contents(store), before);
}

/// Every row of the four patch tables with each text in hexadecimal, so
/// that a changed byte shows and no text function reads the bytes.
std::vector<std::string> exact_contents(Store& store) {
  std::vector<std::string> rows;
  for (const char* sql : {
           "SELECT hex(name) || '|' || sort_order || '|' || coalesce(hex(color), '-') FROM sheet "
           "ORDER BY 1",
           "SELECT hex(sheet_name) || '|' || col || '|' || coalesce(width, '-') FROM column_meta "
           "ORDER BY 1",
           "SELECT hex(sheet_name) || '|' || row || '|' || col || '|' || hex(raw) || '|' || "
           "coalesce(hex(computed), '-') FROM cell ORDER BY 1",
           "SELECT hex(sheet_name) || '|' || row || '|' || col || '|' || hex(format_json) FROM "
           "cell_format ORDER BY 1",
       }) {
    auto stmt = conn_of(store).prepare(sql);
    EXPECT_TRUE(stmt);
    while (*stmt->step()) rows.push_back(stmt->column_text(0));
  }
  return rows;
}

TEST_F(StorePatch, TextsThatAreNotUtf8KeepEveryByteThroughRecordApplyAndInvert) {
  const auto& texts = testing_support::byte_texts();
  // Puts the raw bytes inside a JSON string, so the format column carries the same odd texts as
  // the raw column.
  auto format_of = [](const std::string& bytes) { return "{\"d\":\"" + bytes + "\"}"; };
  // Two workbooks alike: a sheet whose name is not UTF-8, and one formatted
  // cell per text.
  auto seeded = [&] {
    Store store = memory();
    // The byte 0xFF does not occur in UTF-8, so this name tests the key columns, which decide
    // whether a change finds its row at all.
    EXPECT_TRUE(store.add_sheet("S\xff"));
    for (std::uint32_t r = 0; r < texts.size(); ++r) {
      set(store, r, 0, texts[r].bytes, format_of(texts[r].bytes));
    }
    EXPECT_TRUE(store.commit());
    return store;
  };
  Store store = seeded();
  Store copy = seeded();
  const auto before = exact_contents(store);
  ASSERT_EQ(exact_contents(copy), before);

  ASSERT_TRUE(store.patch_open(file("bytes.kpatch").string()));
  // Each existing cell gets a stray continuation byte in front of its text and a further invalid
  // byte in its format, giving updates of odd old values to odd new ones. Column 1 takes the plain
  // texts as inserts.
  for (std::uint32_t r = 0; r < texts.size(); ++r) {
    set(store, r, 0, "\x80" + texts[r].bytes, format_of(texts[r].bytes + "\xfe"));
    set(store, r, 1, texts[r].bytes);
  }
  // The text is an overlong encoding of "/", and the sheet added below has an encoded surrogate in
  // its name. Both have the shape of UTF-8 sequences but are invalid, so a conversion on the way
  // would alter or replace them.
  const CellChange on_odd_sheet{2, 2, "\xc0\xaf", format_of("\xff")};
  ASSERT_TRUE(store.apply("S\xff", std::span(&on_odd_sheet, 1)));
  ASSERT_TRUE(store.add_sheet("T\xed\xa0\x80"));
  const store::changeset::Bytes patch = save(store);
  const auto after = exact_contents(store);
  ASSERT_NE(after, before);

  Log log;
  // Abort makes the test strict: the old texts in the patch must match the copy's byte for byte,
  // or the change would be a DATA conflict and the apply would fail.
  auto applied = copy.apply_changeset(patch, ConflictPolicy::Abort, log.get());
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, 0u) << log.text();
  EXPECT_EQ(exact_contents(copy), after);

  ASSERT_TRUE(store.patch_invert());
  EXPECT_EQ(exact_contents(store), before);
}

/// A workbook file with a formatted cell on Sheet1 and a second sheet with
/// cells, a format and a width; closed, so it can be copied.
fs::path seeded_workbook(const fs::path& path) {
  auto store = Store::open(path.string());
  EXPECT_TRUE(store) << store.error().message();
  // The computed texts are written by hand because plain SQL does not run the recalculation.
  exec(*store, R"(
    INSERT INTO sheet (name) VALUES ('Sheet1'), ('Sheet2');
    INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES
      ('Sheet1', 0, 0, 'bold', 'bold'), ('Sheet1', 1, 0, 'plain', 'plain'),
      ('Sheet2', 0, 0, 'x', 'x'), ('Sheet2', 3, 1, 'y', 'y');
    INSERT INTO cell_format VALUES ('Sheet1', 0, 0, '{"b":true}'), ('Sheet2', 3, 1, '{"i":true}');
    INSERT INTO column_meta VALUES ('Sheet2', 1, 20);
  )");
  EXPECT_TRUE(store->commit());
  return path;
}

TEST_F(StorePatch, CascadedDeletionsOfTheRecordingAreNotConflicts) {
  struct Case {
    const char* name;
    std::function<void(Store&)> edit;
  };
  // Deleting a parent row removes its children too, and the session records those deletions as
  // well. When applied, the parent's deletion cascades first and the children's then find no row,
  // which looks like NOTFOUND. In the last case the deletion carries the cell's text from before
  // the edit, "x", which is what the copy holds.
  const Case cases[] = {
      {"clear a formatted cell",
       [](Store& s) {
         const CellChange clear{0, 0, "", std::nullopt};
         ASSERT_TRUE(s.apply("Sheet1", std::span(&clear, 1)));
       }},
      {"delete a sheet", [](Store& s) { exec(s, "DELETE FROM sheet WHERE name = 'Sheet2'"); }},
      {"rename a sheet", [](Store& s) { ASSERT_TRUE(s.rename_sheet("Sheet2", "Renamed")); }},
      {"edit, then delete the sheet",
       [](Store& s) {
         exec(s, "UPDATE cell SET raw = 'z' WHERE sheet_name = 'Sheet2' AND row = 0");
         exec(s, "DELETE FROM sheet WHERE name = 'Sheet2'");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is made before the edit, so it is the state the recorded patch starts from.
    const fs::path original = seeded_workbook(file("original.tabrin"));
    fs::copy_file(original, file("copy.tabrin"), fs::copy_options::overwrite_existing);
    std::vector<std::string> expected;
    {
      auto store = Store::open(original.string());
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->patch_open(file("change.kpatch").string()));
      c.edit(*store);
      ASSERT_TRUE(store->patch_save(PatchSaveMode::Keep));
      expected = contents(*store);
    }
    {
      auto copy = Store::open(file("copy.tabrin").string());
      ASSERT_TRUE(copy);
      Log log;
      // Under Abort a single cascaded deletion taken for a conflict would fail the apply, and the
      // empty log shows that none was even reported.
      auto applied = copy->apply_changeset(file_bytes(file("change.kpatch")), ConflictPolicy::Abort,
                                           log.get());
      ASSERT_TRUE(applied) << applied.error().message();
      EXPECT_EQ(*applied, 0u);
      EXPECT_EQ(log.text(), "");
      EXPECT_EQ(contents(*copy), expected);
    }
    // The next case seeds its workbook anew, and inserting Sheet1 into a leftover file would break
    // the primary key. The directory itself is made again because the fixture still uses it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

}  // namespace
}  // namespace tabrin::store

namespace tabrin::store {
namespace {

TEST_F(StorePatch, DiffFromGivesThePatchThatTurnsTheBaseIntoThisWorkbook) {
  const fs::path base_path = file("base.tabrin");
  const fs::path to_path = file("to.tabrin");
  // Both workbooks are built by the same steps in separate files, and the second then gets a
  // changed cell, a new formatted cell and a column width.
  for (const fs::path& path : {base_path, to_path}) {
    auto store = Store::open(path.string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->add_sheet("Sheet1"));
    set(*store, 0, 0, "1");
    set(*store, 1, 0, "kept");
    if (path == to_path) {
      set(*store, 0, 0, "2");
      set(*store, 2, 0, "new", "{\"bold\":true}");
      ASSERT_TRUE(store->set_column_width("Sheet1", 1, 20));
    }
    ASSERT_TRUE(store->commit());
  }
  // Declared outside the block so that the bytes outlive the store they came from, which is closed
  // before the base is opened for the apply.
  store::changeset::Bytes patch;
  {
    auto to = Store::open(to_path.string());
    ASSERT_TRUE(to);
    auto diff = to->diff_from(base_path.string());
    ASSERT_TRUE(diff) << diff.error().message;
    EXPECT_TRUE(diff->failed_tables.empty());
    patch = diff->bytes;
    // The cell at row 1 holds "kept" on both sides and is left out. The changed cell is an update
    // and not a deletion with an insert, because rows are matched by primary key.
    EXPECT_EQ(testing_support::recorded_cells(patch),
              (std::vector<std::string>{"INSERT 2,0", "UPDATE 0,0"}));
    // Comparing does not change the workbook compared.
    EXPECT_FALSE(to->dirty());
  }
  auto base = Store::open(base_path.string());
  ASSERT_TRUE(base);
  // The conflict log is optional and is left out here. With Abort the patch has to fit the base
  // exactly.
  auto conflicts = base->apply_changeset(patch, ConflictPolicy::Abort);
  ASSERT_TRUE(conflicts) << conflicts.error().message();
  EXPECT_EQ(*conflicts, 0u);
  auto width = base->load_columns("Sheet1");
  ASSERT_TRUE(width);
  // The width lives in a table of its own, so this shows that the comparison covers more than
  // cells.
  EXPECT_EQ(*width, (std::vector<ColumnWidth>{{1, 20}}));
  EXPECT_EQ(raw_at(*base, 0, 0), "2");
  EXPECT_EQ(raw_at(*base, 2, 0), "new");
}

TEST_F(StorePatch, DiffFromAnIdenticalWorkbookIsEmptyAndAFailedAttachNamesItsStep) {
  const fs::path path = file("book.tabrin");
  {
    auto store = Store::open(path.string());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add_sheet("Sheet1"));
    ASSERT_TRUE(store->commit());
  }
  // The store was closed at the end of the block, so the copy is taken from a finished file.
  fs::copy_file(path, file("copy.tabrin"));
  auto store = Store::open(path.string());
  ASSERT_TRUE(store);
  auto same = store->diff_from(file("copy.tabrin").string());
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_TRUE(same->bytes.empty());
  auto other = Store::open(path.string() + "x");
  ASSERT_TRUE(other);
  // The directory does not exist, so SQLite can neither open nor create the base file. The error
  // names the attach step, which tells this apart from a comparison that failed later.
  auto unreadable = other->diff_from((dir_ / "no-such-dir" / "base.tabrin").string());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().step, DiffError::Step::Attach);
  EXPECT_NE(unreadable.error().message.find("unable to open database"), std::string::npos)
      << unreadable.error().message;
}

}  // namespace
}  // namespace tabrin::store
