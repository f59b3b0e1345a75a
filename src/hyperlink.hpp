// Hyperlink values: the custom type "hyperlink" (payload: URL, U+001F, label),
// the HYPERLINK formula function that makes them, their registration on an
// engine sheet, and the two operations the editor uses to open a cell's
// link: recognising a URL that may be opened and handing it to the desktop's
// URL handler.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korel_core/custom.hpp"
#include "korel_core/dag.hpp"

namespace tabrin {

/// The handler of "hyperlink" values: shown by their label; no literal, no
/// arithmetic, no comparison and no number, so the engine's own rules for
/// custom values apply to them.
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
  std::expected<korel_core::CellValue, std::string> call(
      const std::vector<korel_core::CellValue>& args) const override;
};

namespace hyperlink {

/// The type tag of hyperlink values.
inline constexpr std::string_view TAG = "hyperlink";
/// Separates the URL from the label in the payload.
inline constexpr char SEPARATOR = '\x1f';

/// Registers a HyperlinkType, then HYPERLINK; the first error stops it.
std::expected<void, korel_core::RegistryError> register_hyperlink(korel_core::Sheet& sheet);

/// True for a text without white space that begins with http://, https://,
/// mailto:, ftp://, ftps:// or file:// (lower case) and has more after it.
bool looks_like_url(std::string_view text);

/// Hands the URL, unchanged and as one argument, to the desktop's URL handler
/// (xdg-open, started without a shell, its standard streams on /dev/null)
/// and waits for it. A text that looks_like_url refuses is not handed over.
/// The failure is a message for the status line.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace hyperlink
}  // namespace tabrin
