// Cell formats: the JSON writer and its tolerant reader, hex colours, the
// number display and typed-number recognition. The reader is not a JSON
// parser on purpose: it finds each known key by a brace-depth scan and reads
// only that member's value, so a damaged or foreign text still yields every
// member that can be read. Fixed-point digits come from std::to_chars, which
// rounds the exact binary value with ties to even, as the display requires.
#include "app/format.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "app/shell_json.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/json_string.hpp"
#include "text/utf8.hpp"

namespace tabrin::app::format {
namespace {

// ---- writing ----

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  text::append_json_escaped(out, text, text::ShortEscapes::TabAndLineBreaks);
  out += '"';
}

std::string_view kind_name(NumberKind kind) {
  return kind == NumberKind::Usd ? "usd" : "percent";
}

std::string_view align_name(CellAlign align) {
  switch (align) {
    case CellAlign::Left:
      return "left";
    case CellAlign::Center:
      return "center";
    case CellAlign::Right:
      return "right";
  }
  return "left";
}

// ---- the member scan ----

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const text::Decoded d = text::decode_utf8(text, at);
    if (!d.valid || !text::is_white_space(d.code_point)) break;
    at += d.length;
  }
  return at;
}

/// Whether `json` holds `"key"` at byte `at`.
bool quoted_key_at(std::string_view json, std::size_t at, std::string_view key) {
  return json.size() - at >= key.size() + 2 && json.compare(at + 1, key.size(), key) == 0 &&
         json[at + 1 + key.size()] == '"';
}

/// The offset where the value of the first depth-1 occurrence of `key`
/// begins; none when there is no occurrence or it lacks its ":".
std::optional<std::size_t> member_value(std::string_view json, std::string_view key) {
  int depth = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == '"' && depth == 1 && quoted_key_at(json, i, key)) {
      std::size_t at = skip_white_space(json, i + key.size() + 2);
      if (at >= json.size() || json[at] != ':') return std::nullopt;
      return skip_white_space(json, at + 1);
    }
  }
  return std::nullopt;
}

/// Reads the string whose opening quote is at `at`; none when it is never
/// closed. Escapes the writer never produces read as JSON defines them, and
/// an unknown escape as the character after the backslash.
std::optional<std::string> read_string(std::string_view text, std::size_t at) {
  std::string out;
  if (!text::decode_json_string(text, at, &out, text::UnknownEscape::KeepCharacter))
    return std::nullopt;
  return out;
}

/// The text of the object whose "{" is at `at`, up to its matching "}"
/// (every brace counted); none when it is never closed.
std::optional<std::string_view> read_object(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(at, i - at + 1);
  }
  return std::nullopt;
}

/// "d" of a number object: a run of digits, 2 when missing or out of range.
std::uint8_t read_decimals(std::string_view object) {
  const auto at = member_value(object, "d");
  if (!at) return 2;
  const auto value =
      text::read_decimal<std::uint8_t>(object.substr(*at, text::digit_run_length(object, *at)));
  if (!value) return 2;
  return std::min<std::uint8_t>(*value, 10);
}

/// Reads the "n" member into `format`; false when the whole text must be
/// taken as having no format (an object without a readable "k").
bool read_number_member(std::string_view json, CellFormat& format) {
  const auto at = member_value(json, "n");
  if (!at) return true;
  const auto object = read_object(json, *at);
  if (!object) return true;
  const auto kind = json_str_field(*object, "k");
  if (!kind) return false;
  if (*kind == "usd") {
    format.number = NumberFormat{NumberKind::Usd, read_decimals(*object)};
  } else if (*kind == "percent") {
    format.number = NumberFormat{NumberKind::Percent, read_decimals(*object)};
  }
  return true;
}

std::optional<CellAlign> read_align(std::string_view json) {
  const auto name = json_str_field(json, "a");
  if (!name) return std::nullopt;
  if (*name == "left") return CellAlign::Left;
  if (*name == "center") return CellAlign::Center;
  if (*name == "right") return CellAlign::Right;
  return std::nullopt;
}

std::optional<Rgb> read_color(std::string_view json, std::string_view key) {
  const auto text = json_str_field(json, key);
  return text ? parse_hex_color(*text) : std::nullopt;
}

// ---- numbers ----

bool all_digits(std::string_view text) {
  for (const char c : text)
    if (!text::is_ascii_digit(c)) return false;
  return true;
}

/// Whether the whole text is a decimal number; "inf" and "nan" are not.
bool is_decimal_number(std::string_view text) {
  const std::optional<text::DecimalNumber> number = text::read_decimal_number(text);
  return number && number->kind == text::DecimalNumber::Kind::Finite;
}

