// Colours, text attributes and styles of terminal cells. Colours are 24-bit
// RGB or the terminal's own default; a Style says how drawing changes a
// cell, so a span drawn over a filled block keeps the block's background.
#pragma once

#include <cstdint>
#include <optional>

namespace tui {

class Color {
 public:
  /// The terminal's default colour.
  constexpr Color() = default;
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color((std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
  }
  /// From 0xRRGGBB, as colours are written (#89b4fa is hex(0x89b4fa)).
  static constexpr Color hex(std::uint32_t rrggbb) { return Color(rrggbb & 0xFFFFFF); }

  constexpr bool is_default() const { return value_ == kDefault; }
  constexpr std::uint8_t r() const { return static_cast<std::uint8_t>(value_ >> 16); }
  constexpr std::uint8_t g() const { return static_cast<std::uint8_t>(value_ >> 8); }
  constexpr std::uint8_t b() const { return static_cast<std::uint8_t>(value_); }
  friend constexpr bool operator==(Color, Color) = default;

 private:
  static constexpr std::uint32_t kDefault = 0x1000000;
  constexpr explicit Color(std::uint32_t v) : value_(v) {}
  std::uint32_t value_ = kDefault;
};

/// Text attributes; a bit set.
enum class Attr : std::uint8_t {
  None = 0,
  Bold = 1,
  Dim = 2,
  Italic = 4,
  Underline = 8,
  Reverse = 16,
  Strike = 32,
};

constexpr Attr operator|(Attr a, Attr b) {
  return static_cast<Attr>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Attr operator&(Attr a, Attr b) {
  return static_cast<Attr>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr Attr operator~(Attr a) {
  return static_cast<Attr>(~static_cast<std::uint8_t>(a) & 63);
}
/// True when every attribute of `a` is in `set`.
constexpr bool has(Attr set, Attr a) {
  return (set & a) == a && a != Attr::None;
}

/// A change to cells: colours left unset and attributes in neither set keep
/// the cell's own. Built as Style{}.with_fg(c).with(Attr::Bold).
struct Style {
  std::optional<Color> fg{};
  std::optional<Color> bg{};
  Attr add = Attr::None;
  Attr remove = Attr::None;

  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  /// Adds the attributes `a` (and no longer removes them).
  constexpr Style with(Attr a) const {
    return patched(Style{std::nullopt, std::nullopt, a, Attr::None});
  }
  /// Removes the attributes `a` (and no longer adds them).
  constexpr Style without(Attr a) const {
    return patched(Style{std::nullopt, std::nullopt, Attr::None, a});
  }

  /// This style with `over` drawn on top of it.
  constexpr Style patched(const Style& over) const {
    Style s = *this;
    if (over.fg) s.fg = over.fg;
    if (over.bg) s.bg = over.bg;
    s.add = (s.add & ~over.remove) | over.add;
    s.remove = (s.remove & ~over.add) | over.remove;
    return s;
  }
  friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace tui
