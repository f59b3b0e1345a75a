// Tests of the Evaluator over a small sheet of cells looked up by position:
// literal texts, references, ranges and whole rows and columns against the
// used extent, array literals, signs, spill references, the cell limits, the
// eager left-to-right evaluation of operands and arguments, and error values.
#include "korel_core/eval.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korel_core/custom.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/types.hpp"
#include "test_support.hpp"

namespace korel_core {
namespace {

using test_support::expect_all;
using test_support::FormulaCase;
using test_support::num;
using test_support::show;
using test_support::txt;

// The parse result is dereferenced unchecked, so a test must pass a well-formed cell id.
Position pos_of(std::string_view id) {
  return *a1::parse_keyed_id(id);
}

/// A few cells by id, spilled arrays by anchor, and a log of every lookup.
class TestSheet {
 public:
  // Positions count from zero while the extent is a number of rows and columns, hence the + 1. A
  // sheet whose furthest cell is C3 (row 2, column 2) gets the extent 3 by 3; a sheet without
  // cells keeps 1 by 1. A repeated id keeps its last value.
  TestSheet(std::initializer_list<std::pair<std::string_view, CellValue>> cells = {}) {
    for (const auto& [id, v] : cells) {
      const Position p = pos_of(id);
      cells_[{p.col, p.row}] = v;
      last_row_ = std::max(last_row_, p.row + 1);
      last_col_ = std::max(last_col_, p.col + 1);
    }
  }
  // Stores the array under its anchor alone. It neither fills cells nor widens the extent, so a
  // plain reference to the anchor still finds what the cell map holds.
  void spill(std::string_view anchor, ArrayValue a) {
    const Position p = pos_of(anchor);
    spills_[{p.col, p.row}] = std::move(a);
  }
  // Replaces the extent derived from the cells, and may set it larger or smaller than they need.
  // Whole rows and columns depend on it.
  void set_extent(std::uint32_t rows, std::uint32_t cols) {
    last_row_ = rows;
    last_col_ = cols;
  }
  // Handed over when evaluator() is called, so a test that swaps the registry must do so before
  // building its evaluator. eval() builds a new one on each call and therefore picks up the
  // change.
  std::shared_ptr<const Registry> registry = std::make_shared<const Registry>();
  // Mutable because the lookup callback logs from const methods. The log grows across evaluations
  // until a test clears it.
  mutable std::vector<std::string> lookups;

  // Both callbacks capture this sheet by pointer, so the evaluator must not be used after the
  // sheet is gone.
  Evaluator evaluator() const {
    auto lookup = [this](Position p) {
      lookups.push_back(a1::written_id(p));
      auto it = cells_.find({p.col, p.row});
      return it == cells_.end() ? CellValue::empty() : it->second;
    };
    auto resolver = [this](Position p) -> std::optional<ArrayValue> {
      auto it = spills_.find({p.col, p.row});
      // An anchor without a stored array answers nullopt, which is different from a stored array
      // with no elements: the first becomes "#REF!", the second reads as Empty.
      if (it == spills_.end()) return std::nullopt;
      return it->second;
    };
    return Evaluator(lookup, last_row_, last_col_)
        .with_spill_resolver(resolver)
        .with_registry(registry);
  }

