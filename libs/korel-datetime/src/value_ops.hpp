// Small helpers shared by the date/time value handlers (date, time, datetime,
// zoned, span, timezone): recognising an operand of a tag. Internal to
// korel_datetime.
#pragma once

#include <string_view>

#include "korel_core/parser.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime::value_ops {

/// A custom value whose tag is exactly `tag`.
inline bool has_tag(const korel_core::CellValue& v, std::string_view tag) {
  return v.is_custom() && v.custom_value().type_tag == tag;
}

}  // namespace korel_datetime::value_ops
