// Time values ("jtime"): a civil time of day without date or zone, stored in a
// CustomValue as its ISO 8601 text (09:30:00, 00:00:00.5). A time has no
// calendar, so only the clock units of a span are added to it, wrapping
// around midnight; its number is the fraction of a day.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime {

namespace civil {
class Time;
}

namespace time {

/// The type tag of time values.
inline constexpr std::string_view TAG = "jtime";

/// The "jtime" value of the time: its canonical ISO 8601 text. Never fails.
korel_core::CustomValue pack_time(const civil::Time& t);

/// None when the tag is not exactly "jtime"; otherwise the time read from the
/// payload (nothing may be left over), or the reader's error message.
std::optional<std::expected<civil::Time, std::string>> unpack_time(
    const korel_core::CustomValue& v);

/// The time plus the span's clock units, wrapped around midnight; the caller
/// has checked the tags ("jtime", "jspan"). A span with years, months, weeks
/// or days answers "#VALUE! jtime + jspan: span has calendar units ...".
std::expected<korel_core::CellValue, korel_core::FormulaError> time_plus_span(
    const korel_core::CustomValue& time, const korel_core::CustomValue& span);

/// As time_plus_span with the span's sign reversed; its calendar-unit
/// message begins "jtime - jspan".
std::expected<korel_core::CellValue, korel_core::FormulaError> time_minus_span(
    const korel_core::CustomValue& time, const korel_core::CustomValue& span);

}  // namespace time

class TimeHandler final : public korel_core::CustomTypeHandler {
 public:
  std::string_view type_tag() const override { return time::TAG; }
  /// 5 to 18 bytes of digits, ":" and ".", ":" third, that read as a time.
  std::optional<korel_core::CustomValue> parse_literal(std::string_view text) const override;
  /// strptime-style; an empty pattern is parse_literal.
  std::optional<korel_core::CustomValue> parse_with(std::string_view text,
                                                    std::string_view pattern) const override;
  /// The payload unchanged.
  std::string display(const korel_core::CustomValue& value) const override;
  std::string edit_repr(const korel_core::CustomValue& value) const override;
  /// jtime + jspan, jspan + jtime, jtime - jspan; none for anything else.
  korel_core::BinaryOpResult binary_op(korel_core::BinaryOperator op,
                                       const korel_core::CellValue& left,
                                       const korel_core::CellValue& right) const override;
  /// Two "jtime" values in clock order; none for anything else.
  korel_core::CompareResult compare(korel_core::CompareOperator op,
                                    const korel_core::CellValue& left,
                                    const korel_core::CellValue& right) const override;
  /// The fraction of a day since midnight, 0 to below 1.
  std::optional<double> as_number(const korel_core::CustomValue& value) const override;
};

}  // namespace korel_datetime
