// Search with wrap-around, visual selections, the data region and the
// selection statistics: the number reader and the statistics text alone,
// then the App operations over an in-memory workbook.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/cursor_moves.hpp"
#include "app/stats.hpp"
#include "app_fixture.hpp"
#include "text/case.hpp"

namespace tabrin::app {
namespace {

// The whole text must be a number, so outer spaces, thousands separators, hex, doubled signs and
// an exponent without digits give nullopt. A value outside the range of a double still reads:
// 1e400 becomes infinity and 1e-400 becomes 0.
TEST(StatNumbers, ReadsThePlainDecimalSyntaxOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"1", 1},
      {"-2.5", -2.5},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2e+1", 20},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"0.0", 0},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,000", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"abc", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"$5", std::nullopt},
  };
  // The ASSERT makes both sides agree on having a value first, so c.want is safe to dereference
  // wherever got is set.
  for (const auto& c : cases) {
    auto got = read_stat_number(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "'" << c.text << "'";
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
  // NaN compares unequal to itself, so these spellings can't sit in the table above, where
  // EXPECT_EQ would fail. They are checked with isnan instead.
  for (std::string nan : {"nan", "NaN", "-nan", "+NAN"}) {
    auto got = read_stat_number(nan);
    ASSERT_TRUE(got) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
}

// Large and tiny values must be written out in full digits: 1.5e-7 gives 0.00000015. Negative zero
// keeps its sign. NaN can sit in this table because the comparison is between strings.
TEST(StatNumbers, ShortestDecimalWithoutExponent) {
  struct Case {
    double v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {3, "3"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.v), c.want);
  // The smallest positive double shows the longest run of leading zeros: two characters for "0.",
  // then 323 zeros, then the single digit 5, which makes 326.
  EXPECT_EQ(shortest_decimal(5e-324).size(), 2 + 323 + 1u);
}

// Count takes in empty and non-numeric cells, while the other figures use only texts that read as
// numbers and are left out when there are none. In the first case the mean is 3 / 2 = 1.50, not 3
// / 4. A NaN spoils the sum and mean but never becomes a minimum or maximum, so a lone NaN leaves
// those at inf and -inf. The "-0" case needs a sum that doesn't begin by adding to +0, since 0 +
// -0 is +0 and the sign would be lost.
TEST(StatsText, CountsCellsAndSummarisesValues) {
  struct Case {
    std::vector<std::string> texts;  // "" is an empty cell
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"1", "2", "text", ""}, "Count: 4  Sum: 3  Min: 1  Max: 2  Mean: 1.50"},
      {{"", "abc"}, "Count: 2"},
      {{"NaN"}, "Count: 1  Sum: NaN  Min: inf  Max: -inf  Mean: NaN"},
      {{"inf", "1"}, "Count: 2  Sum: inf  Min: 1  Max: inf  Mean: inf"},
      {{"inf", "-inf"}, "Count: 2  Sum: NaN  Min: -inf  Max: inf  Mean: NaN"},
      {{"-inf", "NaN", "2"}, "Count: 3  Sum: NaN  Min: -inf  Max: 2  Mean: NaN"},
      {{"-0"}, "Count: 1  Sum: -0  Min: -0  Max: -0  Mean: -0.00"},
      {{"0.1", "0.2"}, "Count: 2  Sum: 0.30000000000000004  Min: 0.1  Max: 0.2  Mean: 0.15"},
  };
  for (const auto& c : cases) {
    StatsAccumulator acc;
    for (const auto& t : c.texts) acc.add(t);
    EXPECT_EQ(acc.text(), c.want);
  }
  // Empty cells can be added in bulk, which raises the count alone and brings no numeric figures
  // into the text.
  StatsAccumulator empty;
  empty.add_empty(1000);
  EXPECT_EQ(empty.text(), "Count: 1000");
}

TEST(StatsText, ANumberCountsAsItsTextDoes) {
  // One value alone shows it in full (its sum, minimum and maximum), so the
  // two ways must agree on every bit a text can tell apart; all of them
  // together check the sum's order too.
  std::vector<double> values = {
      0.0,
      -0.0,
      0.1,
      0.1 + 0.2,
      1.0 / 3,
      1e23,
      -1e23,
      9007199254740993.0,
      123456789012345678901234567890.0,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      std::nextafter(std::numeric_limits<double>::min(), 0.0),
      1e-300,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
  };
  // The fixed seed makes each run test the same values. Casting random 64-bit patterns, rather
  // than drawing from a numeric range, spreads the values over the whole exponent range and both
  // signs.
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 20000; ++i) values.push_back(std::bit_cast<double>(rng()));
  StatsAccumulator all_texts;
  StatsAccumulator all_numbers;
  // Each value goes through a ComputedText, so the text and the number handed to the two
  // accumulators come from one stored result. The ASSERT stops at the first value where they
  // differ and prints its text.
  for (const double v : values) {
    store::ComputedText computed;
    computed.set_number(v);
    const std::string text(*computed.text());
    StatsAccumulator by_text;
    StatsAccumulator by_number;
    by_text.add(text);
    by_number.add_number(*computed.number());
    ASSERT_EQ(by_number.text(), by_text.text()) << text;
    all_texts.add(text);
    all_numbers.add_number(v);
  }
  EXPECT_EQ(all_numbers.text(), all_texts.text());
}

}  // namespace
}  // namespace tabrin::app