  // A text that does not parse is returned with the prefix "parse:", which keeps it apart from the
  // "fail:" of an evaluation that went wrong. A mistake in a test formula is thus not taken for an
  // expected error.
  std::string eval(std::string_view formula) const {
    auto tree = Parser::parse(formula);
    if (!tree) return "parse:" + tree.error().message();
    return show(evaluator().eval_node(*tree));
  }

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> cells_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, ArrayValue> spills_;
  std::uint32_t last_row_ = 1;
  std::uint32_t last_col_ = 1;
};

// Surrounding blanks keep a text from being a number or boolean, as " 12" and " true" show. The
// words for infinity and NaN stay text as well, and so does "1e400", which is too large for a
// double. The empty text gives Empty, shown as "_", and "-0" keeps its sign.
TEST(EvaluateLiteral, ReadsNumbersBooleansEmptyAndText) {
  const std::vector<FormulaCase> cases = {
      {"12", "12"},       {"-0", "-0"},       {"1e3", "1000"},    {" 12", "\" 12\""},
      {"TRUE", "TRUE"},   {"true", "TRUE"},   {"fAlSe", "FALSE"}, {" true", "\" true\""},
      {"yes", "\"yes\""}, {"inf", "\"inf\""}, {"NaN", "\"NaN\""}, {"1e400", "\"1e400\""},
      {"", "_"},          {"+5", "5"},        {".5", "0.5"},      {"1,5", "\"1,5\""},
  };
  const TestSheet sheet;
  const Evaluator ev = sheet.evaluator();
  for (const auto& c : cases) {
    auto v = ev.evaluate(c.formula);
    ASSERT_TRUE(v) << c.formula;
    EXPECT_EQ(show(*v), c.expected) << "[" << c.formula << "]";
  }
}

/// Claims texts that start with its prefix; records every text it is asked about.
class PrefixHandler : public CustomTypeHandler {
 public:
  // The log is borrowed, not owned, and has to outlive the handler. Several handlers can share one
  // log, which then shows the order in which they were asked.
  PrefixHandler(std::string tag, std::string prefix, std::vector<std::string>* log)
      : tag_(std::move(tag)), prefix_(std::move(prefix)), log_(log) {}
  std::string_view type_tag() const override { return tag_; }
  std::optional<CustomValue> parse_literal(std::string_view text) const override {
    // Logged before the prefix is tested, so a handler that declines the text is recorded too.
    log_->push_back(tag_);
    if (!text.starts_with(prefix_)) return std::nullopt;
    return CustomValue{tag_, std::string(text)};
  }
  std::string display(const CustomValue& v) const override { return v.payload; }
  std::string edit_repr(const CustomValue& v) const override { return v.payload; }
  CompareResult compare(CompareOperator, const CellValue&, const CellValue&) const override {
    return std::nullopt;
  }

 private:
  std::string tag_, prefix_;
  std::vector<std::string>* log_;
};

// Both handlers claim the prefix "1". For "12" the log holds just "one", which shows that the
// first claim ends the search and that it comes before the reading as a number. For "7" both are
// asked in order, both decline, and the text is then read as a number.
TEST(EvaluateLiteral, CustomLiteralsComeFirstInRegistrationOrder) {
  std::vector<std::string> log;
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->register_type(std::make_shared<PrefixHandler>("one", "1", &log)));
  ASSERT_TRUE(registry->register_type(std::make_shared<PrefixHandler>("two", "1", &log)));
  TestSheet sheet;
  sheet.registry = registry;
  const Evaluator ev = sheet.evaluator();

  auto v = ev.evaluate("12");  // a number, but a handler claims it first
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->is_custom());
  EXPECT_EQ(v->custom_value(), (CustomValue{"one", "12"}));
  EXPECT_EQ(log, (std::vector<std::string>{"one"}));

  log.clear();
  v = ev.evaluate("7");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, num(7));
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two"}));
}

// evaluate() reduces an array to its first element: {1,2;3,4} gives 1, and an array of 0 rows by 3
// columns has no first element and gives Empty. A failed evaluation comes back as the error
// itself, and a syntax error as the parser's error converted to a formula error.
TEST(EvaluateFormula, GivesTheTopLeftValueOrTheParseError) {
  TestSheet sheet;
  sheet.spill("B1", ArrayValue(0, 3, {}));
  const Evaluator ev = sheet.evaluator();
  auto v = ev.evaluate("={1,2;3,4}");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, num(1));
  v = ev.evaluate("=B1#");  // no elements: Empty
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_empty());
  v = ev.evaluate("=1/0");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), FormulaError::div_zero());
  v = ev.evaluate("=1+");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), FormulaError::Kind::Message);
  EXPECT_EQ(v.error(), Parser::parse("=1+").error().to_formula_error());
}

