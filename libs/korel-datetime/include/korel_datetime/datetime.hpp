// Date-time values ("jdatetime"): a civil date and time of day without a
// zone, stored in a CustomValue as its ISO 8601 text (2024-02-29T09:30:00).
// Shown with a blank in place of the "T"; its number is days since
// 1970-01-01T00:00:00 with the time of day as a fraction.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime {

namespace civil {
class DateTime;
}

namespace datetime {

/// The type tag of date-time values.
inline constexpr std::string_view TAG = "jdatetime";

/// The "jdatetime" value of the date-time: its canonical ISO 8601 text. Never fails.
korel_core::CustomValue pack_datetime(const civil::DateTime& dt);

/// None when the tag is not exactly "jdatetime"; otherwise the date-time read
/// from the payload, or the reader's error message.
std::optional<std::expected<civil::DateTime, std::string>> unpack_datetime(
    const korel_core::CustomValue& v);

/// The date-time plus the span (calendar units on the date, clock units
/// exactly, carrying whole days); the caller has checked the tags
/// ("jdatetime", "jspan"). The date-time's error first, then the span's.
std::expected<korel_core::CellValue, korel_core::FormulaError> dt_plus_span(
    const korel_core::CustomValue& dt, const korel_core::CustomValue& span);

}  // namespace datetime

class DateTimeHandler final : public korel_core::CustomTypeHandler {
 public:
  std::string_view type_tag() const override { return datetime::TAG; }
  /// At least 16 bytes, "YYYY-MM-DDT..." with no "[", that read as a date-time.
  std::optional<korel_core::CustomValue> parse_literal(std::string_view text) const override;
  /// strptime-style; an empty pattern is parse_literal.
  std::optional<korel_core::CustomValue> parse_with(std::string_view text,
                                                    std::string_view pattern) const override;
  /// The payload with its first "T" replaced by a blank.
  std::string display(const korel_core::CustomValue& value) const override;
  /// The payload unchanged.
  std::string edit_repr(const korel_core::CustomValue& value) const override;
  /// jdatetime + jspan, jspan + jdatetime, jdatetime - jspan; none for anything else.
  korel_core::BinaryOpResult binary_op(korel_core::BinaryOperator op,
                                       const korel_core::CellValue& left,
                                       const korel_core::CellValue& right) const override;
  /// Two "jdatetime" values in chronological order; none for anything else.
  korel_core::CompareResult compare(korel_core::CompareOperator op,
                                    const korel_core::CellValue& left,
                                    const korel_core::CellValue& right) const override;
  /// Days since 1970-01-01T00:00:00, with a fraction.
  std::optional<double> as_number(const korel_core::CustomValue& value) const override;
};

}  // namespace korel_datetime
