// The zone and clock functions: TIMEZONE, ZONED (and TO_ZONED, which is ZONED
// under a second name), PARSE_ZONED, IN_TZ, TO_UTC, NOW, UTCNOW and TODAY.
// The clock functions read the system clock and zone anew on every call,
// like now_iso and today_iso, so nothing is cached between cells.
#include <fmt/format.h>

#include <array>
#include <utility>

#include "civil/datetime.hpp"
#include "civil/iso.hpp"
#include "civil/strptime.hpp"
#include "civil/zone.hpp"
#include "civil/zoned.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/functions.hpp"
#include "korel_datetime/timezone.hpp"
#include "korel_datetime/zoned.hpp"
#include "text/ascii.hpp"
#include "text/display.hpp"

namespace korel_datetime {

using error::map_datetime_err;
using error::value_error;
using korel_core::CellValue;

namespace {

// ZONED, PARSE_ZONED, IN_TZ, TO_UTC, NOW and UTCNOW all return through here, so the payload form
// of their results is decided in one place, pack_zoned.
FnResult zoned_value(const civil::Zoned& z) {
  return CellValue::custom(zoned::pack_zoned(z));
}

// Success carries no value, so callers test for the failed state and pass the error on. The name
// only serves the message.
std::expected<void, korel_core::FormulaError> no_args_expected(const FnArgs& args,
                                                               std::string_view name) {
  if (args.empty()) return {};
  return std::unexpected(value_error(fmt::format("{}: expected no args", name)));
}

/// The current instant in the zone. A clock outside the supported years has
/// no zoned value, so it is reported rather than clamped.
std::expected<civil::Zoned, korel_core::FormulaError> now_in(const civil::Zone& zone,
                                                             std::string_view name) {
  // The clock is read once, so every field of the result belongs to the same instant.
  auto z = civil::Zoned::at(civil::now(), zone);
  if (!z)
    return std::unexpected(
        value_error(fmt::format("{}: the system clock lies outside the supported years ({})", name,
                                error::map_datetime_err(z.error()).message_text().value_or(""))));
  return std::move(*z);
}

/// The disambiguation argument of ZONED; "compatible" when omitted or empty.
std::expected<civil::Disambiguation, korel_core::FormulaError> read_mode(const FnArgs& args) {
  // The size test has to come first: ZONED accepts two arguments, and then args[2] does not exist.
  if (args.size() < 3 || args[2].is_empty()) return civil::Disambiguation::Compatible;
  if (!args[2].is_text())
    return std::unexpected(value_error("ZONED: disambiguation must be a string or omitted"));
  // Lowering makes the match case-insensitive, so "Earlier" selects Earlier. The error at the end
  // quotes this lowered text, not the spelling in the cell.
  const std::string lowered = text::ascii_lower(args[2].text_value());
  if (lowered.empty()) return civil::Disambiguation::Compatible;
  constexpr std::array<std::pair<std::string_view, civil::Disambiguation>, 4> modes = {{
      {"compatible", civil::Disambiguation::Compatible},
      {"earlier", civil::Disambiguation::Earlier},
      {"later", civil::Disambiguation::Later},
      {"reject", civil::Disambiguation::Reject},
  }};
  // The whole lowered text must equal one of the names; a prefix such as "early" falls through to
  // the error.
  for (const auto& [text, mode] : modes)
    if (lowered == text) return mode;
  return std::unexpected(value_error(
      fmt::format("ZONED: disambiguation must be 'compatible', 'earlier', 'later', or 'reject' "
                  "(got {})",
                  text::quoted(lowered))));
}

}  // namespace

// Reads the text as a zone and packs it in a uniform spelling. "+0530" becomes 19800 seconds and
// is packed as "+05:30", while "Z" and "+00:00" both become "UTC". TimeZoneHandler compares
// payloads as plain text, so two spellings of one offset are equal only because of this step.
FnResult TimezoneFn::call(const FnArgs& args) const {
  if (args.size() != 1) return std::unexpected(value_error("TIMEZONE: expected 1 string arg"));
  if (!args[0].is_text()) return std::unexpected(value_error("TIMEZONE: arg must be a string"));
  auto zone = timezone::parse_timezone(args[0].text_value());
  if (!zone) return std::unexpected(value_error(fmt::format("TIMEZONE: {}", zone.error())));
  // A fixed offset has its payload built from the seconds and UTC has a set name; the remaining
  // kinds leave the switch and are packed by name below.
  switch (zone->kind()) {
    case civil::Zone::Kind::Fixed:
      return CellValue::custom(timezone::pack_timezone_offset(zone->fixed_offset()));
    case civil::Zone::Kind::Utc:
      return CellValue::custom(timezone::pack_timezone_iana("UTC"));
    case civil::Zone::Kind::Tzif:
    case civil::Zone::Kind::Unknown:
      break;
  }
  // Database lookups always carry the name; "UTC" is only a fallback for zone
  // data without one, which parse_timezone does not produce.
  return CellValue::custom(timezone::pack_timezone_iana(zone->name().value_or("UTC")));
}

// Builds a zoned value from a date-time cell, a zone and an optional mode. The checks run in
// argument order, so with several bad arguments the first one is reported.
FnResult ZonedFn::call(const FnArgs& args) const {
  if (args.size() != 2 && args.size() != 3)
    return std::unexpected(
        value_error("ZONED: expected 2 or 3 args (datetime, tz, [disambiguation])"));
  // Only a date-time custom value is accepted; a plain text that looks like a date-time is refused
  // here rather than parsed.
  if (!args[0].is_custom() || args[0].custom_value().type_tag != datetime::TAG)
    return std::unexpected(
        value_error(fmt::format("{}: arg #{} must be a {} value", "ZONED", 1, datetime::TAG)));
  // The date-time is stored as text, so it is read again here, and a payload that does not parse
  // ends as an error value.
  auto dt = civil::parse_datetime(args[0].custom_value().payload);
  if (!dt) return std::unexpected(map_datetime_err(dt.error()));
  // arg_timezone takes the whole argument list, unlike arg_zoned, which is handed a single
  // argument.
  auto zone = functions::arg_timezone(args, "ZONED");
  if (!zone) return std::unexpected(std::move(zone.error()));
  auto mode = read_mode(args);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // The mode matters where the zone's clocks repeat or skip a local time, since the local time
  // alone does not then settle the instant.
  auto z = civil::Zoned::from_civil(*dt, *zone, *mode);
  if (!z) {
    // The layer's own words, unprefixed: the user asked for the refusal.
    if (*mode == civil::Disambiguation::Reject && z.error().kind == civil::Error::Kind::Ambiguous)
      return std::unexpected(
          value_error(fmt::format("{}: ambiguous local time ({})", "ZONED", z.error().message)));
    return std::unexpected(map_datetime_err(z.error()));
  }
  return zoned_value(*z);
}

// Delegates completely, so error messages seen under this name still begin with "ZONED:".
FnResult ToZonedFn::call(const FnArgs& args) const {
  return ZonedFn().call(args);
}

// parse_args separates the text from the optional pattern. Without a pattern the text must be in
// the form parse_zoned reads, the same form the payloads use.
FnResult ParseZonedFn::call(const FnArgs& args) const {
  auto a = functions::parse_args("PARSE_ZONED", args);
  if (!a) return std::unexpected(std::move(a.error()));
  auto z =
      a->pattern ? civil::parse_zoned_with(a->value, *a->pattern) : civil::parse_zoned(a->value);
  if (!z) return std::unexpected(map_datetime_err(z.error()));
  return zoned_value(*z);
}

// The count is checked before args[0] is touched. The value is read before the zone, so a bad
// value is reported ahead of a bad zone.
FnResult InTzFn::call(const FnArgs& args) const {
  if (args.size() != 2) return std::unexpected(value_error("IN_TZ: expected 2 args (zoned, tz)"));
  auto z = functions::arg_zoned(args[0], "IN_TZ");
  if (!z) return std::unexpected(std::move(z.error()));
  auto zone = functions::arg_timezone(args, "IN_TZ");
  if (!zone) return std::unexpected(std::move(zone.error()));
  auto moved = z->in_zone(*zone);
  if (!moved) return std::unexpected(map_datetime_err(moved.error()));
  return zoned_value(*moved);
}

// Takes the same path as IN_TZ with the target fixed to UTC, so no zone argument is read.
FnResult ToUtcFn::call(const FnArgs& args) const {
  if (args.size() != 1) return std::unexpected(value_error("TO_UTC: expected 1 jzoned arg"));
  auto z = functions::arg_zoned(args[0], "TO_UTC");
  if (!z) return std::unexpected(std::move(z.error()));
  auto moved = z->in_zone(civil::Zone::utc());
  if (!moved) return std::unexpected(map_datetime_err(moved.error()));
  return zoned_value(*moved);
}

// The zone comes from the system, so the result depends on the machine's settings; UTCNOW differs
// only in the zone it passes.
FnResult NowFn::call(const FnArgs& args) const {
  if (auto none = no_args_expected(args, "NOW"); !none)
    return std::unexpected(std::move(none.error()));
  auto z = now_in(civil::Zone::system(), "NOW");
  if (!z) return std::unexpected(std::move(z.error()));
  return zoned_value(*z);
}

FnResult UtcNowFn::call(const FnArgs& args) const {
  if (auto none = no_args_expected(args, "UTCNOW"); !none)
    return std::unexpected(std::move(none.error()));
  auto z = now_in(civil::Zone::utc(), "UTCNOW");
  if (!z) return std::unexpected(std::move(z.error()));
  return zoned_value(*z);
}

// Takes the date part of the current time in the system zone, so it is the local date. Near
// midnight it can differ from the date UTCNOW shows. The result is a plain date value without a
// zone.
FnResult TodayFn::call(const FnArgs& args) const {
  if (auto none = no_args_expected(args, "TODAY"); !none)
    return std::unexpected(std::move(none.error()));
  auto z = now_in(civil::Zone::system(), "TODAY");
  if (!z) return std::unexpected(std::move(z.error()));
  return CellValue::custom(date::pack_date(z->date()));
}

}  // namespace korel_datetime
