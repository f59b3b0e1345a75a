// Calendar arithmetic with spans: a span applied to a date, a date-time or a
// time of day; spans measured, compared and added relative to a date; and the
// span between two date-times measured in calendar units. (A span applied to a
// zoned value is in civil/zoned.hpp.)
//
// The rule of application, everywhere: the years and months go first, as one
// number of months carried into the year, with the day clamped to the last
// day of the month reached; then the weeks (7 days) and days; then the clock
// units (hours to nanoseconds) as exact time. Every step is checked against
// the years -9999..9999 and reports a range error; nothing wraps.
#pragma once

#include <compare>

#include "civil/date.hpp"
#include "civil/datetime.hpp"
#include "civil/duration.hpp"
#include "civil/span.hpp"
#include "civil/time.hpp"

namespace korel_datetime::civil {

/// The span applied to a date: months with clamping, then weeks and days,
/// then the clock units as whole days only (their total divided by 24 hours,
/// truncated toward zero: 36 hours add one day, 23 hours none).
Result<Date> checked_add(const Date& date, const Span& span);

/// The span applied to a date-time: the calendar units act on the date as
/// for a Date, then the clock units are added exactly to the time of day and
/// the whole days passed are carried into the date.
Result<DateTime> checked_add(const DateTime& dt, const Span& span);

/// The clock units (hours to nanoseconds) of the span added to a time of day
/// with wrap-around at midnight; never fails. The calendar units are ignored:
/// callers refuse spans with has_calendar_units() first, in their own words.
Time wrapping_add(const Time& time, const Span& span);

/// The exact signed duration the span covers from `relative` at midnight:
/// the calendar units resolved against that date (one month from 1970-01-01
/// is 31 days, from 2024-02-01 29 days), days of 24 hours, clock units exact.
/// A range error when the calendar units carry the date beyond the supported
/// years.
Result<Duration> to_duration(const Span& span, const Date& relative);

/// The order of the two spans measured from `relative` (to_duration of each):
/// relative to 1970-01-01, P1M equals P31D and P1Y equals P365D.
Result<std::strong_ordering> compare(const Span& a, const Span& b, const Date& relative);

/// a plus b, its largest unit the larger of the two operands' largest units.
/// Up to hours the two are added as fixed-length durations and expressed from
/// that unit down (PT50M plus PT20M is PT70M, PT1H plus PT90M is PT2H30M);
/// otherwise a and then b are applied to `relative` at midnight and the
/// result is until() from there to the date-time reached (P1D plus PT25H is
/// P2DT1H). Range errors of the steps and of the result's units.
Result<Span> checked_add(const Span& a, const Span& b, const Date& relative);

/// The span from `start` to `end` (negative when end is earlier) in units
/// from `largest` down. Up to weeks it is the fixed-length difference (days of
/// 24 hours). For months and years the whole months are counted first, so
/// that start plus the result is end (2024-01-31 to 2024-03-01 is P1M1D),
/// then days, then clock units. A range error when a unit exceeds its limit.
Result<Span> until(const DateTime& start, const DateTime& end, Unit largest);

}  // namespace korel_datetime::civil
