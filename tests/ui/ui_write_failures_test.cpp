// Every key and command that writes, against a workbook that refuses writes:
// each must say so and leave the workbook as it was. Then the sequences
// where a write lands but the sheet cannot be recalculated (a cycle), and an
// unreadable sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cell_display.hpp"
#include "keys_fixture.hpp"
#include "ui/mouse.hpp"

namespace tabrin::ui {
namespace {

using testing_support::KeysTest;

/// Everything the workbook holds that a key may change.
struct Workbook {
  std::vector<std::string> sheets;
  std::vector<store::StoredCell> cells;  ///< of every sheet, in sheet order
  std::vector<store::ColumnWidth> widths;
  friend bool operator==(const Workbook&, const Workbook&) = default;
};

class WriteFailures : public KeysTest {
 protected:
  Workbook workbook() {
    Workbook book;
    auto listed = app().store().list_sheets();
    EXPECT_TRUE(listed);
    for (const store::SheetMeta& sheet : listed ? *listed : std::vector<store::SheetMeta>{}) {
      book.sheets.push_back(sheet.name);
      auto loaded = app().store().load_sheet(sheet.name);
      EXPECT_TRUE(loaded);
      if (loaded) book.cells.insert(book.cells.end(), loaded->cells.begin(), loaded->cells.end());
      auto widths = app().store().load_columns(sheet.name);
      EXPECT_TRUE(widths);
      if (widths) book.widths.insert(book.widths.end(), widths->begin(), widths->end());
    }
    return book;
  }

  /// A click on the cell in the grid's third visible row and column.
  void click_c3() {
    ui::MouseEnv env;
    env.now = [] { return std::chrono::steady_clock::time_point{} + std::chrono::hours(1); };
    env.open_url = [](std::string_view) -> std::expected<void, std::string> { return {}; };
    const tui::Rect screen{0, 0, 80, 24};
    app().view().set_view_size(17, 5);
    using term::MouseButton;
    using term::MouseKind;
    ui::handle_mouse_with(app(), {MouseKind::Down, MouseButton::Left, 7 + 26, 7, term::Mod::None},
                          screen, env);
    ui::handle_mouse_with(app(), {MouseKind::Up, MouseButton::Left, 7 + 26, 7, term::Mod::None},
                          screen, env);
  }

