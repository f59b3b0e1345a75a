// Highlighting spans over the tolerant lexer pass.
#include "korel_core/tokens.hpp"

#include "korel_core/lexer.hpp"

namespace korel_core::tokens {

namespace {

bool letters_only(const Token& t) {
  if (t.text.empty()) return false;
  for (char c : t.text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool mergeable(const Token& a, const Token& b) {
  if (a.token_type != b.token_type) return false;
  switch (a.token_type) {
    case TokenType::Number:
    case TokenType::CellRef: return true;
    case TokenType::Function: return letters_only(a) && letters_only(b);
    default: return false;
  }
}

TokenClass classify(const std::vector<Token>& toks, std::size_t i) {
  switch (toks[i].token_type) {
    case TokenType::Number: return TokenClass::Number;
    case TokenType::String: return TokenClass::String;
    case TokenType::Boolean: return TokenClass::Boolean;
    case TokenType::CellRef: return TokenClass::CellRef;
    case TokenType::Function:
      return i + 1 < toks.size() && toks[i + 1].token_type == TokenType::LParen
                 ? TokenClass::Function
                 : TokenClass::Name;
    case TokenType::Operator:
    case TokenType::Colon:
    case TokenType::Hash: return TokenClass::Operator;
    case TokenType::LParen:
    case TokenType::RParen:
    case TokenType::LBrace:
    case TokenType::RBrace: return TokenClass::Bracket;
    case TokenType::Comma:
    case TokenType::Semicolon: return TokenClass::Separator;
    case TokenType::ErrorRef: return TokenClass::Invalid;
    case TokenType::Eof: break;
  }
  return TokenClass::Whitespace;
}

}  // namespace

std::vector<TokenSpan> formula_tokens(std::string_view text) {
  std::vector<TokenSpan> spans;
  if (text.empty() || text.front() != '=') return spans;
  Lexer lexer(text.substr(1));
  const auto n = static_cast<std::uint32_t>(lexer.chars().size());
  PartialTokens partial = lexer.tokenize_partial();
  const std::vector<Token>& toks = partial.tokens;
  auto u32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
  std::uint32_t c = 0;
  std::size_t i = 0;
  while (i < toks.size()) {
    const Token& t = toks[i];
    if (t.token_type == TokenType::Eof) break;
    if (t.position > c) spans.push_back({c + 1, u32(t.position) + 1, TokenClass::Whitespace});
    if (i + 2 < toks.size() && toks[i + 1].token_type == TokenType::Colon && mergeable(t, toks[i + 2])) {
      const Token& last = toks[i + 2];
      c = u32(last.position + last.length);
      spans.push_back({u32(t.position) + 1, c + 1, TokenClass::Range});
      i += 3;
      continue;
    }
    c = u32(t.position + t.length);
    spans.push_back({u32(t.position) + 1, c + 1, classify(toks, i)});
    ++i;
  }
  if (partial.error_position) {
    auto e = u32(*partial.error_position);
    if (e > c) spans.push_back({c + 1, e + 1, TokenClass::Whitespace});
    if (e < n) spans.push_back({e + 1, n + 1, TokenClass::Invalid});
  } else if (c < n) {
    spans.push_back({c + 1, n + 1, TokenClass::Whitespace});
  }
  return spans;
}

}  // namespace korel_core::tokens
