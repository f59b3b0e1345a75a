// The patch tools, run in-process through patch_cli::dispatch on temporary
// workbooks and patch files: their result, conflict and failure lines and
// exit statuses; the rendering of every line form; the value texts; and the
// command-line definition of the `patch` sub-command.
#include "cli/patch_cli.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>

#include "store/changeset.hpp"
#include "store/patch.hpp"
#include "store/patch_render.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

namespace tabrin::cli {
namespace {

namespace fs = std::filesystem;
using store::changeset::Bytes;

// The tool has just written through this same handle, so the position is at the end: flush pushes
// out what is buffered and rewind goes back to the start. Chunks are appended by the count read,
// so a zero byte in the output is kept rather than ending the string.
std::string read_stream(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string out;
  char chunk[512];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, n);
  return out;
}

/// One run of a tool with its standard output and error captured.
struct ToolRun {
  // Starts at a value that is neither 0 nor 1, the two statuses these tests expect, so a result
  // that was not filled in cannot pass for either.
  int status = -1;
  std::string out;
  std::string err;
};

// Hands `dispatch` two temporary files in place of the process's own streams, so the two outputs
// can be compared separately and exactly. Both are read before they are closed, because a
// `tmpfile` is deleted on close.
ToolRun run(const PatchOp::Variant& op) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ToolRun result;
  result.status = patch_cli::dispatch(PatchOp{op}, out, err);
  result.out = read_stream(out);
  result.err = read_stream(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

// Runs plain SQL on the store's own connection, for rows and columns that `set` does not reach.
// The ASSERT needs a void function and leaves only this helper: the calling test goes on after a
// failure.
void exec(store::Store& store, std::string_view sql) {
  auto done = conn_of(store).exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// Returns the rendered lines, each with its newline. EXPECT is used because ASSERT cannot stand in
// a function that returns a value; after a failure the caller still gets whatever `text` holds,
// usually failing its own comparison as well.
std::string rendered(std::span<const std::uint8_t> bytes) {
  std::string text;
  auto done = store::patch::render_changeset(bytes, text);
  EXPECT_TRUE(done) << done.error().message();
  return text;
}

/// Records `sql` (after an unrecorded `setup`) on a plain connection: any
/// table shape, any value, as a foreign program could write it.
store::changeset::Bytes foreign(std::string_view schema, std::string_view setup,
                                std::string_view sql) {
  // A private in-memory database, so each call starts without tables and nothing is left behind on
  // disk.
  auto conn =
      store::sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->exec(schema)) << schema;
  EXPECT_TRUE(conn->exec(setup)) << setup;
  sqlite3_session* raw = nullptr;
  EXPECT_EQ(sqlite3session_create(conn->handle(), "main", &raw), SQLITE_OK);
  // Declared after `conn`, so it is destroyed before it: SQLite requires a session to be deleted
  // before its connection is closed.
  store::sqlite::Session session(raw);
  // A null table name attaches every table. This comes after `schema` and `setup` have run, so the
  // rows of `setup` are the starting state and only the effect of `sql` is recorded.
  EXPECT_EQ(sqlite3session_attach(raw, nullptr), SQLITE_OK);
  EXPECT_TRUE(conn->exec(sql)) << sql;
  store::changeset::Buffer buffer;
  EXPECT_EQ(sqlite3session_changeset(raw, buffer.size_out(), buffer.data_out()), SQLITE_OK);
  // The bytes are copied out because `buffer` ends with this function and a view into it would
  // dangle.
  const auto view = buffer.view();
  return Bytes(view.begin(), view.end());
}

// The columns have no declared type apart from the id of `things`, so SQLite converts nothing: a
// row number can be the text 'x' and 7.0 stays a real. Every table has a PRIMARY KEY because a
// session records nothing for a table without one. The workbook tables keep the column counts the
// renderer demands, 7 for `cell` and 5 for `sheet`, while `things` is a table the workbook lacks.
constexpr std::string_view kLooseTables = R"(
  CREATE TABLE sheet (name PRIMARY KEY, sort_order, color, created_at, updated_at);
  CREATE TABLE cell (sheet_name, row, col, raw, computed, owner_row, owner_col,
    PRIMARY KEY (sheet_name, row, col));
  CREATE TABLE cell_format (sheet_name, row, col, format_json, PRIMARY KEY (sheet_name, row, col));
  CREATE TABLE column_meta (sheet_name, col, width, PRIMARY KEY (sheet_name, col));
  CREATE TABLE things (id INTEGER PRIMARY KEY, v);
)";

/// A cell UPDATE of column 3 with only one side present, which SQLite's own
/// writer never produces.
store::changeset::Bytes one_sided_update(bool old_side) {
  Bytes b = {'T', 7, 1, 2, 3, 0, 0, 0, 0, 'c', 'e', 'l', 'l', 0, SQLITE_UPDATE, 0};
  const Bytes key = {3, 6, 'S', 'h', 'e', 'e', 't', '1', 1, 0, 0, 0, 0,
                     0, 0, 0,   2,   1,   0,   0,   0,   0, 0, 0, 0, 0};
  // The same value bytes go either before or after the run of six zeros below, and a single 0
  // takes the other place. Both forms thus share header and key, and differ only in the side that
  // is present.
  const Bytes value = {3, 1, 'v'};
  b.insert(b.end(), key.begin(), key.end());
  if (old_side) {
    b.insert(b.end(), value.begin(), value.end());
  } else {
    b.push_back(0);
  }
  b.insert(b.end(), {0, 0, 0, 0, 0, 0});
  if (old_side) {
    b.push_back(0);
  } else {
    b.insert(b.end(), value.begin(), value.end());
  }
  b.insert(b.end(), {0, 0, 0});
  return b;
}

/// A width UPDATE with only the new width, which SQLite's own writer never
/// produces: a change the width line has no form for.
store::changeset::Bytes one_sided_width_update() {
  Bytes b = {'T', 3,   1,   2,   0,   'c', 'o', 'l',           'u', 'm',
             'n', '_', 'm', 'e', 't', 'a', 0,   SQLITE_UPDATE, 0};
  const Bytes old_record = {3, 6, 'S', 'h', 'e', 'e', 't', '1', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const Bytes new_record = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 30};
  b.insert(b.end(), old_record.begin(), old_record.end());
  b.insert(b.end(), new_record.begin(), new_record.end());
  return b;
}

// Each case changes one row of a real workbook store and expects exactly one line. Stored rows and
// columns count from zero: row 2, column 1 is B3, and row 9, column 26 is AA10, since Z is column
// 25.
TEST(PatchRender, EveryLineFormOfTheWorkbookTables) {
  struct Case {
    // Runs before the session is created, so its rows are what the change starts from and give no
    // line of their own.
    const char* setup;
    const char* recorded;
    // The expected line without its newline, which the comparison in the loop adds.
    const char* line;
  };
  // The line form follows what the change holds: an insert shows `+`, a delete `-`, and an update
  // of the raw text both sides around the arrow. An update that leaves the raw text alone, such as
  // one of `computed`, has no two sides to show and ends as `(UPDATE)`. Quotes within a value are
  // escaped, which is why the format cases carry so many backslashes.
  const Case cases[] = {
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 2, 1, '42')",
       "Sheet1!B3: + \"42\""},
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 2, 1, '42')",
       "UPDATE cell SET raw = '43'", "Sheet1!B3: \"42\" \u2192 \"43\""},
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 2, 1, '43')",
       "DELETE FROM cell", "Sheet1!B3: - \"43\""},
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 2, 1, '43')",
       "UPDATE cell SET computed = '43'", "Sheet1!B3: (UPDATE)"},
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 2, 1, '43')",
       "INSERT INTO cell_format VALUES ('Sheet1', 2, 1, '{\"b\":true}')",
       "Sheet1!B3 [format]: + \"{\\\"b\\\":true}\""},
      {"INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 2, 1, '43');"
       "INSERT INTO cell_format VALUES ('Sheet1', 2, 1, '{\"b\":true}')",
       "UPDATE cell_format SET format_json = '{}'",
       "Sheet1!B3 [format]: \"{\\\"b\\\":true}\" \u2192 \"{}\""},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 9, 26, 'x')",
       "Sheet1!AA10: + \"x\""},
      {"INSERT INTO column_meta VALUES ('Sheet1', 2, 12)", "UPDATE column_meta SET width = 20",
       "Sheet1!C [width]: 12 \u2192 20"},
      {"", "INSERT INTO column_meta VALUES ('Sheet1', 3, 20)", "Sheet1!D [width]: + 20"},
      {"INSERT INTO column_meta VALUES ('Sheet1', 3, 20)", "DELETE FROM column_meta",
       "Sheet1!D [width]: - 20"},
      {"INSERT INTO column_meta VALUES ('Sheet1', 2, 12)", "UPDATE column_meta SET width = NULL",
       "Sheet1!C [width]: 12 \u2192 NULL"},
      {"", "INSERT INTO sheet (name) VALUES ('Data')", "INSERT sheet: Data"},
      {"INSERT INTO sheet (name) VALUES ('Data')", "DELETE FROM sheet WHERE name = 'Data'",
       "DELETE sheet: Data"},
      {"", "UPDATE sheet SET color = 'red'", "UPDATE sheet: Sheet1"},
      {"", "INSERT INTO undo_entry (group_id, kind, payload) VALUES (1, 'cell', '{}')",
       "INSERT undo_entry"},
  };
  for (const Case& c : cases) {
    // A fresh store for each case, because several of the statements have no WHERE and would touch
    // rows left by an earlier case.
    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store);
    // The color case updates this very row, hence `UPDATE sheet: Sheet1`. For the same reason the
    // sheet DELETE names 'Data': without the WHERE it would take Sheet1 too and give a second
    // line.
    exec(*store, "INSERT INTO sheet (name) VALUES ('Sheet1');");
    exec(*store, c.setup);
    // Record every table here, undo_entry included, as a foreign program might.
    sqlite3_session* raw = nullptr;
    // The session sits on the store's own connection, since a session sees only changes made
    // through the connection it was created on; `exec` below uses that same one.
    ASSERT_EQ(sqlite3session_create(store::conn_of(*store).handle(), "main", &raw), SQLITE_OK);
    store::sqlite::Session session(raw);
    ASSERT_EQ(sqlite3session_attach(raw, nullptr), SQLITE_OK);
    exec(*store, c.recorded);
    store::changeset::Buffer buffer;
    ASSERT_EQ(sqlite3session_changeset(raw, buffer.size_out(), buffer.data_out()), SQLITE_OK);
    // The whole text is compared, not searched, so a change to any further row would fail the case
    // by adding a line.
    EXPECT_EQ(rendered(buffer.view()), std::string(c.line) + "\n") << c.recorded;
  }
}

