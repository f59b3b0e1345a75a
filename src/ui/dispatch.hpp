// The seam between the event loop and the key and mouse tables. The loop
// knows only modes; what a key means in each mode is a handler plugged in
// here, so the tables can grow without touching the loop, and the loop can
// be driven in tests with handlers of the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <term/event.hpp>
#include <tui/rect.hpp>

#include "app/app.hpp"

namespace tabrin::ui {

/// Quit ends the loop with success, without another frame.
enum class KeyOutcome : std::uint8_t { Continue, Quit };

using KeyHandler = std::function<KeyOutcome(app::App&, const term::Key&)>;
using MouseHandler = std::function<void(app::App&, const term::Mouse&, tui::Rect screen)>;

/// One handler per mode family; an empty handler ignores the event.
struct Dispatch {
  KeyHandler normal_visual;  ///< Normal and Visual
  KeyHandler insert;
  KeyHandler prompt;  ///< Command, Shell and Search
  KeyHandler picker;
  KeyHandler patch;
  MouseHandler mouse;
  /// Called once, right after the first frame is drawn and before any event
  /// is read: start-up work that the first frame need not wait for.
  std::function<void(app::App&)> first_frame;
};

}  // namespace tabrin::ui
