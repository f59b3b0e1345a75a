// The lesson table and seeding it into an in-memory workbook.
#include "app/tutor.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/cell_display.hpp"
#include "app/column_commands.hpp"
#include "cmds_fixture.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

using tutor::LESSONS;

// Fixture for the tests that work on the store directly, without an App. They start from a
// workbook with no sheets and seed it themselves, so each test decides what exists before the
// lessons arrive. The TutorLessons and TutorReset tests build an App instead.
class Tutor : public testing_support::StoreTest {
 protected:
  /// The raw text stored at a cell; none when the cell is not stored.
  std::optional<std::string> raw(std::string_view sheet, std::uint32_t row, std::uint32_t col) {
    // A plain scan over the cells of the sheet. A cell that is not stored gives nullopt, which
    // differs from a stored empty text, so callers compare against an optional and a missing cell
    // shows up as a mismatch.
    for (const store::StoredCell& c : cells(sheet)) {
      if (c.row == row && c.col == col) return c.raw();
    }
    return std::nullopt;
  }
};

TEST(TutorTable, SixteenLessonsWithTheirLayout) {
  struct Case {
    const char* name;
    std::size_t cells;
  };
  // The order matters, because entry i is compared with LESSONS[i]. Adding or removing a lesson
  // cell means changing its count here, the total of 170 below and the same total in
  // SeedingListsTheLessonsInOrder.
  const Case cases[] = {
      {"L1 Movement", 8},   {"L2 Insert", 9},        {"L3 Pointing", 8},      {"L4 Counts", 8},
      {"L5 Words", 12},     {"L6 Sheet jumps", 14},  {"L7 Viewport", 8},      {"L8 Visual", 17},
      {"L9 Operators", 14}, {"L10 Yank paste", 10},  {"L11 Undo repeat", 12}, {"L12 Search", 12},
      {"L13 Tabs", 7},      {"L14 Ex commands", 10}, {"L15 Closing", 11},     {"L16 Dates", 10},
  };
  // This has to stop the test, since the loop indexes cases by the lesson's position and would run
  // past its end if the table were longer.
  ASSERT_EQ(app::tutor::LESSONS.size(), std::size(cases));
  std::size_t total = 0;
  for (std::size_t i = 0; i < app::tutor::LESSONS.size(); ++i) {
    const tutor::Lesson& lesson = LESSONS[i];
    SCOPED_TRACE(lesson.name);
    EXPECT_EQ(lesson.name, cases[i].name);
    EXPECT_EQ(lesson.cells.size(), cases[i].cells);
    total += lesson.cells.size();
    // Row order, then column order; no cell twice.
    for (std::size_t k = 1; k < lesson.cells.size(); ++k) {
      const auto& a = lesson.cells[k - 1];
      const auto& b = lesson.cells[k];
      // Pairs compare the row first and the column second, so (3, 2) comes before (4, 0). The
      // strict comparison also rejects two equal positions, which is how a duplicate cell is
      // caught.
      EXPECT_TRUE(std::pair(a.row, a.col) < std::pair(b.row, b.col)) << b.text;
    }
    // The title: "L", the number, ": " and the topic.
    ASSERT_FALSE(lesson.cells.empty());
    EXPECT_EQ(lesson.cells.front().row, 0u);
    EXPECT_EQ(lesson.cells.front().col, 0u);
    // i counts from 0 and the titles from 1, so i = 8 expects "L9: ". The colon keeps "L1" from
    // matching the title of L10.
    EXPECT_TRUE(lesson.cells.front().text.starts_with("L" + std::to_string(i + 1) + ": "));
  }
  EXPECT_EQ(total, 170u);
}

TEST(TutorTable, LastCellPointsToTheNextLesson) {
  for (std::size_t i = 0; i < app::tutor::LESSONS.size(); ++i) {
    const tutor::Lesson& lesson = LESSONS[i];
    SCOPED_TRACE(lesson.name);
    // The lesson at index i is number i + 1, so the next one is i + 2: i = 1 expects "Done? gt for
    // L3.". The lines below replace this text for the lessons with wording of their own.
    std::string expected = "Done? gt for L" + std::to_string(i + 2) + ".";
    if (i == 0) expected = "Once you reach TARGET and back, press 'gt' to advance to L2.";
    if (i == 11) {
      expected =
          "Try: /needle and step with n/n/n. Then press * to search the cell text. Done? gt for "
          "L13.";
    }
    if (i == 14) expected = "When done, gt for L16 — dates and times.";
    // The rule above would give L17 here, which does not exist, so the last lesson sends the
    // reader back to the first.
    if (i == 15) expected = "Done? gt for L1 to wrap around. :help for the keymap.";
    // back() is the cell furthest down, and furthest right in its row, only because the table is
    // in row order, which SixteenLessonsWithTheirLayout checks.
    EXPECT_EQ(lesson.cells.back().text, expected);
  }
}

