// The civil and span constructor functions: DATE, TIME, DATETIME, SPAN, the
// span-unit functions, the PARSE_* readers of civil values and spans, and
// SPAN_TO_SECONDS / SPAN_TO_DAYS. The order of the checks is part of the
// behaviour: DATE reads all three numbers before narrowing any, while TIME and
// DATETIME read and narrow each argument before the next.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "civil/arith.hpp"
#include "civil/date.hpp"
#include "civil/datetime.hpp"
#include "civil/friendly.hpp"
#include "civil/iso.hpp"
#include "civil/span.hpp"
#include "civil/strptime.hpp"
#include "civil/time.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/functions.hpp"
#include "korel_datetime/span.hpp"
#include "korel_datetime/time.hpp"

namespace korel_datetime {

using error::map_datetime_err;
using error::value_error;
using korel_core::CellValue;

namespace {

/// Argument n read as a number and narrowed to Int under `label`.
template <class Int>
std::expected<Int, korel_core::FormulaError> read_narrowed(const FnArgs& args, std::size_t n,
                                                           std::string_view name,
                                                           std::string_view label) {
  // n counts from 1, unlike an index into args. A failed read returns before any narrowing, so its
  // error comes ahead of a range error for the same argument.
  auto x = functions::arg_number(args, n, name);
  if (!x) return std::unexpected(std::move(x.error()));
  return functions::ranged_int<Int>(name, label, *x);
}

/// The narrowed clock arguments, before the layer has checked them.
struct ClockFields {
  // Narrowing only proves that the value fits the type. An hour of 25 fits in 8 bits and is left
  // for Time::make to judge.
  std::int8_t hour = 0;
  std::int8_t minute = 0;
  std::int8_t second = 0;
  // Needs 32 bits: 999,999,999 is below the limit of 2,147,483,647. It stays 0 when the argument
  // is absent.
  std::int32_t nanos = 0;
};

/// Hour, minute, second and (when present) nanos from argument `first` on,
/// each read and narrowed before the next.
std::expected<ClockFields, korel_core::FormulaError> read_clock_fields(const FnArgs& args,
                                                                       std::size_t first,
                                                                       bool with_nanos,
                                                                       std::string_view name) {
  ClockFields f;
  // The positions follow from first: TIME passes 1 and reads arguments 1 to 3, DATETIME passes 4
  // and reads 4 to 6, with nanos next in both. Returning at the first failure keeps errors in
  // argument order.
  auto h = read_narrowed<std::int8_t>(args, first, name, "hour");
  if (!h) return std::unexpected(std::move(h.error()));
  f.hour = *h;
  auto m = read_narrowed<std::int8_t>(args, first + 1, name, "minute");
  if (!m) return std::unexpected(std::move(m.error()));
  f.minute = *m;
  auto s = read_narrowed<std::int8_t>(args, first + 2, name, "second");
  if (!s) return std::unexpected(std::move(s.error()));
  f.second = *s;
  // The caller must set with_nanos only when that argument exists; both callers derive it from the
  // argument count.
  if (with_nanos) {
    auto ns = read_narrowed<std::int32_t>(args, first + 3, name, "nanos");
    if (!ns) return std::unexpected(std::move(ns.error()));
    f.nanos = *ns;
  }
  return f;
}

// Kept apart from read_clock_fields so that DATETIME can check its date between reading the clock
// and validating it.
std::expected<civil::Time, korel_core::FormulaError> make_time(const ClockFields& f) {
  auto t = civil::Time::make(f.hour, f.minute, f.second, f.nanos);
  if (!t) return std::unexpected(map_datetime_err(t.error()));
  return *t;
}

/// A whole number within a span unit's symmetric limit; the messages name
/// the function and `label` (the unit, or "arg" for the unit functions).
std::expected<std::int64_t, korel_core::FormulaError> span_unit_value(double x, civil::Unit unit,
                                                                      std::string_view name,
                                                                      std::string_view label,
                                                                      std::string whole_message) {
  // The finite test is needed for infinity, which equals its own truncation and would pass the
  // second test. NaN fails either way, and 2.5 fails because it truncates to 2.
  if (!std::isfinite(x) || x != std::trunc(x))
    return std::unexpected(value_error(std::move(whole_message)));
  const std::int64_t limit = civil::unit_limit(unit);
  // Must stand before the cast below, because converting a double that does not fit in 64 bits is
  // undefined.
  if (std::fabs(x) > static_cast<double>(limit))
    return std::unexpected(functions::range_error(name, label, -limit, limit));
  return static_cast<std::int64_t>(x);
}

// The common last step of SPAN, the unit functions and PARSE_SPAN, so that their results are
// packed alike.
FnResult span_value(const civil::Span& s) {
  return CellValue::custom(span::pack_span(s));
}

/// SPAN_TO_SECONDS's measure of its arguments, shared with SPAN_TO_DAYS.
std::expected<double, korel_core::FormulaError> span_seconds(const FnArgs& args,
                                                             std::string_view name) {
  // The count is checked before args[0] is touched. The name is passed in so that errors mention
  // the function the user called.
  if (args.size() != 1 && args.size() != 2)
    return std::unexpected(
        value_error(fmt::format("{}: expected 1 or 2 args (span, [relative jdate])", name)));
  auto s = functions::arg_span(args[0], name);
  if (!s) return std::unexpected(std::move(s.error()));
  // Two layers: the outer one carries an error for a bad argument, the inner one is empty when no
  // date was given.
  auto rel = functions::arg_optional_date(args, name);
  if (!rel) return std::unexpected(std::move(rel.error()));
  // Months and years have no fixed length, so the conversion is handed a date to measure from;
  // without an argument that is a default-constructed Date.
  auto d = civil::to_duration(*s, rel->value_or(civil::Date()));
  if (!d) return std::unexpected(map_datetime_err(d.error()));
  // A double, so fractions of a second survive.
  return d->as_seconds_f64();
}

}  // namespace

FnResult DateFn::call(const FnArgs& args) const {
  if (args.size() != 3)
    return std::unexpected(value_error("DATE: expected 3 args (year, month, day)"));
  // Raw numbers are collected first and narrowed afterwards, which decides the error reported.
  // With a year of 99999 and a month that cannot be read as a number, the month's error comes
  // back, although the year does not fit in 16 bits either. DATETIME would report the year.
  std::array<double, 3> xs{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto x = functions::arg_number(args, i + 1, "DATE");
    if (!x) return std::unexpected(std::move(x.error()));
    xs[i] = *x;
  }
  auto year = functions::ranged_int<std::int16_t>("DATE", "year", xs[0]);
  if (!year) return std::unexpected(std::move(year.error()));
  auto month = functions::ranged_int<std::int8_t>("DATE", "month", xs[1]);
  if (!month) return std::unexpected(std::move(month.error()));
  auto day = functions::ranged_int<std::int8_t>("DATE", "day", xs[2]);
  if (!day) return std::unexpected(std::move(day.error()));
  // Whether the day exists in that month is settled here, since the narrowing above knows only the
  // integer types.
  auto d = civil::Date::make(*year, *month, *day);
  if (!d) return std::unexpected(map_datetime_err(d.error()));
  return CellValue::custom(date::pack_date(*d));
}

FnResult TimeFn::call(const FnArgs& args) const {
  if (args.size() != 3 && args.size() != 4)
    return std::unexpected(
        value_error("TIME: expected 3 or 4 args (hour, minute, second, [nanos])"));
  // The clock starts at argument 1, and the count of 4 is what tells that nanos were given.
  auto fields = read_clock_fields(args, 1, args.size() == 4, "TIME");
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto t = make_time(*fields);
  if (!t) return std::unexpected(std::move(t.error()));
  return CellValue::custom(time::pack_time(*t));
}

FnResult DateTimeFn::call(const FnArgs& args) const {
  if (args.size() != 6 && args.size() != 7)
    return std::unexpected(value_error(
        "DATETIME: expected 6 or 7 args (year, month, day, hour, minute, second, [nanos])"));
  // Unlike DATE, each argument is narrowed before the next is read, so an out-of-range year hides
  // a later argument that cannot be read.
  auto year = read_narrowed<std::int16_t>(args, 1, "DATETIME", "year");
  if (!year) return std::unexpected(std::move(year.error()));
  auto month = read_narrowed<std::int8_t>(args, 2, "DATETIME", "month");
  if (!month) return std::unexpected(std::move(month.error()));
  auto day = read_narrowed<std::int8_t>(args, 3, "DATETIME", "day");
  if (!day) return std::unexpected(std::move(day.error()));
  // Year, month and day take arguments 1 to 3, so the hour is argument 4 and nanos, if given,
  // argument 7.
  auto fields = read_clock_fields(args, 4, args.size() == 7, "DATETIME");
  if (!fields) return std::unexpected(std::move(fields.error()));
  // Only now, with every argument read and narrowed, does the layer check them.
  auto d = civil::Date::make(*year, *month, *day);
  // The date is checked before the time, so when both would be refused the date's error is the one
  // reported.
  if (!d) return std::unexpected(map_datetime_err(d.error()));
  auto t = make_time(*fields);
  if (!t) return std::unexpected(std::move(t.error()));
  return CellValue::custom(datetime::pack_datetime(civil::DateTime(*d, *t)));
}

FnResult SpanFn::call(const FnArgs& args) const {
  if (args.size() != 7)
    return std::unexpected(
        value_error("SPAN: expected 7 args (years, months, weeks, days, hours, minutes, seconds)"));
  // The order is the argument order: element i takes argument i + 1. Moving an entry would
  // silently change what the arguments mean, and the usage message above lists the same order.
  constexpr std::array<civil::Unit, 7> units = {
      civil::Unit::Year, civil::Unit::Month,  civil::Unit::Week,  civil::Unit::Day,
      civil::Unit::Hour, civil::Unit::Minute, civil::Unit::Second};
  civil::Span s;
  // Each unit is read, checked and stored before the next is read, so the first bad argument from
  // the left decides the error.
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto x = functions::arg_number(args, i + 1, "SPAN");
    if (!x) return std::unexpected(std::move(x.error()));
    const std::string_view unit = civil::unit_name(units[i]);
    auto n = span_unit_value(*x, units[i], "SPAN", unit,
                             fmt::format("SPAN: {} must be a whole number", unit));
    if (!n) return std::unexpected(std::move(n.error()));
    // The span is built up through copies: with() hands back a new span or an error, and s is
    // replaced only on success. Its error is checked although the unit's own limit has already
    // been tested.
    auto next = s.with(units[i], *n);
    if (!next) return std::unexpected(map_datetime_err(next.error()));
    s = *next;
  }
  return span_value(s);
}

