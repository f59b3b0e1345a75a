// The events a terminal delivers, as the decoder produces them: key presses,
// mouse reports, pasted text, focus changes and size changes. Plain values
// with equality, so tests compare decoded streams directly.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace term {

/// Modifier keys held with a key or a mouse event; a bit set.
enum class Mod : std::uint8_t { None = 0, Shift = 1, Alt = 2, Ctrl = 4 };

constexpr Mod operator|(Mod a, Mod b) {
  return static_cast<Mod>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Mod operator&(Mod a, Mod b) {
  return static_cast<Mod>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
/// True when every modifier of `m` is in `set`.
constexpr bool has(Mod set, Mod m) {
  return (set & m) == m && m != Mod::None;
}

enum class KeyCode : std::uint8_t {
  Char,  ///< a Unicode scalar in Key::ch
  Enter,
  Tab,
  BackTab,  ///< Shift+Tab as terminals report it
  Backspace,
  Esc,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Begin,  ///< the keypad's centre key
  F,      ///< a function key, its number in Key::fn
  Null,   ///< a key with no code of its own here: lock, media and modifier keys
};

/// Only terminals with the extended keyboard protocol report repeats and releases.
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct Key {
  KeyCode code = KeyCode::Null;
  char32_t ch = 0;      ///< the character of KeyCode::Char, else 0
  std::uint8_t fn = 0;  ///< the 1-based number of KeyCode::F, else 0
  Mod mods = Mod::None;
  KeyKind kind = KeyKind::Press;

  friend bool operator==(const Key&, const Key&) = default;
};

/// A named key (not Char or F).
constexpr Key key(KeyCode code, Mod mods = Mod::None) {
  return Key{code, 0, 0, mods};
}
/// A character key. Ctrl with a letter is the lower-case letter with Ctrl;
/// Shift with a letter is the upper-case letter with Shift.
constexpr Key chr(char32_t ch, Mod mods = Mod::None) {
  return Key{KeyCode::Char, ch, 0, mods};
}
constexpr Key fkey(std::uint8_t n, Mod mods = Mod::None) {
  return Key{KeyCode::F, 0, n, mods};
}

enum class MouseKind : std::uint8_t {
  Down,
  Up,
  Drag,   ///< moved with a button held
  Moved,  ///< moved with no button held
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight,
};

enum class MouseButton : std::uint8_t { None, Left, Middle, Right };

struct Mouse {
  MouseKind kind = MouseKind::Moved;
  MouseButton button = MouseButton::None;  ///< None for Moved and the wheel
  std::uint16_t x = 0;                     ///< 0-based column from the screen's left edge
  std::uint16_t y = 0;                     ///< 0-based row from the screen's top edge
  Mod mods = Mod::None;

  friend bool operator==(const Mouse&, const Mouse&) = default;
};

/// Text pasted while bracketed paste is on, as UTF-8 (invalid bytes as U+FFFD).
struct Paste {
  std::string text;
  friend bool operator==(const Paste&, const Paste&) = default;
};

struct FocusGained {
  friend bool operator==(const FocusGained&, const FocusGained&) = default;
};

struct FocusLost {
  friend bool operator==(const FocusLost&, const FocusLost&) = default;
};

/// The terminal's new size; made by the reader after SIGWINCH, never by the decoder.
struct Resize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};

/// SIGTSTP arrived: the program is asked to hand the terminal back and stop
/// until it is continued. Made by the reader, never by the decoder.
struct Suspend {
  friend bool operator==(const Suspend&, const Suspend&) = default;
};

using Event = std::variant<Key, Mouse, Paste, FocusGained, FocusLost, Resize, Suspend>;

/// A short readable form for logs and test failures, such as "Key(Ctrl+Shift+Up)".
std::string describe(const Event& event);

}  // namespace term
