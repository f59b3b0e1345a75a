// App: the whole interactive state of one open workbook and the operations
// that need it whole. It owns the Store and remembers everything the editor
// keeps between two key presses; the key tables call one named operation per
// key and the screen reads the state. It never touches a terminal, so tests
// drive it over an in-memory workbook.
//
// The members are grouped below by concern, one .cpp each: state.cpp
// (construction, reloading, status, cursor placement), edit.cpp (cell
// writing, undo and redo), edit_buffer.cpp (insert-mode edits, run on the
// EditSession component), then the later concerns in the sections marked
// for them. What a concern can do through the App's operations and its
// components is a free function `f(App&, ...)` in that concern's own header
// instead (cell_display, cell_edits, cursor_moves, pointer, format_commands,
// column_commands, patch_commands, commands), so this header keeps to the
// state, its components and what must change the state itself.
//
// The state that has invariants lives in components (the cursor and view,
// the edit session, the pending keys, the registers, the sheet list), each
// asserting its own at the end of each of its operations; callers reach
// them directly, through view(), edit_session() and the like. The rest of
// the state is private and read through const accessors: a field `x_` is
// read as `x()` (older state keeps its own reader names, e.g.
// `redo_steps()`); `store()` is also reachable mutably, since callers run
// store operations on it. Tests arrange what no key sequence reaches
// through AppTestAccess.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <korel_core/a1.hpp>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cursor_view.hpp"
#include "app/edit_session.hpp"
#include "app/loaded_cells.hpp"
#include "app/pasted_grid.hpp"
#include "app/pending_keys.hpp"
#include "app/registers.hpp"
#include "app/sheet_list.hpp"
#include "app/shell.hpp"
#include "app/status.hpp"
#include "store/store.hpp"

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
  /// kept as the sheet's read error.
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
  /// While a save waits for its merge into the file: tries it again, and
  /// says so once it finished. True when the status changed.
  bool retry_merge();
  /// The status while quitting waits for a save's merge.
  void show_quit_wait();
  /// What the terminal must be told at the end when a save is still not in
  /// the file alone; none when nothing waits.
  std::optional<std::string> unmerged_note();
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

  // ---- cell writing, display, undo and redo (edit.cpp) ----

  /// The single write path: writes the changes to the active sheet with one
  /// undo group (Store::apply_recorded), reloads the cells and empties the
  /// redo stack. When the sheet then fails to recalculate (a cycle), the
  /// change stays written and recorded, so undo takes it back, and the error
  /// says it was written; a group that cannot be recorded leaves nothing
  /// written.
  [[nodiscard]] store::WriteResult<> apply_changes_recorded(
      std::span<const store::CellChange> changes);
  /// Writes the edit buffer into the cursor cell, leaves insert mode and
  /// moves the cursor by the step; the status says the cell changed and how
  /// the change is kept (nothing is saved before `:w`). When nothing was
  /// written the edit stays open as typed, with the error on the status; a
  /// write that landed but could not be recalculated ends the edit as a
  /// success does, with the error shown.
  EditEnd confirm_edit_advancing(std::int32_t row_step, std::int32_t col_step);
  /// Whether an edit stayed open since the last answer because its write was
  /// refused: the keys typed ahead of that news were meant for normal mode,
  /// and the loop drops them rather than type them into the cell.
  [[nodiscard]] bool take_refused_edit() { return std::exchange(refused_edit_, false); }
  /// Reports a write's failure on the status line; true when it succeeded.
  bool report_write(const store::WriteResult<>& written);
  /// Empties the cursor cell ("Deleted").
  void delete_cell();
  /// Replays `last_edit` at the cursor as one undo group ("Repeated" or the
  /// error); false when there is none.
  bool repeat_last_edit();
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
  /// An arrow while a formula is typed: starts or moves the pointed
  /// reference; false (nothing changed) when it is not used for pointing.
  bool try_pointing_arrow(std::int32_t row_step, std::int32_t col_step, bool extend);
  /// A click on a cell, a column header or a row header while editing.
  bool insert_ref_at_caret(std::uint32_t row, std::uint32_t col);
  bool insert_col_ref_at_caret(std::uint32_t col);
  bool insert_row_ref_at_caret(std::uint32_t row);
  /// Recomputes the completion list and the parameter help for the caret;
  /// outside insert mode the edit stops offering them.
  void refresh_completions();

  // ---- marks (motions.cpp) ----

  /// "Marked '{}" or "Invalid mark: {}".
  void set_mark(char32_t c);
  /// To the stored cell (column A with `row_only`); "Mark not set: '{}" or
  /// "Invalid mark: {}" leave the cursor.
  void jump_to_mark(char32_t c, bool row_only);

  // ---- pending keys, prompts and the y/n answer (pending.cpp) ----

  /// The count when one is pending, else 1 (at least 1); the count is cleared.
  std::uint32_t take_count();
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
    const Position& at = view_.cursor();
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

  // ---- clicks (pointer.cpp) ----

  /// A click on `cell` at `time`, remembered for a double click; with
  /// `drags` a drag may start from it.
  void note_click(std::chrono::steady_clock::time_point time, Position cell, bool drags) {
    last_click = LastClick{time, cell};
    drag_start = drags ? std::optional(cell) : std::nullopt;
  }
  /// The button went up: no drag continues.
  void end_drag() { drag_start.reset(); }
  /// A click on a cell in normal or visual mode: the pending keys dropped,
  /// visual mode left, the cursor there.
  void click_to_cell(Position cell);
  /// A double click: edits the cell, whatever prompt, picker or view was open.
  void edit_cell_at(Position cell);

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

  /// Runs the `:` line in the edit session, leaving the prompt first; Stay
  /// unless the line quits.
  CommandOutcome run_command();
  /// `:set mouse` and `:set nomouse`: whether the terminal reports the mouse.
  void set_mouse_enabled(bool on) { mouse_enabled_ = on; }

  // ---- sheets, rows and columns (sheets.cpp) ----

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
  /// After rows or columns moved: reloads and ends the undo history.
  [[nodiscard]] std::expected<void, store::StoreError> after_structural_edit();
  /// Runs a row or column insertion or deletion of the store, refused on an
  /// unreadable sheet; whenever the lines moved, after_structural_edit follows.
  [[nodiscard]] store::WriteResult<> structural_edit(
      const std::function<store::WriteResult<>()>& edit);

  // ---- the patch view and the sheets a patch changed (patch.cpp) ----

  /// Writes the recording so far and opens the patch view on its lines.
  void run_patch_show();
  /// Scrolls the patch view by `step` lines, within its lines.
  void scroll_patch_view(std::int64_t step);
  /// To the first (false) or the last line (true) of the patch view.
  void patch_view_to_end(bool last);
  void close_patch_view();
  /// After the store's sheets may have changed under the editor: lists them
  /// again, keeps the active sheet by name (else the first), reloads it and
  /// empties the redo steps; the error of a listing or of ending the history.
  [[nodiscard]] std::expected<void, store::StoreError> resync_sheets();
  /// After the store lost its transaction: the status says so, naming
  /// `cause`, and the workbook as last saved is shown.
  void show_lost_work(std::string_view cause);

  // ---- colour picker (formats.cpp) ----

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
  /// Publishes the register silently after an operation filled it from the
  /// selection or a motion's rectangle; cancels a pending cut, since the
  /// clipboard no longer holds it.
  void sync_register_to_os_clipboard();

  // ---- shell commands (shell_command.cpp) ----

  /// Enter at the `!` prompt: runs the trimmed edit line through the
  /// shell (ended early through `cancel`; the default cannot cancel) and
  /// pastes its output as a grid at the cursor; reports "!: pasted {}×{}" with the output's full
  /// size (a single cell filling a selection: the selection's), followed by
  /// "; 1 key left out" ("; {} keys left out") when later JSON objects hold
  /// keys the first lacks, "!: empty output", "!: cancelled" when the reading of the output
  /// was cancelled, or "!: {}" with the error.
  void run_shell(const shell::Cancel& cancel = {});

  // ==== the components ====

  // Each component keeps its own invariants, so callers read and drive it
  // directly; what spans several of them is an App operation.

  /// The cursor, the selection and the view.
  const CursorView& view() const { return view_; }
  CursorView& view() { return view_; }
  /// The insert-mode edit or the prompt's line, with its caret, pointing
  /// and completions.
  const EditSession& edit_session() const { return edit_; }
  EditSession& edit_session() { return edit_; }
  /// The count, prefix, operator and mark waiting for their next key.
  const PendingKeys& pending() const { return pending_; }
  PendingKeys& pending() { return pending_; }
  /// The register, the copy marking and the OS clipboard.
  const Registers& registers() const { return registers_; }
  Registers& registers() { return registers_; }
  /// The sheets, the active one and its condition.
  const SheetList& sheets() const { return sheets_; }
  /// The active sheet as last loaded.
  const LoadedCells& loaded_cells() const { return cells; }
  /// The workbook; callers run store operations on it, which is why it is
  /// reachable mutably.
  store::Store& store() { return store_; }
  const store::Store& store() const { return store_; }

  // ==== the rest of the state, read under its own name ====

  /// The active sheet's stored widths as last loaded, in column order.
  const std::vector<store::ColumnWidth>& column_width_list() const { return column_widths; }
  /// The undone groups redo takes back, newest last.
  const std::vector<store::UndoGroup>& redo_steps() const { return redo_stack; }
  /// The y/n question on screen.
  const std::optional<PendingConfirm>& question() const { return pending_confirm; }
  /// The cell a left-button drag started from, while the button is down.
  const std::optional<Position>& drag_origin() const { return drag_start; }
  /// The last click, for telling a double click.
  const std::optional<LastClick>& previous_click() const { return last_click; }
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
  /// What the repeat key replays.
  const std::optional<LastEdit>& last_edit() const { return last_edit_; }
  const std::optional<std::string>& search_pattern() const { return search_pattern_; }
  bool search_ignore_case() const { return search_ignore_case_; }
  const std::optional<ColorPicker>& picker() const { return picker_; }
  const std::optional<PatchShowState>& patch_view() const { return patch_view_; }
  /// Whether the terminal should report the mouse.
  bool mouse_enabled() const { return mouse_enabled_; }

  // ==== the few writes from outside the operations ====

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
  bool refused_edit_ = false;  ///< see take_refused_edit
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

}  // namespace tabrin::app
