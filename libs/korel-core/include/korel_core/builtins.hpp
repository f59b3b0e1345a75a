// The names and aliases of the 17 built-in functions, in table order, and the
// one lookup by name or alias that dispatch, registration and parameter help
// share. The rest of each row (implementation, parameters, descriptions) lives
// in the function table of the functions module, whose rows stand in the same
// order.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace korel_core {

/// One row's name and aliases, all upper-case ASCII.
struct BuiltinName {
  std::string_view name;
  std::span<const std::string_view> aliases;
};

namespace builtins {

inline constexpr std::array<std::string_view, 2> AVERAGE_ALIASES{"MEAN", "AVG"};

/// The rows in table order; the index is the row of the function table.
inline constexpr std::array<BuiltinName, 17> BUILTIN_NAMES{{
    {"SUM", {}},
    {"AVERAGE", AVERAGE_ALIASES},
    {"MIN", {}},
    {"MAX", {}},
    {"COUNT", {}},
    {"ABS", {}},
    {"ROUND", {}},
    {"IF", {}},
    {"CONCAT", {}},
    {"LEN", {}},
    {"UPPER", {}},
    {"LOWER", {}},
    {"SEQUENCE", {}},
    {"TRANSPOSE", {}},
    {"FILTER", {}},
    {"SORT", {}},
    {"UNIQUE", {}},
}};

/// The row of the first row whose name, or else one of whose aliases, equals
/// `name` byte for byte (case-sensitive: callers upper-case first); none otherwise.
std::optional<std::size_t> lookup_builtin(std::string_view name);

}  // namespace builtins

}  // namespace korel_core
