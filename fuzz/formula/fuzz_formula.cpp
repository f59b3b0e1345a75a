// Formula text from outside: the strict and tolerant lexers, the parser, the
// highlighting spans, reference listing and call help must take any bytes
// without crashing, the tolerant lexer must agree with the strict one on
// a text the strict one accepts, and the readings from the text's marks
// (the editor's) must equal those from the whole text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "korel_core/complete.hpp"
#include "korel_core/lexer.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/refs.hpp"
#include "korel_core/tokens.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string formula = "=" + text;
  korel_core::Lexer lexer(text);
  auto strict = lexer.tokenize();
  auto partial = korel_core::Lexer(text).tokenize_partial();
  if (strict) {
    // Without an error the tolerant pass reads the same tokens, less the Eof.
    if (partial.error_position || partial.tokens.size() + 1 != strict->size()) std::abort();
    for (std::size_t i = 0; i < partial.tokens.size(); ++i)
      if (!(partial.tokens[i] == (*strict)[i])) std::abort();
  }
  (void)korel_core::Parser::parse(formula);
  (void)korel_core::tokens::formula_tokens(formula);
  for (const auto& ref : korel_core::refs::extract_refs(formula))
    if (ref.start > ref.end || ref.end > lexer.chars().size() + 1) std::abort();
  (void)korel_core::complete::signature_help(formula, formula.size());
  (void)korel_core::complete::innermost_call_at_cursor(formula, formula.size() / 2);

  const auto marks = korel_core::lexer::mark_formula(formula);
  if (!marks) std::abort();
  std::vector<korel_core::TokenSpan> spans;
  korel_core::tokens::SpanReader reader(formula, *marks);
  while (auto span = reader.next()) spans.push_back(*span);
  if (spans != korel_core::tokens::formula_tokens(formula)) std::abort();
  if (korel_core::refs::extract_refs(formula, *marks) != korel_core::refs::extract_refs(formula))
    std::abort();
  for (std::uint64_t caret : {formula.size(), formula.size() / 2, formula.size() / 3}) {
    if (korel_core::complete::complete_inner(formula, *marks, caret, {}, nullptr) !=
        korel_core::complete::complete_inner(formula, caret, {}, nullptr))
      std::abort();
    if (korel_core::complete::signature_help(formula, *marks, caret) !=
        korel_core::complete::signature_help(formula, caret))
      std::abort();
  }
  return 0;
}
