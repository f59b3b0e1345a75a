// How the editor's tests reach the App. The helpers below drive it through
// its public operations, as the keys and the callers do; AppTestAccess holds
// the few arrangements nothing else reaches: pop-up contents the function
// table never produces, patch-view lines no patch renders, and a search
// pattern no prompt leaves.
#pragma once

#include <gtest/gtest.h>

#include <cassert>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <text/utf8.hpp>

#include "app/app.hpp"
#include "app/cursor_moves.hpp"
#include "app/patch_commands.hpp"

namespace tabrin::app {

struct AppTestAccess {
  /// A completion list of the test's own, as if the function table had
  /// offered it (it never offers names, nor an unnavigated selection past
  /// the first item).
  static void show_completions(App& app, AutocompleteState list) {
    app.edit_.show_completions(std::move(list));
  }
  /// Parameter help of the test's own, whatever function is being typed.
  static void show_signature(App& app, korel_core::SignatureHelp help) {
    app.edit_.show_signature(std::move(help));
  }
  /// A search for `pattern` as it is, untrimmed, exact or ignoring case: the
  /// prompt trims its line and ignores case, and only * searches exactly,
  /// for a cell's whole text.
  static void search_for(App& app, std::string pattern, bool ignore_case) {
    app.search_pattern_ = std::move(pattern);
    app.search_ignore_case_ = ignore_case;
  }
  /// Lines of the test's own in the patch view, whatever the mode.
  static void show_patch_lines(App& app, PatchShowState lines) {
    app.patch_view_ = std::move(lines);
  }
  /// Patch mode over those lines, as :patch show opens it.
  static void open_patch_view(App& app, PatchShowState lines) {
    show_patch_lines(app, std::move(lines));
    app.mode_ = Mode::of(ModeKind::Patch);
  }
};

/// Types `text` at the caret of the edit or the prompt, a character at a
/// time as the keys insert it; `text` is valid UTF-8.
inline void type_text(App& app, std::string_view text) {
  assert(text::is_utf8(text) && "no key types these bytes");
  for (const char32_t c : text::decode_per_byte(text)) app.edit_session().insert(c);
}

/// Opens the prompt `prompt` (Command, Shell or Search) and types `line` at it.
inline void type_at_prompt(App& app, Mode prompt, std::string_view line) {
  app.open_prompt(prompt);
  type_text(app, line);
}

/// The cursor moved to `at`, a cell of the grid, with the view and the
/// status as they were (a selection stays in visual mode only).
inline void put_cursor(App& app, Position at) {
  const Status status = app.status();
  const std::uint32_t top = app.view().top_row();
  const std::uint32_t left = app.view().left_col();
  app.place_cursor(at.row, at.col);
  app.view().scroll_by(std::int64_t{top} - app.view().top_row(), std::int64_t{left} - app.view().left_col());
  app.set_status(status);
}

/// The view scrolled so its top-left cell is (top, left); the cursor stays.
inline void view_from(App& app, std::uint32_t top, std::uint32_t left) {
  app.view().scroll_by(std::int64_t{top} - app.view().top_row(), std::int64_t{left} - app.view().left_col());
}

/// A selection from `anchor` to the cursor outside visual mode, as Shift and
/// the arrows make it; the view stays.
inline void select_from(App& app, Position anchor) {
  assert(!app.mode().is(ModeKind::Visual));
  const Position to = app.view().cursor();
  const std::uint32_t top = app.view().top_row();
  const std::uint32_t left = app.view().left_col();
  put_cursor(app, anchor);
  app::move_cursor_selecting(app, static_cast<std::int32_t>(std::int64_t{to.row} - anchor.row),
                            static_cast<std::int32_t>(std::int64_t{to.col} - anchor.col));
  view_from(app, top, left);
}

/// Visual mode of `kind` from `anchor` to the cursor, as if it were entered on
/// `anchor` and the cursor moved back; the view and the status stay.
inline void select_visual(App& app, VisualKind kind, Position anchor) {
  const Position to = app.view().cursor();
  const Status status = app.status();
  put_cursor(app, anchor);
  app.enter_visual(kind);
  put_cursor(app, to);
  app.set_status(status);
}

/// Normal mode from whatever mode is on, through that mode's way out: an
/// edit or a prompt's line is dropped, a selection or a pop-up closed.
inline void leave_to_normal(App& app) {
  switch (app.mode().kind) {
    case ModeKind::Normal:
      break;
    case ModeKind::Insert:
      app.cancel_edit();
      break;
    case ModeKind::Command:
    case ModeKind::Shell:
    case ModeKind::Search:
      app.leave_prompt();
      break;
    case ModeKind::Visual:
      app.exit_visual();
      break;
    case ModeKind::Picker:
      app.close_color_picker();
      break;
    case ModeKind::Patch:
      app.close_patch_view();
      break;
  }
}

/// Patch mode as `:patch new FILE` and `:patch show` open it, over a
/// recording of one cell written at the cursor.
inline void show_recorded_patch(App& app, const std::string& file) {
  app::run_patch_new(app, file);
  const store::CellChange one{app.view().cursor().row, app.view().cursor().col, "1", std::nullopt};
  ASSERT_TRUE(app.apply_changes_recorded(std::span(&one, 1)).has_value());
  app.run_patch_show();
}

/// `mode` entered from normal mode through its own operation, as its key
/// does: a blank edit, an empty prompt, visual mode from the cursor, the
/// foreground picker, or the patch view of a recording into `patch_file`.
inline void enter_mode(App& app, Mode mode, const std::string& patch_file = {}) {
  leave_to_normal(app);
  switch (mode.kind) {
    case ModeKind::Normal:
      break;
    case ModeKind::Insert:
      app.start_edit_blank();
      break;
    case ModeKind::Command:
    case ModeKind::Shell:
    case ModeKind::Search:
      app.open_prompt(mode);
      break;
    case ModeKind::Visual:
      app.enter_visual(mode.visual);
      break;
    case ModeKind::Picker:
      app.open_color_picker(false);
      break;
    case ModeKind::Patch:
      assert(!patch_file.empty());
      show_recorded_patch(app, patch_file);
      break;
  }
  assert(app.mode() == mode);
}

/// The open picker's swatch moved to `swatch` a step at a time, as l does.
inline void pick_swatch(App& app, std::size_t swatch) {
  assert(app.picker() && !app.picker()->hex);
  for (int steps = 0; app.picker()->swatch != swatch; ++steps) {
    assert(steps < 256 && "no such swatch");
    app.color_picker_move(1);
  }
}

/// The pending count replaced by `count` typed digit by digit; none drops it.
inline void type_count(App& app, std::optional<std::uint32_t> count) {
  (void)app.pending().take_typed_count();
  if (!count) return;
  for (const char digit : std::to_string(*count)) {
    app.pending().push_count_digit(static_cast<std::uint32_t>(digit - '0'));
  }
}

}  // namespace tabrin::app
