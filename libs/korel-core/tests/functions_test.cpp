// Tests of the function table's texts, of the dispatch of calls (custom
// functions first, names and aliases, the three dispatch kinds) and of the
// eleven list functions, mostly through formulas over a few cells.
#include "korel_core/functions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korel_core/builtins.hpp"
#include "korel_core/custom.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"
#include "test_support.hpp"

namespace korel_core {
namespace {

using test_support::err;
using test_support::expect_all;
using test_support::num;
using test_support::show;
using test_support::txt;

/// Column A to C, rows 1 to 3, by their ids; everything else is Empty.
class Cells {
 public:
  // The first character is the column and the rest the row number, so ids here are limited to
  // one-letter columns. The keys count from 1, unlike the positions the evaluator asks for. A rest
  // that is not a number makes std::stoul throw.
  Cells(std::initializer_list<std::pair<std::string_view, CellValue>> cells) {
    for (const auto& [id, v] : cells)
      cells_[{a1::column_number_bytewise(id.substr(0, 1)),
              static_cast<std::uint32_t>(std::stoul(std::string(id.substr(1))))}] = v;
  }
  // Read anew on each eval() call, so a test can replace it after the cells are set up.
  std::shared_ptr<const Registry> registry = std::make_shared<const Registry>();

  // Builds a fresh evaluator with the fixed extent 3 by 3, whatever cells are filled. A syntax
  // error is marked "parse:" and cannot be confused with a failed evaluation, which show() marks
  // "fail:".
  std::string eval(std::string_view formula) const {
    auto tree = Parser::parse(formula);
    if (!tree) return "parse:" + tree.error().message();
    const Evaluator ev = Evaluator(
                             [this](Position p) {
                               // Brings the zero-based position to the keys of the map, which
                               // count from 1: A1 is asked for as row 0, column 0 and stored under
                               // column 1, row 1.
                               auto it = cells_.find({p.col + 1, p.row + 1});
                               return it == cells_.end() ? CellValue::empty() : it->second;
                             },
                             3, 3)
                             .with_spill_resolver([](Position p) -> std::optional<ArrayValue> {
                               if (p == Position{0, 4}) return ArrayValue(0, 0, {});  // E1#
                               return std::nullopt;
                             })
                             .with_registry(registry);
    return show(ev.eval_node(*tree));
  }

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> cells_;
};

// The lookup returns the index of a row in the table. A name or alias used twice would make the
// lookup return one index for two rows, and the comparison would fail for one of them.
TEST(FunctionTable, RowsAreFoundByTheirNames) {
  for (std::size_t i = 0; i < BUILTIN_FUNCTIONS.size(); ++i) {
    const auto& row = BUILTIN_FUNCTIONS[i];
    EXPECT_EQ(builtins::lookup_builtin(row.name), i);
    // An alias leads to the very row of its main name, so both share one implementation and one
    // description.
    for (std::string_view alias : row.aliases) EXPECT_EQ(builtins::lookup_builtin(alias), i);
    // The invariant that keeps the dispatch's mismatch failures from arising.
    const bool array = row.dispatch == DispatchKind::ArrayReturning;
    EXPECT_EQ(row.eval.kind(), array ? EvalKind::Kind::Array : EvalKind::Kind::Scalar) << row.name;
    // Exactly the Aggregate rows repeat "value" and list no parameters.
    EXPECT_EQ(row.repeating.has_value(), row.dispatch == DispatchKind::Aggregate) << row.name;
    // Without this guard the tests below would read an empty optional for the rows that take a
    // fixed list of parameters.
    if (row.repeating) {
      EXPECT_EQ(row.repeating->name, "value");
      EXPECT_FALSE(row.repeating->optional);
      EXPECT_TRUE(row.params.empty());
    }
  }
  // Asserted rather than expected, because the next two lines index into the aliases. Row 1 is
  // AVERAGE.
  ASSERT_EQ(BUILTIN_FUNCTIONS[1].aliases.size(), 2u);
  EXPECT_EQ(BUILTIN_FUNCTIONS[1].aliases[0], "MEAN");
  EXPECT_EQ(BUILTIN_FUNCTIONS[1].aliases[1], "AVG");
}

// Pins the texts of the table word for word, along with the order of its rows, since the rows are
// compared by index. A new function or a changed description needs the same change here.
TEST(FunctionTable, Texts) {
  struct Row {
    std::string_view name;
    std::string_view category;
    std::string_view description;
    std::string params;  // "name? description | ..."; "..." for the repeating one
    std::string examples;
  };
  const std::vector<Row> rows = {
      {"SUM", "Math", "Returns the sum of a series of numbers and/or cells.",
       "value... A number, cell reference, or range to add.",
       "=SUM(1, 2, 3) -> 6 | =SUM(A1:A10) -> (sum of A1 through A10)"},
      {"AVERAGE", "Statistical", "Returns the arithmetic mean of the supplied numbers.",
       "value... A number, cell reference, or range to average.",
       "=AVERAGE(2, 4, 6) -> 4 | =AVERAGE(A1:A10) -> (mean of A1:A10)"},
      {"MIN", "Statistical", "Returns the smallest of the supplied numbers.",
       "value... A number, cell reference, or range.", "=MIN(3, 1, 5) -> 1"},
      {"MAX", "Statistical", "Returns the largest of the supplied numbers.",
       "value... A number, cell reference, or range.", "=MAX(3, 1, 5) -> 5"},
      {"COUNT", "Statistical", "Counts how many of the supplied values are numeric.",
       "value... A value, cell, or range. Non-numeric values are ignored.",
       "=COUNT(1, \"x\", 2) -> 2"},
      {"ABS", "Math", "Returns the absolute value of a number. Elementwise over arrays.",
       "value The number to take the absolute value of.", "=ABS(-5) -> 5"},
      {"ROUND", "Math", "Rounds a number to a fixed number of decimal places. Elementwise.",
       "value The number to round. | decimals? Number of decimal places (default 0).",
       "=ROUND(3.456, 2) -> 3.46 | =ROUND(3.456) -> 3"},
      {"IF", "Logical",
       "Returns one of two values depending on a condition. Broadcasts across arrays.",
       "condition Truthy: nonzero number or non-empty string. May be an array. | then_value? "
       "Returned when the condition is truthy. | else_value? Returned when the condition is "
       "falsy.",
       "=IF(A1>0, \"yes\", \"no\") -> \"yes\" or \"no\""},
      {"CONCAT", "Text", "Concatenates all arguments into a single string.",
       "value... A value to convert to text and concatenate.",
       "=CONCAT(\"hello\", \" \", \"world\") -> \"hello world\""},
      {"LEN", "Text", "Returns the number of characters in a string. Elementwise.",
       "text The string to measure.", "=LEN(\"hello\") -> 5"},
      {"UPPER", "Text", "Converts a string to upper case. Elementwise.",
       "text The string to convert.", "=UPPER(\"hello\") -> \"HELLO\""},
      {"LOWER", "Text", "Converts a string to lower case. Elementwise.",
       "text The string to convert.", "=LOWER(\"HELLO\") -> \"hello\""},
      {"SEQUENCE", "Array", "Generates a rows\u00d7cols array of sequential numbers.",
       "rows Number of rows to generate. | cols? Number of columns (default 1). | start? "
       "Starting value (default 1). | step? Increment (default 1).",
       "=SEQUENCE(5) -> {1; 2; 3; 4; 5} | =SEQUENCE(2, 3) -> {1, 2, 3; 4, 5, 6} | "
       "=SEQUENCE(3, 1, 10, 2) -> {10; 12; 14}"},
      {"TRANSPOSE", "Array", "Swaps the rows and columns of an array.", "array Array to transpose.",
       "=TRANSPOSE(A1:C1) -> (column of 3 values)"},
      {"FILTER", "Array",
       "Returns the rows of `array` where the matching element of `condition` is truthy.",
       "array Array to filter. | condition Same-shape boolean array. Rows (or cells) where "
       "condition is truthy survive.",
       "=FILTER(A1:A5, A1:A5>2) -> (values greater than 2)"},
      {"SORT", "Array", "Returns the array sorted by the given column.",
       "array Array to sort. | sort_col? 1-based column index to sort by (default 1). | "
       "ascending? TRUE (nonzero) for ascending (default), FALSE (zero) for descending.",
       "=SORT(A1:A5) -> (sorted ascending) | =SORT(A1:B5, 2, 0) -> (sort by col 2 descending)"},
      {"UNIQUE", "Array", "Removes duplicate rows (or values) from an array.",
       "array Array whose unique rows (or values) to return, in first-seen order.",
       "=UNIQUE(A1:A10) -> (unique values in first-seen order)"},
  };
  // Has to stop the test on a mismatch: the loop uses one index for both lists and would run past
  // the end of the shorter one.
  ASSERT_EQ(rows.size(), BUILTIN_FUNCTIONS.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = BUILTIN_FUNCTIONS[i];
    EXPECT_EQ(row.name, rows[i].name);
    EXPECT_EQ(category_name(row.category), rows[i].category) << row.name;
    EXPECT_EQ(row.description, rows[i].description) << row.name;
    std::string params;
    // Joins the parameters into one line. The separator goes in front of each one but the first,
    // so ROUND gives "value The number to round. | decimals? Number of decimal places (default
    // 0)."
    auto add = [&](const BuiltinParam& p, std::string_view mark) {
      if (!params.empty()) params += " | ";
      params += std::string(p.name) + std::string(mark) + " " + std::string(p.description);
    };
    // A row has either a repeating parameter or a list, so at most one of these two lines adds
    // text and their order does not show.
    if (row.repeating) add(*row.repeating, "...");
    for (const auto& p : row.params) add(p, p.optional ? "?" : "");
    EXPECT_EQ(params, rows[i].params) << row.name;
    std::string examples;
    for (const auto& e : row.examples) {
      if (!examples.empty()) examples += " | ";
      examples += std::string(e.formula) + " -> " + std::string(e.result);
    }
    EXPECT_EQ(examples, rows[i].examples) << row.name;
  }
}

/// Records the list it is called with; answers with its size, or with the
/// error a text first argument reads as.
class Recorder : public CustomFunction {
 public:
  // The list is borrowed and has to outlive the function, which the registry may hold for longer
  // than a single call.
  explicit Recorder(std::vector<CellValue>* seen) : seen_(seen) {}
  std::string_view name() const override { return "myFunc"; }
  std::expected<CellValue, FormulaError> call(const std::vector<CellValue>& args) const override {
    *seen_ = args;
    // Lets a formula choose the failure: MYFUNC("#VALUE! bad") fails with a value error whose
    // message is "bad", and "boom", which is no error code, fails as a plain message. The list has
    // already been recorded at this point.
    if (!args.empty() && args[0].is_text())
      return std::unexpected(FormulaError::from_text(args[0].text_value()));
    return CellValue::number(static_cast<double>(args.size()));
  }

