// Fitting a cell's text to its column: see cell_text.hpp. Numbers are
// rounded on their decimal digits, not through a double: the digits shown
// are those of the text the cell holds, so 1.005 at two decimals is 1.01,
// as the reader of the uncut text would round it.
#include "ui/cell_text.hpp"

#include <algorithm>

#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tabrin::ui {
namespace {

/// Whether `text` holds more than `n` characters.
bool longer_than(std::string_view text, std::size_t n) {
  return text::byte_offset_of_char(text, n) < text.size();
}

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, text::byte_offset_of_char(text, n)));
}

/// Adds one unit in the last place of a run of decimal digits; a carry out
/// of the first digit adds a leading "1".
void increment(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

struct Rounded {
  std::string text;
  bool zero = true;  ///< every digit kept is 0
};

/// whole.fraction rounded to `decimals` places, half away from zero, without
/// the fraction's trailing zeros (nor its point when none is left).
Rounded round_to(std::string_view whole, std::string_view fraction, std::size_t decimals) {
  std::string digits(whole);
  digits.append(fraction.substr(0, decimals));
  if (decimals < fraction.size() && fraction[decimals] >= '5') increment(digits);
  // A carry out of the first digit lengthens the whole part, never the fraction.
  const std::size_t point = digits.size() - decimals;
  std::size_t end = digits.size();
  while (end > point && digits[end - 1] == '0') --end;
  Rounded out;
  out.zero = digits.find_first_not_of('0') == std::string::npos;
  // A fraction without a whole part (".5") keeps that form.
  out.text = point == 0 && end == point ? std::string("0") : digits.substr(0, point);
  if (end > point) {
    out.text += '.';
    out.text.append(digits, point, end - point);
  }
  return out;
}

/// The first `n` significant digits of a finite number's mantissa (fewer
/// when it has fewer), looking at no more of the text than they take.
std::string significant_digits(std::string_view mantissa, std::size_t n) {
  std::string digits;
  for (const char c : mantissa) {
    if (digits.size() == n) break;
    if (c == '.' || (c == '0' && digits.empty())) continue;
    digits.push_back(c);
  }
  return digits;
}

std::size_t decimal_length(std::int64_t v) {
  std::size_t n = 1;
  for (v = v < 0 ? -v : v; v >= 10; v /= 10) ++n;
  return n;
}

/// A finite number that is not zero in scientific form, "d.dddE+x", with as
/// many significant digits as `room` holds, rounded half away from zero on
/// its decimal digits; none when not even one digit fits. A carry moves the
/// exponent ("9.96E+9" at two digits is "1E+10"), which may then not fit.
std::optional<std::string> scientific(const text::DecimalNumber& parsed, std::string_view sign,
                                      std::string_view mantissa, std::size_t room) {
  constexpr std::int64_t kSaturated = 1'000'000'000;
  if (parsed.exponent >= kSaturated || parsed.exponent <= -kSaturated) return std::nullopt;
  const std::int64_t magnitude = parsed.magnitude();
  // One digit, "E", the exponent's sign and digits; each further digit
  // takes one more character, and the point one. A single digit is tried
  // even when it seems not to fit: its carry may shorten the exponent.
  const std::size_t fixed = sign.size() + 3 + decimal_length(magnitude);
  const std::size_t significant = parsed.digits - parsed.leading_zeros;
  const std::size_t most = room > fixed ? std::min(significant, room - fixed) : 1;
  // The digit after the last one kept decides the rounding.
  const std::string digits = significant_digits(mantissa, most + 1);
  for (std::size_t n = most; n >= 1; --n) {
    std::string kept = digits.substr(0, n);
    std::int64_t exponent = magnitude;
    if (n < digits.size() && digits[n] >= '5') {
      increment(kept);
      if (kept.size() > n) {
        kept.pop_back();
        ++exponent;
      }
    }
    while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
    std::string out(sign);
    out += kept.front();
    if (kept.size() > 1) {
      out += '.';
      out.append(kept, 1);
    }
    out += exponent < 0 ? "E-" : "E+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    if (out.size() <= room) return out;
  }
  return std::nullopt;
}

/// The number with the fewest decimals dropped that make it fit, its
/// exponent as written; none when no count of decimals does, or when the
/// digits kept of a number that is not zero are all zeros.
std::optional<std::string> fewer_decimals(const text::DecimalNumber& parsed, std::string_view sign,
                                          std::string_view whole, std::string_view fraction,
                                          std::string_view exponent, std::size_t room) {
  const std::size_t fixed = sign.size() + exponent.size() + whole.size();
  if (fixed > room) return std::nullopt;
  // Room for the point and as many decimals as may fit; a carry or the
  // trailing zeros removed can change the length, so each is tried.
  const std::size_t most = std::min(fraction.size(), room - fixed > 0 ? room - fixed - 1 : 0);
  for (std::size_t decimals = most + 1; decimals-- > 0;) {
    Rounded r = round_to(whole, fraction, decimals);
    if (sign.size() + r.text.size() + exponent.size() > room) continue;
    if (r.zero && !parsed.zero()) return std::nullopt;
    std::string out(sign);
    out += r.text;
    out += exponent;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> shorter_number(std::string_view number, std::size_t room) {
  const std::optional<text::DecimalNumber> parsed = text::read_decimal_number(number);
  if (!parsed || parsed->kind != text::DecimalNumber::Kind::Finite) return std::nullopt;
  if (number.size() <= room) return std::string(number);
  const std::string_view sign = number.substr(0, number.size() - parsed->unsigned_text.size());
  // The parts from the counts the reading gives: a number hundreds of
  // digits long is not searched again for its point and exponent.
  const std::string_view text = parsed->unsigned_text;
  const std::string_view whole = text.substr(0, parsed->integer_digits);
  const bool point = whole.size() < text.size() && text[whole.size()] == '.';
  const std::string_view fraction =
      point ? text.substr(whole.size() + 1, parsed->digits - parsed->integer_digits)
            : std::string_view();
  const std::size_t body_end = whole.size() + (point ? 1 + fraction.size() : 0);
  const std::string_view body = text.substr(0, body_end);
  const std::string_view exponent = text.substr(body_end);
  if (std::optional<std::string> fewer =
          fewer_decimals(*parsed, sign, whole, fraction, exponent, room))
    return fewer;
  if (parsed->zero()) return std::nullopt;
  return scientific(*parsed, sign, body, room);
}

std::string cell_text(std::string_view shown, std::uint16_t width, CellShape shape) {
  const std::size_t room = cell_room(width);
  if (!longer_than(shown, room)) return std::string(shown);
  if (shape == CellShape::Number) {
    if (std::optional<std::string> shorter = shorter_number(shown, room))
      return *std::move(shorter);
  }
  if (shape != CellShape::Text) return std::string(width, '#');
  if (width <= 1) return first_chars(shown, width);
  return first_chars(shown, width - 2u) + "…";
}

}  // namespace tabrin::ui
