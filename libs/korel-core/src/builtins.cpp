// The lookup of built-in function names and aliases over the constant table
// in builtins.hpp.
#include "korel_core/builtins.hpp"

#include <algorithm>

namespace korel_core::builtins {

std::optional<std::size_t> lookup_builtin(std::string_view name) {
  for (std::size_t row = 0; row < BUILTIN_NAMES.size(); ++row) {
    const BuiltinName& entry = BUILTIN_NAMES[row];
    if (entry.name == name ||
        std::find(entry.aliases.begin(), entry.aliases.end(), name) != entry.aliases.end()) {
      return row;
    }
  }
  return std::nullopt;
}

}  // namespace korel_core::builtins
