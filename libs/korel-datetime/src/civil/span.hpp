// Span: a length of time in ten units, years down to nanoseconds, each kept
// as given (90 minutes stay 90 minutes) under one sign. Each unit has a limit,
// and the sub-second units together never fold into more seconds than the
// seconds limit, so every span's ISO text reads back. This header holds the
// value and what needs no calendar: setting units, negation, multiplication,
// and building a span from a fixed-length Duration. Applying spans to dates,
// measuring and combining them relative to a date, and differences of civil
// values are in civil/arith.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "civil/duration.hpp"
#include "civil/error.hpp"

namespace korel_datetime::civil {

/// Ordered from the smallest, so a larger unit compares greater.
enum class Unit : std::int8_t {
  Nanosecond,
  Microsecond,
  Millisecond,
  Second,
  Minute,
  Hour,
  Day,
  Week,
  Month,
  Year,
};
inline constexpr int UNIT_COUNT = 10;

/// The largest magnitude a span may hold in the unit (years 19998 ... nanoseconds 2^63-1).
std::int64_t unit_limit(Unit u);
/// "years", "months", ..., "nanoseconds".
std::string_view unit_name(Unit u);
/// The fixed length of a unit up to weeks (a day is 24 hours); 0 for months and years.
std::int64_t unit_nanos(Unit u);
/// True for years, months, weeks and days.
constexpr bool is_calendar_unit(Unit u) {
  return u >= Unit::Day;
}

class Span {
 public:
  /// The zero span.
  constexpr Span() = default;

  /// Sets one unit to |value| and fixes the sign: a negative value makes the
  /// span negative; a positive one makes a zero span positive and leaves a
  /// non-zero span's sign; zero leaves the sign unless the span is now zero.
  /// A range error when |value| exceeds the unit's limit or the sub-second
  /// units would fold past the seconds limit.
  Result<Span> with(Unit u, std::int64_t value) const;

  /// The unit's magnitude (never negative).
  std::int64_t get(Unit u) const { return units_[static_cast<int>(u)]; }
  /// -1, 0 or 1; 0 exactly when every unit is zero.
  int sign() const { return sign_; }
  bool is_zero() const { return sign_ == 0; }
  /// Any of years, months, weeks or days is not zero.
  bool has_calendar_units() const;
  /// Any of years or months is not zero (units without a fixed length).
  bool has_variable_units() const;
  /// The largest non-zero unit; Nanosecond for the zero span.
  Unit largest_unit() const;

  /// The sign reversed, units unchanged.
  Span negated() const;
  /// Only the calendar units (years to days) / only the clock units (hours to nanoseconds).
  Span calendar_part() const;
  Span clock_part() const;

  /// The magnitude of the clock units (hours to nanoseconds) in nanoseconds, exact.
  i128 clock_nanos() const;

  /// Every unit times a whole factor, not balanced (PT50M times 2 is PT100M);
  /// a negative factor reverses the sign. A range error for the first unit,
  /// from years down, whose product exceeds its limit, and for INT64_MIN.
  Result<Span> times(std::int64_t factor) const;

  /// The duration expressed from `largest` down to nanoseconds with days of
  /// 24 hours and weeks of 7 days, under the duration's sign (26h 30m 0.25s
  /// with largest Day is 1d 2h 30m 250ms). A range error when a unit exceeds
  /// its limit; an error for Month and Year, which have no fixed length.
  static Result<Span> from_duration(const Duration& d, Unit largest);

  /// Same sign and the same units (P1D and PT24H differ; compare them with
  /// civil::compare).
  friend bool operator==(const Span&, const Span&) = default;

 private:
  /// Range error when the span breaks a limit (a unit, or the sub-second fold).
  static Result<Span> checked(Span s);

  std::int8_t sign_ = 0;
  std::array<std::int64_t, UNIT_COUNT> units_{};
};

}  // namespace korel_datetime::civil
