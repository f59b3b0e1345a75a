// Readable forms of events for logs and test failures.
#include "term/event.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "text/utf8.hpp"

namespace term {
namespace {

// Turns an event into one short string. describe() visits the variant and passes keys, mouse
// events and pastes to a helper each, while the remaining alternatives are formatted in the
// visitor itself. Key and mouse text share the modifier prefix, which puts Ctrl, Alt and Shift in
// that fixed order whatever the input. No state is kept between calls.
std::string mods_prefix(Mod mods) {
  std::string out;
  if (has(mods, Mod::Ctrl)) out += "Ctrl+";
  if (has(mods, Mod::Alt)) out += "Alt+";
  if (has(mods, Mod::Shift)) out += "Shift+";
  return out;
}

std::string key_name(const Key& k) {
  static constexpr std::array<std::string_view, 19> kNames = {
      "Char", "Enter", "Tab",    "BackTab",  "Backspace", "Esc",    "Left",  "Right", "Up",  "Down",
      "Home", "End",   "PageUp", "PageDown", "Insert",    "Delete", "Begin", "F",     "Null"};
  if (k.code == KeyCode::F) return "F" + std::to_string(k.fn);
  // The enumerator's value is the index, so kNames has to follow the order of KeyCode.
  if (k.code != KeyCode::Char) return std::string(kNames[static_cast<std::size_t>(k.code)]);
  // Control characters and values past the Unicode range are shown by number, so 0x1B gives U+001B
  // and not a raw escape in the log.
  if (k.ch < 0x20 || k.ch == 0x7F || (k.ch >= 0x80 && k.ch <= 0x9F) || k.ch > 0x10FFFF) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(k.ch));
    return buf;
  }
  std::string out = "'";
  text::append_utf8(out, k.ch);
  return out + "'";
}

std::string describe_key(const Key& k) {
  std::string out = "Key(" + mods_prefix(k.mods) + key_name(k);
  if (k.kind == KeyKind::Repeat) out += " repeat";
  if (k.kind == KeyKind::Release) out += " release";
  return out + ")";
}

std::string describe_mouse(const Mouse& m) {
  static constexpr std::array<std::string_view, 8> kKinds = {
      "Down", "Up", "Drag", "Moved", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
  // Each name brings its own leading space, so the empty first entry leaves no double gap: "Down
  // Left 3,4" but "Moved 3,4".
  static constexpr std::array<std::string_view, 4> kButtons = {"", " Left", " Middle", " Right"};
  return "Mouse(" + mods_prefix(m.mods) + std::string(kKinds[static_cast<std::size_t>(m.kind)]) +
         std::string(kButtons[static_cast<std::size_t>(m.button)]) + " " + std::to_string(m.x) +
         "," + std::to_string(m.y) + ")";
}

// Paste text with its control bytes shown as \xNN, so a failure message stays one line.
std::string describe_paste(const Paste& p) {
  std::string out = "Paste(\"";
  for (const char c : p.text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\")";
}

}  // namespace

std::string describe(const Event& event) {
  struct Visitor {
    std::string operator()(const Key& k) const { return describe_key(k); }
    std::string operator()(const Mouse& m) const { return describe_mouse(m); }
    std::string operator()(const Paste& p) const { return describe_paste(p); }
    std::string operator()(const FocusGained&) const { return "FocusGained"; }
    std::string operator()(const FocusLost&) const { return "FocusLost"; }
    std::string operator()(const Suspend&) const { return "Suspend"; }
    std::string operator()(const Resize& r) const {
      return "Resize(" + std::to_string(r.cols) + "x" + std::to_string(r.rows) + ")";
    }
  };
  // An alternative of Event that no overload accepts fails to compile here.
  return std::visit(Visitor{}, event);
}

}  // namespace term
