// Making text safe to draw. Cell texts, sheet and file names and command
// output are data: a control character among them must never reach the
// terminal, where ESC or C1 bytes would move the cursor, clear the screen or
// write the user's clipboard. Drawn, each is replaced by one printable
// character, so the width of what is drawn stays one column per character.
// Named in a message or a line of output, a text is quoted instead, with
// escapes that show exactly what it holds.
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

/// `text` in double quotes, as a message or a listing names a path, a name
/// or a text value: a quote or backslash inside preceded by a backslash; tab,
/// line feed, carriage return and NUL as \t \n \r \0; every other character
/// that does not print on its own (controls, format and separator characters
/// but the space, bidirectional overrides, unassigned and private-use code
/// points, combining marks, which would attach to the quote or the escape
/// before them) as \u{hex}; each byte that is not UTF-8 as \xhh. What comes
/// out prints as it is and tells every such text apart.
std::string quoted(std::string_view text);
/// `text` bare, as a line of output shows a name: quotes and backslashes as
/// they are, and escaped as by `quoted` only what would disturb the terminal
/// or the line (controls, line separators, bidirectional overrides) and bytes
/// that are not UTF-8.
std::string escaped_hazards(std::string_view text);

}  // namespace text
