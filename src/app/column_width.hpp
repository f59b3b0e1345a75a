// The widths a column may be drawn at: what `colwidth` accepts and an
// autofit reaches, and the width of a column without a stored one. The store
// keeps whatever width it is given; these are the editor's.
#pragma once

#include <cstdint>

namespace tabrin::app {

inline constexpr std::uint32_t kMinColumnWidth = 1;
inline constexpr std::uint32_t kMaxColumnWidth = 80;
inline constexpr std::uint16_t kDefaultColumnWidth = 12;

}  // namespace tabrin::app
