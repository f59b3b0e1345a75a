// The owner side of the CLIPBOARD selection: one thread, for the whole life
// of the handle, that takes the selection when the caller publishes, answers
// other programs' requests (incrementally for large contents), and at the end
// hands the content to a clipboard manager. The caller talks to it only
// through `OwnerShared` and a wake-up descriptor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "xcb_link.hpp"

namespace x11clip::detail {

/// One published content.
struct Content {
  std::string html;
  std::string text;
};

/// What the caller's thread and the owner thread share; every field under `mutex`.
struct OwnerShared {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<const Content> wanted;  // the latest content the caller published
  std::uint64_t wanted_id = 0;
  std::uint64_t answered_id = 0;  // the last `wanted_id` the owner answered
  std::optional<std::string> answer_error;
  std::shared_ptr<const Content> owned;  // set while we own the selection
  bool stop = false;
  bool finished = false;
  std::optional<std::string> lost;  // why the owner thread ended early
};

/// The owner thread's state; `run` is the thread's body.
class Owner {
 public:
  Owner(const Connection& conn, const Atoms& atoms, OwnerShared& shared, int wake_fd,
        std::chrono::milliseconds handover_timeout);
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    transfer::IncrSender sender;
    Clock::time_point last_activity;
  };
  enum class Phase { Serving, HandingOver, Done };

  bool pump_events();
  void handle(const xcb_generic_event_t& ev);
  void take_commands();
  void begin_acquire(std::shared_ptr<const Content> content, std::uint64_t id);
  void finish_acquire(xcb_timestamp_t time);
  void answer_caller(std::optional<std::string> error);
  void on_selection_clear(const xcb_selection_clear_event_t& ev);
  void on_selection_request(const xcb_selection_request_event_t& ev);
  bool convert(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target);
  bool convert_multiple(xcb_window_t requestor, xcb_atom_t property);
  void start_incr(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::string bytes);
  void on_property_delete(const xcb_property_notify_event_t& ev);
  void watch(xcb_window_t requestor, bool on);
  void begin_handover();
  void expire(Clock::time_point now);
  int poll_timeout_ms(Clock::time_point now) const;
  void publish_owned();
  void finish(std::optional<std::string> lost);

  xcb_connection_t* conn_;
  const Connection& connection_;
  Atoms atoms_;
  OwnerShared& shared_;
  int wake_fd_;
  std::chrono::milliseconds handover_timeout_;
  EventWindow window_;
  std::size_t chunk_;

  Phase phase_ = Phase::Serving;
  std::shared_ptr<const Content> content_;  // what we serve; null when not owner
  xcb_timestamp_t owned_since_ = 0;
  std::shared_ptr<const Content> acquiring_;
  std::uint64_t acquiring_id_ = 0;
  Clock::time_point acquire_deadline_;
  Clock::time_point handover_deadline_;
  std::vector<Transfer> transfers_;
};

}  // namespace x11clip::detail
