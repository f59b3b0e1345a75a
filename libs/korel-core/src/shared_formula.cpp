// Shapes of formula texts and their flat programs; see shared_formula.hpp.
// The shape stands only for texts whose every other character the lexer reads
// the same wherever it stands, so two texts of one shape give one token list
// but for the references' texts, and so one tree but for the references.
#include "shared_formula.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace korel_core::shared {

namespace {

// What a byte is to a shape, looked up once per byte of every formula. The
// word classes come last: a byte is part of a word when its class is kUpper
// or above.
enum : std::uint8_t { kOther = 0, kSeparator = 1, kUpper = 2, kDigit = 3, kWordRest = 4 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kUpper;
  for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = kWordRest;
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit;
  classes['_'] = classes['.'] = kWordRest;
  // Operators, parentheses and blanks: each is a token of its own or none.
  for (char c : std::string_view("+-*/^%&()=<> "))
    classes[static_cast<unsigned char>(c)] = kSeparator;
  return classes;
}();
constexpr std::string_view kRefError = "#REF!";
std::uint8_t byte_class(char c) {
  return kByteClass[static_cast<unsigned char>(c)];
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
      case AstNode::Kind::ErrorLiteral:
        program.steps.push_back(
            {Op::Error, 0,
             constant(CellValue::error(node.get_if<AstNode::ErrorLiteral>()->error))});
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

// Whether run_numbers may run the program: every step arithmetic on numbers.
bool is_numeric(const Program& program) {
  return std::all_of(program.steps.begin(), program.steps.end(), [](const Program::Step& s) {
    switch (s.op) {
      case Program::Op::Number:
      case Program::Op::Ref:
      case Program::Op::Negate:
      case Program::Op::Plus:
        return true;
      case Program::Op::Binary:
        return static_cast<BinaryOperator>(s.code) != BinaryOperator::Concat;
      case Program::Op::Boolean:
      case Program::Op::Error:
      case Program::Op::Compare:
        return false;
    }
    return false;
  });
}

}  // namespace

bool shape_of(const std::string& text, std::uint32_t col, std::uint32_t row, std::string& key,
              std::vector<Written>& refs) {
  refs.clear();
  bool shaped = true;
  // A reference of two bytes or more becomes at most 21 bytes, any other
  // byte one: the key is written in place and cut to its length after.
  key.resize_and_overwrite(text.size() * 11 + 1, [&](char* const start, std::size_t) {
    char* out = start;
    // The terminating NUL is of class kOther: it ends every loop below.
    const char* p = text.c_str();
    const char* const end = p + text.size();
    for (;;) {
      std::uint8_t kind = byte_class(*p);
      if (kind == kSeparator) {
        *out++ = *p++;
        continue;
      }
      if (kind == kOther) {
        // A reference a deletion removed reads as one token wherever it
        // stands, so it is text of the shape like an operator.
        if (std::string_view(p, static_cast<std::size_t>(end - p)).starts_with(kRefError)) {
          out = std::copy(kRefError.begin(), kRefError.end(), out);
          p += kRefError.size();
          continue;
        }
        shaped = p == end;
        break;
      }
      // A word is a plain reference when it is 1 to 3 upper-case letters,
      // then a row of 1 to 7 digits without a leading zero: the lexer reads
      // every such word, followed by a separator, as a cell reference. The
      // word is copied as it is read and overwritten when it is one.
      char* const word_out = out;
      const char* const word = p;
      std::uint32_t ref_col = 0, ref_row = 0;
      for (; kind == kUpper; kind = byte_class(*++p)) {
        ref_col = ref_col * 26 + static_cast<std::uint32_t>(*p - 'A' + 1);
        *out++ = *p;
      }
      const char* const digits = p;
      for (; kind == kDigit; kind = byte_class(*++p)) {
        ref_row = ref_row * 10 + static_cast<std::uint32_t>(*p - '0');
        *out++ = *p;
      }
      const char* const row_end = p;
      for (; kind >= kUpper; kind = byte_class(*++p)) *out++ = *p;
      const auto letters = digits - word, row_digits = row_end - digits;
      if (row_end == p && letters >= 1 && letters <= 3 && row_digits >= 1 && row_digits <= 7 &&
          *digits != '0') {
        // A marker byte no text of a shape holds, then the offsets.
        out = word_out;
        *out++ = '\x01';
        out = put_offset(out, std::int64_t{ref_col} - col);
        out = put_offset(out, std::int64_t{ref_row} - row);
        refs.push_back(Written{ref_col, ref_row});
      }
    }
    assert(static_cast<std::size_t>(out - start) <= text.size() * 11 + 1);
    return shaped ? static_cast<std::size_t>(out - start) : std::size_t{0};
  });
  return shaped;
}

std::vector<std::string> shape_texts(std::string_view key) {
  std::vector<std::string> texts(1);
  std::size_t p = 0;
  const auto skip_offset = [&] {
    while (p < key.size() && (static_cast<std::uint8_t>(key[p]) & 0x80) != 0) ++p;
    ++p;
  };
  while (p < key.size()) {
    if (key[p] != '\x01') {
      texts.back() += key[p++];
      continue;
    }
    ++p;
    skip_offset();
    skip_offset();
    texts.emplace_back();
  }
  return texts;
}

std::optional<Program> compile(const AstNode& tree, const std::vector<Written>& refs,
                               std::uint32_t col, std::uint32_t row) {
  if (!tree.is_scalar()) return std::nullopt;
  Compiler c(refs, col, row);
  if (!c.add(tree) || c.program.refs.size() != refs.size()) return std::nullopt;
  std::uint32_t depth = 0;
  c.program.numeric = is_numeric(c.program);
  for (const Program::Step& s : c.program.steps) {
    if (s.op == Program::Op::Binary || s.op == Program::Op::Compare) {
      assert(depth >= 2);  // operands before their operator
      --depth;
    } else if (s.op != Program::Op::Negate && s.op != Program::Op::Plus) {
      c.program.depth = std::max(c.program.depth, ++depth);
    } else {
      assert(depth >= 1);
    }
  }
  // One value is left: the answer run() and run_numbers read from the top.
  assert(depth == 1);
  return std::move(c.program);
}

}  // namespace korel_core::shared