TEST(TutorTable, NamesNoOtherProgram) {
  for (const tutor::Lesson& lesson : LESSONS) {
    for (const tutor::LessonCell& cell : lesson.cells) {
      const std::string lower = text::ascii_lower(cell.text);
      // The text is lowered first, so the words must be listed in lower case. The two-letter name
      // has blanks around it because the bare letters also occur inside ordinary words such as
      // "previous".
      for (std::string_view word : {"vim", " vi ", "vi's", "emacs", "excel"}) {
        EXPECT_EQ(lower.find(word), std::string::npos) << lesson.name << ": " << cell.text;
      }
    }
  }
}

// At 80 columns the formula bar holds 78 characters, the cell's address and
// ": " first, and a lesson is read there: every text fits it whole, but for
// two long ones whose wording is fixed.
TEST(TutorTable, TextsFitTheFormulaBarOfAnEightyColumnScreen) {
  // Keyed by lesson and cell address, so only these two cells are exempt; the other cells of both
  // lessons are still measured.
  const std::set<std::pair<std::string_view, std::string_view>> fixed_wording = {
      {"L1 Movement", "A1"}, {"L12 Search", "A33"}};
  for (const tutor::Lesson& lesson : LESSONS) {
    for (const tutor::LessonCell& cell : lesson.cells) {
      const std::string id = korel_core::a1::cell_id(Position{cell.row, cell.col});
      if (fixed_wording.contains({lesson.name, id})) continue;
      // The address counts towards the limit: "A1: " takes 4 characters and leaves 74 for the
      // text, "A10: " leaves 73. Characters are counted rather than bytes, as a dash like the one
      // in the L16 title takes three bytes in UTF-8.
      EXPECT_LE(text::char_count(id + ": " + std::string(cell.text)), 78u)
          << lesson.name << " " << id << ": " << cell.text;
    }
  }
}

TEST(TutorTable, FindsLessonsByExactName) {
  ASSERT_NE(tutor::find_lesson("L1 Movement"), nullptr);
  EXPECT_EQ(tutor::find_lesson("L1 Movement")->name, "L1 Movement");
  EXPECT_EQ(tutor::find_lesson("l1 movement"), nullptr);
  EXPECT_EQ(tutor::find_lesson("L1 Movement "), nullptr);
  EXPECT_EQ(tutor::find_lesson(""), nullptr);
}

// Builds an App on a freshly seeded in-memory workbook. The checks are EXPECT because the ASSERT
// macros return without a value, which a function returning an App cannot do.
App tutor_app() {
  auto store = store::Store::open_in_memory();
  EXPECT_TRUE(store);
  EXPECT_TRUE(tutor::seed_tutor_db(*store));
  // Seeding does not commit by itself; it leaves the store dirty, as SeedingListsTheLessonsInOrder
  // checks.
  EXPECT_TRUE(store->commit());
  return testing_support::make_app(std::move(*store), "tutor");
}

TEST_F(Tutor, SeedingListsTheLessonsInOrder) {
  ASSERT_TRUE(tutor::seed_tutor_db(store()));
  std::vector<std::string> expected;
  for (const tutor::Lesson& lesson : LESSONS) expected.emplace_back(lesson.name);
  EXPECT_EQ(sheet_names(), expected);
  EXPECT_TRUE(store().dirty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM cell"), 170);
  // Seeding writes 170 cells but records no undo entry for them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM undo_entry"), 0);
}

TEST_F(Tutor, SeededCellsHoldTheQuotedTexts) {
  ASSERT_TRUE(tutor::seed_tutor_db(store()));
  struct Case {
    const char* sheet;
    std::uint32_t row;
    std::uint32_t col;
    const char* text;
  };
  // Rows and columns count from 0, so {7, 4} is E8 and {3, 2} is C4. A formula is expected as its
  // source text here; its value is checked in FormulasAreComputedWhenSeeded.
  const Case cases[] = {
      {"L1 Movement", 0, 0,
       "L1: Movement — read this line in the formula bar above, then j to step down through the "
       "lesson."},
      {"L1 Movement", 7, 4, "TARGET"},
      {"L8 Visual", 7, 1, "1"},
      {"L8 Visual", 8, 2, "5"},
      {"L8 Visual", 9, 3, "9"},
      {"L9 Operators", 7, 0, "Practice row:"},
      {"L9 Operators", 7, 1, "one"},
      {"L9 Operators", 7, 5, "five"},
      {"L10 Yank paste", 2, 1, "10"},
      {"L10 Yank paste", 2, 2, "20"},
      {"L10 Yank paste", 3, 1, "30"},
      {"L10 Yank paste", 3, 2, "=B3+1"},
      {"L12 Search", 10, 1, "needle"},
      {"L12 Search", 15, 2, "needle"},
      {"L12 Search", 20, 3, "needle"},
      {"L12 Search", 25, 4, "haystack"},
      {"L12 Search", 30, 5, "needle in a haystack"},
      {"L13 Tabs", 4, 0, ":tabs (or :sheet ls) lists the sheets, the current first in [brackets]."},
      {"L15 Closing", 5, 1, "delta"},
      {"L15 Closing", 5, 2, "alpha"},
      {"L15 Closing", 5, 3, "echo"},
      {"L15 Closing", 5, 4, "beta"},
      {"L15 Closing", 5, 5, "charlie"},
      {"L16 Dates", 0, 0, "L16: Dates and times — typed ISO dates, times and spans are values."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sheet) + " " + c.text);
    EXPECT_EQ(raw(c.sheet, c.row, c.col), std::optional<std::string>(c.text));
  }
}