// Values and tables a workbook would not normally hold, recorded through `foreign`. The point is
// that odd data still gives a line instead of an error, as long as the column counts fit.
TEST(PatchRender, ForeignValuesAndShapes) {
  struct Case {
    const char* setup;
    const char* recorded;
    const char* line;
  };
  const Case cases[] = {
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 'x', 0, 'v')",
       "Sheet1!?: + \"v\""},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, -1, 'v')",
       "Sheet1!?: + \"v\""},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, x'010203')",
       "Sheet1!A1: + <blob 3B>"},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, NULL)",
       "Sheet1!A1: + NULL"},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 2.5)",
       "Sheet1!A1: + 2.5"},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 7.0)",
       "Sheet1!A1: + 7"},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 7)",
       "Sheet1!A1: + 7"},
      {"",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'a' || char(10) || "
       "'b')",
       "Sheet1!A1: + \"a\\nb\""},
      {"", "INSERT INTO cell (sheet_name, row, col, raw) VALUES (5, 0, 0, 'v')", "5!A1: + \"v\""},
      {"",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Evil' || char(27) || '[2J', 0, 0, "
       "'v')",
       "Evil\\u{1b}[2J!A1: + \"v\""},
      {"", "INSERT INTO cell_format VALUES (1.5, 1, 1, 'f')", "1.5!B2 [format]: + \"f\""},
      {"", "INSERT INTO sheet (name) VALUES (12)", "INSERT sheet: 12"},
      {"", "INSERT INTO column_meta VALUES ('Sheet1', 'x', 20)", "Sheet1!A [width]: + 20"},
      {"", "INSERT INTO things (v) VALUES ('x')", "INSERT things"},
  };
  for (const Case& c : cases) {
    // `foreign` returns a temporary vector, and `rendered` takes only a span over it. That holds
    // because the temporary lives until the end of the full expression.
    EXPECT_EQ(rendered(foreign(kLooseTables, c.setup, c.recorded)), std::string(c.line) + "\n")
        << c.recorded;
  }
  // SQLite's iterator drops an old value whose new side is undefined, so
  // the old-only form shows as a change of nothing.
  EXPECT_EQ(rendered(one_sided_update(true)), "Sheet1!A3: (UPDATE)\n");
  // With the old side missing, a cell line keeps its arrow and leaves the left of it blank. The
  // width line below has no such form and falls back to `(UPDATE)`.
  EXPECT_EQ(rendered(one_sided_update(false)), "Sheet1!A3: \u2192 \"v\"\n");
  EXPECT_EQ(rendered(one_sided_width_update()), "Sheet1!B [width]: (UPDATE)\n");
  // No bytes at all is a valid changeset without changes: no text and no error.
  EXPECT_EQ(rendered({}), "");
}

// A known table name with another number of columns is refused, whether it has too few (2 for
// `cell`) or too many (8). Names are matched with their case: `Cell` with two columns at the end
// renders as an unknown table, where `cell` with two is an error.
TEST(PatchRender, AWorkbookTableOfAnotherShapeIsMalformed) {
  struct Case {
    const char* schema;
    const char* recorded;
    // The message without the `sqlite error: ` prefix, which all cases share and the comparison
    // adds.
    const char* message;
  };
  const Case cases[] = {
      {"CREATE TABLE cell (sheet_name, row, PRIMARY KEY (sheet_name, row));",
       "INSERT INTO cell VALUES (1, 2)",
       "the patch has 2 columns for table \"cell\", the workbook 7"},
      {"CREATE TABLE cell (sheet_name, row, col, raw, computed, owner_row, owner_col, extra, "
       "PRIMARY KEY (sheet_name, row, col));",
       "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 0, 0, 'v')",
       "the patch has 8 columns for table \"cell\", the workbook 7"},
      {"CREATE TABLE column_meta (sheet_name, col, width, extra, PRIMARY KEY (sheet_name, col));",
       "INSERT INTO column_meta VALUES ('Sheet1', 1, 20, 0)",
       "the patch has 4 columns for table \"column_meta\", the workbook 3"},
      {"CREATE TABLE sheet (name PRIMARY KEY);", "INSERT INTO sheet VALUES ('Data')",
       "the patch has 1 columns for table \"sheet\", the workbook 5"},
      {"CREATE TABLE cell_format (sheet_name, row, col, PRIMARY KEY (sheet_name, row, col));",
       "INSERT INTO cell_format VALUES ('Sheet1', 0, 0)",
       "the patch has 3 columns for table \"cell_format\", the workbook 4"},
      {"CREATE TABLE undo_entry (id INTEGER PRIMARY KEY, v);",
       "INSERT INTO undo_entry VALUES (1, 'x')",
       "the patch has 2 columns for table \"undo_entry\", the workbook 4"},
      // A later table of the wrong shape refuses the lines before it too.
      {"CREATE TABLE things (id INTEGER PRIMARY KEY, v); CREATE TABLE meta (key PRIMARY KEY);",
       "INSERT INTO things (v) VALUES ('x'); INSERT INTO meta VALUES ('k')",
       "the patch has 1 columns for table \"meta\", the workbook 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    std::string text;
    // An empty `setup` is a valid statement list that does nothing. Each recorded statement
    // inserts into an empty table, so there is always a change to be judged by its table's shape.
    auto shown = store::patch::render_changeset(foreign(c.schema, "", c.recorded), text);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), std::string("sqlite error: ") + c.message);
    // Nothing may have been written when the shape is refused. The last case tests this: its
    // `things` row would render well on its own, so a check made table by table while printing
    // could leave that line behind.
    EXPECT_EQ(text, "");
  }
  // A table the workbook lacks has no shape to mistake: any width renders.
  EXPECT_EQ(rendered(foreign("CREATE TABLE Cell (a PRIMARY KEY, b);", "",
                             "INSERT INTO Cell VALUES (1, 2)")),
            "INSERT Cell\n");
}

