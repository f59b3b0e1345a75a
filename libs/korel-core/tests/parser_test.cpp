// Tests of the formula parser: trees for the whole precedence ladder, ranges,
// array literals and calls (compared through a compact prefix rendering),
// every parser message, the depth bounds, and a bounded fuzz loop over random
// and truncated texts.
#include "korel_core/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korel_core {
namespace {

// Declared ahead of its definition because show_list and show call each other: an argument list
// renders nodes, and a node with arguments renders a list.
std::string show(const AstNode& node);

// Joins the renderings with commas and adds no brackets, so the caller supplies them. An empty
// list gives an empty string, which is why a call without arguments prints as SUM().
std::string show_list(const std::vector<AstNode>& nodes) {
  std::string out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ',';
    out += show(nodes[i]);
  }
  return out;
}

// The switch has no default. The "?" after it is reached for a value outside the named operators
// and gives the function a return on that path too.
std::string_view compare_text(CompareOperator op) {
  switch (op) {
    case CompareOperator::Equal:
      return "=";
    case CompareOperator::NotEqual:
      return "<>";
    case CompareOperator::Less:
      return "<";
    case CompareOperator::LessEqual:
      return "<=";
    case CompareOperator::Greater:
      return ">";
    case CompareOperator::GreaterEqual:
      return ">=";
  }
  return "?";
}

/// Prefix rendering: (+ 1 2), (u- 1), SUM(1,2), {1,2;3,4}, A1:B2, Name(X).
std::string show(const AstNode& node) {
  // The explicit std::string return type matters: the Boolean branch yields a const char* and the
  // others a std::string, so deduced types would differ from one node type to the next.
  return node.visit([](const auto& n) -> std::string {
    using T = std::decay_t<decltype(n)>;
    if constexpr (std::is_same_v<T, AstNode::Number>) {
      return fmt::format("{}", n.value);
    } else if constexpr (std::is_same_v<T, AstNode::Text>) {
      // Quotes are printed as double quotes whichever kind the formula used, so 'it' shows as
      // "it". Quotes inside the value are not escaped.
      return fmt::format("\"{}\"", n.value);
    } else if constexpr (std::is_same_v<T, AstNode::Boolean>) {
      return n.value ? "TRUE" : "FALSE";
    } else if constexpr (std::is_same_v<T, AstNode::CellRef>) {
      // Prints column and row with no dollar signs, so $B$7 and B7 share the rendering B7.
      return fmt::format("{}{}", n.col, n.row);
    } else if constexpr (std::is_same_v<T, AstNode::Range>) {
      return fmt::format("{}{}:{}{}", n.start_col, n.start_row, n.end_col, n.end_row);
    } else if constexpr (std::is_same_v<T, AstNode::ColumnRange>) {
      return fmt::format("{}:{}", n.start_col, n.end_col);
    } else if constexpr (std::is_same_v<T, AstNode::RowRange>) {
      return fmt::format("{}:{}", n.start_row, n.end_row);
    } else if constexpr (std::is_same_v<T, AstNode::Name>) {
      return fmt::format("Name({})", n.name);
    } else if constexpr (std::is_same_v<T, AstNode::BinaryOp>) {
      return fmt::format("({} {} {})", n.op, show(*n.left), show(*n.right));
    } else if constexpr (std::is_same_v<T, AstNode::UnaryOp>) {
      // The u keeps a sign apart from the two-operand form: -1 shows as (u- 1), while 1-2 shows as
      // (- 1 2).
      return fmt::format("(u{} {})", n.sign, show(*n.operand));
    } else if constexpr (std::is_same_v<T, AstNode::FunctionCall>) {
      return fmt::format("{}({})", n.name, show_list(n.args));
    } else if constexpr (std::is_same_v<T, AstNode::ArrayLiteral>) {
      std::string out = "{";
      for (std::size_t i = 0; i < n.rows.size(); ++i) {
        if (i > 0) out += ';';
        // Each row goes through show_list, so commas separate the cells and semicolons the rows.
        out += show_list(n.rows[i]);
      }
      return out + "}";
    } else if constexpr (std::is_same_v<T, AstNode::SpillRef>) {
      return fmt::format("{}{}#", n.col, n.row);
    } else if constexpr (std::is_same_v<T, AstNode::Comparison>) {
      return fmt::format("({} {} {})", compare_text(n.op), show(*n.left), show(*n.right));
    } else {
      // Takes whatever the branches above did not, which is the error literal. A new node type
      // without its own branch lands here and does not compile unless it has a matching error
      // member.
      return n.error.to_string();
    }
  });
}

