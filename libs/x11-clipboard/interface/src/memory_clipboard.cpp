// The in-memory clipboard: what tests and a display-less run use in place of X11.
#include "x11_clipboard/clipboard.hpp"

namespace x11clip {

// Defined out of line, as the first virtual function that is not pure, so the interface's vtable
// need not be emitted in each file that includes the header.
Clipboard::~Clipboard() = default;

std::expected<void, std::string> MemoryClipboard::reachable() {
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, std::string> MemoryClipboard::set_html(std::string html, std::string text) {
  if (failure_) return std::unexpected(*failure_);
  // Copied before the moves below; recorded after them, the entry would hold moved-from strings.
  published_.push_back({html, text});
  html_ = std::move(html);
  text_ = std::move(text);
  return {};
}

std::expected<std::string, std::string> MemoryClipboard::get_html() {
  if (failure_) return std::unexpected(*failure_);
  if (!html_) return std::unexpected("the clipboard offers no HTML");
  return *html_;
}

std::expected<std::string, std::string> MemoryClipboard::get_text() {
  if (failure_) return std::unexpected(*failure_);
  if (!text_) return std::unexpected("the clipboard offers no text");
  return *text_;
}

// Leaves the record of publications alone and works even while a failure is set: the new content
// then shows once the failure is cleared.
void MemoryClipboard::prime(std::optional<std::string> html, std::optional<std::string> text) {
  html_ = std::move(html);
  text_ = std::move(text);
}

// An absent error ends the failure, and the content from before it is offered again.
void MemoryClipboard::fail_with(std::optional<std::string> error) {
  failure_ = std::move(error);
}

}  // namespace x11clip
