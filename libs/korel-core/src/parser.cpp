// The recursive-descent formula parser and the small pieces of AstNode that do
// not belong in the header (depth, equality). Each precedence level is one
// function; the two-operand levels share one left-associative loop. Two bounds
// keep every walk over a tree shallow: the parser's own descent (nesting) and
// the height of every node it builds (long operator chains).
#include "korel_core/parser.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korel_core/types.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace korel_core {

namespace {

using Result = std::expected<AstNode, std::string>;

// An absent child counts as height 0, so a node with only absent children gets the same height as
// a leaf.
std::uint32_t depth_of(const std::unique_ptr<AstNode>& child) {
  return child ? child->depth() : 0;
}

// An empty list gives 0, so a call without arguments ends up with height 1 in compute_depth.
std::uint32_t max_depth_of(const std::vector<AstNode>& nodes) {
  std::uint32_t d = 0;
  for (const auto& n : nodes) d = std::max(d, n.depth());
  return d;
}

/// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // Just one sign is dropped, so "++5" still carries a "+" into the digit reader and yields no
  // row.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text::read_decimal<std::uint32_t>(text);
}

/// The character of a one-character operator token, else '\0'.
char operator_char(const Token& t) {
  // The size test keeps two-character operators such as "<=" from passing as "<". The '\0' result
  // equals none of the characters the callers compare with, so it ends their loops.
  return t.token_type == TokenType::Operator && t.text.size() == 1 ? t.text.front() : '\0';
}

// The whole token text is matched, so "<=" must arrive as a single token. Text that is no
// comparison gives nullopt, which ends the loop in parse_expression.
std::optional<CompareOperator> compare_operator_from_text(std::string_view text) {
  if (text == "=") return CompareOperator::Equal;
  if (text == "<>") return CompareOperator::NotEqual;
  if (text == "<") return CompareOperator::Less;
  if (text == "<=") return CompareOperator::LessEqual;
  if (text == ">") return CompareOperator::Greater;
  if (text == ">=") return CompareOperator::GreaterEqual;
  return std::nullopt;
}

/// A built node, or the nesting message when it is taller than any walk may go.
Result checked(AstNode node) {
  // The height is tested after construction here, because a call or an array literal has many
  // children and the node works out its own height. Each child already passed the limit, so a
  // refused node is at most one level over it.
  if (node.depth() > parser::MAX_TREE_DEPTH)
    return std::unexpected(std::string(parser::NESTING_MESSAGE));
  return node;
}

Result nesting_error() {
  return std::unexpected(std::string(parser::NESTING_MESSAGE));
}

/// Counts one level of descent for the life of the guard.
class NestingGuard {
 public:
  // The count goes up before too_deep is asked, so the level being entered is included. The
  // counter is held by reference and must outlive the guard.
  explicit NestingGuard(std::uint32_t& nesting) : nesting_(nesting) { ++nesting_; }
  // This runs on every return path, errors included, so sibling arguments each start from the same
  // count and do not add up.
  ~NestingGuard() { --nesting_; }
  // A copy would decrease the counter a second time for a single increase.
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  // Exactly MAX_NESTING_DEPTH levels are allowed; the next one is refused.
  bool too_deep() const { return nesting_ > parser::MAX_NESTING_DEPTH; }

 private:
  std::uint32_t& nesting_;
};

/// The whole token list as one expression.
Result parse_tokens(std::vector<Token> tokens) {
  Parser p(std::move(tokens));
  // The only return names `expr`, so the tree is built in the caller's result.
  Result expr = p.parse_expression();
  // parse_expression stops at the first token it cannot use. Without this test "1 2" would be
  // accepted as 1 and the rest silently dropped.
  if (expr && p.current().token_type != TokenType::Eof)
    expr = std::unexpected(fmt::format("Unexpected token: {}", p.current().text));
  return expr;
}

}  // namespace

