// Entry points of the date/time extension: registration and clock texts.
#include "korel_datetime/korel_datetime.hpp"

#include "civil/iso.hpp"
#include "civil/zoned.hpp"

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

std::string now_iso() {
  std::string s = civil::format_datetime(local_now());
  if (const auto dot = s.find('.'); dot != std::string::npos) s.resize(dot);
  return s;
}

std::string today_iso() {
  return civil::format_date(local_now().date());
}

}  // namespace korel_datetime
