// Cell positions and their A1 text. Every layer addresses a cell by one
// 0-based (row, column) pair; A1 text ("B3", "AA10") is read and written
// only here, at the edges: display, formulas, commands and tests. Column
// letters count in bijective base 26 (A = 1, Z = 26, AA = 27).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korel_core {

/// A 0-based cell position: A1 is {0, 0}, B3 is {2, 1}.
struct Position {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend auto operator<=>(const Position&, const Position&) = default;
};

namespace a1 {

/// Letters of a 1-based column number (1 = "A", 27 = "AA"; 0 = "").
std::string column_letters(std::uint64_t number);
/// Letters of a 0-based column index (0 = "A").
inline std::string col_name(std::uint32_t col) {
  return column_letters(std::uint64_t{col} + 1);
}
/// The 1-based number of ASCII letters in either case; none when empty, when
/// any byte is not a letter, or above 4294967295.
std::optional<std::uint32_t> column_number(std::string_view letters);
/// The 1-based number of ASCII letters in either case, saturating at
/// 4294967295: formulas read over-long letters as a column that names no cell.
std::uint32_t column_number_saturating(std::string_view letters);

/// The 1-based number of letters as the engine keys a formula's references
/// and its cells: every byte counts by its distance from "A" (bytes before it
/// count 0), so lower case reads past "Z" ("b" is 34), saturating at
/// 4294967295. Upper-case letters read as column_number reads them.
std::uint32_t column_number_bytewise(std::string_view letters);

/// "B3" for {2, 1}.
std::string cell_id(Position p);
/// The id text a formula wrote for a position, written_position undone: as
/// cell_id, but the wrapped row 4294967295 is "0" ("A0") and the wrapped
/// column 4294967295 has no letters ("1").
std::string written_id(Position p);
/// A cell id: ASCII letters (either case) then a decimal row in
/// 1..4294967295 with no sign, blank or "$"; none otherwise, and none when
/// the column number does not fit 32 bits.
std::optional<Position> parse_cell_id(std::string_view id);

/// The position of a cell id as the engine keys its cells: ASCII letters
/// then a decimal row in 1..4294967295 (leading zeros allowed), the letters
/// read by column_number_bytewise, so lower case reads past "Z" ("b1" is
/// AH1) and over-long letters saturate at the last column; none otherwise.
std::optional<Position> parse_keyed_id(std::string_view id);
/// The position of an id that is exactly cell_id of it (upper-case letters,
/// no leading zero) at a column below the one saturated letters reach; none
/// for any other text. Such an id is keyed by its position alone.
std::optional<Position> parse_own_id(std::string_view id);

/// The position of a reference as a formula writes it: a 1-based column
/// number and row. Row 0 and column 0 name no cell and wrap to 4294967295,
/// which no cell id reaches, so a lookup there finds nothing.
constexpr Position written_position(std::uint32_t col_number, std::uint32_t row_number) {
  return Position{row_number - 1u, col_number - 1u};
}

}  // namespace a1
}  // namespace korel_core