// The two corners of a range may be given in any order, so A2:B1 covers the same four cells as
// A1:B2. Row 0 can be written but holds nothing: A0 is Empty, and A0:A2 has three elements with
// the first one Empty. A name that is neither a cell nor known fails with "#NAME?", also inside a
// call.
TEST(EvalNode, ReferencesAndRanges) {
  TestSheet sheet(
      {{"A1", num(1)}, {"B1", num(2)}, {"A2", num(3)}, {"B2", num(4)}, {"C3", txt("c")}});
  expect_all(sheet, {
                        {"=A1", "1"},
                        {"=$B$2", "4"},
                        {"=A1:B2", "{1,2;3,4}"},
                        {"=B2:A1", "{1,2;3,4}"},
                        {"=A2:B1", "{1,2;3,4}"},
                        {"=A0", "_"},
                        {"=A0:A2", "{_;1;3}"},
                        {"=D9", "_"},
                        {"=NOSUCHNAME", "fail:#NAME?"},
                        {"=SUM(NOSUCHNAME, 1)", "fail:#NAME?"},
                    });
}

// C3 makes the extent 3 by 3, so A:A has three elements although only two cells of the column are
// filled. Reversed bounds are put in order: SUM(B:A) is 1 + 2 + 10 = 13, and SUM(3:2) is 2 + 10 +
// 100 = 112.
TEST(EvalNode, WholeColumnsAndRowsReachTheUsedExtent) {
  TestSheet sheet({{"A1", num(1)}, {"A2", num(2)}, {"B2", num(10)}, {"C3", num(100)}});
  expect_all(sheet, {
                        {"=A:A", "{1;2;_}"},
                        {"=SUM(A:A)", "3"},
                        {"=SUM(B:A)", "13"},
                        {"=SUM(A:C)", "113"},
                        {"=2:2", "{2,10,_}"},
                        {"=SUM(3:2)", "112"},
                        {"=COUNT(1:3)", "4"},
                    });
  // With five rows, A:B grows to five rows while 2:3 still has three columns. The extent alone
  // decides the length, not where the last filled cell is.
  sheet.set_extent(5, 3);
  expect_all(sheet, {{"=A:B", "{1,_;2,10;_,_;_,_;_,_}"}, {"=2:3", "{2,10,_;_,_,100}"}});
}

// Exactly 100000 cells are still allowed. A1:B50001 is two columns of 50001 rows, 100002 cells,
// and is refused. The check has to come before the lookups, or a short formula could set off
// billions of them.
TEST(EvalNode, RangeLimitIsCheckedBeforeAnyLookup) {
  const TestSheet sheet;
  auto ev = sheet.evaluator();
  auto ok = ev.eval_node(*Parser::parse("=A1:A100000"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->rows, 100000u);
  EXPECT_EQ(ok->cols, 1u);

  // Drops whatever the accepted range above logged, so that the check for an empty log covers just
  // the refused ones.
  sheet.lookups.clear();
  for (std::string f : {"=A1:B50001", "=A1:A4294967295", "=A1:ZZZZZZZ1"}) {
    EXPECT_EQ(sheet.eval(f), "fail:#SIZE! range exceeds 100000 cells") << f;
  }
  // Rows 0 to 4294967295 are 2^32 rows, a count that wraps to 0 in 32 bits. The size must be
  // worked out in a wider type for this range to be refused.
  auto big = ev.expand_range("A", 0, "A", 4294967295u);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), FormulaError::size("range exceeds 100000 cells"));
  EXPECT_TRUE(sheet.lookups.empty());

  // Whole rows and columns take the same limit.
  TestSheet huge;
  // One cell over the limit through the extent alone; the sheet itself holds no cells.
  huge.set_extent(100001, 1);
  EXPECT_EQ(huge.eval("=A:A"), "fail:#SIZE! range exceeds 100000 cells");
  EXPECT_TRUE(huge.lookups.empty());
}