TEST(PatchRender, FailuresAreErrorsAndWrittenLinesStay) {
  std::string text;
  // Ten bytes, ending inside a text value. The `byte 9` of the message counts from zero and is the
  // last byte, the 'a'.
  const store::changeset::Bytes cut = {'T', 1, 1, 't', 0, SQLITE_INSERT, 0, 3, 5, 'a'};
  auto malformed = store::patch::render_changeset(cut, text);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(),
            "sqlite error: malformed changeset: text or blob cut short at byte 9");

  // A stream opened for reading only makes every write fail, which gives a write error without
  // needing a full disk.
  std::FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  const store::changeset::Bytes bytes =
      foreign(kLooseTables, "", "INSERT INTO things (v) VALUES ('x')");
  // The overload that prints to a stream. The bytes themselves are sound, so the only thing that
  // can fail here is the writing.
  auto unwritable = store::patch::render_changeset(bytes, read_only);
  // Closed before the assertions, since a failing ASSERT returns from the test and would leak the
  // handle.
  std::fclose(read_only);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().is<store::StoreError::Io>()) << unwritable.error().debug();
}

// Tests the value texts directly, without a database in between, so infinities, extreme integers
// and embedded zero bytes can be given as they are.
TEST(PatchRender, ValueTexts) {
  using V = store::ValueDescription;
  struct Case {
    V value;
    const char* text;
  };
  // Reals print in full without an exponent, so 1.5e-7 is 0.00000015, and with enough digits to be
  // told apart: 0.1 + 0.2 is not 0.3. Text keeps visible characters such as é or an emoji, but
  // escapes those that cannot be seen alone, like a combining accent or a no-break space. The
  // zero-byte case passes its length, 8, or the string would end early. `bell` and `del` are two
  // literals because `\x07` would otherwise swallow the `de` as further hex digits.
  const Case cases[] = {
      {{V::Null{}}, "NULL"},
      {{V::Integer{-42}}, "-42"},
      {{V::Integer{std::numeric_limits<std::int64_t>::min()}}, "-9223372036854775808"},
      {{V::Real{2.5}}, "2.5"},
      {{V::Real{7.0}}, "7"},
      {{V::Real{1e21}}, "1000000000000000000000"},
      {{V::Real{1.5e-7}}, "0.00000015"},
      {{V::Real{0.1 + 0.2}}, "0.30000000000000004"},
      {{V::Real{-std::numeric_limits<double>::infinity()}}, "-inf"},
      {{V::Real{std::numeric_limits<double>::infinity()}}, "inf"},
      {{V::Text{"plain"}}, "\"plain\""},
      {{V::Text{"say \"hi\" \\ it's"}}, "\"say \\\"hi\\\" \\\\ it's\""},
      {{V::Text{std::string("t\tr\rn\nz\0", 8)}}, "\"t\\tr\\rn\\nz\\0\""},
      {{V::Text{"bell\x07"
                "del\x7F"}},
       "\"bell\\u{7}del\\u{7f}\""},
      {{V::Text{"e\xCC\x81"}}, "\"e\\u{301}\""},  // a combining acute
      {{V::Text{"zero\xE2\x80\x8Bwidth"}}, "\"zero\\u{200b}width\""},
      {{V::Text{"caf\xC3\xA9 \xF0\x9F\x98\x80"}}, "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {{V::Text{"nb\xC2\xA0sp"}}, "\"nb\\u{a0}sp\""},
      {{V::Blob{3}}, "<blob 3B>"},
      {{V::Blob{0}}, "<blob 0B>"},
  };
  // The expected side is a plain C string. This works for the zero-byte case too, as the output
  // holds a backslash and a `0`, not a real zero byte.
  for (const Case& c : cases) EXPECT_EQ(c.value.text(), c.text);
}

// Gives each test its own temporary directory and the helpers to build, edit and inspect workbooks
// in it. Each helper that opens a store closes it again before it returns, so the tools, `copy_of`
// and `bytes_of` work on a file nobody else holds open.
class PatchTools : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to write
  // under an empty path.
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory"; }

  // Only builds the path; nothing is created. Several tests use it to name files that must not
  // exist.
  std::string file(std::string_view name) const { return (dir_ / name).string(); }

  /// A workbook file: Sheet1 with A1 = 1 and B1 = A1+1, recalculated and saved.
  std::string base(std::string_view name = "base.tabrin") {
    const std::string path = file(name);
    auto store = store::Store::open(path);
    // googletest evaluates the streamed message only when the check fails, so `error()` is not
    // called on a store that opened.
    EXPECT_TRUE(store) << store.error().message();
    exec(*store, "INSERT INTO sheet (name) VALUES ('Sheet1')");
    const store::CellChange changes[] = {{0, 0, "1", {}}, {0, 1, "=A1+1", {}}};
    EXPECT_TRUE(store->apply("Sheet1", changes));
    // The tools and `copy_of` go by the path alone, so the content has to be in the file, not just
    // in this open store.
    EXPECT_TRUE(store->commit());
    return path;
  }

  // Copies the one file, not a `-wal` beside it, so the source has to be committed and closed
  // first. An existing copy is overwritten, which lets a test that loops over cases use the same
  // target name each time.
  std::string copy_of(const std::string& from, std::string_view name) {
    fs::copy_file(from, file(name), fs::copy_options::overwrite_existing);
    return file(name);
  }

  /// Records `edit` on the workbook into the patch file `patch`, saving the
  /// edit into the workbook as well.
  std::string record(const std::string& workbook, std::string_view patch,
                     const std::function<void(store::Store&)>& edit) {
    auto store = store::Store::open(workbook);
    EXPECT_TRUE(store) << store.error().message();
    // Recording starts here, so `edit` has to come after it. What the workbook already held is not
    // part of the patch.
    EXPECT_TRUE(store->patch_open(file(patch)));
    edit(*store);
    // The workbook itself moves on with this call, so a second `record` on the same file starts
    // from the edited state. A test that needs the old state must call `copy_of` before it calls
    // `record`.
    EXPECT_TRUE(store->patch_save(store::PatchSaveMode::Commit));
    return file(patch);
  }

  // An edit through `apply` rather than plain SQL, always on Sheet1. An empty `raw` removes the
  // cell, which the deleted-formula case relies on.
  static void set(store::Store& store, std::uint32_t row, std::uint32_t col, std::string raw) {
    const store::CellChange change{row, col, std::move(raw), {}};
    ASSERT_TRUE(store.apply("Sheet1", std::span(&change, 1)));
  }

  static std::pair<std::string, std::string> cell(const std::string& workbook, std::uint32_t row,
                                                  std::uint32_t col) {
    auto store = store::Store::open(workbook);
    EXPECT_TRUE(store);
    auto snapshot = store->load_sheet("Sheet1");
    EXPECT_TRUE(snapshot);
    for (const store::StoredCell& c : snapshot->cells) {
      if (c.row == row && c.col == col)
        return {c.raw(), std::string(c.computed.text().value_or(""))};
    }
    return {"<none>", ""};
  }

  // The whole file as bytes, for checks that a refused or failed run did not alter a workbook at
  // all, not even where its cells read the same.
  static std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The stream is a temporary that is closed at the end of the statement, so the file is complete
  // when this returns. An existing file is emptied first.
  static void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testing_support::TempDir tmp_;
  // A reference into `tmp_`, so it must stay declared after it: members are initialized in the
  // order of their declaration.
  const fs::path& dir_ = tmp_.path();
};

