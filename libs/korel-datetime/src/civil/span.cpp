// Span units, limits and the operations that need no calendar.
#include "civil/span.hpp"

#include <fmt/format.h>

#include <limits>

namespace korel_datetime::civil {

namespace {

// Entries stand in the order of Unit, smallest first, because the enum value is the index. From
// microseconds to days they all cover the same stretch of 631107417600 seconds (7304484 days of 24
// hours), and weeks are that many days rounded down. Nanoseconds stop earlier, at what 64 bits
// hold.
constexpr std::array<std::int64_t, UNIT_COUNT> LIMITS = {
    std::numeric_limits<std::int64_t>::max(),  // nanoseconds
    631'107'417'600'000'000,                   // microseconds
    631'107'417'600'000,                       // milliseconds
    631'107'417'600,                           // seconds
    10'518'456'960,                            // minutes
    175'307'616,                               // hours
    7'304'484,                                 // days
    1'043'497,                                 // weeks
    239'976,                                   // months
    19'998,                                    // years
};

constexpr std::array<std::string_view, UNIT_COUNT> NAMES = {
    "nanoseconds", "microseconds", "milliseconds", "seconds", "minutes",
    "hours",       "days",         "weeks",        "months",  "years",
};

// The zeros mark units without a fixed length. from_duration divides by these entries, so it has
// to refuse months and years before it starts.
constexpr std::array<std::int64_t, UNIT_COUNT> NANOS = {
    1,
    1'000,
    1'000'000,
    NANOS_PER_SECOND,
    60 * NANOS_PER_SECOND,
    3600 * NANOS_PER_SECOND,
    NANOS_PER_DAY,
    7 * NANOS_PER_DAY,
    0,
    0,
};

// Expects a magnitude that is not negative. Digits come out lowest first and are each put in
// front.
Error beyond_limit(Unit u, i128 magnitude) {
  // A 128-bit magnitude may not fit fmt's integers: print it by hand.
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude > 0);
  return Error::range(
      fmt::format("{} {} exceeds the span limit of {}", unit_name(u), digits, unit_limit(u)));
}

}  // namespace

std::int64_t unit_limit(Unit u) {
  return LIMITS[static_cast<int>(u)];
}
std::string_view unit_name(Unit u) {
  return NAMES[static_cast<int>(u)];
}
std::int64_t unit_nanos(Unit u) {
  return NANOS[static_cast<int>(u)];
}

Result<Span> Span::checked(Span s) {
  bool any = false;
  for (int i = 0; i < UNIT_COUNT; ++i) {
    if (s.units_[i] > LIMITS[i]) return fail(beyond_limit(static_cast<Unit>(i), s.units_[i]));
    any = any || s.units_[i] != 0;
  }
  // Equality compares the sign too, so a span whose last unit was set to zero must lose its sign
  // to equal Span().
  if (!any) s.sign_ = 0;
  // Milliseconds, microseconds and nanoseconds are written as a fraction of
  // the seconds: together they must not exceed what the seconds may hold.
  const i128 sub = static_cast<i128>(s.get(Unit::Second)) * NANOS_PER_SECOND +
                   static_cast<i128>(s.get(Unit::Millisecond)) * 1'000'000 +
                   static_cast<i128>(s.get(Unit::Microsecond)) * 1'000 + s.get(Unit::Nanosecond);
  // The division drops a partial second: 631107417600 seconds with 999 milliseconds pass, with
  // 1000 milliseconds they count as 631107417601 and fail.
  if (sub / NANOS_PER_SECOND > unit_limit(Unit::Second))
    return fail(Error::range(fmt::format(
        "seconds and fractions of a second together exceed the span limit of {} seconds",
        unit_limit(Unit::Second))));
  return s;
}

Result<Span> Span::with(Unit u, std::int64_t value) const {
  // Widened before negating, since the lowest 64-bit value has no positive counterpart in 64 bits.
  const i128 magnitude = value < 0 ? -static_cast<i128>(value) : static_cast<i128>(value);
  if (magnitude > unit_limit(u)) return fail(beyond_limit(u, magnitude));
  Span s = *this;
  s.units_[static_cast<int>(u)] = static_cast<std::int64_t>(magnitude);
  // The sign belongs to the whole span: setting 2 hours on minus 1 day gives minus 1 day 2 hours,
  // and setting -2 hours on plus 1 day turns the day negative as well.
  if (value < 0) {
    s.sign_ = -1;
  } else if (value > 0 && s.sign_ == 0) {
    s.sign_ = 1;
  }
  return checked(s);
}