// Folds both outcomes into one string, so a single table can mix trees and failures. The "error: "
// prefix is added here and is not part of the parser's message.
std::string parse_shown(std::string_view text) {
  auto tree = Parser::parse(text);
  return tree ? show(*tree) : "error: " + tree.error().message();
}

// One table row: a formula and the exact string parse_shown must return for it.
struct Case {
  std::string text;
  std::string expected;
};

void expect_trees(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The formula is
    // printed because the failure's line number is the same for all of them.
    EXPECT_EQ(parse_shown(c.text), c.expected) << "formula: " << c.text;
  }
}

TEST(ParserTrees, PrecedenceLadder) {
  // From loosest to tightest the rows pin comparison, &, + and -, then * / %, then ^, then signs.
  // Binary operators group to the left, ^ included: 2^3^2 is (2^3)^2 = 64, not 512. A sign binds
  // tighter than ^, so -2^2 is (-2)^2 = 4. Here % takes two operands. A leading "=" is dropped
  // only as the very first character; after a space it is an operator and fails.
  expect_trees({
      {"=1+2*3", "(+ 1 (* 2 3))"},
      {"=(1+2)*3", "(* (+ 1 2) 3)"},
      {"=1-2-3", "(- (- 1 2) 3)"},
      {"=8/4/2", "(/ (/ 8 4) 2)"},
      {"=1*2%3/4", "(/ (% (* 1 2) 3) 4)"},
      {"=2^3^2", "(^ (^ 2 3) 2)"},
      {"=-2^2", "(^ (u- 2) 2)"},
      {"=2^-1", "(^ 2 (u- 1))"},
      {"=--1", "(u- (u- 1))"},
      {"=+-1", "(u+ (u- 1))"},
      {"=-1*-2", "(* (u- 1) (u- 2))"},
      {"=2*3^2", "(* 2 (^ 3 2))"},
      {"=2*(3+4)^2", "(* 2 (^ (+ 3 4) 2))"},
      {"=1+2*3^4", "(+ 1 (* 2 (^ 3 4)))"},
      {"=1+2&3", "(& (+ 1 2) 3)"},
      {"=1&2+3", "(& 1 (+ 2 3))"},
      {"=1&2&3", "(& (& 1 2) 3)"},
      {"=1&2=12", "(= (& 1 2) 12)"},
      {"=1=1=TRUE", "(= (= 1 1) TRUE)"},
      {"=1<2=TRUE", "(= (< 1 2) TRUE)"},
      {"=1-2*3&4<5", "(< (& (- 1 (* 2 3)) 4) 5)"},
      {"=1<>2", "(<> 1 2)"},
      {"=1<=2", "(<= 1 2)"},
      {"=1>=2", "(>= 1 2)"},
      {"=1>2", "(> 1 2)"},
      {"=-(1+2)", "(u- (+ 1 2))"},
      {"=((1))", "1"},
      {" = 1 + 2 ", "error: Unexpected token: Operator (=)"},
      {"= 1 + 2 ", "(+ 1 2)"},
      {"1+2", "(+ 1 2)"},
  });
}

TEST(ParserTrees, LiteralsReferencesAndRanges) {
  // Names and columns come out in upper case. Range ends keep the order written, so B2:A1 is not
  // turned round, and row 0 is accepted. A1B is a name because letters follow the digits. A #
  // after #REF! is consumed and leaves no trace in the tree.
  expect_trees({
      {"=1.5", "1.5"},
      {"=.5", "0.5"},
      {"=5.", "5"},
      {"=$7", "7"},
      {"=\"hi there\"", "\"hi there\""},
      {"='it'", "\"it\""},
      {"=true", "TRUE"},
      {"=FALSE", "FALSE"},
      {"=a1", "A1"},
      {"=$B$7", "B7"},
      {"=A0", "A0"},
      {"=A4294967295", "A4294967295"},
      {"=A1:B2", "A1:B2"},
      {"=$a$1:b$2", "A1:B2"},
      {"=B2:A1", "B2:A1"},
      {"=A:C", "A:C"},
      {"=$A:$c", "A:C"},
      {"=1:3", "1:3"},
      {"=$1:$3", "1:3"},
      {"=A1#", "A1#"},
      {"=$B$7#*2", "(* B7# 2)"},
      {"=MYNAME", "Name(MYNAME)"},
      {"=myname", "Name(MYNAME)"},
      {"=A1B", "Name(A1B)"},
      {"=#REF!", "#REF!"},
      {"=#REF!#", "#REF!"},
      {"=#REF!+1", "(+ #REF! 1)"},
      {"=-#REF!", "(u- #REF!)"},
      {"=SUM(#REF!,A1)", "SUM(#REF!,A1)"},
      {"={#REF!}", "{#REF!}"},
  });
}

