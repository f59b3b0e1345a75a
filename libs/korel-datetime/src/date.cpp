// Date values: the payload, the sum with a span and DateHandler. Everything
// calendar-related is the date/time layer's (civil/); this file decides which
// operand pairs are answered and in which order errors are reported.
#include "korel_datetime/date.hpp"

#include "civil/arith.hpp"
#include "civil/iso.hpp"
#include "civil/strptime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/span.hpp"
#include "text/ascii.hpp"
#include "value_ops.hpp"

namespace korel_datetime {

using korel_core::BinaryOperator;
using korel_core::CellValue;
using korel_core::CustomValue;

namespace date {

// Keeps a date as tagged text and rebuilds the civil::Date from that text each time it has to
// calculate. Text that parses, by literal or by pattern, ends in pack_date; operators check the
// tags first, then unpack, calculate and pack the result again. DateHandler answers date plus span
// in either order, date minus span, and comparison of two dates, and returns nullopt for other
// pairs. An unreadable payload is an error in an operator or comparison but nullopt in as_number.
korel_core::CustomValue pack_date(const civil::Date& d) {
  return CustomValue{std::string(TAG), civil::format_date(d)};
}

// The outer optional tells whether the tag matches, the inner expected whether the payload parses.
// Callers that have already checked the tag can therefore dereference the outer level at once.
std::optional<std::expected<civil::Date, std::string>> unpack_date(const CustomValue& v) {
  if (v.type_tag != TAG) return std::nullopt;
  auto d = civil::parse_date(v.payload);
  if (!d) return std::unexpected(std::move(d.error().message));
  return *d;
}

namespace {

/// The date plus the span, or minus it when `negate`.
std::expected<CellValue, korel_core::FormulaError> shifted(const CustomValue& date,
                                                           const CustomValue& span, bool negate) {
  // Relies on the caller having checked the tag: with another tag the outer optional is empty and
  // must not be dereferenced.
  const auto d = *unpack_date(date);
  if (!d) return std::unexpected(error::operand_error(d.error()));
  // The span is read after the date, so when both payloads are bad the date's error is the one
  // reported, even for span + date.
  const auto s = *span::unpack_span(span);
  if (!s) return std::unexpected(error::operand_error(s.error()));
  // Subtraction is addition of the negated span, so both directions share one failure path.
  auto sum = civil::checked_add(*d, negate ? s->negated() : *s);
  if (!sum) return std::unexpected(error::operand_error(std::move(sum.error().message)));
  return CellValue::custom(pack_date(*sum));
}

}  // namespace

std::expected<CellValue, korel_core::FormulaError> date_plus_span(const CustomValue& date,
                                                                  const CustomValue& span) {
  return shifted(date, span, false);
}

}  // namespace date

namespace {

// Checks shape only: 2024-02-30 passes and is left to civil::parse_date, while 2024-1-5 fails
// because it has 8 characters instead of 10.
bool passes_gate(std::string_view t) {
  if (t.size() != 10) return false;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const bool ok = (k == 4 || k == 7) ? t[k] == '-' : text::is_ascii_digit(t[k]);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<CustomValue> DateHandler::parse_literal(std::string_view text) const {
  if (!passes_gate(text)) return std::nullopt;
  const auto d = civil::parse_date(text);
  if (!d) return std::nullopt;
  return date::pack_date(*d);
}

std::optional<CustomValue> DateHandler::parse_with(std::string_view text,
                                                   std::string_view pattern) const {
  // An empty pattern means the literal form, gate included. With a pattern the gate is skipped,
  // since the text need not look like an ISO date.
  if (pattern.empty()) return parse_literal(text);
  const auto d = civil::parse_date_with(text, pattern);
  if (!d) return std::nullopt;
  return date::pack_date(*d);
}

std::string DateHandler::display(const CustomValue& value) const {
  return value.payload;
}

std::string DateHandler::edit_repr(const CustomValue& value) const {
  return display(value);
}

korel_core::BinaryOpResult DateHandler::binary_op(BinaryOperator op, const CellValue& left,
                                                  const CellValue& right) const {
  using value_ops::has_tag;
  // Must come before custom_value() is used below. Date minus date also ends in nullopt here;
  // SpanHandler answers it.
  if (!left.is_custom() || !right.is_custom()) return std::nullopt;
  if (op == BinaryOperator::Add) {
    if (has_tag(left, date::TAG) && has_tag(right, span::TAG))
      return date::date_plus_span(left.custom_value(), right.custom_value());
    // The sum is symmetric, so the operands are swapped to put the date first.
    if (has_tag(left, span::TAG) && has_tag(right, date::TAG))
      return date::date_plus_span(right.custom_value(), left.custom_value());
    return std::nullopt;
  }
  // Only this order is accepted: a span minus a date falls through to nullopt.
  if (op == BinaryOperator::Subtract && has_tag(left, date::TAG) && has_tag(right, span::TAG))
    return date::shifted(left.custom_value(), right.custom_value(), true);
  return std::nullopt;
}

korel_core::CompareResult DateHandler::compare(korel_core::CompareOperator op,
                                               const CellValue& left,
                                               const CellValue& right) const {
  if (!value_ops::has_tag(left, date::TAG) || !value_ops::has_tag(right, date::TAG))
    return std::nullopt;
  const auto a = *date::unpack_date(left.custom_value());
  if (!a) return std::unexpected(error::operand_error(a.error()));
  const auto b = *date::unpack_date(right.custom_value());
  if (!b) return std::unexpected(error::operand_error(b.error()));
  return korel_core::compare_holds(op, *a <=> *b);
}

// Counts days from the epoch: one day after it gives 86400 / 86400.0 = 1.0, and earlier dates are
// negative. DateTimeHandler::as_number uses the same unit.
std::optional<double> DateHandler::as_number(const CustomValue& value) const {
  const auto d = civil::parse_date(value.payload);
  if (!d) return std::nullopt;
  const std::int64_t seconds = d->days_since_epoch() * civil::SECONDS_PER_DAY;
  return static_cast<double>(seconds) / 86400.0;
}

}  // namespace korel_datetime
