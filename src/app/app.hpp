// App: the whole interactive state of one open workbook and every editing
// operation on it. It owns the Store and remembers everything the editor
// keeps between two key presses; the key tables call one named operation per
// key and the screen reads the state. It never touches a terminal, so tests
// drive it over an in-memory workbook.
//
// The operations are grouped below by concern, one .cpp each: state.cpp
// (construction, reloading, status, cursor placement), edit.cpp (cell
// writing, display, undo and redo), edit_buffer.cpp (insert-mode edits,
// run on the EditSession component), then the later concerns in the sections
// marked for them (motions, pending keys, operators, clicks, search,
// commands, sheets, patch, formats, grid, shell). Add a concern's
// declarations to its own section.
//
// All state is private: only the operations change it. The state that has
// invariants lives in components (the cursor and view, the edit session,
// the pending keys, the registers, the sheet list), each asserting its own
// at the end of each of its operations. The screen and the other
// layers read it through const accessors: a field `x_` is read as `x()`
// (older state keeps its own reader names, e.g. `sheet_list()`); `store()`
// is also reachable mutably, since callers run store operations on it.
// Tests arrange what no key sequence reaches through AppTestAccess.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <korel_core/a1.hpp>
#include <korel_core/complete.hpp>
#include <korel_core/custom.hpp>
#include <korel_core/lexer.hpp>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cursor_view.hpp"
#include "app/edit_session.hpp"
#include "app/format.hpp"
#include "app/loaded_cells.hpp"
#include "app/pasted_grid.hpp"
#include "app/pending_keys.hpp"
#include "app/registers.hpp"
#include "app/sheet_list.hpp"
#include "app/shell.hpp"
#include "app/status.hpp"
#include "store/store.hpp"

namespace x11clip {
class Clipboard;
}

namespace tabrin::app {

using korel_core::Position;

// ---- companion types ----

enum class SearchDirection : std::uint8_t { Forward, Backward };

enum class ModeKind : std::uint8_t {
  Normal,
  Insert,
  Command,
  Shell,
  Visual,
  Search,
  Picker,
  Patch
};

/// The current mode; Visual carries its kind, Search its direction.
struct Mode {
  ModeKind kind = ModeKind::Normal;
  VisualKind visual = VisualKind::Block;              ///< meaningful in Visual only
  SearchDirection search = SearchDirection::Forward;  ///< meaningful in Search only

  static Mode of(ModeKind kind) { return Mode{kind}; }
  static Mode visual_of(VisualKind kind) { return Mode{ModeKind::Visual, kind}; }
  static Mode search_of(SearchDirection dir) {
    return Mode{ModeKind::Search, VisualKind::Block, dir};
  }
  bool is(ModeKind k) const { return kind == k; }
  friend bool operator==(const Mode& a, const Mode& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == ModeKind::Visual) return a.visual == b.visual;
    if (a.kind == ModeKind::Search) return a.search == b.search;
    return true;
  }
};

enum class LastEditKind : std::uint8_t { Clear, Change, Typed };

/// What the repeat key replays: a rectangle placed relative to the cursor and
/// the text written into it.
struct LastEdit {
  std::optional<std::string> text;
  std::int32_t row_offset = 0;  ///< the rectangle's top-left minus the cursor
  std::int32_t col_offset = 0;
  std::uint32_t rows = 1;
  std::uint32_t cols = 1;
  LastEditKind kind = LastEditKind::Typed;
  friend bool operator==(const LastEdit&, const LastEdit&) = default;
};

/// The y/n question on screen.
struct PendingConfirm {
  enum class Kind : std::uint8_t { DeleteRow, DeleteColumn };
  Kind kind = Kind::DeleteRow;
  std::uint32_t index = 0;  ///< the 0-based row or column
  friend bool operator==(const PendingConfirm&, const PendingConfirm&) = default;
};

/// A cursor motion, as the motion keys and the operators name it; its target
/// is computed by app::motion_target.
enum class Motion : std::uint8_t {
  Left,
  Right,
  Up,
  Down,
  WordForward,
  WordBackward,
  WordEnd,
  ParagraphForward,
  ParagraphBackward,
  RowStart,          ///< column A
  FirstFilledInRow,  ///< the row's first filled column (A when none)
  LastFilledInRow,   ///< the row's last filled column (Z when none)
  FirstRow,          ///< row 1, or the counted row
  LastFilledRow,     ///< the last stored row, or the counted row
  ViewportTop,
  ViewportMiddle,
  ViewportBottom,
  HalfPageDown,
  HalfPageUp,
  PageDown,
  PageUp,
};

/// The answer of the `:` commands and of the quit guard.
enum class CommandOutcome : std::uint8_t { Quit, QuitNow, Stay };

enum class PickerTarget : std::uint8_t { Foreground, Background };

/// The open colour picker; `rect` is the selection when it opened.
struct ColorPicker {
  PickerTarget target = PickerTarget::Foreground;
  std::size_t swatch = 0;          ///< index into the palette
  std::optional<std::string> hex;  ///< the typed "#..." text while hex input is on
  CellRect rect;
};

/// The content of the patch view.
struct PatchShowState {
  std::vector<std::string> lines;
  std::size_t scroll = 0;  ///< the first line shown
};

