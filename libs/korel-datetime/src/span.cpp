// Span values: the payload text.
#include "korel_datetime/span.hpp"

#include "civil/friendly.hpp"
#include "civil/iso.hpp"

namespace korel_datetime::span {

// Keeps a span as tagged ISO text and reads it back, where nullopt means another tag and an inner
// error an unreadable payload, so callers check the tag before dereferencing.
korel_core::CustomValue pack_span(const civil::Span& s) {
  return korel_core::CustomValue{std::string(TAG), civil::format_span_iso(s)};
}

std::optional<std::expected<civil::Span, std::string>> unpack_span(
    const korel_core::CustomValue& v) {
  if (v.type_tag != TAG) return std::nullopt;
  auto s = civil::parse_span(v.payload);
  if (!s) return std::unexpected(std::move(s.error().message));
  return *s;
}

}  // namespace korel_datetime::span
