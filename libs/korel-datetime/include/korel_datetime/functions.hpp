// The date/time formula functions that build values: the civil and span
// constructors (DATE, TIME, DATETIME, SPAN, YEARS ... SECONDS), the text
// readers (PARSE_DATE ... PARSE_ZONED), the span measures, and the zone and
// clock functions (TIMEZONE, ZONED, IN_TZ, TO_UTC, NOW, UTCNOW, TODAY); the
// argument readers they share; and the group operations that register them.
//
// Every failure is a "#VALUE!" error with a message
// ("#VALUE! DATE: expected 3 args (year, month, day)"), handed to the engine
// as that error. The functions hold no state; only UnitFn carries data
// (its name and unit), so one type serves the seven span-unit functions.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime {

namespace civil {
class Date;
class Span;
class Zone;
class Zoned;
enum class Unit : std::int8_t;
}  // namespace civil

/// What a date/time function answers: a value, or a "#VALUE!" error with a message.
using FnResult = std::expected<korel_core::CellValue, korel_core::FormulaError>;
/// The flattened argument list the engine hands to a function.
using FnArgs = std::vector<korel_core::CellValue>;

namespace functions {

// Each reader's failure is the "#VALUE!" error with its message, which the
// calling function returns unchanged.

/// The text and optional pattern of a PARSE_* call.
struct ParseArgs {
  std::string value;
  /// None when omitted, empty or an empty cell.
  std::optional<std::string> pattern;
};

/// Argument n (1-based) read with CellValue::as_number; "{name}: missing arg #n"
/// or "{name}: arg #n must be a number" otherwise.
std::expected<double, korel_core::FormulaError> arg_number(const FnArgs& args, std::size_t n,
                                                           std::string_view name);

/// The errors of ranged_int: "whole number" and "must be in {min}..={max}".
korel_core::FormulaError whole_number_error(std::string_view name, std::string_view label);
korel_core::FormulaError range_error(std::string_view name, std::string_view label,
                                     std::int64_t min, std::int64_t max);

/// x narrowed to a signed integer width (int8_t, int16_t or int32_t): not
/// finite or not whole fails with "{name}: {label} must be a whole number",
/// beyond the width with "{name}: {label} must be in {min}..={max}". The
/// bounds are the width's, not a calendar field's.
template <std::signed_integral Int>
requires(sizeof(Int) <= 4) std::expected<Int, korel_core::FormulaError> ranged_int(
    std::string_view name, std::string_view label, double x) {
  if (!std::isfinite(x) || x != std::trunc(x))
    return std::unexpected(whole_number_error(name, label));
  std::int64_t wide;
  if (x >= 9223372036854775807.0)
    wide = std::numeric_limits<std::int64_t>::max();
  else if (x <= -9223372036854775808.0)
    wide = std::numeric_limits<std::int64_t>::min();
  else
    wide = static_cast<std::int64_t>(x);  // -0.0 becomes 0
  constexpr std::int64_t lo = std::numeric_limits<Int>::min();
  constexpr std::int64_t hi = std::numeric_limits<Int>::max();
  if (wide < lo || wide > hi) return std::unexpected(range_error(name, label, lo, hi));
  return static_cast<Int>(wide);
}

/// The value text and pattern of the PARSE_* functions: 1 or 2 arguments, the
/// first a text, the second a text or empty. Count, then argument 1, then 2.
std::expected<ParseArgs, korel_core::FormulaError> parse_args(std::string_view name,
                                                              const FnArgs& args);

/// Argument 2 (the caller has checked there are two) as a zone: a text or a
/// "jtimezone" payload read by timezone::parse_timezone; its failure is
/// "{name}: {reader's message}".
std::expected<civil::Zone, korel_core::FormulaError> arg_timezone(const FnArgs& args,
                                                                  std::string_view name);

/// Argument 2 as a "jdate" value, or none when absent or empty; anything else
/// fails with "{name}: arg #2 must be a jdate value or omitted".
std::expected<std::optional<civil::Date>, korel_core::FormulaError> arg_optional_date(
    const FnArgs& args, std::string_view name);

/// A "jspan" value's span; anything else fails with "{name}: arg #1 must be a jspan value".
std::expected<civil::Span, korel_core::FormulaError> arg_span(const korel_core::CellValue& value,
                                                              std::string_view name);

/// A "jzoned" value's zoned date-time; anything else fails with
/// "{name}: arg #1 must be a jzoned value".
std::expected<civil::Zoned, korel_core::FormulaError> arg_zoned(const korel_core::CellValue& value,
                                                                std::string_view name);

/// The registration groups (date, span, time, date-time, zoned): each
/// registers its functions in their fixed order and stops at the first
/// rejected name, returning it.
std::expected<void, korel_core::RegistryError> register_date_functions(
    korel_core::Registry& registry);
std::expected<void, korel_core::RegistryError> register_span_functions(
    korel_core::Registry& registry);
std::expected<void, korel_core::RegistryError> register_time_functions(
    korel_core::Registry& registry);
std::expected<void, korel_core::RegistryError> register_datetime_functions(
    korel_core::Registry& registry);
std::expected<void, korel_core::RegistryError> register_zoned_functions(
    korel_core::Registry& registry);

}  // namespace functions

