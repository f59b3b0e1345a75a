// Entry points of the date/time extension that the program calls directly:
// its registration on an engine sheet and the clock texts.
#pragma once

#include <expected>
#include <string>

#include "korel_core/custom.hpp"

namespace korel_core {
class Sheet;
}

namespace korel_datetime {

/// Registers the six handlers (zoned, date-time, date, time, span, time zone)
/// and then the 52 date/time functions on the sheet, in that order. The
/// first RegistryError stops it; what was registered before stays.
std::expected<void, korel_core::RegistryError> register_on_sheet(korel_core::Sheet& sheet);

/// The current local date and time, YYYY-MM-DDTHH:MM:SS: the system clock in
/// the system's zone (TZ, else /etc/localtime), the fraction of the second cut
/// off, no offset and no zone. It reads back as a "jdatetime" literal.
std::string now_iso();

/// The current local date, YYYY-MM-DD; it reads back as a "jdate" literal.
std::string today_iso();

}  // namespace korel_datetime