struct LastClick {
  std::chrono::steady_clock::time_point time;
  Position cell;
};

/// Why start-up cannot build the editor; `line()` is the line for standard error.
struct AppStartError {
  std::string step;
  std::string message;
  std::string line() const { return step + ": " + message; }
};

/// How an undo or redo went; the status already reports it. Failed covers a
/// step that could not be written (it stays where it was) and one that was
/// performed but left its sheet unable to recalculate (it moved on).
enum class HistoryStep : std::uint8_t { Done, Nothing, Failed };

/// How confirming an edit went; the status already reports it.
enum class EditEnd : std::uint8_t {
  Written,
  WrittenNotRecalculated,  ///< the edit ended short of a success: the error says how
  KeptOpen,                ///< nothing was written; the edit stays as typed
};

/// Hands a URL to the desktop; the failure is a message for the status line.
using UrlOpener = std::function<std::expected<void, std::string>(std::string_view)>;

/// Which side of the cursor's row or column an insertion goes to.
enum class InsertSide : std::uint8_t { Before, After };

// ---- the editor ----

/// What a save that committed still lacks: none when the file alone holds
/// it and the editor holds the workbook again; otherwise the words that
/// follow "saved" in its status.
std::optional<std::string> save_caveat(const store::Saved& saved);

struct App {
  // ---- construction and loading (state.cpp) ----

  /// The editor over `store`: its first sheet loaded (a "Sheet1" created and
  /// saved when there is none), nothing unsaved, an empty undo log.
  /// `workbook_name` is the path as typed, ":memory:" or "tutor".
  [[nodiscard]] static std::expected<App, AppStartError> create(store::Store store,
                                                                std::string workbook_name);

  /// Reloads `cells` from the store; a load error leaves it empty and is
  /// kept as the sheet's read error. While a cycle stands the stored results are
  /// stale: formulas show the cycle error and constants their own text.
  void refresh_cells();
  /// Reloads `cells` only when the store's kept cells they view have moved.
  void refresh_cells_if_moved() {
    if (!cells.current()) refresh_cells();
  }
  /// Notes how the active sheet's last recalculation went (none: it succeeded).
  void note_recalculation(const store::StoreError* failure);
  /// The unreadable active sheet's error, refusing a write to it; none when
  /// the sheet reads.
  std::optional<store::WriteError> refuse_unreadable() const;
  /// Reloads `column_widths` from the store; a load error leaves it empty.
  void refresh_columns();
  /// Loads the active sheet after opening or switching to it: computes its
  /// custom values (date/time display, colours) with patch recording paused,
  /// then reloads its cells and widths. Nothing changes in the store when
  /// the stored results are current.
  void load_active_sheet();
  const std::string& active_sheet_name() const { return sheets_.active_name(); }

  // ---- status line and cursor placement (state.cpp) ----

  void set_status(Status status) { status_ = std::move(status); }
  /// "Error: " and the error's text, of the error kind. When the failure
  /// took the store's transaction along, it says that the unsaved changes
  /// were lost, and what is shown is read again (follow_store).
  void set_error(std::string_view text);
  /// The status after a failed save: "Not saved" and why first, then
  /// whether the unsaved changes were kept or lost, then what else was done
  /// (`also`, such as a patch written); reloads what is shown when the store
  /// rewrote it.
  void report_failed_save(const store::StoreError& error, std::string_view also = {});
  /// Takes the store's news and follows it, so the screen never shows cells
  /// the workbook no longer holds: a transaction SQLite rolled back on its
  /// own (the unsaved changes are gone) or another program's write (the
  /// workbook is read again). While the workbook is not held it first
  /// looks for another program's commit. The event loop calls it before
  /// every frame.
  void follow_store();
  /// After an allocation failed under a key: the status names the memory
  /// and what became of the unsaved work.
  void report_out_of_memory();
  /// After a frame is drawn: writes the computed texts the last keys left
  /// waiting, a slice at a time, and stops as soon as `should_yield` says a
  /// key waits, so the next key never waits for the database; without it,
  /// everything is written (the editor's way out). True when a failure set
  /// the status and the frame must be drawn again; the texts stay waiting.
  bool settle_after_frame(const std::function<bool()>& should_yield = {});
  /// The cursor placement rule: clamps (row, col) to the grid, moves the
  /// cursor there, ends a selection outside visual mode, scrolls the viewport
  /// just enough to show it and empties the status. Signed 64-bit input, so
  /// callers add steps without overflow.
  void place_cursor(std::int64_t row, std::int64_t col);
  /// The rows and columns the last draw showed, for paging and scrolling.
  void set_view_size(std::uint32_t rows, std::uint32_t cols) { view_.set_view_size(rows, cols); }
  /// Scrolls `top_row` and `left_col` just enough to show the cursor.
  void follow_cursor() { view_.follow(); }

  // ---- cell lookups (state.cpp) ----

  /// The loaded cell at the position, or null.
  const store::StoredCell* cell_at(std::uint32_t row, std::uint32_t col) const {
    return cells.find(row, col);
  }

  // ---- cell writing, display, undo and redo (edit.cpp) ----

