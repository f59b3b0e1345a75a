// The formula parser and its syntax tree. Parser::parse turns one formula text
// into an AstNode by recursive descent, one function per precedence level, or
// into a message text. The tree owns its children (one owner, no sharing) and
// keeps no positions and no "$" markers. Depth is bounded here, once, so that
// every later recursive walk over a parsed tree (name substitution, evaluation,
// destruction) stays within a small, known stack budget.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korel_core/error.hpp"
#include "korel_core/lexer.hpp"

namespace korel_core {

/// The arithmetic and text operators; the values are the codes handed to handlers.
enum class BinaryOperator : std::uint8_t {
  Add = 0,       ///< "+"
  Subtract = 1,  ///< "-"
  Multiply = 2,  ///< "*"
  Divide = 3,    ///< "/"
  Power = 4,     ///< "^"
  Modulo = 5,    ///< "%"
  Concat = 6,    ///< "&"
};

/// The comparison operators; the values are the codes handed to handlers.
enum class CompareOperator : std::uint8_t {
  Equal = 0,         ///< "="
  NotEqual = 1,      ///< "<>"
  Less = 2,          ///< "<"
  LessEqual = 3,     ///< "<="
  Greater = 4,       ///< ">"
  GreaterEqual = 5,  ///< ">="
};

/// Whether `op` holds between two operands ordered `order` (left against right).
constexpr bool compare_holds(CompareOperator op, std::weak_ordering order) {
  switch (op) {
    case CompareOperator::Equal:
      return order == 0;
    case CompareOperator::NotEqual:
      return order != 0;
    case CompareOperator::Less:
      return order < 0;
    case CompareOperator::LessEqual:
      return order <= 0;
    case CompareOperator::Greater:
      return order > 0;
    case CompareOperator::GreaterEqual:
      return order >= 0;
  }
  return false;
}

namespace parser {

/// Deepest nesting of parentheses, signs, calls and array literals the parser
/// descends into; deeper text fails with NESTING_MESSAGE instead of exhausting
/// the stack.
inline constexpr std::uint32_t MAX_NESTING_DEPTH = 256;

/// Largest height (nodes on the longest root-to-leaf path) of any tree made by
/// Parser::parse or names::resolve_names. Long operator chains such as
/// A1+A2+...+A500 grow the height without nesting, so this is larger than
/// MAX_NESTING_DEPTH. A recursive walk over such a tree may rely on it.
inline constexpr std::uint32_t MAX_TREE_DEPTH = 1024;

/// The message of a formula that exceeds either bound.
inline constexpr std::string_view NESTING_MESSAGE = "Formula is nested too deeply";

}  // namespace parser

class AstNode;

/// Why a formula text does not parse, with the message a user is shown.
class ParseError {
 public:
  explicit ParseError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  /// The error of a cell holding the formula: the message, shown unchanged.
  FormulaError to_formula_error() const { return FormulaError::message(message_); }
  friend bool operator==(const ParseError&, const ParseError&) = default;

 private:
  std::string message_;
};

namespace detail {
template <typename T, typename V>
inline constexpr bool is_alternative_of = false;
template <typename T, typename... Ts>
inline constexpr bool is_alternative_of<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);
}  // namespace detail

