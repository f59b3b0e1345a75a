// Completion and parameter help. Both read the text from after the "=" up to
// the caret with the lexer, so the word and the open calls are exactly what
// the formula reader will see. The caret is a byte offset while lexer
// positions count characters; the start of the word is mapped back to bytes
// with the same one-character-per-bad-byte reading of UTF-8 as the lexer.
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

}  // namespace

CompletionList complete_with_registry(const Registry& registry, std::string_view formula,
                                      std::uint64_t cursor, std::span<const std::string> names) {
  return complete_inner(formula, cursor, names, &registry);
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

  std::uint64_t start = c;
  std::string prefix;
  if (tokens->size() >= 2) {
    const Token& last = (*tokens)[tokens->size() - 2];
    switch (last.token_type) {
      case TokenType::Function:
      case TokenType::CellRef:
        if (last.position + last.length != body_chars) return nothing;
        start = 1 + byte_offset_of(*body, last.position);
        prefix = text::ascii_upper(formula.substr(start, c - start));
        break;
      case TokenType::Operator:
      case TokenType::LParen:
      case TokenType::LBrace:
      case TokenType::Comma:
      case TokenType::Semicolon:
        break;
      default:
        return nothing;
    }
  }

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

std::optional<SignatureHelp> signature_help(std::string_view formula, std::uint64_t cursor) {
  auto call = innermost_call_at_cursor(formula, cursor);
  if (!call) return std::nullopt;
  auto row = builtins::lookup_builtin(call->name);
  if (!row) return std::nullopt;
  SignatureHelp h = function_info(BUILTIN_FUNCTIONS[*row]);
  h.active_param = call->arg_index;
  return h;
}

}  // namespace korel_core::complete
