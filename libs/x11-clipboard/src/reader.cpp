// Conversions of the CLIPBOARD selection into a fresh window per read, so a
// late answer to an earlier read that timed out can never be taken for the
// current one.
#include "reader.hpp"

#include <poll.h>

#include <algorithm>

namespace x11clip::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds a whole transfer, however steadily a slow owner keeps answering.
constexpr std::chrono::seconds kTransferLimit{10};
// Bounds what one paste may bring in.
constexpr std::size_t kMaxContent = 256u << 20;

// The mask drops the top bit, which the server sets on events sent through SendEvent. Selection
// owners send SelectionNotify that way, so it arrives as 159 (31 + 128) and would not match
// XCB_SELECTION_NOTIFY, 31, unmasked.
bool is_ours(const xcb_generic_event_t* ev, xcb_window_t window, bool selection_notify) {
  const std::uint8_t type = ev->response_type & 0x7F;
  if (selection_notify) {
    if (type != XCB_SELECTION_NOTIFY) return false;
    return reinterpret_cast<const xcb_selection_notify_event_t*>(ev)->requestor == window;
  }
  if (type != XCB_PROPERTY_NOTIFY) return false;
  const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
  // Our own delete-on-read also raises a PropertyNotify, with the state Delete; taking it for a
  // new piece would read a property that is not there yet.
  return p->window == window && p->state == XCB_PROPERTY_NEW_VALUE;
}

}  // namespace

Reader::Reader(Connection conn, Atoms atoms, std::chrono::milliseconds step_timeout)
    : conn_(std::move(conn)), atoms_(atoms), step_timeout_(step_timeout) {}

// A request can fail without breaking the connection, leaving a null reply and no connection
// error; the fallback text covers that case.
std::string Reader::broken() const {
  return conn_.error().value_or("the X11 connection failed");
}

// Hands back the first matching event, which the caller must free. Events that do not match are
// freed and lost, among them late answers addressed to the window of an earlier read.
std::expected<xcb_generic_event_t*, std::string> Reader::wait_for(xcb_window_t window,
                                                                  Clock::time_point deadline,
                                                                  bool selection_notify) {
  xcb_connection_t* c = conn_.get();
  while (true) {
    // The queue is drained before sleeping because xcb may already have read events off the socket
    // while it waited for a reply; `poll` would not wake for those.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if (is_ours(ev, window, selection_notify)) return ev;
      std::free(ev);
    }
    if (conn_.error()) return std::unexpected(broken());
    // Rounded up, so 0.4 ms left sleeps 1 ms; rounded down it would give 0 and report a time-out
    // before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected("the clipboard owner did not answer in time");
    pollfd pfd{conn_.fd(), POLLIN, 0};
    // The result is not needed: data, a time-out and a signal all lead back to the queue and the
    // deadline check.
    poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

// Three outcomes: an error when the transfer fails or nobody owns the selection, an empty optional
// when the owner refuses this target, so that the caller can tell a refusal from a failure, and
// otherwise the bytes with their type.
std::expected<std::optional<Delivery>, std::string> Reader::read(xcb_atom_t target) {
  SigpipeGuard guard;
  xcb_connection_t* c = conn_.get();
  if (conn_.error()) return std::unexpected(broken());
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
  if (!owner) return std::unexpected(broken());
  if (owner->owner == XCB_WINDOW_NONE) return std::unexpected("the clipboard is empty");

  const EventWindow window(conn_);
  xcb_convert_selection(c, window.id(), atoms_.clipboard, target, atoms_.data_property,
                        XCB_CURRENT_TIME);
  // xcb buffers requests; without the flush the conversion could still sit here while we wait for
  // its answer.
  xcb_flush(c);
  // Taken before the first wait, so the time spent on the owner's first answer counts against the
  // whole transfer.
  const Clock::time_point limit = Clock::now() + kTransferLimit;
  auto ev = wait_for(window.id(), Clock::now() + step_timeout_, true);
  if (!ev) return std::unexpected(ev.error());
  const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(*ev)->property;
  std::free(*ev);
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto first = take_property(window.id());
  if (!first) return std::unexpected(first.error());
  // With the type INCR the property held only an announcement, so its bytes are dropped. Reading
  // it has already deleted it, which asks the owner for the first piece.
  if (first->type != atoms_.incr) return std::move(*first);
  auto whole = receive_incr(window.id(), limit);
  if (!whole) return std::unexpected(whole.error());
  return std::move(*whole);
}

std::expected<Delivery, std::string> Reader::take_property(xcb_window_t window) {
  xcb_connection_t* c = conn_.get();
  // Deleting on read also tells an INCR sender to send the next piece.
  const auto cookie = xcb_get_property(c, 1, window, atoms_.data_property,
                                       XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxContent / 4);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  xcb_flush(c);
  if (!reply) return std::unexpected(broken());
  // The length above counts four-byte units: 268435456 bytes become 67108864 units. Bytes beyond
  // that mean the property exceeds the limit, and it is refused instead of cut short.
  if (reply->bytes_after > 0) return std::unexpected("the clipboard content is too large");
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return Delivery{reply->type, std::string(data, static_cast<std::size_t>(std::max(length, 0)))};
}

std::expected<Delivery, std::string> Reader::receive_incr(xcb_window_t window,
                                                          Clock::time_point limit) {
  transfer::IncrReceiver receiver(kMaxContent);
  xcb_atom_t type = XCB_ATOM_NONE;
  while (true) {
    // Each piece renews the step time-out, but never past the overall limit: with a 2 s step and 1
    // s of the limit left, the wait is 1 s.
    const Clock::time_point deadline = std::min(limit, Clock::now() + step_timeout_);
    auto ev = wait_for(window, deadline, false);
    if (!ev) return std::unexpected(ev.error());
    const bool ours =
        reinterpret_cast<xcb_property_notify_event_t*>(*ev)->atom == atoms_.data_property;
    std::free(*ev);
    if (!ours) continue;
    auto piece = take_property(window);
    if (!piece) return piece;
    // The type comes from the first piece, since the announcement's own type was INCR and says
    // nothing about the content.
    if (type == XCB_ATOM_NONE) type = piece->type;
    // The receiver gets the same limit for the sum of the pieces, as `take_property` bounds only
    // one at a time.
    auto ended = receiver.add(piece->bytes);
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return Delivery{type, receiver.take()};
  }
}

}  // namespace x11clip::detail
