// Time-zone values ("jtimezone"): a zone stored in a CustomValue as "UTC", an
// IANA name (Europe/Berlin) or a fixed offset (+05:30). They are made only by
// functions and read back only as zone arguments, through parse_timezone;
// they have no literal, no arithmetic and no number, and compare for
// equality by payload bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/types.hpp"

namespace korel_datetime {

namespace civil {
class Zone;
}

namespace timezone {

/// The type tag of time-zone values.
inline constexpr std::string_view TAG = "jtimezone";

/// "Z" and "UTC" are UTC; a sign with HH, HHMM or HH:MM within 93599 seconds
/// is a fixed offset (UTC for zero); anything else is looked up in the
/// system time-zone database, whose error message is the failure.
std::expected<civil::Zone, std::string> parse_timezone(std::string_view text);

/// The "jtimezone" value whose payload is the name, byte for byte.
korel_core::CustomValue pack_timezone_iana(std::string_view name);

/// The "jtimezone" value of the offset: sign, hours (at least two digits),
/// ":", minutes; seconds of the offset are dropped (19800 is +05:30).
korel_core::CustomValue pack_timezone_offset(std::int32_t offset_seconds);

}  // namespace timezone

class TimeZoneHandler final : public korel_core::CustomTypeHandler {
 public:
  std::string_view type_tag() const override { return timezone::TAG; }
  /// The payload unchanged.
  std::string display(const korel_core::CustomValue& value) const override;
  std::string edit_repr(const korel_core::CustomValue& value) const override;
  /// Equal and NotEqual of two "jtimezone" values by payload; none otherwise.
  korel_core::CompareResult compare(korel_core::CompareOperator op,
                                    const korel_core::CellValue& left,
                                    const korel_core::CellValue& right) const override;
};

}  // namespace korel_datetime
