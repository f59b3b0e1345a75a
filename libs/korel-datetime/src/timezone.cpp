// Time-zone values: reading a zone from text, the two payload forms and
// TimeZoneHandler. The order of the rules in parse_timezone matters: offsets
// are tried before the database, and a text that is no acceptable offset
// (+26:00, +5:30) still gets its chance as a zone name.
#include "korel_datetime/timezone.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "civil/zone.hpp"
#include "text/decimal.hpp"
#include "value_ops.hpp"

namespace korel_datetime {

using korel_core::CellValue;
using korel_core::CustomValue;

namespace timezone {

namespace {

/// Two digits, or "+" and one digit.
std::optional<int> two_byte_group(std::string_view g) {
  return text::read_decimal<int>(g.starts_with('+') ? g.substr(1) : g);
}

/// The offset of a signed text of 3, 5 or 6 bytes, or none.
std::optional<std::int32_t> offset_text(std::string_view t) {
  if (t.empty() || (t[0] != '+' && t[0] != '-')) return std::nullopt;
  std::optional<int> hh;
  std::optional<int> mm = 0;
  switch (t.size()) {
    case 3:
      hh = two_byte_group(t.substr(1, 2));
      break;
    case 5:
      hh = two_byte_group(t.substr(1, 2));
      mm = two_byte_group(t.substr(3, 2));
      break;
    case 6:
      if (t[3] != ':') return std::nullopt;
      hh = two_byte_group(t.substr(1, 2));
      mm = two_byte_group(t.substr(4, 2));
      break;
    default:
      return std::nullopt;
  }
  if (!hh || !mm) return std::nullopt;
  const std::int32_t magnitude = *hh * 3600 + *mm * 60;
  if (magnitude > civil::MAX_OFFSET_SECONDS) return std::nullopt;
  return t[0] == '-' ? -magnitude : magnitude;
}

}  // namespace

std::expected<civil::Zone, std::string> parse_timezone(std::string_view text) {
  if (text == "Z" || text == "UTC") return civil::Zone::utc();
  if (const auto offset = offset_text(text)) {
    if (*offset == 0) return civil::Zone::utc();
    if (auto z = civil::Zone::fixed(*offset)) return *z;
  }
  auto z = civil::Zone::lookup(text);
  if (!z) return std::unexpected(std::move(z.error().message));
  return *z;
}

CustomValue pack_timezone_iana(std::string_view name) {
  return CustomValue{std::string(TAG), std::string(name)};
}

CustomValue pack_timezone_offset(std::int32_t offset_seconds) {
  const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(offset_seconds));
  return CustomValue{std::string(TAG), fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+',
                                                   magnitude / 3600, magnitude % 3600 / 60)};
}

}  // namespace timezone

std::string TimeZoneHandler::display(const CustomValue& value) const {
  return value.payload;
}

std::string TimeZoneHandler::edit_repr(const CustomValue& value) const {
  return display(value);
}

korel_core::CompareResult TimeZoneHandler::compare(korel_core::CompareOperator op,
                                                   const CellValue& left,
                                                   const CellValue& right) const {
  using korel_core::CompareOperator;
  if (!value_ops::has_tag(left, timezone::TAG) || !value_ops::has_tag(right, timezone::TAG))
    return std::nullopt;
  const bool same = left.custom_value().payload == right.custom_value().payload;
  if (op == CompareOperator::Equal) return same;
  if (op == CompareOperator::NotEqual) return !same;
  return std::nullopt;
}

}  // namespace korel_datetime