// One class serves the single-unit functions; name_ and unit_ tell the instances apart. The label
// is "arg" because the function's name stands in the message already.
FnResult UnitFn::call(const FnArgs& args) const {
  if (args.size() != 1)
    return std::unexpected(value_error(fmt::format("{}: expected 1 arg", name_)));
  auto x = functions::arg_number(args, 1, name_);
  if (!x) return std::unexpected(std::move(x.error()));
  auto n = span_unit_value(*x, unit_, name_, "arg",
                           fmt::format("{}: arg must be a whole number", name_));
  if (!n) return std::unexpected(std::move(n.error()));
  // Starts from an empty span, so only the unit of this function is set.
  auto s = civil::Span().with(unit_, *n);
  if (!s) return std::unexpected(map_datetime_err(s.error()));
  return span_value(*s);
}

FnResult ParseDateFn::call(const FnArgs& args) const {
  auto a = functions::parse_args("PARSE_DATE", args);
  if (!a) return std::unexpected(std::move(a.error()));
  // A pattern selects the pattern-driven parser; without one the text goes to the default date
  // parser. Both branches must keep the same result type for the conditional to compile.
  auto d = a->pattern ? civil::parse_date_with(a->value, *a->pattern) : civil::parse_date(a->value);
  if (!d) return std::unexpected(map_datetime_err(d.error()));
  return CellValue::custom(date::pack_date(*d));
}

