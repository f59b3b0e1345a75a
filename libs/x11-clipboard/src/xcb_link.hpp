// Thin RAII over the xcb pieces both sides of the clipboard use: a
// connection with its root window, replies freed by scope, the atoms of the
// selection protocol, and a guard that keeps a write to a dead server from
// raising SIGPIPE (whose default action would end the process).
#pragma once

#include <signal.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "x11_clipboard/transfer.hpp"

namespace x11clip::detail {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

/// The text for a connection's error state (xcb_connection_has_error).
std::string connection_error_text(int code);

/// One xcb connection, disconnected on destruction.
class Connection {
 public:
  /// Connects to `display` (empty: $DISPLAY); an error text without a display
  /// or when the connection fails.
  static std::expected<Connection, std::string> open(const std::string& display);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  int fd() const { return xcb_get_file_descriptor(conn_); }
  /// The error text when the connection is broken.
  std::optional<std::string> error() const;

 private:
  Connection(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {}
  xcb_connection_t* conn_;
  xcb_window_t root_;
};

/// The atoms the selection protocol needs, interned once per connection.
struct Atoms {
  xcb_atom_t clipboard, clipboard_manager, save_targets, incr, atom_pair;
  xcb_atom_t targets, multiple, timestamp, html, utf8_string, text_plain, text;
  xcb_atom_t data_property;  // where conversions for us are delivered
  xcb_atom_t time_property;  // appended to, to learn the server time
  xcb_atom_t save_property;  // the targets a clipboard manager should save

  static std::expected<Atoms, std::string> intern(xcb_connection_t* conn);
  xcb_atom_t of(transfer::Target target) const;
  std::optional<transfer::Target> target_of(xcb_atom_t atom) const;
};

/// Blocks SIGPIPE on this thread while alive; a SIGPIPE raised meanwhile is
/// consumed, so a write to a closed socket only fails with EPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_;
};

/// A window on `conn` that only receives property changes, destroyed by scope.
class EventWindow {
 public:
  explicit EventWindow(const Connection& conn);
  ~EventWindow();
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;
  xcb_window_t id() const { return id_; }

 private:
  xcb_connection_t* conn_;
  xcb_window_t id_;
};

}  // namespace x11clip::detail
