// The lexer: formula text (without its leading "=") to Tokens. Positions and
// lengths count characters (Unicode scalar values), never bytes, so they match
// what the user sees; the text of a token is its normalised form. Marks
// (lexer::mark_formula) are the editor's compact reading of a whole formula,
// at byte offsets, without texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korel_core {

/// Token kinds, in their fixed order; token_type_name gives the names that
/// parser messages print.
enum class TokenType {
  Number,
  String,
  Boolean,
  CellRef,
  Function,
  Operator,
  LParen,
  RParen,
  LBrace,
  RBrace,
  Comma,
  Colon,
  Semicolon,
  Hash,
  Eof,
  /// "#REF!" written into a formula by a deletion: an error literal.
  ErrorRef,
};

/// "Number", "RParen", "Eof", ...
std::string_view token_type_name(TokenType t);

struct Token {
  std::string text;            ///< normalised text (upper-case refs, no quotes, no "$")
  std::uint64_t position = 0;  ///< 0-based character index where the token begins
  std::uint64_t length = 0;    ///< characters covered as typed, markers and quotes included
  TokenType token_type = TokenType::Eof;
  friend bool operator==(const Token&, const Token&) = default;
};

/// The outcome of the tolerant pass: what could be read, and where reading failed.
struct PartialTokens {
  std::vector<Token> tokens;
  std::optional<std::uint64_t> error_position;
};

/// Where a token stands in a whole formula text ("=" is byte 0), without its
/// text: 12 bytes where a Token takes 56, so a long formula's tokens can be
/// kept. Offsets are bytes.
struct TokenMark {
  std::uint32_t start = 0;  ///< the token's first byte
  std::uint32_t end = 0;    ///< the byte after its last, markers and quotes included
  TokenType token_type = TokenType::Eof;
  friend bool operator==(const TokenMark&, const TokenMark&) = default;
};

/// After the token `token`, the innermost open "(" (the index of its mark,
/// kNoParen when none is open) and the commas read inside it so far. "("
/// pushes, ")" pops when anything is open, braces are not tracked.
struct ParenStep {
  static constexpr std::uint32_t kNoParen = 0xFFFF'FFFF;
  std::uint32_t token = 0;
  std::uint32_t open = kNoParen;
  std::uint32_t commas = 0;
  friend bool operator==(const ParenStep&, const ParenStep&) = default;
};

/// A formula text read once by the tolerant pass: what the editor keeps of
/// its buffer, so that highlighting, reference colours, completion and
/// parameter help at any caret need no lexing of the whole text again.
struct MarkedFormula {
  std::vector<TokenMark> tokens;  ///< no Eof
  /// The byte where the first token that could not be read begins.
  std::optional<std::uint32_t> error;
  /// One step per "(", ")" and "," token, in text order.
  std::vector<ParenStep> parens;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text);

  /// All tokens followed by one Eof, or the first error's message.
  std::expected<std::vector<Token>, std::string> tokenize();
  /// Tolerant pass for highlighting: never fails, appends no Eof.
  PartialTokens tokenize_partial();

  /// The characters of the text; invalid UTF-8 bytes become U+FFFD.
  const std::u32string& chars() const;

 private:
  /// Pure ASCII text is scanned as bytes (a byte offset is then a character
  /// index) and decoded only when chars() asks; any other text is decoded once.
  std::string bytes_;  ///< the text when it is ASCII
  bool ascii_ = true;
  mutable std::u32string chars_;
  mutable bool decoded_ = false;
};

namespace lexer {
/// What Lexer(text).tokenize() answers, reading the text in place instead of
/// keeping a copy: the parser's path, taken once per formula.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view text);
/// The characters the lexer reads: UTF-8 with each byte of an invalid
/// sequence as its own U+FFFD (text::decode_per_byte).
std::u32string decode_utf8(std::string_view text);
/// The tolerant pass over the text after the "=", as marks of the whole
/// text: Lexer(body).tokenize_partial() at byte offsets. None when the text is
/// no formula or too long for 32-bit offsets (4 GiB).
std::optional<MarkedFormula> mark_formula(std::string_view formula);
/// The same into `out`, reusing its memory, so a text read again at every
/// change takes no fresh pages; false (and `out` empty) for none.
bool mark_formula(std::string_view formula, MarkedFormula& out);
/// Byte length of the character at byte `p` as decode_utf8 reads it, so
/// character positions map back to byte offsets (text::char_length_per_byte).
std::size_t utf8_len_at(std::string_view s, std::size_t p);
}  // namespace lexer

}  // namespace korel_core
