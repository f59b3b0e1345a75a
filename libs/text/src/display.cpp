// Control characters drawn as visible stand-ins of one column each.
#include "text/display.hpp"

#include "text/utf8.hpp"

namespace text {

bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

char32_t display_safe(char32_t c) {
  if (c < 0x20) return 0x2400 + c;
  if (c == 0x7F) return 0x2421;
  if (c >= 0x80 && c <= 0x9F) return 0xFFFD;
  return c;
}

std::string neutralize_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (d.valid && !is_control(d.code_point))
      out.append(text.substr(i, d.length));
    else
      append_utf8(out, d.valid ? display_safe(d.code_point) : char32_t{0xFFFD});
    i += d.length;
  }
  return out;
}

}  // namespace text
