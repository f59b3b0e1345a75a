// Entry points of the date/time extension: registration and clock texts.
#include "korel_datetime/korel_datetime.hpp"

#include <memory>
#include <vector>

#include "civil/iso.hpp"
#include "civil/zoned.hpp"
#include "korel_core/dag.hpp"
#include "korel_datetime/accessors.hpp"
#include "korel_datetime/date.hpp"
#include "korel_datetime/datetime.hpp"
#include "korel_datetime/functions.hpp"
#include "korel_datetime/span_values.hpp"
#include "korel_datetime/time.hpp"
#include "korel_datetime/timezone.hpp"
#include "korel_datetime/zoned.hpp"

namespace korel_datetime {

namespace {

/// The current civil date-time in the system zone. A clock beyond the
/// supported years gives the nearest supported date-time.
civil::DateTime local_now() {
  const civil::Instant t = civil::now();
  if (auto z = civil::Zoned::at(t, civil::Zone::system())) return z->datetime();
  return t < civil::Instant() ? civil::DateTime::min() : civil::DateTime::max();
}

}  // namespace

std::expected<void, korel_core::RegistryError> register_on_sheet(korel_core::Sheet& sheet) {
  // Handler order is behaviour: literals and operators go to the first handler that answers.
  const std::vector<korel_core::TypeHandlerPtr> handlers = {
      std::make_shared<const ZonedHandler>(), std::make_shared<const DateTimeHandler>(),
      std::make_shared<const DateHandler>(),  std::make_shared<const TimeHandler>(),
      std::make_shared<const SpanHandler>(),  std::make_shared<const TimeZoneHandler>()};
  for (const auto& h : handlers)
    if (auto ok = sheet.register_type(h); !ok) return ok;

  // The groups are written against a Registry; gathering them in a scratch one
  // applies the same name checks. A group cut short by a refused name does not
  // stop the next group, so its result is not looked at.
  korel_core::Registry scratch;
  (void)functions::register_date_functions(scratch);
  (void)functions::register_span_functions(scratch);
  (void)functions::register_time_functions(scratch);
  (void)functions::register_datetime_functions(scratch);
  (void)functions::register_zoned_functions(scratch);
  (void)accessors::register_accessors(scratch);
  for (auto& fn : std::move(scratch).into_functions())
    if (auto ok = sheet.register_function(std::move(fn)); !ok) return ok;
  return {};
}

std::string now_iso() {
  std::string s = civil::format_datetime(local_now());
  if (const auto dot = s.find('.'); dot != std::string::npos) s.resize(dot);
  return s;
}

std::string today_iso() {
  return civil::format_date(local_now().date());
}

}  // namespace korel_datetime
