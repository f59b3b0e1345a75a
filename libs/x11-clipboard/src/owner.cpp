// The owner thread's event loop. All xcb traffic of the owner connection
// happens on this thread; the caller's thread only changes `OwnerShared` and
// writes to the wake-up descriptor.
#include "owner.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace x11clip::detail {

namespace {

// A requestor that stops taking pieces of an INCR transfer has gone away.
constexpr std::chrono::seconds kIncrIdle{5};
// Taking the selection needs two quick round trips to a live server.
constexpr std::chrono::seconds kAcquireLimit{2};

void change_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                     std::uint8_t format, std::size_t units, const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format,
                      static_cast<std::uint32_t>(units), data);
}

}  // namespace

Owner::Owner(const Connection& conn, const Atoms& atoms, OwnerShared& shared, int wake_fd,
             std::chrono::milliseconds handover_timeout)
    : conn_(conn.get()),
      connection_(conn),
      atoms_(atoms),
      shared_(shared),
      wake_fd_(wake_fd),
      handover_timeout_(handover_timeout),
      window_(conn),
      chunk_(transfer::chunk_limit(xcb_get_setup(conn.get())->maximum_request_length)) {}

void Owner::run() {
  SigpipeGuard guard;
  while (phase_ != Phase::Done) {
    take_commands();
    if (!pump_events()) break;
    expire(Clock::now());
    if (phase_ == Phase::Done) break;
    std::array<pollfd, 2> fds{pollfd{connection_.fd(), POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    poll(fds.data(), fds.size(), poll_timeout_ms(Clock::now()));
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
  }
  finish(connection_.error());
}

// Flushes and handles every event until none is left, so that nothing sits in
// xcb's queue while we sleep on the socket; false once the connection broke.
bool Owner::pump_events() {
  while (true) {
    if (xcb_flush(conn_) <= 0) return false;
    int handled = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
      handle(*ev);
      std::free(ev);
      ++handled;
    }
    if (xcb_connection_has_error(conn_)) return false;
    if (handled == 0) return true;
  }
}

void Owner::handle(const xcb_generic_event_t& ev) {
  switch (ev.response_type & 0x7F) {
    case XCB_SELECTION_REQUEST:
      on_selection_request(reinterpret_cast<const xcb_selection_request_event_t&>(ev));
      break;
    case XCB_SELECTION_CLEAR:
      on_selection_clear(reinterpret_cast<const xcb_selection_clear_event_t&>(ev));
      break;
    case XCB_PROPERTY_NOTIFY: {
      const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
      if (p.window == window_.id() && p.atom == atoms_.time_property && acquiring_)
        finish_acquire(p.time);
      else if (p.state == XCB_PROPERTY_DELETE)
        on_property_delete(p);
      break;
    }
    case XCB_SELECTION_NOTIFY: {
      const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(ev);
      if (phase_ == Phase::HandingOver && n.selection == atoms_.clipboard_manager)
        phase_ = Phase::Done;
      break;
    }
    case 0: {
      // An error: a requestor window that vanished mid-transfer shows up as
      // BadWindow; its transfer then idles out.
      break;
    }
    default:
      break;
  }
}

void Owner::take_commands() {
  std::shared_ptr<const Content> wanted;
  std::uint64_t id = 0;
  bool stop = false;
  {
    std::lock_guard lock(shared_.mutex);
    if (shared_.wanted_id != acquiring_id_ && shared_.wanted_id != shared_.answered_id) {
      wanted = shared_.wanted;
      id = shared_.wanted_id;
    }
    stop = shared_.stop;
  }
  if (wanted) begin_acquire(std::move(wanted), id);
  if (stop && phase_ == Phase::Serving && !acquiring_) begin_handover();
}

// Taking the selection needs a real server time (ICCCM forbids CurrentTime
// here): a zero-length append to our own property reports one.
void Owner::begin_acquire(std::shared_ptr<const Content> content, std::uint64_t id) {
  acquiring_ = std::move(content);
  acquiring_id_ = id;
  acquire_deadline_ = Clock::now() + kAcquireLimit;
  xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_.id(), atoms_.time_property,
                      XCB_ATOM_INTEGER, 32, 0, nullptr);
}

