// The strptime-style reader: one pass over pattern and text filling
// ParsedFields, then the combining rules. A date is built from one sufficient
// set of fields and every other date field read is checked against it, so
// "%a %F" with the wrong weekday fails instead of one field silently winning.
#include "civil/strptime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "civil/iso.hpp"
#include "civil/scan.hpp"
#include "civil/strftime.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/display.hpp"

namespace korel_datetime::civil {

namespace {

// These bytes cover names such as Etc/GMT+5 and America/Port-au-Prince. The run that uses this
// test is greedy, so a literal '-', '/' or '.' placed right after %Q in a pattern is swallowed by
// the name and can't match.
bool is_zone_char(char c) {
  return text::is_ascii_alnum(c) || c == '_' || c == '/' || c == '+' || c == '-' || c == '.';
}

// One overload per type that set() stores, picked by exact type. A string literal passed here
// would convert to bool and print "PM", so pass a std::string.
std::string show(std::int64_t v) {
  return fmt::format("{}", v);
}
// A 32-bit value is taken to be an offset in seconds; plain counts must be passed as std::int64_t
// or they print as a UTC offset.
std::string show(std::int32_t offset) {
  return format_offset(offset);
}
std::string show(Weekday w) {
  return std::string(weekday_name(w, false));
}
std::string show(bool pm) {
  return pm ? "PM" : "AM";
}
std::string show(const std::string& s) {
  return text::quoted(s);
}

/// The field a numeric conversion fills, with its name for messages.
struct NumberRule {
  // A pointer to member, so that number() can fill whichever field the rule names.
  std::optional<std::int64_t> ParsedFields::*field;
  const char* what;
  // The most digits taken when the conversion gives no width of its own. This is what splits
  // "20240115" under "%Y%m%d" into 2024, 01 and 15.
  int width;
  // Whether a leading '+' or '-' is accepted; the sign does not count towards the width.
  bool signed_;
  bool blank_padded;
};

// Conversions that share a field, such as %d and %e or %H and %k, are checked against each other
// when both occur. An empty result sends conversion() on to its own switch.
std::optional<NumberRule> number_rule(char conv) {
  using F = ParsedFields;
  switch (conv) {
    case 'Y':
      return NumberRule{&F::year, "year", 4, true, false};
    case 'C':
      return NumberRule{&F::century, "century", 2, true, false};
    case 'y':
      return NumberRule{&F::year_of_century, "year of the century", 2, false, false};
    case 'G':
      return NumberRule{&F::iso_year, "week-based year", 4, true, false};
    case 'g':
      return NumberRule{&F::iso_year_of_century, "week-based year of the century", 2, false, false};
    case 'm':
      return NumberRule{&F::month, "month", 2, false, false};
    case 'd':
      return NumberRule{&F::day, "day", 2, false, false};
    case 'e':
      return NumberRule{&F::day, "day", 2, false, true};
    case 'j':
      return NumberRule{&F::day_of_year, "day of the year", 3, false, false};
    case 'V':
      return NumberRule{&F::iso_week, "ISO week", 2, false, false};
    case 'U':
      return NumberRule{&F::week_from_sunday, "week from Sunday", 2, false, false};
    case 'W':
      return NumberRule{&F::week_from_monday, "week from Monday", 2, false, false};
    case 'q':
      return NumberRule{&F::quarter, "quarter", 1, false, false};
    case 'H':
      return NumberRule{&F::hour, "hour", 2, false, false};
    case 'k':
      return NumberRule{&F::hour, "hour", 2, false, true};
    case 'I':
      return NumberRule{&F::hour12, "12-hour hour", 2, false, false};
    case 'l':
      return NumberRule{&F::hour12, "12-hour hour", 2, false, true};
    case 'M':
      return NumberRule{&F::minute, "minute", 2, false, false};
    case 'S':
      return NumberRule{&F::second, "second", 2, false, false};
    case 's':
      // 19 digits is the length of the largest 64-bit value, yet a run such as 9999999999999999999
      // still overflows, so number() has to test the conversion.
      return NumberRule{&F::unix_seconds, "seconds since the epoch", 19, true, false};
    default:
      return std::nullopt;
  }
}

// A cursor over one text, used once: pattern() moves pos_ forward and fills fields_, then finish()
// hands the fields over. It holds views only, so the text and the pattern must outlive it.
class Reader {
 public:
  Reader(std::string_view text, std::string_view whole_pattern)
      : text_(text), whole_pattern_(whole_pattern) {}