FnResult ParseTimeFn::call(const FnArgs& args) const {
  auto a = functions::parse_args("PARSE_TIME", args);
  if (!a) return std::unexpected(std::move(a.error()));
  // The same choice as in PARSE_DATE, and errors from either parser pass through the same mapping.
  auto t = a->pattern ? civil::parse_time_with(a->value, *a->pattern) : civil::parse_time(a->value);
  if (!t) return std::unexpected(map_datetime_err(t.error()));
  return CellValue::custom(time::pack_time(*t));
}

FnResult ParseDateTimeFn::call(const FnArgs& args) const {
  auto a = functions::parse_args("PARSE_DATETIME", args);
  if (!a) return std::unexpected(std::move(a.error()));
  // The parser yields date and time together, so there is no separate order of checks here as
  // there is in DATETIME.
  auto dt = a->pattern ? civil::parse_datetime_with(a->value, *a->pattern)
                       : civil::parse_datetime(a->value);
  if (!dt) return std::unexpected(map_datetime_err(dt.error()));
  return CellValue::custom(datetime::pack_datetime(*dt));
}

FnResult ParseSpanFn::call(const FnArgs& args) const {
  // Takes no pattern, so it checks its argument itself instead of going through parse_args.
  if (args.size() != 1) return std::unexpected(value_error("PARSE_SPAN: expected 1 string arg"));
  // Must come before text_value() is called; a cell that is not text is refused here rather than
  // converted.
  if (!args[0].is_text()) return std::unexpected(value_error("PARSE_SPAN: arg must be a string"));
  auto s = civil::parse_span(args[0].text_value());
  if (!s) return std::unexpected(map_datetime_err(s.error()));
  return span_value(*s);
}

// The argument checks and the conversion happen in span_seconds; only the wrapping as a number
// cell is left.
FnResult SpanToSecondsFn::call(const FnArgs& args) const {
  auto secs = span_seconds(args, "SPAN_TO_SECONDS");
  if (!secs) return std::unexpected(std::move(secs.error()));
  return CellValue::number(*secs);
}

FnResult SpanToDaysFn::call(const FnArgs& args) const {
  auto secs = span_seconds(args, "SPAN_TO_DAYS");
  if (!secs) return std::unexpected(std::move(secs.error()));
  // A day here is a flat 86,400 seconds, with no zone involved. A span measuring 36 hours is
  // 129,600 seconds and gives 1.5.
  return CellValue::number(*secs / 86400.0);
}

}  // namespace korel_datetime