  /// The single write path: writes the changes to the active sheet with one
  /// undo group (Store::apply_recorded), reloads the cells and empties the
  /// redo stack. When the sheet then fails to recalculate (a cycle), the
  /// change stays written and recorded, so undo takes it back, and the error
  /// says it was written; a group that cannot be recorded leaves nothing
  /// written.
  [[nodiscard]] store::WriteResult<> apply_changes_recorded(
      std::span<const store::CellChange> changes);
  /// A typed text as a change: formulas as typed, typed percentages and dollar
  /// amounts as a number with their number format (replacing the whole
  /// format), anything else as typed; empty text deletes the cell.
  store::CellChange cell_change_from_typed(std::uint32_t row, std::uint32_t col,
                                           std::string_view text) const;
  /// Writes the edit buffer into the cursor cell, leaves insert mode and
  /// moves the cursor by the step; the status says the cell changed and how
  /// the change is kept (nothing is saved before `:w`). When nothing was
  /// written the edit stays open as typed, with the error on the status; a
  /// write that landed but could not be recalculated ends the edit as a
  /// success does, with the error shown.
  EditEnd confirm_edit_advancing(std::int32_t row_step, std::int32_t col_step);
  /// The changes that empty every stored cell of the rectangle, in row, then
  /// column order; the top-left position alone when none is stored.
  std::vector<store::CellChange> clearing(const CellRect& rect) const;
  /// Empties every cell of the rectangle as one undo group.
  [[nodiscard]] store::WriteResult<> clear_rect(std::uint32_t top, std::uint32_t left,
                                                std::uint32_t bottom, std::uint32_t right);
  /// Reports a write's failure on the status line; true when it succeeded.
  bool report_write(const store::WriteResult<>& written);
  /// Empties the cursor cell ("Deleted").
  void delete_cell();
  /// Replays `last_edit` at the cursor as one undo group ("Repeated" or the
  /// error); false when there is none.
  bool repeat_last_edit();
  void insert_today_literal();
  void insert_now_literal();
  /// The decoded format of a loaded cell; none without one.
  std::optional<format::CellFormat> get_format(std::uint32_t row, std::uint32_t col) const;
  /// The text a cell shows: a hyperlink's label, a date under its date
  /// format, a number under its number format.
  std::string displayed_for(std::uint32_t row, std::uint32_t col) const;
  /// The same text without a copy of what the cell holds: a view of its
  /// stored text when it shows that unchanged, else of `room`, where a
  /// format's text is made. Valid until the cell or `room` next changes.
  std::string_view shown_text(std::uint32_t row, std::uint32_t col, std::string& room) const;
  /// The address a cell links to, when it is one that may be opened.
  std::optional<std::string> url_for_cell(std::uint32_t row, std::uint32_t col) const;
  /// The same address as a view of the cell's text, valid until it changes.
  std::optional<std::string_view> link_of(std::uint32_t row, std::uint32_t col) const;
  /// Whether the active sheet's cell holds a date, time, zone or span value.
  bool holds_date_time(std::uint32_t row, std::uint32_t col) const;
  /// Whether it holds a date, a time or a date and time, zoned or not:
  /// values whose text, cut, would read as another moment.
  bool holds_moment(std::uint32_t row, std::uint32_t col) const;
  /// The active patch recording's path and paused flag, or none.
  std::optional<store::PatchStatus> patch_status() const { return store_.patch_status(); }
  /// Undoes the newest group; sets the status to "Undo", "Nothing to undo" or
  /// the error (the sheet is reloaded after a failure too).
  HistoryStep undo();
  /// Redoes the newest undone group; "Redo", "Nothing to redo" or the error.
  HistoryStep redo();

  // ---- edit buffer, reference pointing and completion (edit_buffer.cpp) ----

  /// Insert mode on the cursor cell, the caret after its raw text.
  void start_edit();
  /// The same with the caret at the start.
  void start_edit_at_start();
  /// Insert mode with an empty buffer.
  void start_edit_blank();
  /// Leaves insert mode without writing; an abandoned change becomes a clear.
  void cancel_edit();
  void edit_insert(char32_t c);
  void edit_delete();
  void edit_backspace();
  void edit_move_left();
  void edit_move_right();
  /// An arrow while a formula is typed: starts or moves the pointed
  /// reference; false (nothing changed) when it is not used for pointing.
  bool try_pointing_arrow(std::int32_t row_step, std::int32_t col_step, bool extend);
  /// A click on a cell, a column header or a row header while editing.
  bool insert_ref_at_caret(std::uint32_t row, std::uint32_t col);
  bool insert_col_ref_at_caret(std::uint32_t col);
  bool insert_row_ref_at_caret(std::uint32_t row);
  /// Ends the pointed reference, so the next arrow starts a new one.
  void end_pointing() { edit_.end_pointing(); }
  /// Recomputes the completion list and the parameter help for the caret;
  /// outside insert mode the edit stops offering them.
  void refresh_completions();
  /// Puts the selected candidate into the buffer; false without one.
  bool autocomplete_accept();
  void autocomplete_dismiss() { edit_.dismiss_completion(); }
  /// Moves the completion list's selection down or up one, wrapping.
  void autocomplete_step(bool down);

