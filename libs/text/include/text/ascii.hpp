// ASCII letters and digits, letter case and hexadecimal digits. Keywords,
// function names, file extensions and colour names compare without regard
// to ASCII case, and nothing else about a byte changes: bytes past ASCII
// stay as they are, so these never split a UTF-8 sequence and never depend
// on the C locale.
// Unicode text maps its case through case.hpp instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// "0" to "9". Takes a byte or a code point: a byte past ASCII, signed or
/// not, is never a digit or a letter.
constexpr bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
/// "A" to "Z".
constexpr bool is_ascii_upper(char32_t c) {
  return c >= U'A' && c <= U'Z';
}
/// "a" to "z".
constexpr bool is_ascii_lower(char32_t c) {
  return c >= U'a' && c <= U'z';
}
/// "A" to "Z" or "a" to "z".
constexpr bool is_ascii_letter(char32_t c) {
  return is_ascii_upper(c) || is_ascii_lower(c);
}
/// An ASCII letter or digit.
constexpr bool is_ascii_alnum(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}
/// One or more bytes, each an ASCII letter.
constexpr bool is_ascii_letters(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!is_ascii_letter(c)) return false;
  return true;
}

constexpr char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `s` with its ASCII letters in lower (upper) case and every other byte kept.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

/// Equal but for the case of ASCII letters.
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
/// `s` begins with `prefix`, but for the case of ASCII letters.
constexpr bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequal(s.substr(0, prefix.size()), prefix);
}

/// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int hex_digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

}  // namespace text
