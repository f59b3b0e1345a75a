// The clipboard on the X11 CLIPBOARD selection over xcb (never Xlib, whose
// I/O error handler ends the process), behind the interface of
// x11_clipboard/clipboard.hpp.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "x11_clipboard/clipboard.hpp"

namespace x11clip {

struct X11Options {
  /// The display to connect to; empty means $DISPLAY.
  std::string display;
  /// How long a read waits for the owner's next answer.
  std::chrono::milliseconds read_timeout{1000};
  /// How long the destructor waits for a clipboard manager to take the content.
  std::chrono::milliseconds handover_timeout{2000};
  /// How long a first call waits for an opening made in the background
  /// (`BackgroundX11Clipboard`): a server that accepts and never answers
  /// must not hang the editor.
  std::chrono::milliseconds open_timeout{3000};
};

/// The X11 CLIPBOARD selection. Owns two xcb connections: one for the owner
/// thread, which answers other programs for the handle's whole life, and one
/// for reads made on the caller's thread. A lost connection makes every call
/// answer an error text; nothing here ends the process.
class X11Clipboard final : public Clipboard {
 public:
  /// Connects and starts the owner thread; an error text without a display
  /// or when the server cannot be reached.
  static std::expected<std::unique_ptr<X11Clipboard>, std::string> open(X11Options options = {});
  /// Hands published content to a running clipboard manager (bounded by
  /// `handover_timeout`), then stops the owner thread and disconnects.
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  /// Fails once either connection is lost.
  std::expected<void, std::string> reachable() override;
  /// Succeeds once this program owns the selection with the new content.
  std::expected<void, std::string> set_html(std::string html, std::string text) override;
  /// Answers from our own content while we own the selection.
  std::expected<std::string, std::string> get_html() override;
  std::expected<std::string, std::string> get_text() override;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// An `X11Clipboard` opened on a thread of its own, so that whoever starts
/// it does not wait for the server's round trips. The first call waits for
/// the opening, at most `open_timeout`; when it failed, that call and every
/// later one answer its error text, and while it is still under way after
/// the wait each call answers that the display does not answer. Calls come
/// from one thread at a time, as for any clipboard.
class BackgroundX11Clipboard final : public Clipboard {
 public:
  /// Starts opening at once.
  explicit BackgroundX11Clipboard(X11Options options = {});
  /// Closes the clipboard it opened. An opening still under way (a server
  /// that never answers) is left to end on its own thread, which then closes
  /// what it opened: the editor's exit does not wait for it.
  ~BackgroundX11Clipboard() override;
  BackgroundX11Clipboard(const BackgroundX11Clipboard&) = delete;
  BackgroundX11Clipboard& operator=(const BackgroundX11Clipboard&) = delete;

  /// Waits for the opening (as below), then asks the opened clipboard.
  std::expected<void, std::string> reachable() override;
  std::expected<void, std::string> set_html(std::string html, std::string text) override;
  std::expected<std::string, std::string> get_html() override;
  std::expected<std::string, std::string> get_text() override;

  /// Waits for the opening (bounded as above); its error text when it failed
  /// or has not ended.
  std::expected<void, std::string> wait_open();

 private:
  struct Opening;
  std::shared_ptr<Opening> opening_;
  std::chrono::milliseconds open_timeout_;
  bool waited_ = false;                ///< a call has waited its full bound once already
  X11Clipboard* clipboard_ = nullptr;  ///< once opened; owned by `opening_`
};

}  // namespace x11clip
