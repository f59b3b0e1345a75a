// Zones on Abseil's time-zone library (absl::TimeZone over the system's TZif
// files). UTC, fixed offsets and the placeholder are answered here without
// it; the rest asks absl for the offset at an instant (TimeZone::At(Time))
// and for the pre- and post-transition instants of a civil time
// (TimeZone::At(CivilSecond)), whose SKIPPED and REPEATED answers are the gap
// and the fold.
#include "civil/zone.hpp"

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "civil/iso.hpp"
#include "text/ascii.hpp"
#include "text/display.hpp"

namespace korel_datetime::civil {

// The state behind a Zone, held through a shared_ptr to const, so copies share one Rep and it must
// not change once built. The kind decides which fields count. The builders below fill it by
// position, so reordering the fields would break them.
struct Zone::Rep {
  Kind kind = Kind::Utc;
  // Seconds east of UTC. It stays 0 for the kinds other than Fixed, which lets offsets_for and
  // fixed_offset return it without asking which kind they have.
  std::int32_t fixed = 0;
  /// The IANA name, "UTC" or "Etc/Unknown"; empty for fixed and nameless zones.
  std::string name;
  // Read only when the kind is Tzif; the other kinds leave it default-constructed.
  absl::TimeZone tz;
};

namespace {

// The static is built once, on first use and thread-safely, so default-constructed zones share one
// allocation.
std::shared_ptr<const Zone::Rep> utc_rep() {
  static const auto rep =
      std::make_shared<const Zone::Rep>(Zone::Rep{Zone::Kind::Utc, 0, "UTC", {}});
  return rep;
}

// The environment is read on each call, and an empty TZDIR counts as unset. Trailing slashes go
// because callers append their own: "/opt/tz/" becomes "/opt/tz".
std::string zoneinfo_dir() {
  const char* dir = std::getenv("TZDIR");
  std::string d = (dir != nullptr && *dir != '\0') ? dir : "/usr/share/zoneinfo";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// The colon is left out on purpose: its absence is what makes acceptable_name refuse "file:" and
// "Fixed/UTC+05:30:00".
bool name_char(char c) {
  return text::is_ascii_alnum(c) || c == '_' || c == '-' || c == '+' || c == '.' || c == '/';
}

/// Whether the text may name a zone file below the zoneinfo directory: no
/// path tricks, no pseudo-zones, nothing Abseil would read as something else
/// ("file:" paths, "Fixed/UTC+hh:mm:ss").
bool acceptable_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  for (char c : name)
    if (!name_char(c)) return false;
  // Checks the parts between slashes. "America/New_York" has 16 characters: the first part ends at
  // 7, the next runs from 8 to 16, and start becomes 17, which ends the loop. The min turns npos
  // into the end of the text for the last part.
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    // An empty part means a doubled slash; ".." would climb out of the zoneinfo directory.
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  // Refusing "localtime" also lets from_path follow a link of that name inside the zoneinfo
  // directory to the real zone, instead of stopping at it.
  if (name == "localtime" || name == "posixrules" || name == "Factory" || name == "posix" ||
      name == "right")
    return false;
  if (name.starts_with("posix/") || name.starts_with("right/")) return false;
  return true;
}

/// The zone name of a path below the zoneinfo directory, if it is one.
std::optional<std::string> name_from_path(const std::string& path) {
  // The configured directory is tried first, then the last "/zoneinfo/" anywhere in the path, so
  // links into another copy of the database still yield a name. The result is only a candidate:
  // from_path has lookup validate it.
  const std::string dir = zoneinfo_dir() + "/";
  std::string rest;
  if (path.starts_with(dir)) {
    rest = path.substr(dir.size());
  } else if (const auto at = path.rfind("/zoneinfo/"); at != std::string::npos) {
    // 10 is the length of "/zoneinfo/".
    rest = path.substr(at + 10);
  } else {
    return std::nullopt;
  }
  // lookup refuses the posix/ tree, so the prefix is dropped to reach the plain name. A right/
  // path keeps its prefix, fails the lookup and ends up as a nameless zone.
  if (rest.starts_with("posix/")) rest = rest.substr(6);
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Gives the whole content as raw bytes, or nothing when the file cannot be opened. An empty file
// gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// Debian and its kin may copy the zone file to /etc/localtime instead of
/// linking it, and name the zone in /etc/timezone: that name, when its zone
/// file has the same bytes.
std::optional<std::string> name_from_etc_timezone(const std::string& localtime) {
  auto named = read_file("/etc/timezone");
  if (!named) return std::nullopt;
  // Only the first line counts; without a newline, find gives npos and substr takes everything.
  std::string name = named->substr(0, named->find('\n'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  // Must come before the name is joined to a path below.
  if (!acceptable_name(name)) return std::nullopt;
  auto ours = read_file(localtime);
  auto theirs = read_file(zoneinfo_dir() + "/" + name);
  // Comparing the bytes keeps an outdated /etc/timezone from naming the wrong zone.
  if (!ours || !theirs || *ours != *theirs) return std::nullopt;
  return name;
}

}  // namespace

std::optional<Zone> Zone::from_path(std::string_view path) {
  namespace fs = std::filesystem;
  std::string p(path);
  // At each hop the name is tried before the link is followed, so the first usable name wins even
  // if that zone file is itself a link. The limit of 8 ends link cycles.
  for (int hop = 0; hop < 8; ++hop) {
    // Normalising is purely textual: "/etc/../usr/share/zoneinfo/Europe/Paris" becomes a path that
    // starts with the zoneinfo directory.
    if (auto name = name_from_path(fs::path(p).lexically_normal().string())) {
      if (auto z = Zone::lookup(*name)) return *z;
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(p, ec);
    // Also the ordinary way out: reading fails once p is not a link.
    if (ec) break;
    // A relative target is relative to the directory holding the link, not to the working
    // directory.
    p = (target.is_absolute() ? target : fs::path(p).parent_path() / target).string();
  }
  if (path == "/etc/localtime") {
    if (auto name = name_from_etc_timezone(std::string(path))) {
      if (auto z = Zone::lookup(*name)) return *z;
    }
  }
  absl::TimeZone tz;
  // Loads from the path first given, not the last hop. The result must be tested, since Abseil
  // sets tz to UTC on failure.
  if (!absl::LoadTimeZone(std::string(path), &tz)) return std::nullopt;
  return Zone(std::make_shared<const Rep>(Rep{Kind::Tzif, 0, "", tz}));
}

namespace {

absl::CivilSecond to_absl(const DateTime& dt) {
  const Date& d = dt.date();
  const Time& t = dt.time();
  return absl::CivilSecond(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// Seconds since the epoch as if the civil time were UTC, with the fraction dropped as in to_absl.
// Subtracting a real instant's seconds from it leaves the offset.
std::int64_t civil_seconds(const DateTime& dt) {
  return dt.date().days_since_epoch() * SECONDS_PER_DAY +
         dt.time().nanos_of_day() / NANOS_PER_SECOND;
}

}  // namespace

Zone::Zone() : rep_(utc_rep()) {}

Zone Zone::utc() {
  return Zone(utc_rep());
}

Zone Zone::unknown() {
  static const auto rep = std::make_shared<const Rep>(Rep{Kind::Unknown, 0, "Etc/Unknown", {}});
  return Zone(rep);
}

Result<Zone> Zone::fixed(std::int32_t offset_seconds) {
  // Both ends are allowed: 93599 passes and 93600 fails.
  if (offset_seconds > MAX_OFFSET_SECONDS || offset_seconds < -MAX_OFFSET_SECONDS)
    return fail(Error::range(fmt::format("offset of {} seconds is not in -{}..={}", offset_seconds,
                                         MAX_OFFSET_SECONDS, MAX_OFFSET_SECONDS)));
  return Zone(std::make_shared<const Rep>(Rep{Kind::Fixed, offset_seconds, "", {}}));
}

Result<Zone> Zone::lookup(std::string_view name) {
  // Answered first, so UTC works even without a zone database.
  if (name == "UTC") return utc();
  if (name.empty()) return fail(Error::other("empty time zone name"));
  if (!acceptable_name(name))
    return fail(Error::other(fmt::format("{} is not a time zone name", text::quoted(name))));
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(std::string(name), &tz))
    return fail(Error::other(fmt::format("time zone {} not found in the system time zone database",
                                         text::quoted(name))));
  return Zone(std::make_shared<const Rep>(Rep{Kind::Tzif, 0, std::string(name), tz}));
}

// A TZ that is set but unusable gives unknown() and does not fall back to /etc/localtime. For
// instance, the rule text "EST5EDT,M3.2.0,M11.1.0" fails on its comma.
Zone Zone::system() {
  const char* env = std::getenv("TZ");
  if (env == nullptr) return from_path("/etc/localtime").value_or(unknown());
  std::string_view tz = env;
  if (tz.starts_with(':')) tz.remove_prefix(1);
  // Reached by both an empty TZ and a lone ":"; it also guards the front() call below.
  if (tz.empty()) return utc();
  if (tz.front() == '/') return from_path(tz).value_or(unknown());
  auto z = lookup(tz);
  return z ? *z : unknown();
}

Zone::Kind Zone::kind() const {
  return rep_->kind;
}

std::optional<std::string> Zone::name() const {
  if (rep_->name.empty()) return std::nullopt;
  return rep_->name;
}

std::int32_t Zone::fixed_offset() const {
  return rep_->fixed;
}

OffsetInfo Zone::info_at(const Instant& t) const {
  switch (rep_->kind) {
    case Kind::Utc:
      return {0, false, "UTC"};
    case Kind::Unknown:
      return {0, false, "Etc/Unknown"};
    case Kind::Fixed:
      return {rep_->fixed, false, format_offset_compact(rep_->fixed)};
    case Kind::Tzif:
      break;
  }
  // The floor matters before 1970: half a second before the epoch belongs to second -1, and
  // rounding toward zero could carry an instant across a transition.
  const absl::TimeZone::CivilInfo ci = rep_->tz.At(absl::FromUnixSeconds(t.unix_seconds_floor()));
  // Building a std::string from a null pointer is undefined, hence the test.
  return {ci.offset, ci.is_dst, ci.zone_abbr != nullptr ? ci.zone_abbr : ""};
}

LocalOffsets Zone::offsets_for(const DateTime& dt) const {
  if (rep_->kind != Kind::Tzif) return {LocalOffsets::Kind::Unique, rep_->fixed, rep_->fixed};
  const absl::TimeZone::TimeInfo ti = rep_->tz.At(to_absl(dt));
  const std::int64_t local = civil_seconds(dt);
  // In New York, 2024-03-10T02:30 is skipped. Its pre instant is 07:30Z and its post instant
  // 06:30Z, so before is -18000 and after is -14400.
  const auto before = static_cast<std::int32_t>(local - absl::ToUnixSeconds(ti.pre));
  const auto after = static_cast<std::int32_t>(local - absl::ToUnixSeconds(ti.post));
  switch (ti.kind) {
    case absl::TimeZone::TimeInfo::SKIPPED:
      return {LocalOffsets::Kind::Gap, before, after};
    case absl::TimeZone::TimeInfo::REPEATED:
      return {LocalOffsets::Kind::Fold, before, after};
    // For a unique time pre and post are the same instant, so one offset serves for both.
    default:
      return {LocalOffsets::Kind::Unique, before, before};
  }
}

Result<Instant> Zone::to_instant(const DateTime& dt, Disambiguation mode) const {
  const LocalOffsets o = offsets_for(dt);
  if (o.kind == LocalOffsets::Kind::Unique) return instant_at_offset(dt, o.before);
  const bool gap = o.kind == LocalOffsets::Kind::Gap;
  switch (mode) {
    case Disambiguation::Compatible:
      return instant_at_offset(dt, o.before);
    case Disambiguation::Earlier:
      // The instant is the civil time minus the offset, so the larger offset gives the earlier
      // instant. In a gap that is the one after: 02:30 in New York is 06:30Z at -4 hours but
      // 07:30Z at -5. In a fold it is the one before.
      return instant_at_offset(dt, gap ? o.after : o.before);
    case Disambiguation::Later:
      return instant_at_offset(dt, gap ? o.before : o.after);
    case Disambiguation::Reject:
      break;
  }
  // Only nameless Tzif zones lack a name here, since fixed zones have returned as Unique.
  const std::string where = rep_->name.empty() ? "the system time zone" : rep_->name;
  if (gap)
    return fail(Error::ambiguous(fmt::format(
        "{} does not exist in {}: the clocks moved forward from {} to {}", format_datetime(dt),
        where, format_offset_compact(o.before), format_offset_compact(o.after))));
  return fail(Error::ambiguous(
      fmt::format("{} occurs twice in {}: the clocks moved back from {} to {}", format_datetime(dt),
                  where, format_offset_compact(o.before), format_offset_compact(o.after))));
}

// East is positive, so the offset is subtracted: 12:00 at 7200 is 10:00Z. The cast widens the
// value before the multiplication by a billion.
Instant instant_at_offset(const DateTime& dt, std::int32_t offset_seconds) {
  return Instant::from_since_epoch(dt.since_epoch())
      .plus_nanos(-static_cast<i128>(offset_seconds) * NANOS_PER_SECOND);
}

}  // namespace korel_datetime::civil