  /// A patch file that sets C1 to "patched".
  std::string patch_file() {
    const std::string path = ::testing::TempDir() + "write_failures.kpatch";
    std::filesystem::remove(path);
    auto other = store::Store::open_in_memory();
    EXPECT_TRUE(other);
    EXPECT_TRUE(other->add_sheet("Sheet1"));
    EXPECT_TRUE(other->patch_open(path));
    const store::CellChange change{0, 2, "patched", std::nullopt};
    EXPECT_TRUE(other->apply("Sheet1", std::span(&change, 1)));
    EXPECT_TRUE(other->patch_save(store::PatchSaveMode::Keep));
    return path;
  }
};

TEST_F(WriteFailures, EveryWriteKeyReportsTheRefusalAndChangesNothing) {
  struct Case {
    const char* name;
    const char* before;  ///< keys pressed while writes are taken
    std::string keys;    ///< keys pressed while they are refused
    const char* status;  ///< how the status begins
    bool click = false;  ///< a click on C3 after the keys
    app::ModeKind mode = app::ModeKind::Normal;
  };
  const std::string patch = patch_file();
  const std::vector<Case> cases = {
      {"Enter", "", "inew<Enter>", "Error: ", false, app::ModeKind::Insert},
      {"Tab", "", "inew<Tab>", "Error: ", false, app::ModeKind::Insert},
      {"click", "", "inew", "Error: ", true, app::ModeKind::Insert},
      {"x", "", "x", "Error: "},
      {"X", "", "lX", "Error: "},
      {"D", "", "D", "Error: "},
      {"dd", "", "dd", "Error: "},
      {"repeat", "jx", "k.", "Error: "},
      {"p", "yy", "jp", "Paste error: "},
      {"P", "yy", "jP", "Paste error: "},
      {"visual d", "", "vld", "Error: "},
      {"visual c", "", "vlc", "Error: "},
      {"Ctrl-v", "", "<C-v>", "Paste error: "},
      {"Ctrl-w >", "", "<C-w>>", "Error: "},
      {":fmt", "", ":fmt usd<Enter>", "Error: "},
      {":colwidth", "", ":colwidth A 20<Enter>", "Error: "},
      {":row ins", "", ":row ins above<Enter>", "Error: "},
      {":tabnew", "", ":tabnew Other<Enter>", "Error: "},
      {":sheet rename", "", ":sheet rename Other<Enter>", "Error: "},
      {":patch apply", "", ":patch apply " + patch + "<Enter>", "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    arrange({{0, 0, "1"}, {0, 1, "2"}, {1, 0, "=A1+1"}}, korel_core::Position{0, 0});
    clip().prime(std::nullopt, "pasted");
    press(c.before);
    app().set_status({});
    const Workbook before = workbook();
    refuse_writes();
    press(c.keys);
    if (c.click) click_c3();
    EXPECT_TRUE(app().status().text.starts_with(c.status)) << app().status().text;
    EXPECT_EQ(app().status().kind, app::StatusKind::Error);
    EXPECT_EQ(app().mode().kind, c.mode);
    refuse_writes(false);
    EXPECT_EQ(workbook(), before);
    EXPECT_EQ(app().sheets().list().size(), before.sheets.size());
  }
}

TEST_F(WriteFailures, EnterTabAndAClickKeepTheTypedTextAlike) {
  for (const char* confirm : {"<Enter>", "<Tab>", "click"}) {
    SCOPED_TRACE(confirm);
    SetUp();
    refuse_writes();
    press("inew");
    if (std::string_view(confirm) == "click") {
      click_c3();
    } else {
      press(confirm);
    }
    EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
    EXPECT_EQ(app().edit_session().text(), "new");
    EXPECT_EQ(app().edit_session().caret(), 3u);
    EXPECT_EQ(cursor(), (korel_core::Position{0, 0}));
    // Once writes are taken again, the same edit is written.
    refuse_writes(false);
    press("<Enter>");
    EXPECT_EQ(app().status().text, "Changed in memory; :w FILE.csv exports");
    EXPECT_EQ(stored_raw(0, 0), "new");
  }
}

// ---- a write that lands while a cycle stands ----

TEST_F(WriteFailures, AnEditThatMakesACycleIsNotAbandonedByEsc) {
  for (const char* confirm : {"<Enter>", "<Tab>", "click"}) {
    SCOPED_TRACE(confirm);
    SetUp();
    press("i=A1");
    if (std::string_view(confirm) == "click") {
      click_c3();
    } else {
      press(confirm);
    }
    press("<Esc>");
    // The database holds the formula, and so does the screen.
    EXPECT_EQ(stored_raw(0, 0), "=A1");
    EXPECT_TRUE(app().mode().is(app::ModeKind::Normal));
    EXPECT_EQ(app().loaded_cells().find(0, 0)->raw(), "=A1");
    EXPECT_EQ(app::displayed_for(app(), 0, 0), "#CIRCULAR!");
  }
}

TEST_F(WriteFailures, WhileACycleStandsFormulasShowTheCycleAndConstantsThemselves) {
  struct Case {
    const char* name;
    const char* keys;
    std::vector<std::pair<korel_core::Position, const char*>> shown;
  };
  const std::vector<Case> cases = {
      // The formula undone under a typed constant is shown as the cycle.
      {"undo under a cycle", "i=A1<Enter>kix<Enter>u", {{{0, 0}, "#CIRCULAR!"}}},
      {"text turned into a formula", "iA1+1<Enter>kI=<Enter>", {{{0, 0}, "#CIRCULAR!"}}},
      {"new plain text", "i=A1<Enter>ihello<Enter>", {{{0, 0}, "#CIRCULAR!"}, {{1, 0}, "hello"}}},
      {"a constant beside the cycle",
       "i=B1<Enter>i7<Enter>kkli=A1<Enter>",
       {{{0, 0}, "#CIRCULAR!"}, {{0, 1}, "#CIRCULAR!"}, {{1, 0}, "7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    press(c.keys);
    for (const auto& [at, text] : c.shown) {
      EXPECT_EQ(app::displayed_for(app(), at.row, at.col), text) << at.row << "," << at.col;
    }
  }
}

TEST_F(WriteFailures, OnceTheCycleIsGoneEverythingIsComputedAgain) {
  press("i1<Enter>i=A1*2<Enter>kks=A2<Enter>");
  EXPECT_EQ(app::displayed_for(app(), 1, 0), "#CIRCULAR!");
  EXPECT_EQ(app::displayed_for(app(), 0, 0), "#CIRCULAR!");
  press("ks3<Enter>");
  EXPECT_EQ(app().status().text, "Changed in memory; :w FILE.csv exports");
  EXPECT_EQ(app::displayed_for(app(), 0, 0), "3");
  EXPECT_EQ(app::displayed_for(app(), 1, 0), "6");
}

// ---- rows and columns moved while a cycle stands ----

TEST_F(WriteFailures, AStructuralEditDuringACycleReloadsAndEndsTheHistory) {
  // The store moved the rows and then could not recalculate: the editor shows
  // the moved cells, and undo cannot replay steps recorded at old positions.
  press("i=A1<Enter>jix<Enter>kiy<Enter>kk:row ins above<Enter>");
  EXPECT_EQ(app().status().text, "Error: Cycle: A1");
  EXPECT_EQ(app().loaded_cells().find(2, 0), nullptr);
  EXPECT_EQ(app().loaded_cells().find(3, 0)->raw(), "yx");
  EXPECT_EQ(stored_raw(3, 0), "yx");
  press("u");
  EXPECT_EQ(app().status().text, "Nothing to undo");
  EXPECT_EQ(stored_raw(0, 0), "=A1");
  EXPECT_EQ(stored_raw(2, 0), std::nullopt);
  EXPECT_EQ(stored_raw(3, 0), "yx");
}

TEST_F(WriteFailures, AColumnInsertionDuringACycleShowsTheMovedCells) {
  press("i=A1<Enter>i=A3<Enter>:col ins left<Enter>");
  EXPECT_TRUE(app().status().text.starts_with("Error: Cycle: ")) << app().status().text;
  EXPECT_EQ(stored_raw(0, 1), "=B1");
  EXPECT_EQ(app().loaded_cells().find(0, 0), nullptr);
  EXPECT_EQ(app().loaded_cells().find(0, 1)->raw(), "=B1");
  EXPECT_EQ(app().loaded_cells().find(1, 1)->raw(), "=B3");
}

TEST_F(WriteFailures, ADeletionDuringACycleReloadsAndEndsTheHistory) {
  press("i=A1<Enter>ix<Enter>:row del<Enter>y");
  EXPECT_TRUE(app().status().text.starts_with("Error: Cycle: ")) << app().status().text;
  EXPECT_EQ(stored_raw(0, 0), "=A1");
  press("u");
  EXPECT_EQ(app().status().text, "Nothing to undo");
  EXPECT_EQ(stored_raw(1, 0), "x");
}

// ---- repeating ----

TEST_F(WriteFailures, ARepeatedChangeIsOneUndoStep) {
  arrange({{0, 0, "a"}, {1, 0, "b"}}, korel_core::Position{0, 0});
  press("ccnew<Enter>");
  press(".");
  EXPECT_EQ(app().status().text, "Repeated");
  EXPECT_EQ(stored_raw(1, 0), "new");
  press("u");
  EXPECT_EQ(stored_raw(1, 0), "b");
  EXPECT_EQ(stored_raw(0, 0), "new");
}

// ---- an unreadable sheet ----

TEST_F(WriteFailures, AnUnreadableSheetSaysWhyAndRefusesWrites) {
  ASSERT_TRUE(app().add_sheet("Bad"));
  ASSERT_TRUE(store::conn_of(app().store())
                  .exec("INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Bad', 0, 0, '1'), "
                        "('Bad', -1, 0, 'hidden');"));
  press(":tabfirst<Enter>:tabnext<Enter>");
  EXPECT_TRUE(app().status().text.starts_with("Error: ")) << app().status().text;
  EXPECT_TRUE(app().loaded_cells().empty());
  const std::string read_error = app().status().text;
  press("iNEW<Enter>");
  EXPECT_EQ(app().status().text, read_error);
  EXPECT_TRUE(app().mode().is(app::ModeKind::Insert));
  press("<Esc>x:row ins above<Enter>");
  EXPECT_EQ(app().status().text, read_error);
  press("<C-w>>");
  EXPECT_EQ(app().status().text, read_error);
  auto hidden = app().store().snapshot_cell("Bad", 0, 0);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->raw, "1");  // the cell the user cannot see stays
  // The other sheet takes writes as usual.
  press(":tabfirst<Enter>iok<Enter>");
  EXPECT_EQ(app().status().text, "Changed in memory; :w FILE.csv exports");
  EXPECT_EQ(stored_raw(0, 0), "ok");
}

}  // namespace
}  // namespace tabrin::ui