bool Span::has_calendar_units() const {
  return get(Unit::Year) != 0 || get(Unit::Month) != 0 || get(Unit::Week) != 0 ||
         get(Unit::Day) != 0;
}

bool Span::has_variable_units() const {
  return get(Unit::Year) != 0 || get(Unit::Month) != 0;
}

Unit Span::largest_unit() const {
  for (int i = UNIT_COUNT - 1; i > 0; --i)
    if (units_[i] != 0) return static_cast<Unit>(i);
  return Unit::Nanosecond;
}

Span Span::negated() const {
  Span s = *this;
  s.sign_ = static_cast<std::int8_t>(-s.sign_);
  return s;
}

Span Span::calendar_part() const {
  Span s = *this;
  for (int i = 0; i < static_cast<int>(Unit::Day); ++i) s.units_[i] = 0;
  // Minus 1 hour has no calendar units, so its calendar part must be the unsigned zero span.
  if (!s.has_calendar_units()) s.sign_ = 0;
  return s;
}

Span Span::clock_part() const {
  Span s = *this;
  for (int i = static_cast<int>(Unit::Day); i < UNIT_COUNT; ++i) s.units_[i] = 0;
  // Magnitudes are never negative and so cannot cancel out: a zero total means every clock unit is
  // zero.
  if (s.clock_nanos() == 0) s.sign_ = 0;
  return s;
}

// Needs 128 bits: the hours limit alone is about 6.3e20 nanoseconds, beyond a 64-bit integer.
i128 Span::clock_nanos() const {
  i128 total = 0;
  for (int i = 0; i < static_cast<int>(Unit::Day); ++i)
    total += static_cast<i128>(units_[i]) * NANOS[i];
  return total;
}

Result<Span> Span::times(std::int64_t factor) const {
  if (factor == 0) return Span();
  if (factor == 1) return *this;
  // Refused here because negating this factor below would overflow.
  if (factor == std::numeric_limits<std::int64_t>::min())
    return fail(Error::range(fmt::format("span factor {} has no magnitude", factor)));
  // The factor's sign moves into the span, which leaves only non-negative products to compare with
  // the limits.
  Span s = factor < 0 ? negated() : *this;
  const std::int64_t f = factor < 0 ? -factor : factor;
  for (int i = UNIT_COUNT - 1; i >= 0; --i) {
    if (s.units_[i] == 0) continue;
    const i128 product = static_cast<i128>(s.units_[i]) * f;
    if (product > LIMITS[i]) return fail(beyond_limit(static_cast<Unit>(i), product));
    s.units_[i] = static_cast<std::int64_t>(product);
  }
  // Units that fit one by one can still break the combined limit: 315553708800 seconds 500
  // milliseconds times 2 gives the full seconds limit plus 1000 milliseconds.
  return checked(s);
}

Result<Span> Span::from_duration(const Duration& d, Unit largest) {
  if (largest > Unit::Week)
    return fail(Error::other(fmt::format("{} have no fixed length: measure them relative to a date",
                                         unit_name(largest))));
  i128 rest = d.total_nanos();
  if (rest < 0) rest = -rest;
  Span s;
  s.sign_ = static_cast<std::int8_t>(d.sign());
  // Greedy split: minus 90 seconds with largest Minute gives q = 1 minute, then 30 seconds, under
  // the sign set above. Units above `largest` stay zero, so `largest` takes all the excess and is
  // the only one that can pass its limit.
  for (int i = static_cast<int>(largest); i >= 0; --i) {
    const i128 q = rest / NANOS[i];
    rest -= q * NANOS[i];
    // Compared while still 128 bits wide, before the cast below could lose digits.
    if (q > LIMITS[i]) return fail(beyond_limit(static_cast<Unit>(i), q));
    s.units_[i] = static_cast<std::int64_t>(q);
  }
  return checked(s);
}

}  // namespace korel_datetime::civil
