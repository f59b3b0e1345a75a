// The named colours and the colour picker. The picker is a small state
// machine kept in the App while it is open: a swatch of the palette is
// selected, or a hex colour is being typed. Its keys only change this state;
// applying it writes the colour to the rectangle captured when it opened, so
// moving the selection meanwhile changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format.hpp"

namespace tabrin {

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

enum class PickerTarget : std::uint8_t { Foreground, Background };

/// The open colour picker. `hex` is none while the swatches are shown; while
/// hex input is on it begins with "#" and holds at most six hex digits.
struct ColorPicker {
  PickerTarget target = PickerTarget::Foreground;
  std::size_t swatch = 0;
  std::optional<std::string> hex;
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;

  /// Moves the swatch by a step (±1 along a row, ±4 a row of the pop-up),
  /// wrapping around the palette; does nothing during hex input.
  void move_swatch(int step);
  /// Swatches to hex input ("#") and back (the typed text is dropped).
  void toggle_hex();
  /// Appends a hex digit, in its case, while fewer than six are typed.
  void hex_input(char32_t c);
  /// Removes the last typed digit; the "#" stays.
  void hex_backspace();

  friend bool operator==(const ColorPicker&, const ColorPicker&) = default;
};

}  // namespace tabrin
