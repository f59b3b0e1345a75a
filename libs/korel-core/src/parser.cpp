// The recursive-descent formula parser and the small pieces of AstNode that do
// not belong in the header (depth, equality). Each precedence level is one
// function; the two-operand levels share one left-associative loop. Two bounds
// keep every walk over a tree shallow: the parser's own descent (nesting) and
// the height of every node it builds (long operator chains).
#include "korel_core/parser.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korel_core/types.hpp"

namespace korel_core {

namespace {

using Result = std::expected<AstNode, std::string>;

std::uint32_t depth_of(const std::unique_ptr<AstNode>& child) {
  return child ? child->depth() : 0;
}

std::uint32_t max_depth_of(const std::vector<AstNode>& nodes) {
  std::uint32_t d = 0;
  for (const auto& n : nodes) d = std::max(d, n.depth());
  return d;
}

bool is_ascii_letters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

/// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_operator(const Token& t, std::string_view text) {
  return t.token_type == TokenType::Operator && t.text == text;
}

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
  if (node.depth() > parser::MAX_TREE_DEPTH)
    return std::unexpected(std::string(parser::NESTING_MESSAGE));
  return node;
}

/// Counts one level of descent for the life of the guard.
class NestingGuard {
 public:
  explicit NestingGuard(std::uint32_t& nesting) : nesting_(nesting) { ++nesting_; }
  ~NestingGuard() { --nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool too_deep() const { return nesting_ > parser::MAX_NESTING_DEPTH; }

 private:
  std::uint32_t& nesting_;
};

/// One left-associative level: operands from `next`, and `op_of(token)` says
/// whether the token is one of the level's operators and how to join the pair.
template <typename Next, typename OpOf>
Result parse_left_assoc(Parser& p, Next next, OpOf op_of) {
  auto left = next();
  if (!left) return left;
  while (auto join = op_of(p.current())) {
    (void)p.consume();
    auto right = next();
    if (!right) return right;
    auto joined = checked((*join)(std::move(*left), std::move(*right)));
    if (!joined) return joined;
    left = std::move(joined);
  }
  return left;
}

using Joiner = AstNode (*)(AstNode, AstNode);

template <char Op>
AstNode join_binary(AstNode l, AstNode r) {
  return AstNode::binary(Op, std::move(l), std::move(r));
}

template <CompareOperator Op>
AstNode join_compare(AstNode l, AstNode r) {
  return AstNode::comparison(Op, std::move(l), std::move(r));
}

}  // namespace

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
          for (const auto& row : n.rows) d = std::max(d, max_depth_of(row));
          return d;
        } else {
          return 0;
        }
      },
      v_);
  return below + 1;
}

namespace {

bool children_equal(const std::unique_ptr<AstNode>& a, const std::unique_ptr<AstNode>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

bool operator==(const AstNode& a, const AstNode& b) {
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
          return x.name == y.name && x.args == y.args;
        } else if constexpr (std::is_same_v<T, AstNode::ArrayLiteral>) {
          return x.rows == y.rows;
        } else {
          static_assert(std::is_same_v<T, AstNode::ErrorLiteral>);
          return x.error == y.error;
        }
      },
      a.variant());
}

std::expected<AstNode, std::string> Parser::parse(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  Lexer lexer(text);
  auto tokens = lexer.tokenize();
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  Parser p(std::move(*tokens));
  auto expr = p.parse_expression();
  if (!expr) return expr;
  if (p.current().token_type != TokenType::Eof) {
    return std::unexpected(fmt::format("Unexpected token: {}", p.current().text));
  }
  return expr;
}

const Token& Parser::peek(std::size_t ahead) const {
  static const Token end_of_input{};  // immutable: empty text, position 0, Eof
  const std::size_t i = index_ + ahead;
  return i < tokens_.size() ? tokens_[i] : end_of_input;
}

std::expected<Token, std::string> Parser::consume(std::optional<TokenType> expected) {
  const Token& t = current();
  if (expected && t.token_type != *expected) {
    return std::unexpected(fmt::format("Expected {} but got {}", token_type_name(*expected),
                                       token_type_name(t.token_type)));
  }
  Token copy = t;
  if (index_ < tokens_.size()) ++index_;
  return copy;
}

std::expected<AstNode, std::string> Parser::parse_expression() {
  NestingGuard guard(nesting_);
  if (guard.too_deep()) return std::unexpected(std::string(parser::NESTING_MESSAGE));
  return parse_left_assoc(
      *this, [this] { return parse_concat(); },
      [](const Token& t) -> std::optional<Joiner> {
        if (t.token_type != TokenType::Operator) return std::nullopt;
        auto op = compare_operator_from_text(t.text);
        if (!op) return std::nullopt;
        switch (*op) {
          case CompareOperator::Equal:
            return &join_compare<CompareOperator::Equal>;
          case CompareOperator::NotEqual:
            return &join_compare<CompareOperator::NotEqual>;
          case CompareOperator::Less:
            return &join_compare<CompareOperator::Less>;
          case CompareOperator::LessEqual:
            return &join_compare<CompareOperator::LessEqual>;
          case CompareOperator::Greater:
            return &join_compare<CompareOperator::Greater>;
          case CompareOperator::GreaterEqual:
            return &join_compare<CompareOperator::GreaterEqual>;
        }
        return std::nullopt;
      });
}

std::expected<AstNode, std::string> Parser::parse_concat() {
  return parse_left_assoc(
      *this, [this] { return parse_additive(); },
      [](const Token& t) -> std::optional<Joiner> {
        if (is_operator(t, "&")) return &join_binary<'&'>;
        return std::nullopt;
      });
}

