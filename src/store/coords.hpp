// Store coordinates: rows and columns are 0-based unsigned 32-bit numbers
// (A1 is row 0, column 0), held in the one position type of every layer. The
// engine names cells by id text instead; this module turns its ids back into
// positions.
#pragma once

#include <korel_core/a1.hpp>
#include <optional>
#include <string_view>

namespace tabrin::coords {

/// The position of a cell id such as "AB12": letters in either case, then a
/// row in 1..4294967295; none for anything else, including a column number
/// beyond 32 bits. Callers upper-case ids that come from users first, so
/// full case mapping ("ß1" reads as "SS1") happens before this reading.
inline std::optional<korel_core::Position> from_cell_id(std::string_view id) {
  return korel_core::a1::parse_cell_id(id);
}

}  // namespace tabrin::coords
