// What a cell shows in its column. A text too long for it is cut and marked
// with "…". A number is never cut: its first digits would read as another
// number. It loses decimals instead, as long as a significant digit stays;
// otherwise it shows in scientific form with as many significant digits as
// fit ("1.2346E+12"), and fills the cell with "#" only when not even that
// fits. A value whose form its format chose (a dollar amount, a percentage,
// a date or a time) shows whole or as "#".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabrin::ui {

enum class CellShape : std::uint8_t {
  Text,    ///< cut, with "…"
  Number,  ///< a text of the decimal grammar: fewer decimals, else "#"
  Whole,   ///< shown whole, else "#"
};

/// The most characters a cell `width` wide shows uncut: one at width 1,
/// else width − 1, so a cell's text never runs into its neighbour's.
constexpr std::size_t cell_room(std::uint16_t width) {
  return width <= 1 ? width : width - 1u;
}

/// `shown` as a cell `width` wide shows it: whole when it has at most
/// cell_room(width) characters; otherwise a text's first width − 2
/// characters and "…" (its first character at width 1), and a number
/// shortened by shorter_number or, like a Whole value, `width` times "#".
/// Looks at no more of a text than it keeps.
std::string cell_text(std::string_view shown, std::uint16_t width, CellShape shape);

/// `number`, a finite number of the decimal grammar, in at most `room`
/// characters: unchanged when it fits, else with the fewest decimals dropped
/// that make it fit, rounded half away from zero on its decimal digits, and
/// trailing zeros of the fraction removed. An exponent ("1.5E+20") stays as
/// written and the digits before it shorten. When no count of decimals fits,
/// or rounding leaves a non-zero number only zeros, the number in scientific
/// form ("1.2346E+12", "-1.2E-7"): as many significant digits as fit,
/// rounded the same way, without trailing zeros. None when not even one
/// significant digit fits, or when the text is not a finite number.
std::optional<std::string> shorter_number(std::string_view number, std::size_t room);

}  // namespace tabrin::ui
