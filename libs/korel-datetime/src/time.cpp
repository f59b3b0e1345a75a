// Time values: the payload, the wrap-around sum with a span and TimeHandler.
// The sum is computed here, exactly in 128 bits: a span holds up to
// 175,307,616 hours, far more nanoseconds than 64 bits carry.
#include "korel_datetime/time.hpp"

#include "civil/iso.hpp"
#include "civil/span.hpp"
#include "civil/strptime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/span.hpp"
#include "text/ascii.hpp"
#include "value_ops.hpp"

namespace korel_datetime {

using korel_core::BinaryOperator;
using korel_core::CellValue;
using korel_core::CustomValue;

namespace time {

// Keeps a time of day as tagged text and does its sums on nanoseconds since midnight, wrapping at
// the ends of the day. Operators check the tags, shifted unpacks both payloads, refuses spans with
// calendar units and packs the wrapped result. Literals pass a shape gate before parsing, while
// text with a pattern skips it. TimeHandler leaves pairs it does not know, time minus time among
// them, to other handlers by returning nullopt.
korel_core::CustomValue pack_time(const civil::Time& t) {
  return CustomValue{std::string(TAG), civil::format_time(t)};
}

// A foreign tag gives nullopt, an unreadable payload an inner error; the operators test the tag
// first and so look only at the inner level.
std::optional<std::expected<civil::Time, std::string>> unpack_time(const CustomValue& v) {
  if (v.type_tag != TAG) return std::nullopt;
  auto t = civil::parse_time(v.payload);
  if (!t) return std::unexpected(std::move(t.error().message));
  return *t;
}

namespace {

std::expected<CellValue, korel_core::FormulaError> shifted(const CustomValue& time,
                                                           const CustomValue& span, bool subtract) {
  // Depends on the caller's tag check, like the span below; the time's error is reported before
  // the span's.
  const auto t = *unpack_time(time);
  if (!t) return std::unexpected(error::operand_error(t.error()));
  const auto s = *span::unpack_span(span);
  if (!s) return std::unexpected(error::operand_error(s.error()));
  // Days are refused as well as months and years, even though a whole day would wrap to the same
  // time. This is a value error, unlike the operand errors above.
  if (s->has_calendar_units()) {
    return std::unexpected(error::value_error(
        std::string(subtract ? "jtime - jspan" : "jtime + jspan") +
        ": span has calendar units (years/months/weeks/days), which time has no anchor for"));
  }
  // The direction is carried by the sign alone, so subtracting only flips it.
  const int sign = subtract ? -s->sign() : s->sign();
  // Widened before adding so that the sum stays exact. The result may fall outside the day and is
  // wrapped: 23:30 plus 1 hour is 84,600 + 3,600 = 88,200 seconds, which becomes 1,800, or 00:30.
  // 00:30 minus 1 hour is -1,800 seconds, which becomes 84,600, or 23:30.
  const civil::i128 sum = static_cast<civil::i128>(t->nanos_of_day()) + sign * s->clock_nanos();
  return CellValue::custom(pack_time(civil::Time::wrapping_from_nanos(sum)));
}

}  // namespace

std::expected<CellValue, korel_core::FormulaError> time_plus_span(const CustomValue& time,
                                                                  const CustomValue& span) {
  return shifted(time, span, false);
}

// Passes the flag through instead of negating the span, because shifted also uses it to choose the
// wording of its error.
std::expected<CellValue, korel_core::FormulaError> time_minus_span(const CustomValue& time,
                                                                   const CustomValue& span) {
  return shifted(time, span, true);
}

}  // namespace time

namespace {

bool passes_gate(std::string_view t) {
  // The limits fit 09:30 with 5 characters up to 09:30:15.123456789 with 18. The length test also
  // makes t[2] valid, and 9:30 fails it.
  if (t.size() < 5 || t.size() > 18 || t[2] != ':') return false;
  // Checks characters only, so 99:99 passes and is left to civil::parse_time.
  for (char c : t)
    if (!(text::is_ascii_digit(c) || c == ':' || c == '.')) return false;
  return true;
}

}  // namespace

std::optional<CustomValue> TimeHandler::parse_literal(std::string_view text) const {
  if (!passes_gate(text)) return std::nullopt;
  const auto t = civil::parse_time(text);
  if (!t) return std::nullopt;
  return time::pack_time(*t);
}

std::optional<CustomValue> TimeHandler::parse_with(std::string_view text,
                                                   std::string_view pattern) const {
  // No pattern means the literal form with its gate.
  if (pattern.empty()) return parse_literal(text);
  const auto t = civil::parse_time_with(text, pattern);
  if (!t) return std::nullopt;
  return time::pack_time(*t);
}

std::string TimeHandler::display(const CustomValue& value) const {
  return value.payload;
}

std::string TimeHandler::edit_repr(const CustomValue& value) const {
  return display(value);
}

korel_core::BinaryOpResult TimeHandler::binary_op(BinaryOperator op, const CellValue& left,
                                                  const CellValue& right) const {
  using value_ops::has_tag;
  if (!left.is_custom() || !right.is_custom()) return std::nullopt;
  if (op == BinaryOperator::Add) {
    if (has_tag(left, time::TAG) && has_tag(right, span::TAG))
      return time::time_plus_span(left.custom_value(), right.custom_value());
    // Addition works in either order, so the time is moved to the front.
    if (has_tag(left, span::TAG) && has_tag(right, time::TAG))
      return time::time_plus_span(right.custom_value(), left.custom_value());
    return std::nullopt;
  }
  // A span minus a time has no meaning here and ends in nullopt.
  if (op == BinaryOperator::Subtract && has_tag(left, time::TAG) && has_tag(right, span::TAG))
    return time::time_minus_span(left.custom_value(), right.custom_value());
  return std::nullopt;
}

korel_core::CompareResult TimeHandler::compare(korel_core::CompareOperator op,
                                               const CellValue& left,
                                               const CellValue& right) const {
  // Both sides must be times; a time against a date-time is not answered.
  if (!value_ops::has_tag(left, time::TAG) || !value_ops::has_tag(right, time::TAG))
    return std::nullopt;
  const auto a = *time::unpack_time(left.custom_value());
  if (!a) return std::unexpected(error::operand_error(a.error()));
  const auto b = *time::unpack_time(right.custom_value());
  if (!b) return std::unexpected(error::operand_error(b.error()));
  return korel_core::compare_holds(op, *a <=> *b);
}

// Gives the time as a fraction of a day, from 0 up to but not including 1: 06:00 is 0.25. An
// unreadable payload gives nullopt instead of an error.
std::optional<double> TimeHandler::as_number(const CustomValue& value) const {
  const auto t = civil::parse_time(value.payload);
  if (!t) return std::nullopt;
  return static_cast<double>(t->nanos_of_day()) / static_cast<double>(civil::NANOS_PER_DAY);
}

}  // namespace korel_datetime
