// Character widths from ICU's Unicode properties, ASCII answered directly.
#include "tui/width.hpp"

#include <unicode/uchar.h>

#include "text/display.hpp"
#include "text/utf8.hpp"

namespace tui {

// Gives the number of columns a character takes: 0 for marks that join the one before, -1 for
// characters that are not to be drawn, otherwise 1 or 2. Text width is the sum over the decoded
// characters, with those two special results adding nothing.
int char_width(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return 1;
  // Counted as one column because the buffer puts a visible substitute in its place.
  if (text::is_control(c)) return 1;
  const auto cp = static_cast<UChar32>(c);
  const auto category = static_cast<UCharCategory>(u_charType(cp));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) return 0;
  // Hangul medial vowels and final consonants join the syllable before them.
  if (c >= 0x1160 && c <= 0x11FF) return 0;
  if (category == U_FORMAT_CHAR || category == U_LINE_SEPARATOR ||
      category == U_PARAGRAPH_SEPARATOR || category == U_SURROGATE)
    return -1;
  const int eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  // Only wide and fullwidth count as two; ambiguous characters such as U+2026 fall through to one.
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

std::size_t text_width(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++width;
      ++i;
      continue;
    }
    const text::Decoded d = text::decode_utf8(s, i);
    // An invalid sequence counts as one replacement character, whatever its length.
    const int w = d.valid ? char_width(d.code_point) : 1;
    // Converting -1 to size_t would give a huge number, so only positive widths are added.
    if (w > 0) width += static_cast<std::size_t>(w);
    i += d.length;
  }
  return width;
}

}  // namespace tui