 private:
  std::vector<CellValue>* seen_;
};

// A custom function gets one flat list. The range A1:B2 is laid out row by row as 1, 2, 3, 4,
// followed by the 5, so the answer is the size 5. The function is registered in mixed case, and
// each spelling of its full name reaches it. MYFUN, one letter short, does not.
TEST(CallFunction, CustomFunctionsComeFirstIgnoringAsciiCase) {
  std::vector<CellValue> seen;
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->register_function(std::make_shared<Recorder>(&seen)));
  Cells cells({{"A1", num(1)}, {"B1", num(2)}, {"A2", num(3)}, {"B2", num(4)}});
  cells.registry = registry;

  EXPECT_EQ(cells.eval("=MYFUNC(A1:B2, 5)"), "5");
  EXPECT_EQ(seen, (std::vector<CellValue>{num(1), num(2), num(3), num(4), num(5)}));
  expect_all(cells, {
                        {"=myfunc()", "0"},
                        {"=MyFunc(\"#N/A\")", "fail:#N/A"},
                        {"=MYFUNC(\"#VALUE! bad\")", "fail:#VALUE! bad"},
                        {"=MYFUNC(\"boom\")", "fail:boom"},
                        {"=MYFUN(1)", "fail:#NAME?"},
                    });
  // Called without a formula, a single value still comes back as an array of one row and one
  // column.
  auto direct = functions::call_function("MYFUNC", {}, *registry);
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, ArrayValue::scalar(num(0)));
}

