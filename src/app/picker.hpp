// The named colours, colour arguments and the colour picker's own rules:
// which swatch a colour preselects, how the swatch wraps and how a typed hex
// colour grows and shrinks. The picker's state lives in the App; these pure
// rules are what its keys apply to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/format.hpp"

namespace tabrin::app {

namespace format {

struct NamedColor {
  std::string_view name;
  Rgb rgb;
};

/// The 23 named colours, in the picker's order (four to a row); six pairs of
/// names share a colour, and the first of a pair is the one preselected.
inline constexpr std::array<NamedColor, 23> PALETTE = {{
    {"red", {0xf3, 0x8b, 0xa8}},       {"maroon", {0xeb, 0xa0, 0xac}},
    {"pink", {0xf5, 0xc2, 0xe7}},      {"flamingo", {0xf2, 0xcd, 0xcd}},
    {"rosewater", {0xf5, 0xe0, 0xdc}}, {"orange", {0xfa, 0xb3, 0x87}},
    {"peach", {0xfa, 0xb3, 0x87}},     {"yellow", {0xf9, 0xe2, 0xaf}},
    {"green", {0xa6, 0xe3, 0xa1}},     {"teal", {0x94, 0xe2, 0xd5}},
    {"cyan", {0x89, 0xdc, 0xeb}},      {"sky", {0x89, 0xdc, 0xeb}},
    {"sapphire", {0x74, 0xc7, 0xec}},  {"blue", {0x89, 0xb4, 0xfa}},
    {"lavender", {0xb4, 0xbe, 0xfe}},  {"purple", {0xcb, 0xa6, 0xf7}},
    {"mauve", {0xcb, 0xa6, 0xf7}},     {"white", {0xcd, 0xd6, 0xf4}},
    {"text", {0xcd, 0xd6, 0xf4}},      {"gray", {0xa6, 0xad, 0xc8}},
    {"subtext", {0xa6, 0xad, 0xc8}},   {"black", {0x11, 0x11, 0x1b}},
    {"crust", {0x11, 0x11, 0x1b}},
}};

/// A colour argument: "#rgb" or "#rrggbb", or a palette name in any ASCII
/// case, blanks around allowed; none otherwise.
std::optional<Rgb> parse_color_arg(std::string_view text);

/// The index of the first palette entry of exactly that colour; 0 for none
/// or a colour not in the palette.
std::size_t palette_index_of(std::optional<Rgb> color);

}  // namespace format

/// The swatch after a step (±1 along a row of the pop-up, ±4 a row up or
/// down), wrapping around the palette.
std::size_t wrap_swatch(std::size_t swatch, int step);

/// Appends a hex digit to a typed "#..." text, in its case, while it holds
/// fewer than six digits; any other character is ignored.
void hex_append(std::string& hex, char32_t c);
/// Removes the last typed digit; the "#" stays.
void hex_erase_last(std::string& hex);

}  // namespace tabrin::app
