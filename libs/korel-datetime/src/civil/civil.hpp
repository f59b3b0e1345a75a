// The date/time layer of korel_datetime (namespace korel_datetime::civil):
// civil values, spans, time zones and their texts, with exactly the rules the
// date/time value types and functions rely on. Failures are Results with a
// kind (range, ambiguous, other) and a message (civil/error.hpp).
//
//   error.hpp     Error, Result<T>, fail()
//   duration.hpp  Duration: exact signed seconds + nanoseconds; i128; NANOS_PER_DAY
//   date.hpp      Date (-9999..9999): make, day numbers since 1970-01-01, weekday,
//                 ordinal day, ISO week, quarter, leap years, months with clamping
//   time.hpp      Time: make, nanoseconds since midnight, wrap-around
//   datetime.hpp  DateTime: date and time, distance from 1970-01-01T00:00:00
//   instant.hpp   Instant (seconds and nanoseconds since the Unix epoch), now()
//   span.hpp      Span: sign and ten units with their limits; with(), times(),
//                 negated(), from_duration() with a largest unit
//   arith.hpp     spans applied to dates, date-times and times of day; spans
//                 measured, compared and added relative to a date; until()
//   zone.hpp      Zone: UTC, fixed offsets, the system database, the current
//                 zone, Etc/Unknown; offset, abbreviation and DST at an
//                 instant; gaps and folds; Disambiguation
//   zoned.hpp     Zoned: instant in a zone, its civil fields and offset, spans
//                 applied the zoned way, in_zone()
//   iso.hpp       ISO 8601 / RFC 9557 printers and readers; offsets; ISO spans
//   friendly.hpp  the friendly span form ("1d 12h", "2d ago"); parse_span for either form
//
// What a strftime/strptime module needs is here: the fields of Date, Time and
// Zoned, weekday(), day_of_year(), iso_week(), quarter(), Zoned::offset_seconds(),
// abbreviation(), zone().name(), format_offset_compact(), and Date::make /
// Time::make / Zoned::from_civil to build values from fields read.
#pragma once

#include "civil/arith.hpp"
#include "civil/date.hpp"
#include "civil/datetime.hpp"
#include "civil/duration.hpp"
#include "civil/error.hpp"
#include "civil/friendly.hpp"
#include "civil/instant.hpp"
#include "civil/iso.hpp"
#include "civil/span.hpp"
#include "civil/strftime.hpp"
#include "civil/strptime.hpp"
#include "civil/time.hpp"
#include "civil/zone.hpp"
#include "civil/zoned.hpp"
