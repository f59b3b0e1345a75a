// ISO 8601 and RFC 9557 text: the canonical printers of dates, times,
// date-times, UTC offsets, zoned values and spans (the ISO 8601 duration
// form), and their strict readers. Readers take the whole text and fail on
// anything left over; every field has its fixed width.
//
// Forms written:
//   date      2024-02-29, 0000-01-01, -000044-03-15 (six digits for negative years)
//   time      09:30:00, 00:00:00.5 (fraction 1..9 digits, no trailing zeros)
//   datetime  2024-02-29T09:30:00.25
//   offset    +05:30, -04:00 (rounded to the minute: -04:56:02 is -04:56)
//   zoned     2024-03-10T03:30:00-04:00[America/New_York], ...+00:00[UTC],
//             ...+05:30[+05:30], 2024-01-01T00:00:00Z[Etc/Unknown]
//   span      P1Y2M3W4D, PT1H30M, -P2D, PT0.5S, PT0S
//
// Forms read besides those:
//   date      a six-digit year with "+" (+002024-02-29); never -000000
//   time      HH:MM (seconds zero); a second of 60 reads as 59; "," as decimal sign
//   datetime  "t" or a blank in place of "T"
//   zoned     no offset (a gap or fold resolved the Compatible way); "Z" (the
//             instant is UTC, shown in the bracketed zone); offsets ±HH,
//             ±HHMM, ±HH:MM, ±HH:MM:SS; a "!" before the zone; further
//             bracketed key=value annotations, ignored unless flagged "!". An
//             offset must be one of the zone's offsets at that civil time,
//             exact or rounded to the minute as the printer writes it (in a
//             fold it picks the instant); a time in a gap with an offset
//             does not read.
//   span      "p", lower-case designators, a leading "+", a fraction on the
//             last of hours, minutes or seconds (PT1.5H is 1 hour 30 minutes)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "civil/date.hpp"
#include "civil/datetime.hpp"
#include "civil/error.hpp"
#include "civil/span.hpp"
#include "civil/time.hpp"
#include "civil/zoned.hpp"

namespace korel_datetime::civil {

std::string format_date(const Date& d);
std::string format_time(const Time& t);
/// Date, "T", time.
std::string format_datetime(const DateTime& dt);
/// ±HH:MM rounded to the nearest minute (30 seconds and more round away from
/// zero); "+" for zero.
std::string format_offset(std::int32_t offset_seconds);
/// The shortest exact form: "+00" for zero, "-05", "+05:30", "+00:19:32".
std::string format_offset_compact(std::int32_t offset_seconds);
/// The canonical RFC 9557 text.
std::string format_zoned(const Zoned& z);
/// The ISO 8601 duration text.
std::string format_span_iso(const Span& s);

Result<Date> parse_date(std::string_view text);
Result<Time> parse_time(std::string_view text);
Result<DateTime> parse_datetime(std::string_view text);
/// The zone in brackets is required: "UTC", "Etc/Unknown" (with Z, +00:00 or
/// no offset: the placeholder, kept), an offset ±HH:MM (a fixed zone), or a
/// name looked up in the system database.
Result<Zoned> parse_zoned(std::string_view text);
/// The ISO 8601 duration form only (see civil/friendly.hpp for either form).
Result<Span> parse_span_iso(std::string_view text);

}  // namespace korel_datetime::civil