  // ---- cursor motions, marks and viewport (motions.cpp) ----

  /// Whether a loaded cell at the position has raw text that is not blank;
  /// cells that only hold a spilled value are not filled.
  bool is_filled(std::uint32_t row, std::uint32_t col) const;
  /// The cursor plus the step, computed in 64 bits and clamped to the grid.
  void move_cursor(std::int32_t row_step, std::int32_t col_step);
  /// As move_cursor, extending the selection (anchored at the cursor when
  /// none is active); the selection flag and the status stay.
  void move_cursor_selecting(std::int32_t row_step, std::int32_t col_step);
  /// The data-edge jump by a step of one row or one column.
  void move_cursor_jump(std::int32_t row_step, std::int32_t col_step);
  void move_cursor_jump_selecting(std::int32_t row_step, std::int32_t col_step);
  void jump_cursor_to(std::uint32_t row, std::uint32_t col);
  void goto_row(std::uint32_t row);
  /// The cursor to the target of `motion` repeated `n` times (at least
  /// once); `counted` says a count was typed, which the row motions go to.
  /// A count of 4294967295 costs no more than crossing the grid.
  void move(Motion motion, std::uint32_t n = 1, bool counted = false);
  /// zt, zz, zb: scrolls so the cursor row is at the top, the middle or the
  /// bottom of the view; the cursor and the status stay.
  void scroll_cursor_row_to(ViewPlace place);
  /// zh, zl: the view one column left (step -1) or right (+1), within the grid.
  void scroll_columns(std::int32_t step);
  /// The wheel: the view `down` rows and `right` columns on, within the grid.
  void scroll_view(std::int64_t down, std::int64_t right);
  /// "Marked '{}" or "Invalid mark: {}".
  void set_mark(char32_t c);
  /// To the stored cell (column A with `row_only`); "Mark not set: '{}" or
  /// "Invalid mark: {}" leave the cursor.
  void jump_to_mark(char32_t c, bool row_only);

  // ---- pending keys, prompts and the y/n answer (pending.cpp) ----

  /// Drops the count, the prefix, the operator and the mark waiting.
  void clear_pending_keys() { pending_.clear(); }
  /// A count digit: count × 10 + digit, a new count starting at 0,
  /// saturating at 4294967295.
  void push_count_digit(std::uint32_t digit) { pending_.push_count_digit(digit); }
  /// The count when one is pending, else 1 (at least 1); the count is cleared.
  std::uint32_t take_count();
  /// The count as typed, none without one; the count is cleared.
  std::optional<std::uint32_t> take_typed_count() { return pending_.take_typed_count(); }
  /// A prefix key typed: it waits for the key it combines with.
  void await_prefix(Prefix prefix) { pending_.await_prefix(prefix); }
  /// m, ' or backquote typed: the mark command waits for its letter.
  void await_mark(PendingMark mark) { pending_.await_mark(mark); }
  /// The waiting prefix, now no longer waiting.
  Prefix take_prefix() { return pending_.take_prefix(); }
  /// The waiting mark command, now no longer waiting.
  std::optional<PendingMark> take_pending_mark() { return pending_.take_mark(); }
  /// Esc in normal and visual mode: drops the pending keys; leaves visual
  /// mode, or in normal mode ends a selection and drops the copy marking
  /// and the status when something was pending or marked.
  void escape();
  /// The answer to the y/n question: yes carries it out, no "Cancelled".
  void answer_confirm(bool yes);
  /// Opens a prompt (Command, Shell or Search) on an empty line; a command
  /// opened from visual mode keeps acting on whole rows or columns.
  void open_prompt(Mode prompt);
  /// Enter at a prompt: runs the `:` line, the `!` command (ended early
  /// through `interrupt`) or the search.
  CommandOutcome submit_prompt(const shell::Cancel& interrupt);
  /// Esc at a prompt: back to normal mode, the line dropped.
  void leave_prompt();
  /// Backspace at a prompt; on an empty search line it leaves the prompt.
  void prompt_backspace();
  /// The caret to byte `at` of the edit buffer (a character boundary), the
  /// completions following it.
  void caret_to(std::size_t at);

  // ---- operators and visual operations (operators.cpp) ----

  /// d, c or y typed after `count`: the doubled form when the same operator
  /// waits, else the operator waits for its motion, keeping the count.
  void begin_operator(Operator op, std::optional<std::uint32_t> count);
  /// The waiting operator finished by a key: its own letter (`doubled`) acts
  /// on the cursor cell; a motion on the rectangle from the cursor to the
  /// motion's target, counted by both counts; none cancels ("Cancelled").
  /// The operator and both counts are cleared.
  void finish_operator(bool doubled, std::optional<Motion> motion);
  /// Register, clipboard, then the operator's action on `rect`; reports on
  /// the status line. Delete and change put the cursor on the top-left
  /// corner directly (the viewport does not follow).
  void apply_operator(Operator op, const CellRect& rect);
  /// The rectangle from the cursor to the last filled cell of its row (Z when
  /// none), never left of the cursor: what D and C act on.
  CellRect rest_of_row() const;
  /// The cursor cell as a rectangle.
  CellRect cursor_rect() const {
    const Position& at = cursor();
    return CellRect{at.row, at.col, at.row, at.col};
  }
  /// x: `n` cells from the cursor rightwards, stopping past the last column.
  void delete_forward(std::uint32_t n);
  /// X: `n` cells leftwards of the cursor, the cursor stepping with them.
  void delete_backward(std::uint32_t n);
  /// Visual mode only: the selection into the register and the clipboard,
  /// then leaves visual mode; "Yanked cell" or "Yanked {}x{}".
  void visual_yank();
  /// As visual_yank, clearing the cells; the cursor goes to the top-left.
  void visual_delete();
  /// As visual_delete, then insert mode on the top-left cell with an empty buffer.
  void visual_change();