// The height is one more than that of the tallest child, and a leaf has height 1. For "1+2*3" the
// product is 2 high and the sum 3. The parser passes the same value to the constructor for
// operator nodes, so a change to the formula here must be repeated in parse_left_assoc and
// parse_unary.
std::uint32_t AstNode::compute_depth() const {
  const std::uint32_t below = std::visit(
      [](const auto& n) -> std::uint32_t {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, BinaryOp> || std::is_same_v<T, Comparison>) {
          return std::max(depth_of(n.left), depth_of(n.right));
        } else if constexpr (std::is_same_v<T, UnaryOp>) {
          return depth_of(n.operand);
        } else if constexpr (std::is_same_v<T, FunctionCall>) {
          return max_depth_of(n.args);
        } else if constexpr (std::is_same_v<T, ArrayLiteral>) {
          std::uint32_t d = 0;
          // Rows add no level of their own: an element sits directly below the array node.
          for (const auto& row : n.rows) d = std::max(d, max_depth_of(row));
          return d;
        } else {
          return 0;
        }
      },
      v_);
  return below + 1;
}

// A node counts as scalar when it is one of the listed leaves, or an operator whose operands all
// are. It reads the children's stored flags instead of descending, so children must be complete
// before their parent is built. An absent operand makes the result false.
bool AstNode::compute_scalar() const {
  auto scalar = [](const std::unique_ptr<AstNode>& child) { return child && child->scalar_; };
  switch (kind()) {
    case Kind::Number:
    case Kind::Text:
    case Kind::Boolean:
    case Kind::CellRef:
    case Kind::ErrorLiteral:
      return true;
    case Kind::BinaryOp: {
      const auto& n = std::get<BinaryOp>(v_);
      return scalar(n.left) && scalar(n.right);
    }
    case Kind::Comparison: {
      const auto& n = std::get<Comparison>(v_);
      return scalar(n.left) && scalar(n.right);
    }
    case Kind::UnaryOp:
      return scalar(std::get<UnaryOp>(v_).operand);
    // Ranges, spill references, names, calls and array literals end here, and so does an operator
    // above one of them: "A1+1" is scalar, "A1:A3+1" is not.
    default:
      return false;
  }
}