/// Fails with the error it was made with.
class Failing : public CustomFunction {
 public:
  // Takes the error as an object, so no text is involved on its way into the function.
  explicit Failing(FormulaError error) : error_(std::move(error)) {}
  std::string_view name() const override { return "FAILS"; }
  std::expected<CellValue, FormulaError> call(const std::vector<CellValue>&) const override {
    return std::unexpected(error_);
  }

 private:
  FormulaError error_;
};

// The error must travel as an object from the function to the caller. Going through text would
// turn message("#N/A") into the "#N/A" error itself, message("#VALUE! looks typed") into a value
// error, and would lose the empty message of value("").
TEST(CallFunction, ACustomFunctionsErrorArrivesAsItWasMade) {
  // Read back from its text, each of these would become another error.
  const std::vector<FormulaError> errors = {
      FormulaError::message("#N/A"),
      FormulaError::message("#VALUE! looks typed"),
      FormulaError::message("#CIRCULAR!"),
      FormulaError::value(""),
      FormulaError::value("#N/A"),
      FormulaError::size(" padded"),
      FormulaError::div_zero(),
      FormulaError::value(),
  };
  for (const FormulaError& error : errors) {
    // Names the error in the output, as a failure inside the loop would otherwise not tell which
    // entry it belongs to.
    SCOPED_TRACE(error.to_string());
    // Each error gets its own registry, so the name FAILS is never registered twice in one.
    auto registry = std::make_shared<Registry>();
    ASSERT_TRUE(registry->register_function(std::make_shared<Failing>(error)));
    auto direct = functions::call_function("FAILS", {}, *registry);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), error);
  }
}