// One patch applied three times to the same copy: first cleanly, then against a cell that already
// has the new value, then inverted.
TEST_F(PatchTools, ApplyRecalculatesCommitsAndCountsConflicts) {
  const std::string original = base();
  // Copied before the patch is recorded, because `record` saves the edit into `original` too. The
  // target thus still holds A1 = 1, the old value the patch expects.
  const std::string target = copy_of(original, "target.tabrin");
  const std::string patch =
      record(original, "five.kpatch", [](store::Store& s) { set(s, 0, 0, "5"); });

  ToolRun first = run(PatchOp::Apply{target, patch});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "applied " + patch + "\n");
  EXPECT_EQ(first.err, "");
  // The raw text comes from the patch, while B1 is not edited by it: `=A1+1` gives 6 only if the
  // tool recalculated after applying.
  EXPECT_EQ(cell(target, 0, 0).first, "5");
  EXPECT_EQ(cell(target, 0, 1).second, "6");  // recalculated and committed

  // Applying it again: the cell finds another old value; the sheet's update
  // stamp differing is no conflict.
  ToolRun again = run(PatchOp::Apply{target, patch});
  // An omitted conflict is reported and counted but is no failure, so the status stays 0.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "applied " + patch + " (1 conflict(s))\n");
  EXPECT_EQ(again.err, "cell: CONFLICT (DATA) \u2192 OMIT (Sheet1!A1)\n");

  // The third field asks for the inverse, 5 to 1. It meets no conflict because the first run left
  // 5 in A1 and the second changed nothing. B1 then comes back to 2.
  ToolRun undone = run(PatchOp::Apply{target, patch, true});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, "applied " + patch + "\n");
  EXPECT_EQ(cell(target, 0, 0).first, "1");
  EXPECT_EQ(cell(target, 0, 1).second, "2");
}