namespace {

bool children_equal(const std::unique_ptr<AstNode>& a, const std::unique_ptr<AstNode>& b) {
  // Two absent children are equal; one absent and one present are not. This must come first, since
  // the next line dereferences both.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

// This is structural equality on what the nodes store. "A1:B2" and "B2:A1" differ because the
// corners are compared in stored order, and "A1" differs from "A1:A1" because the kinds differ.
bool operator==(const AstNode& a, const AstNode& b) {
  // Equal kinds guarantee that get_if below finds the same alternative in b, so its pointer can be
  // dereferenced.
  if (a.kind() != b.kind()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = *b.get_if<T>();
        if constexpr (std::is_same_v<T, AstNode::Number> || std::is_same_v<T, AstNode::Text> ||
                      std::is_same_v<T, AstNode::Boolean>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<T, AstNode::CellRef> ||
                             std::is_same_v<T, AstNode::SpillRef>) {
          return x.col == y.col && x.row == y.row;
        } else if constexpr (std::is_same_v<T, AstNode::Range>) {
          return x.start_col == y.start_col && x.start_row == y.start_row &&
                 x.end_col == y.end_col && x.end_row == y.end_row;
        } else if constexpr (std::is_same_v<T, AstNode::ColumnRange>) {
          return x.start_col == y.start_col && x.end_col == y.end_col;
        } else if constexpr (std::is_same_v<T, AstNode::RowRange>) {
          return x.start_row == y.start_row && x.end_row == y.end_row;
        } else if constexpr (std::is_same_v<T, AstNode::Name>) {
          return x.name == y.name;
        } else if constexpr (std::is_same_v<T, AstNode::BinaryOp>) {
          return x.op == y.op && children_equal(x.left, y.left) && children_equal(x.right, y.right);
        } else if constexpr (std::is_same_v<T, AstNode::Comparison>) {
          return x.op == y.op && children_equal(x.left, y.left) && children_equal(x.right, y.right);
        } else if constexpr (std::is_same_v<T, AstNode::UnaryOp>) {
          return x.sign == y.sign && children_equal(x.operand, y.operand);
        } else if constexpr (std::is_same_v<T, AstNode::FunctionCall>) {
          // The vectors compare their sizes and then their elements with this same operator, so
          // the recursion goes on through the arguments.
          return x.name == y.name && x.args == y.args;
        } else if constexpr (std::is_same_v<T, AstNode::ArrayLiteral>) {
          return x.rows == y.rows;
        } else {
          // A new node type without a branch of its own stops the build here instead of being
          // compared by the wrong fields.
          static_assert(std::is_same_v<T, AstNode::ErrorLiteral>);
          return x.error == y.error;
        }
      },
      a.variant());
}

std::expected<AstNode, ParseError> Parser::parse(std::string_view text) {
  // The leading "=" is optional and at most one is removed. In "==1" the second one remains as an
  // operator with no left operand, which parse_primary rejects.
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  auto tokens = lexer::tokenize(text);
  if (!tokens) return std::unexpected(ParseError(std::move(tokens.error())));
  auto tree = parse_tokens(std::move(*tokens));
  if (!tree) return std::unexpected(ParseError(std::move(tree.error())));
  return std::move(*tree);
}

// Looking past the end gives a shared Eof token, so callers may test peek(1) and peek(2) without
// checking the length first. Being static, it stays valid after the return.
const Token& Parser::peek(std::size_t ahead) const {
  static const Token end_of_input{};  // immutable: empty text, position 0, Eof
  const std::size_t i = index_ + ahead;
  return i < tokens_.size() ? tokens_[i] : end_of_input;
}

std::expected<Token, std::string> Parser::consume(std::optional<TokenType> expected) {
  // Without an expected type any token is taken. On a mismatch the function returns before
  // advance, so the position is unchanged.
  if (expected) {
    if (auto message = expect(*expected)) return std::unexpected(std::move(*message));
  }
  Token copy = current();
  advance();
  return copy;
}

std::string Parser::take_text() {
  // The text is moved out of the token list, so the token must not be read for its text again. The
  // index is not checked: callers must already know that a real token is current.
  std::string text = std::move(tokens_[index_].text);
  advance();
  return text;
}

// This only looks and never advances. The result is inverted from what one may expect: nullopt
// means the token fits, a string is the error message.
std::optional<std::string> Parser::expect(TokenType expected) const {
  const TokenType got = current().token_type;
  if (got == expected) return std::nullopt;
  return fmt::format("Expected {} but got {}", token_type_name(expected), token_type_name(got));
}

// Both operands are moved into new heap nodes before the result exists, which lets
// parse_left_assoc pass *left in and assign the result back to it. The caller supplies the height.
AstNode Parser::join(char op, std::uint32_t depth, AstNode&& left, AstNode&& right) {
  return AstNode(AstNode::BinaryOp{op, std::make_unique<AstNode>(std::move(left)),
                                   std::make_unique<AstNode>(std::move(right))},
                 depth);
}

AstNode Parser::join(CompareOperator op, std::uint32_t depth, AstNode&& left, AstNode&& right) {
  return AstNode(AstNode::Comparison{op, std::make_unique<AstNode>(std::move(left)),
                                     std::make_unique<AstNode>(std::move(right))},
                 depth);
}

template <typename Next, typename OpOf>
std::expected<AstNode, std::string> Parser::parse_left_assoc(Next next, OpOf op_of) {
  // Every return names `left`, so an operand without an operator after it is
  // built in the caller's result and passes up the levels without a move.
  Result left = next();
  // A failed first operand is returned as it is, before any operator is looked at.
  if (!left) return left;
  // The loop folds to the left: "1-2-3" first becomes (1-2), then (1-2)-3. It ends at the first
  // token that is no operator of this level and leaves it for the caller, which is how looser
  // operators get their turn.
  while (const auto op = op_of(current())) {
    advance();
    Result right = next();
    if (!right) {
      left = std::unexpected(std::move(right.error()));
      return left;
    }
    // Each turn puts the earlier result one level lower, so "1-2-3" goes from height 1 to 2 to 3.
    // A long chain adds no nesting, so NestingGuard does not see it and the height has to be
    // tested here.
    const std::uint32_t depth = std::max(left->depth(), right->depth()) + 1;
    if (depth > parser::MAX_TREE_DEPTH) {
      left = nesting_error();
      return left;
    }
    *left = join(*op, depth, std::move(*left), std::move(*right));
  }
  return left;
}

std::expected<AstNode, std::string> Parser::parse_expression() {
  // Parentheses, call arguments and array elements all come back through this function, so one
  // guard here counts each of them. The levels between here and parse_unary need none.
  NestingGuard guard(nesting_);
  if (guard.too_deep()) return nesting_error();
  // Comparison binds loosest, so "1+2=3" compares the sum with 3. Chains fold like the other
  // levels: "1<2<3" is (1<2)<3.
  return parse_left_assoc([this] { return parse_concat(); },
                          [](const Token& t) -> std::optional<CompareOperator> {
                            if (t.token_type != TokenType::Operator) return std::nullopt;
                            return compare_operator_from_text(t.text);
                          });
}

// "&" sits between comparison and addition: "1+2&3" joins the sum with 3.
std::expected<AstNode, std::string> Parser::parse_concat() {
  return parse_left_assoc([this] { return parse_additive(); },
                          [](const Token& t) -> std::optional<char> {
                            if (operator_char(t) == '&') return '&';
                            return std::nullopt;
                          });
}

std::expected<AstNode, std::string> Parser::parse_additive() {
  return parse_left_assoc([this] { return parse_multiplicative(); },
                          [](const Token& t) -> std::optional<char> {
                            const char c = operator_char(t);
                            if (c == '+' || c == '-') return c;
                            return std::nullopt;
                          });
}

std::expected<AstNode, std::string> Parser::parse_multiplicative() {
  return parse_left_assoc([this] { return parse_power(); },
                          [](const Token& t) -> std::optional<char> {
                            const char c = operator_char(t);
                            // "%" is an infix operator with two operands here, on the level of "*"
                            // and "/", so "7*5%3" reads as (7*5)%3.
                            if (c == '*' || c == '/' || c == '%') return c;
                            return std::nullopt;
                          });
}

// Power folds to the left as well: "2^3^2" is (2^3)^2, or 64, not 2^9. Its operands come from
// parse_unary, so a sign binds tighter: "-2^2" is (-2)^2, and "2^-1" needs no parentheses.
std::expected<AstNode, std::string> Parser::parse_power() {
  return parse_left_assoc([this] { return parse_unary(); },
                          [](const Token& t) -> std::optional<char> {
                            if (operator_char(t) == '^') return '^';
                            return std::nullopt;
                          });
}

std::expected<AstNode, std::string> Parser::parse_unary() {
  const char sign = operator_char(current());
  if (sign != '+' && sign != '-') return parse_primary();
  // A run of signs recurses here without passing through parse_expression, so it needs its own
  // guard. It comes after the sign test, so an unsigned operand uses up no level.
  NestingGuard guard(nesting_);
  if (guard.too_deep()) return nesting_error();
  advance();
  // Each sign becomes a node, "+" included: "--5" gives two UnaryOp nodes above the number, height
  // 3.
  auto operand = parse_unary();
  if (!operand) return operand;
  const std::uint32_t depth = operand->depth() + 1;
  if (depth > parser::MAX_TREE_DEPTH) return nesting_error();
  return AstNode(AstNode::UnaryOp{sign, std::make_unique<AstNode>(std::move(*operand))}, depth);
}

std::expected<AstNode, std::string> Parser::parse_primary() {
  // Leaves are built in place in the result (std::in_place) rather than moved in.
  const Token& t = current();
  switch (t.token_type) {
    case TokenType::Number: {
      // Three tokens are examined before any is taken, so "1:3" becomes a row range while a lone
      // number falls through. The ends keep their typed order.
      if (peek(1).token_type == TokenType::Colon && peek(2).token_type == TokenType::Number) {
        auto start = parse_u32(t.text);
        if (!start) return std::unexpected(fmt::format("Invalid row number: {}", t.text));
        advance();
        advance();
        const Token& second = current();
        auto end = parse_u32(second.text);
        if (!end) return std::unexpected(fmt::format("Invalid row number: {}", second.text));
        advance();
        return Result(std::in_place, AstNode::RowRange{*start, *end});
      }
      auto number = types::parse_number(t.text);
      if (!number) return std::unexpected(fmt::format("Invalid number: {}", t.text));
      advance();
      return Result(std::in_place, AstNode::Number{*number});
    }
    case TokenType::String:
      return Result(std::in_place, AstNode::Text{take_text()});
    case TokenType::Boolean: {
      // The match is exact; a Boolean token with any other text yields false.
      const bool value = t.text == "TRUE";
      advance();
      return Result(std::in_place, AstNode::Boolean{value});
    }
    case TokenType::CellRef: {
      auto start = parser::parse_cell_ref(t.text);
      if (!start) return std::unexpected(std::move(start.error()));
      advance();
      // The first cell has already been parsed into start, so moving on is harmless. The next
      // token decides between a range, a spill reference and a plain cell.
      if (current().token_type == TokenType::Colon) {
        advance();
        if (auto message = expect(TokenType::CellRef)) return std::unexpected(std::move(*message));
        auto end = parser::parse_cell_ref(current().text);
        advance();
        if (!end) return std::unexpected(std::move(end.error()));
        // A "#" after the second corner is not taken, so "A1:B2#" ends in an unexpected token
        // error.
        return Result(std::in_place, AstNode::Range{std::move(start->col), start->row,
                                                    std::move(end->col), end->row});
      }
      if (current().token_type == TokenType::Hash) {
        advance();
        return Result(std::in_place, AstNode::SpillRef{std::move(start->col), start->row});
      }
      return Result(std::in_place, std::move(*start));
    }
    case TokenType::Function: {
      // Whole columns such as "A:C" arrive as two Function tokens around a colon. The letters test
      // must read t.text before take_text moves it away.
      if (peek(1).token_type == TokenType::Colon && peek(2).token_type == TokenType::Function &&
          text::is_ascii_letters(t.text)) {
        std::string first = take_text();
        advance();
        std::string second = take_text();
        if (!text::is_ascii_letters(second)) {
          return std::unexpected(fmt::format("Invalid column range end: {}", second));
        }
        return Result(std::in_place, AstNode::ColumnRange{std::move(first), std::move(second)});
      }
      std::string name = take_text();
      // Only a following "(" makes the word a call; otherwise it is a name.
      if (current().token_type == TokenType::LParen) return parse_call(std::move(name));
      return Result(std::in_place, AstNode::Name{std::move(name)});
    }
    case TokenType::LParen: {
      advance();
      // Parentheses leave no node behind, so "(1)" and "1" build equal trees. They do use up a
      // nesting level through parse_expression.
      auto inner = parse_expression();
      if (!inner) return inner;
      if (auto message = expect(TokenType::RParen)) return std::unexpected(std::move(*message));
      advance();
      return inner;
    }
    case TokenType::LBrace:
      return parse_array_literal();
    case TokenType::ErrorRef: {
      // A deleted reference; a following "#" was its spill marker and means nothing more.
      advance();
      if (current().token_type == TokenType::Hash) advance();
      return Result(std::in_place, AstNode::ErrorLiteral{FormulaError::ref()});
    }
    // These tokens cannot start an operand. They are listed one by one, without a default, and
    // share the error below.
    case TokenType::Operator:
    case TokenType::RParen:
    case TokenType::RBrace:
    case TokenType::Comma:
    case TokenType::Colon:
    case TokenType::Semicolon:
    case TokenType::Hash:
    case TokenType::Eof:
      break;
  }
  return std::unexpected(
      fmt::format("Unexpected token: {} ({})", token_type_name(t.token_type), t.text));
}

std::expected<AstNode, std::string> Parser::parse_call(std::string name) {
  advance();  // the "("
  std::vector<AstNode> args;
  if (current().token_type == TokenType::RParen) {
    advance();
    return AstNode::call(std::move(name), std::move(args));
  }
  while (true) {
    // Every argument must be an expression: in "SUM(1,)" the ")" after the comma reaches
    // parse_primary and fails the call.
    auto arg = parse_expression();
    if (!arg) return arg;
    args.push_back(std::move(*arg));
    if (current().token_type != TokenType::Comma) break;
    advance();
  }
  if (auto message = expect(TokenType::RParen)) return std::unexpected(std::move(*message));
  advance();
  return checked(AstNode::call(std::move(name), std::move(args)));
}

std::expected<AstNode, std::string> Parser::parse_array_literal() {
  advance();  // the "{"
  // Refusing "{}" here, together with the inner loop that adds an element before it looks for a
  // separator, means that rows[0] exists and no row is empty.
  if (current().token_type == TokenType::RBrace) {
    return std::unexpected(std::string("Array literal must contain at least one element"));
  }
  std::vector<std::vector<AstNode>> rows;
  while (true) {
    std::vector<AstNode> row;
    while (true) {
      // Elements are full expressions, so "{1+1,A1}" parses. A trailing separator, as in "{1;}",
      // fails because "}" starts no expression.
      auto element = parse_expression();
      if (!element) return element;
      row.push_back(std::move(*element));
      if (current().token_type != TokenType::Comma) break;
      advance();
    }
    rows.push_back(std::move(row));
    if (current().token_type == TokenType::Semicolon) {
      advance();
      continue;
    }
    if (current().token_type == TokenType::RBrace) {
      advance();
      break;
    }
    return std::unexpected(
        fmt::format("Expected `,`, `;`, or `}}` in array literal; got {}", current().text));
  }
  // Each row is measured against the first: "{1,2;3}" fails with row 1 having 1 element and row 0
  // having 2.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() != rows[0].size()) {
      return std::unexpected(
          fmt::format("Array literal rows have inconsistent widths (row {} has {}, row 0 has {})",
                      i, rows[i].size(), rows[0].size()));
    }
  }
  return checked(AstNode(AstNode::ArrayLiteral{std::move(rows)}));
}

