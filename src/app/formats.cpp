// Format commands and the colour picker: one change applied to the format
// of every non-empty cell of the selection, the decimal step, format
// removal, colour arguments and the picker's own state. Every command is one
// write through the recorded change path, so one command is one undo group.
#include <algorithm>

#include "app/picker.hpp"
#include "text/utf8.hpp"

namespace tabrin {
namespace format {

std::optional<Rgb> parse_color_arg(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '#') return parse_hex_color(trimmed);
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const NamedColor& named : PALETTE) {
    if (named.name == lower) return named.rgb;
  }
  return std::nullopt;
}

std::size_t palette_index_of(std::optional<Rgb> color) {
  if (!color) return 0;
  auto it = std::find_if(PALETTE.begin(), PALETTE.end(),
                         [&](const NamedColor& named) { return named.rgb == *color; });
  return it == PALETTE.end() ? 0 : static_cast<std::size_t>(it - PALETTE.begin());
}

}  // namespace format

namespace app {

std::size_t wrap_swatch(std::size_t swatch, int step) {
  const auto n = static_cast<long long>(format::PALETTE.size());
  const long long moved = (static_cast<long long>(swatch % format::PALETTE.size()) + step) % n;
  return static_cast<std::size_t>(moved < 0 ? moved + n : moved);
}

void hex_append(std::string& hex, char32_t c) {
  const bool digit =
      (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
  if (digit && hex.size() < 7) hex.push_back(static_cast<char>(c));
}

void hex_erase_last(std::string& hex) {
  if (hex.size() >= 2) hex.pop_back();
}

}  // namespace app
}  // namespace tabrin
