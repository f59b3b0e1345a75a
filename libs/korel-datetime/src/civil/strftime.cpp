// The strftime-style formatter: the conversion reader shared with strptime,
// the English names, and one writer per conversion. Numbers are padded to
// their width with the sign in front of the padding ("-0044"); texts (names,
// zones, composites) are padded on the left only when a width is given.
#include "civil/strftime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "civil/iso.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/display.hpp"

namespace korel_datetime::civil {

namespace {

constexpr std::array<std::string_view, 12> MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};

/// Every conversion character the pattern language has.
constexpr std::string_view CONVERSIONS = "%aAbhBcCdeDfFgGHkIljmMntNpPqQrRsSTuwUWVxXyYzZ";

/// Which fields a conversion reads; composites are checked as a whole so the
/// message names what the user wrote (%c, not the %H inside it).
enum class Needs { Nothing, Date, Time, DateAndTime, Zone };

// Whatever is not listed counts as a date conversion, including the composites D, F and x. A new
// conversion that reads the time or the zone must be listed here, or check() would test for the
// wrong field and conversion() could read an absent zone.
Needs needs(char conv) {
  switch (conv) {
    case '%':
    case 'n':
    case 't':
      return Needs::Nothing;
    case 'H':
    case 'k':
    case 'I':
    case 'l':
    case 'M':
    case 'S':
    case 'p':
    case 'P':
    case 'r':
    case 'R':
    case 'T':
    case 'X':
    case 'N':
      return Needs::Time;
    case 'f':
      return Needs::Time;  // %.f is let through separately: it writes nothing without a time
    case 'c':
      return Needs::DateAndTime;
    case 'z':
    case 'Z':
    case 'Q':
    case 's':
      return Needs::Zone;
    default:
      return Needs::Date;
  }
}

Error lacks(std::string_view conv_text, std::string_view what) {
  return Error::other(fmt::format("{} needs {}, which the value does not have", conv_text, what));
}

// Appends to the caller's string and keeps only references, so the fields and the string must
// outlive it. After a failure the string may hold the text written so far; strftime and
// composite() then drop it.
class Writer {
 public:
  Writer(const FormatFields& f, std::string& out) : f_(f), out_(out) {}

  // Alternates between copying literal text up to the next percent sign and handing one conversion
  // on. For "%H h" the literal is empty, read_conversion moves pos from 0 to 2, and the remaining
  // " h" is copied in one go.
  Result<void> pattern(std::string_view p) {
    std::size_t pos = 0;
    while (pos < p.size()) {
      const std::size_t pct = p.find('%', pos);
      if (pct == std::string_view::npos) {
        out_.append(p.substr(pos));
        break;
      }
      out_.append(p.substr(pos, pct - pos));
      pos = pct;
      auto c = pattern::read_conversion(p, pos);
      if (!c) return fail(c.error());
      if (auto r = conversion(*c); !r) return r;
    }
    return {};
  }

 private:
  // Has to run before conversion() reads anything: there an absent date or time is replaced by a
  // default value and the zone is used without a test.
  Result<void> check(const pattern::Conversion& c) const {
    if (c.conv == 'f' && c.dot) return {};
    switch (needs(c.conv)) {
      case Needs::Nothing:
        return {};
      case Needs::Date:
        if (!f_.date) return fail(lacks(c.text, "a date"));
        return {};
      case Needs::Time:
        if (!f_.time) return fail(lacks(c.text, "a time of day"));
        return {};
      case Needs::DateAndTime:
        // The date is tested first, so a conversion lacking both fields reports the date.
        if (!f_.date) return fail(lacks(c.text, "a date"));
        if (!f_.time) return fail(lacks(c.text, "a time of day"));
        return {};
      case Needs::Zone:
        if (!f_.zone) return fail(lacks(c.text, "a time zone"));
        return {};
    }
    return {};
  }

  // The width counts digits only, so a negative number takes one character more: -44 with width 6
  // and blanks is a minus, four blanks and 44. A number longer than the width is written whole,
  // and the "-" flag overrides any width.
  void number(std::int64_t v, const pattern::Conversion& c, int default_width, char default_pad) {
    const std::string digits = fmt::format("{}", v < 0 ? -v : v);
    if (v < 0) out_.push_back('-');
    if (c.pad != '-') {
      const char fill = c.pad == '0' ? '0' : c.pad == '_' ? ' ' : default_pad;
      const int width = c.width.value_or(default_width);
      if (static_cast<int>(digits.size()) < width)
        out_.append(static_cast<std::size_t>(width) - digits.size(), fill);
    }
    out_.append(digits);
  }

