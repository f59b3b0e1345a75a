// Tests of named-definition substitution: missing and circular names, the
// reading of definition texts, the order in which failures are met, and the
// depth bound that substitution keeps.
#include "korel_core/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korel_core {
namespace {

// A text that does not parse is recorded as a failure and replaced by the number 0, so the calling
// test can go on with a valid tree.
AstNode parsed(std::string_view text) {
  auto tree = Parser::parse(text);
  EXPECT_TRUE(tree) << text << ": " << (tree ? "" : tree.error().message());
  return tree ? std::move(*tree) : AstNode::number(0);
}

std::expected<AstNode, FormulaError> resolve(std::string_view formula,
                                             const NamedDefinitions& defs) {
  return names::resolve_names(parsed(formula), defs);
}

struct Case {
  std::string formula;
  std::string expected;  ///< a formula whose tree is expected, or "error: " and the text
};

// The expected formula is parsed too, so trees are compared rather than texts.
void expect_resolved(const NamedDefinitions& defs, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = resolve(c.formula, defs);
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(got) << c.formula;
      EXPECT_EQ("error: " + got.error().to_string(), c.expected) << c.formula;
    } else {
      ASSERT_TRUE(got) << c.formula << ": " << got.error().to_string();
      EXPECT_EQ(*got, parsed(c.expected)) << c.formula;
    }
  }
}

// With no definitions a bare name fails wherever it stands, also as an argument or an array
// element, and a formula without names keeps its tree.
TEST(ResolveNames, EmptyDefinitions) {
  expect_resolved(
      {}, {
              {"=MYNAME", "error: #NAME?"},
              {"=SUM(RATE, 1)", "error: #NAME?"},
              {"={1,X}", "error: #NAME?"},
              {"=SUM(1,2)", "=SUM(1,2)"},
              {"=A1+1", "=A1+1"},
              {"=-A1:B2<>{1,2;3,4}&C:D&1:2&E5#&#REF!", "=-A1:B2<>{1,2;3,4}&C:D&1:2&E5#&#REF!"},
          });
}

TEST(ResolveNames, Substitution) {
  const NamedDefinitions defs = {
      {"RATE", "0.2"},   {"DOUBLE", "=A1*2"}, {"GREETING", "hello"}, {"X", "2"},
      {"TWICE", "=B+B"}, {"B", "1"},          {"SUM", "5"},          {"rate", "9"},
  };
  // A definition goes in as a subtree, so DOUBLE*2 becomes (A1*2)*2 whatever the operators around
  // it. Both RATE and rate are defined, yet =rate gives 0.2, because the name in a formula is
  // upper-cased before the lookup.
  expect_resolved(defs, {
                            {"=RATE*2", "=0.2*2"},
                            {"=DOUBLE*2", "=(A1*2)*2"},
                            {"=GREETING", "=\"hello\""},
                            {"=TWICE", "=1+1"},
                            {"=X+X", "=2+2"},
                            {"={X,-X;X=1,SUM(X)}", "={2,-2;2=1,SUM(2)}"},
                            // Function names are never definitions.
                            {"=SUM(1)", "=SUM(1)"},
                            // Keys are exact: the lower-case key is never found.
                            {"=rate", "=0.2"},
                        });
  const NamedDefinitions lower_only = {{"rate", "9"}};
  expect_resolved(lower_only, {{"=rate", "error: #NAME?"}, {"=RATE", "error: #NAME?"}});
}

TEST(ResolveNames, FailuresAndTheirOrder) {
  const NamedDefinitions defs = {
      {"A", "=B+1"}, {"B", "=A+1"},  {"SELF", "=SELF"},
      {"X", "1"},    {"BAD", "=1+"}, {"DEEPBAD", "=X*BAD"},
  };
  // Operands are resolved left to right and the first failure is returned: A leads to B and back
  // to A, so A+Y is circular, while Y+A fails on the missing Y. Arrays go row by row, so the Y in
  // the first row is met before the A in the second.
  expect_resolved(defs, {
                            {"=A", "error: #CIRCULAR!"},
                            {"=SELF", "error: #CIRCULAR!"},
                            {"=BAD", "error: Unexpected token: Eof ()"},
                            {"=SUM(X, DEEPBAD)", "error: Unexpected token: Eof ()"},
                            {"=X+Y", "error: #NAME?"},
                            {"=A+Y", "error: #CIRCULAR!"},
                            {"=Y+A", "error: #NAME?"},
                            {"={X,Y;A,X}", "error: #NAME?"},
                        });
}

