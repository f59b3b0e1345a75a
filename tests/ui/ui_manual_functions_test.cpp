// The README's function list names every function a formula can call, each
// alias included, and nothing else: the built-in table and what the program
// registers on every sheet (the hyperlink and the date/time functions).
#include <gtest/gtest.h>

#include <fstream>
#include <korel_core/dag.hpp>
#include <korel_core/functions.hpp>
#include <set>
#include <string>
#include <string_view>

#include "store/extensions.hpp"

namespace tabrin::ui {
namespace {

/// The names in the first column of the tables under the README's
/// "### Functions": each code span's text up to its "(".
std::set<std::string> manual_function_names() {
  std::ifstream in(TABRIN_README);
  EXPECT_TRUE(in) << "cannot read " << TABRIN_README;
  std::set<std::string> names;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) in_section = line == "### Functions";
    if (!in_section || !line.starts_with("| `")) continue;
    const std::string_view first_cell = std::string_view(line).substr(1, line.find('|', 1) - 1);
    for (std::size_t open = first_cell.find('`'); open != std::string_view::npos;) {
      const std::size_t close = first_cell.find('`', open + 1);
      if (close == std::string_view::npos) break;
      const std::string_view span = first_cell.substr(open + 1, close - open - 1);
      names.emplace(span.substr(0, span.find('(')));
      open = first_cell.find('`', close + 1);
    }
  }
  return names;
}

std::set<std::string> callable_function_names() {
  std::set<std::string> names;
  for (const korel_core::BuiltinFunction& row : korel_core::BUILTIN_FUNCTIONS) {
    names.emplace(row.name);
    for (std::string_view alias : row.aliases) names.emplace(alias);
  }
  korel_core::Sheet sheet;
  const auto registered = store::register_extensions(sheet);
  EXPECT_TRUE(registered.has_value());
  for (const auto& function : sheet.registry()->functions()) names.emplace(function->name());
  return names;
}

TEST(ManualFunctions, TheReadmeListsEveryFunctionAndNoOther) {
  const std::set<std::string> listed = manual_function_names();
  const std::set<std::string> callable = callable_function_names();
  ASSERT_FALSE(listed.empty()) << "no function list under ### Functions";
  for (const std::string& name : callable) {
    EXPECT_TRUE(listed.contains(name)) << "the README does not list " << name;
  }
  for (const std::string& name : listed) {
    EXPECT_TRUE(callable.contains(name))
        << "the README lists " << name << ", which no formula can call";
  }
}

}  // namespace
}  // namespace tabrin::ui
