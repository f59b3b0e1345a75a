// The key handlers of every mode: each looks the key press up in its mode's
// table (ui/keymap.hpp) and runs the App operation it names, or leaves a
// pending state (count, prefix, operator, mark) that gives the next key its
// meaning. The event loop hands each key press here through the Dispatch of
// its mode family; the handlers touch only the App, so tests drive them with
// key sequences over an in-memory workbook.
#pragma once

#include <string_view>
#include <term/event.hpp>
#include <term/reader.hpp>
#include <term/signal_pipe.hpp>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "ui/dispatch.hpp"

namespace tabrin::ui {

/// The four key handlers filled (the mouse handler stays empty). A `!`
/// command run from the shell prompt can be ended with Ctrl-C typed on the
/// input of `reader` (the loop's; null for none), which keeps every other
/// key typed meanwhile for the loop, and ends at once when a termination
/// signal arrives on `signals` (may be null), which is left there for the
/// event loop to end the editor with.
Dispatch key_dispatch(term::EventReader* reader = nullptr, term::SignalPipe* signals = nullptr);

/// Normal and visual mode: the y/n question, then the stages of the mode's
/// table in their order (ui/keymap.hpp), pending states and counts between.
KeyOutcome normal_visual_key(app::App& app, const term::Key& key);

/// Insert mode: the completion list, pointing arrows, editing keys and the
/// keys that confirm or cancel the edit.
KeyOutcome insert_key(app::App& app, const term::Key& key);

/// The `:`, `!`, `/` and `?` prompts; Enter runs the line. `interrupt` is
/// how a running `!` command is cancelled.
KeyOutcome prompt_key(app::App& app, const term::Key& key,
                      const app::shell::Cancel& interrupt = {});

/// The colour picker: swatch moves, hex input, apply and close.
KeyOutcome picker_key(app::App& app, const term::Key& key);

/// The patch view: scrolling and closing.
KeyOutcome patch_key(app::App& app, const term::Key& key);

/// A cancellation that reads the input of `reader` (null: none) while a
/// command runs and answers true once a Ctrl-C arrives there (in any
/// encoding the terminal uses), or when the input has ended; every other
/// key read meanwhile stays for the reader's next().
app::shell::Cancel ctrl_c_cancel(term::EventReader* reader);

/// ctrl_c_cancel(reader) that also answers true once a signal other than
/// SIGWINCH is pending on `signals` (null: none), without taking it.
app::shell::Cancel shell_cancel(term::EventReader* reader, term::SignalPipe* signals);

}  // namespace tabrin::ui
