// Case mapping through ICU's root locale: full mappings, no locale tailoring,
// so the same text maps the same way on every machine.
#include "text/case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace text {
namespace {

std::string mapped(std::string_view text, bool upper) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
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
