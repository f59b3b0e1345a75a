// Date arithmetic and differences: DATEADD and DATESUB through add_or_sub, and
// the *_BETWEEN functions through between_seconds. The span argument is
// examined before the temporal one's tag, and a time of day refuses calendar
// units before its payload is read, so the messages name the first fault a
// user would want to fix.
#include <fmt/format.h>

#include <type_traits>

#include "civil/arith.hpp"
#include "civil/friendly.hpp"
#include "civil/iso.hpp"
#include "korel_datetime/accessors.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/span.hpp"
#include "korel_datetime/time.hpp"
#include "korel_datetime/zoned.hpp"

namespace korel_datetime {

using error::map_datetime_err;
using error::value_error;
using korel_core::CellValue;

namespace accessors {

namespace {

/// The value read from its payload and moved by the (already signed) span.
template <class Value, class Read, class Move, class Pack>
FnResult move_value(std::string_view payload, Read read, Move move, Pack pack) {
  // Each step runs only if the one before it succeeded, and both failures go through
  // map_datetime_err, so an unreadable payload and a result beyond the supported years reach the
  // caller in the same mapped form. Nothing is packed unless the move succeeded.
  civil::Result<Value> v = read(payload);
  if (!v) return std::unexpected(map_datetime_err(v.error()));
  civil::Result<Value> moved = move(*v);
  if (!moved) return std::unexpected(map_datetime_err(moved.error()));
  return CellValue::custom(pack(*moved));
}

}  // namespace

// The tag of the first argument picks the arithmetic, and the span is read only once for all tags.
// Both arguments must be custom values before either tag is examined, so a number as arg #1 is
// reported ahead of a bad span, while a custom value with a wrong tag is reported after it.
FnResult add_or_sub(const FnArgs& args, std::string_view name, bool subtract) {
  if (args.size() != 2)
    return std::unexpected(value_error(fmt::format("{}: expected 2 args (temporal, jspan)", name)));
  if (!args[0].is_custom())
    return std::unexpected(
        value_error(fmt::format("{}: arg #1 must be a jdate/jdatetime/jzoned/jtime value", name)));
  if (!args[1].is_custom())
    return std::unexpected(value_error(fmt::format("{}: arg #2 must be a jspan value", name)));
  const korel_core::CustomValue& sv = args[1].custom_value();
  if (sv.type_tag != span::TAG)
    return std::unexpected(
        value_error(fmt::format("{}: arg #2 must be a jspan value (got {})", name, sv.type_tag)));
  auto read_span = civil::parse_span(sv.payload);
  if (!read_span) return std::unexpected(map_datetime_err(read_span.error()));
  // Subtraction is settled here by turning the span round, so the branches below only add. DATESUB
  // of P1M from 2024-03-31 adds minus one month and lands on 2024-02-29, the day clamped.
  const civil::Span span = subtract ? read_span->negated() : *read_span;

  const auto& [tag, payload] = args[0].custom_value();
  // Every branch pairs a tag with the reader, the addition and the packer of one type, so the
  // result keeps the kind of arg #1. A jdate plus PT36H is therefore a jdate one day later and not
  // a date-time.
  if (tag == datetime::TAG)
    return move_value<civil::DateTime>(
        payload, civil::parse_datetime,
        [&](const civil::DateTime& dt) { return civil::checked_add(dt, span); },
        datetime::pack_datetime);
  if (tag == zoned::TAG)
    return move_value<civil::Zoned>(
        payload, civil::parse_zoned, [&](const civil::Zoned& z) { return z.checked_add(span); },
        zoned::pack_zoned);
  if (tag == date::TAG)
    return move_value<civil::Date>(
        payload, civil::parse_date,
        [&](const civil::Date& d) { return civil::checked_add(d, span); }, date::pack_date);
  if (tag == time::TAG) {
    // wrapping_add looks at the clock units alone, so without this refusal a span of P1D would
    // return the time unchanged as if it had been applied.
    if (span.has_calendar_units())
      return std::unexpected(value_error(
          fmt::format("{}: span has calendar units; jtime has no calendar anchor", name)));
    return move_value<civil::Time>(
        payload, civil::parse_time,
        [&](const civil::Time& t) -> civil::Result<civil::Time> {
          // wrapping_add cannot fail and returns a plain Time; the declared return type wraps it
          // in the Result that move_value tests. 23:30 plus PT1H is 00:30, and the day passed is
          // lost.
          return civil::wrapping_add(t, span);
        },
        time::pack_time);
  }
  // Also reached when arg #1 is itself a jspan, since only the four temporal tags have a branch.
  return std::unexpected(value_error(
      fmt::format("{}: arg #1 must be a jdate/jdatetime/jzoned/jtime value (got {})", name, tag)));
}

namespace {

/// b minus a for two payloads of one kind, read in order (a first).
template <class Value, class Read>
std::expected<civil::Duration, korel_core::FormulaError> payload_difference(std::string_view a,
                                                                            std::string_view b,
                                                                            Read read) {
  civil::Result<Value> x = read(a);
  if (!x) return std::unexpected(map_datetime_err(x.error()));
  civil::Result<Value> y = read(b);
  if (!y) return std::unexpected(map_datetime_err(y.error()));
  if constexpr (std::is_same_v<Value, civil::Date>) {
    // Dates are counted in whole days of fixed length: 2024-02-28 to 2024-03-01 is 2 days, or
    // 172800 seconds.
    return civil::Duration::from_seconds(civil::days_between(*x, *y) * civil::SECONDS_PER_DAY);
  } else {
    return civil::duration_between(*x, *y);
  }
}

}  // namespace

// The result is signed, the second argument minus the first, so swapping the arguments flips the
// sign. A jdate and a jdatetime are refused, not brought to a common type.
std::expected<double, korel_core::FormulaError> between_seconds(const FnArgs& args,
                                                                std::string_view name) {
  if (args.size() != 2)
    return std::unexpected(value_error(fmt::format("{}: expected 2 temporal args", name)));
  if (!args[0].is_custom() || !args[1].is_custom())
    return std::unexpected(value_error(fmt::format(
        "{}: both args must be matching temporal values (jdate, jdatetime, jzoned, or jtime)",
        name)));
  const korel_core::CustomValue& a = args[0].custom_value();
  const korel_core::CustomValue& b = args[1].custom_value();
  // One reader serves both payloads and only the tag of a is tested below, so the tags must be
  // known to be equal first.
  if (a.type_tag != b.type_tag)
    return std::unexpected(value_error(fmt::format(
        "{}: both args must be the same type (got {} and {})", name, a.type_tag, b.type_tag)));
  // The default value set here never reaches the caller as a result: the branches overwrite it,
  // and the last one returns.
  std::expected<civil::Duration, korel_core::FormulaError> d;
  if (a.type_tag == datetime::TAG)
    d = payload_difference<civil::DateTime>(a.payload, b.payload, civil::parse_datetime);
  else if (a.type_tag == zoned::TAG)
    d = payload_difference<civil::Zoned>(a.payload, b.payload, civil::parse_zoned);
  else if (a.type_tag == date::TAG)
    d = payload_difference<civil::Date>(a.payload, b.payload, civil::parse_date);
  else if (a.type_tag == time::TAG)
    d = payload_difference<civil::Time>(a.payload, b.payload, civil::parse_time);
  else
    return std::unexpected(
        value_error(fmt::format("{}: unsupported temporal type {}", name, a.type_tag)));
  if (!d) return std::unexpected(std::move(d.error()));
  return d->as_seconds_f64();
}

}  // namespace accessors

namespace {

// The unit has a fixed length and the quotient is not rounded: 36 hours between two jdatetime
// values are 129600 seconds, which is 1.5 in days.
FnResult between_in(const FnArgs& args, std::string_view name, double unit_seconds) {
  auto s = accessors::between_seconds(args, name);
  if (!s) return std::unexpected(std::move(s.error()));
  return CellValue::number(*s / unit_seconds);
}

}  // namespace

// For two jdate values the seconds are a multiple of 86400, so the answer is a whole number.
FnResult DaysBetweenFn::call(const FnArgs& args) const {
  return between_in(args, name(), 86400.0);
}

FnResult HoursBetweenFn::call(const FnArgs& args) const {
  return between_in(args, name(), 3600.0);
}

FnResult MinutesBetweenFn::call(const FnArgs& args) const {
  return between_in(args, name(), 60.0);
}

FnResult SecondsBetweenFn::call(const FnArgs& args) const {
  return between_in(args, name(), 1.0);
}

FnResult DateaddFn::call(const FnArgs& args) const {
  return accessors::add_or_sub(args, name(), false);
}

// This does not always undo DATEADD, because clamping loses the day: 2024-01-31 plus P1M is
// 2024-02-29, and P1M taken from that is 2024-01-29.
FnResult DatesubFn::call(const FnArgs& args) const {
  return accessors::add_or_sub(args, name(), true);
}

}  // namespace korel_datetime