// ---- the App's search and visual selections over an in-memory workbook ----

namespace tabrin::app {
namespace {

using testing_support::AppTest;

class SearchApp : public AppTest {
 protected:
  // Goes through the prompt, as typing would, instead of setting the pattern directly. The mode
  // the prompt opens in and the commit must use the same direction, so both take it from the one
  // argument.
  void commit(std::string_view typed, SearchDirection direction) {
    // Opening the prompt empties the status; the step is to find it as it was.
    const Status before = app().status();
    type_at_prompt(app(), Mode::search_of(direction), typed);
    app().set_status(before);
    app().commit_search(direction);
  }
  std::string at() { return korel_core::a1::cell_id(app().view().cursor()); }
};

// The matches in row-major order are A1, C1, A2. The steps must run in the order listed: "n" and
// "N" follow the direction of the last commit, so after "?" from C1, "n" goes backward and wraps
// from A1 to A2, while "N" goes forward from C1 to A2.
TEST_F(SearchApp, StepsWrapAroundInRowMajorOrder) {
  for (const char* id : {"A1", "C1", "A2"}) {
    const Position p = *korel_core::a1::parse_cell_id(id);
    type_at(p.row, p.col, "match");
  }
  // C2 lies after A2 in the order, so a step from A2 has to pass a filled cell that doesn't match
  // before it wraps to A1.
  type_at(1, 2, "other");
  struct Step {
    const char* action;  // "n", "N", "/" or "?" (commits "match")
    const char* from;
    const char* to;
  };
  const Step steps[] = {
      {"/", "C1", "A2"}, {"n", "A2", "A1"}, {"N", "A1", "A2"}, {"N", "A2", "C1"},
      {"?", "C1", "A1"}, {"n", "A1", "A2"}, {"n", "A2", "C1"}, {"N", "C1", "A2"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.action) + " from " + s.from);
    put_cursor(app(), *korel_core::a1::parse_cell_id(s.from));
    const std::string_view action = s.action;
    if (action == "/" || action == "?") {
      // The padding checks that the typed pattern is trimmed, since the status below must read
      // "/match" without spaces.
      commit("  match ", action == "/" ? SearchDirection::Forward : SearchDirection::Backward);
      EXPECT_TRUE(app().mode().is(ModeKind::Normal));
      EXPECT_TRUE(app().edit_session().text().empty());
    } else {
      // The argument asks for the reverse of the committed direction, which is what "N" means; it
      // is not an absolute "backward".
      app().search_step(action == "N");
    }
    EXPECT_EQ(at(), s.to);
    // The status shows a slash after a backward search too, so this one check holds for all four
    // actions.
    EXPECT_EQ(app().status().text, "/match");
  }
}

// A1 holds =B1*2 and shows 10, so "10" finds it, but "B1" occurs only in the formula and isn't
// found. The cursor starts at Z9 in each case, past every filled cell, so a hit proves the wrap
// and a miss must leave the cursor there.
TEST_F(SearchApp, MatchesComputedTextIgnoringCaseWhenTyped) {
  type_at(0, 1, "5");
  type_at(0, 0, "=B1*2");
  type_at(3, 3, "ABC");
  struct Case {
    const char* typed;
    const char* status;
    const char* cursor;
  };
  const Case cases[] = {
      {"10", "/10", "A1"},
      {"B1", "Pattern not found: B1", "Z9"},
      {"abc", "/abc", "D4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    put_cursor(app(), Position{8, 25});
    commit(c.typed, SearchDirection::Forward);
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(at(), c.cursor);
    EXPECT_TRUE(app().search_ignore_case());
  }
}

// Column A holds ABC in rows 1, 5 and 7 and abc in row 3. From A5, forward goes to A7 and then
// wraps to A1; backward has to pass over A3 to reach A1. Case matters here, unlike in a typed
// search.
TEST_F(SearchApp, StarAndHashSearchTheExactCellText) {
  type_at(0, 0, "ABC");
  type_at(2, 0, "abc");
  type_at(4, 0, "ABC");
  type_at(6, 0, "ABC");
  put_cursor(app(), Position{4, 0});
  app().search_current_cell(SearchDirection::Forward);
  EXPECT_EQ(at(), "A7");
  EXPECT_EQ(app().search_pattern(), "ABC");
  EXPECT_FALSE(app().search_ignore_case());
  app().search_step(false);
  EXPECT_EQ(at(), "A1") << "wraps past the lower-case cell";
  put_cursor(app(), Position{4, 0});
  app().search_current_cell(SearchDirection::Backward);
  EXPECT_EQ(at(), "A1");
  app().search_step(false);
  EXPECT_EQ(at(), "A7") << "backward wraps to the last match";
  // J10 is empty, so there is no text to search for: the status says so and the cursor stays put.
  put_cursor(app(), Position{9, 9});
  app().search_current_cell(SearchDirection::Forward);
  EXPECT_EQ(app().status().text, "Empty cell");
  EXPECT_EQ(at(), "J10");
}

TEST_F(SearchApp, EmptyPatternAndClearingDropTheSearch) {
  type_at(0, 0, "x");
  commit("x", SearchDirection::Forward);
  app().set_status(Status::info("kept"));
  // A pattern of blanks alone counts as empty and drops the previous search without touching the
  // status. This can be seen only because commit puts "kept" back after the prompt has opened.
  commit("   ", SearchDirection::Forward);
  EXPECT_FALSE(app().search_pattern());
  EXPECT_EQ(app().status().text, "kept");
  app().search_step(false);
  EXPECT_EQ(app().status().text, "No search pattern");
  commit("x", SearchDirection::Forward);
  app().clear_search();
  EXPECT_EQ(app().status().text, "Cleared search");
  // The status is emptied first so that a second "Cleared search" would show up.
  app().set_status({});
  app().clear_search();
  EXPECT_EQ(app().status().text, "") << "nothing to clear";
}

TEST_F(SearchApp, VisualOperations) {
  struct Kind {
    VisualKind kind;
    const char* entered;
    const char* switched;
    const char* reselected;
  };
  const Kind kinds[] = {
      {VisualKind::Block, "VISUAL — y/d/c/o/Esc, motions extend", "VISUAL", "VISUAL (re-select)"},
      {VisualKind::Rows, "V-LINE — y/d/c/Esc", "V-LINE", "V-LINE (re-select)"},
      {VisualKind::Columns, "V-COLUMN — y/d/c/Esc", "V-COLUMN", "V-COLUMN (re-select)"},
  };
  // This must come before the loop, while no visual selection has yet been left that could be
  // selected again.
  EXPECT_FALSE(app().reselect_last_visual());
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.switched);
    put_cursor(app(), Position{1, 1});
    app().enter_visual(k.kind);
    EXPECT_EQ(app().status().text, k.entered);
    EXPECT_TRUE(app().view().selecting());
    EXPECT_EQ(app().view().anchor(), (Position{1, 1}));
    // Moves two rows down and three columns right, from B2 to E4, so that anchor and cursor differ
    // and the swap below can be observed.
    app::move_cursor(app(), 2, 3);
    app().switch_visual_kind(k.kind);
    EXPECT_EQ(app().status().text, k.switched);
    app().view().swap_corners();
    EXPECT_EQ(app().view().cursor(), (Position{1, 1}));
    EXPECT_EQ(app().view().anchor(), (Position{3, 4}));
    EXPECT_EQ(app().status().text, k.switched) << "swapping keeps the status";
    app().exit_visual();
    EXPECT_TRUE(app().mode().is(ModeKind::Normal));
    EXPECT_FALSE(app().view().selecting());
    EXPECT_EQ(app().status().text, "");
    // The cursor moves far from the old selection, so both corners must come from what was
    // remembered on leaving visual mode. They return as they were after the swap, with the cursor
    // at B2 and the anchor at E4.
    put_cursor(app(), Position{50, 20});
    EXPECT_TRUE(app().reselect_last_visual());
    EXPECT_EQ(app().status().text, k.reselected);
    EXPECT_EQ(app().mode(), Mode::visual_of(k.kind));
    EXPECT_EQ(app().view().cursor(), (Position{1, 1}));
    EXPECT_EQ(app().view().anchor(), (Position{3, 4}));
    app().exit_visual();
  }
  app().set_status(Status::info("normal"));
  app().switch_visual_kind(VisualKind::Rows);
  EXPECT_EQ(app().status().text, "normal") << "only in visual mode";
  EXPECT_TRUE(app().mode().is(ModeKind::Normal));
}

