// Zoned date-time values: the payload, the sum with a span, the display form
// and ZonedHandler.
#include "korel_datetime/zoned.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "civil/iso.hpp"
#include "civil/strftime.hpp"
#include "civil/strptime.hpp"
#include "civil/zoned.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/span.hpp"
#include "korel_datetime/time.hpp"
#include "value_ops.hpp"

namespace korel_datetime {

using korel_core::BinaryOperator;
using korel_core::CellValue;
using korel_core::CustomValue;

namespace zoned {

// The payload is the text of format_zoned, and unpack_zoned and ZonedHandler read it back with
// parse_zoned. A change to one side must keep the other able to read it.
korel_core::CustomValue pack_zoned(const civil::Zoned& z) {
  return CustomValue{std::string(TAG), civil::format_zoned(z)};
}

// The two layers mean different things: an empty optional says the value has another tag, while an
// inner error says the tag fits but the payload does not parse.
std::optional<std::expected<civil::Zoned, std::string>> unpack_zoned(const CustomValue& v) {
  if (v.type_tag != TAG) return std::nullopt;
  auto z = civil::parse_zoned(v.payload);
  if (!z) return std::unexpected(std::move(z.error().message));
  return *z;
}

namespace {

// Precondition: the first value carries the zoned tag and the second the span tag. The outer
// optionals are dereferenced untested, so callers check both tags first.
std::expected<CellValue, korel_core::FormulaError> shifted(const CustomValue& zoned,
                                                           const CustomValue& span, bool negate) {
  // The star removes only the optional layer; z is still an expected, and the next line tests it
  // for an unreadable payload.
  const auto z = *unpack_zoned(zoned);
  if (!z) return std::unexpected(error::operand_error(z.error()));
  const auto s = *span::unpack_span(span);
  if (!s) return std::unexpected(error::operand_error(s.error()));
  // Subtraction is addition of the negated span, so both directions share the same range check.
  auto sum = z->checked_add(negate ? s->negated() : *s);
  if (!sum) return std::unexpected(error::operand_error(std::move(sum.error().message)));
  return CellValue::custom(pack_zoned(*sum));
}

}  // namespace

// Addition does not depend on the written order, so binary_op calls this with swapped operands for
// span + zoned.
std::expected<CellValue, korel_core::FormulaError> zoned_plus_span(const CustomValue& zoned,
                                                                   const CustomValue& span) {
  return shifted(zoned, span, false);
}

// Empty when the pattern cannot be formatted; ZonedHandler::display then shows the payload
// instead.
std::optional<std::string> display_text(const civil::Zoned& z) {
  auto text = civil::strftime(civil::FormatFields::of(z), DISPLAY_PATTERN);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace zoned

namespace {

// A cheap shape test before the full parse. The size comes first because it keeps the indexed
// reads and back() in range. "2024-03-10T12:00:00Z[UTC]" passes, "2024-03-10T12:00:00" is one byte
// too short, and a signed year such as -009999 fails at t[4].
bool passes_gate(std::string_view t) {
  return t.size() >= 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' &&
         t.find('[') != std::string_view::npos && t.back() == ']';
}

/// The other date/time tags whose numbers count days (or parts of one), so
/// that number arithmetic with a zoned value's seconds would mix units.
bool is_day_numbered(const CellValue& v) {
  using value_ops::has_tag;
  return has_tag(v, date::TAG) || has_tag(v, time::TAG) || has_tag(v, datetime::TAG);
}

}  // namespace

// The value is packed again from the parsed result, so the payload is format_zoned's spelling and
// not necessarily the typed one.
std::optional<CustomValue> ZonedHandler::parse_literal(std::string_view text) const {
  if (!passes_gate(text)) return std::nullopt;
  const auto z = civil::parse_zoned(text);
  if (!z) return std::nullopt;
  return zoned::pack_zoned(*z);
}

// An empty pattern means the literal form, gate included. With a pattern the gate is skipped,
// since the text may then have another shape.
std::optional<CustomValue> ZonedHandler::parse_with(std::string_view text,
                                                    std::string_view pattern) const {
  if (pattern.empty()) return parse_literal(text);
  const auto z = civil::parse_zoned_with(text, pattern);
  if (!z) return std::nullopt;
  return zoned::pack_zoned(*z);
}

// An unreadable payload or a failed format shows the raw payload, so the cell still displays its
// stored text.
std::string ZonedHandler::display(const CustomValue& value) const {
  const auto z = civil::parse_zoned(value.payload);
  if (!z) return value.payload;
  return zoned::display_text(*z).value_or(value.payload);
}

// Editing gets the stored payload, not the display form made with DISPLAY_PATTERN.
std::string ZonedHandler::edit_repr(const CustomValue& value) const {
  return value.payload;
}

// An empty result means this handler has no rule for the operands; an error means the combination
// is refused.
korel_core::BinaryOpResult ZonedHandler::binary_op(BinaryOperator op, const CellValue& left,
                                                   const CellValue& right) const {
  using value_ops::has_tag;
  if (!left.is_custom() || !right.is_custom()) return std::nullopt;
  if (op != BinaryOperator::Add && op != BinaryOperator::Subtract) return std::nullopt;
  const bool add = op == BinaryOperator::Add;
  if (has_tag(left, zoned::TAG) && has_tag(right, span::TAG))
    return zoned::shifted(left.custom_value(), right.custom_value(), !add);
  // Only addition may be swapped. A span minus a zoned value matches no branch and ends in the
  // empty result.
  if (add && has_tag(left, span::TAG) && has_tag(right, zoned::TAG))
    return zoned::zoned_plus_span(right.custom_value(), left.custom_value());
  // Refused with an error in either order, because an empty result would not tell the user that
  // the units differ.
  if ((has_tag(left, zoned::TAG) && is_day_numbered(right)) ||
      (is_day_numbered(left) && has_tag(right, zoned::TAG))) {
    return std::unexpected(error::value_error(
        fmt::format("{} {} {}: a zoned date-time cannot be combined with a date, time or date-time "
                    "(convert one of them first)",
                    left.custom_value().type_tag, add ? '+' : '-', right.custom_value().type_tag)));
  }
  // Zoned minus zoned also arrives here.
  return std::nullopt;
}

korel_core::CompareResult ZonedHandler::compare(korel_core::CompareOperator op,
                                                const CellValue& left,
                                                const CellValue& right) const {
  if (!value_ops::has_tag(left, zoned::TAG) || !value_ops::has_tag(right, zoned::TAG))
    return std::nullopt;
  const auto a = *zoned::unpack_zoned(left.custom_value());
  if (!a) return std::unexpected(error::operand_error(a.error()));
  const auto b = *zoned::unpack_zoned(right.custom_value());
  if (!b) return std::unexpected(error::operand_error(b.error()));
  // Instants are compared, not payloads: 12:00 in UTC and 17:30 at +05:30 on the same day are
  // equal although their texts differ.
  return korel_core::compare_holds(op, a->instant().since_epoch() <=> b->instant().since_epoch());
}

std::optional<double> ZonedHandler::as_number(const CustomValue& value) const {
  const auto z = civil::parse_zoned(value.payload);
  if (!z) return std::nullopt;
  // Whole seconds only, so two values within the same second can give one number yet compare as
  // different.
  return static_cast<double>(z->instant().since_epoch().seconds());
}

}  // namespace korel_datetime
