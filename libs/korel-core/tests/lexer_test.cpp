// Tokens with their positions and lengths, every lexer message, the tolerant
// pass and the highlighting spans.
#include "korel_core/lexer.hpp"

#include <gtest/gtest.h>

#include "korel_core/tokens.hpp"

namespace korel_core {
namespace {

using T = TokenType;

struct Tok {
  T type;
  std::string text;
  // Counted in characters from 0, not in bytes: after the three characters of "é" the operator
  // stands at 3, although é takes two bytes.
  std::uint64_t position;
  // Source characters covered, which can exceed the text: $B$2 has the text B2 and length 4, and
  // Eof has length 0.
  std::uint64_t length;
};

// A failed run records a non-fatal failure and returns an empty list, which the caller then meets
// as a size mismatch.
std::vector<Tok> lex(std::string_view text) {
  Lexer lexer(text);
  auto result = lexer.tokenize();
  EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error());
  std::vector<Tok> out;
  if (result)
    for (const Token& t : *result) out.push_back({t.token_type, t.text, t.position, t.length});
  return out;
}

void expect_tokens(std::string_view text, const std::vector<Tok>& want) {
  auto got = lex(text);
  // The sizes must agree before the loop indexes got. ASSERT only returns from this helper, so
  // later cases still run.
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type) << text << " #" << i;
    EXPECT_EQ(got[i].text, want[i].text) << text << " #" << i;
    EXPECT_EQ(got[i].position, want[i].position) << text << " #" << i;
    EXPECT_EQ(got[i].length, want[i].length) << text << " #" << i;
  }
}

TEST(Lexer, TokensWithPositions) {
  struct Case {
    std::string text;
    std::vector<Tok> tokens;
  };
  // The rows pin where tokens part. Letters followed by digits are a cell reference, LOG10
  // included, and a further letter or underscore turns the whole word into a Function token (A1B,
  // Q1_X). There is no exponent form, so 1e5 splits into the number 1 and the cell E5. A doubled
  // quote closes one string and opens the next.
  const Case cases[] = {
      {"", {{T::Eof, "", 0, 0}}},
      {"   ", {{T::Eof, "", 3, 0}}},
      {"a1+$B$2", {{T::CellRef, "A1", 0, 2}, {T::Operator, "+", 2, 1}, {T::CellRef, "B2", 3, 4}, {T::Eof, "", 7, 0}}},
      {"sum(1;2)",
       {{T::Function, "SUM", 0, 3}, {T::LParen, "(", 3, 1}, {T::Number, "1", 4, 1}, {T::Semicolon, ";", 5, 1},
        {T::Number, "2", 6, 1}, {T::RParen, ")", 7, 1}, {T::Eof, "", 8, 0}}},
      {"'it''s'", {{T::String, "it", 0, 4}, {T::String, "s", 4, 3}, {T::Eof, "", 7, 0}}},
      {"\"it's\"", {{T::String, "it's", 0, 6}, {T::Eof, "", 6, 0}}},
      {"<><=>==>",
       {{T::Operator, "<>", 0, 2}, {T::Operator, "<=", 2, 2}, {T::Operator, ">=", 4, 2}, {T::Operator, "=", 6, 1},
        {T::Operator, ">", 7, 1}, {T::Eof, "", 8, 0}}},
      {"==", {{T::Operator, "=", 0, 1}, {T::Operator, "=", 1, 1}, {T::Eof, "", 2, 0}}},
      {"true False TRUE",
       {{T::Boolean, "TRUE", 0, 4}, {T::Boolean, "FALSE", 5, 5}, {T::Boolean, "TRUE", 11, 4}, {T::Eof, "", 15, 0}}},
      {"$TRUE", {{T::Function, "TRUE", 0, 5}, {T::Eof, "", 5, 0}}},
      {"TRUE_X", {{T::Function, "TRUE_X", 0, 6}, {T::Eof, "", 6, 0}}},
      {"TRUE1", {{T::CellRef, "TRUE1", 0, 5}, {T::Eof, "", 5, 0}}},
      {"LOG10 abc123", {{T::CellRef, "LOG10", 0, 5}, {T::CellRef, "ABC123", 6, 6}, {T::Eof, "", 12, 0}}},
      {"A1B A_1 q1_x", {{T::Function, "A1B", 0, 3}, {T::Function, "A_1", 4, 3}, {T::Function, "Q1_X", 8, 4}, {T::Eof, "", 12, 0}}},
      {"$1", {{T::Number, "1", 0, 2}, {T::Eof, "", 2, 0}}},
      {"$A:$c", {{T::Function, "A", 0, 2}, {T::Colon, ":", 2, 1}, {T::Function, "C", 3, 2}, {T::Eof, "", 5, 0}}},
      {"A$1", {{T::CellRef, "A1", 0, 3}, {T::Eof, "", 3, 0}}},
      {"1.5.2", {{T::Number, "1.5", 0, 3}, {T::Number, ".2", 3, 2}, {T::Eof, "", 5, 0}}},
      {"5.", {{T::Number, "5.", 0, 2}, {T::Eof, "", 2, 0}}},
      {"1e5", {{T::Number, "1", 0, 1}, {T::CellRef, "E5", 1, 2}, {T::Eof, "", 3, 0}}},
      {"{1,2;3}#",
       {{T::LBrace, "{", 0, 1}, {T::Number, "1", 1, 1}, {T::Comma, ",", 2, 1}, {T::Number, "2", 3, 1},
        {T::Semicolon, ";", 4, 1}, {T::Number, "3", 5, 1}, {T::RBrace, "}", 6, 1}, {T::Hash, "#", 7, 1},
        {T::Eof, "", 8, 0}}},
      {"\"é\"&A1", {{T::String, "é", 0, 3}, {T::Operator, "&", 3, 1}, {T::CellRef, "A1", 4, 2}, {T::Eof, "", 6, 0}}},
      {"\t1\n+\r2\f", {{T::Number, "1", 1, 1}, {T::Operator, "+", 3, 1}, {T::Number, "2", 5, 1}, {T::Eof, "", 7, 0}}},
      // A deleted reference reads as one error literal, so the rest survives.
      {"A1+#REF!+A2",
       {{T::CellRef, "A1", 0, 2}, {T::Operator, "+", 2, 1}, {T::ErrorRef, "#REF!", 3, 5}, {T::Operator, "+", 8, 1},
        {T::CellRef, "A2", 9, 2}, {T::Eof, "", 11, 0}}},
      {"#REF!#", {{T::ErrorRef, "#REF!", 0, 5}, {T::Hash, "#", 5, 1}, {T::Eof, "", 6, 0}}},
  };
  for (const Case& c : cases) expect_tokens(c.text, c.tokens);
}

