// Whole sheets: set cells, read display texts and spill owners.
#include "korel_core/dag.hpp"

#include <gtest/gtest.h>

#include "korel_core/eval.hpp"
#include "korel_core/names.hpp"
#include "korel_core/parser.hpp"

namespace korel_core {
namespace {

using Cells = std::vector<std::pair<std::string, std::string>>;

std::string shown(const Sheet& sheet, const std::string& id) {
  auto it = sheet.values().find(id);
  return it == sheet.values().end() ? "<none>" : it->second.to_string();
}

// One expected cell. The owner is compared even when it is left out: {"A1", "1"} asserts that no
// block owns A1, while {"B2", "2", "B1"} asserts that B2 belongs to the block anchored at B1. A
// spilled cell listed without its owner therefore fails.
struct Expect {
  std::string id;
  std::string value;
  std::optional<std::string> owner = std::nullopt;
};

struct Case {
  std::string name;
  Cells cells;
  std::vector<Expect> expect;
};

// Runs each case on a fresh sheet, so no text or block carries over from one case to the next. The
// bounds are set before the cells because set_cells already calculates and places the blocks. A
// failed ASSERT returns from this function, so the cases after it are not run; a failed EXPECT
// lets them go on.
void check_cases(const std::vector<Case>& cases, std::uint32_t grid_cols = GRID_COLS) {
  for (const Case& c : cases) {
    Sheet sheet;
    sheet.set_grid_bounds(GRID_ROWS, grid_cols);
    auto r = sheet.set_cells(c.cells);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
    for (const Expect& e : c.expect) {
      EXPECT_EQ(shown(sheet, e.id), e.value) << c.name << ": " << e.id;
      EXPECT_EQ(sheet.owner_of(e.id), e.owner) << c.name << ": owner of " << e.id;
    }
  }
}

TEST(Sheet, DependencyOrderAndValues) {
  // The text is taken from the parser, so the case below checks that the parse error reaches the
  // cell, not how the error is worded.
  std::string empty_formula = Parser::parse("=").error().message();
  // Several cases list a formula before the cells it reads, so the values come out right only if
  // the order follows the references. In the long range, B1 is 4, Y40 is 4*10 = 40 and A40 is 40+1
  // = 41, so Z1 must be 4+40+41 = 85; any of them calculated after Z1 would make the sum smaller.
  // SUM(A:A) includes the formula in A3: 1+2+3 = 6.
  check_cases({
      {"chain across rows and columns",
       {{"C3", "=B2*2"}, {"B2", "=A1+1"}, {"A1", "1"}},
       {{"A1", "1"}, {"B2", "2"}, {"C3", "4"}}},
      {"literal kinds",
       {{"A1", "TRUE"}, {"A2", " 5"}, {"A3", "2.50"}, {"A4", "x"}, {"A5", " "}},
       {{"A1", "TRUE"}, {"A2", " 5"}, {"A3", "2.5"}, {"A4", "x"}, {"A5", " "}}},
      {"reference to a cell without text", {{"A1", "=B7+1"}}, {{"A1", "1"}, {"B7", "<none>"}}},
      {"a parse error is the cell's value, and it propagates",
       {{"A1", "="}, {"A2", "=A1"}},
       {{"A1", empty_formula}, {"A2", empty_formula}}},
      {"ranges, whole columns and whole rows",
       {{"A1", "1"}, {"A2", "2"}, {"A3", "=SUM(A1:A2)"}, {"B1", "=SUM(A:A)"}, {"C1", "=SUM(2:2)"}},
       {{"A3", "3"}, {"B1", "6"}, {"C1", "2"}}},
      {"a long range over formulas orders every formula first",
       {{"Z1", "=SUM(A1:Y40)"}, {"A40", "=Y40+1"}, {"Y40", "=B1*10"}, {"B1", "4"}},
       {{"Y40", "40"}, {"A40", "41"}, {"Z1", "85"}}},
      {"a name without definition", {{"A1", "=FOO+1"}}, {{"A1", "#NAME?"}}},
      {"an error literal left by a deletion", {{"A1", "=#REF!+1"}}, {{"A1", "#REF!"}}},
  });
}

// These rows lie far below the grid set by check_cases, so they also show that a typed text may
// stand outside the bounds that limit a spill. Row 4294967294 is two short of 2 to the 32nd, where
// a count rounded up or doubled in 32 bits would wrap.
TEST(Sheet, CellsOnRowsPastTwoToTheThirtyFirst) {
  // The per-column row index must be sized without wrapping 32 bits.
  check_cases({
      {"row 2147483648",
       {{"A2147483648", "5"}, {"B1", "=A2147483648+1"}},
       {{"A2147483648", "5"}, {"B1", "6"}}},
      {"row 4294967294",
       {{"A4294967294", "5"}, {"B1", "=SUM(A4294967290:A4294967294)"}},
       {{"A4294967294", "5"}, {"B1", "5"}}},
  });
}

// A block is placed only if its whole rectangle is inside the grid and free. Otherwise the anchor
// shows #SPILL!, owns nothing, not even itself, and no part of the block is written.
TEST(Sheet, SpillPlacement) {
  // SEQUENCE fills row by row, so SEQUENCE(2,2) at A1 puts 3 in A2 and 4 in B2. In the collision
  // case A2 takes A2:C2 and B1 then needs B2, so B1 gives way although it stands higher in the
  // grid. A text of one space blocks a spill as "x" does. From A999 three rows would reach row
  // 1001, and even A1000, which is inside the grid, stays without a value.
  check_cases({
      {"a block fills its cells, each owned by the anchor",
       {{"B1", "=SEQUENCE(3)"}, {"C1", "=B1#"}},
       {{"B1", "1", "B1"}, {"B2", "2", "B1"}, {"B3", "3", "B1"}, {"C3", "3", "C1"}}},
      {"a one-element result does not spill and is no anchor",
       {{"A1", "=SEQUENCE(1)"}, {"B1", "=A1#"}},
       {{"A1", "1"}, {"B1", "#REF!"}}},
      {"text in the way",
       {{"B1", "=SEQUENCE(3)"}, {"B3", "x"}},
       {{"B1", "#SPILL!"}, {"B2", "<none>"}, {"B3", "x"}}},
      {"a blank in the way", {{"B1", "=SEQUENCE(2)"}, {"B2", " "}}, {{"B1", "#SPILL!"}}},
      {"blocks side by side",
       {{"A1", "=SEQUENCE(2,2)"}, {"C1", "1"}, {"A3", "=SEQUENCE(1,3)"}},
       {{"A1", "1", "A1"}, {"B2", "4", "A1"}, {"A3", "1", "A3"}, {"C3", "3", "A3"}}},
      {"spill collides with an earlier block",
       {{"A2", "=SEQUENCE(1,3)"}, {"B1", "=SEQUENCE(2)"}},
       {{"A2", "1", "A2"}, {"B2", "2", "A2"}, {"B1", "#SPILL!"}}},
      {"an empty result records a block and writes nothing", {{"A1", "=FILTER(1, FALSE)"}}, {}},
      {"a block may not leave the grid",
       {{"Z1", "=SEQUENCE(1,2)"}, {"A999", "=SEQUENCE(3)"}},
       {{"Z1", "#SPILL!"}, {"A999", "#SPILL!"}, {"A1000", "<none>"}}},
      {"a reference into a block depends on its anchor",
       {{"A1", "=B2"}, {"B1", "=SEQUENCE(3)"}},
       {{"A1", "2"}, {"B2", "2", "B1"}}},
      {"whole columns see spilled cells",
       {{"A1", "=SEQUENCE(10)"}, {"B1", "=SUM(A:A)"}},
       {{"B1", "55"}, {"A10", "10", "A1"}}},
  });
}

// Same call as in the other spill tests but with 40 columns. Z is the 26th column, and the default
// width refuses a block that goes on to AA; here it fits, and the ids past Z must carry two
// letters.
TEST(Sheet, SpillPastColumnZWhenTheGridIsWider) {
  check_cases({{"Z1 block",
                {{"Z1", "=SEQUENCE(2,2)"}},
                {{"Z1", "1", "Z1"}, {"AA1", "2", "Z1"}, {"Z2", "3", "Z1"}, {"AA2", "4", "Z1"}}}},
              40);
}

TEST(Sheet, ChainsOfSpillsConverge) {
  // Each SEQUENCE's size is read from the block before it, so every pass
  // settles one more link of the chain.
  const Cells cells = {
      {"A1", "=SEQUENCE(COUNT(B1:B9)+1)"},
      {"B1", "=SEQUENCE(COUNT(C1:C9)+1)"},
      {"C1", "=SEQUENCE(COUNT(D1:D9)+1)"},
      {"D1", "=SEQUENCE(COUNT(E1:E9)+1)"},
      {"E1", "=SEQUENCE(5)"},
  };
  Sheet sheet;
  ASSERT_TRUE(sheet.set_cells(cells));
  // Counting back from E1, whose block has 5 cells: D1 gets 5+1 = 6, C1 gets 7, B1 gets 8 and A1
  // gets 9. In each column the last cell shows the block's length, so a pass too few would leave a
  // smaller number or no value here. The ranges stop at row 9, which is enough for the longest
  // block.
  EXPECT_EQ(shown(sheet, "D6"), "6");
  EXPECT_EQ(shown(sheet, "C7"), "7");
  EXPECT_EQ(shown(sheet, "B8"), "8");
  EXPECT_EQ(shown(sheet, "A9"), "9");
  EXPECT_EQ(sheet.owner_of("A9"), "A1");
}

TEST(Sheet, WholeColumnsSeeOnlyTheBlocksInsideThem) {
  // A block spilled beside the column it reads must not lengthen that column,
  // or every recalculation would spill further.
  struct Case {
    const char* name;
    Cells cells;
    // The last cell the block must fill, and in past_it the cell right after it in the direction
    // of growth. Together they pin the block's exact length.
    const char* last_spilled;
    const char* past_it;
  };
  // In the first case the block is B2:B3, two rows long although it reaches row 3. If row 3
  // counted towards the length of A:A, the next pass would make the block three rows long and fill
  // B4. The second case is the same turned on its side. In the third the four rows come from a
  // block inside column A, so those must count.
  const Case cases[] = {
      {"a whole column spilled beside itself", {{"A1", "1"}, {"B2", "=A:A"}}, "B3", "B4"},
      {"a whole row spilled below itself", {{"A1", "1"}, {"B2", "=1:1"}}, "C2", "D2"},
      {"a block inside the column counts", {{"A1", "=SEQUENCE(4)"}, {"B1", "=A:A"}}, "B4", "B5"},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    sheet.set_grid_bounds(GRID_ROWS, GRID_COLS);
    ASSERT_TRUE(sheet.set_cells(c.cells).has_value()) << c.name;
    // The checks stand before the recalculation: pass 0 sees what set_cells left, and passes 1 and
    // 2 see the result of one and two further recalculations. Growth that needs a repeated
    // calculation would show up there.
    for (int pass = 0; pass < 3; ++pass) {
      EXPECT_NE(shown(sheet, c.last_spilled), "<none>") << c.name << " after " << pass;
      EXPECT_EQ(shown(sheet, c.past_it), "<none>") << c.name << " after " << pass;
      ASSERT_TRUE(sheet.recalculate().has_value()) << c.name;
    }
  }
}

// A cycle fails the recalculation with the cells it leaves out of the order
// (those on it and what reads them), which hold the cycle error; every other
// cell holds what it would without the cycle.
TEST(Sheet, Cycles) {
  // The text a cell holds, which is separate from the error returned by set_cells: that one also
  // lists the cells involved.
  const std::string circular = FormulaError::circular().to_string();
  struct CycleCase {
    Cells cells;
    std::string text;
    std::vector<Expect> expect;
  };
  // The ids in the message are sorted as text, so A10 comes before A2. In the sheet with C7, the
  // sum includes its own cell and D2 reads it, while E1 stops at C3 and still gives 10+30 = 40. In
  // the last sheet A30 is inside A1:A50 and closes the cycle with B1, but C1 starts one row below
  // it and gives 4.
  const CycleCase cases[] = {
      {{{"A1", "=A1"}}, "#CIRCULAR! Cycle detected involving: A1", {{"A1", circular}}},
      {{{"A1", "=B1"}, {"B1", "=A1"}, {"C1", "=A1+1"}, {"D1", "5"}},
       "#CIRCULAR! Cycle detected involving: A1, B1, C1",
       {{"A1", circular}, {"B1", circular}, {"C1", circular}, {"D1", "5"}}},
      {{{"D10", "=1+1"},
        {"E1", "5"},
        {"E2", "=E1*2"},
        {"A1", "=B1"},
        {"B1", "=A1"},
        {"E3", "=E2+1"}},
       "#CIRCULAR! Cycle detected involving: A1, B1",
       {{"D10", "2"}, {"E2", "10"}, {"E3", "11"}, {"A1", circular}, {"B1", circular}}},
      {{{"C2", "10"},
        {"C3", "30"},
        {"C7", "=SUM(C2:C7)"},
        {"D2", "=C2/C7"},
        {"A2", "2024-03-05"},
        {"B2", "=LEN(A2)"},
        {"E1", "=SUM(C2:C3)"}},
       "#CIRCULAR! Cycle detected involving: C7, D2",
       {{"C7", circular}, {"D2", circular}, {"B2", "10"}, {"E1", "40"}}},
      {{{"A5", "=SUM(A:A)"}, {"A1", "1"}, {"B1", "=A1*3"}},
       "#CIRCULAR! Cycle detected involving: A5",
       {{"A5", circular}, {"A1", "1"}, {"B1", "3"}}},
      // Found in the second pass: the anchor's block is not placed again.
      {{{"A1", "=SEQUENCE(3)+A2"}, {"C1", "=SEQUENCE(2)"}, {"D1", "=SUM(C1#)"}},
       "#CIRCULAR! Cycle detected involving: A1",
       {{"A1", circular}, {"A2", "<none>"}, {"C1", "1", "C1"}, {"C2", "2", "C1"}, {"D1", "3"}}},
      {{{"A2", "=A10"}, {"A10", "=A2"}}, "#CIRCULAR! Cycle detected involving: A10, A2", {}},
      {{{"B1", "=SUM(A1:A50)"}, {"A30", "=B1"}, {"A31", "4"}, {"C1", "=SUM(A31:A60)"}},
       "#CIRCULAR! Cycle detected involving: A30, B1",
       {{"A30", circular}, {"B1", circular}, {"C1", "4"}}},
  };
  for (const CycleCase& c : cases) {
    Sheet sheet;
    auto r = sheet.set_cells(c.cells);
    // set_cells reports failure here but still leaves the texts and values in the sheet, which is
    // what the loop below reads.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
    for (const Expect& e : c.expect) {
      EXPECT_EQ(shown(sheet, e.id), e.value) << c.text << ": " << e.id;
      // The same cell is read a second way, by position, and must agree with the reading by id.
      // The parsed position is dereferenced unchecked, so the ids in the table must be valid cell
      // ids. A null pointer stands for a cell without a value.
      const CellValue* at = sheet.value_at(*a1::parse_keyed_id(e.id));
      EXPECT_EQ(at ? at->to_string() : "<none>", e.value) << c.text << ": " << e.id;
      EXPECT_EQ(sheet.owner_of(e.id), e.owner) << c.text << ": owner of " << e.id;
    }
  }
}

TEST(Sheet, SetCellsKeepsOrderAndRemoves) {
  Sheet sheet;
  ASSERT_TRUE(sheet.set_cells({{"A1", "1"}, {"A2", "2"}, {"A3", "3"}}));
  // Entries are applied in turn within one call. A1 is overwritten and keeps its first place; A2
  // is removed by the empty text and then set again, so it counts as new and goes behind A3.
  ASSERT_TRUE(sheet.set_cells({{"A1", "10"}, {"A2", ""}, {"A2", "20"}}));
  std::vector<std::string> order;
  for (const auto& [id, text] : sheet.sources()) order.push_back(id + "=" + text);
  EXPECT_EQ(order, (std::vector<std::string>{"A1=10", "A3=3", "A2=20"}));
  ASSERT_TRUE(sheet.set_cells({{"A3", ""}}));
  EXPECT_EQ(shown(sheet, "A3"), "<none>");
  EXPECT_FALSE(sheet.sources().contains("A3"));
}

TEST(Sheet, SourcesAreReadByIdAndByPosition) {
  Sheet sheet;
  // Ids are keyed by their text as written, so "A01" and "A1" are two entries, and so are "b1" and
  // the missing "B1". Names that are no cell, like "total", and cells outside the grid are kept in
  // the same list.
  ASSERT_TRUE(sheet.set_cells({{"B2", "1"},
                               {"A01", "2"},
                               {"A1", "3"},
                               {"total", "4"},
                               {"b1", "5"},
                               {"A2000", "6"},
                               {"AA1", "7"}}));
  // B2 is removed and set again in one call, which moves it from the front to the end of the
  // order; A1 is only overwritten and stays in place. AA1 is removed for good, leaving six of the
  // seven entries.
  ASSERT_TRUE(sheet.set_cells({{"B2", ""}, {"A1", "8"}, {"B2", "9"}, {"AA1", ""}}));
  struct Case {
    std::string id;
    std::optional<std::string> text;
  };
  const std::vector<Case> by_id = {
      {"B2", "9"},           {"A01", "2"},           {"A1", "8"},           {"total", "4"},
      {"b1", "5"},           {"B1", std::nullopt},   {"AH1", std::nullopt}, {"A2000", "6"},
      {"AA1", std::nullopt}, {"A001", std::nullopt},
  };
  // The null pointer becomes nullopt, so a missing entry cannot be mistaken for an empty text.
  for (const Case& c : by_id) {
    const std::string* text = sheet.sources().find(c.id);
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.id;
  }
  // By position only the cell's own A1 spelling answers; "b1" reads as AH1.
  struct At {
    Position pos;
    std::optional<std::string> text;
  };
  // Positions are row then column, both counted from 0: {1999, 0} is A2000 and {0, 26} is AA1,
  // removed above. {0, 33} is AH1, the column that "b" gives when letters are counted from 'A',
  // since 'b' lies 33 places after it. It must find nothing although "b1" has a text.
  const std::vector<At> by_position = {{{0, 0}, "8"},
                                       {{1, 1}, "9"},
                                       {{1999, 0}, "6"},
                                       {{0, 33}, std::nullopt},
                                       {{0, 26}, std::nullopt}};
  for (const At& c : by_position) {
    const std::string* text = sheet.sources().text_at(c.pos);
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text)
        << c.pos.row << "," << c.pos.col;
  }
  // Walking the sources gives the order in which entries were first set, counting a removed and
  // re-set entry as new.
  std::vector<std::string> order;
  for (const auto& [id, text] : sheet.sources()) order.push_back(id + "=" + text);
  EXPECT_EQ(order,
            (std::vector<std::string>{"A01=2", "A1=8", "total=4", "b1=5", "A2000=6", "B2=9"}));
  EXPECT_EQ(sheet.sources().size(), 6u);
}

// Texts on either side of the short-string size are kept byte for byte,
// under every kind of id, and a long formula reads its whole text.
TEST(Sheet, TextsOfEveryLengthAreKeptWhole) {
  // The ids cover an ordinary cell, a lower-case spelling, a name, a row outside the grid and a
  // leading zero, so that storage chosen by the kind of id is exercised for each.
  for (const std::string id : {"C3", "c3", "total", "A2000", "C03"}) {
    for (std::size_t length = 1; length <= 40; ++length) {
      // The letter changes with the length, so text left over from another length would be
      // noticed, not only a wrong size.
      std::string text(length, static_cast<char>('a' + length % 26));
      Sheet sheet;
      ASSERT_TRUE(sheet.set_cells({{id, text}}));
      const std::string* kept = sheet.sources().find(id);
      ASSERT_NE(kept, nullptr) << id << " " << length;
      EXPECT_EQ(*kept, text) << id;
      // "=1+1+...": as many ones as the length allows.
      std::string formula = "=1";
      while (formula.size() + 2 <= length) formula += "+1";
      // Replaces the plain text under the same id with a formula.
      ASSERT_TRUE(sheet.set_cells({{id, formula}}));
      // A formula with k ones has 2k characters, so (2k+1)/2 gives k. For length 7 the loop stops
      // at "=1+1+1", 6 characters, and the value is 3. For length 1 the formula is still "=1" and
      // the value 1. A text cut short would give a smaller sum or a parse error.
      EXPECT_EQ(shown(sheet, id), std::to_string((formula.size() + 1) / 2)) << formula;
    }
  }
}

TEST(Sheet, ATakenListGivesTheSameSheetAndIsEmptied) {
  // The empty A2 comes first and has nothing to remove; the later A2 then goes behind "total".
  // Both ways of passing the list must agree on this order.
  const Cells cells = {{"A1", "2"}, {"B1", "=A1*3"}, {"A2", ""}, {"total", "=B1+1"}, {"A2", "5"}};
  Sheet copied, taken;
  ASSERT_TRUE(copied.set_cells(cells));
  Cells list = cells;
  // Passing the list as an rvalue lets the sheet take it over. The next check fixes that the
  // caller's list is left empty, which a mere move of a vector into an unused reference would not
  // do.
  ASSERT_TRUE(taken.set_cells(std::move(list)));
  EXPECT_TRUE(list.empty());
  std::vector<std::string> a, b;
  for (const auto& [id, text] : copied.sources())
    a.push_back(id + "=" + text + "=" + shown(copied, id));
  for (const auto& [id, text] : taken.sources())
    b.push_back(id + "=" + text + "=" + shown(taken, id));
  EXPECT_EQ(a, b);
  // The strings join id, text and shown value with "=", so a formula shows a doubled sign:
  // "B1==A1*3=6" is B1, "=A1*3" and 6.
  EXPECT_EQ(a, (std::vector<std::string>{"A1=2=2", "B1==A1*3=6", "total==B1+1=7", "A2=5=5"}));
}

// C and D sum and average the block from row 1 down to their own row, so each
// goes on from the scan of the row above; E and F add an empty text argument,
// which changes no outcome but takes the scan of the whole list.
TEST(Sheet, GrowingRangesGiveWhatOneScanGives) {
  // One block in A1:B3 and the expected results by row: sums[i] and averages[i] belong to the
  // range A1:B(i+1).
  struct Case {
    std::string name;
    Cells block;
    std::vector<std::string> sums, averages;
  };
  // The exact digits matter. Adding in row order gives 0.2, then 0.6000000000000001, then
  // 0.7000000000000001, and a quarter of that is 0.17500000000000002. Adding up row 2 by itself
  // first would end in 0.7. In the error case A2 comes before B2, so #DIV/0! wins over #NAME?. In
  // the case of mixed kinds "x" is not counted, TRUE is 1 and the text "5" is 5: row 2 gives a sum
  // of 6 over two values, an average of 3.
  const std::vector<Case> cases = {
      {"one running sum in row order: 0.1 + 0.1 + 0.4 + 0.1 (0.7 in any other grouping)",
       {{"A1", "0.1"}, {"B1", "0.1"}, {"A2", "0.4"}, {"B2", "0.1"}, {"A3", "1"}, {"B3", "2"}},
       {"0.2", "0.7000000000000001", "3.7"},
       {"0.1", "0.17500000000000002", "0.6166666666666667"}},
      {"the first error in row order is every later result",
       {{"A1", "1"}, {"B1", "2"}, {"A2", "=1/0"}, {"B2", "=FOO"}, {"A3", "3"}},
       {"3", "#DIV/0!", "#DIV/0!"},
       {"1.5", "#DIV/0!", "#DIV/0!"}},
      {"an error first met in the last row",
       {{"A1", "1"}, {"A3", "=FOO"}, {"B3", "=1/0"}},
       {"1", "1", "#NAME?"},
       {"1", "1", "#NAME?"}},
      {"texts by their number, booleans as 1 and 0, empty cells skipped",
       {{"A1", "x"}, {"B1", "TRUE"}, {"B2", "=\"5\""}, {"A3", "FALSE"}, {"B3", "4"}},
       {"1", "6", "10"},
       {"1", "3", "2.5"}},
      {"nothing to add", {{"A1", "x"}, {"B3", " "}}, {"0", "0", "0"}, {"", "", ""}},
  };
  for (const Case& c : cases) {
    Cells cells = c.block;
    // The $ keeps the start at row 1 while the end moves down, which gives the growing ranges
    // A$1:B1, A$1:B2 and A$1:B3 in columns C to F.
    for (int row = 1; row <= 3; ++row) {
      const std::string r = std::to_string(row);
      cells.push_back({"C" + r, "=SUM(A$1:B" + r + ")"});
      cells.push_back({"D" + r, "=AVERAGE(A$1:B" + r + ")"});
      cells.push_back({"E" + r, "=SUM(A$1:B" + r + ", \"\")"});
      cells.push_back({"F" + r, "=AVERAGE(A$1:B" + r + ", \"\")"});
    }
    Sheet sheet;
    ASSERT_TRUE(sheet.set_cells(cells)) << c.name;
    // C and E must show the same sum and D and F the same average, so a difference between the
    // continued scan and the whole one fails on one side of the pair.
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string r = std::to_string(i + 1);
      EXPECT_EQ(shown(sheet, "C" + r), c.sums[i]) << c.name << ": C" << r;
      EXPECT_EQ(shown(sheet, "D" + r), c.averages[i]) << c.name << ": D" << r;
      EXPECT_EQ(shown(sheet, "E" + r), c.sums[i]) << c.name << ": E" << r;
      EXPECT_EQ(shown(sheet, "F" + r), c.averages[i]) << c.name << ": F" << r;
    }
  }
}