// Civil and span constructors.

/// DATE(year, month, day) -> "jdate".
class DateFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "DATE"; }
  FnResult call(const FnArgs& args) const override;
};

/// TIME(hour, minute, second, [nanos]) -> "jtime".
class TimeFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TIME"; }
  FnResult call(const FnArgs& args) const override;
};

/// DATETIME(year, month, day, hour, minute, second, [nanos]) -> "jdatetime".
class DateTimeFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "DATETIME"; }
  FnResult call(const FnArgs& args) const override;
};

/// SPAN(years, months, weeks, days, hours, minutes, seconds) -> "jspan".
class SpanFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "SPAN"; }
  FnResult call(const FnArgs& args) const override;
};

/// YEARS ... SECONDS(n) -> "jspan" with that one unit set to n.
class UnitFn final : public korel_core::CustomFunction {
 public:
  UnitFn(std::string name, civil::Unit unit) : name_(std::move(name)), unit_(unit) {}
  std::string_view name() const override { return name_; }
  FnResult call(const FnArgs& args) const override;

 private:
  std::string name_;
  civil::Unit unit_;
};

/// PARSE_DATE(text, [pattern]) -> "jdate".
class ParseDateFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "PARSE_DATE"; }
  FnResult call(const FnArgs& args) const override;
};

/// PARSE_TIME(text, [pattern]) -> "jtime".
class ParseTimeFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "PARSE_TIME"; }
  FnResult call(const FnArgs& args) const override;
};

/// PARSE_DATETIME(text, [pattern]) -> "jdatetime".
class ParseDateTimeFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "PARSE_DATETIME"; }
  FnResult call(const FnArgs& args) const override;
};

/// PARSE_SPAN(text) -> "jspan", ISO 8601 or friendly form.
class ParseSpanFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "PARSE_SPAN"; }
  FnResult call(const FnArgs& args) const override;
};

/// SPAN_TO_SECONDS(span, [relative jdate]) -> seconds, measured from the date
/// (default 1970-01-01) at midnight.
class SpanToSecondsFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "SPAN_TO_SECONDS"; }
  FnResult call(const FnArgs& args) const override;
};

/// SPAN_TO_DAYS(span, [relative jdate]) -> SPAN_TO_SECONDS / 86400.
class SpanToDaysFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "SPAN_TO_DAYS"; }
  FnResult call(const FnArgs& args) const override;
};

// Zone and clock functions.

/// TIMEZONE(text) -> "jtimezone".
class TimezoneFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TIMEZONE"; }
  FnResult call(const FnArgs& args) const override;
};

/// ZONED(jdatetime, tz, [disambiguation]) -> "jzoned".
class ZonedFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "ZONED"; }
  FnResult call(const FnArgs& args) const override;
};

/// TO_ZONED: exactly ZONED, its messages included (they say "ZONED:").
class ToZonedFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TO_ZONED"; }
  FnResult call(const FnArgs& args) const override;
};

/// PARSE_ZONED(text, [pattern]) -> "jzoned".
class ParseZonedFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "PARSE_ZONED"; }
  FnResult call(const FnArgs& args) const override;
};

/// IN_TZ(jzoned, tz) -> the same instant in the zone.
class InTzFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "IN_TZ"; }
  FnResult call(const FnArgs& args) const override;
};

/// TO_UTC(jzoned) -> the same instant in UTC.
class ToUtcFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TO_UTC"; }
  FnResult call(const FnArgs& args) const override;
};

/// NOW() -> the current instant in the system zone, read anew on every call.
class NowFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "NOW"; }
  FnResult call(const FnArgs& args) const override;
};

/// UTCNOW() -> the current instant in UTC.
class UtcNowFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "UTCNOW"; }
  FnResult call(const FnArgs& args) const override;
};

/// TODAY() -> the current civil date in the system zone.
class TodayFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TODAY"; }
  FnResult call(const FnArgs& args) const override;
};

}  // namespace korel_datetime
