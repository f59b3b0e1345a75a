// Completion and parameter help. Both read the text from after the "=" up to
// the caret with the lexer, so the word and the open calls are exactly what
// the formula reader will see. The caret is a byte offset while lexer
// positions count characters; the start of the word is mapped back to bytes
// with the same one-character-per-bad-byte reading of UTF-8 as the lexer.
// The editor asks at every key: its forms take the marks of the whole text,
// read once per change, and lex again only the stretch the caret cuts, so a
// key costs what the caret's surroundings cost, not the text's length.
#include "korel_core/complete.hpp"

#include <algorithm>

#include "korel_core/builtins.hpp"
#include "korel_core/custom.hpp"
#include "korel_core/functions.hpp"
#include "korel_core/lexer.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace korel_core::complete {

namespace {

/// Byte offset of character position `chars` in `s` (its size when past the end).
std::size_t byte_offset_of(std::string_view s, std::uint64_t chars) {
  std::size_t p = 0;
  for (std::uint64_t k = 0; k < chars && p < s.size(); ++k) p += text::char_length_per_byte(s, p);
  return p;
}

bool matches(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix);
}

/// The text after "=" up to the caret (already limited to the text), or none
/// when the text is no formula.
std::optional<std::string_view> body_before(std::string_view formula, std::uint64_t c) {
  if (formula.empty() || formula.front() != '=') return std::nullopt;
  if (c == 0) return std::string_view{};
  return formula.substr(1, c - 1);
}

/// "ROUND(value, decimals?)", "SUM(value, ...)".
std::string builtin_detail(const BuiltinFunction& row) {
  std::string d(row.name);
  d += '(';
  bool first = true;
  auto sep = [&] {
    if (!first) d += ", ";
    first = false;
  };
  for (const auto& p : row.params) {
    sep();
    d += p.name;
    if (p.optional) d += '?';
  }
  if (row.repeating) {
    sep();
    d += row.repeating->name;
    d += ", ...";
  }
  d += ')';
  return d;
}

/// The description, then one indented "formula → result" line per example.
std::string builtin_documentation(const BuiltinFunction& row) {
  std::string doc(row.description);
  if (!row.examples.empty()) {
    doc += "\n\nExamples:";
    for (const auto& e : row.examples) {
      doc += "\n  ";
      doc += e.formula;
      doc += " \u2192 ";
      doc += e.result;
    }
  }
  return doc;
}

/// The last token read before the caret: its kind, the byte where it begins
/// and whether it ends at the caret.
struct LastToken {
  TokenType token_type;
  std::uint64_t start;
  bool ends_at_caret;
};

/// The tokens the lexer reads from after "=" up to the caret c, from the
/// marks of the whole text: those that end by c read the same, and the rest
/// (white space and the part of a token that c cuts, or the text from where
/// the whole text failed) is read again. None when that reading fails, as
/// the reading of the whole stretch would. Whatever the rest holds, it never
/// reads as "(", ")" or ",": those are whole marks or a string's inside.
struct Prefix {
  std::size_t marks = 0;    ///< the marks that end by c
  std::uint64_t tail = 0;   ///< the byte where the rest begins
  std::vector<Token> rest;  ///< its tokens, without the Eof
};

std::optional<Prefix> prefix_at(std::string_view formula, const MarkedFormula& m, std::uint64_t c) {
  Prefix p;
  p.marks = static_cast<std::size_t>(
      std::partition_point(m.tokens.begin(), m.tokens.end(),
                           [c](const TokenMark& t) { return t.end <= c; }) -
      m.tokens.begin());
  p.tail = p.marks > 0 ? m.tokens[p.marks - 1].end : std::min<std::uint64_t>(1, c);
  const std::string_view rest = formula.substr(p.tail, c - p.tail);
  if (rest.empty()) return p;
  auto tokens = lexer::tokenize(rest);
  if (!tokens) return std::nullopt;
  tokens->pop_back();
  p.rest = std::move(*tokens);
  return p;
}

std::optional<LastToken> last_token(std::string_view formula, const MarkedFormula& m,
                                    const Prefix& p, std::uint64_t c) {
  if (!p.rest.empty()) {
    const Token& t = p.rest.back();
    const std::string_view rest = formula.substr(p.tail, c - p.tail);
    return LastToken{t.token_type, p.tail + byte_offset_of(rest, t.position),
                     byte_offset_of(rest, t.position + t.length) == rest.size()};
  }
  if (p.marks == 0) return std::nullopt;
  const TokenMark& t = m.tokens[p.marks - 1];
  return LastToken{t.token_type, t.start, t.end == c};
}

