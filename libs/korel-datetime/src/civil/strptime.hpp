// strptime-style reading: a text matched against a pattern of the formatter's
// language (civil/strftime.hpp), giving the fields it holds, and the rules
// that turn those fields into a date, a time of day, a date-time or a zoned
// value. The whole text must be used; literal pattern bytes match exactly,
// names match ignoring ASCII case (full or abbreviated for either of %a/%A,
// %b/%B), numbers take at most their width of digits, and a field read twice
// must be read the same both times.
//
// Reading and combining are apart so a caller can ask for exactly the kind
// it makes: PARSE_DATE reads the same text as PARSE_DATETIME, then takes only
// the date. Every field read that bears on the result must agree with it: a
// weekday, a day of the year, a quarter or a week number that contradicts
// the date is an error, as is a 12-hour clock reading without AM or PM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "civil/date.hpp"
#include "civil/datetime.hpp"
#include "civil/error.hpp"
#include "civil/time.hpp"
#include "civil/zoned.hpp"

namespace korel_datetime::civil {

/// What a text gave under a pattern, each field as written (bounds are
/// checked when the fields are combined).
struct ParsedFields {
  /// %Y (signed).
  std::optional<std::int64_t> year;
  /// %C.
  std::optional<std::int64_t> century;
  /// %y: 0..99; without %C, 69..99 are 1969..1999 and 0..68 are 2000..2068.
  std::optional<std::int64_t> year_of_century;
  /// %G and %g, under the same rule as %y.
  std::optional<std::int64_t> iso_year;
  std::optional<std::int64_t> iso_year_of_century;
  /// %m, %b, %B, %h.
  std::optional<std::int64_t> month;
  /// %d, %e.
  std::optional<std::int64_t> day;
  /// %j.
  std::optional<std::int64_t> day_of_year;
  /// %V.
  std::optional<std::int64_t> iso_week;
  /// %U and %W.
  std::optional<std::int64_t> week_from_sunday;
  std::optional<std::int64_t> week_from_monday;
  /// %q.
  std::optional<std::int64_t> quarter;
  /// %a, %A, %u, %w.
  std::optional<Weekday> weekday;

  /// %H, %k.
  std::optional<std::int64_t> hour;
  /// %I, %l: 1..12, made a 24-hour hour by `pm`.
  std::optional<std::int64_t> hour12;
  /// %p, %P.
  std::optional<bool> pm;
  std::optional<std::int64_t> minute;
  std::optional<std::int64_t> second;
  /// %f, %N, %.f: the fraction of the second in nanoseconds.
  std::optional<std::int64_t> nanosecond;

  /// %z, %:z, or %Q written as an offset: seconds east of UTC.
  std::optional<std::int32_t> offset_seconds;
  /// %Q: the zone's name as written; looked up only by to_zoned().
  std::optional<std::string> zone_name;
  /// %Z: kept for the caller; an abbreviation names no zone ("CST" is several).
  std::optional<std::string> abbreviation;
  /// %s.
  std::optional<std::int64_t> unix_seconds;

  /// The date the fields give: year, month and day; or year and day of the
  /// year; or ISO week-based year, week and weekday; or year, %U or %W week
  /// and weekday. Missing fields are an error; out-of-bound ones range errors.
  Result<Date> to_date() const;
  /// The time of day: an hour is needed (a 12-hour one with AM or PM);
  /// minutes, seconds and the fraction default to zero.
  Result<Time> to_time() const;
  /// to_date(), then to_time().
  Result<DateTime> to_datetime() const;
  /// A date and time with a zone (a name looked up in the system database, an
  /// offset as a fixed zone, or both, which must agree; a name alone places
  /// the time the Compatible way), or an instant (%s) in that zone or UTC;
  /// with both, the date and time must be the instant's.
  Result<Zoned> to_zoned() const;
};

/// The fields of the text under the pattern; an error when the text does not
/// match it, the pattern is not valid, or text is left over.
Result<ParsedFields> strptime(std::string_view text, std::string_view pattern);

/// strptime, then the fields combined as the name says.
Result<Date> parse_date_with(std::string_view text, std::string_view pattern);
Result<Time> parse_time_with(std::string_view text, std::string_view pattern);
Result<DateTime> parse_datetime_with(std::string_view text, std::string_view pattern);
Result<Zoned> parse_zoned_with(std::string_view text, std::string_view pattern);

}  // namespace korel_datetime::civil