// The position in a message counts characters: the underscore after "é"+ is reported at 4 although
// it is byte 5. An unterminated string is reported without a position.
TEST(Lexer, Messages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The position tells how far the reading got. In A$ the A is a token of its own and the sign at
  // 1 is left over, while A$1B is refused as a whole and reported at 0. In #ref! the # and ref are
  // read first, and the ! at 4 fails.
  const Case cases[] = {
      {"!=", "Unexpected character: ! at position 0"},
      {"$", "Unexpected character: $ at position 0"},
      {"1+$", "Unexpected character: $ at position 2"},
      {"$+", "Unexpected character: $ at position 0"},
      {"A$", "Unexpected character: $ at position 1"},
      {"$A1B", "Unexpected character: $ at position 0"},
      {"1+$AB_", "Unexpected character: $ at position 2"},
      {"A$1B", "Unexpected character: $ at position 0"},
      {".", "Unexpected character: . at position 0"},
      {"1 ?", "Unexpected character: ? at position 2"},
      {"\"abc", "Unterminated string"},
      {"'abc\"", "Unterminated string"},
      {"1+\u00a02", "Unexpected character: \u00a0 at position 2"},
      {"\u00e9", "Unexpected character: \u00e9 at position 0"},
      {"\"\u00e9\"+_", "Unexpected character: _ at position 4"},
      {"\v", "Unexpected character: \v at position 0"},
      {"#ref!", "Unexpected character: ! at position 4"},
      {"@x", "Unexpected character: @ at position 0"},
  };
  for (const Case& c : cases) {
    Lexer lexer(c.text);
    auto result = lexer.tokenize();
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
  }
}

TEST(Lexer, InvalidUtf8NeverCrashesAndCountsOneCharacterPerBadByte) {
  Lexer lexer(std::string("1+\xff\xfe", 4));
  auto result = lexer.tokenize();
  ASSERT_FALSE(result.has_value());
  // The two readable characters take positions 0 and 1, so the first bad byte is at 2, shown as
  // the replacement character U+FFFD.
  EXPECT_EQ(result.error(), "Unexpected character: \uFFFD at position 2");
  Lexer cut(std::string("\"\xe2\x82", 3));
  EXPECT_EQ(cut.tokenize().error(), "Unterminated string");
}

TEST(Lexer, RunsAgainFromTheStart) {
  Lexer lexer("A1 + 2");
  auto first = lexer.tokenize();
  auto second = lexer.tokenize();
  ASSERT_TRUE(first && second);
  // Equal only if tokenize() restarts at the first character; going on from the end would leave
  // the second run without A1, + and 2.
  EXPECT_EQ(*first, *second);
  auto partial = lexer.tokenize_partial();
  // A1, + and 2: the tolerant pass leaves out the Eof that tokenize() adds.
  EXPECT_EQ(partial.tokens.size(), 3u);
}

