// The terminal modes the editor switches, as named escape sequences, so set-up
// and restore code reads as intent. Each is written with write_all.
#pragma once

#include <string_view>

namespace term {

/// Private mode 1049: the alternate screen, with the main screen's cursor saved.
constexpr std::string_view enter_alternate_screen() {
  return "\x1b[?1049h";
}
constexpr std::string_view leave_alternate_screen() {
  return "\x1b[?1049l";
}

constexpr std::string_view show_cursor() {
  return "\x1b[?25h";
}
constexpr std::string_view hide_cursor() {
  return "\x1b[?25l";
}

/// Modes 1000 (clicks), 1002 (drags), 1003 (all moves), 1015 (urxvt
/// coordinates) and 1006 (SGR coordinates), set in that order; a terminal
/// takes the last encoding it knows, so SGR wins where it exists.
constexpr std::string_view enable_mouse_capture() {
  return "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
}
/// The same modes reset in the reverse order.
constexpr std::string_view disable_mouse_capture() {
  return "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
}

/// Mode 2004: pasted text arrives between ESC[200~ and ESC[201~ rather than as
/// key presses, so a pasted line can never run as commands.
constexpr std::string_view enable_bracketed_paste() {
  return "\x1b[?2004h";
}
constexpr std::string_view disable_bracketed_paste() {
  return "\x1b[?2004l";
}

/// Mode 1004: the terminal reports ESC[I and ESC[O when it gains and loses focus.
constexpr std::string_view enable_focus_events() {
  return "\x1b[?1004h";
}
constexpr std::string_view disable_focus_events() {
  return "\x1b[?1004l";
}

/// The extended keyboard protocol's "disambiguate" level, pushed and popped:
/// terminals that know it report Ctrl with punctuation (Ctrl+=) in the CSI-u
/// form; others ignore both sequences.
constexpr std::string_view push_keyboard_disambiguation() {
  return "\x1b[>1u";
}
constexpr std::string_view pop_keyboard_flags() {
  return "\x1b[<u";
}

}  // namespace term
