// Zone: a time zone — UTC, a fixed UTC offset, a zone of the system's IANA
// time-zone database (TZif files under /usr/share/zoneinfo, or $TZDIR), or
// the placeholder Etc/Unknown used when the system zone cannot be found. A
// zone answers the offset, abbreviation and daylight-saving flag in force at
// an instant (past a zone's last transition by its closing POSIX rule, so
// July 2040 in New York is daylight time), and the offsets a civil time can
// have in it, with the gap or fold around a transition and the four ways to
// choose an instant there.
//
// The rules come from Abseil's time-zone library, kept out of this header: a
// Zone is a cheap shared handle that the rest of the code copies freely.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "civil/datetime.hpp"
#include "civil/error.hpp"
#include "civil/instant.hpp"

namespace korel_datetime::civil {

/// The largest fixed offset in magnitude: 25:59:59.
inline constexpr std::int32_t MAX_OFFSET_SECONDS = 93'599;

/// Which instant a civil time stands for where the zone's offset changes.
enum class Disambiguation {
  /// Gap: the offset before it (the time moves forward by the gap's length).
  /// Fold: the offset before it (the first occurrence).
  Compatible,
  /// The earlier instant: gap, the offset after it; fold, the first occurrence.
  Earlier,
  /// The later instant: gap, the offset before it; fold, the second occurrence.
  Later,
  /// Gap and fold are errors (Error::Kind::Ambiguous).
  Reject,
};

/// What is in force at an instant.
struct OffsetInfo {
  /// Seconds east of UTC.
  std::int32_t offset_seconds = 0;
  bool is_dst = false;
  /// As the zone data has it ("EST", "CET", "+0530"); "UTC" for UTC; the
  /// offset text for a fixed offset ("+05:30", "-05"); "Etc/Unknown" for the
  /// placeholder.
  std::string abbreviation;
};

/// The offsets a civil time can have in a zone.
struct LocalOffsets {
  enum class Kind {
    /// One offset: before == after.
    Unique,
    /// Skipped by a transition (before < after: clocks moved forward).
    Gap,
    /// Occurring twice (before > after: clocks moved back).
    Fold,
  };
  Kind kind = Kind::Unique;
  /// The offsets in force before and after the transition.
  std::int32_t before = 0;
  std::int32_t after = 0;
};

class Zone {
 public:
  enum class Kind {
    Utc,
    Fixed,
    /// TZif rules: a database zone with its name, or system zone data whose
    /// name could not be recovered (name() is then empty).
    Tzif,
    /// Etc/Unknown: behaves as UTC.
    Unknown,
  };

  /// UTC.
  Zone();
  static Zone utc();
  static Zone unknown();
  /// A fixed offset; zero gives a fixed zone too (callers wanting UTC for a
  /// zero offset ask for utc()). A range error beyond MAX_OFFSET_SECONDS.
  static Result<Zone> fixed(std::int32_t offset_seconds);
  /// A zone of the system database by its IANA name, matched case-sensitively
  /// ("UTC" gives utc()). Paths and the pseudo-zones ("localtime",
  /// "posixrules", "Factory", the posix/ and right/ trees) are refused; an
  /// error names the zone that was not found.
  static Result<Zone> lookup(std::string_view name);
  /// The process's current zone, read anew on each call: from TZ when set (a
  /// name, ":name" or a path; empty is UTC), otherwise /etc/localtime, the
  /// IANA name recovered from the link target or path below the zoneinfo
  /// directory (or named by /etc/timezone when /etc/localtime is a copy of
  /// that zone's file). Zone data without a recoverable name gives a nameless Tzif
  /// zone; no usable zone at all gives unknown().
  static Zone system();

  Kind kind() const;
  /// "UTC", the IANA name, or "Etc/Unknown"; none for fixed offsets and
  /// nameless system zones.
  std::optional<std::string> name() const;
  /// The offset of a Fixed zone (0 for the others).
  std::int32_t fixed_offset() const;

  OffsetInfo info_at(const Instant& t) const;
  std::int32_t offset_at(const Instant& t) const { return info_at(t).offset_seconds; }

  /// The offsets the civil time has here.
  LocalOffsets offsets_for(const DateTime& dt) const;
  /// The instant of a civil time, chosen by the mode where the time is in a
  /// gap or fold; Reject answers an Ambiguous error describing it.
  Result<Instant> to_instant(const DateTime& dt,
                             Disambiguation mode = Disambiguation::Compatible) const;

  struct Rep;

 private:
  /// The zone a TZif file stands for: by the name recovered from the path
  /// or the link targets it leads through, else its rules without a name.
  static std::optional<Zone> from_path(std::string_view path);

  explicit Zone(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

/// The instant of a civil time under a fixed offset (east of UTC).
Instant instant_at_offset(const DateTime& dt, std::int32_t offset_seconds);

}  // namespace korel_datetime::civil
