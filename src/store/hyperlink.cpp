// Hyperlink values and HYPERLINK.
#include "store/hyperlink.hpp"

namespace tabrin::store {

using korel_core::CellValue;
using korel_core::CustomValue;
using korel_core::FormulaError;

std::string_view HyperlinkType::type_tag() const {
  return store::hyperlink::TAG;
}

std::string HyperlinkType::display(const CustomValue& value) const {
  // The first separator is the one that counts: call() refuses it in both url and label, so a
  // payload it built holds exactly one. For "u", U+001F, "Docs" the find gives 1 and the text from
  // 2 on is "Docs".
  const auto sep = value.payload.find(store::hyperlink::SEPARATOR);
  if (sep == std::string::npos) return value.payload;
  return value.payload.substr(sep + 1);
}

std::string HyperlinkType::edit_repr(const CustomValue& value) const {
  return display(value);
}

// No operator gives a result, whatever the two operands hold.
korel_core::CompareResult HyperlinkType::compare(korel_core::CompareOperator, const CellValue&,
                                                 const CellValue&) const {
  return std::nullopt;
}

std::string_view HyperlinkFn::name() const {
  return "HYPERLINK";
}

std::expected<CellValue, FormulaError> HyperlinkFn::call(const std::vector<CellValue>& args) const {
  // Checked before any indexing, so args[0] exists below and args[1] is read only when two were
  // given.
  if (args.size() != 1 && args.size() != 2)
    return std::unexpected(FormulaError::message("HYPERLINK: expected 1 or 2 arguments"));
  if (!args[0].is_text())
    return std::unexpected(FormulaError::message("HYPERLINK: url must be text"));
  const std::string& url = args[0].text_value();
  // A separator inside the url would move the split: display() would show the rest of the url as
  // part of the label.
  if (url.find(store::hyperlink::SEPARATOR) != std::string::npos)
    return std::unexpected(
        FormulaError::message("HYPERLINK: url contains an unsupported control character"));
  // The url stands in as label when none is given, and also when the given text is empty.
  std::string label = url;
  if (args.size() == 2) {
    const CellValue& given = args[1];
    if (given.is_text()) {
      if (!given.text_value().empty()) label = given.text_value();
    } else if (given.is_number()) {
      label = given.to_string();
    } else if (given.is_bool()) {
      label = given.bool_value() ? "TRUE" : "FALSE";
    } else {
      return std::unexpected(
          FormulaError::message("HYPERLINK: label must be text, number, or boolean"));
    }
  }
  // Run after the conversions, so it covers the label in its final form.
  if (label.find(store::hyperlink::SEPARATOR) != std::string::npos)
    return std::unexpected(
        FormulaError::message("HYPERLINK: label contains an unsupported control character"));
  return CellValue::custom(std::string(store::hyperlink::TAG),
                           url + store::hyperlink::SEPARATOR + label);
}

namespace hyperlink {

std::expected<void, korel_core::RegistryError> register_hyperlink(korel_core::Sheet& sheet) {
  if (auto r = sheet.register_type(std::make_shared<const HyperlinkType>()); !r) return r;
  return sheet.register_function(std::make_shared<const HyperlinkFn>());
}

}  // namespace hyperlink
}  // namespace tabrin::store
