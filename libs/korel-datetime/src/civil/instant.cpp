// The system clock.
#include "civil/instant.hpp"

#include <chrono>

namespace korel_datetime::civil {

// std::chrono::system_clock counts from the Unix epoch, the zero of Instant, so the count needs no
// shift.
Instant now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return Instant::from_since_epoch(Duration::from_nanos(ns));
}

}  // namespace korel_datetime::civil
