// The rows of the built-in function table and the lookup over their names.
// Each row is written once, its lists held by value in a row type of its own
// so that their lengths come from the braces; the table is a view of each
// row. Every call a formula makes is looked up by name, so the lookup scans a
// flat list of the names and aliases drawn from the table, a few contiguous
// bytes per name.
#include "korel_core/builtins.hpp"

#include <array>
#include <tuple>

#include "korel_core/functions.hpp"

namespace korel_core {

namespace {

/// How a row's implementation is called: the two halves always agree.
struct Call {
  EvalKind eval;
  // Travels beside eval but is stored apart from it: view() hands the two to BuiltinFunction as
  // separate members. Building them through the three helpers below is what keeps a row from
  // pairing a scalar implementation with the array dispatch.
  DispatchKind dispatch;
};

/// Over the list of every value of every argument.
constexpr Call aggregate(ScalarImpl f) {
  // Aggregate and elementwise rows both wrap a ScalarImpl, so the type of f cannot tell them
  // apart. Picking the wrong helper for a row still compiles and changes how its arguments are fed
  // to f.
  return {EvalKind::scalar(f), DispatchKind::Aggregate};
}
/// Element by element over the first argument, the others taken as scalars.
constexpr Call elementwise(ScalarImpl f) {
  return {EvalKind::scalar(f), DispatchKind::Elementwise};
}
/// Over the argument arrays whole.
constexpr Call array_returning(ArrayImpl f) {
  return {EvalKind::array(f), DispatchKind::ArrayReturning};
}

// A row's lists, their lengths deduced from what is written.
template <typename... Names>
constexpr std::array<std::string_view, sizeof...(Names)> aliases(Names... names) {
  // The array length is the number of arguments, so aliases("MEAN", "AVG") gives an array of two.
  // The views point at the string literals themselves, which last as long as the program.
  return {names...};
}

// Taking the list as a reference to an array lets N be deduced from the braces: the two entries
// written for ROUND give N = 2. N cannot be zero here, so a row without parameters leaves the
// field out instead of passing empty braces.
template <std::size_t N>
constexpr std::array<BuiltinParam, N> params(const BuiltinParam (&list)[N]) {
  // Copies the entries out, because the braced list is a temporary that is gone once the row has
  // been initialised.
  return std::to_array(list);
}

// Deduces its length as params does. The outer braces are the list and each inner pair is one
// formula with its result, so a single example still needs both levels.
template <std::size_t N>
constexpr std::array<BuiltinExample, N> examples(const BuiltinExample (&list)[N]) {
  return std::to_array(list);
}

/// A row as written; a list left out is empty.
template <std::size_t Aliases = 0, std::size_t Params = 0, std::size_t Examples = 0>
struct Row {
  // The rows use designated initializers, which must follow the declaration order of these fields;
  // moving a field here means moving it in the rows that name it.
  std::string_view name;
  // The length is part of the row's type: AVERAGE has Aliases = 2, while a row that omits the
  // field falls back to the default of 0.
  std::array<std::string_view, Aliases> aliases{};
  Call call;
  // Describes an argument that may be given again and again, as in SUM(value, ...). The rows below
  // set either this or params; completion would print params first and this one last if a row had
  // both.
  std::optional<BuiltinParam> repeating{};
  std::array<BuiltinParam, Params> params{};
  std::string_view description;
  std::array<BuiltinExample, Examples> examples{};
  FunctionCategory category;

