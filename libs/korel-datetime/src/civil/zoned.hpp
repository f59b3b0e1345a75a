// Zoned: an instant together with the zone it is read in, and so its civil
// date and time and UTC offset there. Its civil date-time always lies in the
// years -9999..9999. Spans are applied to it the zoned way: calendar units on
// the civil date-time in its own zone, clock units on the instant.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "civil/datetime.hpp"
#include "civil/instant.hpp"
#include "civil/span.hpp"
#include "civil/zone.hpp"

namespace korel_datetime::civil {

class Zoned {
 public:
  /// 1970-01-01T00:00:00Z in UTC.
  Zoned() = default;

  /// The instant in the zone; a range error when its civil date-time there
  /// lies outside the supported years.
  static Result<Zoned> at(const Instant& instant, const Zone& zone);
  /// The civil date-time placed in the zone, a gap or fold resolved by the
  /// mode (Reject: an Ambiguous error); a range error as for at().
  static Result<Zoned> from_civil(const DateTime& dt, const Zone& zone,
                                  Disambiguation mode = Disambiguation::Compatible);

  const Instant& instant() const { return instant_; }
  const Zone& zone() const { return zone_; }
  const DateTime& datetime() const { return civil_; }
  const Date& date() const { return civil_.date(); }
  const Time& time() const { return civil_.time(); }
  /// Seconds east of UTC in force at the instant.
  std::int32_t offset_seconds() const { return info_.offset_seconds; }
  bool is_dst() const { return info_.is_dst; }
  /// The zone's abbreviation at the instant (see OffsetInfo).
  const std::string& abbreviation() const { return info_.abbreviation; }

  /// The same instant in another zone; a range error as for at().
  Result<Zoned> in_zone(const Zone& zone) const { return at(instant_, zone); }

  /// The span applied: without calendar units it is added to the instant;
  /// otherwise the calendar units are applied to the civil date-time in this
  /// zone (months with clamping, then weeks and days), the date-time reached
  /// is placed in the zone again the Compatible way (a gap moves it forward,
  /// a fold takes the earlier instant), and the clock units are then added to
  /// the instant. The zone is kept; range errors at every step.
  Result<Zoned> checked_add(const Span& span) const;

  /// By instant only: the same instant in two zones is equal.
  friend bool operator==(const Zoned& a, const Zoned& b) { return a.instant_ == b.instant_; }
  friend std::strong_ordering operator<=>(const Zoned& a, const Zoned& b) {
    return a.instant_ <=> b.instant_;
  }

 private:
  Instant instant_;
  Zone zone_;
  DateTime civil_;
  OffsetInfo info_{0, false, "UTC"};
};

/// b minus a: the time elapsed between the two instants, whatever the zones.
inline Duration duration_between(const Zoned& a, const Zoned& b) {
  return duration_between(a.instant(), b.instant());
}

}  // namespace korel_datetime::civil
