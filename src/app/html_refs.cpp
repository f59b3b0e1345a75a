// Reference decoding in one pass, so "&amp;lt;" gives "&lt;": the text a
// reference produces is never read again.
#include "app/html_refs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "app/html_named_refs.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::app::html {
namespace {

constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < std::size(NAMED_REFS); ++i)
    if (!(NAMED_REFS[i - 1].name < NAMED_REFS[i].name)) return false;
  return true;
}
static_assert(sorted_by_name(), "the named references are looked up by binary search");

// The longest name of the table, semicolon included.
constexpr std::size_t LONGEST_NAME = 32;
// The longest name that also works without its semicolon.
constexpr std::size_t LONGEST_LEGACY_NAME = 6;

constexpr bool names_within_their_longest() {
  for (const NamedRef& r : NAMED_REFS) {
    const bool legacy = !r.name.ends_with(';');
    if (r.name.size() > (legacy ? LONGEST_LEGACY_NAME : LONGEST_NAME)) return false;
  }
  return true;
}
static_assert(names_within_their_longest(), "a name longer than the scan reads is never found");

std::optional<std::string_view> named(std::string_view name) {
  const auto* end = std::end(NAMED_REFS);
  const auto* at =
      std::lower_bound(std::begin(NAMED_REFS), end, name,
                       [](const NamedRef& r, std::string_view n) { return r.name < n; });
  if (at == end || at->name != name) return std::nullopt;
  return at->text;
}

// What 0x80 to 0x9F mean in a numeric reference: the windows-1252 letters
// pages meant by them; 0 where that code page has none (kept as is).
constexpr std::array<char16_t, 32> WINDOWS_1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t numeric_code_point(std::uint32_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F && WINDOWS_1252[value - 0x80] != 0)
    return WINDOWS_1252[value - 0x80];
  return value;
}

// A numeric reference at `text[at]` (just after "&#"): its length from the
// "&", or 0 when no digit follows.
std::size_t numeric_ref(std::string& out, std::string_view text, std::size_t at) {
  const std::size_t start = at - 2;
  const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
  if (hex) ++at;
  const std::size_t digits = at;
  std::uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const int d =
        hex ? text::hex_digit_value(static_cast<unsigned char>(text[at]))
            : (text::is_ascii_digit(static_cast<unsigned char>(text[at])) ? text[at] - '0' : -1);
    if (d < 0) break;
    // Saturates: any value past U+10FFFF reads as U+FFFD.
    value =
        std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
  }
  if (at == digits) return 0;
  if (at < text.size() && text[at] == ';') ++at;
  text::append_utf8(out, numeric_code_point(value));
  return at - start;
}

// A named reference at `text[at]` (just after "&"): its length from the "&",
// or 0 when none is there.
std::size_t named_ref(std::string& out, std::string_view text, std::size_t at, RefPlace place) {
  std::size_t end = at;
  while (end < text.size() && end - at < LONGEST_NAME &&
         text::is_ascii_alnum(static_cast<unsigned char>(text[end])))
    ++end;
  if (end == at) return 0;
  if (end < text.size() && text[end] == ';') {
    const std::string_view full = text.substr(at, end + 1 - at);
    if (const auto found = named(full)) {
      out += *found;
      return end + 1 - (at - 1);
    }
  }
  for (std::size_t len = std::min(end - at, LONGEST_LEGACY_NAME); len > 0; --len) {
    const auto found = named(text.substr(at, len));
    if (!found) continue;
    const std::size_t after = at + len;
    if (place == RefPlace::Attribute && after < text.size() &&
        (text[after] == '=' || text::is_ascii_alnum(static_cast<unsigned char>(text[after]))))
      return 0;
    out += *found;
    return len + 1;
  }
  return 0;
}

}  // namespace

void append_decoded(std::string& out, std::string_view text, RefPlace place) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    std::size_t used = 0;
    if (amp + 1 < text.size() && text[amp + 1] == '#') {
      used = numeric_ref(out, text, amp + 2);
    } else {
      used = named_ref(out, text, amp + 1, place);
    }
    if (used == 0) {
      out += '&';
      used = 1;
    }
    pos = amp + used;
  }
  out.append(text.substr(pos));
}

std::string decoded(std::string_view text, RefPlace place) {
  std::string out;
  out.reserve(text.size());
  append_decoded(out, text, place);
  return out;
}

}  // namespace tabrin::app::html
