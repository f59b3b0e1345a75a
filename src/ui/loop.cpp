// The event loop and the terminal set-up and restore around it: see
// loop.hpp. The console of the controlling terminal lives here too, since
// the loop is its only user.
#include "ui/loop.hpp"

#include <unistd.h>

#include <csignal>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <term/fatal_signals.hpp>
#include <term/modes.hpp>
#include <term/reader.hpp>
#include <term/signal_pipe.hpp>
#include <term/term.hpp>
#include <tui/ansi_backend.hpp>
#include <type_traits>

#include "ui/draw.hpp"

namespace tabrin::ui {
namespace {

/// What the loop knows of the terminal's mouse capture.
struct CaptureState {
  bool on = false;         ///< last switched on, as the loop compares with the setting
  bool may_be_on = false;  ///< an enable was attempted and no disable has succeeded since
};

const KeyHandler& handler_for(const Dispatch& dispatch, const app::Mode& mode) {
  switch (mode.kind) {
    case app::ModeKind::Normal:
    case app::ModeKind::Visual:
      return dispatch.normal_visual;
    case app::ModeKind::Insert:
      return dispatch.insert;
    case app::ModeKind::Command:
    case app::ModeKind::Shell:
    case app::ModeKind::Search:
      return dispatch.prompt;
    case app::ModeKind::Picker:
      return dispatch.picker;
    case app::ModeKind::Patch:
      break;
  }
  return dispatch.patch;
}

IoResult draw_frame(tui::Terminal& terminal, app::App& app) {
  // Nothing is drawn that the workbook no longer holds.
  app.follow_store();
  // The loaded cells are the store's: after a write that moved them (a
  // write-back that had to recalculate) they are loaded again.
  app.refresh_cells_if_moved();
  return terminal.draw([&app](tui::Frame& frame) { draw(frame, app); });
}

/// How long the keyboard rests before the texts the last keys left waiting
/// are written: keys typed in a run then write only the last values, once,
/// instead of every key's values right after its frame.
constexpr std::chrono::milliseconds kRestBeforeWriteBack{400};

/// Writes the computed texts the last keys left waiting: after the frame,
/// so a key is drawn without waiting for the database, once no key came for
/// a moment, and in slices that stop as soon as a key waits, so the key
/// never waits for them. The rows a row or column edit moved go at once
/// after its frame, in the same slices: no later key makes them fewer, and
/// the next edit or save would wait for them. A failure shows in the status;
/// what waits stays waiting and goes with the next try.
IoResult settle(tui::Terminal& terminal, Console& console, app::App& app) {
  const store::Store& store = app.store();
  if (!store.write_back_pending()) return {};
  if (store.move_pending() ? console.input_pending() : console.input_within(kRestBeforeWriteBack)) {
    return {};
  }
  if (app.settle_after_frame([&console] { return console.input_pending(); })) {
    return draw_frame(terminal, app);
  }
  return {};
}

/// How often the editor looks again while another program keeps the
/// workbook from it, so that program's commits show without a key, or
/// while a save waits for its merge into the file.
constexpr std::chrono::milliseconds kWatchWhileWaiting{250};

/// Whether the editor waits for something outside it: the workbook back
/// from another program, or a save's merge a reader or the disk holds up.
bool waiting_outside(const app::App& app) {
  return !app.store().holds_workbook() || app.store().merge_pending();
}

/// While the editor waits outside, redraws each time the keyboard rests
/// that long: the merge is tried again and each frame looks for the other
/// program's commit first. Returns once input waits or nothing is waited
/// for; otherwise the loop sleeps in its read, with no timer at all.
IoResult watch_while_waiting(tui::Terminal& terminal, Console& console, app::App& app) {
  while (waiting_outside(app) && !console.input_within(kWatchWhileWaiting)) {
    app.retry_merge();
    if (auto drawn = draw_frame(terminal, app); !drawn) return drawn;
  }
  return {};
}

/// How long quitting waits for a save's merge, and how often it tries.
constexpr std::chrono::seconds kQuitWaitForMerge{5};
constexpr std::chrono::milliseconds kQuitRetry{100};

/// On the way out while a save waits for its merge: tries it again until it
/// finishes, the wait is over or a key comes, with the status saying what
/// it waits for. What is still unmerged then is said on the terminal once
/// it is restored.
IoResult wait_for_merge(tui::Terminal& terminal, Console& console, app::App& app) {
  const auto deadline = std::chrono::steady_clock::now() + kQuitWaitForMerge;
  while (app.store().merge_pending() && std::chrono::steady_clock::now() < deadline) {
    app.show_quit_wait();
    if (auto drawn = terminal.draw([&app](tui::Frame& frame) { draw(frame, app); }); !drawn) {
      return drawn;
    }
    if (console.input_within(kQuitRetry)) break;
    app.retry_merge();
  }
  return {};
}

/// What follows an event: a redraw, the capture check and a redraw, a stop
/// of the process, or the end.
enum class Next : std::uint8_t { Redraw, CheckCapture, Suspend, Quit };

/// After a handler threw (`what`, none for memory): the status says so and the loaded sheet is read
/// again, so the screen shows what the workbook holds, whatever step the
/// handler was at. Nothing is saved or rolled back.
void recover(app::App& app, std::optional<std::string_view> what) noexcept {
  try {
    if (what) {
      app.set_error(*what);
    } else {
      app.report_out_of_memory();
    }
    app.refresh_cells();
    app.refresh_columns();
  } catch (...) {
    // Out of memory even for this: the status and the screen stay as they were.
  }
}

/// Runs one event's handler. An exception from it (an allocation too large,
/// a library's failure) ends only that event's handling, never the editor.
KeyOutcome contained(app::App& app, const std::function<KeyOutcome()>& handle) {
  try {
    return handle();
  } catch (const std::bad_alloc&) {
    // A library's own text for it says nothing to a user.
    recover(app, std::nullopt);
  } catch (const std::exception& e) {
    recover(app, e.what());
  } catch (...) {
    recover(app, "unexpected failure");
  }
  return KeyOutcome::Continue;
}

std::expected<Next, term::IoError> handle_event(const term::Event& event, Console& console,
                                                app::App& app, const Dispatch& dispatch) {
  app.refresh_cells_if_moved();
  if (std::holds_alternative<term::Suspend>(event)) return Next::Suspend;
  if (const auto* key = std::get_if<term::Key>(&event)) {
    if (key->kind != term::KeyKind::Press) return Next::Redraw;
    const KeyHandler& handler = handler_for(dispatch, app.mode());
    if (handler && contained(app, [&] { return handler(app, *key); }) == KeyOutcome::Quit) {
      return Next::Quit;
    }
    return Next::CheckCapture;
  }
  if (const auto* mouse = std::get_if<term::Mouse>(&event)) {
    auto size = console.size();
    if (!size) return std::unexpected(size.error());
    if (dispatch.mouse) {
      (void)contained(app, [&] {
        dispatch.mouse(app, *mouse, tui::Rect{0, 0, size->cols, size->rows});
        return KeyOutcome::Continue;
      });
    }
  }
  // Focus changes, resizes and pasted text (discarded) only redraw.
  return Next::CheckCapture;
}

IoResult follow_mouse_setting(Console& console, const app::App& app, CaptureState& capture) {
  if (app.mouse_enabled() == capture.on) return {};
  if (app.mouse_enabled()) capture.may_be_on = true;
  if (auto switched = console.set_mouse_capture(app.mouse_enabled()); !switched) return switched;
  capture.on = app.mouse_enabled();
  if (!capture.on) capture.may_be_on = false;
  return {};
}

/// Keeps the first failure: the loop's own error outranks every restore step's.
void keep_first(IoResult& first, IoResult step) {
  if (first && !step) first = std::move(step);
}

// Every step is tried whatever failed before it, so one failing write never
// leaves the terminal raw or on the alternate screen.
IoResult restore(Console& console, const app::App& app, CaptureState& capture, IoResult result) {
  keep_first(result, console.disable_raw_mode());
  // A failure here is not reported: the screen is about to be left anyway.
  if (app.mouse_enabled() || capture.may_be_on) {
    if (console.set_mouse_capture(false)) capture.may_be_on = false;
  }
  capture.on = false;
  keep_first(result, console.set_paste_and_key_modes(false));
  keep_first(result, console.leave_alternate_screen());
  keep_first(result, console.show_cursor());
  return result;
}

/// The alternate screen and its input modes, stopping at the first failure;
/// `modes_tried` tells whether the input modes were written.
IoResult enter_screen(Console& console, bool& modes_tried) {
  modes_tried = false;
  if (auto entered = console.enter_alternate_screen(); !entered) return entered;
  modes_tried = true;
  return console.set_paste_and_key_modes(true);
}

/// Enters the alternate screen with its input modes and builds the terminal
/// over the console; on failure undoes what it did and leaves raw mode.
std::expected<tui::Terminal, term::IoError> set_up(Console& console) {
  if (auto raw = console.enable_raw_mode(); !raw) return std::unexpected(raw.error());
  bool modes_tried = false;
  IoResult entered = enter_screen(console, modes_tried);
  if (entered) {
    auto terminal = tui::Terminal::full_screen(console.backend());
    if (terminal) return std::move(*terminal);
    entered = std::unexpected(terminal.error());
  }
  if (modes_tried) (void)console.set_paste_and_key_modes(false);
  // Left even when entering failed: a failed write may have reached the terminal.
  (void)console.leave_alternate_screen();
  (void)console.disable_raw_mode();
  return std::unexpected(entered.error());
}

/// Hands the terminal back as on the way out, stops until the process is
/// continued, and takes the terminal again as on start-up. A failing restore
/// step does not keep the process from stopping; a failure to set up again
/// is answered (the caller's restore then undoes what was done). Mouse
/// capture comes back with the capture check after this event, and the next
/// frame is drawn whole, over whatever the shell left on the screen.
IoResult suspend(tui::Terminal& terminal, Console& console, const app::App& app,
                 CaptureState& capture) {
  (void)restore(console, app, capture, {});
  if (auto stopped = console.stop_process(); !stopped) return stopped;
  if (auto raw = console.enable_raw_mode(); !raw) return raw;
  bool modes_tried = false;
  if (auto entered = enter_screen(console, modes_tried); !entered) return entered;
  terminal.invalidate();
  return {};
}

IoResult loop(tui::Terminal& terminal, Console& console, app::App& app, const Dispatch& dispatch,
              CaptureState& capture) {
  if (auto drawn = draw_frame(terminal, app); !drawn) return drawn;
  if (dispatch.first_frame) dispatch.first_frame(app);
  for (;;) {
    if (auto settled = settle(terminal, console, app); !settled) return settled;
    if (auto watched = watch_while_waiting(terminal, console, app); !watched) return watched;
    auto event = console.next_event();
    if (!event) return std::unexpected(event.error());
    auto next = handle_event(*event, console, app, dispatch);
    if (!next) return std::unexpected(next.error());
    if (*next == Next::Quit) return wait_for_merge(terminal, console, app);
    // Keys typed ahead of a refused write were meant for normal mode: none
    // goes into the edit that stayed open before the user has seen it.
    if (app.take_refused_edit()) console.drop_waiting_keys();
    if (*next == Next::Suspend) {
      if (auto resumed = suspend(terminal, console, app, capture); !resumed) return resumed;
    }
    if (*next == Next::CheckCapture || *next == Next::Suspend) {
      if (auto followed = follow_mouse_setting(console, app, capture); !followed) return followed;
    }
    if (auto drawn = draw_frame(terminal, app); !drawn) return drawn;
  }
}

/// The loop, leaving nothing waiting for the database on any way out.
IoResult loop_settled(tui::Terminal& terminal, Console& console, app::App& app,
                      const Dispatch& dispatch, CaptureState& capture) {
  IoResult result = loop(terminal, console, app, dispatch, capture);
  // Everything is written; a failure is told only when nothing failed before.
  const app::Status before = app.status();
  if (app.settle_after_frame() && !result) app.set_status(before);
  return result;
}

/// The controlling terminal: standard input for keys, standard output for
/// everything written.
class StdioConsole final : public Console {
 public:
  explicit StdioConsole(term::SignalPipe signals)
      : signals_(std::move(signals)),
        backend_(STDOUT_FILENO),
        reader_(STDIN_FILENO, STDOUT_FILENO, &signals_) {}
  StdioConsole(const StdioConsole&) = delete;
  StdioConsole& operator=(const StdioConsole&) = delete;

