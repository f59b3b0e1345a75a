// The X11 clipboard opened off the caller's thread: connecting, interning the
// atoms on two connections and starting the owner thread take several round
// trips to the server, which an editor's first frame need not wait for.
#include <exception>

#include "x11_clipboard/clipboard.hpp"

namespace x11clip {

BackgroundX11Clipboard::BackgroundX11Clipboard(X11Options options)
    : opened_(std::unexpected("the clipboard is still opening")) {
  try {
    // Only the opener writes `opened_` until it is joined.
    opener_ = std::thread([this, options = std::move(options)] {
      try {
        opened_ = X11Clipboard::open(options);
      } catch (const std::exception& e) {
        opened_ = std::unexpected(std::string("cannot open the clipboard: ") + e.what());
      }
    });
  } catch (const std::exception& e) {
    opened_ = std::unexpected(std::string("cannot start opening the clipboard: ") + e.what());
  }
}

BackgroundX11Clipboard::~BackgroundX11Clipboard() {
  if (opener_.joinable()) opener_.join();
}

std::expected<void, std::string> BackgroundX11Clipboard::wait_open() {
  if (opener_.joinable()) opener_.join();
  if (!opened_) return std::unexpected(opened_.error());
  return {};
}

std::expected<void, std::string> BackgroundX11Clipboard::set_html(std::string html,
                                                                  std::string text) {
  if (auto open = wait_open(); !open) return open;
  return (*opened_)->set_html(std::move(html), std::move(text));
}

std::expected<std::string, std::string> BackgroundX11Clipboard::get_html() {
  if (auto open = wait_open(); !open) return std::unexpected(open.error());
  return (*opened_)->get_html();
}

std::expected<std::string, std::string> BackgroundX11Clipboard::get_text() {
  if (auto open = wait_open(); !open) return std::unexpected(open.error());
  return (*opened_)->get_text();
}

}  // namespace x11clip
