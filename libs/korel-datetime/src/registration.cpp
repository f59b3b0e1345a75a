// The group operations that create the 52 date/time functions and register
// them on a Registry, one group per family, each in its fixed order. The
// order is what completion lists and what a name collision cuts short.
#include <initializer_list>
#include <memory>

#include "civil/span.hpp"
#include "korel_datetime/accessors.hpp"
#include "korel_datetime/functions.hpp"

namespace korel_datetime {

namespace {

using korel_core::CustomFunctionPtr;
using korel_core::Registry;
using korel_core::RegistryError;

/// Registers the functions in order, stopping at the first rejected name.
std::expected<void, RegistryError> register_all(Registry& registry,
                                                std::initializer_list<CustomFunctionPtr> fns) {
  // Nothing is rolled back: functions accepted before the refused name stay in the registry, and
  // those after it are not tried. If the third of three names is refused, the first two remain.
  for (const CustomFunctionPtr& fn : fns)
    if (auto ok = registry.register_function(fn); !ok) return ok;
  return {};
}

// Fn needs a default constructor and must convert to the function base type. The object is shared
// as const, so a function cannot keep changing state in ordinary members between calls.
template <class Fn>
CustomFunctionPtr make() {
  return std::make_shared<const Fn>();
}

// One class serves all the unit functions; the name and the unit are passed separately, and
// nothing here checks that they belong together. Keep the two in step when adding one.
CustomFunctionPtr unit(const char* name, civil::Unit u) {
  return std::make_shared<const UnitFn>(name, u);
}

}  // namespace

namespace functions {

// A refused name for the first function leaves the whole group out, while a refused last one costs
// only that function.
std::expected<void, RegistryError> register_date_functions(Registry& registry) {
  return register_all(registry, {make<DateFn>(), make<TodayFn>(), make<ParseDateFn>()});
}

std::expected<void, RegistryError> register_span_functions(Registry& registry) {
  // The unit functions come first, from the largest unit to the smallest, then the functions that
  // build or parse a span, then the two conversions to a number. Moving an entry changes both the
  // listing and what is lost after a refused name.
  return register_all(registry, {
                                    unit("YEARS", civil::Unit::Year),
                                    unit("MONTHS", civil::Unit::Month),
                                    unit("WEEKS", civil::Unit::Week),
                                    unit("DAYS", civil::Unit::Day),
                                    unit("HOURS", civil::Unit::Hour),
                                    unit("MINUTES", civil::Unit::Minute),
                                    unit("SECONDS", civil::Unit::Second),
                                    make<SpanFn>(),
                                    make<ParseSpanFn>(),
                                    make<SpanToSecondsFn>(),
                                    make<SpanToDaysFn>(),
                                });
}

// Returns the first refusal to the caller; register_on_sheet ignores it so that the following
// groups are still registered.
std::expected<void, RegistryError> register_time_functions(Registry& registry) {
  return register_all(registry, {make<TimeFn>(), make<ParseTimeFn>()});
}

// Kept apart from the time group, so a refused name there does not hold these two back.
std::expected<void, RegistryError> register_datetime_functions(Registry& registry) {
  return register_all(registry, {make<DateTimeFn>(), make<ParseDateTimeFn>()});
}

std::expected<void, RegistryError> register_zoned_functions(Registry& registry) {
  // The zone constructor leads and the two clock functions close the list, so a refusal earlier in
  // the group also drops the clock functions.
  return register_all(registry, {
                                    make<TimezoneFn>(),
                                    make<ZonedFn>(),
                                    make<ToZonedFn>(),
                                    make<ParseZonedFn>(),
                                    make<InTzFn>(),
                                    make<ToUtcFn>(),
                                    make<NowFn>(),
                                    make<UtcNowFn>(),
                                });
}

}  // namespace functions

namespace accessors {

// By far the largest group, so an early refusal costs the most here: if the first name is taken,
// none of the 26 is registered. Together with 3 date, 11 span, 2 time, 2 date-time and 8 zoned
// functions these make up the 52; a new entry changes that total in the file comment.
std::expected<void, RegistryError> register_accessors(Registry& registry) {
  return register_all(registry, {
                                    make<YearFn>(),
                                    make<MonthFn>(),
                                    make<DayFn>(),
                                    make<WeekdayFn>(),
                                    make<DayOfYearFn>(),
                                    make<WeekOfYearFn>(),
                                    make<QuarterFn>(),
                                    make<IsLeapYearFn>(),
                                    make<HourFn>(),
                                    make<MinuteFn>(),
                                    make<SecondFn>(),
                                    make<NanosecondFn>(),
                                    make<TzNameFn>(),
                                    make<TzOffsetSecondsFn>(),
                                    make<IsDstFn>(),
                                    make<ToDateFn>(),
                                    make<ToTimeFn>(),
                                    make<ToDateTimeFn>(),
                                    make<FormatFn>(),
                                    make<IsoFn>(),
                                    make<DaysBetweenFn>(),
                                    make<HoursBetweenFn>(),
                                    make<MinutesBetweenFn>(),
                                    make<SecondsBetweenFn>(),
                                    make<DateaddFn>(),
                                    make<DatesubFn>(),
                                });
}

}  // namespace accessors

}  // namespace korel_datetime
