// Entry points of the date/time extension that the program calls directly.
#pragma once

#include <string>

namespace korel_datetime {

/// The current local date and time, YYYY-MM-DDTHH:MM:SS: the system clock in
/// the system's zone (TZ, else /etc/localtime), the fraction of the second cut
/// off, no offset and no zone. It reads back as a "jdatetime" literal.
std::string now_iso();

/// The current local date, YYYY-MM-DD; it reads back as a "jdate" literal.
std::string today_iso();

}  // namespace korel_datetime
