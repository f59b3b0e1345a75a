// Tests of the six array functions (IF, SEQUENCE, TRANSPOSE, FILTER, SORT,
// UNIQUE) through formulas over a few cells, and of the order of values by
// which SORT orders rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korel_core/custom.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/functions.hpp"
#include "korel_core/parser.hpp"
#include "test_support.hpp"

namespace korel_core {
namespace {

using test_support::boolean;
using test_support::err;
using test_support::expect_all;
using test_support::num;
using test_support::show;
using test_support::txt;

/// Cells by id (one column letter); everything else is Empty.
class Cells {
 public:
  // Each id is split after its first character: "B3" becomes column 2 and row 3. One letter is all
  // the column may have, since "AA1" would hand "A1" to std::stoul, which throws. Of two entries
  // with one id the later wins, because the value is assigned through operator[].
  Cells(std::initializer_list<std::pair<std::string_view, CellValue>> cells) {
    for (const auto& [id, v] : cells)
      cells_[{a1::column_number_bytewise(id.substr(0, 1)),
              static_cast<std::uint32_t>(std::stoul(std::string(id.substr(1))))}] = v;
  }
  // Parses and evaluates one formula and returns the printed result that the tables below compare
  // with. A syntax error comes back as text starting with "parse:", so a mistyped formula shows up
  // as a mismatch with its message and the tree is not dereferenced.
  std::string eval(std::string_view formula) const {
    auto tree = Parser::parse(formula);
    if (!tree) return "parse:" + tree.error().message();
    // The evaluator reads cells through this callback. Capturing this is enough, since the
    // evaluator lives no longer than the call.
    const Evaluator ev(
        [this](Position p) {
          // Positions count from zero while the map keys count from one, so both parts are
          // shifted: position column 0, row 0 finds the cell entered as "A1".
          auto it = cells_.find({p.col + 1, p.row + 1});
          // A cell that was not listed reads as Empty, not as an error. Tables below rely on this
          // by naming cells such as B1 or C9 that they never fill.
          return it == cells_.end() ? CellValue::empty() : it->second;
        },
        10, 4);
    return show(ev.eval_node(*tree));
  }