TEST(ParserTrees, CallsAndArrayLiterals) {
  // Function names are not checked against a known list, as F shows, and ranges may stand as
  // arguments. Array elements are full expressions, nested arrays included. Operand shapes are not
  // compared, so a row plus a column still parses.
  expect_trees({
      {"=SUM()", "SUM()"},
      {"=sum(1,2)", "SUM(1,2)"},
      {"=SUM(A:A)", "SUM(A:A)"},
      {"=IF(A1>0,\"yes\",\"no\")", "IF((> A1 0),\"yes\",\"no\")"},
      {"=SUM(SUM(1),2*3)", "SUM(SUM(1),(* 2 3))"},
      {"=F(1:2,A1#,{1})", "F(1:2,A1#,{1})"},
      {"={1,2;3,4}", "{1,2;3,4}"},
      {"={1}", "{1}"},
      {"={1;2;3}", "{1;2;3}"},
      {"={1,-2;\"a\",TRUE}", "{1,(u- 2);\"a\",TRUE}"},
      {"={{1}}", "{{1}}"},
      {"={1=1,SUM(1),A1:B2}", "{(= 1 1),SUM(1),A1:B2}"},
      {"={1,2}+{3;4}", "(+ {1,2} {3;4})"},
  });
}

TEST(ParserMessages, EveryMessage) {
  // Two similar messages differ in form. A leftover token shows its text alone, as in "2", while a
  // token that cannot start an operand shows its kind and then its text in parentheses, so a
  // closing parenthesis reads "RParen ())". End of input has empty text, hence "Eof ()" and the
  // array message ending in "got ". Array rows count from 0, and the first row that differs from
  // row 0 is reported.
  expect_trees({
      // Lexer messages pass unchanged; positions count after the "=".
      {"=1+\"abc", "error: Unterminated string"},
      {"=1+!", "error: Unexpected character: ! at position 2"},
      {"=$", "error: Unexpected character: $ at position 0"},
      // Tokens left after a complete expression.
      {"=1 2", "error: Unexpected token: 2"},
      {"=1)", "error: Unexpected token: )"},
      {"=\"ab\" \"cd\"", "error: Unexpected token: cd"},
      {"=LOG10(100)", "error: Unexpected token: ("},
      {"=A_1:C", "error: Unexpected token: :"},
      {"=A:1", "error: Unexpected token: :"},
      {"=1 #REF!", "error: Unexpected token: #REF!"},
      // A token that cannot start an operand.
      {"=", "error: Unexpected token: Eof ()"},
      {"", "error: Unexpected token: Eof ()"},
      {"==1", "error: Unexpected token: Operator (=)"},
      {"=*1", "error: Unexpected token: Operator (*)"},
      {"=1+", "error: Unexpected token: Eof ()"},
      {"=50%", "error: Unexpected token: Eof ()"},
      {"=SUM(1,)", "error: Unexpected token: RParen ())"},
      {"=SUM(1,,2)", "error: Unexpected token: Comma (,)"},
      {"={1;}", "error: Unexpected token: RBrace (})"},
      {"=#", "error: Unexpected token: Hash (#)"},
      {"=;", "error: Unexpected token: Semicolon (;)"},
      {"=:", "error: Unexpected token: Colon (:)"},
      // A missing expected token.
      {"=A1:B", "error: Expected CellRef but got Function"},
      {"=A1:5", "error: Expected CellRef but got Number"},
      {"=A1:#REF!", "error: Expected CellRef but got ErrorRef"},
      {"=SUM(1", "error: Expected RParen but got Eof"},
      {"=(1", "error: Expected RParen but got Eof"},
      {"=(1;", "error: Expected RParen but got Semicolon"},
      // Numbers and references.
      {"=1.5:3", "error: Invalid row number: 1.5"},
      {"=1:3.5", "error: Invalid row number: 3.5"},
      {"=1:4294967296", "error: Invalid row number: 4294967296"},
      {"=A:B_1", "error: Invalid column range end: B_1"},
      {"=A99999999999", "error: Invalid cell reference: A99999999999"},
      {"=A4294967296:B1", "error: Invalid cell reference: A4294967296"},
      {"=A1:B4294967296", "error: Invalid cell reference: B4294967296"},
      // Array literals.
      {"={}", "error: Array literal must contain at least one element"},
      {"={1,2;3}", "error: Array literal rows have inconsistent widths (row 1 has 1, row 0 has 2)"},
      {"={1;2,3;4}",
       "error: Array literal rows have inconsistent widths (row 1 has 2, row 0 has 1)"},
      {"={1 2}", "error: Expected `,`, `;`, or `}` in array literal; got 2"},
      {"={1", "error: Expected `,`, `;`, or `}` in array literal; got "},
      {"={1)", "error: Expected `,`, `;`, or `}` in array literal; got )"},
  });
}

