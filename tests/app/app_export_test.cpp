// Sheet export as CSV and TSV, and the guarded, atomic writing of export files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/export.hpp"
#include "cmds_fixture.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

namespace tabrin::app {
namespace {

namespace fs = std::filesystem;

// Builds a stored cell by hand, without a workbook. No text gives a cell that has a formula but no
// computed value.
store::StoredCell computed(std::uint32_t row, std::uint32_t col, std::optional<std::string> text) {
  store::StoredCell c;
  c.row = row;
  c.col = col;
  // This has to come before the move below, which leaves the parameter's text unspecified.
  c.set_raw(text.value_or("=X"));
  c.computed = std::move(text);
  return c;
}

TEST(ExportExtension, LastComponentAfterTheLastDot) {
  // The extension comes back in lower case, and a trailing slash is ignored. A dot that opens the
  // name does not start an extension, so ".csv" has none, while in "..csv" the second dot counts.
  struct Case {
    const char* file;
    const char* ext;
  };
  const Case cases[] = {
      {"out.csv", "csv"},  {"out.TSV", "tsv"},  {"a.b.Csv", "csv"},   {"out", ""},
      {".csv", ""},        {"dir.csv/out", ""}, {"dir/.tsv", ""},     {"dir/x.tsv", "tsv"},
      {"out.", ""},        {"..csv", "csv"},    {"out.xlsx", "xlsx"}, {"out.\xff", ""},
      {"out.csv/", "csv"}, {"..", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(export_extension(c.file), c.ext) << c.file;
  }
}

TEST(ExportFormat, ByExtension) {
  EXPECT_EQ(export_format_for("x.csv"), ExportFormat::Csv);
  EXPECT_EQ(export_format_for("x.TsV"), ExportFormat::Tsv);
  // A name without an extension fails as well, leaving the bare dot in the message.
  EXPECT_EQ(export_format_for("out").error(), "Unknown export format: .");
  EXPECT_EQ(export_format_for("out.xlsx").error(), "Unknown export format: .xlsx");
}

TEST(RenderExport, Bytes) {
  struct Case {
    const char* name;
    std::vector<store::StoredCell> cells;
    ExportFormat format;
    std::string bytes;
    bool links = false;  // its texts holding the separator are link values
  };
  // The output runs from A1 to the last stored row and column, so a lone C2 gives two rows of
  // three fields. TSV has no quoting: each tab, carriage return or line feed becomes one blank,
  // two for "\r\n". Cells from row 1000 or column 26 on neither print nor widen the output. The
  // literal "abc\x1f" is split from "def" because a hex escape would otherwise take in the letters
  // that follow.
  const Case cases[] = {
      {"empty sheet", {}, ExportFormat::Csv, ""},
      {"empty sheet tsv", {}, ExportFormat::Tsv, ""},
      {"only C2", {computed(1, 2, "x")}, ExportFormat::Csv, ",,\n,,x\n"},
      {"only C2 tsv", {computed(1, 2, "x")}, ExportFormat::Tsv, "\t\t\n\t\tx\n"},
      {"quote doubled", {computed(0, 0, "a\"b")}, ExportFormat::Csv, "\"a\"\"b\"\n"},
      {"comma quoted",
       {computed(0, 0, "1,5"), computed(0, 1, "y")},
       ExportFormat::Csv,
       "\"1,5\",y\n"},
      {"newline quoted", {computed(0, 0, "a\nb")}, ExportFormat::Csv, "\"a\nb\"\n"},
      {"carriage return quoted", {computed(0, 0, "a\rb")}, ExportFormat::Csv, "\"a\rb\"\n"},
      {"carriage return and line feed quoted",
       {computed(0, 0, "l1\r\nl2"), computed(0, 1, "z")},
       ExportFormat::Csv,
       "\"l1\r\nl2\",z\n"},
      {"tsv carriage return a blank",
       {computed(0, 0, "a\rb"), computed(0, 1, "l1\r\nl2")},
       ExportFormat::Tsv,
       "a b\tl1  l2\n"},
      {"a link is its label",
       {computed(0, 0, "https://e.org/x\x1flabel, one"), computed(0, 1, "y")},
       ExportFormat::Csv,
       "\"label, one\",y\n",
       true},
      {"a link is its label tsv",
       {computed(0, 0, "https://e.org/x\x1flabel"), computed(0, 1, "y")},
       ExportFormat::Tsv,
       "label\ty\n",
       true},
      {"a text holding the separator is written whole",
       {computed(0, 0,
                 "abc\x1f"
                 "def"),
        computed(0, 1, "y")},
       ExportFormat::Csv,
       "abc\x1f"
       "def,y\n"},
      {"tsv tab and newline",
       {computed(0, 0, "a\tb\nc"), computed(0, 1, "\"q\",")},
       ExportFormat::Tsv,
       "a b c\t\"q\",\n"},
      {"stored cell without value counts for the extent",
       {computed(0, 0, "v"), computed(2, 1, {})},
       ExportFormat::Csv,
       "v,\n,\n,\n"},
      {"cells outside the grid are left out",
       {computed(0, 0, "a"), computed(4'000'000'000u, 0, "far"), computed(0, 4'000'000'000u, "w"),
        computed(1000, 0, "row 1001"), computed(0, 26, "AA1"), computed(1, 25, "z")},
       ExportFormat::Tsv,
       "a" + std::string(25, '\t') + "\n" + std::string(25, '\t') + "z\n"},
      {"any order",
       {computed(1, 0, "b"), computed(0, 1, "x"), computed(0, 0, "a")},
       ExportFormat::Csv,
       "a,x\nb,\n"},
  };
  for (const Case& c : cases) {
    // The separator alone does not make a link, so the renderer asks this callback. It gives one
    // answer for all cells of a case.
    const auto is_link = [&](const store::StoredCell&) { return c.links; };
    EXPECT_EQ(render_export(c.cells, c.format, is_link), c.bytes) << c.name;
  }
}

class ExportFiles : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
  // directory path.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  static std::string read(const fs::path& p) {
    // Binary mode keeps line endings as written, which the byte comparisons need.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // Directory iteration has no specified order, so the names are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must be declared before the reference below: members are initialised in declaration order, and
  // the reference is bound to this object's path.
  testing_support::TempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(ExportFiles, WritesCreatesAndReplaces) {
  const fs::path out = dir_ / "out.csv";
  ASSERT_TRUE(write_file_atomically(out.string(), "a,b\n"));
  EXPECT_EQ(read(out), "a,b\n");
  ASSERT_TRUE(fs::exists(out));
  ::chmod(out.c_str(), 0640);
  // Empty content is a valid export and has to replace the old bytes, not leave them.
  ASSERT_TRUE(write_file_atomically(out.string(), ""));
  EXPECT_EQ(read(out), "");
  // The mode 0640 set on the old file survives its replacement.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The single entry shows that no temporary file stays behind after two writes.
  EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});
}

TEST_F(ExportFiles, FollowsASymbolicLink) {
  const fs::path real = dir_ / "real.csv";
  const fs::path link = dir_ / "link.csv";
  { std::ofstream(real) << "old"; }
  fs::create_symlink(real, link);
  // The link's target gets the new content. Renaming onto the link's own path would have replaced
  // the link with a plain file.
  ASSERT_TRUE(write_file_atomically(link.string(), "new\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real), "new\n");

  // A dangling link is followed the same way: its file is created.
  const fs::path dangling = dir_ / "dangling.csv";
  // The target is a relative name, to be resolved against the directory of the link and not the
  // working directory.
  fs::create_symlink("made.csv", dangling);
  ASSERT_TRUE(write_file_atomically(dangling.string(), "made\n"));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(read(dir_ / "made.csv"), "made\n");
}

TEST_F(ExportFiles, FailureLeavesTheOldFileAndNoTemporary) {
  // A directory in the target's place: the rename fails after the write.
  fs::create_directory(dir_ / "taken.csv");
  auto written = write_file_atomically((dir_ / "taken.csv").string(), "x\n");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  // The directory is untouched and the temporary file written before the failed rename is gone.
  EXPECT_EQ(entries(), std::vector<std::string>{"taken.csv"});
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.csv"));

  // The parent directory does not exist and is not created; the system's own error text is passed
  // on.
  auto missing = write_file_atomically((dir_ / "no" / "such.csv").string(), "x\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(write_file_atomically("", "x"));
}

TEST_F(ExportFiles, RefusesTheWorkbookAndItsSideFiles) {
  // The workbook itself ends in .csv, so the extension cannot tell it from an export target.
  const fs::path book = dir_ / "out.csv";
  auto store = store::Store::open(book.string());
  ASSERT_TRUE(store) << store.error().message();
  struct Case {
    std::string target;
    bool refused;
  };
  const std::string other_spelling = (dir_ / "." / "out.csv").string();
  // The directory must exist for the path through "sub/.." to resolve to the workbook.
  fs::create_directory(dir_ / "sub");
  // The side files are the names SQLite derives from the database path; they are refused by name,
  // whether or not they exist. A name that merely begins like the workbook's is accepted.
  const Case cases[] = {
      {book.string(), true},
      {other_spelling, true},
      {(dir_ / "sub" / ".." / "out.csv").string(), true},
      {book.string() + "-journal", true},
      {book.string() + "-wal", true},
      {book.string() + "-shm", true},
      {(dir_ / "other.csv").string(), false},
      {(dir_ / "out.csv.csv").string(), false},
  };
  for (const Case& c : cases) {
    // The result is a success when the target may be written, so its negation means refused.
    auto refused = refuse_workbook_file(*store, c.target);
    EXPECT_EQ(!refused, c.refused) << c.target;
  }
  // A dangling link to a side file would create it: refused by the name it holds.
  fs::create_symlink(book.string() + "-journal", dir_ / "side.csv");
  EXPECT_EQ(refuse_workbook_file(*store, (dir_ / "side.csv").string()).error(),
            "\"" + (dir_ / "side.csv").string() + "\" is a side file of the open workbook");
  // A hard link is the same file under another name.
  fs::create_hard_link(book, dir_ / "alias.csv");
  // No comparison of paths could find this one, since both names are equally real; the files
  // themselves have to be compared.
  EXPECT_FALSE(refuse_workbook_file(*store, (dir_ / "alias.csv").string()));
  EXPECT_EQ(refuse_workbook_file(*store, book.string()).error(),
            "\"" + book.string() + "\" is the open workbook");

  // In memory there is no workbook file of its own, but a database on the
  // disk is still no file to write over.
  auto memory = store::Store::open_in_memory();
  ASSERT_TRUE(memory);
  EXPECT_TRUE(refuse_workbook_file(*memory, (dir_ / "other.csv").string()));
  EXPECT_FALSE(refuse_workbook_file(*memory, book.string()));
}

// A standing cycle leaves its error in the cells it lists and every other
// cell's value, spills outside it included; the file holds what the screen shows.
TEST_F(ExportFiles, DuringACycleWritesTheCycleErrorAndEveryOtherValue) {
  using testing_support::run;
  App app = testing_support::memory_app();
  testing_support::write_cells(app, {{0, 0, "-1234.50", std::nullopt},
                                     {0, 1, "=A1*2", std::nullopt},
                                     {0, 2, "=SEQUENCE(2)", std::nullopt},
                                     {1, 3, "=B1+1", std::nullopt}});
  const std::string csv = (dir_ / "out.csv").string();
  run(app, "w " + csv);
  // B1 is -1234.5 * 2 and D2 is -2469 + 1. The spill from C1 gives 1 and 2, and D2 widens both
  // rows to four fields.
  ASSERT_EQ(read(csv), "-1234.5,-2469,1,\n,,2,-2468\n");

  // The call reports failure because B1 now refers to itself, but both changes are stored.
  ASSERT_FALSE(app.apply_changes_recorded(std::vector<store::CellChange>{
      {0, 1, "=B1+A1", std::nullopt}, {2, 0, "=A1+1", std::nullopt}}));
  ASSERT_TRUE(app.sheets().cycle_standing());
  run(app, "w " + csv);
  // The standing cycle does not stop the export, and the status no longer shows its error.
  EXPECT_EQ(app.status().text, "Wrote " + csv);
  // D2 depends on B1 and so carries the error too. A3 needs just A1 and gets -1234.5 + 1, which
  // adds a third row, and the spill in column C keeps its values.
  EXPECT_EQ(read(csv), "-1234.5,#CIRCULAR!,1,\n,,2,#CIRCULAR!\n-1233.5,,,\n");
}

}  // namespace
}  // namespace tabrin::app