TEST(Sheet, ShrinkingSpillLeavesNoStaleValues) {
  Sheet sheet;
  ASSERT_TRUE(sheet.set_cells({{"A1", "3"}, {"B1", "=SEQUENCE(A1)"}}));
  EXPECT_EQ(shown(sheet, "B3"), "3");
  // Only A1 is passed; B1 keeps its formula and is recalculated because it reads A1.
  ASSERT_TRUE(sheet.set_cells({{"A1", "1"}}));
  EXPECT_EQ(shown(sheet, "B1"), "1");
  EXPECT_EQ(shown(sheet, "B2"), "<none>");
  EXPECT_EQ(sheet.owner_of("B2"), std::nullopt);
  // A result of one element is no anchor, so B1 loses even the ownership of itself that it had
  // while its block was three cells long.
  EXPECT_EQ(sheet.owner_of("B1"), std::nullopt);
}

TEST(Sheet, SuppliedValuesAndArrays) {
  Sheet sheet;
  // Values and arrays are supplied before set_cells because that call already calculates.
  sheet.supplied_values().insert_or_assign("A1", CellValue::number(7));
  // Two rows and one column, so the array acts as a block anchored at C1 without any text there:
  // C1# sums to 1+2 = 3, and C2 is owned by C1.
  sheet.supplied_arrays().insert_or_assign(
      "C1", ArrayValue(2, 1, {CellValue::number(1), CellValue::number(2)}));
  ASSERT_TRUE(sheet.set_cells({{"A2", "=A1*2"}, {"D1", "=SUM(C1#)"}}));
  EXPECT_EQ(shown(sheet, "A1"), "<none>");  // no text: the supplied value has no node
  EXPECT_EQ(shown(sheet, "D1"), "3");
  EXPECT_EQ(sheet.owner_of("C2"), "C1");
  sheet.supplied_values().insert_or_assign("A1", CellValue::number(7));
  ASSERT_TRUE(sheet.recalculate());
  ASSERT_TRUE(sheet.set_cells({{"B9", "1"}}));
}

