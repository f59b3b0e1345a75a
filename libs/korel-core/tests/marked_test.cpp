// The marks of a formula (lexer::mark_formula) against the whole-text
// readings they replace on the editor's hot path: the tolerant pass, the
// highlighting spans, the reference list, and completion and parameter help
// at every caret, over random formulas built from the pieces where the
// readings turn (strings cut by the caret, a token the caret cuts, text the
// lexer rejects before or after the caret, non-ASCII and invalid bytes).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korel_core/complete.hpp"
#include "korel_core/custom.hpp"
#include "korel_core/lexer.hpp"
#include "korel_core/refs.hpp"
#include "korel_core/tokens.hpp"
#include "text/utf8.hpp"

namespace korel_core {
namespace {

class NamedFn : public CustomFunction {
 public:
  explicit NamedFn(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::expected<CellValue, FormulaError> call(const std::vector<CellValue>&) const override {
    return CellValue::empty();
  }

 private:
  std::string name_;
};

const std::vector<std::string_view> kPieces = {
    "SUM", "sum",  "ROUND", "IF", "MEAN", "HYPERLINK", "SU",     "T",  "A1",  "$b$2", "A$1B",
    "$A",  "x_1",  "TRUE",  "1",  "2.5",  ".5",        "$3",     "(",  "(",   ")",    ",",
    ",",   ";",    "{",     "}",  ":",    "#",         "#REF!",  "+",  "<",   "<=",   ">",
    "=",   "&",    " ",     " ",  "  ",   "\t",        "\"ab\"", "\"", "'c'", "'",    "\"é,(\"",
    "é",   "\xff", "@",     "$",  "A:B",  "1:3",       "B2#"};

/// `=` and up to 14 pieces, now and then without the `=`.
std::string random_formula(std::mt19937& rng) {
  std::string text = rng() % 16 == 0 ? "" : "=";
  const std::size_t n = rng() % 15;
  for (std::size_t i = 0; i < n; ++i) text += kPieces[rng() % kPieces.size()];
  return text;
}

std::vector<std::string> sample_formulas() {
  std::vector<std::string> out = {"",
                                  "=",
                                  "=SUM(",
                                  "=SUM(1,\"a(b\",",
                                  "=IF((1+2),",
                                  "=A1 : B2",
                                  "=ROUND(1, 2)",
                                  "=\"é\"&'ab",
                                  "=SUM(A1:B2, 3) & \"x",
                                  "=$A1B+SUM(",
                                  "=MEAN(1,",
                                  "=1+@,SUM("};
  std::mt19937 rng(20261216);
  for (int i = 0; i < 4000; ++i) out.push_back(random_formula(rng));
  return out;
}

TEST(MarkedFormula, ReadsAsTheTolerantPass) {
  for (const std::string& f : sample_formulas()) {
    auto marks = lexer::mark_formula(f);
    ASSERT_EQ(marks.has_value(), f.starts_with("=")) << f;
    if (!marks) continue;
    Lexer lexer(std::string_view(f).substr(1));
    const PartialTokens partial = lexer.tokenize_partial();
    ASSERT_EQ(marks->tokens.size(), partial.tokens.size()) << f;
    // The character after "=" that each byte of the whole text belongs to.
    std::vector<std::uint64_t> chars(f.size() + 1, 0);
    std::uint64_t c = 0;
    for (std::size_t b = 1; b < f.size(); ++c) {
      const std::size_t next = b + text::char_length_per_byte(f, b);
      for (; b < next; ++b) chars[b] = c;
    }
    chars[f.size()] = c;
    for (std::size_t i = 0; i < partial.tokens.size(); ++i) {
      const Token& t = partial.tokens[i];
      const TokenMark& m = marks->tokens[i];
      EXPECT_EQ(m.token_type, t.token_type) << f << " #" << i;
      EXPECT_EQ(chars[m.start], t.position) << f << " #" << i;
      EXPECT_EQ(chars[m.end], t.position + t.length) << f << " #" << i;
    }
    ASSERT_EQ(marks->error.has_value(), partial.error_position.has_value()) << f;
    if (marks->error) {
      EXPECT_EQ(chars[*marks->error], *partial.error_position) << f;
    }
  }
}

TEST(MarkedFormula, SpansAndReferencesAsFromTheText) {
  for (const std::string& f : sample_formulas()) {
    auto marks = lexer::mark_formula(f);
    if (!marks) continue;
    std::vector<TokenSpan> spans;
    tokens::SpanReader reader(f, *marks);
    while (auto s = reader.next()) spans.push_back(*s);
    EXPECT_EQ(spans, tokens::formula_tokens(f)) << f;
    EXPECT_EQ(refs::extract_refs(f, *marks), refs::extract_refs(f)) << f;
  }
}

TEST(MarkedFormula, CompletionAndHelpAtEveryCaretAsFromTheText) {
  Registry registry;
  for (std::string name : {"SUMX", "sumlower", "HYPERLINK"}) {
    ASSERT_TRUE(registry.register_function(std::make_shared<NamedFn>(name)).has_value());
  }
  const std::vector<std::string> names = {"Total", "TAX"};
  for (const std::string& f : sample_formulas()) {
    auto marks = lexer::mark_formula(f);
    if (!marks) continue;
    // Every byte offset, inside characters too, and past the end.
    for (std::uint64_t c = 0; c <= f.size() + 2; ++c) {
      EXPECT_EQ(complete::complete_with_registry(registry, f, *marks, c, names),
                complete::complete_with_registry(registry, f, c, names))
          << f << " at " << c;
      EXPECT_EQ(complete::complete_inner(f, *marks, c, {}, nullptr),
                complete::complete_inner(f, c, {}, nullptr))
          << f << " at " << c;
      EXPECT_EQ(complete::innermost_call_at_cursor(f, *marks, c),
                complete::innermost_call_at_cursor(f, c))
          << f << " at " << c;
      EXPECT_EQ(complete::signature_help(f, *marks, c), complete::signature_help(f, c))
          << f << " at " << c;
    }
  }
}

TEST(MarkedFormula, NoneForTextThatIsNoFormula) {
  for (std::string_view text : {"", "SUM(", " =1"}) {
    EXPECT_FALSE(lexer::mark_formula(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace korel_core