TEST(EvalNode, ExpandRangeLooksUpRowByRow) {
  const TestSheet sheet;
  // The corners arrive reversed in both directions, B2 before A1. The lookups must still start at
  // the top left and finish one row before the next.
  auto r = sheet.evaluator().expand_range("B", 2, "A", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(sheet.lookups, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
}

/// Cells read in place, with a place for kept range scans and a log of the
/// rows read; setting a cell forgets the scans over it, as a sheet does.
class ScanSource final : public CellSource {
 public:
  // Forgetting takes the column and row as written, counted from 1, while the position counts from
  // 0. Leaving the call out would let a later SUM answer from a scan made before the change.
  void set(std::string_view id, CellValue v) {
    const Position p = pos_of(id);
    cells_[p] = std::move(v);
    scans_.forget(p.col + 1, p.row + 1);
  }
  // The row and column are numbers as written, counted from 1, as the logged rows 1 and 2 for
  // A1:A2 show. A cell that is not set gives a null pointer instead of an Empty value. The other
  // pointers lead straight into the map, whose elements stay where they are when further cells are
  // inserted.
  void read_row(std::uint32_t row, std::uint32_t col, std::uint32_t count,
                const CellValue** out) const override {
    rows_read.push_back(row);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto it = cells_.find(a1::written_position(col + i, row));
      out[i] = it == cells_.end() ? nullptr : &it->second;
    }
  }
  // Callable on a const source, because the kept scans are a cache that evaluation updates while
  // the cells stay unchanged.
  RangeScans* range_scans() const override { return &scans_; }
  std::string eval(std::string_view formula) const {
    const Evaluator e = Evaluator(
                            [this](Position p) {
                              auto it = cells_.find(p);
                              return it == cells_.end() ? CellValue::empty() : it->second;
                            },
                            20, 20)
                            .with_cell_source(this);
    return show(e.eval_node(*Parser::parse(formula)));
  }
  mutable std::vector<std::uint32_t> rows_read;

 private:
  std::map<Position, CellValue> cells_;
  mutable RangeScans scans_;
};

// SUM(A1:A2) reads rows 1 and 2; SUM(A1:A3) then goes on from 3 and reads row 3 alone, 3 + 4 = 7.
// AVERAGE over the same range reads nothing and gives 7 / 3. A range with another start, or one
// shorter than the kept scan, is read from its beginning.
TEST(EvalNode, AGrowingRangeGoesOnFromTheKeptScanUntilACellOfItChanges) {
  ScanSource s;
  s.set("A1", num(1));
  s.set("A2", num(2));
  s.set("A3", num(4));
  s.set("A4", CellValue::custom("tag", "9"));
  struct Step {
    std::string set;  // a cell to set to 10 first, or ""
    std::string formula;
    std::string value;
    std::vector<std::uint32_t> rows_read;
  };
  // The steps share one source and build on each other's kept scans, so neither their order nor a
  // single step can be changed alone. Setting B2 leaves the scan of column A in place; setting A2
  // to 10 drops it, and all three rows are read again for 1 + 10 + 4 = 15.
  const std::vector<Step> steps = {
      {"", "=SUM(A1:A2)", "3", {1, 2}},
      {"", "=SUM(A1:A3)", "7", {3}},
      {"", "=AVERAGE(A1:A3)", "2.3333333333333335", {}},
      {"", "=SUM(A2:A3)", "6", {2, 3}},
      {"B2", "=SUM(A1:A3)", "7", {}},
      {"A2", "=SUM(A1:A3)", "15", {1, 2, 3}},
      {"", "=SUM(A1:A2)", "11", {1, 2}},
      // A custom value: the scans of the whole list, whose handlers see it
      // all, and once it is known to be there, without going on first.
      {"", "=SUM(A1:A4)", "15", {3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
      {"", "=SUM(A1:A5)", "15", {1, 2, 3, 4, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5}},
  };
  for (const Step& step : steps) {
    if (!step.set.empty()) s.set(step.set, num(10));
    s.rows_read.clear();
    EXPECT_EQ(s.eval(step.formula), step.value) << step.formula << " after " << step.set;
    EXPECT_EQ(s.rows_read, step.rows_read) << step.formula << " after " << step.set;
  }
}

// An element that yields an array contributes its top-left value, so {1,A1:B2} is {1,7} and the
// literal keeps its written shape. An array without elements contributes Empty. A failing element
// fails the whole literal instead of being stored in it.
TEST(EvalNode, ArrayLiterals) {
  TestSheet sheet({{"A1", num(7)}, {"B1", num(8)}});
  sheet.spill("C1", ArrayValue(0, 0, {}));
  expect_all(sheet, {
                        {"={1,2;3,4}", "{1,2;3,4}"},
                        {"={1,A1:B2}", "{1,7}"},
                        {"={1,SEQUENCE(3)}", "{1,1}"},
                        {"={1;C1#}", "{1;_}"},
                        {"={1,1/0}", "fail:#DIV/0!"},
                        {"={\"a\",TRUE;A1>1,-1}", "{\"a\",TRUE;TRUE,-1}"},
                    });
  // An element that fails ends the literal: later elements are not evaluated.
  sheet.lookups.clear();
  EXPECT_EQ(sheet.eval("={1/0,A1}"), "fail:#DIV/0!");
  EXPECT_TRUE(sheet.lookups.empty());
}

// One row of 100001 references is built directly as a tree, without going through the parser. The
// refusal and the empty log together show that the elements are counted before the first one is
// evaluated.
TEST(EvalNode, ArrayLiteralLimitIsCheckedBeforeAnyElement) {
  std::vector<AstNode> wide;
  for (int i = 0; i < 100001; ++i) wide.push_back(AstNode::cell_ref("A", 1));
  std::vector<std::vector<AstNode>> rows;
  rows.push_back(std::move(wide));
  const AstNode literal(AstNode::ArrayLiteral{std::move(rows)});
  const TestSheet sheet;
  EXPECT_EQ(show(sheet.evaluator().eval_node(literal)),
            "fail:#SIZE! array literal exceeds 100000 cells");
  EXPECT_TRUE(sheet.lookups.empty());
}

// A sign turns numeric text and booleans into numbers; other text and empty cells become Empty. It
// binds tighter than the power, so -2^2 is (-2)^2 = 4. Over a range it works element by element: a
// single error cell fails the formula, but in -A1:A3 the error stays as one element beside the
// others.
TEST(EvalNode, Signs) {
  TestSheet sheet({{"A1", CellValue::error(FormulaError::div_zero())}, {"A2", txt("x")}});
  expect_all(sheet, {
                        {"=-\"5\"", "-5"},
                        {"=+\"5\"", "5"},
                        {"=-\"abc\"", "_"},
                        {"=-TRUE", "-1"},
                        {"=-0", "-0"},
                        {"=--1", "1"},
                        {"=-\"inf\"", "-inf"},
                        {"=-B9", "_"},
                        // An error operand stays the error.
                        {"=-A1", "fail:#DIV/0!"},
                        {"=-A1:A3", "{#DIV/0!;_;_}"},
                        {"=-{1,\"2\";FALSE,\"y\"}", "{-1,-2;-0,_}"},
                        {"=-2^2", "4"},
                    });
}

// The trees are put together by hand to carry operators the evaluator does not know. It has to
// answer with an error that names the operator.
TEST(EvalNode, UnknownOperatorsOfHandBuiltTrees) {
  const TestSheet sheet;
  const Evaluator ev = sheet.evaluator();
  EXPECT_EQ(show(ev.eval_node(AstNode::binary('@', AstNode::number(1), AstNode::number(2)))),
            "fail:Unknown operator: @");
  EXPECT_EQ(show(ev.eval_node(AstNode::unary('!', AstNode::number(1)))),
            "fail:Unknown unary operator: !");
}

// With errors on both sides the left one wins, so C1+A1 gives "#DIV/0!" and not "#N/A". Over a
// range each element keeps its own error. The literal #REF! alone is a value; it becomes a failure
// once an operator or SUM uses it, while COUNT passes over it.
TEST(EvalNode, ErrorValuesPropagateThroughOperators) {
  TestSheet sheet({{"A1", CellValue::error(FormulaError::not_available())},
                   {"B1", num(1)},
                   {"C1", CellValue::error(FormulaError::div_zero())}});
  expect_all(sheet, {
                        {"=A1+1", "fail:#N/A"},
                        {"=1+A1", "fail:#N/A"},
                        {"=A1*2", "fail:#N/A"},
                        {"=A1&1", "fail:#N/A"},
                        {"=A1=1", "fail:#N/A"},
                        {"=C1+A1", "fail:#DIV/0!"},
                        {"=A1:C1+1", "{#N/A,2,#DIV/0!}"},
                        // A deletion's "#REF!" is an error value like any other.
                        {"=B1+#REF!", "fail:#REF!"},
                        {"=#REF!", "#REF!"},
                        {"=SUM(B1, #REF!)", "fail:#REF!"},
                        {"=COUNT(B1, #REF!)", "1"},
                        {"=SUM(B1, C1)", "fail:#DIV/0!"},
                    });
}

TEST(EvalNode, ErrorLiteralFromADeletion) {
  TestSheet sheet({{"A1", num(1)}});
  EXPECT_EQ(sheet.eval("=A1+#REF!"), "fail:#REF!");
  auto v = sheet.evaluator().evaluate("=A1+#REF!");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), FormulaError::ref());
}

// IF has no special treatment: all its arguments are evaluated before the call, so IF(TRUE,1,1/0)
// fails through the branch it would not pick. Where several arguments fail, the first one from the
// left is reported.
TEST(EvalNode, OperandsAndArgumentsAreEvaluatedEagerlyLeftToRight) {
  TestSheet sheet({{"A1", num(1)}, {"B1", num(2)}});
  expect_all(sheet, {
                        {"=IF(0/0,1,2)", "fail:#DIV/0!"},
                        {"=IF(TRUE,1,1/0)", "fail:#DIV/0!"},
                        {"=IF(1/0,1,NOSUCH)", "fail:#DIV/0!"},
                        {"=IF(NOSUCH,1/0,1)", "fail:#NAME?"},
                        {"=sum(1,2)", "3"},
                    });
  // The first failure stops the evaluation: later operands are never looked up.
  sheet.lookups.clear();
  EXPECT_EQ(sheet.eval("=SUM(A1, 1/0, B1:B3)"), "fail:#DIV/0!");
  EXPECT_EQ(sheet.lookups, (std::vector<std::string>{"A1"}));
  sheet.lookups.clear();
  // Arithmetic and comparison both stop at the failing left operand, so A1 is not looked up by
  // either formula.
  EXPECT_EQ(sheet.eval("=1/0+A1"), "fail:#DIV/0!");
  EXPECT_EQ(sheet.eval("=1/0<A1"), "fail:#DIV/0!");
  EXPECT_TRUE(sheet.lookups.empty());
  sheet.lookups.clear();
  // The log contains C1 although the true condition selects the second argument. B1 + 1 is the
  // number 3, while adding 1 to the empty B2 gives the text "1".
  EXPECT_EQ(sheet.eval("=IF(A1, B1:B2+1, C1)"), "{3;\"1\"}");
  EXPECT_EQ(sheet.lookups, (std::vector<std::string>{"A1", "B1", "B2", "C1"}));
}

// D1 holds a value but has no spilled array, so D1# is "#REF!". As a lone result it is shown as a
// value, + 1 turns it into a failure, and COUNT skips it and counts the 1.
TEST(EvalNode, SpillReferencesGoThroughTheResolver) {
  TestSheet sheet({{"D1", num(5)}});
  sheet.spill("B1", ArrayValue(3, 1, {num(1), num(2), num(3)}));
  expect_all(sheet, {
                        {"=B1#", "{1;2;3}"},
                        {"=B1#+1", "{2;3;4}"},
                        {"=SUM(B1#)", "6"},
                        {"=D1#", "#REF!"},  // a value, not a failure
                        {"=D1#+1", "fail:#REF!"},
                        {"=COUNT(D1#, 1)", "1"},
                    });
  // Without a resolver every spill reference is "#REF!".
  const Evaluator bare([](Position) { return CellValue::empty(); }, 1, 1);
  EXPECT_EQ(show(bare.eval_node(*Parser::parse("=B1#"))), "#REF!");
}

// The function is registered as "Twice" and found as TWICE and twice, since custom names ignore
// ASCII case. Its own "#N/A" for a text argument arrives as the failure of the formula. Until the
// registry is swapped in, the name is unknown.
TEST(EvalNode, CallsReachTheSharedRegistry) {
  class Twice : public CustomFunction {
   public:
    std::string_view name() const override { return "Twice"; }
    std::expected<CellValue, FormulaError> call(const std::vector<CellValue>& args) const override {
      if (args.empty() || !args[0].is_number())
        return std::unexpected(FormulaError::not_available());
      return CellValue::number(2 * args[0].number_value());
    }
  };
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->register_function(std::make_shared<Twice>()));
  TestSheet sheet({{"A1", num(4)}});
  EXPECT_EQ(sheet.eval("=TWICE(A1)"), "fail:#NAME?");  // the fresh registry knows nothing
  sheet.registry = registry;
  expect_all(sheet, {{"=TWICE(A1)", "8"}, {"=twice(\"x\")", "fail:#N/A"}});
}

