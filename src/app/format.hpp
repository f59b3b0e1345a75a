// The display format of a cell and its stored form. A cell's format lives in
// the workbook as a compact JSON text (`cell_format.format_json`, and in cell
// changes and undo steps); this module decodes it into CellFormat, writes it
// back, shows numbers under it and recognises typed percentages and dollar
// amounts. The reader is deliberately tolerant: stored texts come from older
// versions, patches and other programs, so what cannot be read gives none or
// is left out, and nothing here ever fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabrin::app::format {

enum class NumberKind : std::uint8_t { Usd, Percent };

/// How a numeric value is shown; `decimals` is 0 to 10.
struct NumberFormat {
  NumberKind kind = NumberKind::Usd;
  std::uint8_t decimals = 2;
  friend bool operator==(const NumberFormat&, const NumberFormat&) = default;
};

enum class CellAlign : std::uint8_t { Left, Center, Right };

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// The decoded format of one cell; the default shows the cell plainly.
struct CellFormat {
  std::optional<NumberFormat> number;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  std::optional<CellAlign> align;
  std::optional<Rgb> fg;
  std::optional<Rgb> bg;
  /// A strftime-style pattern for date and time values; never empty when set.
  std::optional<std::string> date_format;
  friend bool operator==(const CellFormat&, const CellFormat&) = default;
};

/// A typed text recognised as a number: the plain number text to store and
/// a format whose only member is `number`.
struct TypedNumber {
  std::string text;
  CellFormat format;
  friend bool operator==(const TypedNumber&, const TypedNumber&) = default;
};

/// The compact JSON form: members n, b, i, u, s, a, fg, bg, df in that order,
/// each only when set; the default format is "{}". The date format is always
/// last, since braces inside it would confuse the reader's depth count.
std::string to_format_json(const CellFormat& format);

/// The format a stored text holds; none for empty text, "null", or an "n"
/// member without a readable "k". Unknown keys are ignored, so any text
/// without the known keys reads as the default format.
std::optional<CellFormat> parse_format_json(std::string_view json);

/// The text value of the first depth-1 occurrence of `key`; none when that
/// occurrence is not followed by ":" and a closed string.
std::optional<std::string> json_str_field(std::string_view json, std::string_view key);

/// The boolean value of the first depth-1 occurrence of `key`: "true" or
/// "false" followed by the end, a blank, "," or "}"; none otherwise.
std::optional<bool> json_bool_field(std::string_view json, std::string_view key);

/// "#rgb" or "#rrggbb" in either case, blanks around allowed; none otherwise.
std::optional<Rgb> parse_hex_color(std::string_view text);

/// "#rrggbb" in lower case.
std::string hex_color(Rgb color);

/// The cell's display text under its number format: dollars with thousands
/// separators or a percentage. Text that is not a finite number, or a format
/// without a number format, comes back unchanged.
std::string render(std::string_view text, const CellFormat& format);

/// A typed percentage ("12.5%") or dollar amount ("-$1,234.50") as its plain
/// number text and number format; none for any other text. Never given
/// formulas.
std::optional<TypedNumber> try_parse_typed_input(std::string_view typed);

/// A number as other programs write it, as it is typed here: a leading
/// U+2212 MINUS SIGN as "-" and the commas of integer digits grouped in
/// threes ("1,234,567.89") dropped, when the result is a number or a typed
/// percentage or dollar amount; any other text unchanged.
std::string foreign_number_text(std::string_view text);

}  // namespace tabrin::app::format
