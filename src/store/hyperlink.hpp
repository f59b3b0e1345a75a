// Hyperlink values: the custom type "hyperlink" (payload: URL, U+001F,
// label), the HYPERLINK formula function that makes them and their
// registration on an engine sheet. The store registers them on every sheet
// it recalculates; opening a link is the editor's, in the app layer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "korel_core/custom.hpp"
#include "korel_core/dag.hpp"

namespace tabrin::store {

class HyperlinkType final : public korel_core::CustomTypeHandler {
 public:
  std::string_view type_tag() const override;
  /// The payload after its first U+001F; the whole payload without one.
  std::string display(const korel_core::CustomValue& value) const override;
  std::string edit_repr(const korel_core::CustomValue& value) const override;
  korel_core::CompareResult compare(korel_core::CompareOperator op,
                                    const korel_core::CellValue& left,
                                    const korel_core::CellValue& right) const override;
};

/// HYPERLINK(url, [label]): a "hyperlink" value; its failures are bare
/// messages beginning "HYPERLINK: ".
class HyperlinkFn final : public korel_core::CustomFunction {
 public:
  std::string_view name() const override;
  std::expected<korel_core::CellValue, korel_core::FormulaError> call(
      const std::vector<korel_core::CellValue>& args) const override;
};

namespace hyperlink {

/// The type tag of hyperlink values.
inline constexpr std::string_view TAG = "hyperlink";
/// Separates the URL from the label in the payload.
inline constexpr char SEPARATOR = '\x1f';

/// Registers a HyperlinkType, then HYPERLINK; the first error stops it.
std::expected<void, korel_core::RegistryError> register_hyperlink(korel_core::Sheet& sheet);

}  // namespace hyperlink
}  // namespace tabrin::store