// The whole text has to match: blanks are not trimmed, and neither a longer word nor "1" or "yes"
// counts as a boolean.
TEST(ParseBoolLiteral, ExactWordsInAnyAsciiCase) {
  struct Case {
    std::string_view text;
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {"true", true},      {"TRUE", true},          {"tRuE", true},          {"false", false},
      {"FALSE", false},    {" true", std::nullopt}, {"true ", std::nullopt}, {"yes", std::nullopt},
      {"1", std::nullopt}, {"", std::nullopt},      {"truee", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(eval::parse_bool_literal(c.text), c.expected) << c.text;
}

// Each step multiplies by 26 and adds the byte minus 64: "AZ" is 1 * 26 + 26 = 52. Lower-case "a"
// is byte 97 and counts 33, so "Ab" is 26 + 34 = 60, and "@" is byte 64 and adds 0. "MWLQKWU" is
// the largest 32-bit value, and anything beyond it stays there instead of wrapping.
TEST(ColumnNumber, BytewiseBijectiveBase26Saturating) {
  struct Case {
    std::string_view letters;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"A", 1},
      {"Z", 26},
      {"AA", 27},
      {"AZ", 52},
      {"BA", 53},
      {"ZZ", 702},
      {"AAA", 703},
      {"FXSHRXW", 2147483647u},
      {"MWLQKWU", 4294967295u},
      {"MWLQKWV", 4294967295u},
      {"ZZZZZZZZZZ", 4294967295u},
      // By byte: lower case reads past "Z" (an engine id "b1" keys AH1), a
      // byte before "A" counts nothing.
      {"a", 33},
      {"b", 34},
      {"Ab", 60},
      {"A@", 26},
  };
  for (const auto& c : cases)
    EXPECT_EQ(a1::column_number_bytewise(c.letters), c.expected) << c.letters;
  // A position lists the row first and counts from zero, so row 11 and column 27 are written AB12.
  EXPECT_EQ(a1::written_id(Position{11, 27}), "AB12");
  // Adding 1 to the largest row wraps around to 0, which is how the written row 0 is represented.
  EXPECT_EQ(a1::written_id(Position{4294967295u, 0}), "A0");
}

}  // namespace
}  // namespace korel_core
