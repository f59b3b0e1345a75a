// Store coordinates: rows and columns are 0-based unsigned 32-bit numbers
// (A1 is row 0, column 0). The engine names cells by id text instead; this
// module converts its ids back into positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tabrin::coords {

/// A 0-based cell position.
struct Position {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend auto operator<=>(const Position&, const Position&) = default;
};

/// The position of a cell id such as "AB12"; none for a missing column part,
/// a row part that is not a decimal number in 1..4294967295, or no digit at
/// all. The column part is not checked for letters: callers upper-case ids
/// that come from users.
std::optional<Position> from_cell_id(std::string_view id);

}  // namespace tabrin::coords
