// Control characters drawn as visible stand-ins of one column each, and
// texts quoted with escapes for messages.
#include "text/display.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cstdint>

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

namespace {

/// What may not reach the terminal as it is, even in a bare name: controls,
/// line separators and the bidirectional overrides and isolates.
bool is_hazard(char32_t cp) {
  if (is_control(cp)) return true;
  if (cp == 0x2028 || cp == 0x2029) return true;
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

/// Prints on its own as a visible character (or the plain space).
bool prints_alone(char32_t cp) {
  if (is_hazard(cp)) return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return cp == U' ';
    default:
      return true;
  }
}

void append_hex(std::string& out, std::uint32_t value, int width) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  for (auto n = end - digits; n < width; ++n) out += '0';
  out.append(digits, end);
}

enum class Form { Quoted, Bare };

std::string escape(std::string_view text, Form form) {
  const bool quoted = form == Form::Quoted;
  std::string out;
  out.reserve(text.size() + 2);
  if (quoted) out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (!d.valid) {
      // Each byte of a bad sequence is shown, one at a time.
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (const char32_t cp = d.code_point) {
      case U'"':
        out += quoted ? "\\\"" : "\"";
        break;
      case U'\\':
        out += quoted ? "\\\\" : "\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (quoted ? !prints_alone(cp) : is_hazard(cp)) {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(cp), 1);
          out += '}';
        } else {
          out.append(text.substr(i, d.length));
        }
    }
    i += d.length;
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::string quoted(std::string_view text) {
  return escape(text, Form::Quoted);
}

std::string escaped_hazards(std::string_view text) {
  return escape(text, Form::Bare);
}

}  // namespace text