  // ---- clicks and links (pointer.cpp) ----

  /// A click on `cell` at `time`, remembered for a double click; with
  /// `drags` a drag may start from it.
  void note_click(std::chrono::steady_clock::time_point time, Position cell, bool drags) {
    last_click = LastClick{time, cell};
    drag_start = drags ? std::optional(cell) : std::nullopt;
  }
  /// The button went up: no drag continues.
  void end_drag() { drag_start.reset(); }
  /// Opens the cursor cell's link through `open`: "Opened {}" or "Open
  /// failed: {}"; false, the status unchanged, when it holds none.
  bool open_cursor_link(const UrlOpener& open);
  /// A click on a cell in normal or visual mode: the pending keys dropped,
  /// visual mode left, the cursor there.
  void click_to_cell(Position cell);
  /// A click on another cell while editing: the edit written as Enter writes
  /// it, then the cursor there; false when the write was refused and the
  /// edit stays open. A failed recalculation's error stays on the status.
  bool confirm_edit_and_jump(Position cell);
  /// A double click: edits the cell, whatever prompt, picker or view was open.
  void edit_cell_at(Position cell);
  /// Moves the far corner of the pointed reference to `target`.
  void point_to(Position target);

  // ---- search and visual selections (search.cpp) ----

  /// The rectangle the selection covers (whole rows or columns widened in
  /// visual mode), or the cursor cell alone without a selection.
  CellRect selection_rect() const;
  /// Enter at the / or ? prompt: the trimmed buffer becomes the pattern
  /// (case-insensitive) and a step follows; an empty one clears it.
  void commit_search(SearchDirection direction);
  /// n (false) and N (true): the next match in row-major order, wrapping.
  void search_step(bool reverse);
  /// * and #: the cursor cell's computed text, case-sensitive.
  void search_current_cell(SearchDirection direction);
  /// "Cleared search" when a pattern was dropped.
  void clear_search();
  void enter_visual(VisualKind kind);
  void switch_visual_kind(VisualKind kind);
  void swap_visual_corners();
  void exit_visual();
  /// gv; false without a previous selection.
  bool reselect_last_visual();
  /// A header click: whole rows or columns selected from `corner`, where a
  /// drag continues.
  void select_lines_from(VisualKind kind, Position corner);
  /// A drag over a cell: starts or extends a cell-block selection from
  /// `drag_start` in normal and visual mode, else nothing.
  void drag_to_cell(std::uint32_t row, std::uint32_t col);
  /// Ctrl-a: the bounding box of the filled cells reached from the cursor
  /// over all eight neighbours, or the whole grid from an unfilled cell.
  void select_data_region();
  /// The status line's statistics of the active selection; none without one.
  std::optional<std::string> selection_stats() const;

  // ---- command interpreter (commands.cpp) ----

  /// Runs the `:` line in `edit_buffer`, leaving the prompt first; Stay
  /// unless the line quits.
  CommandOutcome run_command();
  /// Quit, or Stay with the reason on the status line when unsaved work
  /// would be lost (never in the tutor).
  CommandOutcome guarded_quit();
  /// Writes the active sheet's computed values as CSV or TSV by the file's
  /// extension, atomically and never over the open workbook; reports.
  void export_active_sheet(std::string_view file);
  /// `:set mouse` and `:set nomouse`: whether the terminal reports the mouse.
  void set_mouse_enabled(bool on) { mouse_enabled_ = on; }

  // ---- sheets, rows, columns and widths (sheets.cpp) ----

