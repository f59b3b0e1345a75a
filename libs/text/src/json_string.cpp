// The one JSON string decoder and encoder. Plain runs are copied whole
// between the special bytes, so a long string costs one pass.
#include "text/json_string.hpp"

#include <optional>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

// The four characters at `at` read as one hexadecimal number, a leading "+"
// being part of the number's text as an unsigned integer parser reads it.
std::optional<char32_t> hex4(std::string_view input, std::size_t at) {
  if (input.size() - at < 4) return std::nullopt;
  std::string_view digits = input.substr(at, 4);
  if (digits.front() == '+') digits.remove_prefix(1);
  char32_t value = 0;
  for (const char c : digits) {
    const int d = text::hex_digit_value(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(d);
  }
  return value;
}

bool is_high_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The character of the "\u" escape whose digits begin at `at` (already read
// as `first`), joined with a directly following low-surrogate escape;
// `at` is left after what was used.
char32_t unicode_escape(std::string_view input, std::size_t& at, char32_t first) {
  at += 4;
  if (!is_high_surrogate(first)) return first;  // a lone low half: append_utf8 makes it U+FFFD
  if (input.size() - at >= 6 && input[at] == '\\' && input[at + 1] == 'u') {
    if (const auto second = hex4(input, at + 2); second && is_low_surrogate(*second)) {
      at += 6;
      return 0x10000 + ((first - 0xD800) << 10) + (*second - 0xDC00);
    }
  }
  return 0xFFFD;
}

char short_escape(char c) {
  switch (c) {
    case '"':
    case '/':
    case '\\':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// One escape whose backslash is just before `pos`.
bool escape(std::string_view input, std::size_t& pos, std::string* out, UnknownEscape unknown) {
  if (pos >= input.size()) return false;
  const char c = input[pos++];
  if (const char plain = short_escape(c); plain != 0) {
    if (out) out->push_back(plain);
    return true;
  }
  if (c == 'u') {
    if (const auto code = hex4(input, pos)) {
      const char32_t decoded = unicode_escape(input, pos, *code);
      if (out) append_utf8(*out, decoded);
      return true;
    }
  }
  if (unknown == UnknownEscape::Fail) return false;
  if (out) out->push_back(c);
  return true;
}

// The short escape of a control character or a quote, or none ('\0').
char short_escape_letter(unsigned char b, ShortEscapes short_escapes) {
  switch (b) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\b':
      return short_escapes == ShortEscapes::All ? 'b' : '\0';
    case '\f':
      return short_escapes == ShortEscapes::All ? 'f' : '\0';
    default:
      return '\0';
  }
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text, ShortEscapes short_escapes) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    out += '\\';
    if (const char letter = short_escape_letter(b, short_escapes); letter != '\0') {
      out += letter;
    } else {
      out += "u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  out.append(text, plain, text.size() - plain);
}

bool decode_json_string(std::string_view input, std::size_t& pos, std::string* out,
                        UnknownEscape unknown) {
  if (pos >= input.size() || input[pos] != '"') return false;
  ++pos;
  while (true) {
    const std::size_t special = input.find_first_of("\"\\", pos);
    if (special == std::string_view::npos) {
      pos = input.size();
      return false;
    }
    if (out) out->append(input.substr(pos, special - pos));
    pos = special + 1;
    if (input[special] == '"') return true;
    if (!escape(input, pos, out, unknown)) return false;
  }
}

}  // namespace text
