// EventReader: the blocking "next event" of an event loop. It polls the
// terminal's input and the signal pipe together, feeds the decoder, and
// resolves a lone ESC once the input has been quiet for a short time.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>

#include "term/decoder.hpp"
#include "term/event.hpp"
#include "term/io_error.hpp"
#include "term/signal_pipe.hpp"

namespace term {

class EventReader {
 public:
  /// Reads `input_fd`; answers Resize with the size of `size_fd` after SIGWINCH
  /// arrives on `signals` (which may be null, and must outlive the reader).
  EventReader(int input_fd, int size_fd, SignalPipe* signals,
              std::chrono::milliseconds esc_delay = std::chrono::milliseconds(25));

  /// Blocks until the next event. SIGTSTP on the pipe is a Suspend event.
  /// Fails on a read or poll error, at the end of input ("end of input"),
  /// and when a signal that ends_program arrives on the pipe
  /// (IoError::from_signal), so the loop can unwind and restore the terminal.
  std::expected<Event, IoError> next();
  /// True when next() has something without waiting: an event decoded,
  /// bytes held for the ESC time-out, or input ready on the descriptor.
  bool input_waiting() const;
  /// The same, waiting up to `wait` for input or a signal to arrive; a
  /// signal counts, so that whatever waits gives way to its event.
  bool input_within(std::chrono::milliseconds wait) const;

  /// For a wait outside next() that watches the input (a command the loop
  /// runs): one read of what the input holds, once it is readable. Its
  /// events stay for next(), after those already waiting and in the order
  /// typed, except the key presses `withheld` selects, which are dropped.
  /// Answers whether one was dropped; fails on a read error and at the end
  /// of input. A sequence cut by the read stays in the decoder for the next.
  std::expected<bool, IoError> take_input(const std::function<bool(const Key&)>& withheld);
  /// Drops the keys already typed: those decoded and waiting, and those the
  /// input holds now. Other events stay for next(), in their order.
  void drop_waiting_keys();
  /// The descriptor it reads, for such a wait to poll.
  int input_fd() const { return input_fd_; }

 private:
  std::expected<void, IoError> wait_and_read();
  std::expected<void, IoError> take_signals();

  int input_fd_;
  int size_fd_;
  SignalPipe* signals_;
  std::chrono::milliseconds esc_delay_;
  Decoder decoder_;
  std::deque<Event> ready_;
  std::vector<Event> scratch_;
  std::string bytes_;
};

}  // namespace term