// The positional reading answers as the map keyed by id text does, for ids
// as written (leading zeros, no cell at all) and spilled cells.
TEST(Sheet, ValuesByPositionMatchValuesById) {
  Sheet sheet;
  ASSERT_TRUE(sheet.set_cells({{"A1", "2"},
                               {"B01", "=A1*3"},
                               {"C01", "=B1+1"},
                               {"NOPE", "5"},
                               {"D1", "=SEQUENCE(2)"},
                               {"E1", ""}}));
  std::vector<std::string> by_position;
  sheet.for_each_value([&](Position p, const CellValue& v) {
    by_position.push_back(a1::cell_id(p) + "=" + v.to_string());
  });
  // Ids are rebuilt from positions here, so B01 appears as B1, and NOPE, which is no cell, is left
  // out. The order is that of calculation, not of entry: D1 reads nothing and comes before B1 and
  // C1, and the spilled D2 comes last.
  EXPECT_EQ(by_position, (std::vector<std::string>{"A1=2", "D1=1", "B1=6", "C1=7", "D2=2"}));
  std::vector<std::string> by_id;
  for (const auto& [id, v] : sheet.values()) by_id.push_back(id + "=" + v.to_string());
  EXPECT_EQ(by_id, (std::vector<std::string>{"A1=2", "NOPE=5", "D1=1", "B01=6", "C01=7", "D2=2"}));
  // The count includes NOPE, so it is one more than the number of values visited by position.
  EXPECT_EQ(sheet.value_count(), 6u);
  struct Case {
    Position at;
    std::string value;
    std::optional<Position> owner;
  };
  // B01 and C01 are found at their positions in spite of the leading zero. The last position has
  // the largest 32-bit row and column: it must find nothing, and adding 1 to either would wrap to
  // 0.
  const Case cases[] = {
      {{0, 0}, "2", std::nullopt},      {{0, 1}, "6", std::nullopt},
      {{1, 3}, "2", Position{0, 3}},    {{0, 3}, "1", Position{0, 3}},
      {{0, 4}, "<none>", std::nullopt}, {{4294967295u, 4294967295u}, "<none>", std::nullopt},
  };
  for (const Case& c : cases) {
    const CellValue* v = sheet.value_at(c.at);
    EXPECT_EQ(v ? v->to_string() : "<none>", c.value) << a1::cell_id(c.at);
    EXPECT_EQ(sheet.owner_at(c.at), c.owner) << a1::cell_id(c.at);
  }
  ASSERT_TRUE(sheet.set_cells({{"B01", ""}}));
  // Removing the text must clear the positional reading as well, not only the entry keyed by id.
  // C01 then reads an empty cell as 0 and shows 1.
  EXPECT_EQ(sheet.value_at({0, 1}), nullptr);
  EXPECT_EQ(shown(sheet, "C01"), "1");
}

