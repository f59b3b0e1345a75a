// The screen's colours and the styles built from them, shared by the grid
// and the bars around it.
#pragma once

#include <array>
#include <tui/style.hpp>

#include "app/app.hpp"

namespace tabrin::ui::colors {

inline constexpr tui::Color kDark = tui::Color::hex(0x1e1e2e);
inline constexpr tui::Color kText = tui::Color::hex(0xcdd6f4);
inline constexpr tui::Color kMuted = tui::Color::hex(0x7f849c);
inline constexpr tui::Color kYellow = tui::Color::hex(0xf9e2af);
inline constexpr tui::Color kPeach = tui::Color::hex(0xfab387);
inline constexpr tui::Color kRed = tui::Color::hex(0xf38ba8);
inline constexpr tui::Color kSky = tui::Color::hex(0x89dceb);
inline constexpr tui::Color kSapphire = tui::Color::hex(0x74c7ec);
inline constexpr tui::Color kTeal = tui::Color::hex(0x94e2d5);
inline constexpr tui::Color kMauve = tui::Color::hex(0xcba6f7);
inline constexpr tui::Color kGreen = tui::Color::hex(0xa6e3a1);
inline constexpr tui::Color kOverlay = tui::Color::hex(0x6c7086);
inline constexpr tui::Color kCursor = tui::Color::hex(0xa6adc8);
inline constexpr tui::Color kSelection = tui::Color::hex(0x45475a);
inline constexpr tui::Color kMatch = tui::Color::hex(0xf2cdcd);

/// The colours of the distinct references of a formula being typed, in order.
inline constexpr std::array<tui::Color, 6> kReferences{
    tui::Color::hex(0x89b4fa), tui::Color::hex(0xa6e3a1), tui::Color::hex(0xfab387),
    tui::Color::hex(0xcba6f7), tui::Color::hex(0x94e2d5), tui::Color::hex(0xf38ba8)};

inline tui::Style fg(tui::Color c) {
  return tui::Style{}.with_fg(c);
}
inline tui::Style fg_bold(tui::Color c) {
  return fg(c).with(tui::Attr::Bold);
}
/// Dark text on `c`, bold: the strong highlights.
inline tui::Style dark_on(tui::Color c) {
  return tui::Style{}.with_fg(kDark).with_bg(c).with(tui::Attr::Bold);
}

/// The mode's colour on the formula bar's border (normal mode is dimmer there
/// than on the status line).
tui::Color mode_color(const Mode& mode, bool status_line);

}  // namespace tabrin::ui::colors
