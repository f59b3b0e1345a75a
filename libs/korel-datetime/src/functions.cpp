// The argument readers of the constructor, parse and zone functions. Each
// takes the calling function's name so its messages begin with it; payloads
// are read with the date/time layer's own readers (not the value modules'
// unpackers) so that a range error keeps its kind for map_datetime_err.
#include "korel_datetime/functions.hpp"

#include <fmt/format.h>

#include "civil/date.hpp"
#include "civil/friendly.hpp"
#include "civil/iso.hpp"
#include "civil/span.hpp"
#include "civil/zoned.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/span.hpp"
#include "korel_datetime/timezone.hpp"
#include "korel_datetime/zoned.hpp"

namespace korel_datetime::functions {

using error::map_datetime_err;
using error::value_error;
using korel_core::CellValue;

namespace {

// Checks and converts the arguments of the date/time functions, returning either a typed value or
// a finished value error for the caller to pass on. Custom values are recognised by tag and their
// payload is then parsed; a wrong type is reported in the calling function's name, a payload that
// fails to parse through map_datetime_err. Some readers take the whole argument list and a fixed
// position in it, others a single value that the caller has already picked out.
bool has_tag(const CellValue& v, std::string_view tag) {
  return v.is_custom() && v.custom_value().type_tag == tag;
}

}  // namespace

// n counts from 1, as in the messages, and must not be 0, since args[n - 1] is read. A missing
// argument and one that is not a number get different messages.
std::expected<double, korel_core::FormulaError> arg_number(const FnArgs& args, std::size_t n,
                                                           std::string_view name) {
  if (args.size() < n)
    return std::unexpected(value_error(fmt::format("{}: missing arg #{}", name, n)));
  if (auto x = args[n - 1].as_number()) return *x;
  return std::unexpected(value_error(fmt::format("{}: arg #{} must be a number", name, n)));
}

korel_core::FormulaError whole_number_error(std::string_view name, std::string_view label) {
  return value_error(fmt::format("{}: {} must be a whole number", name, label));
}

// Both bounds are inclusive: min 1 and max 12 are reported as "must be in 1..=12".
korel_core::FormulaError range_error(std::string_view name, std::string_view label,
                                     std::int64_t min, std::int64_t max) {
  return value_error(fmt::format("{}: {} must be in {}..={}", name, label, min, max));
}

std::expected<ParseArgs, korel_core::FormulaError> parse_args(std::string_view name,
                                                              const FnArgs& args) {
  if (args.size() != 1 && args.size() != 2)
    return std::unexpected(
        value_error(fmt::format("{}: expected 1 or 2 string args (value, [fmt])", name)));
  if (!args[0].is_text())
    return std::unexpected(value_error(fmt::format("{}: arg #1 must be a string", name)));
  // The pattern starts unset and stays so unless a non-empty one is given.
  ParseArgs out{args[0].text_value(), std::nullopt};
  if (args.size() == 2) {
    const CellValue& fmt = args[1];
    if (fmt.is_text()) {
      // An empty string counts as no pattern, just like an empty cell or a missing second
      // argument.
      if (!fmt.text_value().empty()) out.pattern = fmt.text_value();
    } else if (!fmt.is_empty()) {
      return std::unexpected(
          value_error(fmt::format("{}: arg #2 (fmt) must be a string or omitted", name)));
    }
  }
  return out;
}

// Reads args[1] without looking at the length, so the caller must have made sure there are at
// least two arguments.
std::expected<civil::Zone, korel_core::FormulaError> arg_timezone(const FnArgs& args,
                                                                  std::string_view name) {
  const CellValue& v = args[1];
  std::string_view text;
  if (v.is_text()) {
    text = v.text_value();
  } else if (has_tag(v, timezone::TAG)) {
    text = v.custom_value().payload;
  } else {
    return std::unexpected(value_error(
        fmt::format("{}: arg #{} must be a {} value or a string", name, 2, timezone::TAG)));
  }
  // A zone value and a plain string go through the same parser, so a bad name gives the same
  // message either way.
  auto zone = timezone::parse_timezone(text);
  if (!zone) return std::unexpected(value_error(fmt::format("{}: {}", name, zone.error())));
  return std::move(*zone);
}

// Has three outcomes: an empty optional when the argument is left out, a date, or an error.
// Callers must test the expected before the optional.
std::expected<std::optional<civil::Date>, korel_core::FormulaError> arg_optional_date(
    const FnArgs& args, std::string_view name) {
  // The size test comes first so that args[1] is not read when it does not exist.
  if (args.size() < 2 || args[1].is_empty()) return std::optional<civil::Date>();
  if (has_tag(args[1], date::TAG)) {
    auto d = civil::parse_date(args[1].custom_value().payload);
    if (!d) return std::unexpected(map_datetime_err(d.error()));
    return std::optional<civil::Date>(*d);
  }
  return std::unexpected(
      value_error(fmt::format("{}: arg #{} must be a {} value or omitted", name, 2, date::TAG)));
}

// The message always says argument 1, so this suits only functions that take the span first.
std::expected<civil::Span, korel_core::FormulaError> arg_span(const CellValue& value,
                                                              std::string_view name) {
  if (!has_tag(value, span::TAG))
    return std::unexpected(
        value_error(fmt::format("{}: arg #{} must be a {} value", name, 1, span::TAG)));
  auto s = civil::parse_span(value.custom_value().payload);
  if (!s) return std::unexpected(map_datetime_err(s.error()));
  return *s;
}

// Expects the zoned value as the function's first argument, since the message names position 1.
std::expected<civil::Zoned, korel_core::FormulaError> arg_zoned(const CellValue& value,
                                                                std::string_view name) {
  if (!has_tag(value, zoned::TAG))
    return std::unexpected(
        value_error(fmt::format("{}: arg #{} must be a {} value", name, 1, zoned::TAG)));
  auto z = civil::parse_zoned(value.custom_value().payload);
  if (!z) return std::unexpected(map_datetime_err(z.error()));
  return std::move(*z);
}

}  // namespace korel_datetime::functions