TEST_F(PatchTools, ApplyAbortsAtAConflictAndLeavesTheWorkbookUnchanged) {
  const std::string original = base();
  const std::string target = copy_of(original, "target.tabrin");
  const std::string patch =
      record(original, "p.kpatch", [](store::Store& s) { set(s, 0, 0, "5"); });
  {
    // The target now holds 9 where the patch expects 1. The block ends the store before the tool
    // opens the same file.
    auto store = store::Store::open(target);
    ASSERT_TRUE(store);
    set(*store, 0, 0, "9");
    ASSERT_TRUE(store->commit());
  }
  ToolRun r = run(PatchOp::Apply{target, patch, false, store::ConflictPolicy::Abort});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // `rfind(text, 0)` can only match at position 0, so this is a test of how the output starts. The
  // text after `sqlite error: ` is left open, and the line count below makes sure nothing else
  // follows the two lines.
  EXPECT_EQ(r.err.rfind("cell: CONFLICT (DATA) \u2192 ABORT (Sheet1!A1)\napply: sqlite error: ", 0),
            0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
  // Still the 9 from above: neither the patch's 5 nor the old 1.
  EXPECT_EQ(cell(target, 0, 0).first, "9");
}

TEST_F(PatchTools, ApplyTakesTheSheetStampOfTheDivergedCopyFromThePatch) {
  const std::string original = base();
  const std::string target = copy_of(original, "target.tabrin");
  const std::string patch =
      record(original, "p.kpatch", [](store::Store& s) { set(s, 0, 0, "5"); });
  // Reads the sheet's stamp with a direct query on a newly opened store. `step()` has to land on a
  // row before the column can be read, hence the double check.
  const auto stamp = [](const std::string& workbook) {
    auto store = store::Store::open(workbook);
    EXPECT_TRUE(store);
    auto stmt =
        store::conn_of(*store).prepare("SELECT updated_at FROM sheet WHERE name = 'Sheet1'");
    EXPECT_TRUE(stmt && *stmt->step());
    return stmt->column_text(0);
  };
  // A colleague's copy: edited elsewhere, so its stamp and one cell differ.
  {
    auto store = store::Store::open(target);
    ASSERT_TRUE(store);
    // Sets a fixed stamp far from the present one, so the old stamp in the patch cannot match it
    // by chance.
    exec(*store, "UPDATE sheet SET updated_at = '2001-02-03T04:05:06.000Z'");
    set(*store, 3, 3, "theirs");
    ASSERT_TRUE(store->commit());
  }
  // Abort is the strict choice here: if the differing stamp counted as a conflict, the whole run
  // would fail instead of adding one line.
  ToolRun aborting = run(PatchOp::Apply{target, patch, false, store::ConflictPolicy::Abort});
  EXPECT_EQ(aborting.status, 0) << aborting.err;
  EXPECT_EQ(aborting.out, "applied " + patch + "\n");
  EXPECT_EQ(aborting.err, "");
  EXPECT_EQ(cell(target, 0, 0).first, "5");
  // The colleague's cell D4 is not in the patch and has to survive it.
  EXPECT_EQ(cell(target, 3, 3).first, "theirs");
  // `record` saved its edit into `original`, so that file carries the stamp the patch leads to.
  // Equal stamps show that the target took the patch's value and did not keep 2001.
  EXPECT_EQ(stamp(target), stamp(original));

  // A real conflict beside a differing stamp counts once.
  const std::string other = copy_of(original, "other.tabrin");
  {
    auto store = store::Store::open(other);
    ASSERT_TRUE(store);
    exec(*store, "UPDATE sheet SET updated_at = '2001-02-03T04:05:06.000Z'");
    set(*store, 0, 0, "9");
    ASSERT_TRUE(store->commit());
  }
  // `original` went to A1 = 5 with the first patch, so this one changes 5 to 7. `other` was copied
  // at 5 and then set to 9, which makes A1 a true conflict next to the differing stamp.
  const std::string second =
      record(original, "q.kpatch", [](store::Store& s) { set(s, 0, 0, "7"); });
  ToolRun omitting = run(PatchOp::Apply{other, second});
  EXPECT_EQ(omitting.status, 0);
  // One, not two: the stamp is neither counted nor printed.
  EXPECT_EQ(omitting.out, "applied " + second + " (1 conflict(s))\n");
  EXPECT_EQ(omitting.err, "cell: CONFLICT (DATA) \u2192 OMIT (Sheet1!A1)\n");
}

TEST_F(PatchTools, WhatTheRecalculationWritesIsNoConflictForApplyOrInvert) {
  // The copy has A1 = 5 where the original had 1, so every formula over A1
  // computes another text there than in the patch.
  struct Case {
    const char* name;
    std::function<void(store::Store&)> edit;
    std::uint32_t row, col;                        // the cell the patch changes
    std::pair<const char*, const char*> applied;   // its raw and computed text then
    std::pair<const char*, const char*> inverted;  // and after the inverse
  };
  // The expected texts follow from A1 = 5 on the copy. `=A1*2` is recorded with 2 in mind but
  // gives 10 there, and `=A1+2` gives 7, where the original has 3. `=SEQUENCE(2)` in A3 needs A4
  // as well, which the copy fills with "blocks", so it shows `#SPILL!`.
  const Case cases[] = {
      {"a formula added",
       [](store::Store& s) { set(s, 0, 3, "=A1*2"); },
       0,
       3,
       {"=A1*2", "10"},
       {"<none>", ""}},
      {"a formula changed",
       [](store::Store& s) { set(s, 0, 1, "=A1+2"); },
       0,
       1,
       {"=A1+2", "7"},
       {"=A1+1", "6"}},
      {"a formula deleted",
       [](store::Store& s) { set(s, 0, 1, ""); },
       0,
       1,
       {"<none>", ""},
       {"=A1+1", "6"}},
      // Spilled in the original; blocked on the copy, so there it has no owner.
      {"a spill added",
       [](store::Store& s) { set(s, 2, 0, "=SEQUENCE(2)"); },
       2,
       0,
       {"=SEQUENCE(2)", "#SPILL!"},
       {"<none>", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new original for every case, named after it, because `record` changes the workbook it
    // works on. The target can keep one name, as `copy_of` overwrites it.
    const std::string original = base(fmt::format("{}.tabrin", c.name));
    const std::string target = copy_of(original, "target.tabrin");
    {
      // A1 = 5 makes the computed texts differ from the original's, and the text in A4 stands
      // where the spill would go.
      auto store = store::Store::open(target);
      ASSERT_TRUE(store);
      set(*store, 0, 0, "5");
      set(*store, 3, 0, "blocks");
      ASSERT_TRUE(store->commit());
    }
    const std::string patch = record(original, "p.kpatch", c.edit);

    const ToolRun applied = run(PatchOp::Apply{target, patch});
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.out, "applied " + patch + "\n");
    // Omit is the default policy, so the status alone would not show a conflict. An empty error
    // output and a plain `applied` line do.
    EXPECT_EQ(applied.err, "");
    EXPECT_EQ(cell(target, c.row, c.col), (std::pair<std::string, std::string>(c.applied)));

    // The inverse starts from the computed texts the patch recorded, while the copy holds those of
    // its own recalculation, such as 10 in place of 2. That difference must not count as a
    // conflict either.
    const ToolRun inverted = run(PatchOp::Apply{target, patch, true});
    EXPECT_EQ(inverted.status, 0);
    EXPECT_EQ(inverted.out, "applied " + patch + "\n");
    EXPECT_EQ(inverted.err, "");
    EXPECT_EQ(cell(target, c.row, c.col), (std::pair<std::string, std::string>(c.inverted)));
    // A1 is not part of the patch, so neither applying nor inverting may bring back the original's
    // 1.
    EXPECT_EQ(cell(target, 0, 0).first, "5");
  }
}

TEST_F(PatchTools, ApplyToAMissingFileCreatesTheWorkbook) {
  const std::string original = base();
  // The patch brings both the sheet and its cell, so it needs no row that a new workbook lacks.
  // The cell is inserted by plain SQL without a computed text.
  const std::string patch = record(original, "sheet.kpatch", [](store::Store& s) {
    exec(s, "INSERT INTO sheet (name) VALUES ('Data')");
    exec(s, "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Data', 0, 0, '=2*21')");
  });
  const std::string fresh = file("fresh.tabrin");
  ToolRun r = run(PatchOp::Apply{fresh, patch});
  EXPECT_EQ(r.status, 0) << r.err;
  auto store = store::Store::open(fresh);
  ASSERT_TRUE(store);
  // The value cannot come from the insert, which names only the raw formula. It shows that a sheet
  // arriving with the patch is recalculated as well.
  EXPECT_EQ(store->get_computed("Data", 0, 0), "42");
}

TEST_F(PatchTools, AFailedApplyRemovesTheWorkbookItCreated) {
  const std::string original = base();
  // A new cell of Sheet1, which a new workbook lacks.
  const std::string cells =
      record(original, "cells.kpatch", [](store::Store& s) { set(s, 5, 5, "new"); });
  // The link's target is relative and does not exist, so a workbook created through the link would
  // appear under the other name, in the same directory. The cleanup check below therefore looks
  // for `made-by-link.tabrin` as well.
  fs::create_symlink("made-by-link.tabrin", dir_ / "dangling.tabrin");
  struct Case {
    std::string db;
    std::string patch;
    store::ConflictPolicy policy;
    std::string err_start;
  };
  // Both policies are expected to fail here. The first two cases share a path, so the second only
  // starts from a missing file if the first run cleaned up after itself.
  const Case cases[] = {
      {file("fresh.tabrin"), cells, store::ConflictPolicy::Abort, "apply: "},
      {file("fresh.tabrin"), cells, store::ConflictPolicy::Omit, "apply: "},
      {file("dangling.tabrin"), cells, store::ConflictPolicy::Abort, "apply: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db + " " + c.patch);
    const ToolRun r = run(PatchOp::Apply{c.db, c.patch, false, c.policy});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // After any conflict lines, the one failure line.
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    // The search for `last` starts two characters from the end to skip the final newline. In
    // `ab\ncd\n`, six characters long, it starts at 4 and finds the newline at 2, so the last line
    // starts at 3. With one line only there is nothing to find, and the text is taken from 0.
    EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1).rfind(c.err_start, 0), 0u)
        << r.err;
    for (const char* name : {"fresh.tabrin", "made-by-link.tabrin"}) {
      // SQLite can leave these side files next to a database, so the main file being gone is not
      // enough.
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(fs::exists(file(name) + suffix)) << name << suffix;
      }
    }
  }
  // The link was there before the run and stays.
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.tabrin"));

  // A workbook that was there before a failed run stays, as it was.
  const std::string target = copy_of(original, "target.tabrin");
  {
    auto store = store::Store::open(target);
    ASSERT_TRUE(store);
    set(*store, 0, 0, "9");
    ASSERT_TRUE(store->commit());
  }
  // Recorded on a separate copy that still holds A1 = 1, so the patch runs from 1 to 5 and
  // conflicts with the target's 9.
  const std::string five = record(copy_of(original, "rec.tabrin"), "five.kpatch",
                                  [](store::Store& s) { set(s, 0, 0, "5"); });
  // The file is compared byte for byte, which also catches a run that restores the cells but
  // rewrites the file.
  const std::string before = bytes_of(target);
  const ToolRun kept = run(PatchOp::Apply{target, five, false, store::ConflictPolicy::Abort});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(bytes_of(target), before);
}

// A cycle is the workbook's own content, as the editor saves it: the patch
// is applied and committed, every cell outside the cycle computed, and the
// cycle said on standard error.
TEST_F(PatchTools, ApplyingACycleCommitsEveryValueOutsideIt) {
  const std::string original = base();
  const std::string cycle =
      record(copy_of(original, "rec.tabrin"), "cycle.kpatch", [](store::Store& s) {
        // In the sheet Loop, A1 and B1 refer to each other, C1 is free of the cycle and C2 depends
        // only on C1. The edit of Sheet1 is in the same patch, to show that a cycle in one sheet
        // does not hold up another.
        exec(s, "INSERT INTO sheet (name) VALUES ('Loop')");
        exec(s,
             "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Loop', 0, 0, '=B1'), "
             "('Loop', 0, 1, '=A1'), ('Loop', 0, 2, '=1+1'), ('Loop', 1, 2, '=C1*5')");
        set(s, 0, 0, "4");
      });
  const std::string target = copy_of(original, "target.tabrin");
  const ToolRun r = run(PatchOp::Apply{target, cycle});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "applied " + cycle + "\n");
  // Only the two cells of the cycle are named. The message goes to the error output, while the run
  // still counts as applied with status 0.
  EXPECT_EQ(r.err,
            "recalculate \"Loop\": formula engine: #CIRCULAR! Cycle detected involving: A1, B1\n");
  auto store = store::Store::open(target);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get_computed("Loop", 0, 0), "#CIRCULAR!");
  EXPECT_EQ(store->get_computed("Loop", 0, 1), "#CIRCULAR!");
  // The values outside the cycle: 1+1 is 2, C2 is 2 times 5, and B1 of Sheet1 is 4 plus 1. A
  // recalculation that stopped at the cycle would leave some of them without a value.
  EXPECT_EQ(store->get_computed("Loop", 0, 2), "2");
  EXPECT_EQ(store->get_computed("Loop", 1, 2), "10");
  EXPECT_EQ(store->get_computed("Sheet1", 0, 1), "5");
}