TEST(ParserCellRef, SplitsLettersAndRow) {
  struct RefCase {
    std::string text;
    std::string col;  ///< empty with row 0 marks an expected failure
    std::uint32_t row;
  };
  // 4294967295 is the largest 32-bit row, and one more must fail instead of wrapping to 0. Leading
  // zeros are dropped, so 007 becomes 7. Letters alone, empty text and letters after the digits
  // fail.
  const std::vector<RefCase> cases = {
      {"A1", "A", 1},
      {"AB12", "AB", 12},
      {"A0", "A", 0},
      {"ZZZ007", "ZZZ", 7},
      {"A4294967295", "A", 4294967295u},
      {"A4294967296", "", 0},
      {"ABC", "", 0},
      {"", "", 0},
      {"A1B", "", 0},
  };
  for (const auto& c : cases) {
    auto ref = parser::parse_cell_ref(c.text);
    if (c.col.empty()) {
      // ASSERT stops the test here, because the next line reads the error, which exists only on
      // failure.
      ASSERT_FALSE(ref) << c.text;
      EXPECT_EQ(ref.error(), "Invalid cell reference: " + c.text);
    } else {
      // The streamed error is evaluated only if the assertion fails, so reading it here does not
      // touch a result that holds a value.
      ASSERT_TRUE(ref) << c.text << ": " << ref.error();
      EXPECT_EQ(ref->col, c.col);
      EXPECT_EQ(ref->row, c.row);
    }
  }
}

TEST(ParserConsume, ExpectedKindAndEndOfTokens) {
  // Tokens are built by hand as text, position, length and kind, which tests consume without the
  // lexer.
  Parser p({Token{"1", 0, 1, TokenType::Number}, Token{"", 1, 0, TokenType::Eof}});
  auto wrong = p.consume(TokenType::RParen);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Expected RParen but got Number");
  EXPECT_EQ(p.current().text, "1");  // did not move
  EXPECT_EQ(p.consume(TokenType::Number)->text, "1");
  // Without an argument consume takes a token of whatever kind is next. This one is the list's own
  // Eof, and taking it moves the parser past the end.
  EXPECT_EQ(p.consume()->token_type, TokenType::Eof);
  // Past the end the parser reads a fixed Eof and never leaves the list.
  for (int i = 0; i < 3; ++i) {
    const Token& t = p.current();
    EXPECT_EQ(t.token_type, TokenType::Eof);
    EXPECT_EQ(t.text, "");
    // Tells the two Eof tokens apart: the one in the list sits at position 1, the fixed one at 0.
    EXPECT_EQ(t.position, 0u);
    EXPECT_EQ(t.length, 0u);
    (void)p.consume();
  }

  // With no tokens at all the first read is already past the end, so the result matches that of an
  // empty formula.
  Parser empty({});
  auto primary = empty.parse_primary();
  ASSERT_FALSE(primary);
  EXPECT_EQ(primary.error(), "Unexpected token: Eof ()");
}