namespace parser {

std::expected<AstNode::CellRef, std::string> parse_cell_ref(std::string_view text) {
  // The first digit splits the text: "AB12" gives column "AB" and row 12. Everything from there on
  // must be digits, so "A1B" is rejected.
  const auto digit =
      std::find_if(text.begin(), text.end(), [](char c) { return text::is_ascii_digit(c); });
  if (digit == text.end()) return std::unexpected(fmt::format("Invalid cell reference: {}", text));
  const auto split = static_cast<std::size_t>(digit - text.begin());
  auto row = parse_u32(text.substr(split));
  if (!row) return std::unexpected(fmt::format("Invalid cell reference: {}", text));
  return AstNode::CellRef{std::string(text.substr(0, split)), *row};
}

// BinaryOp nodes store the typed character, and this maps it to the enum. Comparisons are missing
// because they carry a CompareOperator already; any other character gives nullopt.
std::optional<BinaryOperator> binary_operator_from_char(char op) {
  switch (op) {
    case '+':
      return BinaryOperator::Add;
    case '-':
      return BinaryOperator::Subtract;
    case '*':
      return BinaryOperator::Multiply;
    case '/':
      return BinaryOperator::Divide;
    case '^':
      return BinaryOperator::Power;
    case '%':
      return BinaryOperator::Modulo;
    case '&':
      return BinaryOperator::Concat;
    default:
      return std::nullopt;
  }
}

}  // namespace parser

}  // namespace korel_core
