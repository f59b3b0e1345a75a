// The date/time formula functions that take values apart, convert, format
// and compute with them: the field accessors (YEAR ... TO_DATETIME), FORMAT
// and ISO, DATEADD and DATESUB, and the *_BETWEEN differences; the routines
// they share; and format_custom_value, which the editor also calls to show a
// cell under a date pattern.
//
// Texts are never read as dates here: an argument must be a custom value of
// the right tag, whose payload is read again on every call. Failures are
// "#VALUE! " texts with a message beginning with the function's name. The
// argument kinds DateLike and TimeLike and their readers live in the
// library's private accessors_args.hpp, since they hold date/time layer types.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"
#include "korel_datetime/functions.hpp"

namespace korel_datetime {

namespace accessors {

/// Success when `given` equals `expected`; otherwise the error of
/// "{name}: expected {expected} arg(s), got {given}".
std::expected<void, korel_core::FormulaError> enforce_arity(std::size_t given, std::size_t expected,
                                                            std::string_view name);

/// DATEADD and DATESUB: the first argument (jdate, jdatetime, jzoned or jtime)
/// moved by the span of the second, packed in the first argument's kind. The
/// span is checked before the first argument's tag.
FnResult add_or_sub(const FnArgs& args, std::string_view name, bool subtract);

/// The signed seconds from the first argument to the second, two values of
/// one temporal tag (whole seconds plus nanoseconds / 1e9).
std::expected<double, korel_core::FormulaError> between_seconds(const FnArgs& args,
                                                                std::string_view name);

/// The value ("jdate", "jtime", "jdatetime" or "jzoned") written through the
/// strftime-style pattern. Another tag fails with the Message "format_custom_value:
/// unsupported type {tag} (need jdate, jtime, jdatetime, or jzoned)" (not a
/// "#VALUE!" error); an unreadable payload or a pattern that cannot be applied
/// fails with "#VALUE!" and the date/time layer's message.
std::expected<std::string, korel_core::FormulaError> format_custom_value(
    const korel_core::CustomValue& value, std::string_view pattern);

/// The 26 functions of this module, YEAR to DATESUB, in that order; stops
/// at the first rejected name.
std::expected<void, korel_core::RegistryError> register_accessors(korel_core::Registry& registry);

}  // namespace accessors

// Field and conversion accessors. Each reads its first argument as a date
// part (jdate, jdatetime, jzoned), a time part (jtime, jdatetime, jzoned) or
// a zoned value; zoned values give their wall-clock fields in their own zone.

/// YEAR(date_like) -> the year.
class YearFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "YEAR"; }
  FnResult call(const FnArgs& args) const override;
};

/// MONTH(date_like) -> 1..12.
class MonthFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "MONTH"; }
  FnResult call(const FnArgs& args) const override;
};

/// DAY(date_like) -> 1..31.
class DayFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "DAY"; }
  FnResult call(const FnArgs& args) const override;
};

/// WEEKDAY(date_like, [iso=true]) -> Monday 1..Sunday 7, or Sunday 1..Saturday
/// 7 when the switch is 0 or FALSE.
class WeekdayFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "WEEKDAY"; }
  FnResult call(const FnArgs& args) const override;
};

/// DAYOFYEAR(date_like) -> 1..366.
class DayOfYearFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "DAYOFYEAR"; }
  FnResult call(const FnArgs& args) const override;
};

/// WEEKOFYEAR(date_like) -> the ISO 8601 week, 1..53.
class WeekOfYearFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "WEEKOFYEAR"; }
  FnResult call(const FnArgs& args) const override;
};

/// QUARTER(date_like) -> 1..4.
class QuarterFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "QUARTER"; }
  FnResult call(const FnArgs& args) const override;
};

/// IS_LEAP_YEAR(date_like) -> whether the year is a Gregorian leap year.
class IsLeapYearFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "IS_LEAP_YEAR"; }
  FnResult call(const FnArgs& args) const override;
};

/// HOUR(time_like) -> 0..23.
class HourFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "HOUR"; }
  FnResult call(const FnArgs& args) const override;
};

/// MINUTE(time_like) -> 0..59.
class MinuteFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "MINUTE"; }
  FnResult call(const FnArgs& args) const override;
};

/// SECOND(time_like) -> the whole second, 0..59.
class SecondFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "SECOND"; }
  FnResult call(const FnArgs& args) const override;
};

/// NANOSECOND(time_like) -> the fraction of the second in nanoseconds.
class NanosecondFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "NANOSECOND"; }
  FnResult call(const FnArgs& args) const override;
};

/// TZ_NAME(jzoned) -> the IANA name, "UTC", or the offset (+05:30) of a nameless zone.
class TzNameFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TZ_NAME"; }
  FnResult call(const FnArgs& args) const override;
};

/// TZ_OFFSET_SECONDS(jzoned) -> seconds east of UTC at the value's instant.
class TzOffsetSecondsFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TZ_OFFSET_SECONDS"; }
  FnResult call(const FnArgs& args) const override;
};

/// IS_DST(jzoned) -> daylight-saving time in force at the value's instant.
class IsDstFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "IS_DST"; }
  FnResult call(const FnArgs& args) const override;
};

/// TO_DATE(date_like) -> "jdate" of the date part.
class ToDateFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TO_DATE"; }
  FnResult call(const FnArgs& args) const override;
};

/// TO_TIME(time_like) -> "jtime" of the time part.
class ToTimeFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TO_TIME"; }
  FnResult call(const FnArgs& args) const override;
};

/// TO_DATETIME(date_like, [jtime]) -> "jdatetime" of the date part at the
/// time (midnight when omitted or empty).
class ToDateTimeFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "TO_DATETIME"; }
  FnResult call(const FnArgs& args) const override;
};

// Formatting.

/// FORMAT(value, pattern) -> text, through format_custom_value.
class FormatFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "FORMAT"; }
  FnResult call(const FnArgs& args) const override;
};

/// ISO(value) -> the payload of a jdate, jtime, jdatetime, jzoned or jspan
/// value, unread and unchanged.
class IsoFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "ISO"; }
  FnResult call(const FnArgs& args) const override;
};

// Differences: between_seconds divided by the function's unit.

/// DAYS_BETWEEN(a, b) -> days from a to b, fraction kept.
class DaysBetweenFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "DAYS_BETWEEN"; }
  FnResult call(const FnArgs& args) const override;
};

/// HOURS_BETWEEN(a, b) -> hours from a to b.
class HoursBetweenFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "HOURS_BETWEEN"; }
  FnResult call(const FnArgs& args) const override;
};

/// MINUTES_BETWEEN(a, b) -> minutes from a to b.
class MinutesBetweenFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "MINUTES_BETWEEN"; }
  FnResult call(const FnArgs& args) const override;
};

/// SECONDS_BETWEEN(a, b) -> seconds from a to b.
class SecondsBetweenFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "SECONDS_BETWEEN"; }
  FnResult call(const FnArgs& args) const override;
};

// Arithmetic.

/// DATEADD(temporal, jspan) -> the value moved forward by the span.
class DateaddFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "DATEADD"; }
  FnResult call(const FnArgs& args) const override;
};

/// DATESUB(temporal, jspan) -> the value moved back by the span.
class DatesubFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override { return "DATESUB"; }
  FnResult call(const FnArgs& args) const override;
};

}  // namespace korel_datetime
