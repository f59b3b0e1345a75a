// Tests of completion and parameter help: the word before the caret after
// operators and separators, byte offsets with non-ASCII text before the
// caret, sorting, the detail and documentation texts built from the function
// table, custom functions and named definitions, and the active parameter.
#include "korel_core/complete.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korel_core/custom.hpp"

namespace korel_core {
namespace {

// A custom function of which only the name matters here: completion lists it, and no test looks at
// the Empty that call returns.
class NamedFn : public CustomFunction {
 public:
  explicit NamedFn(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::expected<CellValue, FormulaError> call(const std::vector<CellValue>&) const override {
    return CellValue::empty();
  }

 private:
  std::string name_;
};

// Builds a registry from names that must not clash with a built-in or with each other. A refused
// name is reported through EXPECT, which lets the helper go on and still return a value.
Registry registry_with(const std::vector<std::string>& names) {
  Registry r;
  for (const auto& n : names) {
    auto ok = r.register_function(std::make_shared<NamedFn>(n));
    EXPECT_TRUE(ok.has_value()) << n;
  }
  return r;
}

// Keeps the order of the items, so comparing labels checks the sorting along with the selection.
std::vector<std::string> labels(const CompletionList& list) {
  std::vector<std::string> out;
  for (const auto& i : list.items) out.push_back(i.label);
  return out;
}

// The pointer refers into the list passed in and is valid only as long as that list lives, so
// callers keep the list in a variable. With equal labels the first one is returned; without a
// match the result is null.
const CompletionItem* find_item(const CompletionList& list, std::string_view label) {
  for (const auto& i : list.items) {
    if (i.label == label) return &i;
  }
  return nullptr;
}

const std::vector<std::string> kNoNames;

// The 17 main names in byte order. MEAN and AVG are missing because completion does not offer
// aliases.
const std::vector<std::string> kAllBuiltins = {
    "ABS", "AVERAGE", "CONCAT",   "COUNT", "FILTER", "IF",        "LEN",    "LOWER", "MAX",
    "MIN", "ROUND",   "SEQUENCE", "SORT",  "SUM",    "TRANSPOSE", "UNIQUE", "UPPER"};

// Each case gives the caret, the byte range that a chosen item would replace, and the labels
// offered. The range ends at the caret, so in "=SUMX" with the caret at 3 just "SU" would be
// replaced.
TEST(Completion, WordAndStretch) {
  const Registry reg = registry_with({"HYPERLINK", "SUMX", "sumlower"});
  struct Case {
    std::string formula;
    std::uint64_t cursor;
    std::uint64_t start;
    std::uint64_t end;
    std::vector<std::string> labels;
  };
  std::vector<std::string> everything = kAllBuiltins;
  everything.insert(everything.end(), {"HYPERLINK", "SUMX", "sumlower"});
  // Byte order puts capitals before small letters, so "sumlower" ends up last, after UPPER.
  std::sort(everything.begin(), everything.end());
  // With no word before the caret, the token there decides. After an operator, an opening
  // parenthesis or a separator a value can start, so everything is offered; after a finished
  // number, a closing parenthesis or a blank, or inside an open string, nothing is.
  const std::vector<Case> cases = {
      {"=SU", 3, 1, 3, {"SUM", "SUMX"}},
      {"=su", 3, 1, 3, {"SUM", "SUMX"}},
      {"=1+co", 5, 3, 5, {"CONCAT", "COUNT"}},
      {"=SUM(1;UN", 9, 7, 9, {"UNIQUE"}},
      {"={1,LE", 6, 4, 6, {"LEN"}},
      {"=A1*MA", 6, 4, 6, {"MAX"}},
      {"=SUMX", 3, 1, 3, {"SUM", "SUMX"}},  // only the part before the caret counts
      {"=ROUND(1,", 9, 9, 9, everything},
      {"=(", 2, 2, 2, everything},
      {"=", 1, 1, 1, everything},
      {"=SU", 0, 0, 0, everything},
      {"=SU", 99, 1, 3, {"SUM", "SUMX"}},  // a caret past the end is the end
      {"=MEA", 4, 1, 4, {}},               // aliases are not offered
      {"=HYP", 4, 1, 4, {"HYPERLINK"}},
      {"=L1", 3, 1, 3, {}},  // a cell reference is a word too
      {"=$SU", 4, 1, 4, {}},
      {"=SUM(1", 6, 6, 6, {}},
      {"=SUM ", 5, 5, 5, {}},
      {"=SUM(1)", 7, 7, 7, {}},
      {"=A1:", 4, 4, 4, {}},
      {"=A1#", 4, 4, 4, {}},
      {"=\"SU", 4, 4, 4, {}},
      {"=CONCAT(\"ab", 11, 11, 11, {}},
      {"=TRUE", 5, 5, 5, {}},
      {"=#REF!", 6, 6, 6, {}},
      {"SU", 2, 2, 2, {}},
      {"SU", 40, 40, 40, {}},  // not a formula: the caret as given, unlimited
      {"", 7, 7, 7, {}},
  };
  for (const auto& c : cases) {
    auto got = complete::complete_with_registry(reg, c.formula, c.cursor, kNoNames);
    EXPECT_EQ(got.start, c.start) << c.formula << " @" << c.cursor;
    EXPECT_EQ(got.end, c.end) << c.formula << " @" << c.cursor;
    EXPECT_EQ(labels(got), c.labels) << c.formula << " @" << c.cursor;
  }
}

// Positions handed to an editor must fit the UTF-8 text. Here the bytes before the word are 1 for
// "=", 1 for the quote, 2 and 3 for the two characters, 1 for the quote and 1 for "&", which makes
// 9; "SU" then ends at 11.
TEST(Completion, ByteOffsetsWithNonAsciiBeforeCaret) {
  // "é" is 2 bytes and "→" 3, one lexer position each: the stretch is in bytes.
  const std::string f = "=\"é→\"&SU";
  ASSERT_EQ(f.size(), 11u);
  // A null registry is allowed and means that no custom functions exist.
  auto got = complete::complete_inner(f, f.size(), kNoNames, nullptr);
  EXPECT_EQ(got.start, 9u);
  EXPECT_EQ(got.end, 11u);
  EXPECT_EQ(labels(got), std::vector<std::string>{"SUM"});
  EXPECT_EQ(f.substr(got.start, got.end - got.start), "SU");

  const std::string g = "=\"ü\"&";
  auto after_op = complete::complete_inner(g, g.size(), kNoNames, nullptr);
  EXPECT_EQ(after_op.start, g.size());
  EXPECT_EQ(after_op.end, g.size());
  // An empty word after "&" matches all built-ins, so the count equals the size of the table.
  EXPECT_EQ(after_op.items.size(), 17u);

  // A caret in the middle of the formula, after non-ASCII text.
  const std::string h = "=\"ß\"&LO+1";
  // The word starts at byte 6 and the caret stands right behind "LO" at byte 8, so "+1" after it
  // plays no part.
  auto mid = complete::complete_inner(h, 8, kNoNames, nullptr);
  EXPECT_EQ(mid.start, 6u);
  EXPECT_EQ(mid.end, 8u);
  EXPECT_EQ(labels(mid), std::vector<std::string>{"LOWER"});
}

// The detail line is assembled from the parameters: a question mark follows an optional one and ",
// ..." stands for repetition. The documentation is the description, a blank line and one indented
// line per example.
TEST(Completion, BuiltinDetailAndDocumentation) {
  auto list = complete::complete_inner("=", 1, kNoNames, nullptr);
  const CompletionItem* sum = find_item(list, "SUM");
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->insert_text, "SUM(");
  EXPECT_EQ(sum->detail, "SUM(value, ...)");
  EXPECT_EQ(sum->documentation,
            "Returns the sum of a series of numbers and/or cells.\n\nExamples:"
            "\n  =SUM(1, 2, 3) \u2192 6\n  =SUM(A1:A10) \u2192 (sum of A1 through A10)");
  EXPECT_EQ(sum->kind, CompletionKind::Function);

