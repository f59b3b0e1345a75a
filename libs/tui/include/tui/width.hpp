// How many columns a character takes in a terminal, after Unicode's East
// Asian Width and general category (through ICU): wide and fullwidth
// characters take two, combining marks none, format characters (joiners,
// bidirectional controls, the byte order mark) are not drawn at all, since
// a terminal would shape or reorder around them and the columns would no
// longer match the buffer. Terminals differ on a few emoji; this follows
// Unicode.
#pragma once

#include <cstddef>
#include <string_view>

namespace tui {

/// 2 wide, 1 normal, 0 combining (drawn with the character before it),
/// -1 not drawn. Control characters count 1: the buffer draws them as stand-ins.
int char_width(char32_t c);

/// The columns `text` takes when drawn (invalid UTF-8 and controls count 1 each).
std::size_t text_width(std::string_view text);

}  // namespace tui
