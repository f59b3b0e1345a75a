// ISO 8601 / RFC 9557 printers and readers. The readers are hand-written
// cursors over bytes: the accepted forms are few and fixed (see iso.hpp), and
// each failure says which part of the text is wrong.
#include "civil/iso.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "civil/scan.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/display.hpp"

namespace korel_datetime::civil {

using scan::Cursor;

// ---------------------------------------------------------------- printing

std::string format_date(const Date& d) {
  // read_date wants exactly six digits after a sign, so year -44 is written "-000044".
  if (d.year() < 0) return fmt::format("-{:06}-{:02}-{:02}", -d.year(), d.month(), d.day());
  return fmt::format("{:04}-{:02}-{:02}", d.year(), d.month(), d.day());
}

std::string format_time(const Time& t) {
  std::string s = fmt::format("{:02}:{:02}:{:02}", t.hour(), t.minute(), t.second());
  if (t.nanosecond() != 0) {
    // Padding to nine digits before cutting zeros keeps the place value: 5000000 ns gives
    // "005000000", then ".005". The loop ends because a non-zero value has a non-zero digit.
    std::string frac = fmt::format("{:09}", t.nanosecond());
    while (frac.back() == '0') frac.pop_back();
    s += '.';
    s += frac;
  }
  return s;
}

std::string format_datetime(const DateTime& dt) {
  return format_date(dt.date()) + "T" + format_time(dt.time());
}

std::string format_offset(std::int32_t offset_seconds) {
  // Widened first, since the magnitude of the smallest 32-bit value does not fit in 32 bits.
  const std::int64_t mag = std::abs(static_cast<std::int64_t>(offset_seconds));
  // Rounds the magnitude to the nearest minute, halves away from zero: -1172 s gives (1172 + 30) /
  // 60 = 20, printed "-00:20".
  const std::int64_t minutes = (mag + 30) / 60;
  // An offset such as -20 s rounds to zero minutes and is printed "+00:00", never "-00:00".
  const char sign = offset_seconds < 0 && minutes != 0 ? '-' : '+';
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

// Exact to the second, leaving out zero parts at the end: -18000 gives "-05", 19800 gives
// "+05:30". parse_zoned uses it to name a refused offset without rounding it.
std::string format_offset_compact(std::int32_t offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const std::int64_t mag = std::abs(static_cast<std::int64_t>(offset_seconds));
  const std::int64_t h = mag / 3600, m = mag / 60 % 60, s = mag % 60;
  if (s != 0) return fmt::format("{}{:02}:{:02}:{:02}", sign, h, m, s);
  if (m != 0) return fmt::format("{}{:02}:{:02}", sign, h, m);
  return fmt::format("{}{:02}", sign, h);
}

std::string format_zoned(const Zoned& z) {
  std::string s = format_datetime(z.datetime());
  const Zone& zone = z.zone();
  // With no known zone there is no local offset to show, so "Z" is written. parse_zoned takes this
  // form back through its Zulu branch.
  if (zone.kind() == Zone::Kind::Unknown) return s + "Z[Etc/Unknown]";
  const std::string offset = format_offset(z.offset_seconds());
  s += offset;
  s += '[';
  // A zone without a name repeats the offset in the brackets, as in "+05:30[+05:30]", which
  // zone_of_annotation reads as a fixed zone.
  s += zone.name().value_or(offset);
  s += ']';
  return s;
}

std::string format_span_iso(const Span& s) {
  if (s.is_zero()) return "PT0S";
  // One sign in front covers the whole span; the units below are written as magnitudes.
  std::string out = s.sign() < 0 ? "-P" : "P";
  const auto put = [&](Unit u, char designator) {
    if (s.get(u) != 0) out += fmt::format("{}{}", s.get(u), designator);
  };
  put(Unit::Year, 'Y');
  put(Unit::Month, 'M');
  put(Unit::Week, 'W');
  put(Unit::Day, 'D');
  // "T" is written only when a clock unit follows, because parse_span_iso refuses a "T" with
  // nothing behind it.
  if (s.clock_nanos() == 0) return out;
  out += 'T';
  put(Unit::Hour, 'H');
  put(Unit::Minute, 'M');
  // ISO 8601 has no designators below the second, so these units are folded into decimal seconds.
  const bool sub = s.get(Unit::Millisecond) != 0 || s.get(Unit::Microsecond) != 0 ||
                   s.get(Unit::Nanosecond) != 0;
  if (!sub) {
    put(Unit::Second, 'S');
    return out;
  }
  // The sum may carry into whole seconds: 1 s and 1500 ms make 2500000000 ns, written "2.5S". The
  // 128-bit type keeps the products from overflowing.
  const i128 total = static_cast<i128>(s.get(Unit::Second)) * NANOS_PER_SECOND +
                     static_cast<i128>(s.get(Unit::Millisecond)) * 1'000'000 +
                     static_cast<i128>(s.get(Unit::Microsecond)) * 1'000 + s.get(Unit::Nanosecond);
  // The span's fold limit keeps the whole seconds within 64 bits.
  out += fmt::format("{}", static_cast<std::int64_t>(total / NANOS_PER_SECOND));
  const auto frac = static_cast<std::int64_t>(total % NANOS_PER_SECOND);
  // Smaller units can add up to whole seconds; 1000 ms is written "1S" with no decimal sign.
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'S';
  return out;
}

// ----------------------------------------------------------------- reading

namespace {

/// A reading failure of one text: `invalid <what> "<text>": <why>`.
struct Reader {
  // The noun for the messages, such as "date"; with the whole text it lets an error raised deep in
  // a helper still name the complete input.
  std::string_view what;
  std::string_view whole;
  Cursor cur;

  Error bad(std::string_view why) const {
    return Error::other(fmt::format("invalid {} {}: {}", what, text::quoted(whole), why));
  }
  /// A field error of the layer, kept in its kind with the text named.
  Error wrap(const Error& e) const {
    return Error{e.kind, fmt::format("invalid {} {}: {}", what, text::quoted(whole), e.message)};
  }
};

// Reads from the cursor and leaves it just after the day, so read_datetime can go on from there.
// The caller checks for leftover text.
Result<Date> read_date(Reader& r) {
  std::int64_t year = 0;
  const char sign = r.cur.peek();
  if (sign == '+' || sign == '-') {
    r.cur.pos++;
    auto y = r.cur.digits(6);
    if (!y) return fail(r.bad("expected six digits of the year after its sign"));
    // Year zero is written "0000" or "+000000"; the negative spelling would be a second name for
    // the same year.
    if (sign == '-' && *y == 0) return fail(r.bad("the year -000000 is not allowed"));
    year = sign == '-' ? -*y : *y;
  } else {
    auto y = r.cur.digits(4);
    if (!y) return fail(r.bad("expected a four-digit year"));
    year = *y;
  }
  if (!r.cur.eat('-')) return fail(r.bad("expected \"-\" after the year"));
  auto month = r.cur.digits(2);
  if (!month) return fail(r.bad("expected a two-digit month"));
  if (!r.cur.eat('-')) return fail(r.bad("expected \"-\" after the month"));
  auto day = r.cur.digits(2);
  if (!day) return fail(r.bad("expected a two-digit day"));
  // The digits are only known to be numbers here; Date::make decides whether they form a date, and
  // wrap keeps the kind of its error.
  auto d = Date::make(year, *month, *day);
  if (!d) return fail(r.wrap(d.error()));
  return d;
}

/// "." or "," and 1..9 digits; none when there is no decimal sign.
Result<std::optional<std::int64_t>> read_fraction(Reader& r) {
  // An empty optional means no fraction was written, which is a success and distinct from the
  // error for a decimal sign without digits.
  if (r.cur.peek() != '.' && r.cur.peek() != ',') return std::optional<std::int64_t>();
  r.cur.pos++;
  const std::string_view digits = r.cur.digit_run();
  if (digits.empty()) return fail(r.bad("expected digits after the decimal sign"));
  if (digits.size() > 9) return fail(r.bad("more than 9 digits in the fraction of a second"));
  return std::optional<std::int64_t>(scan::fraction_nanos(digits));
}

Result<Time> read_time(Reader& r) {
  auto hour = r.cur.digits(2);
  if (!hour) return fail(r.bad("expected a two-digit hour"));
  if (!r.cur.eat(':')) return fail(r.bad("expected \":\" after the hour"));
  auto minute = r.cur.digits(2);
  if (!minute) return fail(r.bad("expected a two-digit minute"));
  // Seconds may be left out, and then both stay zero: "10:30" reads as 10:30:00.
  std::int64_t second = 0, nanos = 0;
  if (r.cur.eat(':')) {
    auto s = r.cur.digits(2);
    if (!s) return fail(r.bad("expected two-digit seconds"));
    // The fraction is still read and kept, so "23:59:60.5" becomes 23:59:59.5.
    second = *s == 60 ? 59 : *s;  // a leap second reads as the last second
    auto frac = read_fraction(r);
    if (!frac) return fail(frac.error());
    nanos = frac->value_or(0);
  }
  auto t = Time::make(*hour, *minute, second, nanos);
  if (!t) return fail(r.wrap(t.error()));
  return t;
}

Result<DateTime> read_datetime(Reader& r) {
  auto d = read_date(r);
  // Handed on without wrap, because read_date has already put the whole text in the message.
  if (!d) return fail(d.error());
  const char sep = r.cur.peek();
  if (r.cur.done() || (sep != 'T' && sep != 't' && sep != ' '))
    return fail(r.bad("expected \"T\" between the date and the time"));
  r.cur.pos++;
  auto t = read_time(r);
  if (!t) return fail(t.error());
  return DateTime(*d, *t);
}

Error left_over(const Reader& r) {
  return r.bad(fmt::format("unexpected {} after the {}", text::quoted(r.cur.rest()), r.what));
}

/// A numeric UTC offset: ±HH, ±HHMM, ±HH:MM, ±HHMMSS, ±HH:MM:SS.
Result<std::int32_t> read_numeric_offset(Reader& r) {
  // The caller must have seen a sign here. The character is consumed unchecked, and anything but
  // "-" counts as plus.
  const char sign = r.cur.peek();
  r.cur.pos++;
  auto h = r.cur.digits(2);
  if (!h) return fail(r.bad("expected two digits of hours in the UTC offset"));
  std::int64_t m = 0, s = 0;
  const bool colon = r.cur.eat(':');
  if (colon || text::is_ascii_digit(r.cur.peek())) {
    auto mm = r.cur.digits(2);
    if (!mm) return fail(r.bad("expected two digits of minutes in the UTC offset"));
    m = *mm;
    const bool colon2 = r.cur.peek() == ':';
    // The separators must agree: "+05:30:15" and "+053015" are read whole, while "+05:3015" stops
    // after the minutes and leaves "15" for the caller to refuse.
    if ((colon && colon2) || (!colon && text::is_ascii_digit(r.cur.peek()))) {
      if (colon2) r.cur.pos++;
      auto ss = r.cur.digits(2);
      if (!ss) return fail(r.bad("expected two digits of seconds in the UTC offset"));
      s = *ss;
    }
  }
  // A range error, unlike the malformed digits above. The bound keeps the total at 93599 seconds
  // or less, well within 32 bits.
  if (*h > 25 || m > 59 || s > 59)
    return fail(Error::range(fmt::format("invalid {} {}: UTC offset beyond -25:59:59..=+25:59:59",
                                         r.what, text::quoted(r.whole))));
  // The sign applies to the sum of all parts: "-05:30" is 5 * 3600 + 30 * 60 = 19800, returned as
  // -19800.
  const auto total = static_cast<std::int32_t>(*h * 3600 + m * 60 + s);
  return sign == '-' ? -total : total;
}

/// The zone named in the first bracketed annotation.
Result<Zone> zone_of_annotation(Reader& r, std::string_view name) {
  if (name == "UTC") return Zone::utc();
  if (name == "Etc/Unknown") return Zone::unknown();
  if (name.starts_with('+') || name.starts_with('-')) {
    // A separate cursor over the bracket's content, so that the offset must fill it completely.
    // The inner error is dropped in favor of one that quotes the whole input.
    Reader sub{"UTC offset", name, Cursor{name}};
    auto offset = read_numeric_offset(sub);
    if (!offset || !sub.cur.done())
      return fail(r.bad(fmt::format("{} is not a UTC offset", text::quoted(name))));
    // The zone's offset is printed to the minute; seconds here would make
    // the stored text name a different instant, so they are refused.
    if (*offset % 60 != 0)
      return fail(r.bad(
          fmt::format("the time zone {} has seconds; write whole minutes", text::quoted(name))));
    return Zone::fixed(*offset);
  }
  // Reached only by names that are neither special nor signed; an error from the lookup keeps its
  // kind.
  auto zone = Zone::lookup(name);
  if (!zone) return fail(r.wrap(zone.error()));
  return zone;
}

/// Whether the written offset stands for the zone's offset: exactly, or as
/// the printer writes it, rounded to the minute.
bool offset_matches(std::int32_t written, std::int32_t actual) {
  if (written == actual) return true;
  // For an actual offset of 1172 s (00:19:32), a written "+00:20" is 1200 s and both print as
  // "+00:20", so they match. An offset written with seconds, or a zone offset in whole minutes,
  // has to match exactly.
  return actual % 60 != 0 && written % 60 == 0 && format_offset(written) == format_offset(actual);
}

}  // namespace

Result<Date> parse_date(std::string_view text) {
  Reader r{"date", text, Cursor{text}};
  auto d = read_date(r);
  if (!d) return d;
  // read_date stops after the day, so this check is what refuses a longer text such as
  // "2024-05-01T10:00".
  if (!r.cur.done()) return fail(left_over(r));
  return d;
}

Result<Time> parse_time(std::string_view text) {
  Reader r{"time", text, Cursor{text}};
  auto t = read_time(r);
  if (!t) return t;
  if (!r.cur.done()) return fail(left_over(r));
  return t;
}

Result<DateTime> parse_datetime(std::string_view text) {
  Reader r{"date-time", text, Cursor{text}};
  auto dt = read_datetime(r);
  if (!dt) return dt;
  if (!r.cur.done()) return fail(left_over(r));
  return dt;
}

// Collects the civil time, the optional offset and the zone first, and only then works out the
// instant, since a numeric offset can be checked only once the zone is known.
Result<Zoned> parse_zoned(std::string_view text) {
  Reader r{"zoned date-time", text, Cursor{text}};
  auto dt = read_datetime(r);
  if (!dt) return fail(dt.error());

  // "Z" is kept apart from a numeric zero: "Z" fixes the instant whatever the zone's offset is,
  // whereas "+00:00" must agree with the zone.
  enum class OffsetKind { None, Zulu, Numeric } offset_kind = OffsetKind::None;
  std::int32_t offset = 0;
  const char c = r.cur.peek();
  if (!r.cur.done() && (c == 'Z' || c == 'z')) {
    r.cur.pos++;
    offset_kind = OffsetKind::Zulu;
  } else if (!r.cur.done() && (c == '+' || c == '-')) {
    auto o = read_numeric_offset(r);
    if (!o) return fail(o.error());
    offset_kind = OffsetKind::Numeric;
    offset = *o;
  }

  // Bracketed annotations: the zone first, then key=value ones.
  std::optional<Zone> zone;
  while (r.cur.eat('[')) {
    // The mark is also accepted before a zone, where it changes nothing: a zone that cannot be
    // read is an error either way.
    const bool critical = r.cur.eat('!');
    const std::string_view rest = r.cur.rest();
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail(r.bad("missing \"]\""));
    const std::string_view content = rest.substr(0, close);
    r.cur.pos += close + 1;
    const std::size_t eq = content.find('=');
    // An annotation without "=" is taken as the time zone, and a second one is refused rather than
    // replacing the first.
    if (eq == std::string_view::npos) {
      if (zone) return fail(r.bad("more than one time zone in brackets"));
      auto z = zone_of_annotation(r, content);
      if (!z) return fail(z.error());
      zone = *z;
      continue;
    }
    if (!zone) return fail(r.bad("the time zone must be the first bracketed annotation"));
    const std::string_view key = content.substr(0, eq), value = content.substr(eq + 1);
    // Other key=value annotations are skipped unless marked critical; then only the ISO calendar
    // passes, the one these civil types use.
    if (critical && !(key == "u-ca" && value == "iso8601"))
      return fail(r.bad(fmt::format("unsupported critical annotation {}", text::quoted(content))));
  }
  if (!r.cur.done()) return fail(left_over(r));
  // An offset alone is not enough: "2024-05-01T10:00+02:00" fails here for want of a zone.
  if (!zone) return fail(r.bad("expected a time zone in square brackets"));

  // The instant: from the offset when one is written, else from the zone.
  Instant instant;
  switch (offset_kind) {
    case OffsetKind::Zulu:
      // The written time is taken as UTC and then shown on the zone's clock:
      // "2024-01-15T10:00Z[Europe/Paris]" becomes 11:00 in Paris.
      instant = instant_at_offset(*dt, 0);
      break;
    case OffsetKind::None: {
      // Without an offset the text cannot say which side of a transition is meant, so the
      // Compatible rule settles gaps and folds.
      auto i = zone->to_instant(*dt, Disambiguation::Compatible);
      if (!i) return fail(i.error());
      instant = *i;
      break;
    }
    case OffsetKind::Numeric: {
      const LocalOffsets o = zone->offsets_for(*dt);
      const std::string name = zone->name().value_or(format_offset(offset));
      // In a gap the clock never shows this time, so no written offset can be right and the text
      // is refused instead of moved.
      if (o.kind == LocalOffsets::Kind::Gap)
        return fail(r.bad(fmt::format("{} does not exist in {} (skipped by a transition)",
                                      format_datetime(*dt), name)));
      // Stays empty until an offset of the zone agrees with the written one. Within each pass the
      // offset before the transition is tried first, so it wins when both would match.
      std::optional<std::int32_t> chosen;
      // An exact match wins over a rounded one (a fold can offer both).
      for (const std::int32_t actual : {o.before, o.after})
        if (!chosen && offset == actual) chosen = actual;
      for (const std::int32_t actual : {o.before, o.after})
        if (!chosen && offset_matches(offset, actual)) chosen = actual;
      if (!chosen)
        return fail(r.bad(fmt::format("the offset {} is not the offset of {} at {}",
                                      format_offset_compact(offset), name, format_datetime(*dt))));
      // Uses the zone's own offset, not the written one. With 1172 s written as "+00:20", taking
      // 1200 s would move the instant by 28 seconds.
      instant = instant_at_offset(*dt, *chosen);
      break;
    }
  }
  // A valid civil time can still leave the supported years on the zone's clock:
  // "9999-12-31T23:00Z[+05:00]" would fall in year 10000.
  auto z = Zoned::at(instant, *zone);
  if (!z) return fail(r.wrap(z.error()));
  return z;
}

namespace {

/// Sets a unit read from text, checking its limit against the digits as written.
Result<Span> set_unit(const Reader& r, const Span& s, Unit u, std::string_view digits) {
  const auto v = text::read_decimal<std::int64_t>(digits);
  // Digits too long for 64 bits give no value and get the same range error as a number above the
  // limit, which is why the message shows the text and not a parsed number.
  if (!v || *v > unit_limit(u)) {
    std::string_view shown = digits;
    while (shown.size() > 1 && shown.front() == '0') shown.remove_prefix(1);
    return fail(r.wrap(Error::range(
        fmt::format("{} {} exceeds the span limit of {}", unit_name(u), shown, unit_limit(u)))));
  }
  auto next = s.with(u, *v);
  if (!next) return fail(r.wrap(next.error()));
  return next;
}

}  // namespace

Result<Span> parse_span_iso(std::string_view text) {
  Reader r{"span", text, Cursor{text}};
  bool negative = false;
  // The sign is only remembered here; units are stored as magnitudes and the finished span is
  // negated at the end.
  if (r.cur.peek() == '+' || r.cur.peek() == '-') {
    negative = r.cur.peek() == '-';
    r.cur.pos++;
  }
  if (r.cur.done() || (r.cur.peek() != 'P' && r.cur.peek() != 'p'))
    return fail(r.bad("expected \"P\""));
  r.cur.pos++;

  Span span;
  bool any = false;
  // Decides what "M" means: months before the "T", minutes after it.
  bool in_time = false;
  // Designators in their order: Y M W D, then after "T": H M S.
  int next_allowed = 0;
  // Each designator table runs parallel to its unit table: the index found in one selects the unit
  // in the other.
  static constexpr char DATE_DESIGNATORS[] = {'Y', 'M', 'W', 'D'};
  static constexpr Unit DATE_UNITS[] = {Unit::Year, Unit::Month, Unit::Week, Unit::Day};
  static constexpr char TIME_DESIGNATORS[] = {'H', 'M', 'S'};
  static constexpr Unit TIME_UNITS[] = {Unit::Hour, Unit::Minute, Unit::Second};
  while (!r.cur.done()) {
    // Accepted once. A second "T" falls through to the number check and fails there.
    if (!in_time && (r.cur.peek() == 'T' || r.cur.peek() == 't')) {
      r.cur.pos++;
      in_time = true;
      next_allowed = 0;
      if (r.cur.done()) return fail(r.bad("expected hours, minutes or seconds after \"T\""));
      continue;
    }
    const std::string_view digits = r.cur.digit_run();
    if (digits.empty()) return fail(r.bad("expected a number"));
    std::optional<std::int64_t> fraction;
    if (r.cur.peek() == '.' || r.cur.peek() == ',') {
      r.cur.pos++;
      const std::string_view frac = r.cur.digit_run();
      if (frac.empty()) return fail(r.bad("expected digits after the decimal sign"));
      if (frac.size() > 9) return fail(r.bad("more than 9 digits in a fraction"));
      fraction = scan::fraction_nanos(frac);
    }
    // Upper-casing lets "p1dt2h" read like "P1DT2H".
    const char d = text::ascii_upper(r.cur.peek());
    const char* designators = in_time ? TIME_DESIGNATORS : DATE_DESIGNATORS;
    const Unit* units = in_time ? TIME_UNITS : DATE_UNITS;
    const int count = in_time ? 3 : 4;
    // Starting at next_allowed enforces order and uniqueness together: after "1D" it is 4, so
    // neither "1Y" nor another "1D" can be found.
    int k = next_allowed;
    while (k < count && designators[k] != d) ++k;
    if (r.cur.done() || k == count) {
      // This second search covers the full table and only picks the message: a known designator is
      // out of order, an unknown one is not a unit here.
      bool known = false;
      for (int j = 0; j < count; ++j) known = known || designators[j] == d;
      if (r.cur.done() || !known)
        return fail(r.bad(in_time ? "expected \"H\", \"M\" or \"S\" after a number"
                                  : "expected \"Y\", \"M\", \"W\" or \"D\" after a number"
                                    " (or \"T\" before hours, minutes and seconds)"));
      return fail(r.bad("units must go from the largest to the smallest, each at most once"));
    }
    r.cur.pos++;
    auto next = set_unit(r, span, units[k], digits);
    if (!next) return next;
    span = *next;
    any = true;
    next_allowed = k + 1;
    if (fraction) {
      if (!in_time) return fail(r.bad("only hours, minutes and seconds may have a fraction"));
      // The fraction spreads into the smaller units, so a later number could set one of them a
      // second time.
      if (!r.cur.done()) return fail(r.bad("only the last unit may have a fraction"));
      auto with_fraction = scan::add_fraction(span, units[k], *fraction);
      if (!with_fraction) return fail(r.wrap(with_fraction.error()));
      span = *with_fraction;
    }
  }
  // Reached by "P" alone; "PT" has already failed at the "T".
  if (!any) return fail(r.bad("expected at least one unit"));
  return negative ? span.negated() : span;
}

// Spreads a fraction of u, in billionths, over the units below it. For 1.5h, 500000000 *
// 3600000000000 / 1000000000 leaves 1800000000000 ns, which is 30 minutes. Anything under a
// nanosecond is cut off. Both readers call this right after the last unit, while the smaller units
// are still zero.
Result<Span> scan::add_fraction(const Span& s, Unit u, std::int64_t fraction_nanos) {
  // The product can reach about 3.6e21 for hours, beyond 64 bits, so it is formed in 128 bits
  // before the division.
  i128 rest = static_cast<i128>(fraction_nanos) * unit_nanos(u) / NANOS_PER_SECOND;
  Span out = s;
  for (int i = static_cast<int>(u) - 1; i >= 0 && rest > 0; --i) {
    const Unit v = static_cast<Unit>(i);
    const i128 q = rest / unit_nanos(v);
    rest -= q * unit_nanos(v);
    if (q == 0) continue;
    // The part takes the sign of the span so far. A zero span counts as positive, so "0.5h" gives
    // 30 minutes.
    auto next = out.with(v, static_cast<std::int64_t>(q) * (out.sign() < 0 ? -1 : 1));
    if (!next) return next;
    out = *next;
  }
  return out;
}

}  // namespace korel_datetime::civil
