// Helpers shared by the engine tests: short makers for cell values, and one
// printed form of values and results, so an expected string shows the kind of
// a value as well as its text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "korel_core/error.hpp"
#include "korel_core/types.hpp"

namespace korel_core::test_support {

inline CellValue num(double n) {
  return CellValue::number(n);
}
inline CellValue txt(std::string s) {
  return CellValue::text(std::move(s));
}
inline CellValue boolean(bool b) {
  return CellValue::boolean(b);
}
inline CellValue empty() {
  return CellValue::empty();
}
inline CellValue err(FormulaError e) {
  return CellValue::error(std::move(e));
}

/// Value text with its kind visible: texts quoted, Empty as _, errors bare.
inline std::string show(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Text:
      return "\"" + v.text_value() + "\"";
    case CellValue::Kind::Empty:
      return "_";
    default:
      return v.to_string();
  }
}

/// A failure as "fail:" and its text; a 1x1 array as its element; otherwise "{a,b;c,d}".
inline std::string show(const std::expected<ArrayValue, FormulaError>& r) {
  if (!r) return "fail:" + r.error().to_string();
  if (r->rows == 1 && r->cols == 1) return show(r->data.front());
  std::string out = "{";
  for (std::uint32_t i = 0; i < r->rows; ++i) {
    if (i > 0) out += ";";
    for (std::uint32_t j = 0; j < r->cols; ++j) {
      if (j > 0) out += ",";
      out += show(r->at(i, j));
    }
  }
  return out + "}";
}

/// A formula and the printed form of its result.
struct FormulaCase {
  std::string formula;
  std::string expected;
};

/// Checks every case against `sheet.eval(formula)`, which returns the printed result.
template <typename Sheet>
void expect_all(const Sheet& sheet, const std::vector<FormulaCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(sheet.eval(c.formula), c.expected) << c.formula;
}

}  // namespace korel_core::test_support