TEST_F(PatchTools, NoOutputReplacesAWorkbook) {
  const std::string from = base("from.tabrin");
  const std::string to = copy_of(from, "to.tabrin");
  const std::string other = copy_of(from, "other.tabrin");
  const std::string patch =
      record(copy_of(from, "rec.tabrin"), "p.kpatch", [](store::Store& s) { set(s, 0, 0, "5"); });
  // A database without the workbook's tables. It must be spared too, but is reported in other
  // words, as an SQLite database.
  const std::string foreign_db = file("foreign.db");
  {
    auto conn =
        store::sqlite::Connection::open(foreign_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE other (x)"));
  }
  // Both names end in `.kpatch`, so the ending tells nothing. The symbolic link leads to a
  // workbook under another path, and the hard link is a second name of the same file.
  fs::create_symlink(from, dir_ / "link.kpatch");
  fs::create_hard_link(other, dir_ / "alias.kpatch");
  const auto q = [](const std::string& path) { return "\"" + path + "\""; };
  // The same file as `from` spelled with a `.` in the middle, so comparing the two strings would
  // not reveal it.
  const std::string spelled = (dir_ / "." / "from.tabrin").string();
  struct Case {
    PatchOp::Variant op;
    std::string line;
  };
  // A workbook that is an input of the run is named by its role, FROM or TO, and any other as a
  // workbook. The side-file cases name paths where no file exists: they are refused because of the
  // database next to them, as a patch written there would sit where SQLite looks for its own
  // files.
  const Case cases[] = {
      {PatchOp::Diff{from, to, from}, q(from) + " is the workbook FROM"},
      {PatchOp::Diff{from, to, to}, q(to) + " is the workbook TO"},
      {PatchOp::Diff{from, to, spelled}, q(spelled) + " is the workbook FROM"},
      {PatchOp::Diff{from, to, file("link.kpatch")},
       q(file("link.kpatch")) + " is the workbook FROM"},
      {PatchOp::Diff{from, to, to + "-wal"}, q(to + "-wal") + " is a side file of the workbook TO"},
      {PatchOp::Diff{from, to, other}, q(other) + " is a workbook"},
      {PatchOp::Invert{patch, other}, q(other) + " is a workbook"},
      {PatchOp::Invert{patch, file("alias.kpatch")}, q(file("alias.kpatch")) + " is a workbook"},
      {PatchOp::Invert{patch, other + "-journal"},
       q(other + "-journal") + " is a side file of the workbook " + q(other)},
      {PatchOp::Invert{patch, foreign_db}, q(foreign_db) + " is an SQLite database"},
      {PatchOp::Combine{other, {patch}}, q(other) + " is a workbook"},
      {PatchOp::Combine{file("link.kpatch"), {patch}}, q(file("link.kpatch")) + " is a workbook"},
      {PatchOp::Combine{foreign_db + "-shm", {patch}},
       q(foreign_db + "-shm") + " is a side file of the SQLite database " + q(foreign_db)},
  };
  // Every database in the directory is remembered before the cases run and compared afterwards,
  // including those a given case does not name.
  const std::string books[] = {from, to, other, foreign_db};
  std::vector<std::string> before;
  for (const std::string& book : books) before.push_back(bytes_of(book));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolRun r = run(c.op);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The refusal is the only line, and nothing goes to standard output.
    EXPECT_EQ(r.err, "write output: " + c.line + "\n");
  }
  for (std::size_t i = 0; i < std::size(books); ++i) {
    EXPECT_EQ(bytes_of(books[i]), before[i]) << books[i];
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      // Neither a patch nor SQLite itself may have left a side file, so the look at each database
      // has to be without trace.
      EXPECT_FALSE(fs::exists(books[i] + suffix)) << books[i] << suffix;
    }
  }
  EXPECT_EQ(cell(from, 0, 0).first, "1");
  // Outputs that are no database are written as before.
  EXPECT_EQ(run(PatchOp::Invert{patch, file("fine.kpatch")}).status, 0);
  EXPECT_EQ(run(PatchOp::Invert{patch, file("fine.kpatch")}).status, 0);  // replaced
}

// Every failure gives one line that starts with the step that failed, then the file, then the
// reason. The label depends on the tool: the same cut file is `read patch` for apply and show,
// `read input` for invert and just `read` for combine.
TEST_F(PatchTools, EachToolNamesTheStepThatFailed) {
  const std::string original = base();
  const std::string patch =
      record(original, "p.kpatch", [](store::Store& s) { set(s, 0, 0, "5"); });
  const std::string cut = file("cut.kpatch");
  write_file(cut, "T");
  const std::string not_a_workbook = file("notes.txt");
  write_file(not_a_workbook, std::string(4096, 'x'));
  const std::string misfit = file("misfit.kpatch");
  {
    // A well-formed patch for a table no workbook has. It passes the reading step, so the failure
    // must come from the apply step and be labeled so.
    const store::changeset::Bytes bytes =
        foreign(kLooseTables, "", "INSERT INTO things (v) VALUES ('x')");
    ASSERT_TRUE(store::patch::write_file(misfit, bytes));
  }
  const std::string missing = file("missing.kpatch");
  const std::string no_dir = file("no/such/dir/out.kpatch");
  // Files that would never end or fill the memory are refused before reading.
  const std::string fifo = file("pipe.kpatch");
  // Nobody writes to this pipe, so simply opening it for reading would block. If the check of the
  // file type were lost, this test would hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = file("huge.kpatch");
  // `resize_file` works only on an existing file, so an empty one is made first.
  write_file(huge, "");
  // One byte above the limit, the smallest size that has to be refused.
  fs::resize_file(huge, store::patch::kMaxFileBytes + 1);  // sparse: no disk is used
  const std::string too_large = "larger than 256 MiB, the most a patch file may hold";
  struct Case {
    PatchOp::Variant op;
    std::string line;
  };
  const Case cases[] = {
      {PatchOp::Apply{original, missing},
       "read patch: \"" + missing + "\": No such file or directory"},
      {PatchOp::Apply{original, cut},
       "read patch: \"" + cut + "\": malformed changeset: table header cut short at byte 1"},
      {PatchOp::Apply{not_a_workbook, patch},
       "open db: \"" + not_a_workbook + "\": sqlite error: file is not a database"},
      {PatchOp::Apply{original, misfit},
       "apply: sqlite error: the patch changes table \"things\", which the workbook lacks"},
      {PatchOp::Show{missing}, "read patch: \"" + missing + "\": No such file or directory"},
      {PatchOp::Show{cut},
       "read patch: \"" + cut + "\": malformed changeset: table header cut short at byte 1"},
      {PatchOp::Invert{missing, file("out.kpatch")},
       "read input: \"" + missing + "\": No such file or directory"},
      {PatchOp::Invert{cut, file("out.kpatch")},
       "read input: \"" + cut + "\": malformed changeset: table header cut short at byte 1"},
      {PatchOp::Invert{patch, no_dir},
       "write output: \"" + no_dir + "\": No such file or directory"},
      {PatchOp::Combine{file("out.kpatch"), {patch, missing}},
       "read \"" + missing + "\": No such file or directory"},
      {PatchOp::Combine{file("out.kpatch"), {cut}},
       "read \"" + cut + "\": malformed changeset: table header cut short at byte 1"},
      {PatchOp::Combine{no_dir, {patch}},
       "write output: \"" + no_dir + "\": io: No such file or directory"},
      {PatchOp::Show{"/dev/zero"}, "read patch: \"/dev/zero\": not a regular file"},
      {PatchOp::Show{dir_.string()}, "read patch: \"" + dir_.string() + "\": not a regular file"},
      {PatchOp::Apply{original, fifo}, "read patch: \"" + fifo + "\": not a regular file"},
      {PatchOp::Show{huge}, "read patch: \"" + huge + "\": " + too_large},
      {PatchOp::Invert{huge, file("out.kpatch")}, "read input: \"" + huge + "\": " + too_large},
      {PatchOp::Combine{file("out.kpatch"), {patch, huge}}, "read \"" + huge + "\": " + too_large},
  };
  for (const Case& c : cases) {
    // All cases share the one workbook `original` and the one output path, so the two checks after
    // the loop cover every run at once.
    ToolRun r = run(c.op);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(r.err, c.line + "\n");
  }
  EXPECT_FALSE(fs::exists(file("out.kpatch")));
  // The 5 was saved by `record` above. No failed apply in the list may have changed it.
  EXPECT_EQ(cell(original, 0, 0).first, "5");
}