// Names are compared whole: AVGS and MEANS begin with an alias but are unknown.
TEST(CallFunction, NamesAndAliases) {
  const Cells cells({});
  expect_all(cells, {
                        {"=sum(1,2)", "3"},
                        {"=AVG(2,4)", "3"},
                        {"=MEAN(2,4)", "3"},
                        {"=AVERAGE(2,4)", "3"},
                        {"=NOSUCH(1)", "fail:#NAME?"},
                        {"=AVGS(1)", "fail:#NAME?"},
                        {"=MEANS(1)", "fail:#NAME?"},
                    });
  const Registry registry;
  // Names reach the table exactly as delivered; the reader upper-cases them.
  EXPECT_EQ(show(functions::call_function("sum", {}, registry)), "fail:#NAME?");
}

// The first argument sets the shape of the result; a further one supplies its first element alone.
// ROUND(2.5, B1:B2) therefore rounds to B1 = 0 places and gives 3, not a column of two. ABS(A1:A2,
// -7) is {1;7} because the text in A2 is no number and the next argument takes its place. An error
// in a further argument reaches each element.
TEST(CallFunction, ElementwiseBroadcastsOverTheFirstArgumentOnly) {
  const Cells cells(
      {{"A1", num(-1)}, {"A2", txt("x")}, {"A3", num(3)}, {"B1", num(0)}, {"B2", num(5)}});
  expect_all(cells, {
                        {"=ABS()", "_"},
                        {"=LEN()", "_"},
                        {"=UPPER()", "_"},
                        {"=ABS({-1,-2;3,-4})", "{1,2;3,4}"},
                        {"=ABS(A1:A3)", "{1;_;3}"},
                        {"=ROUND(2.5, B1:B2)", "3"},
                        {"=ROUND(2.5, E1#)", "3"},  // a further argument without elements
                        {"=ABS(A1:A2, -7)", "{1;7}"},
                        {"=UPPER({\"a\",\"b\"})", "{\"A\",\"B\"}"},
                        // A 1x1 first argument fails as a whole, a larger one holds errors.
                        {"=ABS(#REF!)", "fail:#REF!"},
                        {"=ABS({-1,#REF!})", "{1,#REF!}"},
                        {"=ABS(A1:A3, #REF!)", "{#REF!;#REF!;#REF!}"},
                    });
  // No argument at all means there is no shape to follow, and the result is a single Empty.
  const Registry registry;
  auto none = functions::call_function("ROUND", {}, registry);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ArrayValue::scalar(CellValue::empty()));
  // An array of 0 rows by 2 columns keeps its shape instead of collapsing to a single Empty, so a
  // first argument without elements differs from a missing one.
  const std::vector<ArrayValue> zero = {ArrayValue(0, 2, {})};
  auto shaped = functions::call_function("ABS", zero, registry);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(shaped->rows, 0u);
  EXPECT_EQ(shaped->cols, 2u);
}

