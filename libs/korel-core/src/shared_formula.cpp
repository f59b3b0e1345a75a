// Shapes of formula texts and their flat programs; see shared_formula.hpp.
// The shape stands only for texts whose every other character the lexer reads
// the same wherever it stands, so two texts of one shape give one token list
// but for the references' texts, and so one tree but for the references.
#include "shared_formula.hpp"

#include <array>
#include <cstring>

namespace korel_core::shared {

namespace {

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// What a byte is to a shape, looked up once per byte of every formula.
enum : std::uint8_t { kOther = 0, kWord = 1, kSeparator = 2 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kWord;
  for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = kWord;
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kWord;
  classes['_'] = classes['.'] = kWord;
  // Operators, parentheses and blanks: each is a token of its own or none.
  for (char c : std::string_view("+-*/^%&()=<> "))
    classes[static_cast<unsigned char>(c)] = kSeparator;
  return classes;
}();
std::uint8_t byte_class(char c) {
  return kByteClass[static_cast<unsigned char>(c)];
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

// An offset as a variable-length number (zigzag, 7 bits a byte): a shape key
// reads unambiguously, since the marker before a reference is followed by
// exactly two such numbers.
char* put_offset(char* out, std::int64_t v) {
  auto u = (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  while (u >= 0x80) {
    *out++ = static_cast<char>(static_cast<std::uint8_t>(u) | 0x80);
    u >>= 7;
  }
  *out++ = static_cast<char>(u);
  return out;
}

class Compiler {
 public:
  Compiler(const std::vector<Written>& refs, std::uint32_t col, std::uint32_t row)
      : refs_(refs), col_(col), row_(row) {}

  bool add(const AstNode& node) {
    using Op = Program::Op;
    switch (node.kind()) {
      case AstNode::Kind::Number:
        program.steps.push_back(
            {Op::Number, 0, constant(CellValue::number(node.get_if<AstNode::Number>()->value))});
        return true;
      case AstNode::Kind::Boolean:
        program.steps.push_back(
            {Op::Boolean, 0, constant(CellValue::boolean(node.get_if<AstNode::Boolean>()->value))});
        return true;
      case AstNode::Kind::CellRef: {
        const auto& r = *node.get_if<AstNode::CellRef>();
        const std::size_t i = program.refs.size();
        if (i >= refs_.size() || Written{a1::column_number_bytewise(r.col), r.row} != refs_[i])
          return false;
        program.refs.push_back(
            {std::int64_t{refs_[i].col} - col_, std::int64_t{refs_[i].row} - row_});
        program.steps.push_back({Op::Ref, 0, static_cast<std::uint32_t>(i)});
        return true;
      }
      case AstNode::Kind::BinaryOp: {
        const auto& b = *node.get_if<AstNode::BinaryOp>();
        const auto op = parser::binary_operator_from_char(b.op);
        if (!op || !add(*b.left) || !add(*b.right)) return false;
        program.steps.push_back({Op::Binary, static_cast<std::uint8_t>(*op), 0});
        return true;
      }
      case AstNode::Kind::Comparison: {
        const auto& c = *node.get_if<AstNode::Comparison>();
        if (!add(*c.left) || !add(*c.right)) return false;
        program.steps.push_back({Op::Compare, static_cast<std::uint8_t>(c.op), 0});
        return true;
      }
      case AstNode::Kind::UnaryOp: {
        const auto& u = *node.get_if<AstNode::UnaryOp>();
        if ((u.sign != '-' && u.sign != '+') || !add(*u.operand)) return false;
        program.steps.push_back({u.sign == '-' ? Op::Negate : Op::Plus, 0, 0});
        return true;
      }
      default:
        return false;
    }
  }

  Program program;

 private:
  std::uint32_t constant(CellValue v) {
    program.constants.push_back(std::move(v));
    return static_cast<std::uint32_t>(program.constants.size() - 1);
  }

  const std::vector<Written>& refs_;
  std::uint32_t col_, row_;
};

}  // namespace

bool shape_of(std::string_view text, std::uint32_t col, std::uint32_t row, std::string& key,
              std::vector<Written>& refs) {
  refs.clear();
  // A reference of two bytes or more becomes at most 21 bytes, any other
  // byte one: the key is written in place and cut to its length after.
  key.resize(text.size() * 11 + 1);
  char* out = key.data();
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const std::uint8_t kind = byte_class(c);
    if (kind == kSeparator) {
      *out++ = c;
      ++i;
      continue;
    }
    if (kind != kWord) return false;
    std::size_t end = i + 1;
    while (end < text.size() && byte_class(text[end]) == kWord) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (auto ref = plain_ref(word)) {
      // A marker byte no text of a shape holds, then the offsets.
      *out++ = '\x01';
      out = put_offset(out, std::int64_t{ref->col} - col);
      out = put_offset(out, std::int64_t{ref->row} - row);
      refs.push_back(*ref);
    } else {
      std::memcpy(out, word.data(), word.size());
      out += word.size();
    }
    i = end;
  }
  key.resize(static_cast<std::size_t>(out - key.data()));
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
