// Date values ("jdate"): a civil calendar date without time or zone, stored in
// a CustomValue as its ISO 8601 text (2024-02-29, -000044-03-15). The packers
// and the span sum are what the date functions build their results with; the
// handler gives the engine the type's literals, display, order, arithmetic
// with spans and number (days since 1970-01-01).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime {

namespace civil {
class Date;
}

namespace date {

/// The type tag of date values.
inline constexpr std::string_view TAG = "jdate";

/// The "jdate" value of the date: its canonical ISO 8601 text. Never fails.
korel_core::CustomValue pack_date(const civil::Date& d);

/// None when the tag is not exactly "jdate"; otherwise the date read from the
/// payload, or the reader's error message.
std::optional<std::expected<civil::Date, std::string>> unpack_date(
    const korel_core::CustomValue& v);

/// The date plus the span (months clamped, then weeks and days, then clock
/// units as whole days); the caller has checked the tags ("jdate", "jspan").
/// The date's error first, then the span's, then the arithmetic's message.
std::expected<korel_core::CellValue, korel_core::FormulaError> date_plus_span(
    const korel_core::CustomValue& date, const korel_core::CustomValue& span);

}  // namespace date

class DateHandler final : public korel_core::CustomTypeHandler {
 public:
  std::string_view type_tag() const override { return date::TAG; }
  /// YYYY-MM-DD exactly (ten bytes, hyphens at 5 and 8, digits elsewhere)
  /// that reads as a date.
  std::optional<korel_core::CustomValue> parse_literal(std::string_view text) const override;
  /// strptime-style; an empty pattern is parse_literal.
  std::optional<korel_core::CustomValue> parse_with(std::string_view text,
                                                    std::string_view pattern) const override;
  /// The payload unchanged.
  std::string display(const korel_core::CustomValue& value) const override;
  std::string edit_repr(const korel_core::CustomValue& value) const override;
  /// jdate + jspan, jspan + jdate, jdate - jspan; none for anything else.
  korel_core::BinaryOpResult binary_op(korel_core::BinaryOperator op,
                                       const korel_core::CellValue& left,
                                       const korel_core::CellValue& right) const override;
  /// Two "jdate" values in calendar order; none for anything else.
  korel_core::CompareResult compare(korel_core::CompareOperator op,
                                    const korel_core::CellValue& left,
                                    const korel_core::CellValue& right) const override;
  /// Days since 1970-01-01; none when the payload does not read.
  std::optional<double> as_number(const korel_core::CustomValue& value) const override;
};

}  // namespace korel_datetime
