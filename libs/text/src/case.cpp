// Case mapping through ICU's root locale: full mappings, no locale tailoring,
// so the same text maps the same way on every machine.
#include "text/case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <optional>

#include "text/ascii.hpp"

namespace text {
namespace {

// ASCII letters map to ASCII letters in the root locale and every other ASCII
// byte to itself, so ASCII text (function names, cell ids, most input) needs
// no trip through UTF-16, and start-up does not wait for ICU's set-up.
std::optional<std::string> mapped_ascii(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    c = upper ? ascii_upper(c) : ascii_lower(c);
  }
  return out;
}

std::string mapped(std::string_view text, bool upper) {
  if (auto ascii = mapped_ascii(text, upper)) return std::move(*ascii);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (upper)
    unicode.toUpper(icu::Locale::getRoot());
  else
    unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_upper(std::string_view text) {
  return mapped(text, true);
}

std::string to_lower(std::string_view text) {
  return mapped(text, false);
}

}  // namespace text
