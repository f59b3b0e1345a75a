// Classified spans of a formula text for syntax highlighting. Built on the
// tolerant lexer pass, so half-typed formulas still colour up to the point
// where they stop making sense.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korel_core {

enum class TokenClass {
  Number, String, Boolean, CellRef, Range, Name, Function, Operator, Bracket, Separator,
  Whitespace, Invalid,
};

/// One stretch [start, end) of the whole formula text, in characters; "=" is position 0.
struct TokenSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  TokenClass token_class = TokenClass::Whitespace;
  friend bool operator==(const TokenSpan&, const TokenSpan&) = default;
};

namespace tokens {
/// Spans covering every character after the leading "=" exactly once, in order;
/// empty when the text does not begin with "=". A "#REF!" error literal is
/// marked Invalid, like unreadable text, since it no longer refers to anything.
std::vector<TokenSpan> formula_tokens(std::string_view text);
}  // namespace tokens

}  // namespace korel_core