  // Reached only when restore did not run (it leaves nothing to undo):
  // raw mode is put back by its guard, the screen here.
  ~StdioConsole() override {
    if (on_alternate_screen_) (void)leave_alternate_screen();
  }

  // A crash while the terminal is raw puts it back as restore does; the
  // bytes are made here, since the handler may make nothing. Should the
  // handlers not go in, the editor runs as it would without them.
  IoResult enable_raw_mode() override {
    auto raw = term::RawMode::enable(STDIN_FILENO);
    if (!raw) return std::unexpected(raw.error());
    raw_.emplace(std::move(*raw));
    auto guard = term::FatalSignalRestore::install(STDOUT_FILENO, restore_bytes(), STDIN_FILENO,
                                                   raw_->saved());
    if (guard) crash_guard_.emplace(std::move(*guard));
    return {};
  }
  IoResult disable_raw_mode() override {
    if (!raw_) return {};
    crash_guard_.reset();
    auto done = raw_->disable();
    raw_.reset();
    return done;
  }
  IoResult enter_alternate_screen() override {
    on_alternate_screen_ = true;
    return write(term::enter_alternate_screen());
  }
  IoResult leave_alternate_screen() override {
    on_alternate_screen_ = false;
    return write(term::leave_alternate_screen());
  }
  IoResult set_paste_and_key_modes(bool on) override {
    if (on) {
      return write(std::string(term::enable_bracketed_paste()) +
                   std::string(term::push_keyboard_disambiguation()));
    }
    return write(std::string(term::pop_keyboard_flags()) +
                 std::string(term::disable_bracketed_paste()));
  }
  IoResult set_mouse_capture(bool on) override {
    return write(on ? term::enable_mouse_capture() : term::disable_mouse_capture());
  }
  IoResult show_cursor() override { return write(term::show_cursor()); }