TEST_F(PatchTools, ShowPrintsOneLinePerChange) {
  const std::string original = base();
  const std::string patch = record(original, "p.kpatch", [](store::Store& s) {
    set(s, 0, 0, "5");
    set(s, 2, 1, "new");
  });
  ToolRun r = run(PatchOp::Show{patch});
  EXPECT_EQ(r.status, 0);
  // The third line is the sheet's update stamp, which changes along with its cells. B1 gets no
  // line, although its value depends on A1: only its computed text is affected.
  EXPECT_EQ(r.out, "Sheet1!A1: \"1\" \u2192 \"5\"\nSheet1!B3: + \"new\"\nUPDATE sheet: Sheet1\n");
  EXPECT_EQ(r.err, "");

  // A `cell` table of two columns is no workbook's: one failure line.
  const std::string narrow = file("narrow.kpatch");
  ASSERT_TRUE(store::patch::write_file(
      narrow, foreign("CREATE TABLE cell (sheet_name, row, PRIMARY KEY (sheet_name, row));", "",
                      "INSERT INTO cell VALUES (1, 2)")));
  // The file itself can be read, so the failure belongs to the printing and is labeled `show`, not
  // `read patch`.
  ToolRun misshapen = run(PatchOp::Show{narrow});
  EXPECT_EQ(misshapen.status, 1);
  EXPECT_EQ(misshapen.out, "");
  EXPECT_EQ(misshapen.err,
            "show: sqlite error: the patch has 2 columns for table \"cell\", the workbook 7\n");

  // An empty file is a patch without changes, not a damaged one. Diff writes just such a file for
  // two equal workbooks.
  const std::string empty = file("empty.kpatch");
  write_file(empty, "");
  ToolRun nothing = run(PatchOp::Show{empty});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "");
}

TEST_F(PatchTools, InvertWritesTheInverse) {
  const std::string original = base();
  const std::string patch =
      record(original, "p.kpatch", [](store::Store& s) { set(s, 3, 3, "x"); });
  const std::string out = file("inverse.kpatch");
  ToolRun r = run(PatchOp::Invert{patch, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + out + "\n");
  auto inverse = store::patch::read_file(out);
  ASSERT_TRUE(inverse);
  // The patch added D4, so its inverse deletes it. The sheet's stamp was an update, and the
  // inverse of an update is an update with its sides exchanged.
  EXPECT_EQ(rendered(*inverse), "Sheet1!D4: - \"x\"\nUPDATE sheet: Sheet1\n");
  // The output must not leave its temporary file behind once it is written.
  EXPECT_FALSE(fs::exists(store::patch::temporary_path(out)));
  auto twice = store::patch::invert_bytes(*inverse);
  ASSERT_TRUE(twice);
  // Inverting twice has to give the very bytes of the original patch, which also shows that the
  // first inversion lost nothing.
  EXPECT_EQ(*twice, *store::patch::read_file(patch));
}

TEST_F(PatchTools, CombineMergesInOrderThroughTheChangeGroup) {
  const std::string original = base();
  const std::string p1 = record(original, "p1.kpatch", [](store::Store& s) { set(s, 4, 0, "a"); });
  // Recorded on the workbook that `p1` has already changed, so for `p2` the cell A5 goes from "a"
  // to "b", while A6 is new.
  const std::string p2 = record(original, "p2.kpatch", [](store::Store& s) {
    set(s, 4, 0, "b");
    set(s, 5, 0, "c");
  });
  const std::string out = file("both.kpatch");
  ToolRun r = run(PatchOp::Combine{out, {p1, p2}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + out + "\n");
  const std::string lines = rendered(*store::patch::read_file(out));
  // Adding "a" and then changing it to "b" merges into a single insert of "b". The "a" therefore
  // must not appear anywhere, which the last of these checks tests.
  EXPECT_NE(lines.find("Sheet1!A5: + \"b\"\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Sheet1!A6: + \"c\"\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("\"a\""), std::string::npos) << lines;

  // One patch is rewritten as it is.
  ToolRun single = run(PatchOp::Combine{out, {p1}});
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.out, "wrote " + out + "\n");
  // The output of the first combine is replaced by `p1` alone, so nothing of `p2` may be left in
  // it.
  EXPECT_EQ(rendered(*store::patch::read_file(out)), rendered(*store::patch::read_file(p1)));
  EXPECT_FALSE(fs::exists(store::patch::temporary_path(out)));

  // Patches that disagree on a table's shape cannot be merged.
  const std::string narrow = file("narrow.kpatch");
  ASSERT_TRUE(store::patch::write_file(
      narrow, foreign("CREATE TABLE cell (sheet_name, row, PRIMARY KEY (sheet_name, row));", "",
                      "INSERT INTO cell VALUES ('Sheet1', 1)")));
  // `p1` goes in first and sets `cell` at seven columns, so it is the narrow patch with its two
  // that is refused and named in the error.
  ToolRun clash = run(PatchOp::Combine{file("clash.kpatch"), {p1, narrow}});
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(clash.err.rfind("add \"" + narrow + "\" to changegroup: ", 0), 0u) << clash.err;
  EXPECT_FALSE(fs::exists(file("clash.kpatch")));
}

TEST_F(PatchTools, DiffDerivesThePatchFromOneWorkbookToTheOther) {
  const std::string from = base("from.tabrin");
  const std::string to = copy_of(from, "to.tabrin");
  // Copied before `to` is edited, so it stays in the state of `from` and can take the patch as a
  // true starting point.
  const std::string replay = copy_of(from, "replay.tabrin");

  const std::string same = file("same.kpatch");
  ToolRun identical = run(PatchOp::Diff{from, to, same});
  EXPECT_EQ(identical.status, 0) << identical.err;
  EXPECT_EQ(identical.out, "wrote " + same + "\n");
  // Two equal workbooks still give an output file, only an empty one.
  EXPECT_EQ(fs::file_size(same), 0u);

  {
    auto store = store::Store::open(to);
    ASSERT_TRUE(store);
    set(*store, 0, 0, "7");
    exec(*store,
         "INSERT INTO sheet (name) VALUES ('More'); INSERT INTO column_meta VALUES "
         "('Sheet1', 2, 30)");
    ASSERT_TRUE(store->commit());
  }
  const std::string patch = file("diff.kpatch");
  ToolRun diff = run(PatchOp::Diff{from, to, patch});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.out, "wrote " + patch + "\n");
  // With Abort, a single wrong old value in the derived patch would make this run fail, so it
  // tests the old side of the patch as well as the new one.
  ToolRun applied = run(PatchOp::Apply{replay, patch, false, store::ConflictPolicy::Abort});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(cell(replay, 0, 0).first, "7");
  // B1 is `=A1+1`, hence 8 with A1 = 7.
  EXPECT_EQ(cell(replay, 0, 1).second, "8");
  auto store = store::Store::open(replay);
  ASSERT_TRUE(store);
  // The original sheet and `More`. The width that was set on Sheet1 is the one column entry
  // checked below.
  EXPECT_EQ(store->list_sheets()->size(), 2u);
  EXPECT_EQ(store->load_columns("Sheet1")->size(), 1u);
}

