// Zoned date-time values ("jzoned"): an instant with the zone it is read in,
// stored in a CustomValue as its RFC 9557 text
// (1970-06-01T12:30:00.25-04:00[America/New_York]). Shown as civil date and
// time with the zone's abbreviation. Its number counts seconds since the
// Unix epoch, unlike the day numbers of "jdate" and "jdatetime", so + and -
// between a zoned value and a date, time or date-time are refused rather
// than left to number arithmetic.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime {

namespace civil {
class Zoned;
}

namespace zoned {

/// The type tag of zoned date-time values.
inline constexpr std::string_view TAG = "jzoned";

/// The "jzoned" value of the zoned date-time: its canonical RFC 9557 text. Never fails.
korel_core::CustomValue pack_zoned(const civil::Zoned& z);

/// None when the tag is not exactly "jzoned"; otherwise the zoned date-time
/// read from the payload, or the reader's error message.
std::optional<std::expected<civil::Zoned, std::string>> unpack_zoned(
    const korel_core::CustomValue& v);

/// The zoned date-time plus the span (without calendar units on the instant;
/// otherwise calendar units on the civil time in its zone, then the clock
/// units on the instant), keeping the zone; the caller has checked the tags
/// ("jzoned", "jspan"). The zoned operand's error first, then the span's.
std::expected<korel_core::CellValue, korel_core::FormulaError> zoned_plus_span(
    const korel_core::CustomValue& zoned, const korel_core::CustomValue& span);

/// The strftime-style pattern of a zoned value's display.
inline constexpr std::string_view DISPLAY_PATTERN = "%Y-%m-%d %H:%M:%S %Z";

/// The value written through DISPLAY_PATTERN: civil date and time in its
/// zone, whole seconds, a blank and the zone's abbreviation at that instant;
/// none only if the formatter refuses the pattern.
std::optional<std::string> display_text(const civil::Zoned& z);

}  // namespace zoned

class ZonedHandler final : public korel_core::CustomTypeHandler {
 public:
  std::string_view type_tag() const override { return zoned::TAG; }
  /// At least 20 bytes, "YYYY-MM-DDT...[...]", that read as RFC 9557 text.
  std::optional<korel_core::CustomValue> parse_literal(std::string_view text) const override;
  /// strptime-style; an empty pattern is parse_literal.
  std::optional<korel_core::CustomValue> parse_with(std::string_view text,
                                                    std::string_view pattern) const override;
  /// zoned::display_text; the payload unchanged when it does not read.
  std::string display(const korel_core::CustomValue& value) const override;
  /// The payload unchanged.
  std::string edit_repr(const korel_core::CustomValue& value) const override;
  /// jzoned + jspan, jspan + jzoned, jzoned - jspan; + and - between a zoned
  /// value and a "jdate", "jtime" or "jdatetime" (either order) answer a
  /// "#VALUE!" naming both tags; none for anything else.
  korel_core::BinaryOpResult binary_op(korel_core::BinaryOperator op,
                                       const korel_core::CellValue& left,
                                       const korel_core::CellValue& right) const override;
  /// Two "jzoned" values by instant, whatever their zones; none for anything else.
  korel_core::CompareResult compare(korel_core::CompareOperator op,
                                    const korel_core::CellValue& left,
                                    const korel_core::CellValue& right) const override;
  /// Whole seconds since 1970-01-01T00:00:00Z, truncated toward zero.
  std::optional<double> as_number(const korel_core::CustomValue& value) const override;
};

}  // namespace korel_datetime
