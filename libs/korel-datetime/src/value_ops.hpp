// Small helpers shared by the date/time value handlers (date, time, datetime,
// zoned, span, timezone): recognising an operand of a tag and answering a
// comparison operator from an ordering. Internal to korel_datetime.
#pragma once

#include <compare>
#include <string_view>

#include "korel_core/parser.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime::value_ops {

/// A custom value whose tag is exactly `tag`.
inline bool has_tag(const korel_core::CellValue& v, std::string_view tag) {
  return v.is_custom() && v.custom_value().type_tag == tag;
}

/// Whether `op` holds for operands ordered `order` (left against right).
inline bool holds(korel_core::CompareOperator op, std::strong_ordering order) {
  using korel_core::CompareOperator;
  switch (op) {
    case CompareOperator::Equal:
      return order == 0;
    case CompareOperator::NotEqual:
      return order != 0;
    case CompareOperator::Less:
      return order < 0;
    case CompareOperator::LessEqual:
      return order <= 0;
    case CompareOperator::Greater:
      return order > 0;
    case CompareOperator::GreaterEqual:
      return order >= 0;
  }
  return false;
}

}  // namespace korel_datetime::value_ops
