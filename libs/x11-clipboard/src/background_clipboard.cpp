// The X11 clipboard opened off the caller's thread: connecting, interning the
// atoms on two connections and starting the owner thread take several round
// trips to the server, which an editor's first frame need not wait for.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "x11_clipboard/x11_clipboard.hpp"

namespace x11clip {

// Shared by the handle and the opener: a server that never answers keeps the
// opener in xcb past the handle's life, and it must still have somewhere to
// put (and so close) what it opens.
struct BackgroundX11Clipboard::Opening {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::expected<std::unique_ptr<X11Clipboard>, std::string> opened{
      std::unexpected("the clipboard is still opening")};
};

BackgroundX11Clipboard::BackgroundX11Clipboard(X11Options options)
    : opening_(std::make_shared<Opening>()), open_timeout_(options.open_timeout) {
  try {
    std::thread([opening = opening_, options = std::move(options)] {
      std::expected<std::unique_ptr<X11Clipboard>, std::string> opened;
      try {
        opened = X11Clipboard::open(options);
      } catch (const std::exception& e) {
        opened = std::unexpected(std::string("cannot open the clipboard: ") + e.what());
      }
      std::lock_guard lock(opening->mutex);
      opening->opened = std::move(opened);
      opening->done = true;
      opening->ended.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    opening_->opened =
        std::unexpected(std::string("cannot start opening the clipboard: ") + e.what());
    opening_->done = true;
  }
}

BackgroundX11Clipboard::~BackgroundX11Clipboard() {
  std::unique_lock lock(opening_->mutex);
  if (!opening_->done) return;  // the opener closes what it opens, later
  // Closed here, outside the lock: the hand-over to a clipboard manager waits.
  auto opened = std::move(opening_->opened);
  lock.unlock();
}

std::expected<void, std::string> BackgroundX11Clipboard::wait_open() {
  if (clipboard_ != nullptr) return {};
  std::unique_lock lock(opening_->mutex);
  if (!waited_) {
    waited_ = true;
    opening_->ended.wait_for(lock, open_timeout_, [&] { return opening_->done; });
  }
  if (!opening_->done) {
    return std::unexpected("the X11 display does not answer: the clipboard is not open");
  }
  if (!opening_->opened) return std::unexpected(opening_->opened.error());
  clipboard_ = opening_->opened->get();
  return {};
}

std::expected<void, std::string> BackgroundX11Clipboard::reachable() {
  if (auto open = wait_open(); !open) return open;
  return clipboard_->reachable();
}

std::expected<void, std::string> BackgroundX11Clipboard::set_html(std::string html,
                                                                  std::string text) {
  if (auto open = wait_open(); !open) return open;
  return clipboard_->set_html(std::move(html), std::move(text));
}

std::expected<std::string, std::string> BackgroundX11Clipboard::get_html() {
  if (auto open = wait_open(); !open) return std::unexpected(open.error());
  return clipboard_->get_html();
}

std::expected<std::string, std::string> BackgroundX11Clipboard::get_text() {
  if (auto open = wait_open(); !open) return std::unexpected(open.error());
  return clipboard_->get_text();
}

}  // namespace x11clip