/// The value of a text that is_decimal_number accepted; none when it is
/// beyond the double range (an underflow reads as zero).
std::optional<double> decimal_value(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (text.starts_with('+') || negative) text.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    const auto e = text.find_first_of("eE");
    if (e == std::string_view::npos || text.find('-', e) == std::string_view::npos) {
      return std::nullopt;
    }
    value = 0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

/// |value| in fixed notation with `decimals` digits after the point,
/// correctly rounded, ties to even (to_chars rounds as printf does).
std::string fixed_digits(double value, int decimals) {
  // The widest text: 309 integer digits, the point and 255 decimals.
  char buffer[600];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

std::string group_thousands(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits.substr(0, lead));
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits.substr(i, 3));
  }
  return out;
}

std::string render_percent(double value, std::uint8_t decimals) {
  const double p = value * 100;
  const std::string_view sign = p < 0 ? "-" : "";
  return fmt::format("{}{}%", sign, fixed_digits(p, decimals));
}

std::string render_usd(double value, std::uint8_t decimals) {
  const std::string_view sign = value < 0 ? "-" : "";
  const std::string digits = fixed_digits(value, decimals);
  const auto point = digits.find('.');
  if (point == std::string::npos) return fmt::format("{}${}", sign, group_thousands(digits));
  return fmt::format("{}${}.{}", sign, group_thousands(digits.substr(0, point)),
                     digits.substr(point + 1));
}

std::uint8_t capped_decimals(std::size_t fraction_digits) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(fraction_digits, 10));
}

std::optional<TypedNumber> typed_percent(std::string_view text) {
  std::string_view body = text::trim_white_space(text.substr(0, text.size() - 1));
  if (body.empty()) return std::nullopt;
  const bool negative = body.starts_with('-');
  if (negative) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  const auto point = body.find('.');
  const std::string_view int_part = body.substr(0, point);
  const std::string_view frac_part =
      point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
  if (point != std::string_view::npos && frac_part.empty()) return std::nullopt;
  if (!all_digits(int_part) || !all_digits(frac_part)) return std::nullopt;
  const auto body_value = decimal_value(body);
  if (!body_value) return std::nullopt;
  const double value = *body_value / 100;
  const std::uint8_t decimals = capped_decimals(frac_part.size());
  std::string number = fixed_digits(value, decimals + 2);
  if (number.find('.') != std::string::npos) {
    while (number.ends_with('0')) number.pop_back();
    if (number.ends_with('.')) number.pop_back();
  }
  if (number.empty() || number == "-") number = "0";
  if (negative && value != 0 && !number.starts_with('-')) number = fmt::format("-{}", number);
  CellFormat format;
  format.number = NumberFormat{NumberKind::Percent, decimals};
  return TypedNumber{std::move(number), std::move(format)};
}

/// The integer digits of a dollar amount, commas removed; none when a comma
/// stands anywhere but between groups of three.
std::optional<std::string> dollar_integer(std::string_view part) {
  if (part.find(',') == std::string_view::npos) {
    if (!all_digits(part)) return std::nullopt;
    return std::string(part);
  }
  std::string out;
  std::size_t begin = 0;
  for (bool first = true;; first = false) {
    const auto comma = part.find(',', begin);
    const std::string_view piece = part.substr(begin, comma - begin);
    const bool fits = first ? (!piece.empty() && piece.size() <= 3) : piece.size() == 3;
    if (!fits || !all_digits(piece)) return std::nullopt;
    out.append(piece);
    if (comma == std::string_view::npos) return out;
    begin = comma + 1;
  }
}

std::optional<TypedNumber> typed_dollars(std::string_view text) {
  const bool negative = text.starts_with("-$");
  if (!negative && !text.starts_with('$')) return std::nullopt;
  const std::string_view body = text.substr(negative ? 2 : 1);
  if (body.empty()) return std::nullopt;
  const auto point = body.find('.');
  if (point == 0 || (point != std::string_view::npos && point + 1 == body.size())) {
    return std::nullopt;
  }
  const auto integer = dollar_integer(body.substr(0, point));
  if (!integer) return std::nullopt;
  const bool has_fraction = point != std::string_view::npos;
  const std::string_view fraction = has_fraction ? body.substr(point + 1) : std::string_view();
  if (!all_digits(fraction)) return std::nullopt;
  const std::string_view sign = negative ? "-" : "";
  std::string number = has_fraction ? fmt::format("{}{}.{}", sign, *integer, fraction)
                                    : fmt::format("{}{}", sign, *integer);
  CellFormat format;
  format.number =
      NumberFormat{NumberKind::Usd, has_fraction ? capped_decimals(fraction.size()) : uint8_t{2}};
  return TypedNumber{std::move(number), std::move(format)};
}

/// A signed number whose integer digits are grouped in threes by commas, the
/// commas dropped; none for any other text.
std::optional<std::string> grouped_number(std::string_view text) {
  std::string sign;
  if (text.starts_with('-') || text.starts_with('+')) {
    sign = text.substr(0, 1);
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  if (integer.find(',') == std::string_view::npos) return std::nullopt;
  const auto digits = dollar_integer(integer);
  if (!digits) return std::nullopt;
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point);
  return sign + *digits + std::string(fraction);
}

}  // namespace

