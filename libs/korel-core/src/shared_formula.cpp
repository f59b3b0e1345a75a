// Shapes of formula texts and their flat programs; see shared_formula.hpp.
// The shape stands only for texts whose every other character the lexer reads
// the same wherever it stands, so two texts of one shape give one token list
// but for the references' texts, and so one tree but for the references.
#include "shared_formula.hpp"

#include <cstring>

namespace korel_core::shared {

namespace {

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_word(char c) {
  return is_upper(c) || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '.';
}
// Operators, parentheses and blanks: each is a token of its own or none.
bool is_separator(char c) {
  switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case '%':
    case '&':
    case '(':
    case ')':
    case '=':
    case '<':
    case '>':
    case ' ':
      return true;
    default:
      return false;
  }
}

// A word that is a plain reference: 1 to 3 upper-case letters, then a row
// of 1 to 7 digits without a leading zero. The lexer reads every such word,
// followed by a separator, as a cell reference.
std::optional<Written> plain_ref(std::string_view word) {
  std::size_t i = 0;
  std::uint32_t col = 0;
  while (i < word.size() && is_upper(word[i]))
    col = col * 26 + static_cast<std::uint32_t>(word[i++] - 'A' + 1);
  if (i == 0 || i > 3 || i == word.size() || word[i] == '0' || word.size() - i > 7)
    return std::nullopt;
  std::uint32_t row = 0;
  for (; i < word.size(); ++i) {
    if (!is_digit(word[i])) return std::nullopt;
    row = row * 10 + static_cast<std::uint32_t>(word[i] - '0');
  }
  return Written{col, row};
}

void append_i64(std::string& key, std::int64_t v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  key.append(bytes, sizeof v);
}

class Compiler {
 public:
  Compiler(const std::vector<Written>& refs, std::uint32_t col, std::uint32_t row)
      : refs_(refs), col_(col), row_(row) {}

  bool add(const AstNode& node) {
    using Op = Program::Op;
    switch (node.kind()) {
      case AstNode::Kind::Number:
        program.steps.push_back({Op::Number, 0, 0, node.get_if<AstNode::Number>()->value});
        return true;
      case AstNode::Kind::Boolean:
        program.steps.push_back(
            {Op::Boolean, 0, 0, node.get_if<AstNode::Boolean>()->value ? 1.0 : 0.0});
        return true;
      case AstNode::Kind::CellRef: {
        const auto& r = *node.get_if<AstNode::CellRef>();
        const std::size_t i = program.refs.size();
        if (i >= refs_.size() || Written{eval::column_number(r.col), r.row} != refs_[i])
          return false;
        program.refs.push_back(
            {std::int64_t{refs_[i].col} - col_, std::int64_t{refs_[i].row} - row_});
        program.steps.push_back({Op::Ref, 0, static_cast<std::uint32_t>(i), 0});
        return true;
      }
      case AstNode::Kind::BinaryOp: {
        const auto& b = *node.get_if<AstNode::BinaryOp>();
        const auto op = parser::binary_operator_from_char(b.op);
        if (!op || !add(*b.left) || !add(*b.right)) return false;
        program.steps.push_back({Op::Binary, static_cast<std::uint8_t>(*op), 0, 0});
        return true;
      }
      case AstNode::Kind::Comparison: {
        const auto& c = *node.get_if<AstNode::Comparison>();
        if (!add(*c.left) || !add(*c.right)) return false;
        program.steps.push_back({Op::Compare, static_cast<std::uint8_t>(c.op), 0, 0});
        return true;
      }
      case AstNode::Kind::UnaryOp: {
        const auto& u = *node.get_if<AstNode::UnaryOp>();
        if ((u.sign != '-' && u.sign != '+') || !add(*u.operand)) return false;
        program.steps.push_back({u.sign == '-' ? Op::Negate : Op::Plus, 0, 0, 0});
        return true;
      }
      default:
        return false;
    }
  }

  Program program;

 private:
  const std::vector<Written>& refs_;
  std::uint32_t col_, row_;
};

}  // namespace

bool shape_of(std::string_view text, std::uint32_t col, std::uint32_t row, std::string& key,
              std::vector<Written>& refs) {
  key.clear();
  refs.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_separator(c)) {
      key.push_back(c);
      ++i;
      continue;
    }
    if (!is_word(c)) return false;
    std::size_t end = i;
    while (end < text.size() && is_word(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (auto ref = plain_ref(word)) {
      // A marker byte no text of a shape holds, then the offsets.
      key.push_back('\x01');
      append_i64(key, std::int64_t{ref->col} - col);
      append_i64(key, std::int64_t{ref->row} - row);
      refs.push_back(*ref);
    } else {
      key.append(word);
    }
    i = end;
  }
  return true;
}

std::optional<Program> compile(const AstNode& tree, const std::vector<Written>& refs,
                               std::uint32_t col, std::uint32_t row) {
  if (!tree.is_scalar()) return std::nullopt;
  Compiler c(refs, col, row);
  if (!c.add(tree) || c.program.refs.size() != refs.size()) return std::nullopt;
  return std::move(c.program);
}

}  // namespace korel_core::shared
