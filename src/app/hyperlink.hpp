// Opening a cell's link from the editor: recognising a URL that may be
// opened and handing it to the desktop's URL handler. The value type itself
// lives with the store, which registers it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/hyperlink.hpp"

namespace tabrin::app::hyperlink {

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