std::string to_format_json(const CellFormat& format) {
  std::string out = "{";
  const auto member = [&out](std::string_view text) {
    if (out.size() > 1) out += ',';
    out += text;
  };
  if (format.number) {
    member(fmt::format(R"("n":{{"k":"{}","d":{}}})", kind_name(format.number->kind),
                       static_cast<unsigned>(format.number->decimals)));
  }
  if (format.bold) member(R"("b":true)");
  if (format.italic) member(R"("i":true)");
  if (format.underline) member(R"("u":true)");
  if (format.strike) member(R"("s":true)");
  if (format.align) member(fmt::format(R"("a":"{}")", align_name(*format.align)));
  if (format.fg) member(fmt::format(R"("fg":"{}")", hex_color(*format.fg)));
  if (format.bg) member(fmt::format(R"("bg":"{}")", hex_color(*format.bg)));
  if (format.date_format) {
    std::string df = R"("df":)";
    append_json_string(df, *format.date_format);
    member(df);
  }
  out += '}';
  return out;
}

std::optional<CellFormat> parse_format_json(std::string_view json) {
  json = text::trim_white_space(json);
  if (json.empty() || json == "null") return std::nullopt;
  CellFormat format;
  if (!read_number_member(json, format)) return std::nullopt;
  format.bold = json_bool_field(json, "b").value_or(false);
  format.italic = json_bool_field(json, "i").value_or(false);
  format.underline = json_bool_field(json, "u").value_or(false);
  format.strike = json_bool_field(json, "s").value_or(false);
  format.align = read_align(json);
  format.fg = read_color(json, "fg");
  format.bg = read_color(json, "bg");
  if (auto df = json_str_field(json, "df"); df && !df->empty()) format.date_format = std::move(*df);
  return format;
}

std::optional<std::string> json_str_field(std::string_view json, std::string_view key) {
  const auto at = member_value(json, key);
  if (!at) return std::nullopt;
  return read_string(json, *at);
}

std::optional<bool> json_bool_field(std::string_view json, std::string_view key) {
  const auto at = member_value(json, key);
  if (!at) return std::nullopt;
  const std::string_view value = json.substr(*at);
  for (const auto& [word, result] : {std::pair{"true", true}, std::pair{"false", false}}) {
    const std::string_view w = word;
    if (!value.starts_with(w)) continue;
    if (value.size() == w.size()) return result;
    const char next = value[w.size()];
    if (next == ' ' || next == ',' || next == '}') return result;
  }
  return std::nullopt;
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
  text = text::trim_white_space(text);
  if (!text.starts_with('#')) return std::nullopt;
  const std::string_view digits = text.substr(1);
  if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
  int values[6] = {};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    values[i] = text::hex_digit_value(digits[i]);
    if (values[i] < 0) return std::nullopt;
  }
  const auto byte = [](int high, int low) { return static_cast<std::uint8_t>(high * 16 + low); };
  if (digits.size() == 3) {
    return Rgb{byte(values[0], values[0]), byte(values[1], values[1]), byte(values[2], values[2])};
  }
  return Rgb{byte(values[0], values[1]), byte(values[2], values[3]), byte(values[4], values[5])};
}

std::string hex_color(Rgb color) {
  return fmt::format("#{:02x}{:02x}{:02x}", color.red, color.green, color.blue);
}

std::string render(std::string_view text, const CellFormat& format) {
  if (!format.number) return std::string(text);
  const std::string_view trimmed = text::trim_white_space(text);
  if (!is_decimal_number(trimmed)) return std::string(text);
  const auto value = decimal_value(trimmed);
  if (!value || !std::isfinite(*value)) return std::string(text);
  if (format.number->kind == NumberKind::Percent) {
    // A value near the double limit has no finite percentage.
    if (!std::isfinite(*value * 100)) return std::string(text);
    return render_percent(*value, format.number->decimals);
  }
  return render_usd(*value, format.number->decimals);
}

std::optional<TypedNumber> try_parse_typed_input(std::string_view typed) {
  const std::string_view text = text::trim_white_space(typed);
  if (text.empty()) return std::nullopt;
  if (text.ends_with('%')) return typed_percent(text);
  return typed_dollars(text);
}

std::string foreign_number_text(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  std::string number;
  constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";
  std::string_view rest = trimmed;
  if (rest.starts_with(MINUS_SIGN)) {
    number = "-";
    rest.remove_prefix(MINUS_SIGN.size());
  }
  number += rest;
  if (const auto grouped = grouped_number(number)) number = *grouped;
  if (is_decimal_number(number) || try_parse_typed_input(number)) return number;
  return std::string(text);
}

}  // namespace tabrin::app::format
