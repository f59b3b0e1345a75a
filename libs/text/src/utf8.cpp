// UTF-8 decoding after Unicode's "maximal subpart" rule (the ranges of the
// second byte narrow after E0, ED, F0 and F4), so overlong forms, surrogates
// and values above U+10FFFF are all invalid.
#include "text/utf8.hpp"

#include <cstdint>

namespace text {

// `offset` must lie inside `text`, since the lead byte is read unchecked. The returned length is
// at least 1 even for bad input, so a caller that adds it always moves on. For a bad sequence the
// length covers only the bytes that fitted: E2 82 41 gives length 2, and the next decode starts at
// 41.
Decoded decode_utf8(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[offset + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 could only begin overlong forms, so they go to the last branch with stray
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    // The narrowed range rejects at the second byte: E0 9F fails with length 1, and 9F is then
    // judged by itself.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (offset + k >= text.size()) return {0xFFFD, k, false};
    const std::uint8_t b = byte(k);
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    // The byte that did not fit is left out of the length, because it may start a character of its
    // own.
    if (b < lo || b > hi) return {0xFFFD, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// A bad sequence gives one U+FFFD for its whole length, so a cut-off E2 82 becomes one
// replacement, not two.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (d.valid)
      out.append(text.substr(i, d.length));
    else
      append_utf8(out, 0xFFFD);
    i += d.length;
  }
  return out;
}

// Unlike lossy_utf8, this steps a single byte after a failure, so a cut-off E2 82 gives two
// U+FFFD.
std::u32string decode_per_byte(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    out.push_back(d.valid ? d.code_point : char32_t{0xFFFD});
    i += d.valid ? d.length : 1;
  }
  return out;
}

std::size_t char_length_per_byte(std::string_view text, std::size_t offset) {
  const Decoded d = decode_utf8(text, offset);
  return d.valid ? d.length : 1;
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode_utf8_into(c, bytes));
}

std::size_t next_char(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  return offset + decode_utf8(text, offset).length;
}

// An offset past the end is treated as the end, and 0 stays 0.
std::size_t prev_char(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  if (offset == 0) return 0;
  // Walk back over at most three continuation bytes, then accept that start
  // only when its sequence ends exactly at `offset`.
  std::size_t start = offset - 1;
  // Three steps are enough to reach the lead of a four-byte character.
  for (std::size_t back = 0; back < 3 && start > 0; ++back) {
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) break;
    --start;
  }
  // In 41 82 with offset 2, the walk stops at 41, whose character ends at 1, so the stray 82 is
  // returned as its own start.
  while (start < offset - 1) {
    if (next_char(text, start) == offset) return start;
    ++start;
  }
  return offset - 1;
}

// For E2 82 AC, offsets 1 and 2 both give 0. In 41 82, offset 1 stays 1, because 41 does not reach
// over it.
std::size_t boundary_at_or_before(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  // A byte that is no continuation byte always starts a character, and only
  // a lead byte at most three bytes back can take a continuation byte in.
  const auto continuation = [&](std::size_t at) {
    return (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80;
  };
  if (!continuation(offset)) return offset;
  for (std::size_t back = 1; back <= 3 && back <= offset; ++back) {
    const std::size_t lead = offset - back;
    if (continuation(lead)) continue;
    return lead + decode_utf8(text, lead).length > offset ? lead : offset;
  }
  return offset;
}

// Steps as next_char does, so a bad sequence counts once for its whole length.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i = next_char(text, i)) ++n;
  return n;
}

// Asking for more characters than there are gives the size of the text.
std::size_t byte_offset_of_char(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (; i < text.size() && chars > 0; --chars) i = next_char(text, i);
  return i;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into the caller's bytes. Invalid bytes stop the trimming at either end, and
// a text of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_utf8(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = prev_char(text, end);
    const Decoded d = decode_utf8(text, start);
    if (!d.valid || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace text
