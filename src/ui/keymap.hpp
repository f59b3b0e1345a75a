// The key maps as data: each mode is one table of bindings, a key pattern
// with the name of the action it runs and what becomes of a pending count.
// The dispatchers (keys_*.cpp) only choose which part of a table a key is
// looked up in, by what is pending; the tables say what the keys mean, and
// the README's key lists are checked against them.
//
// A new key is one row in its mode's table (its stage, pattern, action
// name, count rule and the function that calls the App operation), the App
// operation itself in src/app when it is a new one, and its line in the
// README's key table; a motion key also names its Motion, so the operators
// take it too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tui/event.hpp>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "ui/dispatch.hpp"

namespace tabrin::inline ui {

/// What a binding does with a pending count.
enum class CountRule : std::uint8_t {
  Repeats,  ///< n: the count, or 1 without one, is used and cleared
  Taken,    ///< read as typed (present or absent) and cleared
  Kept,     ///< stays pending for the next key
  Cleared,  ///< cleared unused
};

/// When a binding of normal or visual mode is looked at; the steps are
/// tried in this order, and the first that takes the key ends the dispatch.
/// Only Own and General pass a key they do not bind on (General clears the
/// count then); a prefix's stage takes every key.
enum class Stage : std::uint8_t {
  Escape,   ///< before anything pending
  Format,   ///< the key after f
  Early,    ///< before the mode's own keys
  Own,      ///< the mode's own keys, before a waiting prefix
  CtrlW,    ///< the key after Ctrl-w
  G,        ///< the key after g
  Z,        ///< the key after z
  General,  ///< motions and commands, when nothing waits
  // The modes without counts or prefixes.
  List,      ///< insert mode while the completion list shows, first
  Point,     ///< insert mode: arrows, which keep the pointed reference
  Edit,      ///< insert mode and the prompts, the picker and the patch view
  Hex,       ///< the colour picker while a hex colour is typed
  Swatches,  ///< the colour picker while the swatches show
};

enum class CtrlRule : std::uint8_t { Without, With, Any };
enum class ShiftRule : std::uint8_t { Any, Without, With };

/// Which key presses a binding takes: a character (`ch` 0: any character)
/// or a named key (a function key by its number), with the Control and
/// Shift states it requires. Alt is never looked at.
struct KeyMatch {
  term::KeyCode code = term::KeyCode::Char;
  char32_t ch = 0;
  std::uint8_t fn = 0;
  CtrlRule ctrl = CtrlRule::Without;
  ShiftRule shift = ShiftRule::Any;

  bool matches(const term::Key& key) const;
};

/// What an action is handed: the count as its rule leaves it and, at the
/// prompts, how a `!` command is ended early and where the answer goes.
struct KeyArgs {
  const term::Key& key;
  std::uint32_t n = 1;                 ///< Repeats: the count, at least 1
  std::optional<std::uint32_t> count;  ///< Taken: the count as typed
  const shell::Cancel* interrupt = nullptr;
  KeyOutcome* outcome = nullptr;  ///< set to Quit by a line that quits
};

using Action = void (*)(App&, const KeyArgs&);
using Guard = bool (*)(const App&);

struct Binding {
  /// The key as the README writes it ("h", "Ctrl-d", "Shift-Left", "gg",
  /// "Ctrl-w <"); several bindings may share a name.
  std::string_view keys;
  KeyMatch match;
  Stage stage;
  /// The action's name: what the key does, for reading and for the tests.
  std::string_view action;
  CountRule count;
  Action run;
  /// The motion this key names for a waiting operator, if it is one.
  std::optional<Motion> operator_motion = std::nullopt;
  /// When set, the binding steps aside unless it holds.
  Guard when = nullptr;
};

/// The tables of the modes. Normal and visual mode share every stage but
/// Own; the prompts share one table.
std::span<const Binding> normal_bindings();
std::span<const Binding> visual_bindings();
std::span<const Binding> insert_bindings();
std::span<const Binding> prompt_bindings();
std::span<const Binding> picker_bindings();
std::span<const Binding> patch_bindings();

/// The first binding of `stage` in `table` that takes the key and whose
/// guard holds; null when none does.
const Binding* find_binding(std::span<const Binding> table, Stage stage, const App& app,
                            const term::Key& key);

/// Runs a binding with the count as its rule says; the count of a Cleared
/// or a Kept binding is looked at only by the action itself.
void run_binding(App& app, const Binding& binding, const term::Key& key);

/// The motion a key names for a waiting operator: a motion key of the
/// General stage (h l 0 ^ $ w b e k j G H M L, Ctrl-d/u/f/b); none for any
/// other key.
std::optional<Motion> operator_motion_for(const term::Key& key);

}  // namespace tabrin::inline ui