/// The word before the caret from the last token: its start and its upper-case
/// text, or none when no candidates are offered there.
std::optional<std::pair<std::uint64_t, std::string>> word_from(std::string_view formula,
                                                               std::optional<LastToken> last,
                                                               std::uint64_t c) {
  if (!last) return std::pair{c, std::string()};
  switch (last->token_type) {
    case TokenType::Function:
    case TokenType::CellRef:
      if (!last->ends_at_caret) return std::nullopt;
      return std::pair{last->start,
                       text::ascii_upper(formula.substr(last->start, c - last->start))};
    case TokenType::Operator:
    case TokenType::LParen:
    case TokenType::LBrace:
    case TokenType::Comma:
    case TokenType::Semicolon:
      return std::pair{c, std::string()};
    default:
      return std::nullopt;
  }
}

CompletionList candidates(const std::string& prefix, std::uint64_t start, std::uint64_t c,
                          std::span<const std::string> names, const Registry* registry);

}  // namespace

CompletionList complete_with_registry(const Registry& registry, std::string_view formula,
                                      std::uint64_t cursor, std::span<const std::string> names) {
  return complete_inner(formula, cursor, names, &registry);
}

CompletionList complete_with_registry(const Registry& registry, std::string_view formula,
                                      const MarkedFormula& marks, std::uint64_t cursor,
                                      std::span<const std::string> names) {
  return complete_inner(formula, marks, cursor, names, &registry);
}

CompletionList complete_inner(std::string_view formula, std::uint64_t cursor,
                              std::span<const std::string> names, const Registry* registry) {
  const std::uint64_t c = std::min<std::uint64_t>(cursor, formula.size());
  auto body = body_before(formula, c);
  if (!body) return CompletionList{{}, cursor, cursor};
  const CompletionList nothing{{}, c, c};

  Lexer lexer(*body);
  auto tokens = lexer.tokenize();
  if (!tokens) return nothing;
  const std::uint64_t body_chars = lexer.chars().size();

  std::optional<LastToken> last;
  if (tokens->size() >= 2) {
    const Token& t = (*tokens)[tokens->size() - 2];
    last = LastToken{t.token_type, 1 + byte_offset_of(*body, t.position),
                     t.position + t.length == body_chars};
  }
  auto word = word_from(formula, last, c);
  if (!word) return nothing;
  return candidates(word->second, word->first, c, names, registry);
}

CompletionList complete_inner(std::string_view formula, const MarkedFormula& marks,
                              std::uint64_t cursor, std::span<const std::string> names,
                              const Registry* registry) {
  const std::uint64_t c = std::min<std::uint64_t>(cursor, formula.size());
  if (!body_before(formula, c)) return CompletionList{{}, cursor, cursor};
  const CompletionList nothing{{}, c, c};
  auto prefix = prefix_at(formula, marks, c);
  if (!prefix) return nothing;
  auto word = word_from(formula, last_token(formula, marks, *prefix, c), c);
  if (!word) return nothing;
  return candidates(word->second, word->first, c, names, registry);
}