  // Case is changed letter by letter, so "#" turns "Jan" into "jAN". The width counts bytes, and
  // padding is blanks unless the "0" flag is given.
  void text(std::string s, const pattern::Conversion& c) {
    for (char& ch : s) {
      if (c.letter_case == '^') ch = text::ascii_upper(ch);
      if (c.letter_case == '#')
        ch = ch == text::ascii_upper(ch) ? text::ascii_lower(ch) : text::ascii_upper(ch);
    }
    if (c.pad != '-' && c.width && static_cast<int>(s.size()) < *c.width)
      out_.append(static_cast<std::size_t>(*c.width) - s.size(), c.pad == '0' ? '0' : ' ');
    out_.append(s);
  }

  /// The fraction cut to `digits` places (zeros past the ninth), or with its
  /// trailing zeros dropped when none is asked for ("0" for a whole second).
  static std::string fraction(int nanos, std::optional<int> digits) {
    // The leading zeros carry the place value: 5000000 nanoseconds become "005000000", which gives
    // "005" both when cut to three places and when trimmed. Cutting never rounds, so 999999999 to
    // three places is "999".
    std::string all = fmt::format("{:09}", nanos);
    if (digits) {
      if (*digits <= 9) return all.substr(0, static_cast<std::size_t>(*digits));
      return all.append(static_cast<std::size_t>(*digits - 9), '0');
    }
    while (!all.empty() && all.back() == '0') all.pop_back();
    return all.empty() ? "0" : all;
  }

  // The expansion is written to a string of its own first, so that width and case apply to the
  // whole: %12D puts four blanks before "02/29/24". The flags do not reach the parts inside. No
  // expansion contains another composite, so the recursion is one level deep.
  Result<void> composite(std::string_view expansion, const pattern::Conversion& c) {
    std::string inner;
    Writer w(f_, inner);
    if (auto r = w.pattern(expansion); !r) return r;
    text(std::move(inner), c);
    return {};
  }