 private:
  // Keyed by column first, then row, both counted from one. The constructor and the lookup in eval
  // must agree on this order.
  std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> cells_;
};

// Condition and branches are stretched to one common shape, then each element picks its branch.
// {TRUE,FALSE} is 1x2 and {1;2} is 2x1, so the result is 2x2: {1,0;2,0}. Only a length of 1
// stretches. In the three-array case the condition and the first branch already make 3 rows by 2
// columns, so the 3 columns of the last branch no longer fit.
TEST(IfFunction, PicksPerElementOfTheBroadcastShape) {
  const Cells cells({{"A1", err(FormulaError::not_available())}});
  // In the results "_" is an Empty value and "fail:" marks an evaluation that failed as a whole.
  // An error, an empty cell and empty text count as false, while NaN and "x" count as true. The
  // last two rows sit on both sides of the size limit: 1000 by 1000 would be 1000000 cells and
  // fails, 1000 by 100 is exactly 100000 and passes.
  expect_all(cells, {
                        {"=IF(TRUE, 1, 2)", "1"},
                        {"=IF(FALSE, 1)", "_"},
                        {"=IF()", "_"},
                        {"=IF(0, 1, 2)", "2"},
                        {"=IF(-0, 1, 2)", "2"},
                        {"=IF(\"nan\"+0, 1, 2)", "1"},
                        {"=IF(\"\", 1, 2)", "2"},
                        {"=IF(\"x\", 1, 2)", "1"},
                        {"=IF(A1, 1, 2)", "2"},
                        {"=IF(B1, 1, 2)", "2"},
                        {"=IF({1,#REF!}, \"a\", \"b\")", "{\"a\",\"b\"}"},
                        {"=IF({TRUE;FALSE;TRUE}, 10, {1;2;3})", "{10;2;10}"},
                        {"=IF({TRUE,FALSE}, {1;2}, 0)", "{1,0;2,0}"},
                        {"=IF({1;2}, {1;2;3})", "fail:#VALUE! IF: incompatible rows"},
                        {"=IF({1,2}, {1,2,3})", "fail:#VALUE! IF: incompatible cols"},
                        {"=IF({1,2}, {1;2;3}, {1,2,3})", "fail:#VALUE! IF: incompatible cols"},
                        {"=IF(SEQUENCE(1, 1000)>0, SEQUENCE(1000))",
                         "fail:#SIZE! IF result exceeds 100000 cells"},
                        {"=COUNT(IF(SEQUENCE(1, 100)>0, SEQUENCE(1000)))", "100000"},
                    });
}

// Values run along a row before going down, so two rows of three give {1,2,3;4,5,6}. Counts drop
// their fraction before the range check: 2.9 gives two rows, but 0.5 becomes 0 and fails.
TEST(SequenceFunction, CountsStartAndStep) {
  const Cells cells({{"A1", err(FormulaError::ref())}});
  // Unreadable arguments are treated differently by position: "x" for the columns falls back to 1,
  // while "x", an empty cell or an error for the rows fails, because rows have no default. The
  // last row checks that the size test survives huge counts: 10^10 times 10^10 is 10^20, more than
  // a 64-bit integer holds, so a wrapped product could look small enough to allow.
  expect_all(cells, {
                        {"=SEQUENCE(5)", "{1;2;3;4;5}"},
                        {"=SEQUENCE(2, 3)", "{1,2,3;4,5,6}"},
                        {"=SEQUENCE(3, 1, 10, 2)", "{10;12;14}"},
                        {"=SEQUENCE(2, 2, 0, 0.5)", "{0,0.5;1,1.5}"},
                        {"=SEQUENCE(2.9)", "{1;2}"},
                        {"=SEQUENCE(1.5)", "1"},
                        {"=SEQUENCE(TRUE)", "1"},
                        {"=SEQUENCE(\"3\")", "{1;2;3}"},
                        {"=SEQUENCE(2, \"x\")", "{1;2}"},
                        {"=SEQUENCE(\"nan\")", "{}"},
                        {"=SEQUENCE(0)", "fail:#VALUE! SEQUENCE: rows and cols must be >= 1"},
                        {"=SEQUENCE(0.5)", "fail:#VALUE! SEQUENCE: rows and cols must be >= 1"},
                        {"=SEQUENCE(FALSE)", "fail:#VALUE! SEQUENCE: rows and cols must be >= 1"},
                        {"=SEQUENCE(3, 0)", "fail:#VALUE! SEQUENCE: rows and cols must be >= 1"},
                        {"=SEQUENCE()", "fail:#VALUE! SEQUENCE: rows required"},
                        {"=SEQUENCE(\"x\")", "fail:#VALUE! SEQUENCE: rows required"},
                        {"=SEQUENCE(B1)", "fail:#VALUE! SEQUENCE: rows required"},
                        {"=SEQUENCE(A1)", "fail:#VALUE! SEQUENCE: rows required"},
                        {"=COUNT(SEQUENCE(1000, 100))", "100000"},
                        {"=SEQUENCE(1000, 101)", "fail:#SIZE! SEQUENCE exceeds 100000 cells"},
                        {"=SEQUENCE(10^10, 10^10)", "fail:#SIZE! SEQUENCE exceeds 100000 cells"},
                    });
}

// Cell (r, c) moves to (c, r), so 3 rows of 2 become 2 rows of 3. A single value counts as a 1x1
// array and comes back unchanged.
TEST(TransposeFunction, SwapsRowsAndColumns) {
  const Cells cells({});
  expect_all(cells, {
                        {"=TRANSPOSE({1,2,3})", "{1;2;3}"},
                        {"=TRANSPOSE({1,2;3,4;5,6})", "{1,3,5;2,4,6}"},
                        {"=TRANSPOSE(5)", "5"},
                        {"=TRANSPOSE()", "fail:#VALUE! TRANSPOSE: array required"},
                    });
}

// The shape of the condition selects the mode. A column with one entry per row keeps whole rows; a
// condition shaped like a wider array keeps single cells and returns them as one column, so the
// diagonal of {1,2;3,4} gives {1;4}.
TEST(FilterFunction, KeepsRowsOrCells) {
  // Column C serves as a condition of mixed types: TRUE and 1 keep their rows, and the error in C2
  // drops row 2 instead of failing the formula.
  const Cells cells({{"A1", num(1)},
                     {"A2", num(5)},
                     {"A3", num(2)},
                     {"A4", num(7)},
                     {"A5", num(3)},
                     {"B1", txt("a")},
                     {"B2", txt("b")},
                     {"B3", txt("c")},
                     {"C1", boolean(true)},
                     {"C2", err(FormulaError::not_available())},
                     {"C3", num(1)}});
  expect_all(cells,
             {
                 {"=FILTER(A1:A5, A1:A5>2)", "{5;7;3}"},
                 {"=FILTER(A1:B3, C1:C3)", "{1,\"a\";2,\"c\"}"},
                 {"=FILTER({1,2;3,4}, {TRUE,FALSE;FALSE,TRUE})", "{1;4}"},
                 {"=FILTER(5, TRUE)", "5"},
                 {"=FILTER(A1:A5, A1:A5>100)", "#N/A"},  // a value, not a failure
                 {"=FILTER(A1:A3, {1;0})",
                  "fail:#VALUE! FILTER: condition shape must match array or be a column vector"},
                 {"=FILTER(A1:B3, {1,0,1;1,0,1;1,0,1})",
                  "fail:#VALUE! FILTER: condition shape must match array or be a column vector"},
                 {"=FILTER()", "fail:#VALUE! FILTER: array required"},
                 {"=FILTER(A1:A5)", "fail:#VALUE! FILTER: condition required"},
             });
}

// Rows move as a whole and ties keep their source order in both directions. TRUE in D3 and 1 in D5
// compare equal, so TRUE stands before 1 in the descending result too; reversing the ascending
// result would swap them.
TEST(SortFunction, StableByOneColumn) {
  // D4 is left out on purpose of the mixed column: it reads as Empty and must land after the text
  // when ascending and first when descending.
  const Cells cells({{"A1", num(3)},
                     {"A2", num(1)},
                     {"A3", num(2)},
                     {"B1", txt("z")},
                     {"B2", txt("y")},
                     {"B3", txt("x")},
                     {"D1", num(2)},
                     {"D2", txt("b")},
                     {"D3", boolean(true)},
                     {"D5", num(1)},
                     {"D6", txt("a")}});
  // The column argument loses its fraction, so 2.9 sorts by column 2, and unreadable text falls
  // back to column 1. FALSE reads as 0 and is out of range. The third argument is judged like a
  // condition: an empty cell, "" and an error all mean descending, while "x" means ascending.
  expect_all(cells, {
                        {"=SORT({3;1;2})", "{1;2;3}"},
                        {"=SORT({3;1;2}, 1, FALSE)", "{3;2;1}"},
                        {"=SORT(A1:B3, 2)", "{2,\"x\";1,\"y\";3,\"z\"}"},
                        {"=SORT(A1:B3, 2.9)", "{2,\"x\";1,\"y\";3,\"z\"}"},
                        {"=SORT(A1:B3, \"2\")", "{2,\"x\";1,\"y\";3,\"z\"}"},
                        {"=SORT(A1:B3, \"x\")", "{1,\"y\";2,\"x\";3,\"z\"}"},
                        {"=SORT(A1:B3, 3)", "fail:#VALUE! SORT: sort_col out of range"},
                        {"=SORT(A1:B3, 0)", "fail:#VALUE! SORT: sort_col out of range"},
                        {"=SORT(A1:B3, FALSE)", "fail:#VALUE! SORT: sort_col out of range"},
                        {"=SORT(A1:B3, -1)", "fail:#VALUE! SORT: sort_col out of range"},
                        {"=SORT(A1:A3, 1, C9)", "{3;2;1}"},
                        {"=SORT(A1:A3, 1, \"\")", "{3;2;1}"},
                        {"=SORT(A1:A3, 1, \"x\")", "{1;2;3}"},
                        {"=SORT(A1:A3, 1, #REF!)", "{3;2;1}"},
                        {"=SORT(D1:D6)", "{TRUE;1;2;\"a\";\"b\";_}"},
                        {"=SORT(D1:D6, 1, FALSE)", "{_;\"b\";\"a\";2;TRUE;1}"},
                        {"=SORT()", "fail:#VALUE! SORT: array required"},
                        // NaN sorts after every other number, so the result is sorted.
                        {"=SORT({3;\"nan\"+0;1;\"nan\"+0;\"inf\"+0;2})", "{1;2;3;inf;NaN;NaN}"},
                        {"=SORT({3;\"nan\"+0;1;2}, 1, FALSE)", "{NaN;3;2;1}"},
                    });
}

// Rows are compared as a whole, so {1,1,2} is one row and stays as it is. Equality here is
// stricter than the sort order: TRUE and 1 are different values, and NaN differs even from itself,
// so no row holding NaN is ever dropped as a duplicate.
TEST(UniqueFunction, DistinctRowsInFirstSeenOrder) {
  const Cells cells({{"A1", num(1)},
                     {"C1", err(FormulaError::ref())},
                     {"C2", err(FormulaError::not_available())},
                     {"C3", err(FormulaError::ref())}});
  // The last three rows use 100000 input rows. With all of them distinct, comparing each row with
  // those kept before it would take about 5 billion comparisons. Rounding k/1000 for k from 1 to
  // 100000 yields the whole numbers 0 to 100, hence 101 values with the sum 100*101/2 = 5050.
  expect_all(cells, {
                        {"=UNIQUE({1;2;1;3;2})", "{1;2;3}"},
                        {"=UNIQUE({1,2;1,2;1,3})", "{1,2;1,3}"},
                        {"=UNIQUE({1,1,2})", "{1,1,2}"},
                        {"=UNIQUE({0;-0;0})", "0"},
                        {"=UNIQUE({\"a\";\"A\";\"a\"})", "{\"a\";\"A\"}"},
                        {"=UNIQUE({TRUE;1;TRUE;\"1\"})", "{TRUE;1;\"1\"}"},
                        {"=UNIQUE(C1:C3)", "{#REF!;#N/A}"},
                        {"=UNIQUE({\"nan\"+0;\"nan\"+0;1;1})", "{NaN;NaN;1}"},
                        {"=UNIQUE({1,\"nan\"+0;1,\"nan\"+0})", "{1,NaN;1,NaN}"},
                        {"=UNIQUE(B1:B5)", "_"},
                        {"=UNIQUE(A1:A3)", "{1;_}"},
                        {"=UNIQUE()", "fail:#VALUE! UNIQUE: array required"},
                        {"=COUNT(UNIQUE(SEQUENCE(100000)))", "100000"},
                        {"=COUNT(UNIQUE(ROUND(SEQUENCE(100000)/1000)))", "101"},
                        {"=SUM(UNIQUE(ROUND(SEQUENCE(100000)/1000)))", "5050"},
                    });
  const Registry registry;
  // Three rows without any column. Having no cells that could differ, they are all duplicates of
  // the first, so one row of width 0 must remain. The function is called directly with this array,
  // without going through a formula.
  const std::vector<ArrayValue> no_cols = {ArrayValue(3, 0, {})};
  auto r = functions::fn_unique(no_cols, registry);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows, 1u);
  EXPECT_EQ(r->cols, 0u);
}

// The groups follow one another as numbers with booleans, text, Empty, errors, custom values, and
// values are compared only inside a group. That is why 1e300 still comes before the empty text.
TEST(CompareCellValues, GroupsThenValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Pair {
    CellValue left, right;
    int expected;  // -1 less, 0 equal, 1 greater
  };
  // Text goes by bytes, so "a" (97) follows "B" (66). Payloads of custom values are text as well:
  // "9" follows "10". Unlike in UNIQUE, NaN equals NaN here, since a sort needs a place for it. An
  // error built from the message "#N/A" ties with the built-in one.
  const std::vector<Pair> pairs = {
      {num(1), num(2), -1},
      {num(-0.0), num(0), 0},
      {boolean(true), num(1), 0},
      {boolean(false), num(0.5), -1},
      {num(nan), num(nan), 0},
      {num(nan), num(inf), 1},
      {num(-inf), num(nan), -1},
      {boolean(true), num(nan), -1},
      {num(1e300), txt(""), -1},
      {txt("ab"), txt("abc"), -1},
      {txt("a"), txt("B"), 1},
      {txt("zzz"), CellValue::empty(), -1},
      {CellValue::empty(), CellValue::empty(), 0},
      {CellValue::empty(), err(FormulaError::div_zero()), -1},
      {err(FormulaError::div_zero()), err(FormulaError::not_available()), -1},
      {err(FormulaError::message("#N/A")), err(FormulaError::not_available()), 0},
      {err(FormulaError::ref()), CellValue::custom("a", "0"), -1},
      {CellValue::custom("a", "9"), CellValue::custom("b", "0"), -1},
      {CellValue::custom("a", "9"), CellValue::custom("a", "10"), 1},
      {CellValue::custom("a", "1"), CellValue::custom("a", "1"), 0},
  };
  for (const auto& p : pairs) {
    const auto o = functions::compare_cell_values(p.left, p.right);
    // The result is folded to -1, 0 or 1 through comparisons with zero, so that it can be matched
    // against the table.
    const int got = o < 0 ? -1 : (o > 0 ? 1 : 0);
    EXPECT_EQ(got, p.expected) << show(p.left) << " vs " << show(p.right);
  }
}

// std::stable_sort has undefined behaviour when its comparison is not a strict weak order, so the
// rules of such an order are checked over all triples of a small mixed set: 14 values, 2744
// triples.
TEST(CompareCellValues, IsAStrictWeakOrderAndSortsStably) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The set holds deliberate ties, such as -0.0, 0 and FALSE, or TRUE and 1, next to NaN and a
  // value from each group. Without ties the check of equivalence below would have little to test.
  const std::vector<CellValue> values = {
      num(2),
      txt("b"),
      boolean(true),
      CellValue::empty(),
      err(FormulaError::not_available()),
      txt("a"),
      num(1),
      num(nan),
      num(-0.0),
      num(0),
      boolean(false),
      CellValue::custom("t", "x"),
      num(-1e308),
      txt(""),
  };
  auto less = [](const CellValue& a, const CellValue& b) {
    return functions::compare_cell_values(a, b) < 0;
  };
  for (const auto& a : values) {
    // No value may come before itself. NaN is the case most likely to break this.
    EXPECT_FALSE(less(a, a)) << show(a);
    for (const auto& b : values) {
      // Swapping the arguments must turn "less" into "greater", so both directions have to agree
      // on each pair.
      EXPECT_EQ(functions::compare_cell_values(a, b) < 0, functions::compare_cell_values(b, a) > 0)
          << show(a) << " " << show(b);
      for (const auto& c : values) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << show(a) << show(b) << show(c);
        }
        // Two values are equivalent when neither is less than the other. This relation must carry
        // over as well: if a ties with b and b with c, then a ties with c. A plain comparison of
        // doubles breaks it, because NaN would tie with both 1 and 2.
        const bool ab = !less(a, b) && !less(b, a);
        const bool bc = !less(b, c) && !less(c, b);
        const bool ac = !less(a, c) && !less(c, a);
        if (ab && bc) {
          EXPECT_TRUE(ac) << show(a) << show(b) << show(c);
        }
      }
    }
  }

  std::vector<CellValue> list = {
      num(2),   txt("b"), boolean(true), CellValue::empty(), err(FormulaError::not_available()),
      txt("a"), num(1)};
  // TRUE and 1 tie, and TRUE stands earlier in the list, so a stable sort must leave it in front.
  std::stable_sort(list.begin(), list.end(), less);
  std::string got;
  for (const auto& v : list) got += show(v) + " ";
  // The loop adds a space after each value, hence the one at the end of the expected text.
  EXPECT_EQ(got, "TRUE 1 2 \"a\" \"b\" _ #N/A ");
}

}  // namespace
}  // namespace korel_core
