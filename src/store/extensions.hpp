// What the store needs of the value extensions: the one registration sequence
// every engine Sheet built for a recalculation goes through, and the display
// text written back into `cell.computed` for each kind of value, custom values
// included. Keeping both here means the store and the editor cannot drift
// apart in the order of registration or in how a value reads once stored.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "korel_core/custom.hpp"
#include "korel_core/dag.hpp"
#include "korel_core/types.hpp"

namespace tabrin::store {

/// Type tag of hyperlink values; their payload (address, U+001F, label) is
/// stored as is, so the editor can show the label and still open the address.
inline constexpr std::string_view kHyperlinkTag = "hyperlink";

/// Registers on `sheet` the hyperlink handler and HYPERLINK, then the
/// date/time extension, in that order; the first failure stops.
std::expected<void, korel_core::RegistryError> register_extensions(korel_core::Sheet& sheet);

/// The text stored as a cell's computed value: numbers in plain positional
/// form, booleans as TRUE/FALSE, errors by their code, a hyperlink as its
/// payload, any other custom value through the registry's display. Empty
/// gives empty text; callers store no result for it.
std::string computed_text(const korel_core::CellValue& value, const korel_core::Registry& registry);

/// Where computed_text_in keeps a text it cannot borrow from the value.
struct TextScratch {
  char number[korel_core::types::kNumberTextMax];
  std::string made;
};

/// computed_text's text, borrowed from `value` or kept in `scratch` (valid
/// while both are): a number's text is written without an allocation, so
/// comparing a value with a stored text allocates nothing.
std::string_view computed_text_in(const korel_core::CellValue& value,
                                  const korel_core::Registry& registry, TextScratch& scratch);

}  // namespace tabrin::store
