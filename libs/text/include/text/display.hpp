// Making text safe to draw. Cell texts, sheet and file names and command
// output are data: a control character among them must never reach the
// terminal, where ESC or C1 bytes would move the cursor, clear the screen or
// write the user's clipboard. Each is replaced by one printable character, so
// the width of what is drawn stays one column per character.
#pragma once

#include <string>
#include <string_view>

namespace text {

/// True for C0 controls, DEL and C1 controls (U+0080..U+009F).
bool is_control(char32_t c);
/// The printable stand-in of a control character: the Control Pictures
/// symbol for C0 and DEL (U+2400..U+2421), U+FFFD for C1; other characters
/// are returned as they are.
char32_t display_safe(char32_t c);
/// `text` with invalid UTF-8 and every control character replaced.
std::string neutralize_controls(std::string_view text);

}  // namespace text