TEST_F(Tutor, FormulasAreComputedWhenSeeded) {
  ASSERT_TRUE(tutor::seed_tutor_db(store()));
  // C4 holds =B3+1 and B3 holds 10, so the stored result is 11. No App is involved, so seeding
  // itself must have the value computed.
  EXPECT_EQ(store().get_computed("L10 Yank paste", 3, 2), std::optional<std::string>("11"));
}

// The lessons are read in the cells and the formula bar: every text shows
// exactly as the lesson writes it, and the practice formulas their values.
TEST(TutorLessons, EveryTextShowsAsWritten) {
  struct Formula {
    std::string_view lesson;
    Position at;
    std::string_view shown;
  };
  // A lesson cell not listed here must display exactly its raw text. A new practice formula
  // therefore needs an entry with the value it shows.
  const Formula formulas[] = {{"L10 Yank paste", {3, 2}, "11"}};
  App app = tutor_app();
  std::size_t formulas_seen = 0;
  for (std::size_t i = 0; i < app::tutor::LESSONS.size(); ++i) {
    app.switch_sheet(i);
    // Ties the sheet index to the lesson index, on which the rest of the loop body relies.
    ASSERT_EQ(app.sheets().active_name(), LESSONS[i].name);
    for (const tutor::LessonCell& cell : LESSONS[i].cells) {
      SCOPED_TRACE(std::string(LESSONS[i].name) + ": " + std::string(cell.text));
      ASSERT_NE(app.loaded_cells().find(cell.row, cell.col), nullptr);
      EXPECT_EQ(app.loaded_cells().find(cell.row, cell.col)->raw(), cell.text);
      std::string_view expected = cell.text;
      for (const Formula& f : formulas) {
        if (f.lesson == LESSONS[i].name && f.at == Position{cell.row, cell.col}) {
          expected = f.shown;
          ++formulas_seen;
        }
      }
      EXPECT_EQ(app::displayed_for(app, cell.row, cell.col), expected);
    }
  }
  // Catches an entry that no longer matches a lesson cell, for instance after the formula was
  // moved; without this count it would go unnoticed.
  EXPECT_EQ(formulas_seen, std::size(formulas));
}

TEST_F(Tutor, SeedingKeepsAnExistingLessonSheet) {
  add_sheet("Mine");
  add_sheet("L3 Pointing");
  // One cell outside the lesson (F21) and one that the lesson also writes (A1), to tell what
  // seeding keeps from what it overwrites.
  ASSERT_TRUE(store().apply("L3 Pointing",
                            std::vector<store::CellChange>{{20, 5, "kept", std::nullopt},
                                                           {0, 0, "old title", std::nullopt}}));
  ASSERT_TRUE(tutor::seed_tutor_db(store()));
  auto names = sheet_names();
  // Sixteen lessons and "Mine": the existing L3 sheet is reused, not added a second time.
  ASSERT_EQ(names.size(), 17u);
  // The lessons take orders 0 to 15; the user's sheet keeps 0 and was created first.
  EXPECT_EQ(count("SELECT sort_order FROM sheet WHERE name = 'L3 Pointing'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sheet WHERE name = 'L3 Pointing'"), 1);
  EXPECT_EQ(raw("L3 Pointing", 20, 5), std::optional<std::string>("kept"));
  EXPECT_EQ(raw("L3 Pointing", 0, 0),
            std::optional<std::string>(app::tutor::LESSONS[2].cells[0].text));
  // The lesson's 8 cells plus the kept F21 make 9. Seeding merges into the sheet, whereas a reset
  // removes extra cells.
  EXPECT_EQ(cells("L3 Pointing").size(), app::tutor::LESSONS[2].cells.size() + 1);
}

