// The editor's only loop and the terminal set-up around it. run_loop draws
// a frame from App, blocks on the next terminal event, hands a key press to
// the handler of the current mode or a mouse event to the mouse handler,
// follows the mouse setting with the terminal's mouse capture, and draws
// again. run_terminal switches the terminal into the editor's state, runs
// the loop and puts the terminal back on every way out: quitting, an I/O
// error, a failed draw, a termination signal or an exception. A stop
// signal (SIGTSTP) hands the terminal back for as long as the editor is
// stopped, and takes it again as on start-up when the editor is continued.
//
// The terminal is reached through Console, so tests drive the loop with a
// scripted event source over the in-memory backend, and check the set-up and
// restore order with a console that fails chosen steps.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <tui/backend.hpp>
#include <term/event.hpp>
#include <term/io_error.hpp>
#include <term/reader.hpp>
#include <term/signal_pipe.hpp>
#include <tui/terminal.hpp>

#include "app/app.hpp"
#include "ui/dispatch.hpp"

namespace tabrin::ui {

using IoResult = std::expected<void, term::IoError>;

/// The terminal as the loop and its set-up see it. Each switch writes its
/// escape sequences and flushes.
class Console {
 public:
  virtual ~Console() = default;

  virtual IoResult enable_raw_mode() = 0;
  virtual IoResult disable_raw_mode() = 0;
  virtual IoResult enter_alternate_screen() = 0;
  virtual IoResult leave_alternate_screen() = 0;
  /// Bracketed paste, so pasted text arrives as one event and never as keys,
  /// and the keyboard protocol level that reports Ctrl with punctuation.
  virtual IoResult set_paste_and_key_modes(bool on) = 0;
  virtual IoResult set_mouse_capture(bool on) = 0;
  virtual IoResult show_cursor() = 0;

  /// Where frames go; the full-screen terminal is built over it.
  virtual tui::Backend& backend() = 0;
  /// Blocks until the next event; fails on a read error, at the end of
  /// input and on a termination signal.
  virtual std::expected<term::Event, term::IoError> next_event() = 0;
  virtual std::expected<term::Size, term::IoError> size() = 0;
  /// True when another event is already waiting, so the loop puts off the
  /// store's write-back until a burst of keys is over; false by default.
  virtual bool input_pending() { return false; }
  /// True when an event arrives within `wait`: the loop lets the keyboard
  /// rest that long before its write-back. False by default, at once.
  virtual bool input_within(std::chrono::milliseconds /*wait*/) { return false; }
  /// Drops the key presses already typed (waiting, or on their way from the
  /// terminal); nothing by default.
  virtual void drop_waiting_keys() {}
  /// The pipe of the signals next_event answers, for a wait outside the loop
  /// to watch; none by default.
  virtual term::SignalPipe* signals() { return nullptr; }
  /// The reader next_event answers from, for a wait outside the loop to
  /// watch the input through, so that what is typed meanwhile reaches the
  /// loop; none by default.
  virtual term::EventReader* event_reader() { return nullptr; }
  /// Stops the process as SIGTSTP's default action does and returns once it
  /// is continued; does nothing by default.
  virtual IoResult stop_process() { return {}; }
};

/// The console of the controlling terminal: raw mode on standard input,
/// escape sequences and frames to standard output, and SIGWINCH, SIGTSTP,
/// SIGTERM, SIGHUP and SIGINT taken through a self-pipe (the last three end
/// the loop with an error, so the terminal is restored). Fails when the
/// signal pipe cannot be made.
std::expected<std::unique_ptr<Console>, term::IoError> open_stdio_console();

/// Draws, reads and dispatches until a handler answers Quit (success) or a
/// terminal operation fails (that error). Mouse capture starts off and
/// follows `app.mouse_enabled()` after every dispatched event. A Suspend
/// event restores the console as on the way out, stops the process, then
/// sets the console up again and draws the whole screen anew; only a failure
/// to set it up again ends the loop. A handler that
/// throws ends only its own event: the status shows "Error: {}" with the
/// exception's text, the sheet is reloaded from the store and the loop goes on.
IoResult run_loop(tui::Terminal& terminal, Console& console, app::App& app,
                  const Dispatch& dispatch);

/// run_loop over the controlling terminal, which must already be set up.
IoResult run_loop(tui::Terminal& terminal, app::App& app, const Dispatch& dispatch);

/// Sets up `console`, runs the loop and restores the console. Every restore
/// step is tried even when one fails; the loop's error is answered first,
/// then the first failing restore step. An exception from the loop itself
/// (outside a handler) restores the console and is passed on.
IoResult run_terminal(Console& console, app::App& app, const Dispatch& dispatch);

/// run_terminal over the controlling terminal.
IoResult run_terminal(app::App& app, const Dispatch& dispatch);

}  // namespace tabrin::ui