TEST(ResolveNames, VisitingSetIsSharedAndEmptiedAgain) {
  const NamedDefinitions defs = {{"X", "=Y+1"}, {"Y", "2"}};
  names::VisitingSet visiting;
  // X occurs twice and is still not circular: a name counts as visited only while its own
  // definition is being substituted.
  auto ok = names::resolve_inner(parsed("=X*X"), defs, visiting);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, parsed("=(2+1)*(2+1)"));
  EXPECT_TRUE(visiting.empty());

  visiting.insert("Y");  // a name already being substituted further up
  // X is not in the set, but its definition =Y+1 leads to Y, which is, so the result is circular
  // although the definitions hold no cycle.
  auto circular = names::resolve_inner(parsed("=X"), defs, visiting);
  ASSERT_FALSE(circular);
  EXPECT_EQ(circular.error(), FormulaError::circular());
}

TEST(ParseDefinition, Readings) {
  // A leading = makes a formula, a finite numeral becomes a number, and other texts stay texts:
  // 1e400 overflows a double, and " 5" has a blank in front. The expectation for 1e3 is written
  // 1000 because the formula lexer reads no exponents.
  const std::vector<Case> cases = {
      {"=1+2", "=1+2"},
      {"0.2", "=0.2"},
      {"-3", "number: -3"},
      {"+.5e1", "=5"},
      {"1e3", "=1000"},
      {"hello", "=\"hello\""},
      {"inf", "=\"inf\""},
      {"-Infinity", "=\"-Infinity\""},
      {"nan", "=\"nan\""},
      {"1e400", "=\"1e400\""},
      {"", "=\"\""},
      {" 5", "=\" 5\""},
      {"==1", "error: Unexpected token: Operator (=)"},
  };
  for (const auto& c : cases) {
    auto got = names::parse_definition(c.formula);
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(got) << c.formula;
      EXPECT_EQ("error: " + got.error().message(), c.expected);
    } else {
      ASSERT_TRUE(got) << c.formula << ": " << got.error().message();
      if (c.expected.starts_with("number: ")) {
        // The prefix "number: " is 8 characters long; what follows is compared as a plain number
        // node, without parsing a formula.
        EXPECT_EQ(*got, AstNode::number(std::stod(c.expected.substr(8)))) << c.formula;
      } else {
        EXPECT_EQ(*got, parsed(c.expected)) << c.formula;
      }
    }
  }
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ResolveNames, SubstitutionKeepsTheDepthBound) {
  const std::size_t tall = parser::MAX_TREE_DEPTH;
  // There are tall - 2 additions, one inside another, over a final 1: depth tall - 1, which leaves
  // room for exactly one more level.
  NamedDefinitions defs = {{"CHAIN", "=" + repeat("1+", tall - 2) + "1"}};
  // The definition alone fits, and so does one sign over it...
  auto fits = resolve("=-CHAIN", defs);
  ASSERT_TRUE(fits) << fits.error().to_string();
  EXPECT_EQ(fits->depth(), tall);
  // ...but a formula that nests it deeper would exceed what walks may rely on.
  auto deep = resolve("=" + repeat("-", 100) + "CHAIN", defs);
  // A hundred signs over depth tall - 1 would reach tall + 99, so substitution has to count the
  // levels above the name as well as those in the definition.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string(), parser::NESTING_MESSAGE);

  // A long chain of names fails with the same message instead of recursing without bound.
  NamedDefinitions chain;
  const std::size_t links = 5000;
  for (std::size_t i = 0; i < links; ++i) {
    // The trailing underscore matters: N1 alone would be read as a cell reference, not as a name.
    chain.insert({"N" + std::to_string(i) + "_", "=N" + std::to_string(i + 1) + "_"});
  }
  chain.insert({"N" + std::to_string(links) + "_", "7"});
  auto long_chain = resolve("=N0_", chain);
  ASSERT_FALSE(long_chain);
  EXPECT_EQ(long_chain.error().to_string(), parser::NESTING_MESSAGE);
  // From N4900_ to N5000_ there are 100 links, which the bound allows; N0_ would need 5000.
  auto short_chain = resolve("=N4900_", chain);
  ASSERT_TRUE(short_chain) << short_chain.error().to_string();
  EXPECT_EQ(*short_chain, AstNode::number(7));
}

}  // namespace
}  // namespace korel_core