// Formulas filled down a column share one parse per shape; each must still
// answer what its own text gives when evaluated alone over the final values.
TEST(Sheet, FilledFormulasAnswerAsEachTextAlone) {
  // "{r}" is the formula's row, "{p}" the row above it.
  const std::vector<std::string> patterns = {
      "=A{r}*2+B{p}", "=-A{r}", "=+A{r}", "=A{r}=A{p}", "=A{r}<>2", "=A{r}/(A{r}-2)", "=a1+A{r}",
      "=A{r}&B{p}", "=A{r}^2%3", "=TRUE+A{r}", "=1E2+A{r}", "=A{r} > 1", "=A1+A{r}", "=--A{r}",
      "=A{r}.5", "=LOG10(A{r})", "=A{r}(1)", "=1/0+A{r}", "=A{r}+1/0", "=ZZ{r}+AAA{r}", "=A{r}0",
      "=A{r}_", "=C{r}+1", "=-C{r}", "=(A{r}>0)*B{p}", "=A{r}&\"x\"", "=$A{r}+1", "=A{r}+TWO",
      "=A0+A{r}", "=A{r}*(2", "=A{r}+A{r}+A{r}", "=B{r}",
      // Computed numbers meeting texts, blanks and errors, and numbers failing.
      "=A{r}%(A{r}-1)", "=(A{r}*2)&B{p}", "=-(A{r}*2)", "=-(A{r}&1)", "=(A{r}+1)>B{p}",
      "=A{r}-B{p}*-2", "=2^A{r}/A{r}", "=A1B2+A{r}", "=A{r}*1E308*10", "=(1/0)*A{r}",
      // References a deletion removed, where they can stand and where not.
      "=#REF!*2+A{r}", "=#REF!", "=-#REF!+A{r}", "=A{r}#REF!", "=#REF!#+A{r}", "=#REF!=A{r}",
      "=#REF!&A{r}", "=#REF!A{r}", "=#ref!+A{r}", "=#REF+A{r}", "=A{r}+#REF!*0", "=A{r}+#REF!",
      "=A{r}<#REF!"};
  // A fresh sheet for each pattern, with the pattern filled down column B beside nine different
  // inputs in column A. Formulas of one shape thus meet numbers, text, a boolean, an empty cell
  // and errors, and an answer wrongly carried from one row to another shows up.
  for (const std::string& pattern : patterns) {
    Cells cells;
    const std::vector<std::string> column_a = {"1", "2",   "x",    "TRUE",  "-3",
                                               "",  "0.5", "=1/0", "=#REF!"};
    for (std::size_t i = 0; i < column_a.size(); ++i) {
      const std::string r = std::to_string(i + 1), p = std::to_string(i == 0 ? 1 : i);
      cells.emplace_back("A" + r, column_a[i]);
      std::string text = pattern;
      // The 3 is the length of the placeholder. The loop ends because the row number put in its
      // place contains no braces.
      for (std::size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, r);
      for (std::size_t at; (at = text.find("{p}")) != std::string::npos;) text.replace(at, 3, p);
      cells.emplace_back("B" + r, text);
    }
    Sheet sheet;
    // Defined before the cells are set, and read again below from the same sheet, so both sides
    // resolve TWO alike.
    sheet.names().insert_or_assign("TWO", "2");
    auto set = sheet.set_cells(cells);
    if (!set) continue;  // a cycle (=B{r}): nothing to compare
    // Reads its inputs from the finished sheet by position and captures that sheet by reference,
    // so it must not outlive it. A position without a value is given as empty, not as an error.
    const Evaluator alone = Evaluator(
        [&sheet](Position at) {
          const CellValue* v = sheet.value_at(at);
          return v ? *v : CellValue::empty();
        },
        GRID_ROWS, GRID_COLS);
    for (const auto& [id, text] : cells) {
      if (id.front() != 'B') continue;
      // The expected text follows the stages one formula goes through: parse, resolve names,
      // evaluate. The first stage that fails supplies the cell's error, so patterns that do not
      // parse are compared too.
      auto tree = Parser::parse(text);
      std::string want;
      if (!tree) {
        want = CellValue::error(tree.error().to_formula_error()).to_string();
      } else {
        auto resolved = names::resolve_names(std::move(*tree), sheet.names());
        if (!resolved) {
          want = CellValue::error(resolved.error()).to_string();
        } else {
          auto v = alone.eval_node(*resolved);
          // Takes the first element because that is what the formula's own cell shows when the
          // result is an array.
          want = v ? v->data.front().to_string() : CellValue::error(v.error()).to_string();
        }
      }
      EXPECT_EQ(shown(sheet, id), want) << text;
    }
  }
}

