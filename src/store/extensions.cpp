// The extension registration sequence and the write-back text of values.
#include "store/extensions.hpp"

#include "korel_datetime/korel_datetime.hpp"
#include "store/hyperlink.hpp"

namespace tabrin::store {

// Registers the hyperlink and then the date and time extensions on a sheet, stopping at the first
// error, and turns computed values into text. That text comes either as an owned string or as a
// view that avoids a copy where it can.
std::expected<void, korel_core::RegistryError> register_extensions(korel_core::Sheet& sheet) {
  if (auto r = store::hyperlink::register_hyperlink(sheet); !r) return r;
  return korel_datetime::register_on_sheet(sheet);
}

// The copy is made before the local scratch goes, so the result outlives it.
std::string computed_text(const korel_core::CellValue& value,
                          const korel_core::Registry& registry) {
  TextScratch scratch;
  return std::string(computed_text_in(value, registry, scratch));
}

// The view may point into `value` or `scratch`: use it before either changes, and before the next
// call with the same scratch.
std::string_view computed_text_in(const korel_core::CellValue& value,
                                  const korel_core::Registry& registry, TextScratch& scratch) {
  using Kind = korel_core::CellValue::Kind;
  switch (value.kind()) {
    case Kind::Number:
      return {scratch.number,
              korel_core::types::format_number_to(scratch.number, value.number_value())};
    case Kind::Text:
      return value.text_value();
    case Kind::Error:
      // A deletion can turn every formula of a sheet into "#REF!".
      if (const auto fixed = value.error_value().fixed_text()) return *fixed;
      scratch.made = value.to_string();
      return scratch.made;
    case Kind::Custom: {
      const korel_core::CustomValue& custom = value.custom_value();
      // A hyperlink's text is its payload as stored; the registry's display form is not asked for.
      if (custom.type_tag == kHyperlinkTag) return custom.payload;
      scratch.made = registry.display(custom);
      return scratch.made;
    }
    default:
      scratch.made = value.to_string();
      return scratch.made;
  }
}

}  // namespace tabrin::store