TEST_F(PatchTools, DiffRefusesWhatItCannotCompareAndWritesNothing) {
  const std::string workbook = base();
  const std::string out = file("out.kpatch");
  const std::string foreign_db = file("foreign.db");
  {
    auto conn =
        store::sqlite::Connection::open(foreign_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE other (x)"));
  }
  struct Case {
    PatchOp::Diff op;
    std::string err_start;
    // The number of lines expected on the error output. `err_start` covers only the beginning, so
    // this catches anything extra after it.
    int lines;
  };
  const Case cases[] = {
      {{file("nope.tabrin"), workbook, out},
       "attach \"" + file("nope.tabrin") + "\" as base: No such file or directory\n",
       1},
      {{workbook, file("nope.tabrin"), out},
       "open \"" + file("nope.tabrin") + "\": io: No such file or directory\n",
       1},
      {{foreign_db, workbook, out}, "diff sheet: ", 4},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.op);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // A missing workbook is an error for diff and must not be created, whereas apply does create
    // its target.
    EXPECT_FALSE(fs::exists(file("nope.tabrin")));
  }
}

/// Parses `argv` with a root command carrying only `patch`.
std::optional<PatchOp> parse(std::vector<std::string> argv, PatchArgs& args) {
  // `define` binds the options to `args`, so parsing fills `args` and not an object of its own.
  CLI::App root("tabrin", "tabrin");
  patch_cli::define(root, args);
  // The first entry stands for the program name, which the parser does not treat as an argument.
  // The pointers added below lead into the strings of `argv`, which live until this function
  // returns.
  std::vector<const char*> raw{"tabrin"};
  for (const auto& a : argv) raw.push_back(a.c_str());
  // Wrong usage throws a `CLI::ParseError` from here, so `op()` is reached only after a successful
  // parse.
  root.parse(static_cast<int>(raw.size()), raw.data());
  // Evaluated while `root` still exists. `args` keeps pointers to the sub-commands, which end with
  // `root`, so the caller must not use them after this call.
  return args.op();
}

TEST(PatchCommandLine, ParsesEachOperation) {
  struct Case {
    std::vector<std::string> argv;
    std::function<void(const PatchOp&)> check;
  };
  // Options may come before or after the file names, and their value may follow a space or an
  // equals sign. Without `--on-conflict` the policy is Omit. The patches of combine keep the order
  // in which they are given, since merging depends on it.
  const Case cases[] = {
      {{"patch", "apply", "book.db", "p.kpatch"},
       [](const PatchOp& op) {
         const auto& a = std::get<PatchOp::Apply>(op.op);
         EXPECT_EQ(a.db, "book.db");
         EXPECT_EQ(a.patch, "p.kpatch");
         EXPECT_FALSE(a.invert);
         EXPECT_EQ(a.on_conflict, store::ConflictPolicy::Omit);
       }},
      {{"patch", "apply", "--invert", "--on-conflict", "replace", "b", "p"},
       [](const PatchOp& op) {
         const auto& a = std::get<PatchOp::Apply>(op.op);
         EXPECT_TRUE(a.invert);
         EXPECT_EQ(a.on_conflict, store::ConflictPolicy::Replace);
       }},
      {{"patch", "apply", "b", "p", "--on-conflict=abort"},
       [](const PatchOp& op) {
         EXPECT_EQ(std::get<PatchOp::Apply>(op.op).on_conflict, store::ConflictPolicy::Abort);
       }},
      {{"patch", "show", "p"},
       [](const PatchOp& op) { EXPECT_EQ(std::get<PatchOp::Show>(op.op).patch, "p"); }},
      {{"patch", "invert", "in", "out"},
       [](const PatchOp& op) {
         EXPECT_EQ(std::get<PatchOp::Invert>(op.op).input, "in");
         EXPECT_EQ(std::get<PatchOp::Invert>(op.op).output, "out");
       }},
      {{"patch", "combine", "out", "a", "b", "c"},
       [](const PatchOp& op) {
         const auto& c = std::get<PatchOp::Combine>(op.op);
         EXPECT_EQ(c.output, "out");
         EXPECT_EQ(c.patches, (std::vector<std::string>{"a", "b", "c"}));
       }},
      {{"patch", "diff", "from", "to", "out"},
       [](const PatchOp& op) {
         const auto& d = std::get<PatchOp::Diff>(op.op);
         // One comparison for three fields: any two of them exchanged would give another string.
         EXPECT_EQ(d.from + d.to + d.output, "fromtoout");
       }},
  };
  for (const Case& c : cases) {
    // New arguments for each case, so a flag set by an earlier one, such as `--invert`, cannot
    // carry over into the next.
    PatchArgs args;
    std::optional<PatchOp> op;
    EXPECT_NO_THROW(op = parse(c.argv, args)) << c.argv[1];
    ASSERT_TRUE(op) << c.argv[1];
    c.check(*op);
  }
}

TEST(PatchCommandLine, RefusesUsageErrors) {
  // The policy is accepted only as its lower-case word, so neither `Replace` nor the number 0 will
  // do. `patch` needs an operation, apply needs both files, combine at least one patch after the
  // output, and diff all three names.
  const std::vector<std::vector<std::string>> cases = {
      {"patch"},
      {"patch", "apply", "b", "p", "--on-conflict", "Replace"},
      {"patch", "apply", "b", "p", "--on-conflict", "0"},
      {"patch", "apply", "b"},
      {"patch", "combine", "out"},
      {"patch", "diff", "from", "to"},
      {"patch", "frobnicate"},
  };
  for (const auto& argv : cases) {
    PatchArgs args;
    EXPECT_THROW(parse(argv, args), CLI::ParseError) << argv.back();
  }
}

TEST(PatchCommandLine, HelpShowsTheTextsOfEachOperation) {
  PatchArgs args;
  // Must stay alive for the whole test, because the command pointers in `args` lead into it.
  CLI::App root("tabrin", "tabrin");
  patch_cli::define(root, args);
  // No command line is parsed in this test: `define` alone sets up the sub-commands, and `help()`
  // can be asked of them directly.
  EXPECT_EQ(args.patch_command->get_description(),
            "Work with `.kpatch` files: apply, show, invert, combine, diff");
  // The help texts are searched for fragments rather than compared whole, so the parser library
  // may lay them out as it likes.
  const std::string apply = args.apply_command->help();
  for (const char* text :
       {"Apply a patch to a workbook, recalculate, and commit", "DB", "PATCH", "--invert",
        "Apply the inverse of the patch instead", "--on-conflict", "ON_CONFLICT",
        "What to do when an incoming change conflicts with a row already present in the "
        "destination"}) {
    EXPECT_NE(apply.find(text), std::string::npos) << text << "\n" << apply;
  }
  EXPECT_NE(
      args.show_command->help().find("Print a human-readable diff (Sheet1!A1: foo \u2192 bar)"),
      std::string::npos);
  EXPECT_NE(args.invert_command->help().find("Write the inverse of `<input>` to `<output>`"),
            std::string::npos);
  EXPECT_NE(args.combine_command->help().find("PATCHES"), std::string::npos);
  EXPECT_NE(args.diff_command->help().find("Derive a patch from the diff between two workbooks"),
            std::string::npos);
  // Every argument says what it is.
  const struct {
    CLI::App* op;
    std::vector<std::string> described;
  } arguments[] = {
      {args.apply_command,
       {"Workbook file to change (created when missing)", "Patch file to apply"}},
      {args.show_command, {"Patch file to print"}},
      {args.invert_command, {"Patch file to invert", "Patch file to write (replaced if present)"}},
      {args.combine_command,
       {"Patch file to write (replaced if present)", "Patch files to merge, in order"}},
      {args.diff_command,
       {"Workbook file the patch starts from", "Workbook file the patch leads to",
        "Patch file to write (replaced if present)"}},
  };
  for (const auto& a : arguments) {
    // Each operation is asked for its own help, so a description that is present for one
    // sub-command does not hide its absence from another.
    const std::string help = a.op->help();
    for (const std::string& text : a.described) {
      EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    }
  }
}

}  // namespace
}  // namespace tabrin::cli
