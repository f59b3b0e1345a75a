// The argument kinds of the accessor, arithmetic and formatting functions and
// their readers. Internal to korel_datetime: DateLike and TimeLike hold values
// of the date/time layer, which the library's public headers keep out of sight.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "civil/date.hpp"
#include "civil/datetime.hpp"
#include "civil/time.hpp"
#include "civil/zoned.hpp"
#include "korel_datetime/functions.hpp"

namespace korel_datetime::accessors {

/// A value with a date part: a "jdate", "jdatetime" or "jzoned" value.
struct DateLike {
  std::variant<civil::Date, civil::DateTime, civil::Zoned> value;

  /// The date itself, the date-time's date, or the zoned value's civil date in its own zone.
  civil::Date date() const;
  /// ISO numbering of the date part: Monday 1 to Sunday 7.
  int weekday() const;
};

/// A value with a time of day: a "jtime", "jdatetime" or "jzoned" value.
struct TimeLike {
  std::variant<civil::Time, civil::DateTime, civil::Zoned> value;

  /// The time itself, the date-time's time, or the zoned value's civil time in its own zone.
  civil::Time time() const;
};

/// The first argument as a DateLike; the others are not looked at.
std::expected<DateLike, korel_core::FormulaError> arg_date_like(const FnArgs& args,
                                                                std::string_view name);
/// The first argument as a TimeLike.
std::expected<TimeLike, korel_core::FormulaError> arg_time_like(const FnArgs& args,
                                                                std::string_view name);
/// The first argument as a "jzoned" value; no other tag is named in its message.
std::expected<civil::Zoned, korel_core::FormulaError> arg_zoned_only(const FnArgs& args,
                                                                     std::string_view name);

}  // namespace korel_datetime::accessors
