// Time zones: lookup in the system database, refused names, fixed offsets,
// the offset, abbreviation and DST flag at an instant (after 2037 too), gaps
// and folds in all four modes, Lord Howe's half-hour rule, and the current
// zone from TZ and /etc/localtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "civil/iso.hpp"
#include "civil/zone.hpp"
#include "civil/zoned.hpp"
#include "civil_tz_guard.hpp"

namespace civil = korel_datetime::civil;
using Mode = civil::Disambiguation;

namespace {

// A lookup that fails is recorded without stopping the test, as a fatal assertion can't be used in
// a function that returns a value. UTC stands in so that the caller still has a zone to work with.
civil::Zone Z(const char* name) {
  auto z = civil::Zone::lookup(name);
  EXPECT_TRUE(z) << name << ": " << z.error().message;
  return z ? *z : civil::Zone::utc();
}
// The result is dereferenced unchecked, so pass only valid ISO text.
civil::DateTime DT(const char* text) {
  return *civil::parse_datetime(text);
}

/// The instant of a civil time in the zone, as RFC 9557 text.
std::string placed(const civil::Zone& zone, const char* dt, Mode mode) {
  // In a gap the printed civil time may differ from the one given, which is how the tests see that
  // a time was moved.
  auto z = civil::Zoned::from_civil(DT(dt), zone, mode);
  if (!z) return "error: " + z.error().message;
  return civil::format_zoned(*z);
}

TEST(CivilZone, LookupByName) {
  EXPECT_EQ(Z("America/New_York").name(), "America/New_York");
  EXPECT_EQ(Z("America/New_York").kind(), civil::Zone::Kind::Tzif);
  EXPECT_EQ(Z("UTC").kind(), civil::Zone::Kind::Utc);
  EXPECT_EQ(Z("UTC").name(), "UTC");
  EXPECT_EQ(Z("Etc/UTC").name(), "Etc/UTC");
  EXPECT_EQ(Z("Europe/Berlin").name(), "Europe/Berlin");
  struct Refused {
    const char* name;
    const char* message;
  };
  // Two kinds of refusal. Absolute paths, "..", the posix and right trees, and special entries
  // such as "localtime" are rejected as names. The others have an acceptable form but no zone
  // behind them: a directory such as "America", a table such as "zone.tab", or a name in the wrong
  // letter case.
  const Refused refused[] = {
      {"Mars/Olympus", "time zone \"Mars/Olympus\" not found in the system time zone database"},
      {"america/new_york",
       "time zone \"america/new_york\" not found in the system time zone database"},
      {"utc", "time zone \"utc\" not found in the system time zone database"},
      {"", "empty time zone name"},
      {"+", "time zone \"+\" not found in the system time zone database"},
      {"localtime", "\"localtime\" is not a time zone name"},
      {"posixrules", "\"posixrules\" is not a time zone name"},
      {"Factory", "\"Factory\" is not a time zone name"},
      {"posix/America/New_York", "\"posix/America/New_York\" is not a time zone name"},
      {"right/UTC", "\"right/UTC\" is not a time zone name"},
      {"/usr/share/zoneinfo/UTC", "\"/usr/share/zoneinfo/UTC\" is not a time zone name"},
      {"../zoneinfo/UTC", "\"../zoneinfo/UTC\" is not a time zone name"},
      {"America/../UTC", "\"America/../UTC\" is not a time zone name"},
      {"file:/usr/share/zoneinfo/UTC", "\"file:/usr/share/zoneinfo/UTC\" is not a time zone name"},
      {"Fixed/UTC+05:00:00", "\"Fixed/UTC+05:00:00\" is not a time zone name"},
      {"zone.tab", "time zone \"zone.tab\" not found in the system time zone database"},
      {"America", "time zone \"America\" not found in the system time zone database"},
  };
  for (const Refused& r : refused) {
    auto z = civil::Zone::lookup(r.name);
    ASSERT_FALSE(z) << r.name;
    // An unknown name is not a range error, unlike an offset beyond the limit in FixedOffsets.
    EXPECT_EQ(z.error().kind, civil::Error::Kind::Other);
    EXPECT_EQ(z.error().message, r.message);
  }
}

// 19800 is 5 * 3600 + 30 * 60, so +05:30. The abbreviation drops minutes that are zero, giving
// "-05" for -18000, while the bracketed zone in formatted text keeps them. A fixed zone has no
// name.
TEST(CivilZone, FixedOffsets) {
  auto ist = civil::Zone::fixed(19800);
  ASSERT_TRUE(ist);
  EXPECT_EQ(ist->kind(), civil::Zone::Kind::Fixed);
  EXPECT_EQ(ist->name(), std::nullopt);
  EXPECT_EQ(ist->fixed_offset(), 19800);
  const civil::OffsetInfo info = ist->info_at(civil::Instant());
  EXPECT_EQ(info.offset_seconds, 19800);
  EXPECT_FALSE(info.is_dst);
  EXPECT_EQ(info.abbreviation, "+05:30");
  EXPECT_EQ(civil::Zone::fixed(-18000)->info_at(civil::Instant()).abbreviation, "-05");
  // The largest offset is 25:59:59 either way: 25 * 3600 + 59 * 60 + 59 = 93599. One second more
  // is a range error.
  EXPECT_TRUE(civil::Zone::fixed(93599));
  EXPECT_TRUE(civil::Zone::fixed(-93599));
  EXPECT_EQ(civil::Zone::fixed(93600).error().kind, civil::Error::Kind::Range);
  EXPECT_FALSE(civil::Zone::fixed(-93600));
  // Reject is harmless here, since the offset doesn't change and so no civil time is skipped or
  // repeated.
  EXPECT_EQ(placed(*ist, "2024-01-01T00:00:00", Mode::Reject), "2024-01-01T00:00:00+05:30[+05:30]");
  EXPECT_EQ(civil::Zone::fixed(0)->offsets_for(DT("2024-01-01T00:00:00")).kind,
            civil::LocalOffsets::Kind::Unique);
}

// The unknown zone also answers with offset 0, so its offset can't tell it from UTC; callers must
// look at the kind or the name. A default-constructed zone is UTC, not unknown.
TEST(CivilZone, UtcAndUnknown) {
  const civil::OffsetInfo utc = civil::Zone::utc().info_at(civil::Instant());
  EXPECT_EQ(utc.offset_seconds, 0);
  EXPECT_FALSE(utc.is_dst);
  EXPECT_EQ(utc.abbreviation, "UTC");
  const civil::Zone unknown = civil::Zone::unknown();
  EXPECT_EQ(unknown.kind(), civil::Zone::Kind::Unknown);
  EXPECT_EQ(unknown.name(), "Etc/Unknown");
  EXPECT_EQ(unknown.offset_at(civil::Instant::from_unix(1'700'000'000)), 0);
  EXPECT_EQ(civil::Zone().kind(), civil::Zone::Kind::Utc);
}

TEST(CivilZone, OffsetAbbreviationAndDstAtAnInstant) {
  struct Case {
    const char* zone;
    const char* utc;  // the instant, as a UTC civil time
    std::int32_t offset;
    bool dst;
    const char* abbreviation;
  };
  // Lord Howe's clocks are ahead in January, being in the southern hemisphere, and by 39600 -
  // 37800 = 1800 seconds, so neither a northern summer nor a full hour may be assumed. The offset
  // for 1800 is local mean time, 4:56:02 behind UTC, which shows that offsets need not be whole
  // minutes.
  const Case cases[] = {
      {"America/New_York", "2024-01-15T14:30:00", -18000, false, "EST"},
      {"America/New_York", "2024-07-01T12:00:00", -14400, true, "EDT"},
      {"America/New_York", "2040-07-01T12:00:00", -14400, true, "EDT"},  // past 2037
      {"America/New_York", "2040-12-01T12:00:00", -18000, false, "EST"},
      {"America/New_York", "9999-07-01T12:00:00", -14400, true, "EDT"},
      {"America/New_York", "1800-01-01T12:00:00", -17762, false, "LMT"},
      {"Europe/Berlin", "2024-01-15T12:00:00", 3600, false, "CET"},
      {"Europe/Berlin", "2024-07-15T12:00:00", 7200, true, "CEST"},
      {"Australia/Lord_Howe", "2024-01-15T12:00:00", 39600, true, "+11"},
      {"Australia/Lord_Howe", "2024-07-15T12:00:00", 37800, false, "+1030"},
      {"Asia/Kolkata", "2024-07-15T12:00:00", 19800, false, "IST"},
      {"Etc/UTC", "2024-07-15T12:00:00", 0, false, "UTC"},
  };
  for (const Case& c : cases) {
    // Read at offset 0, the text in the table is the UTC instant itself, whatever zone the row
    // goes on to ask about.
    const civil::Instant t = civil::instant_at_offset(DT(c.utc), 0);
    const civil::OffsetInfo info = Z(c.zone).info_at(t);
    EXPECT_EQ(info.offset_seconds, c.offset) << c.zone << " " << c.utc;
    EXPECT_EQ(info.is_dst, c.dst) << c.zone << " " << c.utc;
    EXPECT_EQ(info.abbreviation, c.abbreviation) << c.zone << " " << c.utc;
  }
}

// In a gap, Compatible and Later apply the offset from before the change: 02:30 at -05:00 is 07:30
// UTC, which is 03:30 at -04:00. Earlier applies the one from after it: 02:30 at -04:00 is 06:30
// UTC, or 01:30 at -05:00. In a fold, Compatible and Earlier take the first pass and Later the
// second.
TEST(CivilZone, GapsAndFoldsInNewYork) {
  const civil::Zone ny = Z("America/New_York");
  struct Case {
    const char* civil;
    Mode mode;
    const char* result;
  };
  // The edges are half-open. 03:00 already exists after the gap and 01:59:59.999999999 is the last
  // moment before it. 02:00 in November comes after the fold and so occurs once, which Reject
  // would otherwise refuse.
  const Case cases[] = {
      // 2024-03-10: 02:00 EST jumps to 03:00 EDT.
      {"2024-03-10T02:30:00", Mode::Compatible, "2024-03-10T03:30:00-04:00[America/New_York]"},
      {"2024-03-10T02:30:00", Mode::Earlier, "2024-03-10T01:30:00-05:00[America/New_York]"},
      {"2024-03-10T02:30:00", Mode::Later, "2024-03-10T03:30:00-04:00[America/New_York]"},
      {"2024-03-10T02:30:00", Mode::Reject,
       "error: 2024-03-10T02:30:00 does not exist in America/New_York: the clocks moved forward "
       "from -05 to -04"},
      // 2024-11-03: 02:00 EDT goes back to 01:00 EST.
      {"2024-11-03T01:30:00", Mode::Compatible, "2024-11-03T01:30:00-04:00[America/New_York]"},
      {"2024-11-03T01:30:00", Mode::Earlier, "2024-11-03T01:30:00-04:00[America/New_York]"},
      {"2024-11-03T01:30:00", Mode::Later, "2024-11-03T01:30:00-05:00[America/New_York]"},
      {"2024-11-03T01:30:00", Mode::Reject,
       "error: 2024-11-03T01:30:00 occurs twice in America/New_York: the clocks moved back from "
       "-04 to -05"},
      // Outside them every mode gives the one instant.
      {"2024-03-10T03:00:00", Mode::Reject, "2024-03-10T03:00:00-04:00[America/New_York]"},
      {"2024-03-10T01:59:59.999999999", Mode::Reject,
       "2024-03-10T01:59:59.999999999-05:00[America/New_York]"},
      {"2024-11-03T02:00:00", Mode::Reject, "2024-11-03T02:00:00-05:00[America/New_York]"},
      {"2024-11-03T00:59:59", Mode::Later, "2024-11-03T00:59:59-04:00[America/New_York]"},
      // After 2037 the closing rule still makes the gap.
      {"2040-03-11T02:30:00", Mode::Compatible, "2040-03-11T03:30:00-04:00[America/New_York]"},
      {"2040-03-11T02:30:00", Mode::Earlier, "2040-03-11T01:30:00-05:00[America/New_York]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(placed(ny, c.civil, c.mode), c.result) << c.civil << " mode " << int(c.mode);

  // "before" and "after" follow time and not size: they are the offsets on either side of the
  // change. The offset grows across a gap and shrinks across a fold.
  const civil::LocalOffsets gap = ny.offsets_for(DT("2024-03-10T02:30:00"));
  EXPECT_EQ(gap.kind, civil::LocalOffsets::Kind::Gap);
  EXPECT_EQ(gap.before, -18000);
  EXPECT_EQ(gap.after, -14400);
  const civil::LocalOffsets fold = ny.offsets_for(DT("2024-11-03T01:30:00"));
  EXPECT_EQ(fold.kind, civil::LocalOffsets::Kind::Fold);
  EXPECT_EQ(fold.before, -14400);
  EXPECT_EQ(fold.after, -18000);
  auto rejected = ny.to_instant(DT("2024-03-10T02:30:00"), Mode::Reject);
  // The same kind covers a time that does not exist and one that occurs twice; the message tells
  // them apart.
  EXPECT_EQ(rejected.error().kind, civil::Error::Kind::Ambiguous);
}

// A time in the gap moves by the length of that gap, not by a fixed hour: 02:15 at +10:30 is 15:45
// UTC, which reads 02:45 at +11:00. Code that assumed one hour would give 03:15.
TEST(CivilZone, LordHoweMovesByHalfAnHour) {
  const civil::Zone lh = Z("Australia/Lord_Howe");
  struct Case {
    const char* civil;
    Mode mode;
    const char* result;
  };
  const Case cases[] = {
      // 2024-10-06: 02:00 +10:30 jumps to 02:30 +11:00.
      {"2024-10-06T02:15:00", Mode::Compatible, "2024-10-06T02:45:00+11:00[Australia/Lord_Howe]"},
      {"2024-10-06T02:15:00", Mode::Earlier, "2024-10-06T01:45:00+10:30[Australia/Lord_Howe]"},
      {"2024-10-06T02:15:00", Mode::Later, "2024-10-06T02:45:00+11:00[Australia/Lord_Howe]"},
      // 2024-04-07: 02:00 +11:00 goes back to 01:30 +10:30.
      {"2024-04-07T01:45:00", Mode::Compatible, "2024-04-07T01:45:00+11:00[Australia/Lord_Howe]"},
      {"2024-04-07T01:45:00", Mode::Earlier, "2024-04-07T01:45:00+11:00[Australia/Lord_Howe]"},
      {"2024-04-07T01:45:00", Mode::Later, "2024-04-07T01:45:00+10:30[Australia/Lord_Howe]"},
      {"2024-04-07T02:00:00", Mode::Reject, "2024-04-07T02:00:00+10:30[Australia/Lord_Howe]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(placed(lh, c.civil, c.mode), c.result) << c.civil << " mode " << int(c.mode);
  const civil::LocalOffsets gap = lh.offsets_for(DT("2024-10-06T02:15:00"));
  EXPECT_EQ(gap.kind, civil::LocalOffsets::Kind::Gap);
  EXPECT_EQ(gap.after - gap.before, 1800);
  // 01:45 lies in the repeated half hour from 01:30 to 02:00, so Reject has two instants and
  // returns an error.
  EXPECT_FALSE(lh.to_instant(DT("2024-04-07T01:45:00"), Mode::Reject));
}

TEST(CivilZone, CurrentZoneFromTzName) {
  for (const char* tz : {"America/New_York", ":America/New_York"}) {
    // The braces matter: with parentheses this line would declare a function taking a parameter
    // named tz, and TZ would stay unchanged. The guard lives for one pass of the loop, so the old
    // value is back before the next one starts.
    TzGuard guard(std::string{tz});
    const civil::Zone z = civil::Zone::system();
    EXPECT_EQ(z.name(), "America/New_York") << tz;
    EXPECT_EQ(z.kind(), civil::Zone::Kind::Tzif) << tz;
  }
  {
    TzGuard guard(std::string{"UTC"});
    EXPECT_EQ(civil::Zone::system().kind(), civil::Zone::Kind::Utc);
  }
  {
    // An empty TZ means UTC. It is not the same as an unset one, which CurrentZoneWithTzUnset
    // covers.
    TzGuard guard(std::string{""});
    EXPECT_EQ(civil::Zone::system().kind(), civil::Zone::Kind::Utc);
  }
  // A TZ that can't be used gives the unknown zone, so a misspelt name is neither passed off as
  // UTC nor replaced by the machine's own zone. "localtime" is refused here just as it is by
  // lookup.
  for (const char* tz : {"Mars/Olympus", "localtime", ":/nonexistent/zone"}) {
    TzGuard guard(std::string{tz});
    EXPECT_EQ(civil::Zone::system().kind(), civil::Zone::Kind::Unknown) << tz;
    EXPECT_EQ(civil::Zone::system().name(), "Etc/Unknown") << tz;
  }
}

TEST(CivilZone, CurrentZoneFromTzPath) {
  namespace fs = std::filesystem;
  {
    // The name is the part of the path after the zoneinfo directory; a leading colon is dropped
    // first.
    TzGuard guard(std::string{"/usr/share/zoneinfo/Europe/Berlin"});
    EXPECT_EQ(civil::Zone::system().name(), "Europe/Berlin");
  }
  {
    TzGuard guard(std::string{":/usr/share/zoneinfo/Asia/Tokyo"});
    EXPECT_EQ(civil::Zone::system().name(), "Asia/Tokyo");
  }
  // The process id keeps test runs that share a temporary directory out of each other's files.
  const fs::path dir =
      fs::path(testing::TempDir()) / ("civil_zone_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A link into the zoneinfo directory: the name comes from its target.
  const fs::path link = dir / "localtime-link";
  // create_symlink throws if the path exists, so a link left by an earlier run has to go first.
  fs::remove(link);
  fs::create_symlink("/usr/share/zoneinfo/America/New_York", link);
  {
    TzGuard guard(link.string());
    EXPECT_EQ(civil::Zone::system().name(), "America/New_York");
  }
  // A copy has the rules but no name: its offset stands in for the name.
  const fs::path copy = dir / "copied-zone";
  fs::copy_file("/usr/share/zoneinfo/America/New_York", copy, fs::copy_options::overwrite_existing);
  {
    TzGuard guard(copy.string());
    const civil::Zone z = civil::Zone::system();
    EXPECT_EQ(z.kind(), civil::Zone::Kind::Tzif);
    // Without a name the brackets can only show an offset, here the one in force at the printed
    // time, -04:00 in July.
    EXPECT_EQ(z.name(), std::nullopt);
    EXPECT_EQ(placed(z, "2024-07-01T12:00:00", Mode::Compatible),
              "2024-07-01T12:00:00-04:00[-04:00]");
    // The DST flag shows that the copied rules are really in use, as a fixed zone at the same
    // offset would report false.
    EXPECT_TRUE(z.info_at(civil::instant_at_offset(DT("2024-07-01T12:00:00"), 0)).is_dst);
  }
  // Not zone data at all.
  const fs::path junk = dir / "not-a-zone";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // zone is read.
  std::ofstream(junk) << "hello\n";
  {
    TzGuard guard(junk.string());
    EXPECT_EQ(civil::Zone::system().kind(), civil::Zone::Kind::Unknown);
  }
  // This removes the link but not its target, so the system's zone files stay as they are. The
  // guards above have ended by now, and TZ no longer points into the directory.
  fs::remove_all(dir);
}

TEST(CivilZone, CurrentZoneWithTzUnset) {
  namespace fs = std::filesystem;
  // Held to the end of the test, unlike the guards in inner blocks above. The expected result
  // depends on the machine, so it is worked out below from /etc/localtime.
  TzGuard guard(std::nullopt);
  const civil::Zone z = civil::Zone::system();
  std::error_code ec;
  // With the error code, a plain file or a missing one sets ec where the other overload would
  // throw.
  const fs::path target = fs::read_symlink("/etc/localtime", ec);
  // exists() follows links, so a link whose target is gone counts as no file, and the zone is
  // expected to be unknown.
  if (!fs::exists("/etc/localtime")) {
    EXPECT_EQ(z.kind(), civil::Zone::Kind::Unknown);
  } else if (!ec && target.string().find("/zoneinfo/") != std::string::npos) {
    const std::string s = target.string();
    // The 10 is the length of "/zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" leaves
    // "Europe/Berlin".
    const std::string name = s.substr(s.rfind("/zoneinfo/") + 10);
    EXPECT_EQ(z.name(), name);
  } else {
    // A copied file holds rules but no name, so there is nothing to compare and the test is
    // skipped rather than passed.
    GTEST_SKIP() << "/etc/localtime is not a link into a zoneinfo directory";
  }
}

}  // namespace