TEST(ParserOperators, CharactersMapToCodes) {
  const std::vector<std::pair<char, BinaryOperator>> cases = {
      {'+', BinaryOperator::Add},      {'-', BinaryOperator::Subtract},
      {'*', BinaryOperator::Multiply}, {'/', BinaryOperator::Divide},
      {'^', BinaryOperator::Power},    {'%', BinaryOperator::Modulo},
      {'&', BinaryOperator::Concat},
  };
  for (const auto& [c, op] : cases) EXPECT_EQ(parser::binary_operator_from_char(c), op) << c;
  // Pins the numeric codes. Adding an operator ahead of Concat would shift them and fail here.
  EXPECT_EQ(static_cast<int>(BinaryOperator::Concat), 6);
  EXPECT_EQ(static_cast<int>(CompareOperator::GreaterEqual), 5);
  // Comparison signs have their own operator type, so '=' has no code in this mapping.
  EXPECT_FALSE(parser::binary_operator_from_char('='));
  EXPECT_FALSE(parser::binary_operator_from_char('\0'));
}

TEST(AstNodeTest, EqualityAndDepth) {
  auto tree = Parser::parse("=SUM(1,-A1)*{2,3}");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->depth(), 4u);  // * > SUM > - > A1
  // Letter case, spaces and dollar signs do not take part in equality.
  EXPECT_EQ(*tree, *Parser::parse("=sum( 1 , -$a$1 ) * {2,3}"));
  EXPECT_FALSE(*tree == *Parser::parse("=SUM(1,-A1)*{2,4}"));
  EXPECT_FALSE(*tree == *Parser::parse("=SUM(1,+A1)*{2,3}"));
  EXPECT_FALSE(*Parser::parse("=A1") == *Parser::parse("=A1#"));
  EXPECT_FALSE(*Parser::parse("=1<2") == *Parser::parse("=1<=2"));
  EXPECT_EQ(AstNode::number(1).depth(), 1u);
  // A call without arguments counts as a leaf.
  EXPECT_EQ(AstNode::call("F", {}).depth(), 1u);
  EXPECT_EQ(AstNode(AstNode::ErrorLiteral{FormulaError::ref()}).kind(),
            AstNode::Kind::ErrorLiteral);
  EXPECT_EQ(static_cast<int>(AstNode::Kind::Comparison), 13);
}

// Reserves the full size first, since the depth tests build strings of several hundred thousand
// characters.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ParserDepth, DeepNestingFailsWithMessage) {
  const std::string message(parser::NESTING_MESSAGE);
  const std::size_t big = 100000;
  // The first five rows nest brackets, signs, calls or arrays. The operator chains nest nothing in
  // the text but lean left, one tree level per operator. Both kinds must give the same message,
  // and the unclosed rows must report depth before the missing closing token.
  const std::vector<std::string> texts = {
      "=" + repeat("(", big),          "=" + repeat("(", big) + "1" + repeat(")", big),
      "=" + repeat("-", big) + "1",    "=" + repeat("SUM(", big),
      "=" + repeat("{", big),          "=" + repeat("1+", big) + "1",
      "=" + repeat("2^", big) + "2",   "=" + repeat("1<", big) + "1",
      "=" + repeat("A1&", big) + "A1",
  };
  for (const auto& text : texts) {
    auto tree = Parser::parse(text);
    // Prints 20 characters of the text, enough to tell the rows apart without dumping it all.
    ASSERT_FALSE(tree) << text.substr(0, 20);
    EXPECT_EQ(tree.error().message(), message) << text.substr(0, 20);
  }
}

TEST(ParserDepth, BoundsAreExact) {
  const std::size_t nest = parser::MAX_NESTING_DEPTH;
  // The whole expression is the first level, so one fewer parenthesis fits.
  auto fits = Parser::parse("=" + repeat("(", nest - 1) + "1" + repeat(")", nest - 1));
  ASSERT_TRUE(fits) << fits.error().message();
  // Parentheses leave no node, so the deepest accepted nesting still yields a single number.
  EXPECT_EQ(show(*fits), "1");
  EXPECT_FALSE(Parser::parse("=" + repeat("(", nest) + "1" + repeat(")", nest)));
  // Signs use up the same levels as parentheses, so the limit falls at the same count.
  EXPECT_TRUE(Parser::parse("=" + repeat("-", nest - 1) + "1"));
  EXPECT_FALSE(Parser::parse("=" + repeat("-", nest) + "1"));

  // A chain of n operators is n + 1 nodes tall.
  const std::size_t tall = parser::MAX_TREE_DEPTH;
  // With a limit of 3 this would be A1+A1+A1, or (+ (+ A1 A1) A1): two operators, three levels.
  auto chain = Parser::parse("=" + repeat("A1+", tall - 1) + "A1");
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_EQ(chain->depth(), tall);
  EXPECT_FALSE(Parser::parse("=" + repeat("A1+", tall) + "A1"));
  // Height from operator chains and from nesting adds up.
  EXPECT_FALSE(Parser::parse("=-(" + repeat("1+", tall - 1) + "1)"));
}