  struct Case {
    const char* label;
    const char* detail;
  };
  const std::vector<Case> details = {
      {"ROUND", "ROUND(value, decimals?)"},
      {"IF", "IF(condition, then_value?, else_value?)"},
      {"SEQUENCE", "SEQUENCE(rows, cols?, start?, step?)"},
      {"ABS", "ABS(value)"},
      {"CONCAT", "CONCAT(value, ...)"},
      {"FILTER", "FILTER(array, condition)"},
  };
  for (const auto& c : details) {
    const CompletionItem* item = find_item(list, c.label);
    ASSERT_NE(item, nullptr) << c.label;
    EXPECT_EQ(item->detail, c.detail);
    ASSERT_TRUE(item->documentation.has_value());
    // Checks just where the examples begin, so that their wording can change without touching this
    // test.
    EXPECT_NE(item->documentation->find("\n\nExamples:\n  ="), std::string::npos) << c.label;
  }
}

TEST(Completion, CustomFunctionsAndNamedDefinitions) {
  const Registry reg = registry_with({"HYPERLINK", "TODAY", "sumlower"});
  auto hyp = complete::complete_with_registry(reg, "=HYP", 4, kNoNames);
  ASSERT_EQ(hyp.items.size(), 1u);
  // A custom function supplies no parameters or description, so its detail is the generic "args,
  // ..." and its documentation stays unset.
  EXPECT_EQ(hyp.items[0], (CompletionItem{"HYPERLINK", "HYPERLINK(", "HYPERLINK(args, ...)",
                                          std::nullopt, CompletionKind::Function}));

  // Custom names are matched as they are given: "sumlower" never matches SU.
  EXPECT_EQ(labels(complete::complete_with_registry(reg, "=su", 3, kNoNames)),
            std::vector<std::string>{"SUM"});

  // Without a registry no custom functions are offered.
  EXPECT_EQ(labels(complete::complete_inner("=HYP", 4, kNoNames, nullptr)),
            std::vector<std::string>{});

  const std::vector<std::string> names = {"Total", "TAX", "rate"};
  auto t = complete::complete_with_registry(reg, "=t", 2, names);
  // Named definitions are offered in capitals, whatever their spelling: "Total" becomes TOTAL and
  // matches the typed "t". They are merged with built-ins and custom functions into one sorted
  // list.
  EXPECT_EQ(labels(t), (std::vector<std::string>{"TAX", "TODAY", "TOTAL", "TRANSPOSE"}));
  const CompletionItem* total = find_item(t, "TOTAL");
  ASSERT_NE(total, nullptr);
  // A name is inserted without an opening parenthesis, unlike a function, because it is not
  // called.
  EXPECT_EQ(*total, (CompletionItem{"TOTAL", "TOTAL", "Named range", std::nullopt,
                                    CompletionKind::NamedRange}));
}

TEST(Completion, SortIsByteOrderAndStable) {
  // A name equal to a built-in keeps the built-in first; "SUM" sorts before "SUM_X".
  const Registry reg = registry_with({"SUM_X", "SUMA"});
  const std::vector<std::string> names = {"sum", "Sumb"};
  auto got = complete::complete_with_registry(reg, "=SUM", 4, names);
  // The name "sum" is offered as SUM and is not dropped as a duplicate of the function. SUM_X
  // comes last because the underscore (95) is greater than "B" (66).
  EXPECT_EQ(labels(got), (std::vector<std::string>{"SUM", "SUM", "SUMA", "SUMB", "SUM_X"}));
  EXPECT_EQ(got.items[0].kind, CompletionKind::Function);
  EXPECT_EQ(got.items[1].kind, CompletionKind::NamedRange);
}

// The call is the innermost one still open at the caret, and the active parameter is the number of
// commas seen in it. Closed groups are skipped, so "=IF((1+2)," is in IF at 1, but an open plain
// parenthesis as in "=IF((1," hides the outer call and gives no help.
TEST(SignatureHelp, InnermostCallAndActiveParameter) {
  struct Case {
    std::string formula;
    std::uint64_t cursor;
    std::optional<std::string> name;
    std::uint64_t active;
  };
  // An alias is answered with its main name. HYPERLINK gives nothing, as signature_help receives
  // no registry and knows only the built-in table. In "=IF({1,2}," one comma inside the braces and
  // one after them make 2.
  const std::vector<Case> cases = {
      {"=ROUND(1,", 9, "ROUND", 1},
      {"=IF(A1>0,", 9, "IF", 1},
      {"=IF((1,", 7, std::nullopt, 0},
      {"=IF((1+2),", 10, "IF", 1},
      {"=MEAN(", 6, "AVERAGE", 0},
      {"=avg(1,2,3", 10, "AVERAGE", 2},
      {"=SUM(1,2,3,4", 12, "SUM", 3},  // beyond the fixed parameters: the repeating one
      {"=SUM(ABS(1), ROUND(2,", 21, "ROUND", 1},
      {"=SUM(ABS(1), ", 13, "SUM", 1},
      {"=IF({1,2},", 10, "IF", 2},  // commas inside braces count
      {"=ROUND(1, 2)", 12, std::nullopt, 0},
      {"=ROUND(1, 2)", 9, "ROUND", 1},
      {"=HYPERLINK(", 11, std::nullopt, 0},
      {"=SUM (", 6, "SUM", 0},
      {"=CONCAT(\"ab", 11, std::nullopt, 0},
      {"=SUM(1", 0, std::nullopt, 0},
      {"SUM(1", 5, std::nullopt, 0},
      {"", 0, std::nullopt, 0},
      {"=\"é\"&LEN(", 10, "LEN", 0},
      {"=SUM(#REF!,", 11, "SUM", 1},
  };
  for (const auto& c : cases) {
    auto h = complete::signature_help(c.formula, c.cursor);
    // Has to stop the test on a mismatch: the lines below read both optionals and depend on their
    // being set together.
    ASSERT_EQ(h.has_value(), c.name.has_value()) << c.formula << " @" << c.cursor;
    if (!h) continue;
    EXPECT_EQ(h->name, *c.name) << c.formula;
    EXPECT_EQ(h->active_param, c.active) << c.formula;
  }
}

// ROUND and AVERAGE cover both kinds of row. ROUND has fixed parameters and no repeating one;
// AVERAGE has no fixed parameters and keeps its single parameter in variadic.
TEST(SignatureHelp, CopiesTheTableRow) {
  auto round = complete::signature_help("=ROUND(1,", 9);
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->category, "Math");
  EXPECT_EQ(round->params,
            (std::vector<ParamInfo>{{"value", "The number to round.", false},
                                    {"decimals", "Number of decimal places (default 0).", true}}));
  EXPECT_FALSE(round->variadic.has_value());
  EXPECT_EQ(round->description,
            "Rounds a number to a fixed number of decimal places. Elementwise.");
  EXPECT_EQ(round->examples,
            (std::vector<ExampleInfo>{{"=ROUND(3.456, 2)", "3.46"}, {"=ROUND(3.456)", "3"}}));

  auto avg = complete::signature_help("=AVG(", 5);
  ASSERT_TRUE(avg.has_value());
  // The help lists both aliases, including the one that was typed.
  EXPECT_EQ(avg->aliases, (std::vector<std::string>{"MEAN", "AVG"}));
  EXPECT_EQ(avg->category, "Statistical");
  EXPECT_TRUE(avg->params.empty());
  EXPECT_EQ(avg->variadic,
            (ParamInfo{"value", "A number, cell reference, or range to average.", false}));

  // Opening ABS starts a new count at 0; the comma before it belongs to SUM.
  EXPECT_EQ(complete::innermost_call_at_cursor("=SUM(1,ABS(", 11), (CallAtCursor{"ABS", 0}));
}

}  // namespace
}  // namespace korel_core