void Owner::finish_acquire(xcb_timestamp_t time) {
  xcb_set_selection_owner(conn_, window_.id(), atoms_.clipboard, time);
  Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      conn_, xcb_get_selection_owner(conn_, atoms_.clipboard), nullptr));
  if (!owner) return;  // the connection broke; `run` reports it
  if (owner->owner != window_.id()) {
    acquiring_.reset();
    answer_caller("another program holds the clipboard");
    return;
  }
  content_ = std::move(acquiring_);
  owned_since_ = time;
  publish_owned();
  answer_caller(std::nullopt);
}

void Owner::answer_caller(std::optional<std::string> error) {
  {
    std::lock_guard lock(shared_.mutex);
    shared_.answered_id = acquiring_id_;
    shared_.answer_error = std::move(error);
  }
  shared_.changed.notify_all();
}

void Owner::publish_owned() {
  std::lock_guard lock(shared_.mutex);
  shared_.owned = content_;
}

void Owner::on_selection_clear(const xcb_selection_clear_event_t& ev) {
  // A clear older than our latest taking belongs to an ownership we replaced.
  if (ev.selection != atoms_.clipboard || ev.time < owned_since_) return;
  content_.reset();
  publish_owned();
}

void Owner::on_selection_request(const xcb_selection_request_event_t& ev) {
  // Obsolete requestors name no property: the target then names it.
  const xcb_atom_t property = ev.property == XCB_ATOM_NONE ? ev.target : ev.property;
  bool ok = false;
  const bool current = ev.time == XCB_CURRENT_TIME || ev.time >= owned_since_;
  if (content_ && ev.selection == atoms_.clipboard && ev.owner == window_.id() && current) {
    ok = ev.target == atoms_.multiple
             ? ev.property != XCB_ATOM_NONE && convert_multiple(ev.requestor, property)
             : convert(ev.requestor, property, ev.target);
  }
  // xcb_send_event copies a full 32-byte event; the struct is shorter.
  union {
    xcb_selection_notify_event_t notify;
    char bytes[32];
  } event{};
  xcb_selection_notify_event_t& notify = event.notify;
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = ev.time;
  notify.requestor = ev.requestor;
  notify.selection = ev.selection;
  notify.target = ev.target;
  notify.property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};
  xcb_send_event(conn_, 0, ev.requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
}

bool Owner::convert(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target) {
  using transfer::Target;
  const std::optional<Target> t = atoms_.target_of(target);
  if (!t || *t == Target::Multiple) return false;
  if (*t == Target::Targets) {
    std::vector<xcb_atom_t> list;
    for (const Target offered : transfer::offered_targets()) list.push_back(atoms_.of(offered));
    change_property(conn_, requestor, property, XCB_ATOM_ATOM, 32, list.size(), list.data());
    return true;
  }
  if (*t == Target::Timestamp) {
    change_property(conn_, requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_since_);
    return true;
  }
  std::optional<transfer::DataReply> reply = transfer::data_for(*t, content_->html, content_->text);
  if (!reply) return false;
  const xcb_atom_t type = atoms_.of(reply->type);
  if (transfer::needs_incr(reply->bytes.size(), chunk_)) {
    start_incr(requestor, property, type, std::move(reply->bytes));
  } else {
    change_property(conn_, requestor, property, type, 8, reply->bytes.size(), reply->bytes.data());
  }
  return true;
}

// MULTIPLE: the requestor's property lists (target, property) pairs; each is
// converted on its own and a refused pair gets None for its property.
bool Owner::convert_multiple(xcb_window_t requestor, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      conn_, xcb_get_property(conn_, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
      nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  std::vector<xcb_atom_t> pairs(atoms, atoms + count - count % 2);
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    if (pairs[i] == atoms_.multiple || pairs[i + 1] == XCB_ATOM_NONE ||
        !convert(requestor, pairs[i + 1], pairs[i]))
      pairs[i + 1] = XCB_ATOM_NONE;
  }
  change_property(conn_, requestor, property, atoms_.atom_pair, 32, pairs.size(), pairs.data());
  return true;
}

