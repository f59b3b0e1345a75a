// Zoned values: construction with the range check, and zoned span arithmetic.
#include "civil/zoned.hpp"

#include "civil/arith.hpp"

namespace korel_datetime::civil {

// The civil time is derived from the instant and the offset in force then, and the fields are set
// together only after the range check, so they agree with each other.
Result<Zoned> Zoned::at(const Instant& instant, const Zone& zone) {
  OffsetInfo info = zone.info_at(instant);
  auto civil = DateTime::from_since_epoch(
      Duration::from_nanos(instant.since_epoch().total_nanos() +
                           static_cast<i128>(info.offset_seconds) * NANOS_PER_SECOND));
  if (!civil)
    return fail(Error::range("zoned date-time beyond the supported range (years -9999 to 9999)"));
  Zoned z;
  z.instant_ = instant;
  z.zone_ = zone;
  z.civil_ = *civil;
  z.info_ = std::move(info);
  return z;
}

Result<Zoned> Zoned::from_civil(const DateTime& dt, const Zone& zone, Disambiguation mode) {
  auto instant = zone.to_instant(dt, mode);
  if (!instant) return fail(instant.error());
  // Going back through at() recomputes the civil time: a skipped 02:30 moved by a one-hour gap
  // reads 03:30.
  return at(*instant, zone);
}

Result<Zoned> Zoned::checked_add(const Span& span) const {
  Instant base = instant_;
  // This is why a day and 24 hours differ: from noon on the eve of a one-hour spring gap, one day
  // gives noon and 24 hours give 13:00.
  if (span.has_calendar_units()) {
    auto moved = civil::checked_add(civil_, span.calendar_part());
    if (!moved) return fail(moved.error());
    auto placed = zone_.to_instant(*moved, Disambiguation::Compatible);
    if (!placed) return fail(placed.error());
    base = *placed;
  }
  // The clock units of any span are far below the 64-bit seconds range.
  return at(base.plus_nanos(span.sign() * span.clock_nanos()), zone_);
}

}  // namespace korel_datetime::civil
