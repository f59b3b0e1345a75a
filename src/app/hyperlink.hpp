// A cell's link in the editor and outside it: the address and label of its
// computed text, the text other programs get for it, recognising a URL that
// may be opened and handing it to the desktop's URL handler. The value type
// itself lives with the store, which registers it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/hyperlink.hpp"

namespace tabrin::app::hyperlink {

/// A link's computed text split at its separator.
struct LinkParts {
  std::string_view address;
  std::string_view label;
};

/// The address and label of a link's computed text; none for a text without
/// the separator.
std::optional<LinkParts> link_parts(std::string_view computed);

/// A computed text as other programs receive it: a link's label (what the
/// grid shows), any other text unchanged. The separator never leaves the
/// workbook.
std::string_view outside_text(std::string_view computed);

/// True for a text without white space that begins with http://, https://,
/// mailto:, ftp://, ftps:// or file:// (lower case) and has more after it.
bool looks_like_url(std::string_view text);

/// Hands the URL, unchanged and as one argument, to the desktop's URL handler
/// (xdg-open, started without a shell, its standard streams on /dev/null)
/// and answers once it runs, without waiting for it to end; how it ends is
/// not seen. A text that looks_like_url refuses is not handed over. The
/// failure (no opener, or one that cannot be executed) is a message for the
/// status line.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace tabrin::app::hyperlink
