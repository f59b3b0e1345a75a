// A real engine sheet with the whole date/time extension registered through
// register_on_sheet, for the function tests: input cells A1, A2, ... in, the
// display text of a formula out. The hyperlink extension belongs to the
// program, so it is not registered here.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "korel_core/dag.hpp"
#include "korel_datetime/korel_datetime.hpp"

class RegisteredSheet {
 public:
  RegisteredSheet() { EXPECT_TRUE(korel_datetime::register_on_sheet(sheet_).has_value()); }

  /// What `formula` in Z1 shows after the inputs are set in A1, A2, ... in order.
  std::string eval(const std::string& formula, const std::vector<std::string>& inputs = {}) {
    std::vector<std::pair<std::string, std::string>> cells;
    for (std::size_t i = 0; i < inputs.size(); ++i)
      cells.emplace_back("A" + std::to_string(i + 1), inputs[i]);
    cells.emplace_back("Z1", formula);
    EXPECT_TRUE(sheet_.set_cells(cells).has_value());
    return shown("Z1");
  }

  korel_core::CellValue value(const std::string& id) const {
    const auto it = sheet_.values().find(id);
    return it == sheet_.values().end() ? korel_core::CellValue() : it->second;
  }

  /// The cell's display: custom values through their handler, errors with their message.
  std::string shown(const std::string& id) const { return sheet_.registry()->render(value(id)); }

  /// "tag:payload" of a custom value, else its display text; tells a "jdate"
  /// from a text that happens to look like one.
  std::string typed(const std::string& id) const {
    const auto v = value(id);
    if (v.is_custom()) return v.custom_value().type_tag + ":" + v.custom_value().payload;
    return shown(id);
  }

  korel_core::Sheet& sheet() { return sheet_; }

 private:
  korel_core::Sheet sheet_;
};

/// One formula over input cells, and what it must show.
struct FormulaCase {
  std::vector<std::string> inputs;
  std::string formula;
  std::string expected;
};

/// Runs each case on a fresh sheet; `typed` compares "tag:payload" instead of the display.
inline void expect_cases(const std::vector<FormulaCase>& cases, bool typed = false) {
  for (const FormulaCase& c : cases) {
    RegisteredSheet s;
    const std::string shown = s.eval(c.formula, c.inputs);
    EXPECT_EQ(typed ? s.typed("Z1") : shown, c.expected) << c.formula;
  }
}