// INCR: announce the size, then write one piece each time the requestor
// deletes the property, and finally an empty piece.
void Owner::start_incr(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                       std::string bytes) {
  std::erase_if(transfers_, [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  watch(requestor, true);  // before the announcement, so no deletion is missed
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  change_property(conn_, requestor, property, atoms_.incr, 32, 1, &size);
  transfers_.push_back(
      Transfer{requestor, property, type,
               transfer::IncrSender(std::make_shared<const std::string>(std::move(bytes)), chunk_),
               Clock::now()});
}

void Owner::on_property_delete(const xcb_property_notify_event_t& ev) {
  const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == ev.window && t.property == ev.atom;
  });
  if (it == transfers_.end()) return;
  const std::string_view piece = it->sender.next();
  change_property(conn_, it->requestor, it->property, it->type, 8, piece.size(), piece.data());
  it->last_activity = Clock::now();
  if (!it->sender.finished()) return;
  const xcb_window_t requestor = it->requestor;
  transfers_.erase(it);
  watch(requestor, false);
}

// Property events of a requestor's window are ours only during a transfer;
// stop them once no transfer to that window is left.
void Owner::watch(xcb_window_t requestor, bool on) {
  if (!on && std::any_of(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& t) { return t.requestor == requestor; }))
    return;
  const std::uint32_t mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &mask);
}

// At the end, a clipboard manager (the owner of CLIPBOARD_MANAGER) is asked to
// take a copy of our content (SAVE_TARGETS); we keep serving its requests
// until it answers or the time-out passes.
void Owner::begin_handover() {
  phase_ = Phase::Done;
  if (!content_) return;
  Reply<xcb_get_selection_owner_reply_t> manager(xcb_get_selection_owner_reply(
      conn_, xcb_get_selection_owner(conn_, atoms_.clipboard_manager), nullptr));
  if (!manager || manager->owner == XCB_WINDOW_NONE) return;
  using transfer::Target;
  const std::array<xcb_atom_t, 3> saved{atoms_.of(Target::Html), atoms_.of(Target::Utf8String),
                                        atoms_.of(Target::String)};
  change_property(conn_, window_.id(), atoms_.save_property, XCB_ATOM_ATOM, 32, saved.size(),
                  saved.data());
  xcb_convert_selection(conn_, window_.id(), atoms_.clipboard_manager, atoms_.save_targets,
                        atoms_.save_property, owned_since_);
  phase_ = Phase::HandingOver;
  handover_deadline_ = Clock::now() + handover_timeout_;
}

void Owner::expire(Clock::time_point now) {
  if (acquiring_ && now >= acquire_deadline_) {
    acquiring_.reset();
    answer_caller("the X11 server did not answer in time");
  }
  std::vector<xcb_window_t> idle;
  std::erase_if(transfers_, [&](const Transfer& t) {
    if (now - t.last_activity < kIncrIdle) return false;
    idle.push_back(t.requestor);
    return true;
  });
  for (const xcb_window_t w : idle) watch(w, false);
  if (phase_ == Phase::HandingOver && now >= handover_deadline_) phase_ = Phase::Done;
}

int Owner::poll_timeout_ms(Clock::time_point now) const {
  Clock::time_point next = now + std::chrono::seconds(1);
  if (acquiring_) next = std::min(next, acquire_deadline_);
  if (phase_ == Phase::HandingOver) next = std::min(next, handover_deadline_);
  for (const Transfer& t : transfers_) next = std::min(next, t.last_activity + kIncrIdle);
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::max<std::int64_t>(ms, 0));
}

void Owner::finish(std::optional<std::string> lost) {
  {
    std::lock_guard lock(shared_.mutex);
    shared_.owned.reset();
    shared_.finished = true;
    if (lost) shared_.lost = std::move(lost);
    if (acquiring_) {
      shared_.answered_id = acquiring_id_;
      shared_.answer_error = shared_.lost.value_or("the clipboard was closed");
    }
  }
  shared_.changed.notify_all();
}

}  // namespace x11clip::detail