  // Also called by conversion() for the expansion of a composite conversion. The position in the
  // pattern is local to each call while pos_ and fields_ are shared, so the nested call carries on
  // in the text where the outer one stood.
  Result<void> pattern(std::string_view p) {
    std::size_t pos = 0;
    while (pos < p.size()) {
      if (p[pos] != '%') {
        // Literals match byte for byte, blanks included: one blank in the pattern takes exactly
        // one blank of the text.
        if (!eat(p[pos])) return fail(expected(text::quoted(p.substr(pos, 1))));
        ++pos;
        continue;
      }
      // Moves pos past the whole conversion, which is what makes the loop advance.
      auto c = pattern::read_conversion(p, pos);
      if (!c) return fail(c.error());
      if (auto r = conversion(*c); !r) return r;
    }
    return {};
  }

  // Callable only on an rvalue, since it moves the fields out and leaves the reader spent. Text
  // still unread is an error: "2024-01-15x" under "%Y-%m-%d" fails on "x".
  Result<ParsedFields> finish() && {
    if (pos_ < text_.size())
      return fail(Error::other(fmt::format("the text {} has {} left over after the pattern {}",
                                           text::quoted(text_), text::quoted(text_.substr(pos_)),
                                           text::quoted(whole_pattern_))));
    return std::move(fields_);
  }

