// The screen's colours, named by what they mark, and the styles built from
// them, shared by the grid, the bars around it and the popups. The hues are
// one palette; drawing code names a role, never a hue, so that a role can
// change colour without touching the code that draws it.
#pragma once

#include <array>
#include <tui/style.hpp>

#include "app/app.hpp"

namespace tabrin::ui::colors {

/// The palette the roles below are drawn from.
namespace palette {
inline constexpr tui::Color kDark = tui::Color::hex(0x1e1e2e);
inline constexpr tui::Color kDarkest = tui::Color::hex(0x181825);
inline constexpr tui::Color kGrey = tui::Color::hex(0x45475a);
inline constexpr tui::Color kLightGrey = tui::Color::hex(0x585b70);
inline constexpr tui::Color kSlate = tui::Color::hex(0x6c7086);
inline constexpr tui::Color kLightSlate = tui::Color::hex(0x7f849c);
inline constexpr tui::Color kSilver = tui::Color::hex(0xa6adc8);
inline constexpr tui::Color kWhite = tui::Color::hex(0xcdd6f4);
inline constexpr tui::Color kPink = tui::Color::hex(0xf2cdcd);
inline constexpr tui::Color kYellow = tui::Color::hex(0xf9e2af);
inline constexpr tui::Color kPeach = tui::Color::hex(0xfab387);
inline constexpr tui::Color kRed = tui::Color::hex(0xf38ba8);
inline constexpr tui::Color kSky = tui::Color::hex(0x89dceb);
inline constexpr tui::Color kSapphire = tui::Color::hex(0x74c7ec);
inline constexpr tui::Color kBlue = tui::Color::hex(0x89b4fa);
inline constexpr tui::Color kTeal = tui::Color::hex(0x94e2d5);
inline constexpr tui::Color kMauve = tui::Color::hex(0xcba6f7);
inline constexpr tui::Color kGreen = tui::Color::hex(0xa6e3a1);
}  // namespace palette

// Text, and what sits on a strong highlight.
inline constexpr tui::Color kText = palette::kWhite;
inline constexpr tui::Color kOnHighlight = palette::kDark;
/// Secondary text: the status message, hints, parameters not being typed.
inline constexpr tui::Color kQuiet = palette::kLightSlate;

// Kinds of value, in the grid and among a formula's tokens.
inline constexpr tui::Color kNumber = palette::kPeach;
inline constexpr tui::Color kString = palette::kGreen;
inline constexpr tui::Color kBoolean = palette::kSky;
inline constexpr tui::Color kError = palette::kRed;
inline constexpr tui::Color kDateTime = palette::kPeach;
inline constexpr tui::Color kReference = palette::kSky;
inline constexpr tui::Color kName = palette::kMauve;
inline constexpr tui::Color kFunction = palette::kYellow;
inline constexpr tui::Color kLink = palette::kSapphire;
inline constexpr tui::Color kSpillAnchor = palette::kTeal;

// The grid's highlights.
inline constexpr tui::Color kCursor = palette::kSilver;
inline constexpr tui::Color kInsertCursor = palette::kYellow;
/// The cell a formula being typed points at.
inline constexpr tui::Color kPointedCell = palette::kSapphire;
inline constexpr tui::Color kSelection = palette::kGrey;
inline constexpr tui::Color kCopiedEdge = palette::kYellow;
inline constexpr tui::Color kSearchMatch = palette::kPink;
inline constexpr tui::Color kHeader = palette::kLightSlate;
inline constexpr tui::Color kCurrentHeader = palette::kYellow;
/// The colours of the distinct references of a formula being typed, in order.
inline constexpr std::array<tui::Color, 6> kReferences{palette::kBlue,  palette::kGreen,
                                                       palette::kPeach, palette::kMauve,
                                                       palette::kTeal,  palette::kRed};

// The modes, on the status line and the formula bar's border.
inline constexpr tui::Color kNormalMode = palette::kSapphire;
/// Normal mode on the formula bar's border, dimmer than on the status line.
inline constexpr tui::Color kNormalModeBorder = palette::kSlate;
inline constexpr tui::Color kInsertMode = palette::kYellow;
/// Visual and patch modes.
inline constexpr tui::Color kVisualMode = palette::kMauve;
/// The command, shell and search prompts and the pickers.
inline constexpr tui::Color kPromptMode = palette::kPeach;

// The bars around the grid.
inline constexpr tui::Color kPrompt = palette::kPeach;
inline constexpr tui::Color kPendingKeys = palette::kYellow;
inline constexpr tui::Color kPatchBadge = palette::kMauve;
inline constexpr tui::Color kOtherSheet = palette::kLightSlate;

// The popups.
inline constexpr tui::Color kPopupBorder = palette::kYellow;
inline constexpr tui::Color kPopupFill = palette::kDarkest;
inline constexpr tui::Color kPopupSelection = palette::kLightGrey;
inline constexpr tui::Color kSignatureBorder = palette::kSapphire;
inline constexpr tui::Color kActiveParameter = palette::kYellow;

inline tui::Style fg(tui::Color c) {
  return tui::Style{}.with_fg(c);
}
inline tui::Style fg_bold(tui::Color c) {
  return fg(c).with(tui::Attr::Bold);
}
/// Dark text on `c`, bold: the strong highlights.
inline tui::Style dark_on(tui::Color c) {
  return tui::Style{}.with_fg(kOnHighlight).with_bg(c).with(tui::Attr::Bold);
}

/// The mode's colour on the formula bar's border (normal mode is dimmer there
/// than on the status line).
tui::Color mode_color(const app::Mode& mode, bool status_line);

}  // namespace tabrin::ui::colors