  tui::Backend& backend() override { return backend_; }
  std::expected<term::Event, term::IoError> next_event() override { return reader_.next(); }
  bool input_pending() override { return reader_.input_waiting(); }
  bool input_within(std::chrono::milliseconds wait) override { return reader_.input_within(wait); }
  void drop_waiting_keys() override { reader_.drop_waiting_keys(); }
  std::expected<term::Size, term::IoError> size() override {
    return term::terminal_size(STDOUT_FILENO);
  }
  term::SignalPipe* signals() override { return &signals_; }
  term::EventReader* event_reader() override { return &reader_; }
  IoResult stop_process() override { return signals_.raise_default(SIGTSTP); }

 private:
  static IoResult write(std::string_view bytes) { return term::write_all(STDOUT_FILENO, bytes); }

  /// What the way out writes after leaving raw mode, in its order.
  static std::string restore_bytes() {
    std::string bytes(term::disable_mouse_capture());
    bytes += term::pop_keyboard_flags();
    bytes += term::disable_bracketed_paste();
    bytes += term::leave_alternate_screen();
    bytes += term::show_cursor();
    return bytes;
  }

  term::SignalPipe signals_;
  tui::AnsiBackend backend_;
  term::EventReader reader_;
  std::optional<term::RawMode> raw_;
  std::optional<term::FatalSignalRestore> crash_guard_;
  bool on_alternate_screen_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Console>, term::IoError> open_stdio_console() {
  auto signals = term::SignalPipe::open({SIGWINCH, SIGTSTP, SIGTERM, SIGHUP, SIGINT});
  if (!signals) return std::unexpected(signals.error());
  return std::make_unique<StdioConsole>(std::move(*signals));
}

IoResult run_loop(tui::Terminal& terminal, Console& console, app::App& app,
                  const Dispatch& dispatch) {
  CaptureState capture;
  return loop_settled(terminal, console, app, dispatch, capture);
}

IoResult run_loop(tui::Terminal& terminal, app::App& app, const Dispatch& dispatch) {
  auto console = open_stdio_console();
  if (!console) return std::unexpected(console.error());
  return run_loop(terminal, **console, app, dispatch);
}

IoResult run_terminal(Console& console, app::App& app, const Dispatch& dispatch) {
  auto terminal = set_up(console);
  if (!terminal) return std::unexpected(terminal.error());
  CaptureState capture;
  IoResult result;
  try {
    result = loop_settled(*terminal, console, app, dispatch, capture);
  } catch (...) {
    (void)restore(console, app, capture, {});
    throw;
  }
  result = restore(console, app, capture, std::move(result));
  // A save the file alone lacks is never left unsaid.
  if (const std::optional<std::string> note = app.unmerged_note()) {
    (void)term::write_all(STDERR_FILENO, *note + "\n");
  }
  return result;
}

IoResult run_terminal(app::App& app, const Dispatch& dispatch) {
  auto console = open_stdio_console();
  if (!console) return std::unexpected(console.error());
  return run_terminal(**console, app, dispatch);
}

}  // namespace tabrin::ui