  /// Adds a sheet at the end and makes it active; DuplicateSheetName when
  /// the name is taken (names compare byte for byte).
  [[nodiscard]] store::WriteResult<> add_sheet(std::string_view name);
  /// Deletes the active sheet without asking; false, deleting nothing, when
  /// it is the last one.
  [[nodiscard]] store::WriteResult<bool> delete_active_sheet();
  /// Activates sheet `index` ("Switched to '{}'"); nothing for the active
  /// sheet or an index outside the list.
  void switch_sheet(std::size_t index);
  /// After the active sheet changed: reloads it, puts the cursor and the view
  /// on A1, drops the selection and the copy marking, ends the undo history.
  [[nodiscard]] std::expected<void, store::StoreError> after_sheet_change();
  /// Empties the redo stack and the undo log.
  [[nodiscard]] std::expected<void, store::StoreError> end_history();
  /// When there are at least two sheets, the one `step` away, wrapping.
  void cycle_sheet(int step);
  /// gt: with a count the sheet of that number (none past the last), else
  /// the next one, wrapping.
  void next_sheet_or_counted(std::optional<std::uint32_t> count);
  /// The width the column is drawn at: a stored width within 1..80, else 12.
  std::uint16_t column_display_width(std::uint32_t col) const;
  /// Ctrl-w < and >: the cursor column `n` narrower (at least 1) or wider (at
  /// most 65535, stored clamped to 80); a failure is reported.
  void narrow_cursor_column(std::uint32_t n);
  void widen_cursor_column(std::uint32_t n);
  /// Renames the active sheet; reports "Renamed '{}' → '{}'" or the error.
  void rename_active_sheet(std::string_view new_name);
  /// Asks "Delete row {}? (y/n)" for the cursor row.
  void request_delete_row();
  /// Asks "Delete column {}? (y/n)" for the cursor column.
  void request_delete_col();
  /// Carries out the pending question (the y answer); nothing without one.
  void confirm_pending();
  /// Inserts one row above (Before) or below (After) the cursor row. Once the
  /// rows moved the sheet is reloaded and the history ends, even when the
  /// recalculation then failed.
  [[nodiscard]] store::WriteResult<> insert_rows_at_cursor(InsertSide side);
  /// Inserts one column left (Before) or right (After) of the cursor column.
  [[nodiscard]] store::WriteResult<> insert_cols_at_cursor(InsertSide side);
  /// The `colwidth` argument for a column: "auto" or a width from 1 to 80; reports.
  void handle_colwidth(std::uint32_t col, std::string_view arg);
  /// Stores the width clamped to 1..80; not undoable, the history stays.
  [[nodiscard]] store::WriteResult<> set_column_width(std::uint32_t col, std::uint32_t width);
  /// Fits the column to its widest shown text plus one (12 when it shows
  /// nothing, at most 80); the width set.
  [[nodiscard]] store::WriteResult<std::uint16_t> autofit_column(std::uint32_t col);
  /// After rows or columns moved: reloads and ends the undo history.
  [[nodiscard]] std::expected<void, store::StoreError> after_structural_edit();
  /// Runs a row or column insertion or deletion of the store, refused on an
  /// unreadable sheet; whenever the lines moved, after_structural_edit follows.
  [[nodiscard]] store::WriteResult<> structural_edit(
      const std::function<store::WriteResult<>()>& edit);

  // ---- patch commands (patch.cpp) ----

  /// Starts recording into `file`, never the workbook or its side files.
  void run_patch_new(std::string_view file);
  void run_patch_save(store::PatchSaveMode save_mode);
  /// Writes the recording so far and opens the patch view on its lines.
  void run_patch_show();
  /// Scrolls the patch view by `step` lines, within its lines.
  void scroll_patch_view(std::int64_t step);
  /// To the first (false) or the last line (true) of the patch view.
  void patch_view_to_end(bool last);
  void close_patch_view();
  /// Applies a patch file, omitting conflicts, and recalculates every sheet.
  void run_patch_apply(std::string_view file);
  /// Saves and closes the recording, then records into `file`.
  void run_patch_break(std::string_view file);
  void run_patch_close();
  void run_patch_detach();
  void run_patch_invert();
  /// After the store's sheets may have changed under the editor: lists them
  /// again, keeps the active sheet by name (else the first), reloads it and
  /// empties the redo steps; the error of a listing or of ending the history.
  [[nodiscard]] std::expected<void, store::StoreError> resync_sheets();
  /// After the store lost its transaction: the status says so, naming
  /// `cause`, and the workbook as last saved is shown.
  void show_lost_work(std::string_view cause);

  // ---- format commands and colour picker (formats.cpp) ----

  /// Applies `change` to the format of every non-empty cell of the selection
  /// as one undo group; "No cells to format" or "Error: {}" on the status.
  /// True when the formats were written.
  bool apply_format_update(const std::function<void(format::CellFormat&)>& change);
  /// The number format's decimals stepped within 0 and 10 (dollars with 2
  /// decimals first where none is set); "Decimals {:+}".
  void bump_format_decimals(std::int8_t step);
  /// Removes the formats of the selection's non-empty cells; "Format cleared".
  void clear_format_in_selection();
  /// Opens the picker over the selection in normal or visual mode, with the
  /// swatch of the top-left cell's colour preselected.
  void open_color_picker(bool background);
  /// Writes the chosen colour to the picker's rectangle and closes it; a bad
  /// hex text ("Bad hex: {}") or a failed write leaves it open.
  void apply_color_picker();
  void close_color_picker();
  /// Moves the swatch by ±1 or ±4, wrapping; only while the swatches show.
  void color_picker_move(int step);
  void color_picker_toggle_hex();
  void color_picker_hex_input(char32_t c);
  void color_picker_hex_backspace();

  // ---- yank register and clipboard grids (grid.cpp) ----