TEST(ParserFuzz, RandomAndTruncatedTextsNeverCrash) {
  // Mixes whole tokens with broken ones: a lone quote that opens a string, a two-byte UTF-8
  // letter, a byte that is never valid UTF-8, and a row number one past the 32-bit range.
  const std::vector<std::string> pieces = {
      "1", "2.5", ".5",       "A1",   "$B$2",  "a",          "SUM", "(",   ")",   "{", "}",
      ",", ";",   ":",        "#",    "#REF!", "+",          "-",   "*",   "/",   "^", "%",
      "&", "=",   "<",        ">",    "<=",    "<>",         " ",   "\"",  "'",   "$", "TRUE",
      "_", "!",   "\xc3\xa9", "\xff", "\t",    "4294967296", "A0",  "1:3", "A:C",
  };
  // A fixed seed makes a failing run repeatable with the same standard library; the distributions
  // may map the numbers differently in another one.
  std::mt19937 rng(20240611);
  // Both bounds are inclusive, hence the minus one.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);

  auto check = [](const std::string& text) {
    // The lexer gets the text as it is, "=" included, and both tokenize calls run on the same
    // object. The partial result is not checked; the call just has to return.
    Lexer lexer(text);
    auto tokens = lexer.tokenize();
    auto partial = lexer.tokenize_partial();
    if (tokens) {
      EXPECT_EQ(tokens->back().token_type, TokenType::Eof);
    }
    (void)partial;
    auto tree = Parser::parse(text);
    if (tree) {
      EXPECT_LE(tree->depth(), parser::MAX_TREE_DEPTH);
    } else {
      EXPECT_FALSE(tree.error().message().empty()) << text;
    }
    // The leading "=" is optional: with and without it the outcome is the same.
    if (text.empty() || text.front() != '=') {
      // Texts that already start with "=" are left out, since a second one would be an operator.
      // Equal messages also mean equal positions, as these count after the "=".
      auto with = Parser::parse("=" + text);
      // ASSERT leaves the lambda on a mismatch, so the branches below never read a value or error
      // that the second result lacks.
      ASSERT_EQ(tree.has_value(), with.has_value()) << text;
      if (tree) {
        EXPECT_EQ(*tree, *with) << text;
      } else {
        EXPECT_EQ(tree.error().message(), with.error().message()) << text;
      }
    }
  };

  for (int i = 0; i < 4000; ++i) {
    // Even rounds start with "=", odd ones do not and so mostly reach the comparison of both
    // forms.
    std::string text = (i % 2 == 0) ? "=" : "";
    const int n = length(rng);
    for (int j = 0; j < n; ++j) text += pieces[pick(rng)];
    check(text);
  }

  const std::vector<std::string> formulas = {
      "=SUM(A1:B2, {1,2;3,4}, -C3^2) & \"x\" <> 'y'",
      "=IF($A$1>=0, A1#, #REF!#) + 1:3 * A:C % 2",
      "={1,\"two\";TRUE,SUM(1,(2+3))}",
  };
  for (const auto& f : formulas) {
    // Confirms the untouched formula parses, so the variants below start from valid text.
    ASSERT_TRUE(Parser::parse(f)) << f;
    // Runs from the empty string to the whole formula, both included.
    for (std::size_t cut = 0; cut <= f.size(); ++cut) check(f.substr(0, cut));
    // Removes one character at a time. Dropping the first removes the "=", and for the last one
    // substr starts exactly at the end, which is allowed and gives an empty string.
    for (std::size_t drop = 0; drop < f.size(); ++drop)
      check(f.substr(0, drop) + f.substr(drop + 1));
  }
}

}  // namespace
}  // namespace korel_core
