// Completion and parameter help while a formula is typed: the candidates for
// the word before the caret (built-in functions, the registry's custom
// functions, named definitions) and the description of the innermost
// built-in call around the caret. Pure functions of their arguments.
//
// Units: the caret and the stretch of a CompletionList are byte offsets into
// the text, as the editor keeps them; lexer positions (characters) are mapped
// to bytes here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korel_core {

class Registry;
struct MarkedFormula;
struct BuiltinFunction;
struct BuiltinParam;

enum class CompletionKind : std::uint8_t {
  Function = 0,    ///< a built-in or custom function
  NamedRange = 1,  ///< a named definition
};

/// One candidate.
struct CompletionItem {
  std::string label;        ///< the name shown in the list
  std::string insert_text;  ///< replaces the stretch [start, end)
  std::string detail;       ///< call form ("ROUND(value, decimals?)") or "Named range"
  std::optional<std::string> documentation;  ///< description and examples of a built-in
  CompletionKind kind = CompletionKind::Function;
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

/// The candidates, sorted by label, and the byte stretch they replace.
struct CompletionList {
  std::vector<CompletionItem> items;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const CompletionList&, const CompletionList&) = default;
};

struct ParamInfo {
  std::string name;
  std::string description;
  bool optional = false;
  friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
};

struct ExampleInfo {
  std::string formula;
  std::string result;
  friend bool operator==(const ExampleInfo&, const ExampleInfo&) = default;
};

/// The help for one built-in function call.
struct SignatureHelp {
  std::string name;
  std::vector<std::string> aliases;
  std::string category;  ///< "Math", "Statistical", "Logical", "Text" or "Array"
  std::vector<ParamInfo> params;
  std::string description;
  std::vector<ExampleInfo> examples;
  std::optional<ParamInfo> variadic;  ///< the repeating parameter, if any
  /// 0-based argument under the caret; at or beyond params.size() it is the
  /// repeating parameter's.
  std::uint64_t active_param = 0;
  friend bool operator==(const SignatureHelp&, const SignatureHelp&) = default;
};

/// The innermost call around the caret: its upper-case name and argument index.
struct CallAtCursor {
  std::string name;
  std::uint64_t arg_index = 0;
  friend bool operator==(const CallAtCursor&, const CallAtCursor&) = default;
};

namespace complete {

/// complete_inner with the registry's custom functions offered.
CompletionList complete_with_registry(const Registry& registry, std::string_view formula,
                                      std::uint64_t cursor, std::span<const std::string> names);

/// Candidates for the word before `cursor` (a byte offset; past the end counts
/// as the end). Without a registry (nullptr) no custom functions are offered.
CompletionList complete_inner(std::string_view formula, std::uint64_t cursor,
                              std::span<const std::string> names, const Registry* registry);

/// Help for the innermost built-in call around `cursor`; none for custom
/// functions, plain parentheses and outside any call.
std::optional<SignatureHelp> signature_help(std::string_view formula, std::uint64_t cursor);

/// The innermost open call before `cursor`; none inside a plain parenthesis.
std::optional<CallAtCursor> innermost_call_at_cursor(std::string_view formula,
                                                     std::uint64_t cursor);

/// The same answers for a text already read by lexer::mark_formula (`marks`
/// must be of `formula`), reading only around the caret: the mark it stands
/// in or after, the text from there to the caret, and the innermost open
/// parenthesis. For the editor, which asks at every key.
CompletionList complete_with_registry(const Registry& registry, std::string_view formula,
                                      const MarkedFormula& marks, std::uint64_t cursor,
                                      std::span<const std::string> names);
CompletionList complete_inner(std::string_view formula, const MarkedFormula& marks,
                              std::uint64_t cursor, std::span<const std::string> names,
                              const Registry* registry);
std::optional<SignatureHelp> signature_help(std::string_view formula, const MarkedFormula& marks,
                                            std::uint64_t cursor);
std::optional<CallAtCursor> innermost_call_at_cursor(std::string_view formula,
                                                     const MarkedFormula& marks,
                                                     std::uint64_t cursor);

/// A copy of one table row, active_param left 0 for the caller.
SignatureHelp function_info(const BuiltinFunction& row);

ParamInfo param_info(const BuiltinParam& param);

}  // namespace complete
}  // namespace korel_core
