// The extension registration sequence and the write-back text of values.
#include "store/extensions.hpp"

#include "store/hyperlink.hpp"
#include "korel_datetime/korel_datetime.hpp"

namespace tabrin::inline store {

std::expected<void, korel_core::RegistryError> register_extensions(korel_core::Sheet& sheet) {
  if (auto r = store::hyperlink::register_hyperlink(sheet); !r) return r;
  return korel_datetime::register_on_sheet(sheet);
}

std::string computed_text(const korel_core::CellValue& value,
                          const korel_core::Registry& registry) {
  if (!value.is_custom()) return value.to_string();
  const korel_core::CustomValue& custom = value.custom_value();
  if (custom.type_tag == kHyperlinkTag) return custom.payload;
  return registry.display(custom);
}

}  // namespace tabrin::inline store
