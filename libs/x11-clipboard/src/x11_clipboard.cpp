// The X11 clipboard handle: opens the owner and reader connections, runs the
// owner thread, and turns the caller's calls into requests to that thread
// (publishing) or into reads on the reader connection.
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <span>
#include <thread>

#include "owner.hpp"
#include "reader.hpp"
#include "x11_clipboard/x11_clipboard.hpp"

namespace x11clip {

using detail::Atoms;
using detail::Connection;

namespace {

// Publishing waits for the owner thread to take the selection; it needs only
// quick round trips, so this is a generous bound.
constexpr std::chrono::seconds kPublishLimit{3};
// After the hand-over time-out the owner thread gets this long to notice the
// stop before its socket is shut down under it.
constexpr std::chrono::milliseconds kStopGrace{500};

// An eventfd closed by scope; the caller writes to it to wake the owner thread.
class WakeFd {
 public:
  WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int get() const { return fd_; }
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

}  // namespace

struct X11Clipboard::Impl {
  Impl(Connection owner_conn, Atoms owner_atoms, detail::Reader reader, X11Options options)
      : owner_conn(std::move(owner_conn)),
        reader(std::move(reader)),
        options(options),
        owner(this->owner_conn, owner_atoms, shared, wake.get(), options.handover_timeout) {}

  Connection owner_conn;
  detail::Reader reader;
  X11Options options;
  WakeFd wake;
  detail::OwnerShared shared;
  detail::Owner owner;
  std::thread thread;
  std::mutex read_mutex;  // one read at a time on the reader connection

  std::expected<std::string, std::string> read(transfer::Target target);
  void stop();
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<X11Clipboard>, std::string> X11Clipboard::open(X11Options options) {
  auto owner_conn = Connection::open(options.display);
  if (!owner_conn) return std::unexpected(owner_conn.error());
  auto owner_atoms = Atoms::intern(owner_conn->get());
  if (!owner_atoms) return std::unexpected(owner_atoms.error());
  auto reader_conn = Connection::open(options.display);
  if (!reader_conn) return std::unexpected(reader_conn.error());
  auto reader_atoms = Atoms::intern(reader_conn->get());
  if (!reader_atoms) return std::unexpected(reader_atoms.error());
  auto impl = std::make_unique<Impl>(
      std::move(*owner_conn), *owner_atoms,
      detail::Reader(std::move(*reader_conn), *reader_atoms, options.read_timeout), options);
  if (impl->wake.get() < 0)
    return std::unexpected("cannot create the clipboard's wake-up descriptor");
  impl->thread = std::thread([owner = &impl->owner] { owner->run(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::~X11Clipboard() {
  detail::SigpipeGuard guard;  // tearing down writes to a server that may be gone
  impl_->stop();
  impl_.reset();
}

void X11Clipboard::Impl::stop() {
  {
    std::unique_lock lock(shared.mutex);
    shared.stop = true;
    wake.wake();
    const auto limit = options.handover_timeout + kStopGrace;
    if (!shared.changed.wait_for(lock, limit, [&] { return shared.finished; })) {
      // A server that stopped answering mid-round-trip: end the owner's wait.
      ::shutdown(owner_conn.fd(), SHUT_RDWR);
    }
  }
  thread.join();
}

std::expected<void, std::string> X11Clipboard::reachable() {
  {
    std::lock_guard lock(impl_->shared.mutex);
    if (impl_->shared.lost) return std::unexpected(*impl_->shared.lost);
  }
  std::lock_guard lock(impl_->read_mutex);
  if (auto broken = impl_->reader.connection().error()) return std::unexpected(*broken);
  return {};
}

std::expected<void, std::string> X11Clipboard::set_html(std::string html, std::string text) {
  detail::OwnerShared& shared = impl_->shared;
  std::unique_lock lock(shared.mutex);
  if (shared.lost) return std::unexpected(*shared.lost);
  const std::uint64_t id = ++shared.wanted_id;
  shared.wanted =
      std::make_shared<const detail::Content>(detail::Content{std::move(html), std::move(text)});
  impl_->wake.wake();
  const bool answered = shared.changed.wait_for(
      lock, kPublishLimit, [&] { return shared.answered_id >= id || shared.finished; });
  if (shared.answered_id >= id && !shared.answer_error) return {};
  if (shared.answered_id >= id) return std::unexpected(*shared.answer_error);
  if (shared.lost) return std::unexpected(*shared.lost);
  return std::unexpected(answered ? "the clipboard was closed"
                                  : "the X11 server did not answer in time");
}

std::expected<std::string, std::string> X11Clipboard::get_html() {
  return impl_->read(transfer::Target::Html);
}

std::expected<std::string, std::string> X11Clipboard::get_text() {
  return impl_->read(transfer::Target::Utf8String);
}

std::expected<std::string, std::string> X11Clipboard::Impl::read(transfer::Target target) {
  using transfer::Target;
  const bool html = target == Target::Html;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.owned) return html ? shared.owned->html : shared.owned->text;
  }
  std::lock_guard lock(read_mutex);
  const Atoms& atoms = reader.atoms();
  // Text: UTF-8 when offered, else the Latin-1 of STRING.
  static constexpr std::array html_order{Target::Html};
  static constexpr std::array text_order{Target::Utf8String, Target::String};
  const std::span<const Target> order = html ? std::span<const Target>(html_order) : text_order;
  for (const Target t : order) {
    auto got = reader.read(atoms.of(t));
    if (!got) return std::unexpected(got.error());
    if (!*got) continue;
    // Some owners answer every target with their one content: the type
    // they label it with tells what it really is.
    const detail::Delivery& d = **got;
    if (html && d.type == atoms.html) return transfer::html_from_bytes(d.bytes);
    if (html) continue;
    if (d.type == XCB_ATOM_STRING) return transfer::latin1_to_utf8(d.bytes);
    if (d.type == atoms.utf8_string || d.type == atoms.text)
      return transfer::text_from_bytes(d.bytes);
  }
  return std::unexpected(html ? "the clipboard offers no HTML" : "the clipboard offers no text");
}

}  // namespace x11clip