  Result<void> conversion(const pattern::Conversion& c) {
    if (auto r = check(c); !r) return r;
    if (auto e = pattern::expansion(c.conv)) return composite(*e, c);
    // These defaults only fill in for fields the conversion does not read, as check() has already
    // refused the others; %.f, which it lets through, tests for the time itself.
    const Date d = f_.date.value_or(Date());
    const Time t = f_.time.value_or(Time());
    switch (c.conv) {
      case '%':
        text("%", c);
        break;
      case 'n':
        text("\n", c);
        break;
      case 't':
        text("\t", c);
        break;
      case 'a':
      case 'A':
        text(std::string(weekday_name(d.weekday(), c.conv == 'a')), c);
        break;
      case 'b':
      case 'h':
      case 'B':
        text(std::string(month_name(d.month(), c.conv != 'B')), c);
        break;
      case 'C':
        number(d.year() / 100, c, 2, '0');
        break;
      case 'd':
        number(d.day(), c, 2, '0');
        break;
      case 'e':
        number(d.day(), c, 2, ' ');
        break;
      case 'f':
        if (c.dot) {
          if (!f_.time) break;
          // Lets "%S%.f" write "05" for a whole second and "05.25" otherwise. An explicit
          // precision keeps the fraction: "%S%.3f" gives "05.000".
          if (!c.precision && t.nanosecond() == 0) break;
          text("." + fraction(t.nanosecond(), c.precision), c);
        } else {
          // Without the dot the width is the number of places, not a padded width: for a quarter
          // of a second %f gives "25" and %3f gives "250". The text goes straight out, so padding
          // and case flags have no effect, as for %N below.
          out_.append(fraction(t.nanosecond(), c.width));
        }
        break;
      case 'N':
        out_.append(fraction(t.nanosecond(), c.width.value_or(9)));
        break;
      case 'g':
        number(std::abs(d.iso_week().year) % 100, c, 2, '0');
        break;
      case 'G':
        // The ISO week's year can differ from the calendar year: 2024-12-30 lies in week 1 of
        // 2025, so %G writes 2025 where %Y writes 2024.
        number(d.iso_week().year, c, 4, '0');
        break;
      case 'H':
        number(t.hour(), c, 2, '0');
        break;
      case 'k':
        number(t.hour(), c, 2, ' ');
        break;
      case 'I':
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        number(t.hour() % 12 == 0 ? 12 : t.hour() % 12, c, 2, '0');
        break;
      case 'l':
        number(t.hour() % 12 == 0 ? 12 : t.hour() % 12, c, 2, ' ');
        break;
      case 'j':
        number(d.day_of_year(), c, 3, '0');
        break;
      case 'm':
        number(d.month(), c, 2, '0');
        break;
      case 'M':
        number(t.minute(), c, 2, '0');
        break;
      case 'S':
        number(t.second(), c, 2, '0');
        break;
      case 'p':
        text(t.hour() < 12 ? "AM" : "PM", c);
        break;
      case 'P':
        text(t.hour() < 12 ? "am" : "pm", c);
        break;
      case 'q':
        number(d.quarter(), c, 1, '0');
        break;
      case 'Q':
        // A zone without a name is shown by its offset, rounded to the minute.
        text(f_.zone->name ? *f_.zone->name : format_offset(f_.zone->offset_seconds), c);
        break;
      case 's':
        number(f_.zone->instant.unix_seconds_floor(), c, 1, '0');
        break;
      case 'u':
        number(static_cast<int>(d.weekday()), c, 1, '0');
        break;
      case 'w':
        // Weekdays are numbered Monday 1 to Sunday 7, so the remainder changes only Sunday, to 0;
        // %u above keeps the 7.
        number(static_cast<int>(d.weekday()) % 7, c, 1, '0');
        break;
      case 'U':
        number(week_from_sunday(d), c, 2, '0');
        break;
      case 'W':
        number(week_from_monday(d), c, 2, '0');
        break;
      case 'V':
        number(d.iso_week().week, c, 2, '0');
        break;
      case 'y':
        // The absolute value keeps a sign out of the two digits: year -44 gives "44".
        number(std::abs(d.year()) % 100, c, 2, '0');
        break;
      case 'Y':
        number(d.year(), c, 4, '0');
        break;
      case 'z': {
        // Rounded to the minute as the RFC 9557 printer writes offsets, so both agree.
        const std::int32_t off = f_.zone->offset_seconds;
        // Rounds the magnitude, so both signs behave alike: 17762 seconds (4:56:02) plus 30 is
        // 17792, or 296 whole minutes. An offset of -20 seconds comes to 0 minutes and is then
        // written with "+", never as a negative zero.
        const std::int32_t minutes = (std::abs(off) + 30) / 60;
        text(fmt::format("{}{:02}{}{:02}", off < 0 && minutes != 0 ? '-' : '+', minutes / 60,
                         c.colon ? ":" : "", minutes % 60),
             c);
        break;
      }
      case 'Z':
        text(f_.zone->abbreviation, c);
        break;
      default:
        // read_conversion admits only the characters above.
        return fail(Error::other(fmt::format("unknown conversion {}", text::quoted(c.text))));
    }
    return {};
  }

  const FormatFields& f_;
  std::string& out_;
};

}  // namespace

FormatFields FormatFields::of(const Zoned& z) {
  return {z.date(), z.time(),
          FormatZone{z.offset_seconds(), z.zone().name(), z.abbreviation(), z.instant()}};
}

Result<std::string> strftime(const FormatFields& fields, std::string_view pattern) {
  std::string out;
  Writer w(fields, out);
  if (auto r = w.pattern(pattern); !r) return fail(r.error());
  return out;
}

std::string_view month_name(int month, bool abbreviated) {
  const std::string_view full = MONTHS[static_cast<std::size_t>(month - 1)];
  // The first three letters serve as the short form for all twelve names, as they do for the
  // weekdays below.
  return abbreviated ? full.substr(0, 3) : full;
}

std::string_view weekday_name(Weekday wd, bool abbreviated) {
  const std::string_view full = WEEKDAYS[static_cast<std::size_t>(static_cast<int>(wd) - 1)];
  return abbreviated ? full.substr(0, 3) : full;
}