TEST_F(Tutor, ApplyRewritesOneLesson) {
  ASSERT_TRUE(tutor::seed_tutor_db(store()));
  ASSERT_TRUE(
      store().apply("L8 Visual", std::vector<store::CellChange>{{7, 1, "changed", std::nullopt}}));
  // Index 7 is L8. Apply finds its sheet by the lesson's name and puts the 1 back into B8.
  ASSERT_TRUE(app::tutor::LESSONS[7].apply(store()));
  EXPECT_EQ(raw("L8 Visual", 7, 1), std::optional<std::string>("1"));
}

TEST_F(Tutor, ApplyToAMissingSheetFails) {
  // No sheet row: the cell's foreign key refuses the write.
  auto applied = app::tutor::LESSONS[0].apply(store());
  EXPECT_FALSE(applied);
}

// ---- resetting a lesson ----

TEST(TutorReset, RestoresTheLessonCellsOnly) {
  App app = tutor_app();
  app.switch_sheet(9);
  ASSERT_EQ(app.sheets().active_name(), "L10 Yank paste");
  // Three kinds of change for the reset to revert: a lesson text overwritten, a cell added outside
  // the lesson, and a formula replaced and given a format.
  testing_support::write_cells(app, {{2, 1, "changed", std::nullopt},
                                     {50, 20, "added", std::nullopt},
                                     {3, 2, "=B3*100", R"({"b":true})"}});
  ASSERT_TRUE(app::set_column_width(app, 1, 30));
  put_cursor(app, Position{50, 20});
  testing_support::run(app, "reset");
  EXPECT_EQ(app.status().text, "Lesson reset");
  std::vector<std::pair<Position, std::string>> shown;
  for (const store::StoredCell& c : app.loaded_cells()) {
    shown.emplace_back(Position{c.row, c.col}, c.raw());
    EXPECT_FALSE(c.format_json) << c.raw();
  }
  std::vector<std::pair<Position, std::string>> expected;
  for (const tutor::LessonCell& c : LESSONS[9].cells) {
    expected.emplace_back(Position{c.row, c.col}, std::string(c.text));
  }
  // Compares whole lists, so a leftover U51 would fail as well as a wrong text. It relies on the
  // loaded cells being iterated in the table's row and column order.
  EXPECT_EQ(shown, expected);
  // Needs both cells restored: C4 must be =B3+1 again and B3 must be 10 again.
  EXPECT_EQ(app.loaded_cells().find(3, 2)->computed, std::optional<std::string>("11"));
  // The column width and the cursor are not part of a lesson, so both outlive the reset, even with
  // the cursor on a cell that was just removed.
  EXPECT_EQ(app.column_width_list(), (std::vector<store::ColumnWidth>{{1, 30}}));
  EXPECT_EQ(app.view().cursor(), (Position{50, 20}));
}

TEST(TutorReset, OnlyExactLessonNames) {
  App app = testing_support::memory_app();
  testing_support::run(app, "sheet rename l1 movement");
  testing_support::run(app, "reset");
  EXPECT_EQ(app.status().text, "Not a tutor sheet");
  testing_support::run(app, "sheet rename L1 Movement");
  testing_support::write_cells(app, {{0, 5, "mine", std::nullopt}});
  testing_support::run(app, "reset");  // in any workbook, not only the tutor
  EXPECT_EQ(app.status().text, "Lesson reset");
  // Equal sizes show that the reset replaces the contents of the sheet instead of only writing the
  // lesson over them.
  EXPECT_EQ(app.loaded_cells().size(), app::tutor::LESSONS[0].cells.size());
  EXPECT_EQ(testing_support::raw_at(app, 7, 4), "TARGET");
}

TEST(TutorReset, LeavesOtherSheetsAlone) {
  App app = testing_support::memory_app();
  // The quote in this name would end an SQL string literal if the name were pasted into a
  // statement. Reading "hostile" back at the end shows that the cell table is still there.
  ASSERT_TRUE(app.add_sheet("x'; DROP TABLE cell; --"));
  testing_support::write_cells(app, {{0, 0, "hostile", std::nullopt}});
  ASSERT_TRUE(app.add_sheet("L2 Insert"));
  testing_support::write_cells(app, {{0, 0, "mine", std::nullopt}});
  // Adding a sheet makes it active, so this acts on L2. The result tells whether the active sheet
  // carried a lesson's name.
  EXPECT_EQ(tutor::reset_active_sheet(app), true);
  EXPECT_EQ(testing_support::raw_at(app, 0, 0), std::string(app::tutor::LESSONS[1].cells[0].text));
  // Sheet 0 is the one the App started with, so the first added sheet is at index 1.
  app.switch_sheet(1);
  EXPECT_EQ(testing_support::raw_at(app, 0, 0), "hostile");
  EXPECT_EQ(tutor::reset_active_sheet(app), false);
  EXPECT_EQ(testing_support::raw_at(app, 0, 0), "hostile");
}

}  // namespace
}  // namespace tabrin::app