  // Brings rows of different types to the one type the table needs. The lists in the result refer
  // to this row's own arrays, so the row must outlive the view; calling this on a temporary row
  // would leave them dangling.
  constexpr BuiltinFunction view() const {
    // Positional initialisation: the order here has to match the member order of BuiltinFunction,
    // not that of Row.
    return BuiltinFunction{call.eval,   repeating, name,          aliases, params,
                           description, examples,  call.dispatch, category};
  }
};

// A tuple rather than an array, since rows with different list lengths are different types. The
// position of a row is the index lookup_builtin returns, SUM being 0 and AVERAGE 1. The rows need
// static storage because kFunctions refers to their lists.
constexpr std::tuple kRows{
    Row{.name = "SUM",
        .call = aggregate(functions::fn_sum),
        .repeating = BuiltinParam{"value", "A number, cell reference, or range to add."},
        .description = "Returns the sum of a series of numbers and/or cells.",
        .examples = examples({{"=SUM(1, 2, 3)", "6"}, {"=SUM(A1:A10)", "(sum of A1 through A10)"}}),
        .category = FunctionCategory::Math},
    Row{.name = "AVERAGE",
        .aliases = aliases("MEAN", "AVG"),
        .call = aggregate(functions::fn_average),
        .repeating = BuiltinParam{"value", "A number, cell reference, or range to average."},
        .description = "Returns the arithmetic mean of the supplied numbers.",
        .examples =
            examples({{"=AVERAGE(2, 4, 6)", "4"}, {"=AVERAGE(A1:A10)", "(mean of A1:A10)"}}),
        .category = FunctionCategory::Statistical},
    Row{.name = "MIN",
        .call = aggregate(functions::fn_min),
        .repeating = BuiltinParam{"value", "A number, cell reference, or range."},
        .description = "Returns the smallest of the supplied numbers.",
        .examples = examples({{"=MIN(3, 1, 5)", "1"}}),
        .category = FunctionCategory::Statistical},
    Row{.name = "MAX",
        .call = aggregate(functions::fn_max),
        .repeating = BuiltinParam{"value", "A number, cell reference, or range."},
        .description = "Returns the largest of the supplied numbers.",
        .examples = examples({{"=MAX(3, 1, 5)", "5"}}),
        .category = FunctionCategory::Statistical},
    Row{.name = "COUNT",
        .call = aggregate(functions::fn_count),
        .repeating =
            BuiltinParam{"value", "A value, cell, or range. Non-numeric values are ignored."},
        .description = "Counts how many of the supplied values are numeric.",
        .examples = examples({{"=COUNT(1, \"x\", 2)", "2"}}),
        .category = FunctionCategory::Statistical},
    Row{.name = "ABS",
        .call = elementwise(functions::fn_abs),
        .params = params({{"value", "The number to take the absolute value of."}}),
        .description = "Returns the absolute value of a number. Elementwise over arrays.",
        .examples = examples({{"=ABS(-5)", "5"}}),
        .category = FunctionCategory::Math},
    Row{.name = "ROUND",
        .call = elementwise(functions::fn_round),
        .params = params({{"value", "The number to round."},
                          {"decimals", "Number of decimal places (default 0).", true}}),
        .description = "Rounds a number to a fixed number of decimal places. Elementwise.",
        .examples = examples({{"=ROUND(3.456, 2)", "3.46"}, {"=ROUND(3.456)", "3"}}),
        .category = FunctionCategory::Math},
    Row{.name = "IF",
        .call = array_returning(functions::fn_if_array),
        .params =
            params({{"condition", "Truthy: nonzero number or non-empty string. May be an array."},
                    {"then_value", "Returned when the condition is truthy.", true},
                    {"else_value", "Returned when the condition is falsy.", true}}),
        .description =
            "Returns one of two values depending on a condition. Broadcasts across arrays.",
        .examples = examples({{"=IF(A1>0, \"yes\", \"no\")", "\"yes\" or \"no\""}}),
        .category = FunctionCategory::Logical},
    Row{.name = "CONCAT",
        .call = aggregate(functions::fn_concat),
        .repeating = BuiltinParam{"value", "A value to convert to text and concatenate."},
        .description = "Concatenates all arguments into a single string.",
        .examples = examples({{"=CONCAT(\"hello\", \" \", \"world\")", "\"hello world\""}}),
        .category = FunctionCategory::Text},
    Row{.name = "LEN",
        .call = elementwise(functions::fn_len),
        .params = params({{"text", "The string to measure."}}),
        .description = "Returns the number of characters in a string. Elementwise.",
        .examples = examples({{"=LEN(\"hello\")", "5"}}),
        .category = FunctionCategory::Text},
    Row{.name = "UPPER",
        .call = elementwise(functions::fn_upper),
        .params = params({{"text", "The string to convert."}}),
        .description = "Converts a string to upper case. Elementwise.",
        .examples = examples({{"=UPPER(\"hello\")", "\"HELLO\""}}),
        .category = FunctionCategory::Text},
    Row{.name = "LOWER",
        .call = elementwise(functions::fn_lower),
        .params = params({{"text", "The string to convert."}}),
        .description = "Converts a string to lower case. Elementwise.",
        .examples = examples({{"=LOWER(\"HELLO\")", "\"hello\""}}),
        .category = FunctionCategory::Text},
    Row{.name = "SEQUENCE",
        .call = array_returning(functions::fn_sequence),
        .params = params({{"rows", "Number of rows to generate."},
                          {"cols", "Number of columns (default 1).", true},
                          {"start", "Starting value (default 1).", true},
                          {"step", "Increment (default 1).", true}}),
        .description = "Generates a rows\u00d7cols array of sequential numbers.",
        .examples = examples({{"=SEQUENCE(5)", "{1; 2; 3; 4; 5}"},
                              {"=SEQUENCE(2, 3)", "{1, 2, 3; 4, 5, 6}"},
                              {"=SEQUENCE(3, 1, 10, 2)", "{10; 12; 14}"}}),
        .category = FunctionCategory::Array},
    Row{.name = "TRANSPOSE",
        .call = array_returning(functions::fn_transpose),
        .params = params({{"array", "Array to transpose."}}),
        .description = "Swaps the rows and columns of an array.",
        .examples = examples({{"=TRANSPOSE(A1:C1)", "(column of 3 values)"}}),
        .category = FunctionCategory::Array},
    Row{.name = "FILTER",
        .call = array_returning(functions::fn_filter),
        .params = params({{"array", "Array to filter."},
                          {"condition",
                           "Same-shape boolean array. Rows (or cells) where condition is "
                           "truthy survive."}}),
        .description =
            "Returns the rows of `array` where the matching element of `condition` is truthy.",
        .examples = examples({{"=FILTER(A1:A5, A1:A5>2)", "(values greater than 2)"}}),
        .category = FunctionCategory::Array},
    Row{.name = "SORT",
        .call = array_returning(functions::fn_sort),
        .params = params(
            {{"array", "Array to sort."},
             {"sort_col", "1-based column index to sort by (default 1).", true},
             {"ascending", "TRUE (nonzero) for ascending (default), FALSE (zero) for descending.",
              true}}),
        .description = "Returns the array sorted by the given column.",
        .examples = examples({{"=SORT(A1:A5)", "(sorted ascending)"},
                              {"=SORT(A1:B5, 2, 0)", "(sort by col 2 descending)"}}),
        .category = FunctionCategory::Array},
    Row{.name = "UNIQUE",
        .call = array_returning(functions::fn_unique),
        .params = params(
            {{"array", "Array whose unique rows (or values) to return, in first-seen order."}}),
        .description = "Removes duplicate rows (or values) from an array.",
        .examples = examples({{"=UNIQUE(A1:A10)", "(unique values in first-seen order)"}}),
        .category = FunctionCategory::Array},
};

// Expands the tuple into an array with one view per row, in the same order. The lambda must take
// the rows by reference: views of by-value copies would refer to arrays that end with the call.
constexpr auto kFunctions =
    std::apply([](const auto&... rows) { return std::array{rows.view()...}; }, kRows);

/// One name or alias and its row.
struct NameRow {
  std::string_view name;
  // Index into kFunctions, shared by a name and its aliases: AVERAGE, MEAN and AVG all carry 1.
  std::size_t row;
};

// Computed ahead of kNames because an array's length must be a constant. It has to count exactly
// what the loop there writes.
constexpr std::size_t kNameCount = [] {
  std::size_t count = 0;
  // One for the name plus its aliases: AVERAGE adds 3 and the other sixteen rows add 1 each,
  // giving 19.
  for (const BuiltinFunction& f : kFunctions) count += 1 + f.aliases.size();
  return count;
}();

/// Every name and alias, row by row, each name before its row's aliases: the
/// first match is the one the row order gives.
constexpr std::array<NameRow, kNameCount> kNames = [] {
  std::array<NameRow, kNameCount> names{};
  std::size_t next = 0;
  for (std::size_t row = 0; row < kFunctions.size(); ++row) {
    // next runs on across rows while row stays fixed for a name and its aliases. SUM lands at 0,
    // AVERAGE at 1, MEAN at 2, AVG at 3 and MIN at 4. Writing past the end would stop compilation,
    // as this runs in a constant expression.
    names[next++] = {kFunctions[row].name, row};
    for (std::string_view alias : kFunctions[row].aliases) names[next++] = {alias, row};
  }
  return names;
}();

/// Callers upper-case a name before the lookup, and the first match wins: a
/// name with a lower-case letter, or one listed twice, could never be called.
constexpr bool names_are_callable() {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string_view name = kNames[i].name;
    // An empty entry would also reveal a slot the fill loop had missed, since such slots stay
    // value-initialised.
    if (name.empty()) return false;
    // Bytes from 0x80 up are refused too, which keeps names to ASCII. The cast matters where char
    // is signed, as such a byte would otherwise compare as negative.
    for (const char c : name)
      if ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) return false;
    // Starting at i + 1 compares each pair once and never an entry with itself. Aliases take part,
    // so an alias equal to another row's name is caught as well.
    for (std::size_t j = i + 1; j < kNames.size(); ++j)
      if (kNames[j].name == name) return false;
  }
  return true;
}
// Makes a bad name or a duplicate a build error, so the lookup needs no check at run time.
static_assert(names_are_callable());

}  // namespace

// Has the same order as kNames' row numbers, so a result of lookup_builtin can index it directly,
// as the signature help does.
constexpr std::span<const BuiltinFunction> BUILTIN_FUNCTIONS = kFunctions;

std::string_view category_name(FunctionCategory c) {
  // There is no default case, so compilers that warn about unhandled enumerators can point here
  // when a category is added.
  switch (c) {
    case FunctionCategory::Math:
      return "Math";
    case FunctionCategory::Statistical:
      return "Statistical";
    case FunctionCategory::Logical:
      return "Logical";
    case FunctionCategory::Text:
      return "Text";
    case FunctionCategory::Array:
      return "Array";
  }
  // Reached only by a value outside the enumerators listed above.
  return "";
}

namespace builtins {

// Compares bytes exactly and does not fold case: "AVG" gives 1, "avg" gives nothing. Callers
// upper-case first, as register_function does.
std::optional<std::size_t> lookup_builtin(std::string_view name) {
  for (const NameRow& entry : kNames)
    if (entry.name == name) return entry.row;
  // Not an error in itself: register_function reads an empty result as the name being free among
  // the built-ins.
  return std::nullopt;
}

}  // namespace builtins

}  // namespace korel_core