  /// The grid of a rectangle, anchored at its top-left: computed texts, and
  /// the raw text of formula cells as their formula; a cell spilled into
  /// from an anchor inside the rectangle is an empty cell.
  PastedGrid build_grid_over(const CellRect& rect) const;
  /// Copies the selection into the register and answers its rectangle.
  CellRect yank_selection();
  /// Writes a grid at the cursor (or a single cell into every cell of a
  /// multi-cell selection) as one undo group, a cut's cells outside the
  /// destination cleared; answers the rows and columns pasted.
  [[nodiscard]] store::WriteResult<std::pair<std::uint32_t, std::uint32_t>> apply_pasted_grid(
      const PastedGrid& grid, std::optional<CellRect> cut);
  /// Pastes the register (0 by 0 without one); the register keeps its cells.
  [[nodiscard]] store::WriteResult<std::pair<std::uint32_t, std::uint32_t>> paste_from_register();
  /// The selection's computed texts, a tab between cells and a newline
  /// between rows.
  std::string yank_tsv() const;
  /// The selection as the HTML table other spreadsheets paste.
  std::string yank_html() const;

  // ---- clipboard bridge (clipboard_bridge.cpp) ----

  /// Ctrl-c (false) and Ctrl-x (true): publishes the selection and marks it
  /// as `copied_rect`; a cut's cells are cleared by the paste that reads
  /// this publication back. Reports "Copied cell", "Cut 3x2 range" or
  /// "Clipboard error: {}".
  void copy_selection_to_clipboard(bool cut);
  /// Ctrl-v: the clipboard's HTML table, else its text whole into one cell
  /// (or every cell of a multi-cell selection); reports.
  void paste_from_clipboard();
  /// p and P: the register when it holds a grid, else the clipboard.
  void paste_from_register_or_clipboard();
  /// Publishes the selection silently after a visual operation; cancels a
  /// pending cut, since the clipboard no longer holds it.
  void sync_register_to_os_clipboard();

  // ---- shell commands (shell_command.cpp) ----

  /// Enter at the `!` prompt: runs the trimmed `edit_buffer` through the
  /// shell (ended early through `cancel`; the default cannot cancel) and
  /// pastes its output as a grid at the cursor; reports "!: pasted {}×{}" with the output's full
  /// size (a single cell filling a selection: the selection's), "!: empty
  /// output", "!: cancelled" when the reading of the output was cancelled,
  /// or "!: {}" with the error.
  void run_shell(const shell::Cancel& cancel = {});

  // ==== what the screen and the tests read ====

  const std::vector<store::SheetMeta>& sheet_list() const { return sheets_.list(); }
  std::size_t active_sheet_index() const { return sheets_.active_index(); }
  /// The active sheet as last loaded.
  const LoadedCells& loaded_cells() const { return cells; }
  /// The active sheet's stored widths as last loaded, in column order.
  const std::vector<store::ColumnWidth>& column_width_list() const { return column_widths; }
  /// The undone groups redo takes back, newest last.
  const std::vector<store::UndoGroup>& redo_steps() const { return redo_stack; }
  /// The active sheet's last recalculation found a cycle: its results are stale.
  bool cycle_standing() const { return sheets_.cycle_standing(); }
  /// The functions completion offers.
  const std::shared_ptr<const korel_core::Registry>& function_registry() const {
    return edit_.registry();
  }
  /// The last visual selection left, for gv.
  const std::optional<LastVisual>& previous_visual() const { return view_.last_visual(); }
  /// The visual kind a `:` prompt was opened from: the command still covers
  /// whole rows or columns, though the prompt has left visual mode.
  std::optional<VisualKind> prompt_visual_kind() const { return view_.prompt_kind(); }
  /// The unnamed register.
  const std::optional<YankRegister>& yanked() const { return registers_.yanked(); }
  /// The y/n question on screen.
  const std::optional<PendingConfirm>& question() const { return pending_confirm; }
  /// The cell a left-button drag started from, while the button is down.
  const std::optional<Position>& drag_origin() const { return drag_start; }
  /// The last click, for telling a double click.
  const std::optional<LastClick>& previous_click() const { return last_click; }

  // The editor's moment-to-moment state, each read under its own name.
  /// The workbook; callers run store operations on it, which is why it is
  /// reachable mutably.
  store::Store& store() { return store_; }
  const store::Store& store() const { return store_; }
  /// The path as typed, ":memory:" or "tutor".
  const std::string& workbook_name() const { return workbook_name_; }
  /// Changed through the editor; never cleared.
  bool modified() const { return modified_; }
  /// Whether quitting now would lose changes: for a workbook file, the
  /// store's unsaved work since the last save (an undo back to the saved
  /// state still counts); in memory, nothing is ever kept, so any change.
  bool unsaved() const { return store_.path() ? store_.dirty() : modified_; }
  const Status& status() const { return status_; }
  const Mode& mode() const { return mode_; }
  const Position& cursor() const { return view_.cursor(); }
  /// The view's top-left cell.
  std::uint32_t top_row() const { return view_.top_row(); }
  std::uint32_t left_col() const { return view_.left_col(); }
  /// The rows and columns the last draw showed.
  std::uint32_t visible_rows() const { return view_.visible_rows(); }
  std::uint32_t visible_cols() const { return view_.visible_cols(); }
  bool selection_active() const { return view_.selecting(); }
  /// The selection's fixed corner; the cursor without a selection.
  const Position& visual_anchor() const { return view_.anchor(); }
  /// The insert-mode edit or the prompt's line, with its caret, pointing
  /// and completions.
  const EditSession& edit_session() const { return edit_; }
  /// The insert-mode text, or the prompt's line.
  const std::string& edit_buffer() const { return edit_.text(); }
  /// A byte offset into edit_buffer, on a character boundary.
  std::size_t caret() const { return edit_.caret(); }
  const std::optional<PointingState>& pointing() const { return edit_.pointing(); }
  const std::optional<AutocompleteState>& autocomplete() const { return edit_.completion(); }
  /// The parameter help for the function the caret is in.
  const std::optional<korel_core::SignatureHelp>& signature() const { return edit_.signature(); }
  /// The edit buffer as the lexer reads it (EditSession::marks).
  const korel_core::MarkedFormula* edit_marks() const { return edit_.marks(); }
  /// What the repeat key replays.
  const std::optional<LastEdit>& last_edit() const { return last_edit_; }
  const std::optional<std::string>& search_pattern() const { return search_pattern_; }
  bool search_ignore_case() const { return search_ignore_case_; }
  /// The rectangle last copied or cut, marked on the grid.
  const std::optional<CopiedRect>& copied_rect() const { return registers_.copied(); }
  const PendingKeys& pending() const { return pending_; }
  const std::optional<ColorPicker>& picker() const { return picker_; }
  const std::optional<PatchShowState>& patch_view() const { return patch_view_; }
  /// Whether the terminal should report the mouse.
  bool mouse_enabled() const { return mouse_enabled_; }

