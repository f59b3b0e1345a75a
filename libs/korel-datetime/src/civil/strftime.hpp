// strftime-style formatting of civil values: a pattern of literal text and
// %-conversions written from the fields a value has. The conversions, flags,
// widths and names (English, fixed) are this layer's own, never the C
// library's or the locale's, so a pattern gives the same text everywhere.
//
// A value offers only the fields it has (FormatFields): a date has no clock,
// a time of day no calendar, only a zoned value has an offset, a zone and an
// instant. A conversion that needs a missing field, an unknown conversion
// character and a "%" at the end of the pattern are failures, never a guess.
//
// Pattern grammar, shared with the reader (civil/strptime.hpp):
//   "%" [flags] [width] [":" | "." [precision]] conversion
//   flags: "-" no padding, "0" zeros, "_" blanks, "^" upper case, "#" swapped case
//   ":" only before z (%:z); "." only before f (%.f, %.3f)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "civil/date.hpp"
#include "civil/datetime.hpp"
#include "civil/error.hpp"
#include "civil/instant.hpp"
#include "civil/time.hpp"
#include "civil/zoned.hpp"

namespace korel_datetime::civil {

/// What a zoned value adds to its date and time.
struct FormatZone {
  /// Seconds east of UTC at the instant.
  std::int32_t offset_seconds = 0;
  /// The IANA name ("UTC" for UTC); none for a fixed offset or nameless zone data.
  std::optional<std::string> name;
  /// The abbreviation in force at the instant ("EST", "UTC", "+05:30").
  std::string abbreviation;
  Instant instant;
};

/// The fields a value offers to a pattern; absent parts are what it lacks.
struct FormatFields {
  std::optional<Date> date;
  std::optional<Time> time;
  /// Zoned values only.
  std::optional<FormatZone> zone;

  static FormatFields of(const Date& d) { return {d, std::nullopt, std::nullopt}; }
  static FormatFields of(const Time& t) { return {std::nullopt, t, std::nullopt}; }
  static FormatFields of(const DateTime& dt) { return {dt.date(), dt.time(), std::nullopt}; }
  /// The civil date and time in the value's own zone, its offset, zone and instant.
  static FormatFields of(const Zoned& z);
};

/// The fields written through the pattern; an Error::Kind::Other naming the
/// conversion when the pattern cannot be applied to them.
Result<std::string> strftime(const FormatFields& fields, std::string_view pattern);

/// "January".."December" or "Jan".."Dec"; requires month 1..12.
std::string_view month_name(int month, bool abbreviated);
/// "Monday".."Sunday" or "Mon".."Sun".
std::string_view weekday_name(Weekday wd, bool abbreviated);

/// Week of the year counted from the first Sunday (days before it are week 0): 0..53.
int week_from_sunday(const Date& d);
/// Week of the year counted from the first Monday (days before it are week 0): 0..53.
int week_from_monday(const Date& d);

namespace pattern {

/// One %-conversion of a pattern, as both the formatter and the reader see it.
struct Conversion {
  /// The conversion character ('Y', 'f', '%' ...); only those of the table are accepted.
  char conv = 0;
  /// '-', '0', '_' or 0: the last padding flag given.
  char pad = 0;
  /// '^', '#' or 0: the last case flag given.
  char letter_case = 0;
  std::optional<int> width;
  /// %:z.
  bool colon = false;
  /// %.f; the precision then stands in `precision`.
  bool dot = false;
  std::optional<int> precision;
  /// The bytes of the conversion in the pattern ("%-d"), for messages.
  std::string_view text;
};

/// Widths and precisions above this are refused, so a pattern cannot ask for
/// an unbounded text.
inline constexpr int MAX_WIDTH = 1000;

/// Reads the conversion that starts at pattern[pos] (a "%") and moves pos
/// past it; a lone "%" at the end, an unknown conversion character, a ":" or
/// "." before the wrong character and a width over MAX_WIDTH are errors.
Result<Conversion> read_conversion(std::string_view pattern, std::size_t& pos);

/// The pattern a composite conversion stands for (%c, %D, %F, %r, %R, %T, %x,
/// %X), or none.
std::optional<std::string_view> expansion(char conv);

}  // namespace pattern

}  // namespace korel_datetime::civil