// Numeric text and booleans count as numbers, so SUM(1, "2", TRUE) is 4; other text, including "
// 5" with its blank, is skipped. SUM(-0) stays -0, which a sum started from +0 could not give.
// AVERAGE divides by the numbers found, 4 / 3 for 1, 2 and TRUE, and is Empty when there are none.
TEST(NumericFunctions, SumAverageMinMaxCount) {
  // C1 holds an error and C2 a text, so ranges can mix them with the four numbers. SUM, AVERAGE,
  // MIN and MAX fail on C1, while COUNT(A1:C2) skips both cells and gives 4.
  const Cells cells({{"A1", num(1)},
                     {"B1", num(2)},
                     {"A2", num(3)},
                     {"B2", num(4)},
                     {"C1", err(FormulaError::div_zero())},
                     {"C2", txt("x")}});
  // The text "nan" is numeric for MIN and MAX but never wins a comparison, so MIN("nan", 2) is 2.
  // Given nothing else, they return the infinity they start from: inf for MIN and -inf for MAX.
  // Without any number the result is Empty instead.
  expect_all(cells, {
                        {"=SUM(1, 2, 3)", "6"},
                        {"=SUM()", "0"},
                        {"=SUM(\"a\", \"\")", "0"},
                        {"=SUM(\" 5\")", "0"},
                        {"=SUM(-0)", "-0"},
                        {"=SUM(-0, -0)", "-0"},
                        {"=SUM(-0, 0)", "0"},
                        {"=SUM(1, \"2\", TRUE)", "4"},
                        {"=SUM(\"1e3\")", "1000"},
                        {"=SUM(A1:B2, 5)", "15"},
                        {"=SUM(1, C1, 2)", "fail:#DIV/0!"},
                        {"=SUM(C2, C1:C2)", "fail:#DIV/0!"},
                        {"=AVERAGE(2, 4, 6)", "4"},
                        {"=AVERAGE()", "_"},
                        {"=AVERAGE(\"x\")", "_"},
                        {"=AVERAGE(1, 2, TRUE)", "1.3333333333333333"},
                        {"=AVERAGE(A1, C1)", "fail:#DIV/0!"},
                        {"=MIN(3, 1, 5)", "1"},
                        {"=MAX(3, 1, 5)", "5"},
                        {"=MIN()", "_"},
                        {"=MAX()", "_"},
                        {"=MAX(-5, \"abc\")", "-5"},
                        {"=MIN(3, \"inf\")", "3"},
                        {"=MAX(3, \"inf\")", "inf"},
                        {"=MIN(\"nan\", 2)", "2"},
                        {"=MIN(\"nan\")", "inf"},
                        {"=MAX(\"nan\", \"NaN\")", "-inf"},
                        {"=MIN(A1:B2, C1)", "fail:#DIV/0!"},
                        {"=MAX(C1)", "fail:#DIV/0!"},
                        {"=COUNT(1, \"x\", 2)", "2"},
                        {"=COUNT(TRUE, \"3\", C3)", "2"},
                        {"=COUNT()", "0"},
                        {"=COUNT(A1:C2)", "4"},  // the error is skipped like the text
                    });
}