TEST(Sheet, NamedDefinitions) {
  Sheet sheet;
  // The definition is written as a formula with its equals sign; 0.5*4 gives the 2 checked below.
  sheet.names().insert_or_assign("RATE", "=0.5");
  ASSERT_TRUE(sheet.set_cells({{"A1", "=RATE*4"}}));
  EXPECT_EQ(shown(sheet, "A1"), "2");
}

TEST(Sheet, RegistrationIsCopyOnWrite) {
  struct Fn : CustomFunction {
    std::string_view name() const override { return "TWICE"; }
    // A first argument that is not a number counts as 0. at(0) throws when there is no argument,
    // so the formulas in this test pass one.
    std::expected<CellValue, FormulaError> call(const std::vector<CellValue>& args) const override {
      return CellValue::number(args.at(0).as_number().value_or(0) * 2);
    }
  };
  Sheet first;
  // Both sheets start from the same registry pointer. Registering through the second must give it
  // a registry of its own; writing into the shared one would make TWICE appear in the first sheet
  // as well.
  Sheet second(first.registry());
  ASSERT_TRUE(second.register_function(std::make_shared<Fn>()));
  EXPECT_EQ(first.registry()->functions().size(), 0u);
  ASSERT_TRUE(second.set_cells({{"A1", "=TWICE(4)"}}));
  EXPECT_EQ(shown(second, "A1"), "8");
  // The first sheet is calculated after the registration, so #NAME? shows that its lookup is
  // unaffected, not merely that it was calculated earlier.
  ASSERT_TRUE(first.set_cells({{"A1", "=TWICE(4)"}}));
  EXPECT_EQ(shown(first, "A1"), "#NAME?");
}

