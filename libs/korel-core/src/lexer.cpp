// The formula lexer. It works on code points so that every position it
// reports is a character index, the way the user counts; invalid UTF-8 bytes
// decode to U+FFFD and are then rejected like any other unexpected character.
// ASCII text, the usual case, is scanned as bytes without decoding: there a
// byte offset is the character index.
#include "korel_core/lexer.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace korel_core {

namespace lexer {

std::u32string decode_utf8(std::string_view text) {
  return text::decode_per_byte(text);
}

std::size_t utf8_len_at(std::string_view s, std::size_t p) {
  return text::char_length_per_byte(s, p);
}

}  // namespace lexer

namespace {
bool is_space(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
char upper(char32_t c) {
  return c < 0x80 ? text::ascii_upper(static_cast<char>(c)) : static_cast<char>(c);
}

std::string unexpected(char32_t c, std::size_t pos) {
  std::string ch;
  text::append_utf8(ch, c);
  return fmt::format("Unexpected character: {} at position {}", ch, pos);
}
}  // namespace

std::string_view token_type_name(TokenType t) {
  switch (t) {
    case TokenType::Number:
      return "Number";
    case TokenType::String:
      return "String";
    case TokenType::Boolean:
      return "Boolean";
    case TokenType::CellRef:
      return "CellRef";
    case TokenType::Function:
      return "Function";
    case TokenType::Operator:
      return "Operator";
    case TokenType::LParen:
      return "LParen";
    case TokenType::RParen:
      return "RParen";
    case TokenType::LBrace:
      return "LBrace";
    case TokenType::RBrace:
      return "RBrace";
    case TokenType::Comma:
      return "Comma";
    case TokenType::Colon:
      return "Colon";
    case TokenType::Semicolon:
      return "Semicolon";
    case TokenType::Hash:
      return "Hash";
    case TokenType::Eof:
      return "Eof";
    case TokenType::ErrorRef:
      return "ErrorRef";
  }
  return "";
}

namespace {

bool all_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

/// Where a mark's text would go: marks keep none.
struct NoText {
  void push_back(char) {}
  NoText& operator=(std::string_view) { return *this; }
};

/// One pass over the characters, either bytes (Char = char) or decoded code
/// points (Char = char32_t); `pos` is a character index for ASCII bytes and
/// code points, a byte offset for other bytes (which every token but a
/// string rejects). Tokens (Tok = Token) are built in place at the end of
/// the caller's list, so their texts are never moved; marks (Tok =
/// TokenMark) only record where they are.
template <typename Char, typename Tok = Token>
class Scanner {
 public:
  using Text = std::conditional_t<std::is_same_v<Tok, Token>, std::string, NoText>;
  explicit Scanner(std::basic_string_view<Char> s) : s_(s) {}

  std::size_t pos() const { return pos_; }

  void skip_whitespace() {
    std::size_t i = pos_;
    while (i < s_.size() && is_space(at(i))) ++i;
    pos_ = i;
  }

