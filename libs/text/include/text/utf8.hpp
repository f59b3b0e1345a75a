// UTF-8 stepping and validation. Texts are UTF-8 everywhere in tabrin, but
// bytes from files, terminals and other programs may not be: these helpers
// read them without ever stepping past the end or off a character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// One UTF-8 sequence decoded at a byte offset: its code point and length,
/// or, when invalid, the length of its maximal invalid subpart (1 to 3 bytes),
/// which a lossy reading replaces with one U+FFFD.
struct Decoded {
  char32_t code_point = 0xFFFD;
  std::size_t length = 1;
  bool valid = false;
};

/// Requires offset < text.size().
Decoded decode_utf8(std::string_view text, std::size_t offset);
bool is_utf8(std::string_view text);
/// `text` with every maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
/// The UTF-8 of `c` written at `out`, which has room for 4 bytes; the byte
/// count. A surrogate or a value past U+10FFFF is written as U+FFFD.
/// Inline: the screen buffer writes every drawn character with it.
inline std::size_t encode_utf8_into(char32_t c, char* out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

/// Code points to UTF-8 (append_utf8 of each).
std::string encode_utf8(std::u32string_view chars);

/// The code points of `text` with each byte of an invalid sequence read as
/// its own U+FFFD: the reading formula positions count by, one character per
/// bad byte, so they map back to byte offsets one to one.
std::u32string decode_per_byte(std::string_view text);
/// The byte length of the character at `offset` as decode_per_byte reads
/// it: 1 for a byte that starts no valid sequence. Requires offset < size.
std::size_t char_length_per_byte(std::string_view text, std::size_t offset);

/// The byte offset of the character after the one at `offset` (text.size() at the end).
std::size_t next_char(std::string_view text, std::size_t offset);
/// The byte offset of the character before `offset` (0 at the start). An
/// invalid byte counts as one character.
std::size_t prev_char(std::string_view text, std::size_t offset);
/// The last character boundary at or before `offset`, as next_char steps from
/// the start. Removing bytes can join what lies on either side into one
/// character (a lead byte meets the continuation bytes that now follow it),
/// so an offset that was a boundary may no longer be one.
std::size_t boundary_at_or_before(std::string_view text, std::size_t offset);
/// The number of characters, an invalid subpart counting as one.
std::size_t char_count(std::string_view text);
/// The byte offset of character index `chars` (text.size() past the end).
std::size_t byte_offset_of_char(std::string_view text, std::size_t chars);

/// True for the characters of Unicode's White_Space property.
bool is_white_space(char32_t c);
/// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace text
