// The clipboard as the editor sees it: publish an HTML text with a plain-text
// alternative, read HTML or text back. `MemoryClipboard` is the stand-in for
// tests and for running without a display; the X11 implementation is in
// x11_clipboard/x11_clipboard.hpp, apart, so that code written against the
// interface links no xcb. Failures are error texts for the caller to show.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace x11clip {

/// A clipboard the editor copies to and pastes from. Calls come from one
/// thread at a time; an implementation may serve other programs from its own.
class Clipboard {
 public:
  virtual ~Clipboard();
  /// Whether the clipboard can be reached at all: an error text when it could
  /// not be opened (no display) or its connection is lost. An empty clipboard
  /// is reachable; only reads tell what it offers.
  virtual std::expected<void, std::string> reachable() = 0;
  /// Offers `html` as HTML and `text` as plain text until something else
  /// takes the clipboard.
  virtual std::expected<void, std::string> set_html(std::string html, std::string text) = 0;
  /// The HTML the clipboard offers; an error when it has no owner or no HTML.
  virtual std::expected<std::string, std::string> get_html() = 0;
  /// The plain text the clipboard offers; an error when it has none.
  virtual std::expected<std::string, std::string> get_text() = 0;
};

/// In-memory clipboard: remembers every publication, can be primed with
/// content and told to fail.
class MemoryClipboard final : public Clipboard {
 public:
  struct Content {
    std::string html;
    std::string text;
    friend bool operator==(const Content&, const Content&) = default;
  };

  std::expected<void, std::string> reachable() override;
  std::expected<void, std::string> set_html(std::string html, std::string text) override;
  std::expected<std::string, std::string> get_html() override;
  std::expected<std::string, std::string> get_text() override;

  /// Replaces what the clipboard offers; an absent part is not offered.
  void prime(std::optional<std::string> html, std::optional<std::string> text);
  /// While set, every operation answers this error and changes nothing.
  void fail_with(std::optional<std::string> error);
  /// Every successful `set_html`, oldest first.
  const std::vector<Content>& published() const { return published_; }

 private:
  std::optional<std::string> html_;
  std::optional<std::string> text_;
  std::optional<std::string> failure_;
  std::vector<Content> published_;
};

}  // namespace x11clip