/// The syntax tree: a small class over a variant with one struct per kind.
/// Move-only; children are owned by their parent.
class AstNode {
 public:
  struct Number {
    double value = 0;
  };
  /// A string literal, quotes removed.
  struct Text {
    std::string value;
  };
  struct Boolean {
    bool value = false;
  };
  /// Column letters in upper case and the row as written (1 for row 1; 0 is kept).
  struct CellRef {
    std::string col;
    std::uint32_t row = 0;
  };
  /// Two corners as written, not normalised.
  struct Range {
    std::string start_col;
    std::uint32_t start_row = 0;
    std::string end_col;
    std::uint32_t end_row = 0;
  };
  struct ColumnRange {
    std::string start_col;
    std::string end_col;
  };
  struct RowRange {
    std::uint32_t start_row = 0;
    std::uint32_t end_row = 0;
  };
  /// A name to be replaced by its definition (upper case).
  struct Name {
    std::string name;
  };
  /// op is one of + - * / % ^ &.
  struct BinaryOp {
    char op = '+';
    std::unique_ptr<AstNode> left;
    std::unique_ptr<AstNode> right;
  };
  /// sign is '+' or '-'.
  struct UnaryOp {
    char sign = '-';
    std::unique_ptr<AstNode> operand;
  };
  /// The name in upper case; arguments in order, possibly none.
  struct FunctionCall {
    std::string name;
    std::vector<AstNode> args;
  };
  /// At least one row; all rows of the same length.
  struct ArrayLiteral {
    std::vector<std::vector<AstNode>> rows;
  };
  /// A cell reference followed by "#".
  struct SpillRef {
    std::string col;
    std::uint32_t row = 0;
  };
  struct Comparison {
    CompareOperator op = CompareOperator::Equal;
    std::unique_ptr<AstNode> left;
    std::unique_ptr<AstNode> right;
  };
  /// An error written into the formula ("#REF!" left by a deletion).
  struct ErrorLiteral {
    FormulaError error;
  };

  /// Variant order matters: index() is the kind.
  using Variant =
      std::variant<Number, Text, Boolean, CellRef, Range, ColumnRange, RowRange, Name, BinaryOp,
                   UnaryOp, FunctionCall, ArrayLiteral, SpillRef, Comparison, ErrorLiteral>;
  enum class Kind {
    Number,
    Text,
    Boolean,
    CellRef,
    Range,
    ColumnRange,
    RowRange,
    Name,
    BinaryOp,
    UnaryOp,
    FunctionCall,
    ArrayLiteral,
    SpillRef,
    Comparison,
    ErrorLiteral,
  };

  /// Wraps one kind's struct: AstNode(AstNode::Number{1}).
  template <typename T>
  requires detail::is_alternative_of<std::remove_cvref_t<T>, Variant> AstNode(T&& node)
      : v_(std::forward<T>(node)) {
    using U = std::remove_cvref_t<T>;
    // A leaf's depth is known without looking at it.
    if constexpr (std::is_same_v<U, BinaryOp> || std::is_same_v<U, UnaryOp> ||
                  std::is_same_v<U, FunctionCall> || std::is_same_v<U, ArrayLiteral> ||
                  std::is_same_v<U, Comparison>)
      depth_ = compute_depth();
    scalar_ = compute_scalar();
  }

  AstNode(AstNode&&) noexcept = default;
  AstNode& operator=(AstNode&&) noexcept = default;
  AstNode(const AstNode&) = delete;
  AstNode& operator=(const AstNode&) = delete;
  ~AstNode() = default;

  static AstNode number(double value) { return AstNode(Number{value}); }
  static AstNode text(std::string value) { return AstNode(Text{std::move(value)}); }
  static AstNode boolean(bool value) { return AstNode(Boolean{value}); }
  static AstNode cell_ref(std::string col, std::uint32_t row) {
    return AstNode(CellRef{std::move(col), row});
  }
  static AstNode name(std::string name) { return AstNode(Name{std::move(name)}); }
  static AstNode binary(char op, AstNode left, AstNode right) {
    const std::uint32_t depth = std::max(left.depth_, right.depth_) + 1;
    return AstNode(BinaryOp{op, std::make_unique<AstNode>(std::move(left)),
                            std::make_unique<AstNode>(std::move(right))},
                   depth);
  }
  static AstNode unary(char sign, AstNode operand) {
    const std::uint32_t depth = operand.depth_ + 1;
    return AstNode(UnaryOp{sign, std::make_unique<AstNode>(std::move(operand))}, depth);
  }
  static AstNode comparison(CompareOperator op, AstNode left, AstNode right) {
    const std::uint32_t depth = std::max(left.depth_, right.depth_) + 1;
    return AstNode(Comparison{op, std::make_unique<AstNode>(std::move(left)),
                              std::make_unique<AstNode>(std::move(right))},
                   depth);
  }
  static AstNode call(std::string name, std::vector<AstNode> args) {
    return AstNode(FunctionCall{std::move(name), std::move(args)});
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const { return v_; }
  /// The kind's struct when the node is of that kind, else nullptr.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), v_);
  }
  /// Moves the content out, for rebuilding a tree; the node is left unusable.
  Variant take() && { return std::move(v_); }

