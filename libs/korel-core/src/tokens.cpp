// Highlighting spans over the tolerant lexer pass.
#include "korel_core/tokens.hpp"

#include <algorithm>
#include <cassert>

#include "korel_core/lexer.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace korel_core::tokens {

namespace {

bool letters_only(const Token& t) {
  return text::is_ascii_letters(t.text);
}

// Decides whether the tokens on both sides of a colon form one range: two numbers, two cell
// references, or two Function tokens of letters only, as in A:C. A mixed pair such as a cell
// reference and a number stays three separate tokens.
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
    // The lexer gives one token type to called functions and bare words, so the token that follows
    // decides: an opening parenthesis makes it Function, anything else, or the end of the list,
    // makes it Name.
    case TokenType::Function:
      return i + 1 < toks.size() && toks[i + 1].token_type == TokenType::LParen
                 ? TokenClass::Function
                 : TokenClass::Name;
    case TokenType::Operator:
    // A colon gets here only when formula_tokens did not merge it into a range.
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

// Walks the tokens once, with c as the end of the last span, so that each gap becomes whitespace
// and the spans follow one another without holes. Text without a leading "=" gives no spans.
std::vector<TokenSpan> formula_tokens(std::string_view text) {
  std::vector<TokenSpan> spans;
  if (text.empty() || text.front() != '=') return spans;
  // The lexer sees the text after "=", so its positions are one short of the caller's; every span
  // adds 1 to both ends. For "=A1 + 2", A1 at position 0 with length 2 becomes 1 to 3, end
  // exclusive, and the space after it 3 to 4.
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
    // In "=A1:B2" the last token starts at 3 with length 2, so c becomes 5 and one span covers 1
    // to 6. In a chain such as A1:B2:C3 only the first pair merges; the second colon is then an
    // operator.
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
  // From the error to the end all is one Invalid span. With c = 2, an error at 4 and n = 6, this
  // adds whitespace 3 to 5 and Invalid 5 to 7.
  if (partial.error_position) {
    auto e = u32(*partial.error_position);
    if (e > c) spans.push_back({c + 1, e + 1, TokenClass::Whitespace});
    if (e < n) spans.push_back({e + 1, n + 1, TokenClass::Invalid});
  } else if (c < n) {
    spans.push_back({c + 1, n + 1, TokenClass::Whitespace});
  }
  return spans;
}

namespace {

/// A Function mark whose text (its bytes without "$") is letters only.
bool letters_only(std::string_view formula, const TokenMark& t) {
  bool any = false;
  for (char c : formula.substr(t.start, t.end - t.start)) {
    // Skipping "$" lets $A:$C merge like A:C; a text with no letter at all still fails through
    // any.
    if (c == '$') continue;
    if (!text::is_ascii_letter(c)) return false;
    any = true;
  }
  return any;
}

// Must accept the same pairs as the Token overload, or SpanReader and formula_tokens would split
// one formula differently.
bool mergeable(std::string_view formula, const TokenMark& a, const TokenMark& b) {
  if (a.token_type != b.token_type) return false;
  switch (a.token_type) {
    case TokenType::Number:
    case TokenType::CellRef: return true;
    case TokenType::Function: return letters_only(formula, a) && letters_only(formula, b);
    default: return false;
  }
}

}  // namespace

SpanReader::SpanReader(std::string_view formula, const MarkedFormula& marks)
    : text_(formula), marks_(marks) {}

// Turns a byte offset into a character count by resuming from the previous call, so a whole read
// passes over the text once. Offsets must therefore never decrease between calls.
std::uint32_t SpanReader::chars_at(std::size_t b) {
  assert(b >= byte_);
  for (; byte_ < b && byte_ < text_.size(); ++chars_) {
    byte_ += text::char_length_per_byte(text_, byte_);
  }
  return chars_;
}

std::optional<TokenSpan> SpanReader::next() {
  // New spans are queued only once this is empty, so pending_ never holds more than two: a gap and
  // what follows it.
  if (queued_ > 0) return pending_[--queued_];
  if (ended_) return std::nullopt;
  const std::vector<TokenMark>& toks = marks_.tokens;
  // Spans are queued in reverse, the first to be taken last.
  const auto queue = [&](TokenSpan first, std::optional<TokenSpan> second) {
    if (second) pending_[queued_++] = *second;
    pending_[queued_++] = first;
  };
  if (i_ < toks.size()) {
    // Each classification below is formula_tokens' own.
    const TokenMark& t = toks[i_];
    // The start has to be converted before the end, and the gap taken before c_ moves on.
    const std::uint32_t from = chars_at(t.start);
    std::optional<TokenSpan> gap;
    if (from > c_) gap = TokenSpan{c_ + 1, from + 1, TokenClass::Whitespace};
    TokenSpan span;
    if (i_ + 2 < toks.size() && toks[i_ + 1].token_type == TokenType::Colon &&
        mergeable(text_, t, toks[i_ + 2])) {
      c_ = chars_at(toks[i_ + 2].end);
      span = {from + 1, c_ + 1, TokenClass::Range};
      i_ += 3;
    } else {
      c_ = chars_at(t.end);
      TokenClass cls = TokenClass::Whitespace;
      switch (t.token_type) {
        case TokenType::Number: cls = TokenClass::Number; break;
        case TokenType::String: cls = TokenClass::String; break;
        case TokenType::Boolean: cls = TokenClass::Boolean; break;
        case TokenType::CellRef: cls = TokenClass::CellRef; break;
        case TokenType::Function:
          cls = i_ + 1 < toks.size() && toks[i_ + 1].token_type == TokenType::LParen
                    ? TokenClass::Function
                    : TokenClass::Name;
          break;
        case TokenType::Operator:
        case TokenType::Colon:
        case TokenType::Hash: cls = TokenClass::Operator; break;
        case TokenType::LParen:
        case TokenType::RParen:
        case TokenType::LBrace:
        case TokenType::RBrace: cls = TokenClass::Bracket; break;
        case TokenType::Comma:
        case TokenType::Semicolon: cls = TokenClass::Separator; break;
        case TokenType::ErrorRef: cls = TokenClass::Invalid; break;
        case TokenType::Eof: break;
      }
      span = {from + 1, c_ + 1, cls};
      ++i_;
    }
    if (gap) {
      queue(*gap, span);
    } else {
      queue(span, std::nullopt);
    }
    // At least one span was queued above, so this call returns it at once.
    return next();
  }
  // Set before the tail is queued, so that the call below ends with nullopt when no tail is left.
  ended_ = true;
  // The error stands at or after the last mark's end, so counting goes on.
  const std::optional<std::uint32_t> error =
      marks_.error ? std::optional(chars_at(*marks_.error)) : std::nullopt;
  // Moves the count to the end of the text, so it has to come after the error's offset is
  // converted.
  const std::uint32_t n = chars_at(text_.size());
  if (error) {
    const std::uint32_t e = *error;
    std::optional<TokenSpan> invalid;
    if (e < n) invalid = TokenSpan{e + 1, n + 1, TokenClass::Invalid};
    if (e > c_) {
      queue({c_ + 1, e + 1, TokenClass::Whitespace}, invalid);
    } else if (invalid) {
      queue(*invalid, std::nullopt);
    }
  } else if (c_ < n) {
    queue({c_ + 1, n + 1, TokenClass::Whitespace}, std::nullopt);
  }
  return next();
}

}  // namespace korel_core::tokens
