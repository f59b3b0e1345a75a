// The friendly span form, what a span's cell shows: "1y 2mo 3w 4d", "1h 30m",
// "1s 500ms", "2d ago", "0s". Each non-zero unit is its magnitude followed by
// its designator (y mo w d h m s ms µs ns, with µ as U+00B5), blank-separated;
// a negative span ends in " ago". Also the span reader that takes either
// form, which is what every span text goes through.
#pragma once

#include <string>
#include <string_view>

#include "civil/error.hpp"
#include "civil/span.hpp"

namespace korel_datetime::civil {

std::string format_span_friendly(const Span& s);

/// The friendly form: an optional "+" or "-", then units from the largest
/// down, each a number and a designator with optional blanks between (short
/// or long designators: y yr yrs year years, mo mos month months, w wk wks
/// week weeks, d day days, h hr hrs hour hours, m min mins minute minutes, s
/// sec secs second seconds, ms msec msecs millisecond(s), µs μs us usec
/// usecs microsecond(s), ns nsec nsecs nanosecond(s)), optionally separated
/// by commas, then optionally " ago" (not with a sign). The last unit, when
/// hours or smaller (not nanoseconds), may have a fraction ("1.5h").
Result<Span> parse_span_friendly(std::string_view text);

/// Either form: after at most one leading sign, "P" or "p" starts an ISO 8601
/// duration; anything else is read in the friendly form. Empty text and a
/// lone sign are errors.
Result<Span> parse_span(std::string_view text);

}  // namespace korel_datetime::civil
