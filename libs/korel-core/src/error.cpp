// Display texts of FormulaError and SheetError, and the reading of a failure
// text back into a FormulaError.
#include "korel_core/error.hpp"

#include <algorithm>

#include "korel_core/lexer.hpp"

namespace korel_core {

namespace error {
bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}
}  // namespace error

namespace {

// The text after `prefix` with leading Unicode white space removed.
std::string strip_leading_whitespace(std::string_view rest) {
  std::u32string chars = lexer::decode_utf8(rest);
  std::size_t i = 0;
  while (i < chars.size() && error::is_unicode_whitespace(chars[i])) ++i;
  // Re-slice the original bytes rather than re-encoding, so odd bytes survive unchanged.
  std::size_t bytes = lexer::encode_utf8(std::u32string_view(chars).substr(0, i)).size();
  return std::string(rest.substr(bytes));
}

bool only_whitespace(std::string_view text) {
  for (char32_t c : lexer::decode_utf8(text))
    if (!error::is_unicode_whitespace(c)) return false;
  return true;
}

}  // namespace

FormulaError FormulaError::from_text(std::string_view text) {
  if (text == "#DIV/0!") return div_zero();
  if (text == "#REF!") return ref();
  if (text == "#NAME?") return name();
  if (text == "#SPILL!") return spill();
  if (text == "#LOADING!") return loading();
  if (text == "#N/A") return not_available();
  constexpr std::string_view circular_code = "#CIRCULAR!";
  if (text.starts_with(circular_code)) {
    if (only_whitespace(text.substr(circular_code.size()))) return circular();
    return message(std::string(text));
  }
  constexpr std::string_view value_code = "#VALUE!";
  if (text == value_code) return value();
  if (text.starts_with(value_code)) return value(strip_leading_whitespace(text.substr(value_code.size())));
  constexpr std::string_view size_code = "#SIZE!";
  if (text == size_code) return size();
  if (text.starts_with(size_code)) return size(strip_leading_whitespace(text.substr(size_code.size())));
  return message(std::string(text));
}

std::string FormulaError::to_string() const {
  switch (kind_) {
    case Kind::DivZero: return "#DIV/0!";
    case Kind::Ref: return "#REF!";
    case Kind::Name: return "#NAME?";
    case Kind::Spill: return "#SPILL!";
    case Kind::Loading: return "#LOADING!";
    case Kind::NotAvailable: return "#N/A";
    case Kind::Circular: return "#CIRCULAR!";
    case Kind::Value:
      return message_ && !message_->empty() ? "#VALUE! " + *message_ : "#VALUE!";
    case Kind::Size:
      return message_ && !message_->empty() ? "#SIZE! " + *message_ : "#SIZE!";
    case Kind::Message: return message_.value_or("");
  }
  return {};
}

SheetError SheetError::cycle(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return SheetError(Kind::Cycle, std::move(ids), {});
}

std::string SheetError::to_string() const {
  if (kind_ != Kind::Cycle) return message_;
  std::string out = "#CIRCULAR! Cycle detected involving: ";
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (i) out += ", ";
    out += ids_[i];
  }
  return out;
}

}  // namespace korel_core
