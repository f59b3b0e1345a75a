// Span arithmetic and SpanHandler. The calendar work (adding and comparing
// spans relative to a date, building a span from a duration) is the date/time
// layer's; this file fixes the operand pairs, the largest unit of each kind
// of difference, and the two messages of span times number.
#include "korel_datetime/span_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "civil/arith.hpp"
#include "civil/friendly.hpp"
#include "civil/span.hpp"
#include "civil/zoned.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/span.hpp"
#include "korel_datetime/time.hpp"
#include "korel_datetime/zoned.hpp"
#include "text/ascii.hpp"
#include "value_ops.hpp"

namespace korel_datetime {

using korel_core::BinaryOperator;
using korel_core::CellValue;
using korel_core::CustomValue;

namespace span {

namespace {

/// The epoch date that spans are added and compared relative to.
const civil::Date RELATIVE{};

// The common exit for computed spans: a failure from the date/time layer, such as a result it
// cannot hold, becomes an operand error, and a good span is packed.
std::expected<CellValue, korel_core::FormulaError> packed(civil::Result<civil::Span> s) {
  if (!s) return std::unexpected(error::operand_error(std::move(s.error().message)));
  return CellValue::custom(pack_span(*s));
}

/// a minus b of one kind, both read by `unpack`, as a span from `largest` down.
template <class Unpack, class Between>
std::expected<CellValue, korel_core::FormulaError> difference(const CustomValue& a,
                                                              const CustomValue& b, Unpack unpack,
                                                              Between between,
                                                              civil::Unit largest) {
  // Both values must already carry the tag that unpack expects, since the outer optional is
  // dereferenced unchecked.
  const auto x = *unpack(a);
  if (!x) return std::unexpected(error::operand_error(x.error()));
  const auto y = *unpack(b);
  if (!y) return std::unexpected(error::operand_error(y.error()));
  // The arguments are swapped on purpose: between measures from its first to its second, so a
  // minus b runs from b to a. 10:00 minus 08:30 gives plus 1 hour 30 minutes.
  return packed(civil::Span::from_duration(between(*y, *x), largest));
}

}  // namespace

std::expected<CellValue, korel_core::FormulaError> span_combine(const CustomValue& a,
                                                                const CustomValue& b,
                                                                bool subtract) {
  const auto x = *unpack_span(a);
  if (!x) return std::unexpected(error::operand_error(x.error()));
  const auto y = *unpack_span(b);
  if (!y) return std::unexpected(error::operand_error(y.error()));
  // Months and years have no fixed length, so the sum needs a date to stand on; subtraction
  // negates the second span and uses the same call.
  return packed(civil::checked_add(*x, subtract ? y->negated() : *y, RELATIVE));
}

std::expected<CellValue, korel_core::FormulaError> span_times_number(const CustomValue& span,
                                                                     const CellValue& scalar) {
  // The scalar is judged before the span payload is read, so its error wins when both are bad.
  const auto n = scalar.as_number();
  if (!n) return std::unexpected(error::value_error("span * value: scalar must be a number"));
  // The finite test is needed because an infinity equals its own truncation and would pass the
  // second test. 2.5 is refused as 2 != 2.5.
  if (!std::isfinite(*n) || std::trunc(*n) != *n) {
    return std::unexpected(error::value_error(
        "span * value: scalar must be a whole number (fractional scaling not supported in v1)"));
  }
  // 2^63 is the first double beyond the 64-bit range.
  constexpr double LIMIT = 9223372036854775808.0;
  // Converting a double outside the 64-bit range to an integer is undefined, so such factors are
  // clamped first: 1e300 becomes the largest value and -1e300 the smallest. It is then up to times
  // whether the product can be held.
  const std::int64_t factor = *n >= LIMIT    ? std::numeric_limits<std::int64_t>::max()
                              : *n <= -LIMIT ? std::numeric_limits<std::int64_t>::min()
                                             : static_cast<std::int64_t>(*n);
  const auto s = *unpack_span(span);
  if (!s) return std::unexpected(error::operand_error(s.error()));
  // Comes after the payload is read, so a broken span times 0 is still an error and not an empty
  // span.
  if (factor == 0) return CellValue::custom(pack_span(civil::Span()));
  if (factor == 1) return CellValue::custom(pack_span(*s));
  return packed(s->times(factor));
}

// Both values must have the same tag, which binary_op checks; only a's tag is looked at. A tag
// other than date, time or date-time is taken to be zoned.
std::expected<CellValue, korel_core::FormulaError> temporal_minus_temporal(const CustomValue& a,
                                                                           const CustomValue& b) {
  const std::string_view tag = a.type_tag;
  if (tag == date::TAG) {
    const auto x = *date::unpack_date(a);
    if (!x) return std::unexpected(error::operand_error(x.error()));
    const auto y = *date::unpack_date(b);
    if (!y) return std::unexpected(error::operand_error(y.error()));
    // The result is a plain count of days, not broken into weeks or months: 2024-03-01 minus
    // 2024-02-28 is 2 days.
    return packed(civil::Span().with(civil::Unit::Day, civil::days_between(*y, *x)));
  }
  if (tag == time::TAG) {
    // Hours are the largest unit, so the result has no calendar units and can be added to a time
    // again; the time sum refuses spans with days.
    return difference(
        a, b, time::unpack_time,
        [](const civil::Time& p, const civil::Time& q) { return civil::duration_between(p, q); },
        civil::Unit::Hour);
  }
  if (tag == datetime::TAG) {
    // Without a zone a day is always 24 hours, so 36 hours apart gives 1 day 12 hours.
    return difference(
        a, b, datetime::unpack_datetime,
        [](const civil::DateTime& p, const civil::DateTime& q) {
          return civil::duration_between(p, q);
        },
        civil::Unit::Day);
  }
  // Stops at hours because a day in a zone can last 23 or 25 hours when the clocks change: 36
  // hours stay 36 hours.
  return difference(
      a, b, zoned::unpack_zoned,
      [](const civil::Zoned& p, const civil::Zoned& q) { return civil::duration_between(p, q); },
      civil::Unit::Hour);
}

}  // namespace span

namespace {

// The kinds whose difference is a span. Spans themselves are left out because binary_op combines
// them separately.
bool is_temporal_tag(std::string_view tag) {
  return tag == date::TAG || tag == time::TAG || tag == datetime::TAG || tag == zoned::TAG;
}

// Keeps ordinary numbers and dates from being tried as spans: 42 and 2024-05-01 have no unit
// letter and fail, while 3 days passes. A leading sign or P passes at once, so -5 is left to the
// parser. Only lower-case unit letters count after a digit.
bool passes_gate(std::string_view t) {
  if (t.empty()) return false;
  const char first = t.front();
  if (first == '+' || first == '-' || first == 'P' || first == 'p') return true;
  if (!text::is_ascii_digit(first)) return false;
  return t.substr(1).find_first_of("dhmswy") != std::string_view::npos;
}

}  // namespace

std::string_view SpanHandler::type_tag() const {
  return span::TAG;
}

std::optional<CustomValue> SpanHandler::parse_literal(std::string_view text) const {
  if (!passes_gate(text)) return std::nullopt;
  const auto s = civil::parse_span(text);
  if (!s) return std::nullopt;
  return span::pack_span(*s);
}

// Shows the friendly form, while edit_repr keeps the stored text. A payload that does not parse is
// shown as it is instead of failing.
std::string SpanHandler::display(const CustomValue& value) const {
  const auto s = civil::parse_span(value.payload);
  if (!s) return value.payload;
  return civil::format_span_friendly(*s);
}

std::string SpanHandler::edit_repr(const CustomValue& value) const {
  return value.payload;
}

korel_core::BinaryOpResult SpanHandler::binary_op(BinaryOperator op, const CellValue& left,
                                                  const CellValue& right) const {
  using value_ops::has_tag;
  const bool left_span = has_tag(left, span::TAG);
  const bool right_span = has_tag(right, span::TAG);
  // This handler also answers the difference of two dates, times, date-times or zoned values,
  // since the result is a span. Equal tags are required, which is what temporal_minus_temporal
  // relies on; both is_custom tests must precede the tag reads.
  if (op == BinaryOperator::Subtract && left.is_custom() && right.is_custom() &&
      left.custom_value().type_tag == right.custom_value().type_tag) {
    const std::string_view tag = left.custom_value().type_tag;
    if (is_temporal_tag(tag))
      return span::temporal_minus_temporal(left.custom_value(), right.custom_value());
    if (left_span) return span::span_combine(left.custom_value(), right.custom_value(), true);
    // Reached by two equal tags that are neither temporal nor span, for instance two time zones.
    return std::nullopt;
  }
  if (op == BinaryOperator::Add && left_span && right_span)
    return span::span_combine(left.custom_value(), right.custom_value(), false);
  // Span times span is left unanswered. With anything else on the other side the pair is answered,
  // so a value that is not a number gives an error, not nullopt.
  if (op == BinaryOperator::Multiply && left_span && !right_span)
    return span::span_times_number(left.custom_value(), right);
  if (op == BinaryOperator::Multiply && right_span && !left_span)
    return span::span_times_number(right.custom_value(), left);
  return std::nullopt;
}

korel_core::CompareResult SpanHandler::compare(korel_core::CompareOperator op,
                                               const CellValue& left,
                                               const CellValue& right) const {
  if (!value_ops::has_tag(left, span::TAG) || !value_ops::has_tag(right, span::TAG))
    return std::nullopt;
  const auto a = *span::unpack_span(left.custom_value());
  if (!a) return std::unexpected(error::operand_error(a.error()));
  const auto b = *span::unpack_span(right.custom_value());
  if (!b) return std::unexpected(error::operand_error(b.error()));
  // Whether a month is longer than 30 days depends on the month, so both spans are measured from
  // the same fixed date. The comparison itself can fail, and that becomes an operand error.
  auto order = civil::compare(*a, *b, span::RELATIVE);
  if (!order) return std::unexpected(error::operand_error(std::move(order.error().message)));
  return korel_core::compare_holds(op, *order);
}

}  // namespace korel_datetime