 private:
  // Gives NUL past the end, which equals no sign, colon or letter, so callers can test for those
  // without a bounds check.
  char peek(std::size_t k = 0) const { return pos_ + k < text_.size() ? text_[pos_ + k] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool eat(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skip_blanks() {
    while (!at_end() && text_[pos_] == ' ') ++pos_;
  }

  // Reports pos_ counted from 1, so a reader that has already taken a sign must step back to its
  // start before calling this.
  Error expected(std::string_view what) const {
    const std::string where =
        at_end() ? std::string("at the end of the text") : fmt::format("at byte {}", pos_ + 1);
    return Error::other(fmt::format("the text {} does not match the pattern {}: {} expected {}",
                                    text::quoted(text_), text::quoted(whole_pattern_), what,
                                    where));
  }

  // T is deduced from both the slot and the value, so the two types must be identical; hence the
  // casts to std::int64_t and Weekday at the calls. Values are compared, not spellings: "05" read
  // by %d and " 5" read by %e agree.
  template <class T>
  Result<void> set(std::optional<T>& slot, T value, std::string_view what) {
    if (slot && *slot != value)
      return fail(Error::other(fmt::format("the text {} gives two values for the {}: {} and {}",
                                           text::quoted(text_), what, show(*slot), show(value))));
    slot = std::move(value);
    return {};
  }

  /// Up to `max` digits (at least one); digits past the ninth of a fraction
  /// and the like are the caller's to cut.
  std::optional<std::string_view> digits(int max) {
    const std::size_t start = pos_;
    // Greedy up to `max` and no further, so the next conversion starts at the following digit. A
    // `max` of zero gives none even in front of a digit.
    while (!at_end() && text::is_ascii_digit(text_[pos_]) && static_cast<int>(pos_ - start) < max)
      ++pos_;
    if (pos_ == start) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }

  /// The two digits `k` bytes ahead as a number; none unless both are digits.
  std::optional<int> two_digits(std::size_t k) const {
    // Checked first because substr() throws when it starts past the end and returns fewer bytes
    // when it runs into it. The cursor does not move; the caller advances it.
    if (pos_ + k + 2 > text_.size()) return std::nullopt;
    return text::read_decimal<int>(text_.substr(pos_ + k, 2));
  }

  Result<void> number(const pattern::Conversion& c, const NumberRule& rule) {
    // Blanks are skipped where a formatter would have padded with them: for %e, %k and %l, under
    // the '_' flag, or under an explicit width without the '-' flag. They come before the sign and
    // do not count as digits.
    if (rule.blank_padded || c.pad == '_' || (c.width && c.pad != '-')) skip_blanks();
    const std::size_t start = pos_;
    bool negative = false;
    if (rule.signed_ && (peek() == '+' || peek() == '-')) negative = text_[pos_++] == '-';
    const auto run = digits(c.width.value_or(rule.width));
    if (!run) {
      // Gives back the sign, so that the message points at the start of the number.
      pos_ = start;
      return fail(expected(fmt::format("the {} ({})", rule.what, c.text)));
    }
    const auto v = text::read_decimal<std::int64_t>(*run);
    if (!v) return fail(Error::range(fmt::format("{} is too large for the {}", *run, rule.what)));
    // Negation cannot overflow: the digits are read as a non-negative 64-bit value first, so the
    // lowest result is one above the type's minimum.
    return set(fields_.*rule.field, negative ? -*v : *v, rule.what);
  }

  /// The digits of a fraction as nanoseconds; digits past the ninth are cut.
  Result<void> fraction(const pattern::Conversion& c, std::optional<int> max) {
    // With no limit given at most nine digits are taken, and a tenth stays in the text for the
    // rest of the pattern to match. With a larger limit the extra digits are consumed and then
    // dropped.
    const auto run = digits(max.value_or(9));
    if (!run) return fail(expected(fmt::format("the fraction of the second ({})", c.text)));
    return set(fields_.nanosecond, scan::fraction_nanos(*run), "fraction of the second");
  }

  /// ±HH, ±HHMM or ±HH:MM.
  Result<std::int32_t> offset(const pattern::Conversion& c) {
    const std::size_t start = pos_;
    if (peek() != '+' && peek() != '-')
      return fail(expected(fmt::format("a UTC offset ({})", c.text)));
    const bool negative = text_[pos_++] == '-';
    // Two digits are required, so "+5" is refused. No upper bound is set here; even 99 hours and
    // 59 minutes, 359940 seconds, fits the result.
    const auto hours = two_digits(0);
    if (!hours) {
      pos_ = start;
      return fail(expected(fmt::format("a UTC offset ({})", c.text)));
    }
    pos_ += 2;
    int minutes = 0;
    // The colon is taken only together with two digits after it. "+05:30" and "+0530" both give 5
    // * 3600 + 30 * 60 = 19800, while "+05:" reads as five hours and leaves the colon for the
    // pattern.
    const std::size_t colon = peek() == ':' ? 1 : 0;
    if (const auto mm = two_digits(colon)) {
      minutes = *mm;
      pos_ += colon + 2;
    }
    if (minutes > 59)
      return fail(
          Error::range(fmt::format("minute {} of the UTC offset is not in 0..=59", minutes)));
    const std::int32_t total = *hours * 3600 + minutes * 60;
    return negative ? -total : total;
  }

  // The first entry that the text starts with wins, so longer names must come before their own
  // abbreviations: with "Jan" first, "January" would leave "uary" behind. No word end is required
  // after the name.
  template <std::size_t N>
  std::optional<int> name(const std::string_view (&names)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
      if (text::ascii_istarts_with(text_.substr(pos_), names[k])) {
        pos_ += names[k].size();
        return static_cast<int>(k);
      }
    }
    return std::nullopt;
  }

  Result<void> month_name(const pattern::Conversion& c) {
    // Full names go in slots 0 to 11 and abbreviations in 12 to 23, so either kind gives the month
    // as k % 12 + 1: "Feb" at 13 gives 2.
    std::string_view names[24];
    for (int m = 1; m <= 12; ++m) {
      // The civil:: prefix is needed because the method of the same name hides the free function.
      names[m - 1] = civil::month_name(m, false);
      names[m + 11] = civil::month_name(m, true);
    }
    const auto k = name(names);
    if (!k) return fail(expected(fmt::format("a month name ({})", c.text)));
    return set(fields_.month, static_cast<std::int64_t>(*k % 12 + 1), "month");
  }

  Result<void> weekday_name(const pattern::Conversion& c) {
    // Laid out like the month table with a step of 7: full names in 0 to 6, abbreviations in 7 to
    // 13, Monday first.
    std::string_view names[14];
    for (int w = 1; w <= 7; ++w) {
      names[w - 1] = civil::weekday_name(static_cast<Weekday>(w), false);
      names[w + 6] = civil::weekday_name(static_cast<Weekday>(w), true);
    }
    const auto k = name(names);
    if (!k) return fail(expected(fmt::format("a weekday name ({})", c.text)));
    return set(fields_.weekday, static_cast<Weekday>(*k % 7 + 1), "weekday");
  }

  Result<void> weekday_number(const pattern::Conversion& c) {
    // One digit unless a width says otherwise, so a digit that follows directly belongs to the
    // next conversion.
    const auto run = digits(c.width.value_or(1));
    if (!run) return fail(expected(fmt::format("a weekday number ({})", c.text)));
    // Any number past 100 is refused alike; the message shows at most that.
    const std::int64_t n = *text::read_decimal_saturating<std::int64_t>(*run, 100);
    if (c.conv == 'u' && (n < 1 || n > 7))
      return fail(Error::range(fmt::format("weekday {} is not in 1..=7", n)));
    if (c.conv == 'w' && n > 6)
      return fail(Error::range(fmt::format("weekday {} is not in 0..=6", n)));
    // Sunday is 0 under %w and 7 under %u; both are stored as 7, so reading the same day both ways
    // is no conflict.
    return set(fields_.weekday, static_cast<Weekday>(n == 0 ? 7 : n), "weekday");
  }

  // Tries composite conversions first, then plain numbers, then the cases below. number() does its
  // own blank skipping, which is why the skipping here comes after it.
  Result<void> conversion(const pattern::Conversion& c) {
    // The name before :: is looked up among namespaces and types only, so pattern::expansion is
    // the namespace's function although this class has a method called pattern.
    if (auto e = pattern::expansion(c.conv)) return pattern(*e);
    if (auto rule = number_rule(c.conv)) return number(c, *rule);
    // Text written under a width was padded with blanks on the left (a
    // fraction's width is its number of digits instead).
    if (c.width && c.pad != '-' && c.conv != 'f' && c.conv != 'N') skip_blanks();
    switch (c.conv) {
      case '%':
        if (!eat('%')) return fail(expected("\"%\""));
        return {};
      case 'n':
        // Exactly one line feed, where the C library's strptime takes any run of white space; %t
        // is just as strict.
        if (!eat('\n')) return fail(expected("a line feed (%n)"));
        return {};
      case 't':
        if (!eat('\t')) return fail(expected("a tab (%t)"));
        return {};
      case 'a':
      case 'A':
        return weekday_name(c);
      case 'b':
      case 'h':
      case 'B':
        return month_name(c);
      case 'u':
      case 'w':
        return weekday_number(c);
      case 'f':
        if (c.dot) {
          // Under %.f the fraction is optional as a whole: without a dot the field stays unset,
          // but a dot with no digit after it is an error.
          if (!eat('.')) return {};
          return fraction(c, c.precision);
        }
        return fraction(c, c.width);
      case 'N':
        return fraction(c, c.width);
      case 'p':
      case 'P':
        if (text::ascii_istarts_with(text_.substr(pos_), "am") ||
            text::ascii_istarts_with(text_.substr(pos_), "pm")) {
          // Either "am" or "pm" has matched by now, so the first letter alone decides.
          const bool pm = text::ascii_lower(peek()) == 'p';
          pos_ += 2;
          return set(fields_.pm, pm, "half of the day");
        }
        return fail(expected(fmt::format("AM or PM ({})", c.text)));
      case 'z': {
        auto off = offset(c);
        if (!off) return fail(off.error());
        return set(fields_.offset_seconds, *off, "UTC offset");
      }
      case 'Q': {
        // %Q stands for a name or an offset, and the sign tells them apart. An offset fills the
        // same field as %z, so the two are checked against each other.
        if (peek() == '+' || peek() == '-') {
          auto off = offset(c);
          if (!off) return fail(off.error());
          return set(fields_.offset_seconds, *off, "UTC offset");
        }
        const std::size_t start = pos_;
        if (!text::is_ascii_letter(peek()))
          return fail(expected(fmt::format("a time zone name ({})", c.text)));
        while (!at_end() && is_zone_char(text_[pos_])) ++pos_;
        // Stored without looking the zone up, so reading a text does not depend on the zone being
        // known.
        return set(fields_.zone_name, std::string(text_.substr(start, pos_ - start)), "time zone");
      }
      case 'Z': {
        const std::size_t start = pos_;
        if (peek() == '+' || peek() == '-') {
          ++pos_;
          while (!at_end() && (text::is_ascii_digit(text_[pos_]) || text_[pos_] == ':')) ++pos_;
          // A lone sign is no abbreviation; stepping back lets the check below report it.
          if (pos_ == start + 1) pos_ = start;
        } else {
          while (!at_end() && text::is_ascii_letter(text_[pos_])) ++pos_;
        }
        if (pos_ == start)
          return fail(expected(fmt::format("a time zone abbreviation ({})", c.text)));
        return set(fields_.abbreviation, std::string(text_.substr(start, pos_ - start)),
                   "time zone abbreviation");
      }
      default:
        return fail(Error::other(
            fmt::format("unknown conversion {} in the pattern", text::quoted(c.text))));
    }
  }

  std::string_view text_;
  std::string_view whole_pattern_;
  std::size_t pos_ = 0;
  // Filled through set(), which refuses a second, different value.
  ParsedFields fields_;
};

/// A year from its full form, or from a century and two digits, or from two
/// digits alone (69..99 in the 1900s, 0..68 in the 2000s), or a century alone;
/// none when no field gives one. A century read from a long run of digits can
/// name a year past 64 bits: that is a range error, not a wrapped year.
Result<std::optional<std::int64_t>> combined_year(std::optional<std::int64_t> full,
                                                  std::optional<std::int64_t> century,
                                                  std::optional<std::int64_t> two_digits) {
  // A full year wins outright. For %Y, a century or two digits read beside it are not lost:
  // to_date() compares them with the finished date.
  if (full) return full;
  // The largest century for which century * 100 + 99 still fits, so the arithmetic below cannot
  // overflow.
  constexpr std::int64_t max_century = (std::numeric_limits<std::int64_t>::max() - 99) / 100;
  if (century && (*century > max_century || *century < -max_century))
    return fail(Error::range(fmt::format("century {} is beyond every year", *century)));
  if (two_digits) {
    // The two digits extend away from zero: century -1 with 23 is -123, not -77. to_date() takes a
    // negative year apart in the same way.
    if (century) return *century * 100 + (*century < 0 ? -*two_digits : *two_digits);
    return *two_digits < 69 ? 2000 + *two_digits : 1900 + *two_digits;
  }
  if (century) return *century * 100;
  return std::optional<std::int64_t>{};
}

// Names the date's own weekday as well, so that a wrong %a can be seen from the message alone.
Error disagrees(std::string_view what, const std::string& shown, const Date& d) {
  return Error::other(fmt::format("the {} {} does not agree with the date {}, a {}", what, shown,
                                  format_date(d), weekday_name(d.weekday(), false)));
}

// yday0 counts from 0 for January 1 and may fall outside the year; the callers keep it within
// -7..376.
Result<Date> day_in_year(std::int64_t year, std::int64_t yday0, std::string_view why) {
  auto jan1 = Date::make(year, 1, 1);
  if (!jan1) return fail(jan1.error());
  auto d = Date::from_days(jan1->days_since_epoch() + yday0);
  // Catches days that run over into a neighbouring year: day 366 of 2023 lands on January 1 of
  // 2024 and is refused.
  if (!d || d->year() != year)
    return fail(Error::range(fmt::format("{} is not a day of the year {}", why, year)));
  return d;
}

/// One sufficient set of fields, in a fixed order of preference.
Result<Date> build_date(const ParsedFields& f) {
  const auto combined = combined_year(f.year, f.century, f.year_of_century);
  if (!combined) return fail(combined.error());
  const std::optional<std::int64_t> year = *combined;
  // No conversion reads a century for the week-based year, so %g alone always goes by the 69
  // pivot.
  const auto iso_combined = combined_year(f.iso_year, std::nullopt, f.iso_year_of_century);
  if (!iso_combined) return fail(iso_combined.error());
  const std::optional<std::int64_t> iso_year = *iso_combined;
  // The order of these cases only decides which fields build the date. Those passed over are
  // compared in to_date(), so a contradiction still fails.
  if (year && f.month && f.day) return Date::make(*year, *f.month, *f.day);
  if (year && f.day_of_year) {
    const std::int64_t n = *f.day_of_year;
    if (n < 1 || n > 366)
      return fail(Error::range(fmt::format("day of the year {} is not in 1..=366", n)));
    return day_in_year(*year, n - 1, fmt::format("day {}", n));
  }
  if (f.weekday) {
    // Monday is 1 and Sunday 7.
    const int iso_wd = static_cast<int>(*f.weekday);
    if (iso_year && f.iso_week) {
      const std::int64_t w = *f.iso_week;
      if (w < 1 || w > 53)
        return fail(Error::range(fmt::format("ISO week {} is not in 1..=53", w)));
      // January 4 lies in ISO week 1 of its year by definition, so the Monday on or before it
      // starts that week. In 2024 it is a Thursday (4), three days back is January 1, and
      // Wednesday of week 3 is 14 + 2 days later, January 17.
      auto jan4 = Date::make(*iso_year, 1, 4);
      if (!jan4) return fail(jan4.error());
      const std::int64_t monday1 =
          jan4->days_since_epoch() - (static_cast<int>(jan4->weekday()) - 1);
      auto d = Date::from_days(monday1 + (w - 1) * 7 + (iso_wd - 1));
      if (!d) return fail(d.error());
      // Week 53 of a year with only 52 runs into week 1 of the next: for 2024 it would start on
      // December 30, which belongs to 2025.
      if (d->iso_week().year != *iso_year)
        return fail(
            Error::range(fmt::format("the week-based year {} has no week {}", *iso_year, w)));
      return d;
    }
    if (year && (f.week_from_sunday || f.week_from_monday)) {
      // Inverse of week = (yday0 + 7 - wd) / 7 with wd counted from the week's first day.
      auto jan1 = Date::make(*year, 1, 1);
      if (!jan1) return fail(jan1.error());
      // When both week numbers were read, %U builds the date and %W is checked later.
      const bool sunday = f.week_from_sunday.has_value();
      const std::int64_t w = sunday ? *f.week_from_sunday : *f.week_from_monday;
      if (w < 0 || w > 53) return fail(Error::range(fmt::format("week {} is not in 0..=53", w)));
      const int first = static_cast<int>(jan1->weekday()) % 7;  // Sunday 0
      // Days from the first day of the week to January 1, with weeks starting on Sunday for %U and
      // on Monday for %W.
      const int jan1_wd = sunday ? first : (first + 6) % 7;
      const int wd = sunday ? iso_wd % 7 : iso_wd - 1;
      // (7 - jan1_wd) % 7 is the first day of week 1, counted from 0. In 2024 January 1 is a
      // Monday, so for %U that is 6, and Wednesday of week 2 is 14 + 6 + 3 - 7 = 16, January 17.
      // Days of week 0 before January 1 come out negative and are refused.
      return day_in_year(*year, 7 * w + (7 - jan1_wd) % 7 + wd - 7,
                         fmt::format("{} of week {}", weekday_name(*f.weekday, false), w));
    }
  }
  // No part is assumed: a year and a month without a day end here.
  return fail(Error::other(
      "the text does not give a whole date: it needs a year, a month and a day; a year and a day "
      "of the year; or a week-based year, a week and a weekday"));
}

// Decides whether to_zoned() must check a date against %s. A single date field is enough, and
// to_date() then needs a whole date, so %s beside a lone weekday fails. A new date field has to be
// added here and to the checks in to_date().
bool has_date_fields(const ParsedFields& f) {
  return f.year || f.century || f.year_of_century || f.iso_year || f.iso_year_of_century ||
         f.month || f.day || f.day_of_year || f.iso_week || f.week_from_sunday ||
         f.week_from_monday || f.quarter || f.weekday;
}

}  // namespace

Result<Date> ParsedFields::to_date() const {
  auto built = build_date(*this);
  if (!built) return built;
  const Date d = *built;
  const IsoWeek iw = d.iso_week();
  struct Check {
    std::optional<std::int64_t> read;
    std::int64_t actual;
    const char* what;
  };
  // Division truncates towards zero, so -123 gives century -1 and two digits 23, the inverse of
  // combined_year(). Fields that built the date are in the list too and simply agree.
  const Check checks[] = {
      {year, d.year(), "year"},
      {century, d.year() / 100, "century"},
      {year_of_century, std::abs(d.year()) % 100, "year of the century"},
      {iso_year, iw.year, "week-based year"},
      {iso_year_of_century, std::abs(iw.year) % 100, "week-based year of the century"},
      {month, d.month(), "month"},
      {day, d.day(), "day"},
      {day_of_year, d.day_of_year(), "day of the year"},
      {iso_week, iw.week, "ISO week"},
      {week_from_sunday, civil::week_from_sunday(d), "week from Sunday"},
      {week_from_monday, civil::week_from_monday(d), "week from Monday"},
      {quarter, d.quarter(), "quarter"},
  };
  for (const Check& c : checks)
    if (c.read && *c.read != c.actual) return fail(disagrees(c.what, show(*c.read), d));
  // Kept out of the table because its type is not a 64-bit number.
  if (weekday && *weekday != d.weekday()) return fail(disagrees("weekday", show(*weekday), d));
  return d;
}

Result<Time> ParsedFields::to_time() const {
  std::int64_t h = 0;
  if (hour) {
    h = *hour;
    // The hour on a 12-hour clock: 0 and 12 give 12, 13 gives 1. An hour out of range may pass
    // here; Time::make refuses it at the end.
    if (hour12 && (h % 12 == 0 ? 12 : h % 12) != *hour12)
      return fail(Error::other(
          fmt::format("the 12-hour hour {} does not agree with the hour {}", *hour12, h)));
    if (pm && (h >= 12) != *pm)
      return fail(Error::other(fmt::format("{} does not agree with the hour {}", show(*pm), h)));
  } else if (hour12) {
    // Must come before the modulo below, which would turn 13 PM into 1 PM.
    if (*hour12 < 1 || *hour12 > 12)
      return fail(Error::range(fmt::format("hour {} is not in 1..=12", *hour12)));
    if (!pm)
      return fail(Error::other(
          fmt::format("the 12-hour hour {} needs AM or PM to give a time of day", *hour12)));
    // 12 counts as 0 before the half day is added: 12 AM is 0, 12 PM is 12 and 3 PM is 15.
    h = *hour12 % 12 + (*pm ? 12 : 0);
  } else {
    return fail(Error::other("the text does not give a time of day: it needs an hour"));
  }
  return Time::make(h, minute.value_or(0), second.value_or(0), nanosecond.value_or(0));
}

Result<DateTime> ParsedFields::to_datetime() const {
  // The date goes first, so its error is the one reported when both parts fail.
  auto d = to_date();
  if (!d) return fail(d.error());
  auto t = to_time();
  if (!t) return fail(t.error());
  return DateTime(*d, *t);
}

// Picks the zone first: a name beats an offset, and UTC serves only a text with %s and neither of
// them. Then %s, if read, fixes the instant and the civil fields are merely compared with it;
// otherwise the date and time are placed in the zone.
Result<Zoned> ParsedFields::to_zoned() const {
  std::optional<Zone> zone;
  if (zone_name) {
    // The placeholder zone is written by %Q but has no file to look up.
    if (*zone_name == "Etc/Unknown") {
      zone = Zone::unknown();
    } else {
      auto z = Zone::lookup(*zone_name);
      if (!z) return fail(z.error());
      zone = *z;
    }
  } else if (offset_seconds) {
    auto z = Zone::fixed(*offset_seconds);
    if (!z) return fail(z.error());
    zone = *z;
  } else if (unix_seconds) {
    zone = Zone::utc();
  } else {
    return fail(Error::other(
        "the text does not give a time zone: it needs a zone name, a UTC offset or the seconds "
        "since the epoch"));
  }

  auto offset_agrees = [&](const Zoned& z) -> Result<Zoned> {
    if (!offset_seconds || !zone_name) return z;
    const std::int32_t actual = z.offset_seconds();
    // The text can give an offset in hours and minutes only, so a zone offset that also has
    // seconds is accepted when both are written alike.
    if (actual == *offset_seconds || format_offset(actual) == format_offset(*offset_seconds))
      return z;
    return fail(Error::other(fmt::format("the UTC offset {} does not agree with {} at {} ({})",
                                         format_offset(*offset_seconds), *zone_name,
                                         format_datetime(z.datetime()), format_offset(actual))));
  };

  if (unix_seconds) {
    // Far beyond the supported years, and kept clear of the 64-bit seconds of an Instant.
    constexpr std::int64_t LIMIT = 1'000'000'000'000;
    if (*unix_seconds > LIMIT || *unix_seconds < -LIMIT)
      return fail(Error::range(
          fmt::format("{} seconds since the epoch are beyond the supported range", *unix_seconds)));
    auto z = Zoned::at(Instant::from_unix(*unix_seconds, nanosecond.value_or(0)), *zone);
    if (!z) return fail(z.error());
    if (has_date_fields(*this)) {
      auto d = to_date();
      if (!d) return fail(d.error());
      // The date is compared as seen in the chosen zone, not in UTC.
      if (*d != z->date())
        return fail(Error::other(fmt::format("the date {} does not agree with the instant, {}",
                                             format_date(*d), format_zoned(*z))));
    }
    if (hour || hour12) {
      // Parts not read count as zero, so %s with only %H:%M agrees just with instants on a whole
      // minute: 90 seconds is 00:01:30 in UTC, not 00:01.
      auto t = to_time();
      if (!t) return fail(t.error());
      if (*t != z->time())
        return fail(Error::other(fmt::format("the time {} does not agree with the instant, {}",
                                             format_time(*t), format_zoned(*z))));
    }
    return offset_agrees(*z);
  }

  auto dt = to_datetime();
  if (!dt) return fail(dt.error());
  if (zone_name && offset_seconds) {
    // In a fold the offset picks the instant; in a gap no offset fits.
    const LocalOffsets o = zone->offsets_for(*dt);
    for (const std::int32_t candidate : {o.before, o.after}) {
      if (candidate != *offset_seconds &&
          format_offset(candidate) != format_offset(*offset_seconds))
        continue;
      // Uses the zone's own offset rather than the one read, so that any seconds in it are kept
      // and the check below can match exactly.
      auto z = Zoned::at(instant_at_offset(*dt, candidate), *zone);
      if (!z) return fail(z.error());
      // Fails in a gap. With clocks going from 02:00 at -05:00 to 03:00 at -04:00, a reading of
      // 02:30 comes back as 03:30 under the first offset and 01:30 under the second.
      if (z->datetime() == *dt) return z;
    }
    return fail(Error::other(fmt::format("the UTC offset {} does not agree with {} at {}",
                                         format_offset(*offset_seconds), *zone_name,
                                         format_datetime(*dt))));
  }
  // Here the text has no offset to choose between the two instants of a repeated hour, so the
  // fixed rule decides.
  auto z = Zoned::from_civil(*dt, *zone, Disambiguation::Compatible);
  if (!z) return fail(z.error());
  return offset_agrees(*z);
}

Result<ParsedFields> strptime(std::string_view text, std::string_view pattern) {
  // A bad pattern is reported as such, whatever the text and wherever it stops matching.
  for (std::size_t pos = pattern.find('%'); pos != std::string_view::npos;
       pos = pattern.find('%', pos)) {
    // pos ends up past the whole conversion, so the second '%' of "%%" is not taken for the start
    // of another.
    if (auto c = pattern::read_conversion(pattern, pos); !c) return fail(c.error());
  }
  Reader r(text, pattern);
  if (auto ok = r.pattern(pattern); !ok) return fail(ok.error());
  // Only finish() notices text left over, so a pattern that matched to its end is not yet a
  // success.
  return std::move(r).finish();
}

// Time and zone fields must match the pattern but are not examined further: an hour of 25 in the
// text does not stop the date.
Result<Date> parse_date_with(std::string_view text, std::string_view pattern) {
  auto f = strptime(text, pattern);
  if (!f) return fail(f.error());
  return f->to_date();
}

// Date fields are read but not combined, so a weekday that contradicts the date goes unnoticed
// here.
Result<Time> parse_time_with(std::string_view text, std::string_view pattern) {
  auto f = strptime(text, pattern);
  if (!f) return fail(f.error());
  return f->to_time();
}

// A zone name or offset in the text is read and then ignored; the name is not looked up.
Result<DateTime> parse_datetime_with(std::string_view text, std::string_view pattern) {
  auto f = strptime(text, pattern);
  if (!f) return fail(f.error());
  return f->to_datetime();
}

Result<Zoned> parse_zoned_with(std::string_view text, std::string_view pattern) {
  auto f = strptime(text, pattern);
  if (!f) return fail(f.error());
  return f->to_zoned();
}

}  // namespace korel_datetime::civil
