// EventReader: poll, read, decode, and the ESC time-out.
#include "term/reader.hpp"

#include <poll.h>

#include <cerrno>
#include <csignal>

#include "term/term.hpp"

namespace term {

EventReader::EventReader(int input_fd, int size_fd, SignalPipe* signals,
                         std::chrono::milliseconds esc_delay)
    : input_fd_(input_fd), size_fd_(size_fd), signals_(signals), esc_delay_(esc_delay) {}

std::expected<Event, IoError> EventReader::next() {
  while (ready_.empty()) {
    if (auto waited = wait_and_read(); !waited) return std::unexpected(waited.error());
  }
  Event event = std::move(ready_.front());
  ready_.pop_front();
  return event;
}

bool EventReader::input_waiting() const {
  if (!ready_.empty() || decoder_.has_pending()) return true;
  pollfd fd{input_fd_, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

bool EventReader::input_within(std::chrono::milliseconds wait) const {
  if (input_waiting()) return true;
  if (signals_ && signals_->holds_taken()) return true;
  pollfd fds[2] = {{input_fd_, POLLIN, 0}, {signals_ ? signals_->fd() : -1, POLLIN, 0}};
  // An interrupted wait ends it early, which only starts the waiting work sooner.
  return poll(fds, signals_ ? 2 : 1, static_cast<int>(wait.count())) > 0;
}

void EventReader::drop_waiting_keys() {
  std::erase_if(ready_, [](const Event& e) { return std::holds_alternative<Key>(e); });
  // What the terminal already sent was typed too; a bounded number of reads,
  // so input that keeps coming cannot hold the caller. A read error or the
  // end of input is met again by next().
  for (int reads = 0; reads < 64; ++reads) {
    pollfd fd{input_fd_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return;
    if (!take_input([](const Key&) { return true; })) return;
  }
}

std::expected<bool, IoError> EventReader::take_input(
    const std::function<bool(const Key&)>& withheld) {
  bytes_.clear();
  auto got = read_some(input_fd_, bytes_);
  if (!got) return std::unexpected(got.error());
  if (*got == 0)
    return std::unexpected(IoError{"end of input", std::make_error_code(std::errc::io_error)});
  scratch_.clear();
  decoder_.feed(bytes_, scratch_);
  bool dropped = false;
  for (Event& e : scratch_) {
    const Key* key = std::get_if<Key>(&e);
    if (key != nullptr && withheld(*key)) {
      dropped = true;
      continue;
    }
    ready_.push_back(std::move(e));
  }
  return dropped;
}

// One wait: signals first (a resize or termination outranks input), then input,
// or, when the input stayed quiet past the ESC delay, what the decoder holds.
std::expected<void, IoError> EventReader::wait_and_read() {
  // Signals already taken off the pipe (by a wait elsewhere) wake no poll.
  if (signals_ && signals_->holds_taken()) return take_signals();
  pollfd fds[2] = {{input_fd_, POLLIN, 0}, {signals_ ? signals_->fd() : -1, POLLIN, 0}};
  const int timeout = decoder_.has_pending() ? static_cast<int>(esc_delay_.count()) : -1;
  const int n = poll(fds, signals_ ? 2 : 1, timeout);
  if (n < 0) {
    if (errno == EINTR) return {};
    return std::unexpected(IoError::from_errno("poll"));
  }
  scratch_.clear();
  if (n == 0) {
    decoder_.flush_pending(scratch_);
  } else {
    if (signals_ && (fds[1].revents & POLLIN)) {
      if (auto taken = take_signals(); !taken) return taken;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      bytes_.clear();
      auto got = read_some(input_fd_, bytes_);
      if (!got) return std::unexpected(got.error());
      if (*got == 0)
        return std::unexpected(IoError{"end of input", std::make_error_code(std::errc::io_error)});
      decoder_.feed(bytes_, scratch_);
    }
  }
  for (Event& e : scratch_) ready_.push_back(std::move(e));
  return {};
}

std::expected<void, IoError> EventReader::take_signals() {
  for (const int sig : signals_->drain()) {
    if (ends_program(sig)) return std::unexpected(IoError::from_signal(sig));
    if (sig == SIGTSTP) {
      ready_.emplace_back(std::in_place_type<Suspend>);
      continue;
    }
    auto size = terminal_size(size_fd_);
    if (!size) return std::unexpected(size.error());
    ready_.emplace_back(std::in_place_type<Resize>, size->cols, size->rows);
  }
  return {};
}

}  // namespace term