// A1, B2 and C3 touch only at their corners, so a four-way fill from B2 would select B2 alone. E5
// touches no filled cell and gives a one-cell region. D4 is itself empty, and starting there
// selects the full A1:Z1000.
TEST_F(SearchApp, DataRegionIsTheBoundingBoxOfTheEightWayFill) {
  for (const char* id : {"A1", "B2", "C3", "E5"}) {
    const Position p = *korel_core::a1::parse_cell_id(id);
    type_at(p.row, p.col, "x");
  }
  type_at(3, 0, "   ");  // blank text is not filled
  struct Case {
    const char* from;
    const char* status;
    Position anchor, cursor;
  };
  const Case cases[] = {
      {"B2", "Selected A1:C3", {0, 0}, {2, 2}},
      {"E5", "Selected E5:E5", {4, 4}, {4, 4}},
      {"D4", "Selected A1:Z1000", {0, 0}, {999, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // The previous case leaves a block selection behind, so visual mode is left before the cursor
    // is placed for the next one.
    app().exit_visual();
    put_cursor(app(), *korel_core::a1::parse_cell_id(c.from));
    app().select_data_region();
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(app().mode(), Mode::visual_of(VisualKind::Block));
    EXPECT_EQ(app().view().anchor(), c.anchor);
    EXPECT_EQ(app().view().cursor(), c.cursor);
  }
}

// Cells of every kind a sheet holds: numbers whose shortest text differs
// from naive printing, negative zero, large and small exponents, texts that
// read as numbers, booleans, errors, spilled numbers and a non-ASCII text.
const char* const kMixedCells[] = {
    "=0.1+0.2",
    "=1/3",
    "=2^-1074",
    "=2^70",
    "=10^23",
    "=-10^-300",
    "=0*-1",
    "=-(0)",
    "=99999*3",
    "=1/0",
    "=TRUE",
    "=FALSE",
    "=\"1e5\"",
    "=\" 12\"",
    "=\"-0\"",
    "=\"inf\"",
    "=\"NaN\"",
    "12.5",
    "-7",
    "1E-7",
    "99999",
    "=SEQUENCE(3,1,0.1,0.1)",
    "",
    "=\"\u00c4rger 99999\"",
    "=10^308*10",
    "=(-8)^(1/3)",
    "=-2^1023*1.5",
    "1e5",
    "-0",
    "=\"TRUE\"",
};

class MixedApp : public SearchApp {
 protected:
  /// The mixed cells down columns A to E, then recalculated and loaded.
  void fill() {
    std::vector<store::CellChange> changes;
    // Five cells go in a row, with rows four apart: index 21 lands at row 16, column 1. The gap
    // gives the SEQUENCE there room to spill into rows 17 and 18 before the next cells at row 20.
    // The empty entry makes no change, so its cell stays unstored.
    for (std::uint32_t i = 0; i < std::size(kMixedCells); ++i) {
      if (*kMixedCells[i] != 0) changes.push_back({i / 5 * 4, i % 5, kMixedCells[i], {}});
    }
    ASSERT_TRUE(app().store().apply(app().sheets().active_name(), changes));
    app().refresh_cells();
  }
};

TEST_F(MixedApp, StatisticsAreThoseOfTheCellTexts) {
  // A failed ASSERT inside fill returns only from fill, so the test has to check for it here or it
  // would go on with an unfilled sheet.
  ASSERT_NO_FATAL_FAILURE(fill());
  const CellRect rects[] = {{0, 0, 30, 5},
                            {0, 0, 0, 0},
                            {4, 1, 9, 3},
                            {8, 0, 12, 0},
                            {16, 0, 20, 4},
                            {20, 3, 23, 4},
                            {0, 0, kLastRow, kLastCol}};
  for (const CellRect& r : rects) {
    SCOPED_TRACE(fmt::format("{},{} to {},{}", r.top, r.left, r.bottom, r.right));
    // The expected statistics are built from the cell texts alone, which makes them an independent
    // check on whatever selection_stats reads from the cells.
    StatsAccumulator want;
    std::uint64_t stored = 0;
    store::NumberText room;
    app().loaded_cells().for_each_in(
        {r.top, r.left}, {r.bottom, r.right}, [&](const store::StoredCell& cell) {
          want.add(cell.computed.text_in(room).value_or(std::string_view()));
          ++stored;
        });
    // Cells that aren't stored still count, so the rest of the rectangle is added as empty. The
    // bounds are inclusive, hence the + 1: rows 4 to 9 and columns 1 to 3 make 6 * 3 = 18 cells,
    // of which 6 are stored and 12 are added here. Widening to 64 bits comes before the
    // arithmetic, so the product can't overflow a narrower type.
    want.add_empty((std::uint64_t{r.bottom} - r.top + 1) * (std::uint64_t{r.right} - r.left + 1) -
                   stored);
    put_cursor(app(), Position{r.top, r.left});
    app().enter_visual(VisualKind::Block);
    put_cursor(app(), Position{r.bottom, r.right});
    EXPECT_EQ(app().selection_stats(), want.text());
    app().exit_visual();
  }
}

TEST_F(MixedApp, SearchFindsWhatTheCellTextsHold) {
  ASSERT_NO_FATAL_FAILURE(fill());
  const char* const patterns[] = {"99999",   "1",
                                  "0.3",     "-",
                                  ".",       "e",
                                  "1e5",     "true",
                                  "TRUE",    "inf",
                                  "nan",     "NaN",
                                  "#div",    "000",
                                  "-0",      "3333",
                                  "\u00e4r", "\u00c4R",
                                  " 1",      "2.5",
                                  "e-",      "0.30000000000000004"};
  for (const char* pattern : patterns) {
    for (const bool ignore_case : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", pattern, ignore_case ? "ignoring case" : "exact"));
      // The expected hits come from a plain scan of the loaded cells. They are compared as a list,
      // so the search must visit them in the same order as this iteration, not merely find the
      // same set.
      std::vector<Position> want;
      // Pattern and cell text are lowered by the same function, which also has to cover letters
      // outside ASCII: the pattern with a small a-umlaut must find the cell that begins with the
      // capital one.
      const std::string needle = ignore_case ? text::to_lower(pattern) : pattern;
      store::NumberText room;
      for (const store::StoredCell& cell : app().loaded_cells()) {
        const std::string shown(cell.computed.text_in(room).value_or(""));
        if ((ignore_case ? text::to_lower(shown) : shown).find(needle) != std::string::npos) {
          want.push_back({cell.row, cell.col});
        }
      }
      // Sets the pattern without the prompt, which would trim the leading space of " 1" and always
      // ignore case.
      AppTestAccess::search_for(app(), pattern, ignore_case);
      // From the last cell of the grid the first step wraps to the first match.
      put_cursor(app(), Position{kLastRow, kLastCol});
      std::vector<Position> found;
      // One step more than the expected number of hits is allowed, so that a surplus hit would be
      // recorded too. With three hits, steps 0 to 2 record them and step 3 returns to the first
      // and ends the loop. With none, the first step leaves a status other than "/pattern" and the
      // list stays empty.
      for (std::size_t step = 0; step <= want.size(); ++step) {
        app().search_step(false);
        if (!found.empty() && app().view().cursor() == found.front()) break;
        if (app().status().text != fmt::format("/{}", pattern)) break;
        found.push_back(app().view().cursor());
      }
      EXPECT_EQ(found, want);
    }
  }
}

TEST_F(SearchApp, StatisticsFollowTheSelectionRectangle) {
  type_at(0, 0, "1");
  type_at(1, 0, "2");
  type_at(2, 0, "text");
  EXPECT_FALSE(app().selection_stats()) << "none without a selection";
  put_cursor(app(), Position{0, 0});
  app().enter_visual(VisualKind::Block);
  // The cursor goes one row past the text to the empty A4, which is counted as the fourth cell but
  // adds nothing to the sum.
  put_cursor(app(), Position{3, 0});
  EXPECT_EQ(app().selection_stats(), "Count: 4  Sum: 3  Min: 1  Max: 2  Mean: 1.50");
  app().exit_visual();
  put_cursor(app(), Position{1, 4});
  app().enter_visual(VisualKind::Rows);
  put_cursor(app(), Position{2, 7});
  // A row selection ignores the columns of its corners, E and H, and spans the full width: 2 rows
  // * 26 columns = 52 cells. Only the 2 in A2 is a number, as A3 holds text.
  EXPECT_EQ(app().selection_stats(), "Count: 52  Sum: 2  Min: 2  Max: 2  Mean: 2.00");
  app().exit_visual();
  put_cursor(app(), Position{5, 0});
  app().enter_visual(VisualKind::Columns);
  // The cursor hasn't moved since entering the mode, so the selection is column A alone over its
  // 1000 rows, and the mean is again 3 / 2.
  EXPECT_EQ(app().selection_stats(), "Count: 1000  Sum: 3  Min: 1  Max: 2  Mean: 1.50");
}

}  // namespace
}  // namespace tabrin::app
