// A real engine sheet with the six date/time handlers registered in the
// order the program uses (zoned, date-time, date, time, span, time zone), for
// the value tests: cell texts in, display texts and values out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korel_core/dag.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/span_values.hpp"
#include "korel_datetime/time.hpp"
#include "korel_datetime/timezone.hpp"
#include "korel_datetime/zoned.hpp"

class DtSheet {
 public:
  DtSheet() {
    const std::vector<korel_core::TypeHandlerPtr> handlers = {
        std::make_shared<const korel_datetime::ZonedHandler>(),
        std::make_shared<const korel_datetime::DateTimeHandler>(),
        std::make_shared<const korel_datetime::DateHandler>(),
        std::make_shared<const korel_datetime::TimeHandler>(),
        std::make_shared<const korel_datetime::SpanHandler>(),
        std::make_shared<const korel_datetime::TimeZoneHandler>()};
    for (const auto& h : handlers) EXPECT_TRUE(sheet_.register_type(h).has_value());
  }

  /// Sets the cells (in order) and recalculates.
  void set(const std::vector<std::pair<std::string, std::string>>& cells) {
    ASSERT_TRUE(sheet_.set_cells(cells).has_value());
  }

  korel_core::CellValue value(const std::string& id) const {
    const auto it = sheet_.values().find(id);
    return it == sheet_.values().end() ? korel_core::CellValue() : it->second;
  }

  /// What the cell shows: custom values through their handler, errors with
  /// their message, everything else by its display text.
  std::string shown(const std::string& id) const { return sheet_.registry()->render(value(id)); }

  /// The tag of the cell's value, or "" when it is not custom.
  std::string tag(const std::string& id) const {
    const auto v = value(id);
    return v.is_custom() ? v.custom_value().type_tag : "";
  }

  /// The payload of the cell's custom value, or "".
  std::string payload(const std::string& id) const {
    const auto v = value(id);
    return v.is_custom() ? v.custom_value().payload : "";
  }

 private:
  korel_core::Sheet sheet_;
};
