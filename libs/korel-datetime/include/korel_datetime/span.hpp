// Span values ("jspan"): a span of the date/time layer stored in a
// CustomValue as its ISO 8601 duration text (P1DT12H, PT90M, -P2D, PT0S).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korel_core/types.hpp"

namespace korel_datetime {

namespace civil {
class Span;
}

namespace span {

/// The type tag of span values.
inline constexpr std::string_view TAG = "jspan";

/// The "jspan" value of the span: its ISO 8601 duration text. Never fails.
korel_core::CustomValue pack_span(const civil::Span& s);

/// None when the tag is not exactly "jspan"; otherwise the span read from the
/// payload (ISO 8601 or friendly form), or the reader's error message.
std::optional<std::expected<civil::Span, std::string>> unpack_span(
    const korel_core::CustomValue& v);

}  // namespace span
}  // namespace korel_datetime