namespace {

CompletionList candidates(const std::string& prefix, std::uint64_t start, std::uint64_t c,
                          std::span<const std::string> names, const Registry* registry) {
  std::vector<CompletionItem> items;
  for (const auto& row : BUILTIN_FUNCTIONS) {
    if (!matches(row.name, prefix)) continue;
    items.push_back(CompletionItem{std::string(row.name), std::string(row.name) + "(",
                                   builtin_detail(row), builtin_documentation(row),
                                   CompletionKind::Function});
  }
  if (registry != nullptr) {
    for (const auto& f : registry->functions()) {
      std::string name(f->name());
      if (!matches(name, prefix)) continue;
      items.push_back(CompletionItem{name, name + "(", name + "(args, ...)", std::nullopt,
                                     CompletionKind::Function});
    }
  }
  for (const auto& n : names) {
    std::string upper = text::ascii_upper(n);
    if (!matches(upper, prefix)) continue;
    items.push_back(
        CompletionItem{upper, upper, "Named range", std::nullopt, CompletionKind::NamedRange});
  }
  // Byte order: std::string compares its chars as unsigned.
  std::stable_sort(
      items.begin(), items.end(),
      [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
  return CompletionList{std::move(items), start, c};
}

}  // namespace

std::optional<CallAtCursor> innermost_call_at_cursor(std::string_view formula,
                                                     std::uint64_t cursor) {
  auto body = body_before(formula, std::min<std::uint64_t>(cursor, formula.size()));
  if (!body) return std::nullopt;
  auto tokens = Lexer(*body).tokenize();
  if (!tokens) return std::nullopt;

  struct Open {
    std::optional<std::string> name;
    std::uint64_t commas = 0;
  };
  std::vector<Open> stack;
  const auto& toks = *tokens;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.token_type == TokenType::Eof) break;
    if (t.token_type == TokenType::Function && i + 1 < toks.size() &&
        toks[i + 1].token_type == TokenType::LParen) {
      stack.push_back(Open{text::ascii_upper(t.text), 0});
      ++i;
    } else if (t.token_type == TokenType::LParen) {
      stack.push_back(Open{});
    } else if (t.token_type == TokenType::RParen) {
      if (!stack.empty()) stack.pop_back();
    } else if (t.token_type == TokenType::Comma) {
      if (!stack.empty()) ++stack.back().commas;
    }
  }
  if (stack.empty() || !stack.back().name) return std::nullopt;
  return CallAtCursor{*stack.back().name, stack.back().commas};
}

std::optional<CallAtCursor> innermost_call_at_cursor(std::string_view formula,
                                                     const MarkedFormula& marks,
                                                     std::uint64_t cursor) {
  const std::uint64_t c = std::min<std::uint64_t>(cursor, formula.size());
  if (!body_before(formula, c)) return std::nullopt;
  auto prefix = prefix_at(formula, marks, c);
  if (!prefix) return std::nullopt;
  // The state after the last parenthesis or comma before the caret.
  const auto step =
      std::partition_point(marks.parens.begin(), marks.parens.end(),
                           [&](const ParenStep& s) { return s.token < prefix->marks; });
  if (step == marks.parens.begin()) return std::nullopt;
  const ParenStep& at = *std::prev(step);
  // A "(" right after a function token opens that function's call.
  if (at.open == ParenStep::kNoParen || at.open == 0) return std::nullopt;
  const TokenMark& name = marks.tokens[at.open - 1];
  if (name.token_type != TokenType::Function) return std::nullopt;
  std::string upper;
  for (char ch : formula.substr(name.start, name.end - name.start)) {
    if (ch != '$') upper += text::ascii_upper(ch);
  }
  return CallAtCursor{std::move(upper), at.commas};
}

ParamInfo param_info(const BuiltinParam& param) {
  return ParamInfo{std::string(param.name), std::string(param.description), param.optional};
}

SignatureHelp function_info(const BuiltinFunction& row) {
  SignatureHelp h;
  h.name = std::string(row.name);
  for (auto a : row.aliases) h.aliases.emplace_back(a);
  h.category = std::string(category_name(row.category));
  for (const auto& p : row.params) h.params.push_back(param_info(p));
  h.description = std::string(row.description);
  for (const auto& e : row.examples) {
    h.examples.push_back(ExampleInfo{std::string(e.formula), std::string(e.result)});
  }
  if (row.repeating) h.variadic = param_info(*row.repeating);
  return h;
}

namespace {

std::optional<SignatureHelp> help_for(const std::optional<CallAtCursor>& call) {
  if (!call) return std::nullopt;
  auto row = builtins::lookup_builtin(call->name);
  if (!row) return std::nullopt;
  SignatureHelp h = function_info(BUILTIN_FUNCTIONS[*row]);
  h.active_param = call->arg_index;
  return h;
}

}  // namespace

std::optional<SignatureHelp> signature_help(std::string_view formula, std::uint64_t cursor) {
  return help_for(innermost_call_at_cursor(formula, cursor));
}

std::optional<SignatureHelp> signature_help(std::string_view formula, const MarkedFormula& marks,
                                            std::uint64_t cursor) {
  return help_for(innermost_call_at_cursor(formula, marks, cursor));
}

}  // namespace korel_core::complete