// Halves are rounded away from zero, 2.5 to 3 and -2.5 to -3. The number of places is cut toward
// zero, so 2.9 means 2 and -0.9 means 0. ROUND(1.005, 2) is 1 because the nearest double lies just
// below 1.005.
TEST(NumericFunctions, AbsAndRound) {
  // In ROUND(A1:A3, 1) the text in A3 is dropped and the 1 moves up to become the value, with 0
  // places by default, which explains the third element 1. ROUND("x", 2) gives 2 in the same way.
  // An error in either argument fails the call.
  const Cells cells({{"A1", num(1.25)},
                     {"A2", num(-2.35)},
                     {"A3", txt("x")},
                     {"B1", num(1)},
                     {"C1", err(FormulaError::not_available())}});
  expect_all(cells, {
                        {"=ABS(-5)", "5"},
                        {"=ABS(-0)", "0"},
                        {"=ABS(-1, 5)", "1"},
                        {"=ABS(\"x\", 5)", "5"},
                        {"=ABS(\"-nan\")", "NaN"},
                        {"=ABS(C1)", "fail:#N/A"},
                        {"=ABS(-1, C1)", "fail:#N/A"},
                        {"=ROUND(2.5)", "3"},
                        {"=ROUND(-2.5)", "-3"},
                        {"=ROUND(0.5)", "1"},
                        {"=ROUND(1234.5678, -2)", "1200"},
                        {"=ROUND(3.456, 2)", "3.46"},
                        {"=ROUND(3.456)", "3"},
                        {"=ROUND(3.456, 2.9)", "3.46"},
                        {"=ROUND(3.456, -0.9)", "3"},
                        {"=ROUND(1.005, 2)", "1"},
                        {"=ROUND(\"x\", 2)", "2"},
                        {"=ROUND(A1:A3, 1)", "{1.3;-2.4;1}"},
                        {"=ROUND(2.5, \"nan\")", "3"},
                        {"=ROUND(\"x\")", "_"},
                        {"=ROUND(C1, 2)", "fail:#N/A"},
                        {"=ROUND(2, C1)", "fail:#N/A"},
                    });
}

// The number of places can lie outside the range of an int, and the power of ten can overflow or
// vanish. Too many places leave the value as it is; too many negative ones give a zero that keeps
// the sign, -0 for -1.5. Infinity and NaN pass through.
TEST(NumericFunctions, RoundWithExtremeDecimalsIsDefined) {
  const Cells cells({});
  // 10^300 with 300 places would need the factor 10^300 again, beyond the largest double, yet the
  // value has to come back unchanged. At the small end, 10^-300 scaled by 10^299 is 0.1 and rounds
  // to 0, and 4*10^20 with -21 places is 0.4 of a unit and rounds to 0 too.
  expect_all(cells, {
                        {"=ROUND(1.5, 10^10)", "1.5"},
                        {"=ROUND(1.5, 0-10^10)", "0"},
                        {"=ROUND(-1.5, 0-10^10)", "-0"},
                        {"=ROUND(1.5, 3000000000)", "1.5"},
                        {"=ROUND(5, -400)", "0"},
                        {"=ROUND(10^300, 300)", "1" + std::string(300, '0')},
                        {"=ROUND(123.456, 308)", "123.456"},
                        {"=ROUND(0, 400)", "0"},
                        {"=ROUND(\"inf\", -5)", "inf"},
                        {"=ROUND(\"-inf\", 5)", "-inf"},
                        {"=ROUND(\"nan\", 2)", "NaN"},
                        {"=ROUND(4*10^20, -21)", "0"},
                        {"=ROUND(10^-300, 299)", "0"},
                    });
}

