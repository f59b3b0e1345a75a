// Display texts of FormulaError and SheetError, and the reading of a failure
// text back into a FormulaError.
#include "korel_core/error.hpp"

#include <algorithm>
#include <iterator>

#include "text/utf8.hpp"

namespace korel_core {

namespace error {
bool is_unicode_whitespace(char32_t c) {
  return text::is_white_space(c);
}
}  // namespace error

namespace {

// The text with leading Unicode white space removed; odd bytes survive unchanged.
std::string strip_leading_whitespace(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    const text::Decoded d = text::decode_utf8(rest, i);
    if (!d.valid || !text::is_white_space(d.code_point)) break;
    i += d.length;
  }
  return std::string(rest.substr(i));
}

bool only_whitespace(std::string_view rest) {
  return text::trim_white_space(rest).empty();
}

}  // namespace

// Codes without a detail must match the whole text exactly, so "#REF! x" is no Ref error but falls
// through to the last line and becomes a Message that keeps every byte. No input fails: the empty
// text also ends as a Message.
FormulaError FormulaError::from_text(std::string_view text) {
  if (text == "#DIV/0!") return div_zero();
  if (text == "#REF!") return ref();
  if (text == "#NAME?") return name();
  if (text == "#SPILL!") return spill();
  if (text == "#LOADING!") return loading();
  if (text == "#N/A") return not_available();
  constexpr std::string_view circular_code = "#CIRCULAR!";
  // Only white space may follow the code. "#CIRCULAR!  " gives the plain circular error, while
  // "#CIRCULAR! Cycle detected involving: A1" stays a Message, so the ids that
  // SheetError::to_string lists survive the reading.
  if (text.starts_with(circular_code)) {
    if (only_whitespace(text.substr(circular_code.size()))) return circular();
    return message(std::string(text));
  }
  constexpr std::string_view value_code = "#VALUE!";
  if (text == value_code) return value();
  // "#VALUE! bad date" gives a Value error with the detail "bad date". "#VALUE!  " gives an empty
  // detail, which fixed_text() treats like none, so it prints as "#VALUE!" again.
  if (text.starts_with(value_code))
    return value(strip_leading_whitespace(text.substr(value_code.size())));
  constexpr std::string_view size_code = "#SIZE!";
  if (text == size_code) return size();
  if (text.starts_with(size_code))
    return size(strip_leading_whitespace(text.substr(size_code.size())));
  return message(std::string(text));
}

// Gives the text when it depends on the kind alone, and nothing when message_ has a part in it.
// The views point at string literals, so they outlive the error.
std::optional<std::string_view> FormulaError::fixed_text() const {
  switch (kind_) {
    case Kind::DivZero:
      return "#DIV/0!";
    case Kind::Ref:
      return "#REF!";
    case Kind::Name:
      return "#NAME?";
    case Kind::Spill:
      return "#SPILL!";
    case Kind::Loading:
      return "#LOADING!";
    case Kind::NotAvailable:
      return "#N/A";
    case Kind::Circular:
      return "#CIRCULAR!";
    case Kind::Value:
      if (message_ && !message_->empty()) return std::nullopt;
      return "#VALUE!";
    case Kind::Size:
      if (message_ && !message_->empty()) return std::nullopt;
      return "#SIZE!";
    case Kind::Message:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string FormulaError::to_string() const {
  // This must come first: for Value and Size, fixed_text() gives nothing only when message_ is
  // present and not empty, which is what makes the dereferences below valid.
  if (const std::optional<std::string_view> fixed = fixed_text()) return std::string(*fixed);
  switch (kind_) {
    case Kind::Value:
      return "#VALUE! " + *message_;
    case Kind::Size:
      return "#SIZE! " + *message_;
    case Kind::Message:
      return message_.value_or("");
    default:
      return {};
  }
}

SheetError SheetError::cycle(std::vector<std::string> ids) {
  std::vector<std::string> on_cycle = ids;
  return cycle(std::move(on_cycle), {});
}

// Both lists are sorted because std::merge needs sorted input. The order is that of plain strings,
// so "A10" comes before "A2", and an id found in both lists appears twice in the merged one.
SheetError SheetError::cycle(std::vector<std::string> on_cycle,
                             std::vector<std::string> depending) {
  std::sort(on_cycle.begin(), on_cycle.end());
  std::sort(depending.begin(), depending.end());
  std::vector<std::string> ids;
  ids.reserve(on_cycle.size() + depending.size());
  std::merge(on_cycle.begin(), on_cycle.end(), depending.begin(), depending.end(),
             std::back_inserter(ids));
  SheetError error(Kind::Cycle, std::move(ids), {});
  // Moved only now, since the merge above still reads from it.
  error.on_cycle_ = std::move(on_cycle);
  return error;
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
