// Opening a URL. The opener is started with an argv of its own: the URL
// comes from a cell, so it must never pass through a shell, and it is
// checked by looks_like_url first so that no text beginning with "-" can
// reach the opener as an option. The child's standard streams go to
// /dev/null because the editor owns the terminal. An opener may take
// seconds (a browser starting), so it is started detached and not waited
// for: the editor goes on at once, and no zombie is left behind.
#include "app/hyperlink.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "app/spawn.hpp"
#include "text/utf8.hpp"

namespace tabrin::app::hyperlink {

namespace {

constexpr std::array<std::string_view, 6> URL_PREFIXES = {
    "http://", "https://", "mailto:", "ftp://", "ftps://", "file://"};

constexpr const char* OPENER = "xdg-open";

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

std::optional<LinkParts> link_parts(std::string_view computed) {
  const std::size_t sep = computed.find(store::hyperlink::SEPARATOR);
  if (sep == std::string_view::npos) return std::nullopt;
  return LinkParts{computed.substr(0, sep), computed.substr(sep + 1)};
}

std::string_view outside_text(std::string_view computed) {
  const auto parts = link_parts(computed);
  return parts ? parts->label : computed;
}

bool looks_like_url(std::string_view text) {
  // The prefix first: a long text that is no address is never read through.
  const auto prefixed = [text](std::string_view prefix) {
    return text.size() > prefix.size() && text.starts_with(prefix);
  };
  if (std::ranges::none_of(URL_PREFIXES, prefixed)) return false;
  // A byte that starts no valid sequence is never white space.
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Decoded d = text::decode_utf8(text, pos);
    if (d.valid && text::is_white_space(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!looks_like_url(url))
    return std::unexpected("Not a URL that can be opened: " + std::string(url));
  const auto started = spawn::start_detached(spawn::Request{{OPENER, std::string(url)}});
  if (started) return {};
  if (started.error() == ENOENT) return std::unexpected(std::string(OPENER) + " not found");
  return std::unexpected(std::string("Could not start ") + OPENER + ": " +
                         errno_text(started.error()));
}

}  // namespace tabrin::app::hyperlink
