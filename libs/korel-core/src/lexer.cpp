// The formula lexer. It works on code points so that every position it
// reports is a character index, the way the user counts; invalid UTF-8 bytes
// decode to U+FFFD and are then rejected like any other unexpected character.
#include "korel_core/lexer.hpp"

#include <fmt/format.h>

namespace korel_core {

namespace lexer {

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += static_cast<std::size_t>(len);
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

std::size_t utf8_len_at(std::string_view s, std::size_t p) {
  auto b = static_cast<unsigned char>(s[p]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 1;
  }
  if (p + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[p + k]);
    if ((c & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 1;
  }
  return len;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

namespace {
Token single_char(char32_t c, std::size_t pos, TokenType type) {
  std::string text;
  append_utf8(text, c);
  return Token{std::move(text), pos, 1, type};
}
}  // namespace

}  // namespace lexer

namespace {
bool is_space(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char upper(char32_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

std::string unexpected(char32_t c, std::size_t pos) {
  std::string ch;
  lexer::append_utf8(ch, c);
  return fmt::format("Unexpected character: {} at position {}", ch, pos);
}
}  // namespace

std::string_view token_type_name(TokenType t) {
  switch (t) {
    case TokenType::Number: return "Number";
    case TokenType::String: return "String";
    case TokenType::Boolean: return "Boolean";
    case TokenType::CellRef: return "CellRef";
    case TokenType::Function: return "Function";
    case TokenType::Operator: return "Operator";
    case TokenType::LParen: return "LParen";
    case TokenType::RParen: return "RParen";
    case TokenType::LBrace: return "LBrace";
    case TokenType::RBrace: return "RBrace";
    case TokenType::Comma: return "Comma";
    case TokenType::Colon: return "Colon";
    case TokenType::Semicolon: return "Semicolon";
    case TokenType::Hash: return "Hash";
    case TokenType::Eof: return "Eof";
    case TokenType::ErrorRef: return "ErrorRef";
  }
  return "";
}

Lexer::Lexer(std::string_view text) : chars_(lexer::decode_utf8(text)) {}

void Lexer::skip_whitespace() {
  while (pos_ < chars_.size() && is_space(chars_[pos_])) ++pos_;
}

Token Lexer::read_number() {
  std::size_t start = pos_;
  if (chars_[pos_] == '$') ++pos_;
  std::string text;
  bool seen_point = false;
  while (pos_ < chars_.size()) {
    char32_t c = chars_[pos_];
    if (is_digit(c)) {
      text.push_back(static_cast<char>(c));
    } else if (c == '.' && !seen_point) {
      seen_point = true;
      text.push_back('.');
    } else {
      break;
    }
    ++pos_;
  }
  return Token{std::move(text), start, pos_ - start, TokenType::Number};
}

std::expected<Token, std::string> Lexer::read_identifier() {
  std::size_t start = pos_;
  bool marker = false;
  if (chars_[pos_] == '$') {
    marker = true;
    ++pos_;
  }
  std::string text;
  while (pos_ < chars_.size() && is_letter(chars_[pos_])) text.push_back(upper(chars_[pos_++]));
  if (pos_ + 1 < chars_.size() && chars_[pos_] == '$' && is_digit(chars_[pos_ + 1])) {
    marker = true;
    ++pos_;
  }
  std::size_t digits_start = text.size();
  while (pos_ < chars_.size() && is_digit(chars_[pos_])) text.push_back(static_cast<char>(chars_[pos_++]));
  bool has_digits = text.size() > digits_start;
  std::size_t rest_start = text.size();
  while (pos_ < chars_.size() &&
         (is_letter(chars_[pos_]) || is_digit(chars_[pos_]) || chars_[pos_] == '_'))
    text.push_back(upper(chars_[pos_++]));
  bool has_rest = text.size() > rest_start;

  std::size_t length = pos_ - start;
  if (has_digits && !has_rest) return Token{std::move(text), start, length, TokenType::CellRef};
  if (has_rest && marker) return std::unexpected(fmt::format("Unexpected character: $ at position {}", start));
  bool column_marker = chars_[start] == '$';
  TokenType type = (!column_marker && !has_digits && !has_rest && (text == "TRUE" || text == "FALSE"))
                       ? TokenType::Boolean
                       : TokenType::Function;
  return Token{std::move(text), start, length, type};
}

std::optional<std::expected<Token, std::string>> Lexer::next_token() {
  skip_whitespace();
  if (pos_ >= chars_.size()) return std::nullopt;
  const std::size_t p = pos_;
  const char32_t c = chars_[p];
  const char32_t next = p + 1 < chars_.size() ? chars_[p + 1] : 0;
  if (c == '$') {
    if (is_letter(next)) return read_identifier();
    if (is_digit(next)) return read_number();
    return std::unexpected(fmt::format("Unexpected character: $ at position {}", p));
  }
  if (is_digit(c)) return read_number();
  if (c == '"' || c == '\'') {
    for (std::size_t j = p + 1; j < chars_.size(); ++j) {
      if (chars_[j] == c) {
        pos_ = j + 1;
        return Token{lexer::encode_utf8(std::u32string_view(chars_).substr(p + 1, j - p - 1)), p,
                     j - p + 1, TokenType::String};
      }
    }
    return std::unexpected(std::string("Unterminated string"));
  }
  if (c == '.' && is_digit(next)) return read_number();
  if (is_letter(c)) return read_identifier();
  if (c == '<' || c == '>' || c == '=') {
    std::string op(1, static_cast<char>(c));
    if ((c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=')) {
      op.push_back(static_cast<char>(next));
    }
    pos_ += op.size();
    return Token{std::move(op), p, pos_ - p, TokenType::Operator};
  }
  TokenType type;
  switch (c) {
    case '+': case '-': case '*': case '/': case '^': case '%': case '&':
      type = TokenType::Operator; break;
    case '(': type = TokenType::LParen; break;
    case ')': type = TokenType::RParen; break;
    case '{': type = TokenType::LBrace; break;
    case '}': type = TokenType::RBrace; break;
    case ',': type = TokenType::Comma; break;
    case ':': type = TokenType::Colon; break;
    case ';': type = TokenType::Semicolon; break;
    case '#': {
      // A reference removed by a row or column deletion is written "#REF!";
      // it reads as one error-literal token so the rest of the formula survives.
      static constexpr std::u32string_view ref_error = U"#REF!";
      if (std::u32string_view(chars_).substr(p, ref_error.size()) == ref_error) {
        pos_ = p + ref_error.size();
        return Token{"#REF!", p, ref_error.size(), TokenType::ErrorRef};
      }
      type = TokenType::Hash;
      break;
    }
    default:
      return std::unexpected(unexpected(c, p));
  }
  pos_ = p + 1;
  return lexer::single_char(c, p, type);
}

std::expected<std::vector<Token>, std::string> Lexer::tokenize() {
  pos_ = 0;
  std::vector<Token> tokens;
  tokens.reserve(chars_.size() / 2 + 2);
  while (auto next = next_token()) {
    if (!*next) return std::unexpected(std::move(next->error()));
    tokens.push_back(std::move(**next));
  }
  tokens.push_back(Token{"", chars_.size(), 0, TokenType::Eof});
  return tokens;
}

PartialTokens Lexer::tokenize_partial() {
  pos_ = 0;
  PartialTokens out;
  while (true) {
    skip_whitespace();
    if (pos_ >= chars_.size()) return out;
    std::size_t e = pos_;
    auto next = next_token();
    if (!next || !*next) {
      out.error_position = e;
      return out;
    }
    out.tokens.push_back(std::move(**next));
  }
}

}  // namespace korel_core
