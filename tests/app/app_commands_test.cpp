// The `:` command interpreter: word rules, the command table's rows, the
// quit guard, export and the small settings, driven through
// App::run_command without a terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "app/cell_display.hpp"
#include "app/commands.hpp"
#include "cmds_fixture.hpp"
#include "korel_core/a1.hpp"
#include "text/ascii.hpp"

namespace tabrin::app {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// This is the whole status that `help` answers. The table below compares it as one string, so a
// change of the command's help text has to be made here as well.
constexpr std::string_view kHelp =
    "hjkl move | i/a insert | v Visual | d/c/y operators | / search | u undo | :q quit | :w file "
    "save";

// A line is recognised only as a whole. Blanks around it are dropped, U+3000 and U+00A0 included,
// but names keep their case and a surplus word is not ignored: `q` quits, while `Q` and `q foo`
// are unknown. The refusal repeats the line with its inner blanks untouched, as `frob   nicate`
// shows.
TEST(CommandWords, Table) {
  struct Case {
    std::string line;
    std::string status;
    CommandOutcome outcome = CommandOutcome::Stay;
    // Positions are row then column, both counted from zero, so `Position{6, 1}` is B7 and the
    // last cell, Z1000, is `Position{999, 25}`.
    std::optional<Position> cursor = std::nullopt;  // checked when given
  };
  // A lone number is a row and keeps the column: from D5, `+12` goes to row index 11, column 3.
  // Numbers outside the grid are pulled in, 0 to the first row and 5000 to index 999, but
  // 4294967296, which is 2^32, is refused as unknown. A cell id is not pulled in: `a1001` is
  // refused and the cursor stays. `WQ` has no digits and is an unknown command, while `wq1` reads
  // as a cell beyond column Z.
  const Case cases[] = {
      {"", ""},
      {"   \t ", ""},
      {"  q  ", "", CommandOutcome::Quit},
      {"\u3000q\u00a0", "", CommandOutcome::Quit},
      {"q foo", "Unknown command: :q foo"},
      {"Q", "Unknown command: :Q"},
      {"WQ", "Unknown command: :WQ"},
      {"  frob   nicate ", "Unknown command: :frob   nicate"},
      {"help", std::string(kHelp)},
      {"help me", "Unknown command: :help me"},
      {"4294967296", "Unknown command: :4294967296"},
      {"+", "Unknown command: :+"},
      {"goto +", "Bad target: +"},
      {"goto x", "Bad target: x"},
      {"goto a1", "", CommandOutcome::Stay, Position{0, 0}},
      {"goto 0", "", CommandOutcome::Stay, Position{0, 3}},
      {"cell +7", "", CommandOutcome::Stay, Position{6, 3}},
      {"goto c3 d4", "Unknown command: :goto c3 d4"},
      {"tabs", "[Sheet1] (1 of 1)"},
      {"sheet ls", "[Sheet1] (1 of 1)"},
      {"sheet list extra", "Unknown command: :sheet list extra"},
      {"tabnext", ""},
      {"tabfirst", ""},
      {"tabnext now", "Unknown command: :tabnext now"},
      {"sheet rename", "Use :sheet rename <newname>"},
      {"sheet rename Sheet1", "Renamed 'Sheet1' → 'Sheet1'"},
      {"tabclose", "Error: Cannot delete the last sheet"},
      {"row ins up", "Use :row ins above|below"},
      {"col ins up", "Use :col ins left|right"},
      {"row ins", "Unknown command: :row ins"},
      {"row del", "Delete row 5? (y/n)"},
      {"col delete", "Delete column D? (y/n)"},
      {"colwidth 0", "Width must be between 1 and 80"},
      {"colwidth 81", "Width must be between 1 and 80"},
      {"colwidth +12", "Column D → 12"},
      {"colwidth -3", "Bad width: -3"},
      {"colwidth 70000", "Bad width: 70000"},
      {"colwidth 1.5", "Bad width: 1.5"},
      {"colwidth +", "Bad width: +"},
      {"colwidth AUTO", "Column D → 12"},
      {"colwidth c 8", "Column C → 8"},
      {"colwidth 1 8", "Unknown column: 1"},
      {"colwidth z 8", "Column Z → 8"},
      {"colwidth ZZ 5", "Unknown column: ZZ"},
      {"colwidth aa 5", "Unknown column: aa"},
      {"colwidth", "Unknown command: :colwidth"},
      {"set mouse", "mouse capture enabled"},
      {"set mouse?", "mouse=on"},
      {"set mouse now", "Unknown command: :set mouse now"},
      {"set foo", "Unknown command: :set foo"},
      {"reset", "Not a tutor sheet"},
      {"patch status", "no active patch"},
      {"patch pause", "no active patch"},
      {"patch resume", "no active patch"},
      {"patch show", "no active patch"},
      {"patch detach", "Error: no active patch"},
      {"patch frob", "Unknown command: :patch frob"},
      {"patch save --keep", "Unknown command: :patch save --keep"},
      {"patch new", "Unknown command: :patch new"},
      {"fmt", "Unknown command: :fmt"},
      {"b7", "", CommandOutcome::Stay, Position{6, 1}},
      {"B7", "", CommandOutcome::Stay, Position{6, 1}},
      {"0", "", CommandOutcome::Stay, Position{0, 3}},
      {"+12", "", CommandOutcome::Stay, Position{11, 3}},
      {"5000", "", CommandOutcome::Stay, Position{999, 3}},
      // A cell beyond the grid is refused, and the cursor stays.
      {"zz9999", "No such cell: ZZ9999 (A1 to Z1000)", CommandOutcome::Stay, Position{4, 3}},
      {"wq1", "No such cell: WQ1 (A1 to Z1000)", CommandOutcome::Stay, Position{4, 3}},
      {"AB3", "No such cell: AB3 (A1 to Z1000)", CommandOutcome::Stay, Position{4, 3}},
      {"a1001", "No such cell: A1001 (A1 to Z1000)", CommandOutcome::Stay, Position{4, 3}},
      {"z1000", "", CommandOutcome::Stay, Position{999, 25}},
      {"goto ab3", "No such cell: AB3 (A1 to Z1000)", CommandOutcome::Stay, Position{4, 3}},
      {"cell A1001", "No such cell: A1001 (A1 to Z1000)", CommandOutcome::Stay, Position{4, 3}},
      {"goto z1000", "", CommandOutcome::Stay, Position{999, 25}},
      {"12 13", "Unknown command: :12 13"},
      {"noh", ""},
      {"nohlsearch", ""},
      {"noh now", "Unknown command: :noh now"},
      {"fmt bold", "No cells to format"},
      {"fmt usd", "No cells to format"},
      {"fmt date %Y", "No cells to format"},
      {"fmt+", "No cells to format"},
      {"fmt-", "No cells to format"},
      {"fmt+ 1", "Unknown command: :fmt+ 1"},
      {"fmt usd 11", "Bad decimals (0-10): 11"},
      {"fmt percent -1", "Bad decimals (0-10): -1"},
      {"fmt usd 256", "Bad decimals (0-10): 256"},
      {"fmt usd 2 3", "Unknown command: :fmt usd 2 3"},
      {"fmt fg", "Unknown command: :fmt fg"},
      {"fmt fg teal2", "Bad color: teal2"},
      {"fmt bg #abcd", "Bad color: #abcd"},
      {"fmt date", "Use :fmt date <strftime>  (e.g. :fmt date %a %b %d)"},
      {"fmt frob", "Unknown command: :fmt frob"},
      {"fmt bold now", "Unknown command: :fmt bold now"},
      {"fmt none x", "Unknown command: :fmt none x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new App for each line keeps the cases independent. `set mouse?` can expect the starting
    // value, and `sheet rename` can count on a single sheet called Sheet1, whatever the lines
    // before them did.
    App app = memory_app();
    // D5 is the start that the expected texts rely on: `row del` asks about row 5, `col delete`
    // about column D, and `colwidth +12` without a column sets D.
    put_cursor(app, Position{4, 3});
    EXPECT_EQ(run(app, c.line), c.outcome);
    EXPECT_EQ(app.status().text, c.status);
    // This holds for `row del` and `col delete` too. Their y/n question is open at this point, yet
    // the mode is already Normal, so a pending question cannot be told from the mode.
    EXPECT_TRUE(app.mode().is(ModeKind::Normal));
    // Prompts and cell edits share one edit session, so text left over from the command line would
    // turn up in whatever uses the buffer next.
    EXPECT_TRUE(app.edit_session().text().empty());
    EXPECT_EQ(app.edit_session().caret(), 0u);
    if (c.cursor) {
      EXPECT_EQ(app.view().cursor(), *c.cursor);
    }
  }
}

// The grid ends at column Z, so a two-letter column has to be refused before a width is recorded,
// both for a given number and for `auto`, which works its width out by itself.
TEST(CommandWords, AColumnPastZStoresNoWidth) {
  App app = memory_app();
  for (const char* line : {"colwidth ZZ 5", "colwidth AA auto"}) {
    SCOPED_TRACE(line);
    run(app, line);
    EXPECT_TRUE(app.status().text.starts_with("Unknown column: ")) << app.status().text;
    EXPECT_TRUE(app.column_width_list().empty());
    // The App's list and the store are checked separately, because a width written to the store
    // alone would not show in the list above.
    auto stored = app.store().load_columns(app.sheets().active_name());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
  }
}

// Each word runs on two selected cells that already have a format. Whole formats are compared, so
// a word that changes its own attribute but drops the bold or the colour fails as well.
TEST(CommandWords, FormatWordsChangeTheSelection) {
  using format::CellAlign;
  using format::CellFormat;
  using format::NumberKind;
  struct Case {
    std::string line;
    std::string status;
    app::format::CellFormat result;  // starting from bold with a red text colour
  };
  // These bytes have to match the `#f38ba8` in the cells written below: f3, 8b, a8. If the two
  // differ, each case that keeps the text colour fails.
  const format::Rgb red{0xf3, 0x8b, 0xa8};
  // The expected value of the colour word `Teal`, which the case spells with a capital to show
  // that colour names ignore case.
  const format::Rgb teal{0x94, 0xe2, 0xd5};
  // Builds an expected format as the starting one plus a single change. A case therefore states
  // only what its word alters, and an empty change means that the word must leave the format as it
  // was.
  auto from_start = [&](auto change) {
    app::format::CellFormat f;
    f.bold = true;
    f.fg = red;
    change(f);
    return f;
  };
  // Words that remove something the cells lack, such as `noitalic`, `nobg` or `nodate`, are
  // accepted and change nothing. The date pattern is put together from its words with one blank
  // between them, so the two blanks typed after `%a` come out as one, in the status and in the
  // format alike.
  const Case cases[] = {
      {"fmt usd", "USD format applied (decimals=2)", from_start([](app::format::CellFormat& f) {
         // Without a decimals word, `usd` takes 2.
         f.number = {NumberKind::Usd, 2};
       })},
      {"fmt usd +4", "USD format applied (decimals=4)", from_start([](app::format::CellFormat& f) {
         f.number = {NumberKind::Usd, 4};
       })},
      {"fmt percent", "", from_start([](app::format::CellFormat& f) {
         // Percent starts from 0 decimals where `usd` starts from 2, and it leaves the status
         // empty.
         f.number = {NumberKind::Percent, 0};
       })},
      {"fmt percent 10", "", from_start([](app::format::CellFormat& f) {
         // Ten is the largest count accepted; the table above has 11 refused.
         f.number = {NumberKind::Percent, 10};
       })},
      {"fmt+", "Decimals +1", from_start([](app::format::CellFormat& f) {
         // The cells have no number format yet, so the step counts from USD with 2 decimals: 2 + 1
         // gives 3. A cell without a format thus becomes a USD cell through `fmt+` alone.
         f.number = {NumberKind::Usd, 3};
       })},
      {"fmt-", "Decimals -1", from_start([](app::format::CellFormat& f) {
         // The same starting point of 2 decimals, stepped down: 2 - 1 gives 1.
         f.number = {NumberKind::Usd, 1};
       })},
      {"fmt nobold", "", from_start([](app::format::CellFormat& f) { f.bold = false; })},
      {"fmt bold", "", from_start([](app::format::CellFormat&) {})},
      {"fmt italic", "", from_start([](app::format::CellFormat& f) { f.italic = true; })},
      {"fmt noitalic", "", from_start([](app::format::CellFormat&) {})},
      {"fmt underline", "", from_start([](app::format::CellFormat& f) { f.underline = true; })},
      {"fmt nounderline", "", from_start([](app::format::CellFormat&) {})},
      {"fmt strike", "", from_start([](app::format::CellFormat& f) { f.strike = true; })},
      {"fmt nostrike", "", from_start([](app::format::CellFormat&) {})},
      {"fmt left", "", from_start([](app::format::CellFormat& f) { f.align = CellAlign::Left; })},
      {"fmt center", "",
       from_start([](app::format::CellFormat& f) { f.align = CellAlign::Center; })},
      {"fmt right", "", from_start([](app::format::CellFormat& f) { f.align = CellAlign::Right; })},
      {"fmt auto", "", from_start([](app::format::CellFormat&) {})},
      {"fmt noalign", "", from_start([](app::format::CellFormat&) {})},
      {"fmt fg Teal", "", from_start([&](app::format::CellFormat& f) { f.fg = teal; })},
      {"fmt bg #abc", "", from_start([](app::format::CellFormat& f) {
         // In the short colour form each digit is doubled, so `#abc` means aa, bb, cc. Four digits
         // fit neither form, and the table above has `#abcd` refused.
         f.bg = format::Rgb{0xaa, 0xbb, 0xcc};
       })},
      {"fmt nofg", "", from_start([](app::format::CellFormat& f) { f.fg.reset(); })},
      {"fmt nobg", "", from_start([](app::format::CellFormat&) {})},
      {"fmt date %a  %b %d", "Date format applied: %a %b %d",
       from_start([](app::format::CellFormat& f) { f.date_format = "%a %b %d"; })},
      {"fmt nodate", "", from_start([](app::format::CellFormat&) {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    App app = memory_app();
    // The format travels as JSON text, with `b` for bold and `fg` for the text colour. Both cells
    // start alike, so one expected value serves for the two of them.
    write_cells(app, {{1, 1, "5", R"({"b":true,"fg":"#f38ba8"})"},
                      {2, 1, "6", R"({"b":true,"fg":"#f38ba8"})"}});
    put_cursor(app, {1, 1});
    // The selection runs from the cursor at B2 to B3. Checking both cells shows that the word
    // reaches the whole selection and not just the cursor cell.
    select_from(app, {2, 1});
    run(app, c.line);
    EXPECT_EQ(app.status().text, c.status);
    EXPECT_EQ(app::get_format(app, 1, 1), c.result);
    EXPECT_EQ(app::get_format(app, 2, 1), c.result);
    // Two cells were changed by one command, so they have to form one undo step. Were each cell
    // recorded by itself, this single undo would bring back only one of them.
    app.undo();
    const app::format::CellFormat start = from_start([](CellFormat&) {});
    EXPECT_EQ(app::get_format(app, 1, 1), start) << "one undo takes the whole command back";
    EXPECT_EQ(app::get_format(app, 2, 1), start);
  }
}

TEST(CommandWords, FormatRemovalAndFailures) {
  App app = memory_app();
  // A1 is bold and B1 has no format at all, which gives the removal words one cell with something
  // to remove and one without.
  write_cells(app, {{0, 0, "1", R"({"b":true})"}, {0, 1, "2", std::nullopt}});
  put_cursor(app, {0, 0});
  run(app, "fmt clear");
  EXPECT_EQ(app.status().text, "Format cleared");
  // After clearing, the cell has no format, which is not the same as having a format with all its
  // attributes off.
  EXPECT_FALSE(app::get_format(app, 0, 0));
  put_cursor(app, {0, 1});
  run(app, "fmt none");
  EXPECT_EQ(app.status().text, "Format cleared") << "a cell without a format still counts";
  put_cursor(app, {0, 0});
  // A1 lost its format above, so anything that the refused command applied would show here as a
  // format that exists.
  run(app, "fmt usd 11");
  EXPECT_FALSE(app::get_format(app, 0, 0)) << "a bad decimals word formats nothing";
}

TEST(CommandWords, NohClearsTheSearch) {
  App app = memory_app();
  // The search text is first typed into the shared buffer, and `commit_search` then takes it from
  // there as the pattern, so the order of these two calls matters.
  type_at_prompt(app, Mode::search_of(SearchDirection::Forward), "x");
  app.commit_search(SearchDirection::Forward);
  ASSERT_EQ(app.search_pattern(), "x");
  run(app, "noh");
  // With a search to clear the command says so. In the table above, where no search is active, the
  // same word leaves the status empty.
  EXPECT_EQ(app.status().text, "Cleared search");
  EXPECT_FALSE(app.search_pattern());
  type_at_prompt(app, Mode::search_of(SearchDirection::Forward), "y");
  app.commit_search(SearchDirection::Forward);
  ASSERT_EQ(app.search_pattern(), "y");
  run(app, "nohlsearch");
  EXPECT_FALSE(app.search_pattern());
}

TEST(CommandWords, SettingsPersistBetweenLines) {
  App app = memory_app();
  run(app, "set nomouse");
  EXPECT_EQ(app.status().text, "mouse capture disabled");
  EXPECT_FALSE(app.mouse_enabled());
  // The question is a line of its own and reads what the earlier line stored in the App; a new App
  // answers `mouse=on`.
  run(app, "set mouse?");
  EXPECT_EQ(app.status().text, "mouse=off");
}

TEST(CommandWords, NameWordsAreJoinedWithSingleBlanks) {
  App app = memory_app();
  // The blanks and the tab between the two words collapse into one blank, and those at the ends
  // vanish, so the sheet is called `My Sheet`.
  run(app, "tabnew   My \t Sheet ");
  EXPECT_EQ(app.status().text, "Added sheet 'My Sheet'");
  // Without a name, the sheet is named after the count it brings the workbook to: there are two
  // sheets, so the new one is `Sheet3`.
  run(app, "sheet new");
  EXPECT_EQ(app.status().text, "Added sheet 'Sheet3'");
  run(app, "tabe");
  EXPECT_EQ(app.status().text, "Added sheet 'Sheet4'");
  EXPECT_EQ(testing_support::sheet_names(app),
            (std::vector<std::string>{"Sheet1", "My Sheet", "Sheet3", "Sheet4"}));
  // Renaming works on the active sheet. That is `Sheet4` here, because a new sheet becomes the
  // active one as soon as it is added.
  run(app, "sheet ren  New   name");
  EXPECT_EQ(app.status().text, "Renamed 'Sheet4' → 'New name'");
  // The active sheet comes first, in brackets and with its place counted from one; the others
  // follow in workbook order. The name in front is therefore not the first sheet of the workbook.
  run(app, "tabs");
  EXPECT_EQ(app.status().text, "[New name] (4 of 4)  Sheet1  My Sheet  Sheet3");
  // `switch_sheet` counts from zero while the status counts from one, so index 1 is shown as `2 of
  // 4`.
  app.switch_sheet(1);
  run(app, "tabs");
  EXPECT_EQ(app.status().text, "[My Sheet] (2 of 4)  Sheet1  Sheet3  New name");
}

TEST(CommandWords, SheetNavigation) {
  App app = memory_app();
  run(app, "tabnew A");
  run(app, "tabnew B");
  ASSERT_EQ(app.sheets().active_index(), 2u);
  // B is the last of the three sheets, so going forward wraps round to the first; the `tabN` below
  // wraps back from the first to the last.
  run(app, "tabnext");
  EXPECT_EQ(app.status().text, "Switched to 'Sheet1'");
  run(app, "tabN");
  EXPECT_EQ(app.status().text, "Switched to 'B'");
  run(app, "previous");
  EXPECT_EQ(app.status().text, "Switched to 'A'");
  run(app, "tabr");
  EXPECT_EQ(app.sheets().active_index(), 0u);
  // The first sheet is already active, so there is no switch to report, and the status is empty
  // instead of keeping the earlier message.
  run(app, "tabfirst");
  EXPECT_EQ(app.status().text, "");
  run(app, "tabl");
  EXPECT_EQ(app.sheets().active_index(), 2u);
  // Unlike `row del`, this deletes without asking. The last sheet was active, so the one before it
  // takes over: index 2 becomes 1.
  run(app, "sheet del");
  EXPECT_EQ(app.status().text, "Deleted sheet 'B'");
  EXPECT_EQ(app.sheets().active_index(), 1u);
}

TEST(CommandWords, TabnewProposesANameThatMayBeTaken) {
  App app = memory_app();
  // With one sheet the proposed number is 1 + 1 = 2, and this rename takes that very name
  // beforehand. The clash is reported as an error; no further number is tried and no sheet is
  // added.
  run(app, "sheet rename Sheet2");
  run(app, "tabnew");
  EXPECT_EQ(app.status().text, "Error: sheet 'Sheet2' already exists");
  EXPECT_EQ(testing_support::sheet_names(app), std::vector<std::string>{"Sheet2"});
}

TEST(CommandWords, InsertSidesAreShared) {
  App app = memory_app();
  write_cells(app, {{2, 2, "x", std::nullopt}});
  put_cursor(app, Position{2, 2});
  // Rows and columns accept each other's side words: `left` acts as `above` and `below` as
  // `right`. The new row goes in before row index 2, which moves the x from index 2 to 3.
  run(app, "row ins left");
  EXPECT_EQ(app.status().text, "Inserted row");
  EXPECT_EQ(testing_support::raw_at(app, 3, 2), "x");
  // The new column goes in after C, so the x stays in column index 2, and so does the cursor,
  // which the next line depends on.
  run(app, "col ins below");
  EXPECT_EQ(app.status().text, "Inserted column");
  EXPECT_EQ(testing_support::raw_at(app, 3, 2), "x");  // inserted right of C
  // `above` acts as `left`, so the column goes in before C and pushes the x from column index 2 to
  // 3.
  run(app, "col insert above");
  EXPECT_EQ(testing_support::raw_at(app, 3, 3), "x");
  EXPECT_TRUE(app.modified());
}

// An insert moves what lies beyond it by one, so content in the last row or column would fall off
// the grid. The command refuses and names the cell that is in the way.
TEST(CommandWords, InsertingOnAFullSheetSaysWhatStopsIt) {
  struct Case {
    std::string line;
    store::CellChange filled;
    std::string status;
  };
  // Row index 999 is shown as row 1000 and column index 25 as Z. The filled cells are not in the
  // cursor's column or row: A1000 blocks a row inserted at D5, because an insert moves the full
  // width of the sheet.
  const Case cases[] = {
      {"row ins above",
       {999, 0, "edge", std::nullopt},
       "Cannot insert a row: A1000 is not empty; the sheet has 1000 rows"},
      {"row ins below",
       {999, 2, "edge", std::nullopt},
       "Cannot insert a row: C1000 is not empty; the sheet has 1000 rows"},
      {"col ins left",
       {6, 25, "edge", std::nullopt},
       "Cannot insert a column: Z7 is not empty; the sheet has 26 columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    App app = memory_app();
    write_cells(app, {c.filled});
    put_cursor(app, Position{4, 3});
    run(app, c.line);
    EXPECT_EQ(app.status().text, c.status);
    EXPECT_EQ(app.status().kind, StatusKind::Warning);
    // The refusal comes before anything moves, so the edge cell keeps both its place and its text.
    EXPECT_EQ(raw_at(app, c.filled.row, c.filled.col), "edge");
    EXPECT_EQ(app.view().cursor(), (Position{4, 3}));
  }
}

TEST(CommandWords, TodayAndNowWriteTheCursorCell) {
  App app = memory_app();
  run(app, "today");
  EXPECT_TRUE(app.status().text.starts_with("Inserted ")) << app.status().text;
  ASSERT_TRUE(testing_support::raw_at(app, 0, 0));
  // The text depends on the clock, so only its length is fixed: 10 characters for `today` and 19
  // for `now`. The cursor moves between the two so that the second does not overwrite the first.
  EXPECT_EQ(testing_support::raw_at(app, 0, 0)->size(), 10u);
  put_cursor(app, Position{1, 0});
  run(app, "now");
  ASSERT_TRUE(testing_support::raw_at(app, 1, 0));
  EXPECT_EQ(testing_support::raw_at(app, 1, 0)->size(), 19u);
}

// ---- the command table ----

std::vector<std::string_view> names_of(const app::Command& c) {
  std::vector<std::string_view> names{c.name};
  for (std::string_view alias : c.aliases) {
    // Unused alias slots are empty strings. Such a name has no words, so a line built from it
    // would hold nothing but arguments and test no command.
    if (!alias.empty()) names.push_back(alias);
  }
  return names;
}

/// The words of `name` and `args` more words.
std::vector<std::string_view> line_of(std::string_view name, std::size_t args) {
  // A name may have several words, such as `sheet rename`. It is split in the way a typed line is,
  // so that its words do not count as arguments.
  std::vector<std::string_view> words = app::command_words(name);
  words.insert(words.end(), args, "x");
  return words;
}

// Looks up lines built from the table itself, so a new row is covered without a new case here.
// Lookup goes by words and their count, which means a row can be hidden by another one that takes
// the same line.
TEST(CommandTable, EveryNameReachesItsRowWithEveryWordCountItTakes) {
  // The rows have to be taken by reference: the lookup result is compared by address below, and a
  // copied row would never be equal to it.
  for (const app::Command& c : app::commands()) {
    ASSERT_NE(c.run, nullptr) << c.name;
    EXPECT_LE(c.min_args, c.max_args) << c.name;
    // A row that takes any number of words has no upper end to walk to, so it is tried with up to
    // three words more than its minimum.
    const std::size_t most = c.max_args == app::kAnyArgs ? c.min_args + 3u : c.max_args;
    for (std::string_view name : names_of(c)) {
      SCOPED_TRACE(name);
      std::string joined;
      for (std::string_view w : app::command_words(name)) {
        joined += joined.empty() ? "" : " ";
        joined += w;
      }
      EXPECT_EQ(joined, name) << "a name is its words with one blank between two";
      for (std::size_t n = c.min_args; n <= most; ++n) {
        const std::vector<std::string_view> words = line_of(name, n);
        const auto match = app::find_command(words);
        ASSERT_TRUE(match) << n << " words after it";
        EXPECT_EQ(match->command, &c) << "hidden by " << match->command->name;
        // Only the words after the name are arguments. With a name of two words and n = 1, the
        // line has three words and the match has to hold one.
        EXPECT_EQ(match->args.size(), n);
      }
      // One word fewer or more than the row takes is no line of this row.
      std::vector<std::size_t> refused;
      // A row that needs no words has no smaller count to try, and subtracting from zero would
      // wrap round to a huge number.
      if (c.min_args > 0) refused.push_back(c.min_args - 1u);
      if (c.max_args != app::kAnyArgs) refused.push_back(c.max_args + 1u);
      for (std::size_t n : refused) {
        const std::vector<std::string_view> words = line_of(name, n);
        const auto match = app::find_command(words);
        // Another row may well take this line, so a match by itself is no failure; it just must
        // not be this row.
        EXPECT_TRUE(!match || match->command != &c) << n << " words after it";
      }
      // A lone name that reads as a row number or a cell id would go there.
      if (c.min_args == 0 && app::command_words(name).size() == 1) {
        EXPECT_FALSE(name.find_first_not_of("+0123456789") == std::string_view::npos);
        // Cell ids are accepted in lower case, as `b7` is, so the name is raised to capitals
        // before it is tested. A command called `wq1`, for instance, would collide with a cell id.
        EXPECT_FALSE(korel_core::a1::parse_cell_id(text::ascii_upper(name)));
      }
    }
  }
}

// ---- the quit guard ----

TEST(QuitGuard, InMemoryWorkbook) {
  App app = memory_app();
  EXPECT_EQ(run(app, "q"), CommandOutcome::Quit);
  write_cells(app, {{0, 0, "1", std::nullopt}});
  // An in-memory session is guarded by the App's own modified mark, so the change is noted
  // explicitly here. The file test further down has no such call, since there the store's dirty
  // state counts.
  app.note_modified();
  EXPECT_EQ(run(app, "q"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().text, "In-memory session — changes will be lost (add ! to override)");
  EXPECT_EQ(run(app, "wq"), CommandOutcome::Stay);
  // `wq` did its write, and the store is no longer dirty, yet the quit is still refused: writing
  // in memory keeps nothing beyond the session.
  EXPECT_FALSE(app.store().dirty());
  EXPECT_EQ(app.status().text, "In-memory session — changes will be lost (add ! to override)");
  EXPECT_EQ(run(app, "x!"), CommandOutcome::QuitNow);
  EXPECT_EQ(run(app, "q!"), CommandOutcome::QuitNow);
}

TEST(QuitGuard, TutorQuitsEvenAfterEdits) {
  App app = memory_app("tutor");
  write_cells(app, {{0, 0, "1", std::nullopt}});
  app.note_modified();
  // The same edit and mark stop a plain in-memory workbook; the tutor lets go without a `!`, and
  // with the ordinary Quit outcome.
  EXPECT_EQ(run(app, "quit"), CommandOutcome::Quit);
}

// What the editor says of unsaved work: the status after an edit, the
// modified mark's notion, and what `:w` answers. A file's mark follows the
// store (an undo back to the saved text is still unsaved work); in memory
// nothing is ever kept, so the mark stays once anything changed.
TEST(UnsavedWork, FollowsWhatQuittingWouldLose) {
  struct Case {
    const char* name;
    bool file;
    const char* edited;
    const char* written;
    bool unsaved_after_write;
  };
  const Case cases[] = {
      {"a workbook file", true, "Changed; :w saves", "saved", false},
      {"in memory", false, "Changed in memory; :w FILE.csv exports",
       "In memory: nothing written to disk; :w FILE.csv exports", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is declared before the App, so it is destroyed after it, and the workbook is
    // closed while its folder is still there.
    TempDir dir;
    App app = c.file ? file_app(dir.file("book.tabrin")) : memory_app();
    // Edits the cursor cell and confirms with no advance, so the second edit lands on A1 again and
    // the undo below has an earlier text to go back to.
    const auto type = [&](std::string_view text) {
      app.start_edit_blank();
      type_text(app, text);
      EXPECT_EQ(app.confirm_edit_advancing(0, 0), EditEnd::Written);
    };
    EXPECT_FALSE(app.unsaved());
    type("1");
    EXPECT_EQ(app.status().text, c.edited);
    EXPECT_TRUE(app.unsaved());
    EXPECT_EQ(run(app, "w"), CommandOutcome::Stay);
    EXPECT_EQ(app.status().text, c.written);
    EXPECT_EQ(app.unsaved(), c.unsaved_after_write);
    // The store is clean after `w` in both cases, although the in-memory one still counts as
    // unsaved. The two questions must not be answered by the same flag.
    EXPECT_FALSE(app.store().dirty());
    type("2");
    (void)app.undo();
    EXPECT_EQ(testing_support::raw_at(app, 0, 0), "1");
    EXPECT_TRUE(app.unsaved());
    EXPECT_EQ(run(app, "w"), CommandOutcome::Stay);
    EXPECT_EQ(app.unsaved(), c.unsaved_after_write);
  }
}

TEST(QuitGuard, FileWorkbook) {
  TempDir dir;
  App app = file_app(dir.file("book.tabrin"));
  EXPECT_EQ(run(app, "q"), CommandOutcome::Quit);
  write_cells(app, {{0, 0, "1", std::nullopt}});
  EXPECT_EQ(run(app, "q"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().text, "No write since last change (add ! to override)");
  EXPECT_EQ(run(app, "w"), CommandOutcome::Stay);
  EXPECT_EQ(app.status().text, "saved");
  EXPECT_EQ(run(app, "q"), CommandOutcome::Quit);
  write_cells(app, {{0, 0, "2", std::nullopt}});
  // `x` writes before it quits: the pending edit does not stop it, no `!` is needed, and the store
  // is clean afterwards.
  EXPECT_EQ(run(app, "x"), CommandOutcome::Quit);
  EXPECT_FALSE(app.store().dirty());
  write_cells(app, {{0, 0, "3", std::nullopt}});
  EXPECT_EQ(run(app, "q!"), CommandOutcome::QuitNow);
  EXPECT_FALSE(app.store().dirty());
}

// ---- export ----

class Export : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so each one starts with a
  // directory of its own.
  TempDir dir_;
};

TEST_F(Export, CsvAndTsvBytes) {
  App app = memory_app();
  write_cells(
      app,
      {{0, 0, "a\"b", std::nullopt}, {0, 1, "x,y", std::nullopt}, {1, 2, "=1+1", std::nullopt}});
  const std::string csv = dir_.file("out.csv");
  run(app, "w " + csv);
  EXPECT_EQ(app.status().text, "Wrote " + csv);
  // The export covers the rectangle up to the last used row and column, here two rows by three
  // columns, so empty cells still get their separators. A quote is doubled inside quotes, a comma
  // forces quotes, and the formula `=1+1` is written as its value 2.
  EXPECT_EQ(testing_support::read_file(csv), "\"a\"\"b\",\"x,y\",\n,,2\n");
  const std::string tsv = dir_.file("out.TSV");
  run(app, "write " + tsv);
  // Here the separator is a tab, so neither the quote nor the comma needs quoting and both pass
  // unchanged. The capitals in `out.TSV` show that the extension is matched without regard to
  // case.
  EXPECT_EQ(testing_support::read_file(tsv), "a\"b\tx,y\t\n\t\t2\n");
  EXPECT_TRUE(app.store().dirty());  // an export is no save
}

TEST_F(Export, EmptySheetGivesAnEmptyFile) {
  App app = memory_app();
  const std::string csv = dir_.file("empty.csv");
  { std::ofstream(csv) << "old content"; }
  // The file already has text in it. Writing nothing would leave that text behind, so an empty
  // sheet has to cut the file down to zero bytes.
  run(app, "w " + csv);
  EXPECT_EQ(app.status().text, "Wrote " + csv);
  EXPECT_EQ(testing_support::read_file(csv), "");
}

TEST_F(Export, UnknownFormats) {
  App app = memory_app();
  run(app, "w " + dir_.file("out"));
  EXPECT_EQ(app.status().text, "Error: Unknown export format: .");
  run(app, "w " + dir_.file("out.xlsx"));
  EXPECT_EQ(app.status().text, "Error: Unknown export format: .xlsx");
  // The format is checked before a file is made, so a refused export leaves not even an empty one.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(Export, FileErrorsNameTheFile) {
  App app = memory_app();
  // A directory under the target's name makes the write fail although its parent exists, which is
  // a different failure from the missing folder in the first case.
  fs::create_directory(dir_.file("taken.csv"));
  const struct {
    std::string file;
    std::string status;
  } cases[] = {
      {dir_.file("missing/out.csv"),
       "Error: Cannot write \"" + dir_.file("missing/out.csv") + "\": No such file or directory"},
      {dir_.file("taken.csv"), "Error: Cannot write \"" + dir_.file("taken.csv") + "\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    run(app, "w " + c.file);
    // Only the beginning is compared, which lets the second case leave the system's reason open
    // while the first one spells it out.
    EXPECT_TRUE(app.status().text.starts_with(c.status)) << app.status().text;
  }
  // Nothing left behind: the directory in the way is all there is.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1);
  EXPECT_TRUE(fs::is_empty(dir_.file("taken.csv")));
}

TEST_F(Export, NeverOverwritesTheOpenWorkbook) {
  const std::string book = dir_.file("out.csv");
  {
    App app = file_app(book);
    write_cells(app, {{0, 0, "kept", std::nullopt}});
    // `w` without a file name saves the workbook itself, whose path happens to end in `.csv`. It
    // comes before the link is made, so that the link has an existing file to lead to.
    run(app, "w");
    fs::create_symlink(book, dir_.file("link.csv"));
    // Side files never carry a .csv or .tsv extension; the export guard's own
    // tests cover them.
    for (const std::string& target : {book, dir_.file("./out.csv"), dir_.file("link.csv")}) {
      SCOPED_TRACE(target);
      // The three targets are one file spelled three ways: the same path, a path with `./` in it,
      // and a symbolic link. Comparing the path texts would catch only the first.
      run(app, "w " + target);
      EXPECT_TRUE(app.status().text.starts_with("Error: ")) << app.status().text;
      EXPECT_NE(app.status().text.find("open workbook"), std::string::npos) << app.status().text;
    }
    // The refused exports left nothing unsaved, so a plain `q` goes through. The enclosing block
    // then closes the App before the file is opened again below.
    EXPECT_EQ(run(app, "q"), CommandOutcome::Quit);
  }
  // The workbook still opens and holds its cell.
  auto reopened = store::Store::open(book);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->get_computed("Sheet1", 0, 0), "kept");
}

}  // namespace
}  // namespace tabrin::app