  // ==== the few writes from outside the operations ====

  /// Start-up hands over the OS clipboard after the first frame; until then
  /// (and in tests) the clipboard calls report why there is none.
  void attach_clipboard(std::shared_ptr<x11clip::Clipboard> opened) {
    registers_.attach_clipboard(std::move(opened));
  }
  /// Notes a change made to the store past the editor's own operations.
  void note_modified() { modified_ = true; }

 private:
  friend struct AppTestAccess;

  App(store::Store store, std::string workbook_name, std::vector<store::SheetMeta> sheets);

  // ==== state ====

  // Workbook and loaded sheet.
  store::Store store_;
  std::string workbook_name_;
  bool modified_ = false;  ///< changed through the editor; never cleared

  // Status and mode.
  Status status_;
  /// While the store's news is being followed: a failure of the reload
  /// itself is shown as it is, not taken for more news.
  bool following_store_ = false;
  Mode mode_;

  // The cursor, the selection and the view.
  CursorView view_;

  // Editing.
  EditSession edit_;
  std::optional<LastEdit> last_edit_;
  std::optional<std::string> search_pattern_;
  bool search_ignore_case_ = false;

  // The register, the copy marking and the OS clipboard.
  Registers registers_;

  // Pending keys and the y/n question.
  PendingKeys pending_;

  // Other modes and the mouse.
  std::optional<ColorPicker> picker_;
  std::optional<PatchShowState> patch_view_;
  bool mouse_enabled_ = true;

  // Sheets, history, marks, registers, the question and the clicks.

  /// The sheets, the active one and its condition; writes to an unreadable
  /// active sheet are refused.
  SheetList sheets_;
  LoadedCells cells;                         ///< the active sheet as last loaded
  std::vector<store::UndoGroup> redo_stack;  ///< newest last
  std::map<char, Position> marks;            ///< keyed by lower-case letter
  SearchDirection search_direction = SearchDirection::Forward;
  std::optional<LastClick> last_click;
  std::optional<Position> drag_start;
  std::optional<PendingConfirm> pending_confirm;
  std::vector<store::ColumnWidth> column_widths;  ///< the active sheet's, as last loaded

  /// The visual kind while in visual mode, else none.
  std::optional<VisualKind> visual_kind() const {
    return mode_.is(ModeKind::Visual) ? std::optional(mode_.visual) : std::nullopt;
  }

  // Parts of the operators (operators.cpp).
  /// Publishes `rect` to the clipboard as if it were selected, leaving the
  /// selection as it was; failures are silent.
  void publish_rect_silently(const CellRect& rect);
  /// Insert mode on the rectangle's top-left cell with an empty buffer.
  void start_change_at(const CellRect& rect);
  /// Leaves visual mode as the visual operations do; the cursor and the
  /// status stay.
  void leave_visual_keeping_cursor();
  /// The selection into the register, then to the clipboard; its rectangle.
  CellRect yank_and_publish();
};

/// The line `:help` shows: a few keys of normal mode and two commands,
/// "keys word" pieces between bars.
std::string_view help_text();

/// "left" and "above" are Before, "right" and "below" After; none otherwise.
std::optional<InsertSide> parse_insert_side(std::string_view word);

/// The cell `motion` reaches from the cursor when repeated `n` times (at
/// least once), without moving it: what the motion keys move the cursor to
/// and what an operator acts up to. `counted` says a count was typed; the
/// row motions (gg, G) go to row n then. A repetition stops once a step
/// stays put, so no count costs more than crossing the grid.
Position motion_target(const App& app, Motion motion, std::uint32_t n, bool counted);

/// Fits the selected columns (a visual block or whole columns) or the cursor
/// column, and reports the width or the number of columns fitted.
void autofit_selection_or_column(App& app);

}  // namespace tabrin::app
