// The accessor functions: the shared readers (enforce_arity, the DateLike,
// TimeLike and zoned-only readers) and the eighteen field and conversion
// functions YEAR ... TO_DATETIME. A zoned value is never moved to another
// zone here: its fields are the wall-clock fields of its payload.
#include "korel_datetime/accessors.hpp"

#include <fmt/format.h>

#include "accessors_args.hpp"
#include "civil/iso.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/error.hpp"
#include "korel_datetime/time.hpp"
#include "korel_datetime/zoned.hpp"

namespace korel_datetime {

using error::map_datetime_err;
using error::value_error;
using korel_core::CellValue;

namespace accessors {

// The one-argument wrappers below run this before they read an argument, so a call without
// arguments to YEAR answers "YEAR: expected 1 arg(s), got 0" and not the readers' "missing arg
// #1". WEEKDAY and TO_DATETIME take an optional second argument and test their own range instead.
std::expected<void, korel_core::FormulaError> enforce_arity(std::size_t given, std::size_t expected,
                                                            std::string_view name) {
  if (given == expected) return {};
  return std::unexpected(
      value_error(fmt::format("{}: expected {} arg(s), got {}", name, expected, given)));
}

// Picks the date out of whichever alternative the reader stored. std::visit must be able to call
// Visit with every alternative of the variant, so a new alternative needs an overload here or the
// code does not compile.
civil::Date DateLike::date() const {
  struct Visit {
    civil::Date operator()(const civil::Date& d) const { return d; }
    civil::Date operator()(const civil::DateTime& dt) const { return dt.date(); }
    civil::Date operator()(const civil::Zoned& z) const { return z.date(); }
  };
  return std::visit(Visit{}, value);
}

// Hands on the enumerator's number as it is. WeekdayFn calculates with this number, so the
// numbering of the weekday type is part of its result.
int DateLike::weekday() const {
  return static_cast<int>(date().weekday());
}

// Counterpart of DateLike::date: a plain time is returned as stored, the other two alternatives
// give up their date and zone.
civil::Time TimeLike::time() const {
  struct Visit {
    civil::Time operator()(const civil::Time& t) const { return t; }
    civil::Time operator()(const civil::DateTime& dt) const { return dt.time(); }
    civil::Time operator()(const civil::Zoned& z) const { return z.time(); }
  };
  return std::visit(Visit{}, value);
}

namespace {

/// The reading shared by the DateLike and TimeLike readers; `first_tag` is
/// "jdate" or "jtime", and Plain is the value it reads as.
template <class Like, class Plain, class ReadPlain>
std::expected<Like, korel_core::FormulaError> read_like(const FnArgs& args, std::string_view name,
                                                        std::string_view first_tag,
                                                        ReadPlain read_plain) {
  // Keeps args[0] below from being read on an empty list. The functions in this file check the
  // count before they come here, so this matters to a caller that does not.
  if (args.empty())
    return std::unexpected(value_error(fmt::format("{}: missing arg #{}", name, 1)));
  const CellValue& v = args[0];
  // Nothing is coerced: a number, a text that looks like a date and an empty cell all stop here.
  // The test must also come before custom_value(), which is read next.
  if (!v.is_custom())
    return std::unexpected(value_error(
        fmt::format("{}: arg #{} must be a {}, jdatetime, or jzoned value", name, 1, first_tag)));
  const auto& [tag, payload] = v.custom_value();
  // The tag alone decides which parser sees the payload; a payload that its parser refuses is an
  // error, and no other form is tried.
  if (tag == first_tag) {
    civil::Result<Plain> p = read_plain(payload);
    if (!p) return std::unexpected(map_datetime_err(p.error()));
    return Like{*p};
  }
  // The whole date-time is kept, not just the part wanted. DateLike::date and TimeLike::time
  // choose the part later, which lets one reader serve both.
  if (tag == datetime::TAG) {
    auto dt = civil::parse_datetime(payload);
    if (!dt) return std::unexpected(map_datetime_err(dt.error()));
    return Like{*dt};
  }
  if (tag == zoned::TAG) {
    auto z = civil::parse_zoned(payload);
    if (!z) return std::unexpected(map_datetime_err(z.error()));
    return Like{std::move(*z)};
  }
  // Reached by custom values of any other tag, and names the tag found: a jtime given to YEAR
  // answers "YEAR: arg #1 must be a jdate, jdatetime, or jzoned value (got jtime)".
  return std::unexpected(value_error(fmt::format(
      "{}: arg #{} must be a {}, jdatetime, or jzoned value (got {})", name, 1, first_tag, tag)));
}

}  // namespace

std::expected<DateLike, korel_core::FormulaError> arg_date_like(const FnArgs& args,
                                                                std::string_view name) {
  // The tag and the parser passed here belong together, since read_like gives the parser exactly
  // the payloads that carry this tag.
  return read_like<DateLike, civil::Date>(args, name, date::TAG, civil::parse_date);
}

std::expected<TimeLike, korel_core::FormulaError> arg_time_like(const FnArgs& args,
                                                                std::string_view name) {
  return read_like<TimeLike, civil::Time>(args, name, time::TAG, civil::parse_time);
}

std::expected<civil::Zoned, korel_core::FormulaError> arg_zoned_only(const FnArgs& args,
                                                                     std::string_view name) {
  if (args.empty())
    return std::unexpected(value_error(fmt::format("{}: missing arg #{}", name, 1)));
  // is_custom() is tested first so that custom_value() is read only from a custom value. Both
  // failures share one message, which does not name the tag found.
  if (!args[0].is_custom() || args[0].custom_value().type_tag != zoned::TAG)
    return std::unexpected(value_error(fmt::format("{}: arg #{} must be a jzoned value", name, 1)));
  auto z = civil::parse_zoned(args[0].custom_value().payload);
  if (!z) return std::unexpected(map_datetime_err(z.error()));
  return std::move(*z);
}

}  // namespace accessors

namespace {

using accessors::DateLike;
using accessors::TimeLike;

/// A one-argument accessor over the date part.
template <class Field>
FnResult date_field(const FnArgs& args, std::string_view name, Field field) {
  // The count is checked first, then the argument is read, and the first failure is returned. The
  // field function therefore runs only on a value that was read successfully.
  if (auto ok = accessors::enforce_arity(args.size(), 1, name); !ok)
    return std::unexpected(std::move(ok.error()));
  auto d = accessors::arg_date_like(args, name);
  if (!d) return std::unexpected(std::move(d.error()));
  return field(*d);
}

/// A one-argument accessor over the time part.
template <class Field>
FnResult time_field(const FnArgs& args, std::string_view name, Field field) {
  if (auto ok = accessors::enforce_arity(args.size(), 1, name); !ok)
    return std::unexpected(std::move(ok.error()));
  auto t = accessors::arg_time_like(args, name);
  if (!t) return std::unexpected(std::move(t.error()));
  // Unlike date_field, which passes on the DateLike itself, this passes the extracted time, so the
  // field functions take a civil::Time.
  return field(t->time());
}

/// A one-argument accessor over a zoned value.
template <class Field>
FnResult zoned_field(const FnArgs& args, std::string_view name, Field field) {
  if (auto ok = accessors::enforce_arity(args.size(), 1, name); !ok)
    return std::unexpected(std::move(ok.error()));
  auto z = accessors::arg_zoned_only(args, name);
  if (!z) return std::unexpected(std::move(z.error()));
  return field(*z);
}

// Cell numbers are doubles, which hold whole numbers exactly up to 2^53; even nanoseconds within a
// second, below 10^9, lose nothing.
CellValue number(std::int64_t n) {
  return CellValue::number(static_cast<double>(n));
}

}  // namespace

FnResult YearFn::call(const FnArgs& args) const {
  return date_field(args, name(), [](const DateLike& d) { return number(d.date().year()); });
}

FnResult MonthFn::call(const FnArgs& args) const {
  return date_field(args, name(), [](const DateLike& d) { return number(d.date().month()); });
}

FnResult DayFn::call(const FnArgs& args) const {
  return date_field(args, name(), [](const DateLike& d) { return number(d.date().day()); });
}

FnResult WeekdayFn::call(const FnArgs& args) const {
  if (args.empty() || args.size() > 2)
    return std::unexpected(value_error("WEEKDAY: expected 1 or 2 args (date, [iso=true])"));
  // The date is read before the switch, so when both arguments are bad the date's error is the one
  // reported.
  auto d = accessors::arg_date_like(args, "WEEKDAY");
  if (!d) return std::unexpected(std::move(d.error()));
  bool iso = true;
  if (args.size() == 2) {
    const CellValue& sw = args[1];
    if (sw.is_number()) {
      iso = sw.number_value() != 0;  // NaN differs from 0, so it keeps the ISO numbering
    } else if (sw.is_bool()) {
      // An empty second argument matches none of these branches and keeps the default, true. A
      // text is refused, even one that spells a boolean.
      iso = sw.bool_value();
    } else if (!sw.is_empty()) {
      return std::unexpected(value_error("WEEKDAY: iso arg must be a boolean"));
    }
  }
  const int wd = d->weekday();
  // With the switch off the ISO numbers move up one place and Sunday wraps to the front: Monday 1
  // gives 1 % 7 + 1 = 2, Saturday 6 gives 7, Sunday 7 gives 0 + 1 = 1.
  return number(iso ? wd : wd % 7 + 1);
}

FnResult DayOfYearFn::call(const FnArgs& args) const {
  return date_field(args, name(), [](const DateLike& d) { return number(d.date().day_of_year()); });
}

// Returns the ISO week without the year it belongs to, which can differ from the calendar year
// near New Year: 2021-01-01 lies in week 53 of 2020, and 2024-12-30 in week 1 of 2025.
FnResult WeekOfYearFn::call(const FnArgs& args) const {
  return date_field(args, name(),
                    [](const DateLike& d) { return number(d.date().iso_week().week); });
}

FnResult QuarterFn::call(const FnArgs& args) const {
  return date_field(args, name(), [](const DateLike& d) { return number(d.date().quarter()); });
}

FnResult IsLeapYearFn::call(const FnArgs& args) const {
  return date_field(args, name(), [](const DateLike& d) {
    return CellValue::boolean(civil::is_leap_year(d.date().year()));
  });
}

FnResult HourFn::call(const FnArgs& args) const {
  return time_field(args, name(), [](const civil::Time& t) { return number(t.hour()); });
}

FnResult MinuteFn::call(const FnArgs& args) const {
  return time_field(args, name(), [](const civil::Time& t) { return number(t.minute()); });
}

FnResult SecondFn::call(const FnArgs& args) const {
  return time_field(args, name(), [](const civil::Time& t) { return number(t.second()); });
}

FnResult NanosecondFn::call(const FnArgs& args) const {
  return time_field(args, name(), [](const civil::Time& t) { return number(t.nanosecond()); });
}

FnResult TzNameFn::call(const FnArgs& args) const {
  return zoned_field(args, name(), [](const civil::Zoned& z) {
    // Zones without a name (fixed offsets, nameless zone data) show their offset.
    return CellValue::text(
        z.zone().name().value_or(civil::format_offset_compact(z.offset_seconds())));
  });
}

// Signed seconds, negative west of UTC: an offset of -04:00 gives -14400.
FnResult TzOffsetSecondsFn::call(const FnArgs& args) const {
  return zoned_field(args, name(),
                     [](const civil::Zoned& z) { return number(z.offset_seconds()); });
}

FnResult IsDstFn::call(const FnArgs& args) const {
  return zoned_field(args, name(),
                     [](const civil::Zoned& z) { return CellValue::boolean(z.is_dst()); });
}

// The date is packed afresh, so even a jdate argument comes back as newly written text and not as
// its original payload.
FnResult ToDateFn::call(const FnArgs& args) const {
  return date_field(args, name(),
                    [](const DateLike& d) { return CellValue::custom(date::pack_date(d.date())); });
}

FnResult ToTimeFn::call(const FnArgs& args) const {
  return time_field(args, name(),
                    [](const civil::Time& t) { return CellValue::custom(time::pack_time(t)); });
}

FnResult ToDateTimeFn::call(const FnArgs& args) const {
  if (args.empty() || args.size() > 2)
    return std::unexpected(value_error("TO_DATETIME: expected 1 or 2 args (date_like, [time])"));
  auto d = accessors::arg_date_like(args, "TO_DATETIME");
  if (!d) return std::unexpected(std::move(d.error()));
  // Stays default-constructed when the second argument is left out or is an empty cell.
  civil::Time at;
  if (args.size() == 2 && !args[1].is_empty()) {
    if (!args[1].is_custom() || args[1].custom_value().type_tag != time::TAG)
      return std::unexpected(value_error("TO_DATETIME: arg #2 must be a jtime value or omitted"));
    // Parsed directly because arg_time_like reads args[0], and would also accept date-times and
    // zoned values, which are refused here.
    auto t = civil::parse_time(args[1].custom_value().payload);
    if (!t) return std::unexpected(map_datetime_err(t.error()));
    at = *t;
  }
  // Just the date of the first argument is used. The time of day in a jdatetime or jzoned argument
  // is not carried over; it comes from the second argument or the default.
  return CellValue::custom(datetime::pack_datetime(civil::DateTime(d->date(), at)));
}

}  // namespace korel_datetime