TEST(Lexer, PartialStopsAtTheUnreadableToken) {
  struct Case {
    std::string text;
    std::size_t tokens;
    std::optional<std::uint64_t> error;
  };
  // The error is where the unreadable token begins, not where the text runs out: in A1 + "abc two
  // tokens are kept and the open quote at 5 is reported. An unclosed bracket is no lexer error.
  const Case cases[] = {
      {"A1 + \"abc", 2, 5},
      {"SUM(A1", 3, {}},
      {"1 + $", 2, 4},
      {"", 0, {}},
      {"  ", 0, {}},
      {"1 @ 2", 1, 2},
  };
  for (const Case& c : cases) {
    Lexer lexer(c.text);
    PartialTokens p = lexer.tokenize_partial();
    EXPECT_EQ(p.tokens.size(), c.tokens) << c.text;
    EXPECT_EQ(p.error_position, c.error) << c.text;
    for (const Token& t : p.tokens) EXPECT_NE(t.token_type, TokenType::Eof);
  }
}

using C = TokenClass;

TEST(FormulaTokens, Spans) {
  struct Case {
    std::string text;
    std::vector<TokenSpan> spans;
  };
  // Spans are half-open and count from the start of the whole text, so the first begins at 1,
  // after the =. Neighbours decide the class: SUM is a Name until a bracket follows, and 1 : 3
  // becomes one Range with its blanks, while A:B1 mixes a column with a cell and stays three
  // spans. From the first unreadable token on, the rest is one Invalid span.
  const Case cases[] = {
      {"=SUM(A1:B2)", {{1, 4, C::Function}, {4, 5, C::Bracket}, {5, 10, C::Range}, {10, 11, C::Bracket}}},
      {"= 1 ", {{1, 2, C::Whitespace}, {2, 3, C::Number}, {3, 4, C::Whitespace}}},
      {"=A1 + @x", {{1, 3, C::CellRef}, {3, 4, C::Whitespace}, {4, 5, C::Operator}, {5, 6, C::Whitespace}, {6, 8, C::Invalid}}},
      {"A1+1", {}},
      {"", {}},
      {"=", {}},
      {"=SUM", {{1, 4, C::Name}}},
      {"=SUM(", {{1, 4, C::Function}, {4, 5, C::Bracket}}},
      {"=A1#", {{1, 3, C::CellRef}, {3, 4, C::Operator}}},
      {"=A:B1", {{1, 2, C::Name}, {2, 3, C::Operator}, {3, 5, C::CellRef}}},
      {"=1 : 3+A:C", {{1, 6, C::Range}, {6, 7, C::Operator}, {7, 10, C::Range}}},
      {"=\"x\",TRUE;{", {{1, 4, C::String}, {4, 5, C::Separator}, {5, 9, C::Boolean}, {9, 10, C::Separator}, {10, 11, C::Bracket}}},
      {"=\"é\"&'ab", {{1, 4, C::String}, {4, 5, C::Operator}, {5, 8, C::Invalid}}},
      {"=1 +  ", {{1, 2, C::Number}, {2, 3, C::Whitespace}, {3, 4, C::Operator}, {4, 6, C::Whitespace}}},
      {"=A1+#REF!", {{1, 3, C::CellRef}, {3, 4, C::Operator}, {4, 9, C::Invalid}}},
  };
  for (const Case& c : cases) {
    auto got = tokens::formula_tokens(c.text);
    ASSERT_EQ(got.size(), c.spans.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.spans[i]) << c.text << " #" << i;
  }
}

TEST(FormulaTokens, CoverEveryCharacterOnce) {
  const std::string texts[] = {"=SUM(A1:B2, 3) & \"x", "=  A1 :  B2 +", "=$a$1:$B$2*{1,2}", "=1+$", "=é"};
  for (const std::string& text : texts) {
    auto spans = tokens::formula_tokens(text);
    // The = at 0 belongs to no span, so the walk starts at 1, and each span must begin where the
    // one before ended, without gap or overlap.
    std::uint32_t at = 1;
    for (const TokenSpan& s : spans) {
      EXPECT_EQ(s.start, at) << text;
      EXPECT_LT(s.start, s.end) << text;
      at = s.end;
    }
    // The size is taken after decoding because spans count characters: =é is three bytes but must
    // end at 2.
    EXPECT_EQ(at, lexer::decode_utf8(text).size()) << text;
  }
}

}  // namespace
}  // namespace korel_core
