// The editor's state as mutable references, for tests that arrange a state
// no key sequence reaches (or that would take a long detour through keys).
// Only tests see it; everything else changes the App through its operations.
#pragma once

#include "app/app.hpp"

namespace tabrin::app {

struct AppTestAccess {
  static std::string& workbook_name(App& app) { return app.workbook_name_; }
  static bool& modified(App& app) { return app.modified_; }
  static Status& status(App& app) { return app.status_; }
  static Mode& mode(App& app) { return app.mode_; }
  /// The cursor, the selection and the view, arranged through their own
  /// operations.
  static CursorView& cursor_view(App& app) { return app.view_; }
  /// The edit session, arranged through its own operations.
  static EditSession& edit_session(App& app) { return app.edit_; }
  /// The edit session holding `text`, the caret at byte `caret` (the end by
  /// default), as if typed: completions follow in insert mode only.
  static void set_line(App& app, std::string text, std::optional<std::size_t> caret = {}) {
    const std::size_t at = caret.value_or(text.size());
    app.edit_.begin(std::move(text), at,
                    app.mode().is(ModeKind::Insert) ? Completions::Offered : Completions::None);
  }
  static std::optional<LastEdit>& last_edit(App& app) { return app.last_edit_; }
  static std::optional<std::string>& search_pattern(App& app) { return app.search_pattern_; }
  static bool& search_ignore_case(App& app) { return app.search_ignore_case_; }
  /// The register, the copy marking and the clipboard, arranged through
  /// their own operations.
  static Registers& registers(App& app) { return app.registers_; }
  static std::optional<ColorPicker>& picker(App& app) { return app.picker_; }
  static std::optional<PatchShowState>& patch_view(App& app) { return app.patch_view_; }
  static bool& mouse_enabled(App& app) { return app.mouse_enabled_; }
};

/// The cursor put on `at`, a cell of the grid, as the operators put it: the
/// view and the selection stay.
inline void put_cursor(App& app, Position at) {
  AppTestAccess::cursor_view(app).put(at);
}

/// The view scrolled so its top-left cell is (top, left); the cursor stays.
inline void view_from(App& app, std::uint32_t top, std::uint32_t left) {
  AppTestAccess::cursor_view(app).scroll_by(std::int64_t{top} - app.view().top_row(),
                                            std::int64_t{left} - app.view().left_col());
}

/// A selection from `anchor` to the cursor.
inline void select_from(App& app, Position anchor) {
  AppTestAccess::cursor_view(app).anchor_at(anchor);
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