std::expected<AstNode, std::string> Parser::parse_additive() {
  return parse_left_assoc(
      *this, [this] { return parse_multiplicative(); },
      [](const Token& t) -> std::optional<Joiner> {
        if (is_operator(t, "+")) return &join_binary<'+'>;
        if (is_operator(t, "-")) return &join_binary<'-'>;
        return std::nullopt;
      });
}

std::expected<AstNode, std::string> Parser::parse_multiplicative() {
  return parse_left_assoc(
      *this, [this] { return parse_power(); },
      [](const Token& t) -> std::optional<Joiner> {
        if (is_operator(t, "*")) return &join_binary<'*'>;
        if (is_operator(t, "/")) return &join_binary<'/'>;
        if (is_operator(t, "%")) return &join_binary<'%'>;
        return std::nullopt;
      });
}

std::expected<AstNode, std::string> Parser::parse_power() {
  return parse_left_assoc(
      *this, [this] { return parse_unary(); },
      [](const Token& t) -> std::optional<Joiner> {
        if (is_operator(t, "^")) return &join_binary<'^'>;
        return std::nullopt;
      });
}

std::expected<AstNode, std::string> Parser::parse_unary() {
  const Token& t = current();
  if (!is_operator(t, "+") && !is_operator(t, "-")) return parse_primary();
  const char sign = t.text.front();
  NestingGuard guard(nesting_);
  if (guard.too_deep()) return std::unexpected(std::string(parser::NESTING_MESSAGE));
  advance();
  auto operand = parse_unary();
  if (!operand) return operand;
  return checked(AstNode::unary(sign, std::move(*operand)));
}

std::expected<AstNode, std::string> Parser::parse_primary() {
  const Token& t = current();
  switch (t.token_type) {
    case TokenType::Number: {
      if (peek(1).token_type == TokenType::Colon && peek(2).token_type == TokenType::Number) {
        auto start = parse_u32(t.text);
        if (!start) return std::unexpected(fmt::format("Invalid row number: {}", t.text));
        advance();
        advance();
        const Token& second = current();
        auto end = parse_u32(second.text);
        if (!end) return std::unexpected(fmt::format("Invalid row number: {}", second.text));
        advance();
        return AstNode(AstNode::RowRange{*start, *end});
      }
      auto number = types::parse_number(t.text);
      if (!number) return std::unexpected(fmt::format("Invalid number: {}", t.text));
      advance();
      return AstNode::number(*number);
    }
    case TokenType::String: {
      Token s = *consume();
      return AstNode::text(std::move(s.text));
    }
    case TokenType::Boolean: {
      const bool value = t.text == "TRUE";
      advance();
      return AstNode::boolean(value);
    }
    case TokenType::CellRef: {
      auto start = parser::parse_cell_ref(t.text);
      if (!start) return std::unexpected(std::move(start.error()));
      advance();
      if (current().token_type == TokenType::Colon) {
        advance();
        auto second = consume(TokenType::CellRef);
        if (!second) return std::unexpected(std::move(second.error()));
        auto end = parser::parse_cell_ref(second->text);
        if (!end) return std::unexpected(std::move(end.error()));
        return AstNode(
            AstNode::Range{std::move(start->col), start->row, std::move(end->col), end->row});
      }
      if (current().token_type == TokenType::Hash) {
        advance();
        return AstNode(AstNode::SpillRef{std::move(start->col), start->row});
      }
      return AstNode(std::move(*start));
    }
    case TokenType::Function: {
      if (peek(1).token_type == TokenType::Colon && peek(2).token_type == TokenType::Function &&
          is_ascii_letters(t.text)) {
        Token first = *consume();
        advance();
        Token second = *consume();
        if (!is_ascii_letters(second.text)) {
          return std::unexpected(fmt::format("Invalid column range end: {}", second.text));
        }
        return AstNode(AstNode::ColumnRange{std::move(first.text), std::move(second.text)});
      }
      Token name = *consume();
      if (current().token_type == TokenType::LParen) return parse_call(std::move(name.text));
      return AstNode::name(std::move(name.text));
    }
    case TokenType::LParen: {
      advance();
      auto inner = parse_expression();
      if (!inner) return inner;
      auto close = consume(TokenType::RParen);
      if (!close) return std::unexpected(std::move(close.error()));
      return inner;
    }
    case TokenType::LBrace:
      return parse_array_literal();
    case TokenType::ErrorRef: {
      // A deleted reference; a following "#" was its spill marker and means nothing more.
      advance();
      if (current().token_type == TokenType::Hash) advance();
      return AstNode(AstNode::ErrorLiteral{FormulaError::ref()});
    }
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
    auto arg = parse_expression();
    if (!arg) return arg;
    args.push_back(std::move(*arg));
    if (current().token_type != TokenType::Comma) break;
    advance();
  }
  auto close = consume(TokenType::RParen);
  if (!close) return std::unexpected(std::move(close.error()));
  return checked(AstNode::call(std::move(name), std::move(args)));
}

std::expected<AstNode, std::string> Parser::parse_array_literal() {
  advance();  // the "{"
  if (current().token_type == TokenType::RBrace) {
    return std::unexpected(std::string("Array literal must contain at least one element"));
  }
  std::vector<std::vector<AstNode>> rows;
  while (true) {
    std::vector<AstNode> row;
    while (true) {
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
  const auto digit =
      std::find_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digit == text.end()) return std::unexpected(fmt::format("Invalid cell reference: {}", text));
  const auto split = static_cast<std::size_t>(digit - text.begin());
  auto row = parse_u32(text.substr(split));
  if (!row) return std::unexpected(fmt::format("Invalid cell reference: {}", text));
  return AstNode::CellRef{std::string(text.substr(0, split)), *row};
}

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
