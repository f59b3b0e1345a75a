// Classified spans of a formula text for syntax highlighting. Built on the
// tolerant lexer pass, so half-typed formulas still colour up to the point
// where they stop making sense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korel_core {

struct MarkedFormula;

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

/// formula_tokens' spans one at a time, from the marks of the same text
/// (lexer::mark_formula): a caller that draws only the start of a long
/// formula reads only that much of it. Both must outlive the reader.
class SpanReader {
 public:
  SpanReader(std::string_view formula, const MarkedFormula& marks);
  /// The next span; none after the last.
  std::optional<TokenSpan> next();

 private:
  /// The character position of byte `b`, which never goes back.
  std::uint32_t chars_at(std::size_t b);

  std::string_view text_;
  const MarkedFormula& marks_;
  std::size_t i_ = 0;        ///< the next mark
  std::uint32_t c_ = 0;      ///< characters after "=" covered so far
  std::size_t byte_ = 1;     ///< a byte already counted, past the "="
  std::uint32_t chars_ = 0;  ///< characters from after "=" to byte_
  TokenSpan pending_[2];
  std::size_t queued_ = 0;  ///< spans in pending_, taken from the back
  bool ended_ = false;
};
}  // namespace tokens

}  // namespace korel_core
