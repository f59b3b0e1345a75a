// The friendly span printer and reader.
#include "civil/friendly.hpp"

#include <fmt/format.h>

#include <optional>

#include "civil/iso.hpp"
#include "civil/scan.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/display.hpp"

namespace korel_datetime::civil {

namespace {

// One accepted spelling and its unit. The reader compares the whole run of letters byte for byte,
// so "m", "mo" and "ms" stay apart and "H" is unknown.
struct Designator {
  std::string_view text;
  Unit unit;
};

// The order of rows has no effect, because a row matches only the complete word. The spellings
// must stay distinct: the search does not stop at a match, so the last of two equal rows would
// win.
constexpr Designator DESIGNATORS[] = {
    {"y", Unit::Year},
    {"yr", Unit::Year},
    {"yrs", Unit::Year},
    {"year", Unit::Year},
    {"years", Unit::Year},
    {"mo", Unit::Month},
    {"mos", Unit::Month},
    {"month", Unit::Month},
    {"months", Unit::Month},
    {"w", Unit::Week},
    {"wk", Unit::Week},
    {"wks", Unit::Week},
    {"week", Unit::Week},
    {"weeks", Unit::Week},
    {"d", Unit::Day},
    {"day", Unit::Day},
    {"days", Unit::Day},
    {"h", Unit::Hour},
    {"hr", Unit::Hour},
    {"hrs", Unit::Hour},
    {"hour", Unit::Hour},
    {"hours", Unit::Hour},
    {"m", Unit::Minute},
    {"min", Unit::Minute},
    {"mins", Unit::Minute},
    {"minute", Unit::Minute},
    {"minutes", Unit::Minute},
    {"s", Unit::Second},
    {"sec", Unit::Second},
    {"secs", Unit::Second},
    {"second", Unit::Second},
    {"seconds", Unit::Second},
    {"ms", Unit::Millisecond},
    {"msec", Unit::Millisecond},
    {"msecs", Unit::Millisecond},
    {"millisecond", Unit::Millisecond},
    {"milliseconds", Unit::Millisecond},
    {"\u00b5s", Unit::Microsecond},
    {"\u03bcs", Unit::Microsecond},
    {"us", Unit::Microsecond},
    {"usec", Unit::Microsecond},
    {"usecs", Unit::Microsecond},
    {"microsecond", Unit::Microsecond},
    {"microseconds", Unit::Microsecond},
    {"ns", Unit::Nanosecond},
    {"nsec", Unit::Nanosecond},
    {"nsecs", Unit::Nanosecond},
    {"nanosecond", Unit::Nanosecond},
    {"nanoseconds", Unit::Nanosecond},
};

// Indexed by the numeric value of Unit, smallest unit first, so it has to follow the order of the
// enumerators.
constexpr std::string_view SHORT[UNIT_COUNT] = {"ns", "\u00b5s", "ms", "s",  "m",
                                                "h",  "d",       "w",  "mo", "y"};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
/// A designator: ASCII letters, or the micro sign or Greek mu and letters.
std::string_view designator_run(scan::Cursor& cur) {
  const std::size_t start = cur.pos;
  // Both micro characters take two bytes in UTF-8 and are not ASCII letters, so they are stepped
  // over before the letter loop.
  if (cur.text.substr(cur.pos).starts_with("\u00b5") ||
      cur.text.substr(cur.pos).starts_with("\u03bc"))
    cur.pos += 2;
  while (!cur.done() && text::is_ascii_letter(cur.peek())) ++cur.pos;
  return cur.text.substr(start, cur.pos - start);
}

void skip_blanks(scan::Cursor& cur) {
  while (!cur.done() && is_blank(cur.peek())) ++cur.pos;
}

}  // namespace

std::string format_span_friendly(const Span& s) {
  // A zero span has no unit to print, and the empty text the loop would leave is one that
  // parse_span refuses.
  if (s.is_zero()) return "0s";
  std::string out;
  // Going from the highest index down gives the largest-first order that parse_span_friendly
  // demands.
  for (int i = UNIT_COUNT - 1; i >= 0; --i) {
    const std::int64_t v = s.get(static_cast<Unit>(i));
    if (v == 0) continue;
    if (!out.empty()) out += ' ';
    out += fmt::format("{}{}", v, SHORT[i]);
  }
  if (s.sign() < 0) out += " ago";
  return out;
}

Result<Span> parse_span_friendly(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return Error::other(fmt::format("invalid span {}: {}", text::quoted(text), why));
  };
  // Keeps the kind of the inner error, so a range error still answers is_range() after the text is
  // named.
  const auto wrap = [&](const Error& e) {
    return Error{e.kind, fmt::format("invalid span {}: {}", text::quoted(text), e.message)};
  };
  scan::Cursor cur{text};
  int sign = 0;
  if (cur.peek() == '+' || cur.peek() == '-') {
    sign = cur.peek() == '-' ? -1 : 1;
    ++cur.pos;
  }
  // Built from magnitudes alone; the sign is applied once, at the return, because "ago" is only
  // seen at the end.
  Span span;
  std::optional<Unit> previous;
  bool fraction_seen = false;
  while (text::is_ascii_digit(cur.peek()) && !cur.done()) {
    if (fraction_seen) return fail(bad("only the last unit may have a fraction"));
    const std::string_view digits = cur.digit_run();
    std::optional<std::int64_t> fraction;
    // A decimal sign counts only with a digit behind it. In "1,h" the comma stays unread and the
    // missing unit is reported.
    if ((cur.peek() == '.' || cur.peek() == ',') && text::is_ascii_digit(cur.peek(1))) {
      ++cur.pos;
      const std::string_view frac = cur.digit_run();
      if (frac.size() > 9) return fail(bad("more than 9 digits in a fraction"));
      fraction = scan::fraction_nanos(frac);
    }
    skip_blanks(cur);
    const std::string_view word = designator_run(cur);
    if (word.empty()) return fail(bad("expected a unit after the number"));
    const Designator* found = nullptr;
    for (const Designator& d : DESIGNATORS)
      if (d.text == word) found = &d;
    if (found == nullptr) return fail(bad(fmt::format("unknown unit {}", text::quoted(word))));
    const Unit u = found->unit;
    // Units compare by size, so ">=" refuses both a repeat ("1h 1h") and a step up ("1m 1h").
    if (previous && u >= *previous)
      return fail(bad("units must go from the largest to the smallest, each at most once"));
    previous = u;

    const auto v = text::read_decimal<std::int64_t>(digits);
    if (!v || *v > unit_limit(u)) {
      // Leading zeros are dropped for the message only, keeping at least one digit.
      std::string_view shown = digits;
      while (shown.size() > 1 && shown.front() == '0') shown.remove_prefix(1);
      return fail(wrap(Error::range(
          fmt::format("{} {} exceeds the span limit of {}", unit_name(u), shown, unit_limit(u)))));
    }
    auto next = span.with(u, *v);
    if (!next) return fail(wrap(next.error()));
    span = *next;
    if (fraction) {
      // Days and larger units are refused here, and a nanosecond has no smaller unit to take the
      // fraction. "1.5h" becomes 1h 30m.
      if (u > Unit::Hour || u == Unit::Nanosecond)
        return fail(bad(fmt::format("{} may not have a fraction", unit_name(u))));
      auto with_fraction = scan::add_fraction(span, u, *fraction);
      if (!with_fraction) return fail(wrap(with_fraction.error()));
      span = *with_fraction;
      fraction_seen = true;
    }
    skip_blanks(cur);
    // A comma promises another number, so "1h," and "1h, ago" both fail.
    if (cur.eat(',')) {
      skip_blanks(cur);
      if (!text::is_ascii_digit(cur.peek()) || cur.done())
        return fail(bad("expected a unit after \",\""));
    }
  }
  // Also catches empty text, which makes the call to text.back() below valid.
  if (!previous) return fail(bad("expected a number and a unit"));
  // The loop has already skipped trailing blanks, so only the original text can still show them.
  if (is_blank(text.back())) return fail(bad("unexpected blank at the end"));
  if (cur.rest() == "ago") {
    // Any explicit sign conflicts, "+" included: "+2d ago" fails.
    if (sign != 0) return fail(bad("a sign and \"ago\" together"));
    sign = -1;
    cur.pos = text.size();
  }
  if (!cur.done()) return fail(bad(fmt::format("unexpected {}", text::quoted(cur.rest()))));
  return sign < 0 ? span.negated() : span;
}

Result<Span> parse_span(std::string_view text) {
  if (text.empty()) return fail(Error::other("invalid span \"\": empty text"));
  // The sign is skipped only to look at the next character; the chosen reader gets the full text
  // and handles the sign itself.
  std::size_t k = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (k == text.size())
    return fail(Error::other(fmt::format("invalid span {}: a sign alone", text::quoted(text))));
  if (text[k] == 'P' || text[k] == 'p') return parse_span_iso(text);
  return parse_span_friendly(text);
}

}  // namespace korel_datetime::civil
