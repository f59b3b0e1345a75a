// Formatting of date/time values: format_custom_value (FORMAT's work, and the
// editor's display of a cell under a date pattern), FORMAT and ISO. The
// pattern language is the date/time layer's strftime (civil/strftime.hpp);
// this file decides which fields each tag offers and how failures read.
#include <fmt/format.h>

#include "civil/iso.hpp"
#include "civil/strftime.hpp"
#include "korel_datetime/accessors.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/span.hpp"
#include "korel_datetime/time.hpp"
#include "korel_datetime/zoned.hpp"

namespace korel_datetime {

using error::map_datetime_err;
using error::value_error;
using korel_core::CellValue;

namespace {

/// The fields of the payload read as `Value`, or the mapped reader error.
template <class Value, class Read>
std::expected<civil::FormatFields, korel_core::FormulaError> fields_of(std::string_view payload,
                                                                       Read read) {
  // Turns each of the four value types into the same FormatFields, so that format_custom_value
  // needs a single strftime call after its choice by tag.
  civil::Result<Value> v = read(payload);
  if (!v) return std::unexpected(map_datetime_err(v.error()));
  return civil::FormatFields::of(*v);
}

// Opens the message for a tag that has no fields to format; a jspan value ends there.
constexpr std::string_view UNSUPPORTED_PREFIX = "format_custom_value: unsupported type";

}  // namespace

namespace accessors {

// It can fail in three places: an unsupported tag, a payload its reader rejects, and a pattern
// strftime rejects. The first is built as a plain message, which FormatFn::call rewords; the other
// two are mapped date/time errors.
std::expected<std::string, korel_core::FormulaError> format_custom_value(
    const korel_core::CustomValue& value, std::string_view pattern) {
  std::expected<civil::FormatFields, korel_core::FormulaError> fields;
  if (value.type_tag == datetime::TAG)
    fields = fields_of<civil::DateTime>(value.payload, civil::parse_datetime);
  else if (value.type_tag == zoned::TAG)
    fields = fields_of<civil::Zoned>(value.payload, civil::parse_zoned);
  else if (value.type_tag == date::TAG)
    fields = fields_of<civil::Date>(value.payload, civil::parse_date);
  else if (value.type_tag == time::TAG)
    fields = fields_of<civil::Time>(value.payload, civil::parse_time);
  else
    return std::unexpected(korel_core::FormulaError::message(fmt::format(
        "{} {} (need jdate, jtime, jdatetime, or jzoned)", UNSUPPORTED_PREFIX, value.type_tag)));
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto text = civil::strftime(*fields, pattern);
  if (!text) return std::unexpected(map_datetime_err(text.error()));
  // text is a local expected, so returning *text without the move would copy the string.
  return std::move(*text);
}

}  // namespace accessors

// The pattern's type is checked before the value's, so when both arguments are wrong the message
// is about arg #2.
FnResult FormatFn::call(const FnArgs& args) const {
  if (auto ok = accessors::enforce_arity(args.size(), 2, "FORMAT"); !ok)
    return std::unexpected(std::move(ok.error()));
  if (!args[1].is_text())
    return std::unexpected(value_error("FORMAT: arg #2 (fmt) must be a string"));
  if (!args[0].is_custom())
    return std::unexpected(
        value_error("FORMAT: arg #1 must be a jdate, jtime, jdatetime, or jzoned value"));
  auto text = accessors::format_custom_value(args[0].custom_value(), args[1].text_value());
  if (text) return CellValue::text(std::move(*text));
  // A plain message speaks of format_custom_value, which a formula's user never typed, so it is
  // wrapped in one that names FORMAT and its argument. Errors of other kinds pass through
  // unchanged.
  if (text.error().kind() == korel_core::FormulaError::Kind::Message)
    return std::unexpected(value_error(fmt::format(
        "FORMAT: arg #1 must be a date/time/datetime/zoned ({})", text.error().to_string())));
  return std::unexpected(std::move(text.error()));
}

// Unlike FORMAT this takes spans too, because it needs no calendar or clock fields.
FnResult IsoFn::call(const FnArgs& args) const {
  if (auto ok = accessors::enforce_arity(args.size(), 1, "ISO"); !ok)
    return std::unexpected(std::move(ok.error()));
  if (args[0].is_custom()) {
    const auto& [tag, payload] = args[0].custom_value();
    // The payload is returned exactly as stored. No reader runs, so the result is not normalised
    // and a malformed payload is not reported here.
    if (tag == date::TAG || tag == time::TAG || tag == datetime::TAG || tag == zoned::TAG ||
        tag == span::TAG)
      return CellValue::text(payload);
  }
  // Serves both a value that is not custom and a custom value with some other tag.
  return std::unexpected(
      value_error("ISO: arg #1 must be a jdate, jtime, jdatetime, jzoned, or jspan value"));
}

}  // namespace korel_datetime