TEST(DagHelpers, ExpandRect) {
  std::vector<std::string> ids;
  // The corners are given in reverse, from B2 to A1, and must be put in order; the ids then come
  // row by row.
  dag::expand_rect("B", 2, "A", 1, ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
  ids.clear();
  // Rows count from 1, so row 0 makes the rectangle invalid. It must yield nothing, and must do so
  // without walking the more than four billion rows up to the other corner.
  dag::expand_rect("A", 0, "A", 4294967295u, ids);
  EXPECT_TRUE(ids.empty());
  auto tree = Parser::parse("=A1+SUM(B1:B2,C:C)+D4#");
  ASSERT_TRUE(tree);
  ids.clear();
  // The whole column C:C becomes C1 and C2, cut off at the 2 passed for rows, while the single
  // reference to row 4 is kept. D4# gives only its anchor, since the block's size is not known
  // from the formula.
  dag::collect_refs_inner(*tree, 2, 3, ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"A1", "B1", "B2", "C1", "C2", "D4"}));
}

}  // namespace
}  // namespace korel_core

namespace korel_core {
namespace {

// Cells set by position must be the cells set under their A1 ids: the same
// texts in the same order, and so the same values.
TEST(SheetSetCellsAt, SetsWhatTheA1IdsSet) {
  // Positions count from 0, row first: {2, 1} is B3 and {999, 25} is Z1000.
  struct Step {
    Position pos;
    std::string text;
  };
  // Each inner list is one call, so a case can overwrite or remove what an earlier call set.
  // {1200, 30} is AE1201, the cell that the formula beside it reads by name.
  struct Case {
    std::string name;
    std::vector<std::vector<Step>> batches;
  } cases[] = {
      {"grid cells out of order",
       {{{{2, 1}, "=A1+1"}, {{0, 0}, "4"}, {{999, 25}, "=B3*2"}, {{1, 0}, "x"}}}},
      {"a cell set again keeps its place",
       {{{{0, 0}, "1"}, {{0, 1}, "=A1*3"}}, {{{0, 0}, "7"}, {{5, 5}, "=B1"}}}},
      {"past the grid", {{{{1200, 30}, "9"}, {{0, 0}, "=AE1201+1"}, {{0, 40}, "=SUM(A1:A2)"}}}},
      {"an empty text removes the cell",
       {{{{0, 0}, "1"}, {{1, 0}, "=A1+1"}}, {{{0, 0}, ""}}, {{{0, 0}, "5"}}}},
      {"a spill", {{{{0, 0}, "=SEQUENCE(3)"}, {{0, 1}, "=A3*2"}}}},
  };
  for (const Case& c : cases) {
    Sheet by_id;
    Sheet by_pos;
    for (const auto& batch : c.batches) {
      Cells named;
      std::vector<Sheet::PlacedText> placed;
      for (const Step& step : batch) {
        named.emplace_back(a1::cell_id(step.pos), step.text);
        placed.push_back({step.pos, step.text});
      }
      const auto a = by_id.set_cells(named);
      const auto b = by_pos.set_cells_at(placed);
      // Compares success only, after every batch, so that the two sheets cannot part ways in the
      // middle of a case unnoticed.
      ASSERT_EQ(a.has_value(), b.has_value()) << c.name;
    }
    // Copied into lists because the order of the sources has to match as well as their texts.
    std::vector<std::pair<std::string, std::string>> sources_a, sources_b;
    for (const auto& item : by_id.sources()) sources_a.emplace_back(item.id, item.text);
    for (const auto& item : by_pos.sources()) sources_b.emplace_back(item.id, item.text);
    EXPECT_EQ(sources_a, sources_b) << c.name;
    // The loop below walks only the ids of the first sheet, so a surplus value in the second would
    // go unseen without this check on the sizes.
    ASSERT_EQ(by_id.values().size(), by_pos.values().size()) << c.name;
    for (const auto& [id, value] : by_id.values()) {
      EXPECT_EQ(shown(by_pos, id), value.to_string()) << c.name << ": " << id;
      EXPECT_EQ(by_pos.owner_of(id), by_id.owner_of(id)) << c.name << ": " << id;
    }
  }
}

// A cycle's error names the cells on it apart from those that only read
// one: the user mends the first.
TEST(Sheet, CycleErrorsTellTheCycleFromItsReaders) {
  // on_cycle lists the cells that can reach themselves through references; all adds those that
  // read them directly or through others. Both are expected in id order.
  struct Case {
    const char* name;
    Cells cells;
    std::vector<std::string> on_cycle;
    std::vector<std::string> all;
  };
  // Between the two cycles, C1 reads A1 and is read by D1, but nothing leads from D1 back to C1,
  // so it is a reader although it has a cycle on either side. A range that contains its own
  // formula, as in C100, makes a cycle of one cell.
  const Case cases[] = {
      {"itself", {{"A1", "=A1"}}, {"A1"}, {"A1"}},
      {"two and a reader",
       {{"A1", "=B1"}, {"B1", "=A1"}, {"C1", "=A1+1"}, {"D1", "5"}},
       {"A1", "B1"},
       {"A1", "B1", "C1"}},
      {"a chain of readers",
       {{"E1", "=D1"}, {"D1", "=C1*2"}, {"C1", "=C1"}, {"F1", "=E1+D1"}},
       {"C1"},
       {"C1", "D1", "E1", "F1"}},
      {"a reader between two cycles",
       {{"A1", "=B1"}, {"B1", "=A1"}, {"C1", "=A1"}, {"D1", "=C1+E1"}, {"E1", "=D1"}},
       {"A1", "B1", "D1", "E1"},
       {"A1", "B1", "C1", "D1", "E1"}},
      {"a whole column", {{"A5", "=SUM(A:A)"}, {"A1", "1"}, {"B5", "=A5"}}, {"A5"}, {"A5", "B5"}},
      {"a long range",
       {{"C100", "=SUM(C1:C100)"}, {"C1", "1"}, {"D1", "=C100/2"}, {"D2", "=D1"}},
       {"C100"},
       {"C100", "D1", "D2"}},
      {"a range read back",
       {{"B1", "=SUM(A1:A50)"}, {"A30", "=B1"}, {"B2", "=B1"}},
       {"A30", "B1"},
       {"A30", "B1", "B2"}},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    auto r = sheet.set_cells(c.cells);
    // Stops the test on an unexpected success, because error() below needs a result that holds an
    // error.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().on_cycle(), c.on_cycle) << c.name;
    EXPECT_EQ(r.error().cycle_ids(), c.all) << c.name;
  }
}

}  // namespace
}  // namespace korel_core
