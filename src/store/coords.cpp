// Cell id to position. The column fold saturates rather than overflows, so
// an absurdly long column part gives the largest column instead of a wrapped
// small one.
#include "store/coords.hpp"

#include <limits>

namespace tabrin::coords {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = std::uint64_t{a} * b;
  return product > kMax ? kMax : static_cast<std::uint32_t>(product);
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > kMax - b ? kMax : a + b;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<Position> from_cell_id(std::string_view id) {
  std::size_t split = 0;
  while (split < id.size() && !is_digit(id[split])) ++split;
  if (split == id.size() || split == 0) return std::nullopt;

  std::uint64_t row = 0;
  for (char c : id.substr(split)) {
    if (!is_digit(c)) return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    if (row > kMax) return std::nullopt;
  }
  if (row == 0) return std::nullopt;

  std::uint32_t col = 0;
  for (char c : id.substr(0, split)) {
    // Wraps within 8 bits on purpose: 'A' counts 1, 'Z' 26, and any other
    // byte whatever the wrap gives.
    const auto digit =
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) - std::uint8_t{'A'} + 1);
    col = saturating_add(saturating_mul(col, 26), digit);
  }
  if (col == 0) return std::nullopt;
  return Position{static_cast<std::uint32_t>(row - 1), col - 1};
}

}  // namespace tabrin::coords