  /// Appends the token at pos_ (after white space) to `out`; false at the end
  /// of the text.
  std::expected<bool, std::string> next_token(std::vector<Tok>& out) {
    skip_whitespace();
    if (pos_ >= s_.size()) return false;
    const std::size_t p = pos_;
    const char32_t c = at(p);
    const char32_t next = p + 1 < s_.size() ? at(p + 1) : 0;
    if (c == '$') {
      if (text::is_ascii_letter(next)) return read_identifier(out);
      if (text::is_ascii_digit(next)) return read_number(out);
      return std::unexpected(fmt::format("Unexpected character: $ at position {}", p));
    }
    if (text::is_ascii_digit(c)) return read_number(out);
    if (c == '"' || c == '\'') {
      for (std::size_t j = p + 1; j < s_.size(); ++j) {
        if (at(j) == c) {
          pos_ = j + 1;
          append_text(push(out, p, j - p + 1, TokenType::String), s_.substr(p + 1, j - p - 1));
          return true;
        }
      }
      return std::unexpected(std::string("Unterminated string"));
    }
    if (c == '.' && text::is_ascii_digit(next)) return read_number(out);
    if (text::is_ascii_letter(c)) return read_identifier(out);
    if (c == '<' || c == '>' || c == '=') {
      const bool two = (c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=');
      pos_ = p + (two ? 2 : 1);
      Text& t = push(out, p, pos_ - p, TokenType::Operator);
      t.push_back(static_cast<char>(c));
      if (two) t.push_back(static_cast<char>(next));
      return true;
    }
    TokenType type;
    switch (c) {
      case '+':
      case '-':
      case '*':
      case '/':
      case '^':
      case '%':
      case '&':
        type = TokenType::Operator;
        break;
      case '(':
        type = TokenType::LParen;
        break;
      case ')':
        type = TokenType::RParen;
        break;
      case '{':
        type = TokenType::LBrace;
        break;
      case '}':
        type = TokenType::RBrace;
        break;
      case ',':
        type = TokenType::Comma;
        break;
      case ':':
        type = TokenType::Colon;
        break;
      case ';':
        type = TokenType::Semicolon;
        break;
      case '#': {
        // A reference removed by a row or column deletion is written "#REF!";
        // it reads as one error-literal token so the rest of the formula survives.
        constexpr std::string_view ref_error = "#REF!";
        if (starts_with_ascii(p, ref_error)) {
          pos_ = p + ref_error.size();
          push(out, p, ref_error.size(), TokenType::ErrorRef) = ref_error;
          return true;
        }
        type = TokenType::Hash;
        break;
      }
      default:
        return std::unexpected(unexpected(c, p));
    }
    pos_ = p + 1;
    // Every single-character token is ASCII.
    push(out, p, 1, type).push_back(static_cast<char>(c));
    return true;
  }

 private:
  char32_t at(std::size_t i) const {
    if constexpr (std::is_same_v<Char, char>) {
      return static_cast<unsigned char>(s_[i]);
    } else {
      return s_[i];
    }
  }

  /// Appends the token and answers where its text goes.
  static Text& push(std::vector<Tok>& out, std::size_t position, std::size_t length,
                    TokenType type) {
    Tok& t = out.emplace_back();
    t.token_type = type;
    if constexpr (std::is_same_v<Tok, Token>) {
      t.position = position;
      t.length = length;
      return t.text;
    } else {
      // Marks are of the whole text, one byte past the body's "=".
      t.start = static_cast<std::uint32_t>(position + 1);
      t.end = static_cast<std::uint32_t>(position + length + 1);
      static NoText none;
      return none;
    }
  }

  bool starts_with_ascii(std::size_t p, std::string_view word) const {
    if (s_.size() - p < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (at(p + k) != static_cast<char32_t>(word[k])) return false;
    return true;
  }

  static void append_text(Text& out, std::basic_string_view<Char> chars) {
    if constexpr (std::is_same_v<Text, NoText>) {
      (void)out, (void)chars;
    } else if constexpr (std::is_same_v<Char, char>) {
      out.append(chars);
    } else {
      out = text::encode_utf8(chars);
    }
  }

  /// Appends s_[from, to) (ASCII letters, digits, "." or "_") in upper case.
  void append_upper(Text& out, std::size_t from, std::size_t to) const {
    if constexpr (std::is_same_v<Text, NoText>) return;
    for (std::size_t i = from; i < to; ++i) out.push_back(upper(at(i)));
  }

  bool read_number(std::vector<Tok>& out) {
    const std::size_t start = pos_;
    const std::size_t n = s_.size();
    std::size_t i = start;
    if (at(i) == '$') ++i;
    const std::size_t first = i;
    bool seen_point = false;
    while (i < n) {
      const char32_t c = at(i);
      if (c == '.' && !seen_point) {
        seen_point = true;
      } else if (!text::is_ascii_digit(c)) {
        break;
      }
      ++i;
    }
    pos_ = i;
    append_upper(push(out, start, i - start, TokenType::Number), first, i);
    return true;
  }

  std::expected<bool, std::string> read_identifier(std::vector<Tok>& out) {
    const std::size_t start = pos_;
    const std::size_t n = s_.size();
    std::size_t i = start;
    bool marker = false;
    if (at(i) == '$') {
      marker = true;
      ++i;
    }
    const std::size_t letters_start = i;
    while (i < n && text::is_ascii_letter(at(i))) ++i;
    const std::size_t letters_end = i;
    if (i + 1 < n && at(i) == '$' && text::is_ascii_digit(at(i + 1))) {
      marker = true;
      ++i;
    }
    const std::size_t digits_start = i;
    while (i < n && text::is_ascii_digit(at(i))) ++i;
    const std::size_t digits_end = i;
    while (i < n && (text::is_ascii_alnum(at(i)) || at(i) == '_')) ++i;
    const bool has_digits = digits_end > digits_start;
    const bool has_rest = i > digits_end;
    if (has_rest && marker)
      return std::unexpected(fmt::format("Unexpected character: $ at position {}", start));
    pos_ = i;

    TokenType type = TokenType::CellRef;
    if (!has_digits || has_rest) {
      const bool column_marker = at(start) == '$';
      type = (!column_marker && !has_digits && !has_rest && is_boolean(letters_start, letters_end))
                 ? TokenType::Boolean
                 : TokenType::Function;
    }
    Text& text = push(out, start, i - start, type);
    append_upper(text, letters_start, letters_end);
    append_upper(text, digits_start, i);  // digits are their own upper case
    return true;
  }

  /// "TRUE" or "FALSE" in any case.
  bool is_boolean(std::size_t from, std::size_t to) const {
    const auto equals = [&](std::string_view word) {
      if (to - from != word.size()) return false;
      for (std::size_t k = 0; k < word.size(); ++k)
        if (upper(at(from + k)) != word[k]) return false;
      return true;
    };
    return equals("TRUE") || equals("FALSE");
  }

  std::basic_string_view<Char> s_;
  std::size_t pos_ = 0;
};

/// Why a scan stopped early: the message and the character where the token
/// that could not be read begins (a failed token never moves the scanner).
struct ScanFailure {
  std::string message;
  std::size_t position = 0;
};

/// The one scanner loop: appends tokens to `out` until the end of the text or
/// the first token that cannot be read. Both passes reserve for the tokens a
/// formula of this length usually has, so long formulas are not regrown.
template <typename Char, typename Tok>
std::expected<void, ScanFailure> scan(std::basic_string_view<Char> s, std::vector<Tok>& out) {
  Scanner<Char, Tok> scanner(s);
  out.reserve(s.size() / 2 + 2);
  while (true) {
    auto more = scanner.next_token(out);
    if (!more) return std::unexpected(ScanFailure{std::move(more.error()), scanner.pos()});
    if (!*more) return {};
  }
}

template <typename Char>
std::expected<std::vector<Token>, std::string> tokenize_all(std::basic_string_view<Char> s) {
  std::vector<Token> tokens;
  if (auto scanned = scan(s, tokens); !scanned)
    return std::unexpected(std::move(scanned.error().message));
  Token& end = tokens.emplace_back();
  end.position = s.size();
  end.token_type = TokenType::Eof;
  return tokens;
}

template <typename Char>
PartialTokens tokenize_tolerant(std::basic_string_view<Char> s) {
  PartialTokens out;
  if (auto scanned = scan(s, out.tokens); !scanned) out.error_position = scanned.error().position;
  return out;
}

}  // namespace

Lexer::Lexer(std::string_view text) {
  if (all_ascii(text)) {
    bytes_.assign(text);
  } else {
    ascii_ = false;
    chars_ = text::decode_per_byte(text);
    decoded_ = true;
  }
}

const std::u32string& Lexer::chars() const {
  if (!decoded_) {
    chars_.assign(bytes_.begin(), bytes_.end());
    decoded_ = true;
  }
  return chars_;
}

std::expected<std::vector<Token>, std::string> Lexer::tokenize() {
  if (!ascii_) return tokenize_all(std::u32string_view(chars_));
  return tokenize_all(std::string_view(bytes_));
}

namespace lexer {

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  if (all_ascii(text)) return tokenize_all(text);
  const std::u32string chars = text::decode_per_byte(text);
  return tokenize_all(std::u32string_view(chars));
}

}  // namespace lexer

namespace lexer {

std::optional<MarkedFormula> mark_formula(std::string_view formula) {
  MarkedFormula out;
  if (!mark_formula(formula, out)) return std::nullopt;
  return out;
}

bool mark_formula(std::string_view formula, MarkedFormula& out) {
  out.tokens.clear();
  out.error.reset();
  out.parens.clear();
  if (formula.empty() || formula.front() != '=') return false;
  if (formula.size() >= ParenStep::kNoParen) return false;
  // Bytes and code points read alike: every byte of a non-ASCII character
  // fails every test but the one for a closing quote, as its code point does.
  if (auto scanned = scan(formula.substr(1), out.tokens); !scanned) {
    out.error = static_cast<std::uint32_t>(scanned.error().position + 1);
  }
  struct Open {
    std::uint32_t token;
    std::uint32_t commas;
  };
  std::vector<Open> stack;
  for (std::uint32_t i = 0; i < out.tokens.size(); ++i) {
    switch (out.tokens[i].token_type) {
      case TokenType::LParen:
        stack.push_back({i, 0});
        break;
      case TokenType::RParen:
        if (!stack.empty()) stack.pop_back();
        break;
      case TokenType::Comma:
        if (!stack.empty()) ++stack.back().commas;
        break;
      default:
        continue;
    }
    out.parens.push_back(stack.empty() ? ParenStep{i, ParenStep::kNoParen, 0}
                                       : ParenStep{i, stack.back().token, stack.back().commas});
  }
  return true;
}

}  // namespace lexer

PartialTokens Lexer::tokenize_partial() {
  if (!ascii_) return tokenize_tolerant(std::u32string_view(chars_));
  return tokenize_tolerant(std::string_view(bytes_));
}

}  // namespace korel_core
