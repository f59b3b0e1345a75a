// Reading the CLIPBOARD selection from another owner on the caller's own
// connection: convert, wait for the owner's answer with a time-out, and
// follow an INCR transfer piece by piece when the content is large.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "xcb_link.hpp"

namespace x11clip::detail {

/// What the owner delivered: the type it labelled the bytes with, and the bytes.
struct Delivery {
  xcb_atom_t type;
  std::string bytes;
};

/// The reading side; owns its connection. Not thread-safe: one read at a time.
class Reader {
 public:
  Reader(Connection conn, Atoms atoms, std::chrono::milliseconds step_timeout);

  /// The selection converted to `target`, or none when the owner refuses that
  /// target; an error text when it has no owner, stops answering for longer
  /// than the step time-out, or the connection is lost.
  std::expected<std::optional<Delivery>, std::string> read(xcb_atom_t target);
  const Atoms& atoms() const { return atoms_; }
  const Connection& connection() const { return conn_; }

 private:
  std::expected<xcb_generic_event_t*, std::string> wait_for(
      xcb_window_t window, std::chrono::steady_clock::time_point deadline, bool selection_notify);
  std::expected<Delivery, std::string> take_property(xcb_window_t window);
  std::expected<Delivery, std::string> receive_incr(xcb_window_t window,
                                                    std::chrono::steady_clock::time_point limit);
  std::string broken() const;

  Connection conn_;
  Atoms atoms_;
  std::chrono::milliseconds step_timeout_;
};

}  // namespace x11clip::detail
