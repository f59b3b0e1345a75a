// Span value arithmetic and the "jspan" handler (the payload text itself is
// korel_datetime/span.hpp). Because the engine asks every handler in turn,
// the span handler also answers pairs without a span: the difference of two
// dates, times, date-times or zoned values of one tag, and a number times a
// span. Spans are compared and added relative to 1970-01-01.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime {

namespace span {

/// a plus b, or a minus b when `subtract`, added relative to 1970-01-01; the
/// result's largest unit is the larger of the operands' largest units. The
/// caller has checked both tags ("jspan"). The left operand's error first.
std::expected<korel_core::CellValue, korel_core::FormulaError> span_combine(
    const korel_core::CustomValue& a, const korel_core::CustomValue& b, bool subtract);

/// Every unit of the span times the scalar's whole number (units not
/// balanced). A scalar without a number or not whole answers a "#VALUE!"
/// error; it is tested before the span is read. The caller has checked the
/// span's tag.
std::expected<korel_core::CellValue, korel_core::FormulaError> span_times_number(
    const korel_core::CustomValue& span, const korel_core::CellValue& scalar);

/// a minus b for two values of one tag: "jdate" in days, "jtime" from hours
/// down (no wrapping), "jdatetime" from days of 24 hours down, "jzoned" from
/// hours down (instants, whatever the zones). The left operand's error first.
std::expected<korel_core::CellValue, korel_core::FormulaError> temporal_minus_temporal(
    const korel_core::CustomValue& a, const korel_core::CustomValue& b);

}  // namespace span

class SpanHandler final : public korel_core::CustomTypeHandler {
 public:
  std::string_view type_tag() const override;
  /// A text beginning with a sign or "P"/"p", or a digit followed later by one
  /// of d h m s w y, that reads as a span (ISO 8601 or friendly form).
  std::optional<korel_core::CustomValue> parse_literal(std::string_view text) const override;
  /// The friendly form (1d 12h, 2d ago, 0s); the payload when it does not read.
  std::string display(const korel_core::CustomValue& value) const override;
  /// The payload (ISO 8601) unchanged.
  std::string edit_repr(const korel_core::CustomValue& value) const override;
  /// Same-tag differences, span plus and minus span, span times number and
  /// number times span; none for anything else.
  korel_core::BinaryOpResult binary_op(korel_core::BinaryOperator op,
                                       const korel_core::CellValue& left,
                                       const korel_core::CellValue& right) const override;
  /// Two "jspan" values measured from 1970-01-01; none for anything else.
  korel_core::CompareResult compare(korel_core::CompareOperator op,
                                    const korel_core::CellValue& left,
                                    const korel_core::CellValue& right) const override;
};

}  // namespace korel_datetime
