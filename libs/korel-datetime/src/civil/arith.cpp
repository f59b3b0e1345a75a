// Spans applied to civil values, and spans measured relative to a date.
#include "civil/arith.hpp"

#include <algorithm>

namespace korel_datetime::civil {

namespace {

/// The signed whole months of the span (years folded in).
std::int64_t signed_months(const Span& s) {
  // One sign covers the whole span: a negative span of 1 year and 2 months gives -(1 * 12 + 2) =
  // -14.
  return s.sign() * (s.get(Unit::Year) * 12 + s.get(Unit::Month));
}

/// The signed days of the span's weeks and days.
std::int64_t signed_days(const Span& s) {
  return s.sign() * (s.get(Unit::Week) * 7 + s.get(Unit::Day));
}

/// Months with clamping, then weeks and days.
Result<Date> add_calendar(const Date& date, const Span& span) {
  // The order matters. 2024-01-30 plus P1M1D goes to 2024-02-29 by clamping and then to
  // 2024-03-01; with the day first it would pass 2024-01-31 and end on 2024-02-29.
  if (!span.has_calendar_units()) return date;
  auto d = date.checked_add_months(signed_months(span));
  if (!d) return d;
  return d->checked_add_days(signed_days(span));
}

// Built-in division truncates toward zero, which would give a carry of 0 for a total just below
// midnight. Rounding down gives -1 and leaves a remainder that is not negative.
i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

Result<Date> checked_add(const Date& date, const Span& span) {
  auto d = add_calendar(date, span);
  if (!d) return d;
  // The division is done on the unsigned total and the sign applied afterwards, so 36 hours move
  // the date by one day in either direction.
  const i128 whole_days = span.clock_nanos() / NANOS_PER_DAY;
  if (whole_days == 0) return d;
  return d->checked_add_days(span.sign() * static_cast<std::int64_t>(whole_days));
}

Result<DateTime> checked_add(const DateTime& dt, const Span& span) {
  auto d = add_calendar(dt.date(), span);
  if (!d) return fail(d.error());
  // 00:30 minus PT1H gives a total of -30 minutes, hence a carry of -1 and a time of 23:30 on the
  // day before.
  const i128 total = static_cast<i128>(dt.time().nanos_of_day()) + span.sign() * span.clock_nanos();
  const i128 carry = floor_div(total, NANOS_PER_DAY);
  const Time t = Time::from_nanos_of_day(static_cast<std::int64_t>(total - carry * NANOS_PER_DAY));
  if (carry != 0) {
    // The clock units alone can leave the supported years: 9999-12-31T23:00 plus PT2H fails here.
    d = d->checked_add_days(static_cast<std::int64_t>(carry));
    if (!d) return fail(d.error());
  }
  return DateTime(*d, t);
}

Time wrapping_add(const Time& time, const Span& span) {
  return Time::wrapping_from_nanos(static_cast<i128>(time.nanos_of_day()) +
                                   span.sign() * span.clock_nanos());
}

// A span of clock units only never touches `relative`, so no range error can come from the date.
Result<Duration> to_duration(const Span& span, const Date& relative) {
  std::int64_t days = 0;
  if (span.has_calendar_units()) {
    auto d = add_calendar(relative, span);
    if (!d) return fail(d.error());
    days = days_between(relative, *d);
  }
  return Duration::from_nanos(static_cast<i128>(days) * NANOS_PER_DAY +
                              span.sign() * span.clock_nanos());
}

Result<std::strong_ordering> compare(const Span& a, const Span& b, const Date& relative) {
  auto da = to_duration(a, relative);
  if (!da) return fail(da.error());
  auto db = to_duration(b, relative);
  if (!db) return fail(db.error());
  return *da <=> *db;
}

Result<Span> checked_add(const Span& a, const Span& b, const Date& relative) {
  const Unit largest = std::max(a.largest_unit(), b.largest_unit());
  // Units compare by size, so this holds when neither span has a day or anything larger;
  // `relative` then plays no part.
  if (largest <= Unit::Hour) {
    const i128 total = a.sign() * a.clock_nanos() + b.sign() * b.clock_nanos();
    return Span::from_duration(Duration::from_nanos(total), largest);
  }
  const DateTime start(relative, Time());
  auto mid = checked_add(start, a);
  if (!mid) return fail(mid.error());
  auto end = checked_add(*mid, b);
  if (!end) return fail(end.error());
  return until(start, *end, largest);
}

Result<Span> until(const DateTime& start, const DateTime& end, Unit largest) {
  // Weeks and smaller units have a fixed length, so no calendar walk is needed.
  if (largest <= Unit::Week) return Span::from_duration(duration_between(start, end), largest);
  const int sign = start < end ? 1 : end < start ? -1 : 0;
  if (sign == 0) return Span();

  const Date d1 = start.date();
  Date d2 = end.date();
  // 2024-01-31T22:00 to 2024-03-01T01:00 starts with -21 hours. Borrowing a day makes that 3 hours
  // and d2 2024-02-29, and the result is P1MT3H.
  std::int64_t time_nanos = end.time().nanos_of_day() - start.time().nanos_of_day();
  // The time of day must run the way of the whole: borrow a day when not.
  if (sign > 0 && time_nanos < 0) {
    d2 = *d2.checked_add_days(-1);  // stays at or after d1
    time_nanos += NANOS_PER_DAY;
  } else if (sign < 0 && time_nanos > 0) {
    d2 = *d2.checked_add_days(1);  // stays at or before d1
    time_nanos -= NANOS_PER_DAY;
  }

  // This difference ignores the day of the month, so it can be one month too far. For 2024-01-31
  // to 2024-03-01 it is 2, which reaches 2024-03-31 and is cut back to 1.
  std::int64_t months = (static_cast<std::int64_t>(d2.year()) * 12 + d2.month()) -
                        (static_cast<std::int64_t>(d1.year()) * 12 + d1.month());
  Date mid = *d1.checked_add_months(months);  // between d1 and d2: in range
  if (sign > 0 && mid > d2) {
    --months;
  } else if (sign < 0 && mid < d2) {
    ++months;
  }
  // Counted again from d1 and not stepped back from mid, whose day may have been clamped: from
  // 2024-01-31, two months is 2024-03-31, but one month back from 2024-04-30 would be 2024-03-30.
  mid = *d1.checked_add_months(months);
  const std::int64_t days = days_between(mid, d2);

  // After the borrowing and the month correction, time, days and months all run the same way or
  // are zero, as a span with a single sign requires.
  auto span = Span::from_duration(Duration::from_nanos(time_nanos), Unit::Hour);
  if (!span) return span;
  if (days != 0) span = span->with(Unit::Day, days);
  if (!span) return span;
  if (largest == Unit::Year) {
    // Division and remainder both truncate toward zero, so -14 months become -1 year and -2 months
    // with matching signs.
    if (months / 12 != 0) span = span->with(Unit::Year, months / 12);
    if (!span) return span;
    months %= 12;
  }
  if (months != 0) span = span->with(Unit::Month, months);
  return span;
}

}  // namespace korel_datetime::civil