// Arguments are turned into their display text first, so LEN(123) is 3 and LEN(TRUE) is 4, while
// an empty cell is the empty text. CONCAT walks a range row by row and adds nothing for the empty
// B2. LEN, unlike CONCAT, ignores its second argument when the first is there.
TEST(TextFunctions, ConcatLenUpperLower) {
  const Cells cells({{"A1", txt("a")},
                     {"B1", num(1)},
                     {"A2", CellValue::boolean(true)},
                     {"C1", err(FormulaError::not_available())}});
  // LEN counts code points, not bytes: the three Japanese characters take nine bytes in UTF-8 and
  // count 3, and an emoji counts 1. Case conversion follows Unicode and may change the length, as
  // the sharp s becoming "SS" shows, so a result cannot be written over its input.
  expect_all(cells, {
                        {"=CONCAT(\"hello\", \" \", \"world\")", "\"hello world\""},
                        {"=CONCAT(\"a\", 1, TRUE)", "\"a1TRUE\""},
                        {"=CONCAT(A1:B2)", "\"a1TRUE\""},
                        {"=CONCAT()", "\"\""},
                        {"=CONCAT(0.1+0.2)", "\"0.30000000000000004\""},
                        {"=CONCAT(A1, C1)", "fail:#N/A"},
                        {"=LEN(\"hello\")", "5"},
                        {"=LEN(\"\u00e9\")", "1"},
                        {"=LEN(\"\u65e5\u672c\u8a9e\")", "3"},
                        {"=LEN(\"\U0001F600!\")", "2"},
                        {"=LEN(123)", "3"},
                        {"=LEN(TRUE)", "4"},
                        {"=LEN(C3)", "0"},
                        {"=LEN(C1)", "fail:#N/A"},
                        {"=LEN(\"ab\", \"cde\")", "2"},
                        {"=UPPER(\"hello\")", "\"HELLO\""},
                        {"=UPPER(\"stra\u00dfe\")", "\"STRASSE\""},
                        {"=UPPER(1.5)", "\"1.5\""},
                        {"=UPPER(C1)", "fail:#N/A"},
                        {"=LOWER(\"HELLO\")", "\"hello\""},
                        {"=LOWER(TRUE)", "\"true\""},
                        // A capital sigma ending a word becomes final sigma.
                        {"=LOWER(\"\u039f\u0394\u039f\u03a3 \u03a3\u0391\")",
                         "\"\u03bf\u03b4\u03bf\u03c2 \u03c3\u03b1\""},
                    });
}

// Neither 0xFF nor 0xFE can occur in UTF-8. Each is counted as one character, so with the letters
// around them the length is 1 + 1 + 1 + 1 = 4, and the call does not fail.
TEST(TextFunctions, LenCountsIllFormedBytesAsCharacters) {
  const Registry registry;
  // The literal is split because a hexadecimal escape takes in every hex digit that follows it:
  // joined up, the "b" would be read as part of \xfe.
  const std::vector<CellValue> bad = {
      txt("a\xff\xfe"
          "b")};
  // Calls the function directly with its argument list, so the broken bytes do not pass through
  // the parser.
  auto n = functions::fn_len(bad, registry);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, num(4));
}

}  // namespace
}  // namespace korel_core