int week_from_sunday(const Date& d) {
  const int sunday_based = static_cast<int>(d.weekday()) % 7;  // Sunday 0
  // Adding 7 and taking off the weekday makes the quotient step up on each Sunday. In 2024,
  // January 1 is a Monday: (0 + 7 - 1) / 7 is 0; Sunday January 7 gives (6 + 7 - 0) / 7, which is
  // 1.
  return (d.day_of_year() - 1 + 7 - sunday_based) / 7;
}

int week_from_monday(const Date& d) {
  const int monday_based = static_cast<int>(d.weekday()) - 1;  // Monday 0
  // Same count, stepping on Mondays: January 1 of 2024, a Monday, is already week 1, while January
  // 1 of 2023, a Sunday, gives (0 + 7 - 6) / 7 and is week 0.
  return (d.day_of_year() - 1 + 7 - monday_based) / 7;
}

namespace pattern {

// Takes the parts in the fixed order of the grammar, so a flag after the width is not seen as one:
// in "%5-d" the "-" is taken for the conversion character and refused. pos must stand on a percent
// sign, which is skipped untested.
Result<Conversion> read_conversion(std::string_view p, std::size_t& pos) {
  const std::size_t start = pos;
  ++pos;  // the '%'
  Conversion c;
  for (; pos < p.size(); ++pos) {
    const char ch = p[pos];
    // A leading zero is always taken as the flag, never as part of the width: "%05d" is zero
    // padding with width 5. Flags may repeat, and the last of each kind wins.
    if (ch == '-' || ch == '0' || ch == '_') {
      c.pad = ch;
    } else if (ch == '^' || ch == '#') {
      c.letter_case = ch;
    } else {
      break;
    }
  }
  // Digits past the limit read as one more than it, to be refused.
  auto number = [&]() -> std::optional<int> {
    const std::size_t length = text::digit_run_length(p, pos);
    const auto v = text::read_decimal_saturating(p.substr(pos, length), MAX_WIDTH + 1);
    pos += length;
    return v;
  };
  c.width = number();
  if (pos < p.size() && p[pos] == ':') {
    c.colon = true;
    ++pos;
  } else if (pos < p.size() && p[pos] == '.') {
    c.dot = true;
    ++pos;
    c.precision = number();
  }
  if (pos >= p.size()) {
    c.text = p.substr(start);
    if (c.text == "%") return fail(Error::other("the pattern ends with a lone \"%\""));
    return fail(Error::other(
        fmt::format("the pattern ends inside the conversion {}", text::quoted(c.text))));
  }
  const char conv = p[pos++];
  // A non-ASCII character is named whole in the message.
  while (pos < p.size() && (static_cast<unsigned char>(p[pos]) & 0xC0) == 0x80 &&
         (static_cast<unsigned char>(conv) & 0x80) != 0)
    ++pos;
  // A view into the pattern, so the Conversion must not outlive the pattern's bytes.
  c.text = p.substr(start, pos - start);
  c.conv = conv;
  const bool known = CONVERSIONS.find(conv) != std::string_view::npos;
  if (!known || (c.colon && conv != 'z') || (c.dot && conv != 'f'))
    return fail(
        Error::other(fmt::format("unknown conversion {} in the pattern", text::quoted(c.text))));
  // Checked last, so an unknown conversion character is reported ahead of an excessive width.
  for (const auto& n : {c.width, c.precision}) {
    if (n && *n > MAX_WIDTH)
      return fail(Error::range(
          fmt::format("the width of {} is more than {}", text::quoted(c.text), MAX_WIDTH)));
  }
  return c;
}

// Writer::conversion() runs these through the same pattern reader. A new composite must use only
// simple conversions, appear in CONVERSIONS, and get its fields right in needs(), which is asked
// about the composite before its parts.
std::optional<std::string_view> expansion(char conv) {
  switch (conv) {
    case 'c':
      // 2024-02-29 at 09:30:00 reads "2024 M02 29, Thu 09:30:00".
      return "%Y M%m %-d, %a %H:%M:%S";
    case 'D':
      return "%m/%d/%y";
    case 'F':
      return "%Y-%m-%d";
    case 'r':
      // The hour is unpadded: 13:05:09 reads "1:05:09 PM".
      return "%-I:%M:%S %p";
    case 'R':
      return "%H:%M";
    case 'T':
    case 'X':
      return "%H:%M:%S";
    case 'x':
      return "%Y M%m %-d";
    default:
      return std::nullopt;
  }
}

}  // namespace pattern

}  // namespace korel_datetime::civil