  /// Nodes on the longest path from this node down to a leaf (a leaf is 1).
  std::uint32_t depth() const { return depth_; }
  /// True when the tree can only give one value: literals, single cells and
  /// signs, operators and comparisons over such (no range, call or array).
  bool is_scalar() const { return scalar_; }

  /// Structural equality of two trees (numbers by ==).
  friend bool operator==(const AstNode& a, const AstNode& b);
  /// Builds nodes whose depth it has already checked.
  friend class Parser;

 private:
  /// For the factories, which know the depth from the children they were given.
  template <typename T>
  AstNode(T&& node, std::uint32_t depth)
      : v_(std::forward<T>(node)), depth_(depth), scalar_(compute_scalar()) {}

  std::uint32_t compute_depth() const;
  /// From the kind and the children's flags only.
  bool compute_scalar() const;

  Variant v_;
  std::uint32_t depth_ = 1;
  bool scalar_ = false;
};

/// One formula's recursive-descent parser; lives for one Parser::parse.
class Parser {
 public:
  /// The tree of one formula, or why it does not parse. One leading "=" is
  /// removed; lexer positions count from the character after it.
  static std::expected<AstNode, ParseError> parse(std::string_view text);

  /// Over a token list that ends with an Eof token.
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  /// The token at the index, or a fixed Eof token (empty text, position 0) past the end.
  const Token& current() const { return peek(0); }
  /// A copy of the current token, moving past it; with an expected kind that
  /// does not match, "Expected {} but got {}" and no move.
  std::expected<Token, std::string> consume(std::optional<TokenType> expected = std::nullopt);

  /// Comparisons: "=", "<>", "<", "<=", ">", ">=" (loosest, left-associative).
  std::expected<AstNode, std::string> parse_expression();
  /// "&".
  std::expected<AstNode, std::string> parse_concat();
  /// "+", "-".
  std::expected<AstNode, std::string> parse_additive();
  /// "*", "/", "%".
  std::expected<AstNode, std::string> parse_multiplicative();
  /// "^", left-associative: 2^3^2 is (2^3)^2.
  std::expected<AstNode, std::string> parse_power();
  /// Prefix "+" and "-", repeatable; binds tighter than "^".
  std::expected<AstNode, std::string> parse_unary();
  /// Literals, references, ranges, names, calls, parentheses and array literals.
  std::expected<AstNode, std::string> parse_primary();

 private:
  const Token& peek(std::size_t ahead) const;
  /// Moves past the current token without copying it.
  void advance() {
    if (index_ < tokens_.size()) ++index_;
  }
  /// Moves the current token's text out and moves past it; only for a token in
  /// the list, whose text is never read again.
  std::string take_text();
  /// "Expected {} but got {}" when the current token is not of the kind.
  std::optional<std::string> expect(TokenType expected) const;
  /// One left-associative level over `next` operands; `op_of(token)` gives the
  /// level's operator (a char or a CompareOperator) or none.
  template <typename Next, typename OpOf>
  std::expected<AstNode, std::string> parse_left_assoc(Next next, OpOf op_of);
  /// The node joining two operands, whose height the caller has computed.
  static AstNode join(char op, std::uint32_t depth, AstNode&& left, AstNode&& right);
  static AstNode join(CompareOperator op, std::uint32_t depth, AstNode&& left, AstNode&& right);
  std::expected<AstNode, std::string> parse_call(std::string name);
  std::expected<AstNode, std::string> parse_array_literal();

  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::uint32_t nesting_ = 0;  ///< current descent into nested constructs
};

namespace parser {

/// Splits the text of a CellRef token into column letters (as they are) and
/// row (unsigned 32-bit; an optional "+", then digits), or
/// "Invalid cell reference: {}".
std::expected<AstNode::CellRef, std::string> parse_cell_ref(std::string_view text);

/// The operator code of an AstNode::BinaryOp character, none for any other character.
std::optional<BinaryOperator> binary_operator_from_char(char op);

}  // namespace parser

}  // namespace korel_core
