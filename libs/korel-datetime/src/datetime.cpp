// Date-time values: the payload, the sum with a span and DateTimeHandler.
#include "korel_datetime/datetime.hpp"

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

namespace datetime {

// Keeps a date-time without zone as tagged text and parses it again for each calculation. Literals
// must pass a cheap shape gate before the real parser sees them, while text with a pattern goes
// straight to the pattern parser. Both ways end in pack_datetime, as do sums with a span.
// DateTimeHandler takes a span on either side of a plus but only on the right of a minus, and
// compares date-times only with each other; nullopt marks what it does not answer.
korel_core::CustomValue pack_datetime(const civil::DateTime& dt) {
  return CustomValue{std::string(TAG), civil::format_datetime(dt)};
}

// nullopt means another type's tag; an inner error carries the parser's message for a payload with
// the right tag but unreadable text.
std::optional<std::expected<civil::DateTime, std::string>> unpack_datetime(const CustomValue& v) {
  if (v.type_tag != TAG) return std::nullopt;
  auto dt = civil::parse_datetime(v.payload);
  if (!dt) return std::unexpected(std::move(dt.error().message));
  return *dt;
}

namespace {

std::expected<CellValue, korel_core::FormulaError> shifted(const CustomValue& dt,
                                                           const CustomValue& span, bool negate) {
  // The tag must have been checked before the call, because the outer optional is dereferenced
  // without a test. The date-time is read before the span, so its error wins when both are bad.
  const auto d = *unpack_datetime(dt);
  if (!d) return std::unexpected(error::operand_error(d.error()));
  const auto s = *span::unpack_span(span);
  if (!s) return std::unexpected(error::operand_error(s.error()));
  // Both plus and minus go through checked_add; a sum it refuses becomes an operand error.
  auto sum = civil::checked_add(*d, negate ? s->negated() : *s);
  if (!sum) return std::unexpected(error::operand_error(std::move(sum.error().message)));
  return CellValue::custom(pack_datetime(*sum));
}

}  // namespace

std::expected<CellValue, korel_core::FormulaError> dt_plus_span(const CustomValue& dt,
                                                                const CustomValue& span) {
  return shifted(dt, span, false);
}

}  // namespace datetime

namespace {

bool passes_gate(std::string_view t) {
  // The length test has to stand first: it makes the fixed indexes here and in the loop valid. 16
  // is the length of 2024-05-01T10:00, so seconds may be absent.
  if (t.size() < 16 || t[4] != '-' || t[7] != '-' || t[10] != 'T') return false;
  // Only the date digits are checked; what follows the T is left to civil::parse_datetime.
  for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!text::is_ascii_digit(t[k])) return false;
  // A bracket, as in 2024-05-01T10:00[Europe/Paris], marks a zone name, and such text is not a
  // plain date-time.
  return t.find('[') == std::string_view::npos;
}

}  // namespace

std::optional<CustomValue> DateTimeHandler::parse_literal(std::string_view text) const {
  if (!passes_gate(text)) return std::nullopt;
  const auto dt = civil::parse_datetime(text);
  if (!dt) return std::nullopt;
  return datetime::pack_datetime(*dt);
}

std::optional<CustomValue> DateTimeHandler::parse_with(std::string_view text,
                                                       std::string_view pattern) const {
  // Without a pattern the text must pass the same gate as a literal.
  if (pattern.empty()) return parse_literal(text);
  const auto dt = civil::parse_datetime_with(text, pattern);
  if (!dt) return std::nullopt;
  return datetime::pack_datetime(*dt);
}

std::string DateTimeHandler::display(const CustomValue& value) const {
  std::string shown = value.payload;
  // Only the first T is replaced: 2024-05-01T10:00:00 is shown as 2024-05-01 10:00:00. A payload
  // without a T is shown unchanged.
  if (const auto t = shown.find('T'); t != std::string::npos) shown[t] = ' ';
  return shown;
}

// Keeps the T, unlike display: the gate of parse_literal requires it at index 10, so the displayed
// form could not be typed back in.
std::string DateTimeHandler::edit_repr(const CustomValue& value) const {
  return value.payload;
}

korel_core::BinaryOpResult DateTimeHandler::binary_op(BinaryOperator op, const CellValue& left,
                                                      const CellValue& right) const {
  using value_ops::has_tag;
  if (!left.is_custom() || !right.is_custom()) return std::nullopt;
  if (op == BinaryOperator::Add) {
    if (has_tag(left, datetime::TAG) && has_tag(right, span::TAG))
      return datetime::dt_plus_span(left.custom_value(), right.custom_value());
    // Swapped so that the date-time is the first argument, as dt_plus_span expects.
    if (has_tag(left, span::TAG) && has_tag(right, datetime::TAG))
      return datetime::dt_plus_span(right.custom_value(), left.custom_value());
    return std::nullopt;
  }
  // The difference of two date-times is not answered here but by SpanHandler, because its result
  // is a span.
  if (op == BinaryOperator::Subtract && has_tag(left, datetime::TAG) && has_tag(right, span::TAG))
    return datetime::shifted(left.custom_value(), right.custom_value(), true);
  return std::nullopt;
}

korel_core::CompareResult DateTimeHandler::compare(korel_core::CompareOperator op,
                                                   const CellValue& left,
                                                   const CellValue& right) const {
  if (!value_ops::has_tag(left, datetime::TAG) || !value_ops::has_tag(right, datetime::TAG))
    return std::nullopt;
  // Safe to dereference because both tags were tested just above; the left operand's error is
  // reported first.
  const auto a = *datetime::unpack_datetime(left.custom_value());
  if (!a) return std::unexpected(error::operand_error(a.error()));
  const auto b = *datetime::unpack_datetime(right.custom_value());
  if (!b) return std::unexpected(error::operand_error(b.error()));
  return korel_core::compare_holds(op, *a <=> *b);
}

std::optional<double> DateTimeHandler::as_number(const CustomValue& value) const {
  const auto dt = civil::parse_datetime(value.payload);
  if (!dt) return std::nullopt;
  // Nanoseconds in 64 bits reach only about 292 years either side of the epoch, hence the 128-bit
  // count. It becomes a double only for the division into days: 12 hours after the epoch is
  // 43,200,000,000,000 / 86,400,000,000,000 = 0.5.
  const civil::i128 nanos = dt->since_epoch().total_nanos();
  return static_cast<double>(nanos) / 86'400'000'000'000.0;
}

}  // namespace korel_datetime
