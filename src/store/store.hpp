// Store: one open workbook. It owns the SQLite connection and keeps it inside
// one long write transaction ("BEGIN IMMEDIATE;") from opening until it is
// dropped; saving commits and begins again, discarding rolls back and begins
// again, and dropping rolls back what was not saved. Its operations are
// grouped by concern into cells, sheets, columns, structural edits, undo and
// patch recording, all members of this one type, each in its own file.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <korel_core/refs.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/cells.hpp"
#include "store/columns.hpp"
#include "store/errors.hpp"
#include "store/file_life.hpp"
#include "store/kept_sheet.hpp"
#include "store/patch_state.hpp"
#include "store/sheets.hpp"
#include "store/sqlite.hpp"
#include "store/structural.hpp"
#include "store/undo.hpp"
#include "store/unsaved.hpp"
#include "store/workbook_file.hpp"
#include "store/write_error.hpp"

namespace tabrin::store {

namespace changeset {
class Checked;
}

/// Flags of every workbook connection: read-write, create, URI file names,
/// no connection mutex (the connection never leaves its thread).
inline constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

/// How long an opening or a re-begun transaction waits for another writer.
inline constexpr int kBusyTimeoutMs = 5000;
/// How long a save waits for another program to let go, to merge the
/// journal into the file and to take the workbook back: one that holds on
/// is told in the save's outcome rather than waited for.
inline constexpr int kAfterSaveWaitMs = 100;

/// What a save that committed left besides the commit.
struct Saved {
  /// The journal (the -wal file) is not merged into the workbook file yet:
  /// every SQLite reader sees the save, but the file alone (a copy of it, a
  /// backup) lacks it until retry_merge, a later save or the closing merges
  /// it. Until then the -wal beside the file is part of the workbook.
  bool in_journal = false;
  /// With in_journal: the merge failed writing the file (a full disk, an
  /// I/O error), so the file alone is incomplete, not merely older; else a
  /// reader of an earlier state holds it back.
  bool incomplete = false;
  /// Another program holds the write lock, so the store could not take the
  /// workbook back after the save; it looks for that program's changes
  /// (look_outside) and takes the workbook back before its next write.
  bool not_held = false;
  friend bool operator==(const Saved&, const Saved&) = default;
};

/// A patch file written, and how the save went when the patch was saved
/// with a commit (nothing to say otherwise).
struct PatchSaved {
  std::string path;
  Saved saved;
};

// Other processes: a Store holds its workbook file for its whole life
// (workbook_file.hpp), so no other tabrin process writes it, across saves
// too; plain SQLite readers read the last commit. A foreign writer that gets
// in between a save's COMMIT and the next BEGIN is noticed (the database's
// data version moves) and answered by reading the workbook again.
//
// The file alone is the workbook: each save is merged from the WAL into the
// file before it is reported, so a copy of the file holds it; a merge a
// reader holds back is tried again (retry_merge) until it finishes. The
// file's life (file_life.hpp) is asked before every save, merge and frame:
// a moved file's side files follow it; once the path names another file,
// or none, or the file was written in place by someone else, the store
// never writes it again and leaves nothing under its name.

class Store {
 public:
  /// Opens or creates the workbook file at `path` (a "file:" path is an URI).
  [[nodiscard]] static std::expected<Store, StoreError> open(std::string_view path);
  /// Opens the workbook file at `path` for reading without creating it or
  /// changing a byte of it: no journal mode switch, no schema, no identity. A
  /// missing file is an error (a "file:" URI cannot ask for creation either);
  /// a blank database is accepted as it is and has no tables.
  [[nodiscard]] static std::expected<Store, StoreError> open_existing(std::string_view path);
  /// A fresh workbook in memory.
  [[nodiscard]] static std::expected<Store, StoreError> open_in_memory();
  /// The checks and set-up shared by open and open_in_memory: journal mode,
  /// foreign keys, recognise or refuse, schema, then "BEGIN IMMEDIATE;". The
  /// connection is closed when it fails.
  [[nodiscard]] static std::expected<Store, StoreError> initialise(sqlite::Connection conn,
                                                                   std::optional<std::string> path,
                                                                   bool in_memory);

  Store(Store&& other) noexcept;
  Store& operator=(Store&& other) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  /// Ends any patch recording, rolls back what was not saved, closes.
  ~Store();

  // ---- transactions (store.cpp) ----

  /// What a COMMIT that fails and takes the transaction down with it leaves:
  /// the unsaved work restored into the next transaction, for an editor that
  /// goes on, or nothing, for a one-shot command that fails whole and can be
  /// run again, which so skips reading every unsaved row beforehand.
  enum class LostCommit : std::uint8_t { Restore, Drop };
  /// Empties the undo log, then "COMMIT;", merges the WAL into the file and
  /// "BEGIN IMMEDIATE;"; clears dirty on success. With nothing unsaved while
  /// a merge waits, it only merges. Refused, writing nothing, once the store
  /// no longer writes its file (FileGone).
  [[nodiscard]] std::expected<Saved, StoreError> commit(LostCommit lost = LostCommit::Restore);
  /// Ends any patch recording, then "ROLLBACK; BEGIN IMMEDIATE;"; clears dirty on success.
  [[nodiscard]] std::expected<void, StoreError> rollback();
  /// Begins the long transaction again when an earlier commit or rollback
  /// could not reopen it, without waiting: while another program holds the
  /// lock it fails at once (Busy). Every write calls this first, so
  /// nothing is ever written outside the transaction. It fails, writing
  /// nothing, when SQLite rolled the transaction back on its own
  /// (TransactionLost) or another program wrote the workbook since the last
  /// save (ChangedOutside), until the caller has taken that news.
  [[nodiscard]] std::expected<void, StoreError> ensure_transaction();
  /// Whether SQLite rolled the long transaction back on its own since the
  /// last answer: a failed statement can (a full disk, an I/O error, no
  /// memory), and the unsaved changes went with it. The store then begins a
  /// new transaction on the workbook as last saved, with nothing unsaved and
  /// an empty undo log; what the editor shows must be read again.
  [[nodiscard]] bool take_lost_transaction();
  /// Whether another program wrote the workbook since the last answer; the
  /// store's kept cells went, and what the editor shows must be read again.
  [[nodiscard]] bool take_outside_change();
  /// Whether the long transaction is open, so no other program writes the
  /// workbook; in memory always.
  bool holds_workbook() const { return !conn_.autocommit(); }
  /// While the workbook is not held (a save could not take it back): tries
  /// to take it back without waiting, else looks whether another program
  /// committed since (PRAGMA data_version); take_outside_change answers
  /// either. Nothing while it is held.
  void look_outside();

  // ---- the file (file_life.hpp) ----

  /// Asks the file what it stands as now, before a frame or at an idle
  /// wake-up: a move is followed, a loss makes the store stop writing the
  /// file and leave nothing under its name. The news since the last answer.
  [[nodiscard]] FileLife::News look_at_file();
  /// Whether a committed save still waits to be merged into the file.
  bool merge_pending() const { return file_.state() == FileLife::State::MergePending; }
  /// Why the waiting merge did not finish; none when nothing waits.
  std::optional<MergeBlock> merge_block() const { return file_.merge_block(); }
  /// Tries the waiting merge again, waiting `wait_ms` for readers; true once
  /// the file alone holds every save (also when nothing waited).
  bool retry_merge(int wait_ms = 0);
  /// The name the file is held by now (a move followed); none in memory.
  std::optional<std::string> file_name() const {
    if (!file_) return std::nullopt;
    return file_.filename();
  }

  // ---- cells (cells.cpp; recalculation in recalc.cpp) ----

  /// Every stored cell of the sheet with its format, in row, then column
  /// order; from the kept sheet and the sheet's formats while it is in step.
  [[nodiscard]] std::expected<SheetSnapshot, StoreError> load_sheet(std::string_view sheet);
  /// Writes the changes in order, stamps the sheet's update time, sets dirty
  /// and recalculates the sheet with patch recording paused. A failed write
  /// leaves nothing written; a failed recalculation leaves everything written.
  [[nodiscard]] WriteResult<> apply(std::string_view sheet, std::span<const CellChange> changes);
  /// The cells of `sheet` with their formats as load_sheet answers them,
  /// read in place from the kept sheet when it is that sheet and in step;
  /// none otherwise. They hold until kept_changes() moves, which a write
  /// of the store may do.
  [[nodiscard]] std::expected<std::optional<std::span<const KeptCell>>, StoreError> kept_cells(
      std::string_view sheet);
  /// A count that moves whenever cells kept_cells answered may have moved
  /// or gone; it outlives moves of the Store.
  std::shared_ptr<const std::uint64_t> kept_changes() const { return kept_changes_; }
  /// Recomputes the whole sheet through the engine and stores the results:
  /// spill owners and cells at once, changed texts under unchanged owners
  /// in the kept sheet, which load_sheet answers from, until write_back.
  /// Another sheet's waiting texts are written back first; while a patch
  /// recording is active everything is written at once. A cycle fails it
  /// with the engine's error once the results are stored: the cycle error
  /// in the cells it lists, every other cell's value.
  [[nodiscard]] std::expected<void, StoreError> recalculate(std::string_view sheet);
  /// Writes the computed texts recalculations left waiting, so the database
  /// holds what it would had each been written at once; nothing when none
  /// wait. Every reader of computed texts, commit, patch recording and each
  /// write that moves or replaces rows calls it first. A failure leaves the
  /// texts waiting.
  [[nodiscard]] std::expected<void, StoreError> write_back();
  /// write_back in slices: writes up to `cells` of the waiting texts, in key
  /// order; true while more wait. Edits, undo and redo of the same sheet may
  /// come between slices, and the texts they change wait with the rest; any
  /// slice leaves the database as a whole write-back of the same texts would.
  [[nodiscard]] std::expected<bool, StoreError> write_back_some(std::size_t cells);
  /// True while the rows a structural edit moved wait for write_back.
  bool move_pending() const { return pending_move_.has_value(); }
  /// True while computed texts, or the rows a structural edit moved, wait
  /// for write_back.
  bool write_back_pending() const {
    return pending_sheet_.has_value() || pending_move_.has_value();
  }
  /// Recomputes the whole sheet through the engine as recalculate does and
  /// answers the cell's computed text (none for an empty result), writing
  /// nothing and leaving the custom values as they are. A cycle fails it
  /// only for a cell the cycle lists.
  [[nodiscard]] std::expected<std::optional<std::string>, StoreError> compute_cell(
      std::string_view sheet, std::uint32_t row, std::uint32_t col);
  /// The stored computed text; none for no cell, NULL, or any failure.
  std::optional<std::string> get_computed(std::string_view sheet, std::uint32_t row,
                                          std::uint32_t col);
  /// The custom value last computed for the cell, or null.
  const CustomCell* cell_custom(std::string_view sheet, std::uint32_t row, std::uint32_t col) const;

  // ---- a write with its undo group (recorded_write.cpp) ----

  /// Writes the changes as apply does and records the steps that take them
  /// back, read from the database before the writes, as one undo group: the
  /// writes and the group go in one savepoint, then the sheet is recalculated.
  /// Answers written; nothing written (neither the cells nor the group, also
  /// when the group is what failed, or when SQLite took the transaction back
  /// under a failing statement); not recalculated (written and recorded); or,
  /// when the savepoint could not be rolled back, undo not recorded.
  [[nodiscard]] WriteResult<> apply_recorded(std::string_view sheet,
                                             std::span<const CellChange> changes);

  // ---- sheets (sheets.cpp) ----

  /// Every sheet, by sort order, then creation time.
  [[nodiscard]] std::expected<std::vector<SheetMeta>, StoreError> list_sheets();
  /// Adds an empty sheet with sort order 0; nothing when the name is taken.
  [[nodiscard]] std::expected<void, StoreError> add_sheet(std::string_view name);
  /// Deletes the sheet with its cells, formats and widths; nothing when missing.
  [[nodiscard]] std::expected<void, StoreError> delete_sheet(std::string_view name);
  [[nodiscard]] std::expected<void, StoreError> set_sheet_order(std::string_view name,
                                                                std::uint32_t sort_order);
  /// Deletes every cell of the sheet, formats included; the sheet stays.
  [[nodiscard]] std::expected<void, StoreError> clear_sheet_cells(std::string_view name);
  /// Renames a sheet; its cells, formats and widths follow through the
  /// cascades. Fails with DuplicateSheetName when `to` is taken.
  [[nodiscard]] std::expected<void, StoreError> rename_sheet(std::string_view from,
                                                             std::string_view to);

  // ---- columns (columns.cpp) ----

  /// The stored column widths of the sheet in ascending column order.
  [[nodiscard]] std::expected<std::vector<ColumnWidth>, StoreError> load_columns(
      std::string_view sheet);
  /// Stores the width of the 0-based column, replacing any earlier one.
  [[nodiscard]] std::expected<void, StoreError> set_column_width(std::string_view sheet,
                                                                 std::uint32_t col,
                                                                 std::uint32_t width);
  /// Removes the column's stored width, so the editor's default applies.
  [[nodiscard]] std::expected<void, StoreError> clear_column_width(std::string_view sheet,
                                                                   std::uint32_t col);

  // ---- structural edits (structural.cpp) ----

  /// Inserts `n` empty rows before row `at`; later rows move down. Refused,
  /// before anything is written, when a stored cell would move past row 1000.
  [[nodiscard]] WriteResult<> insert_rows(std::string_view sheet, std::uint32_t at,
                                          std::uint32_t n);
  /// Deletes rows `at` up to `at` + `n` (saturating), exclusive; later rows move up.
  [[nodiscard]] WriteResult<> delete_rows(std::string_view sheet, std::uint32_t at,
                                          std::uint32_t n);
  /// Inserts `n` empty columns before column `at`, widths included. Refused,
  /// before anything is written, when a stored cell would move past column Z.
  [[nodiscard]] WriteResult<> insert_cols(std::string_view sheet, std::uint32_t at,
                                          std::uint32_t n);
  /// Deletes columns `at` up to `at` + `n` (saturating), exclusive, with their widths.
  [[nodiscard]] WriteResult<> delete_cols(std::string_view sheet, std::uint32_t at,
                                          std::uint32_t n);
  /// Rewrites every formula of the sheet for the inserted or deleted lines;
  /// only texts that change are written.
  [[nodiscard]] std::expected<void, StoreError> rewrite_formulas(std::string_view sheet,
                                                                 const korel_core::Deletion& lines,
                                                                 LineEdit edit);

  // ---- undo log (undo.cpp) ----

  /// Stores the steps as one new group and keeps only the 50 newest groups;
  /// the group number, or 0 for no steps (nothing stored). A failing query,
  /// the one finding the next number included, fails the recording.
  [[nodiscard]] std::expected<std::int64_t, StoreError> record_undo_group(
      std::span<const UndoOp> ops);
  /// Performs the newest group (each sheet recalculated once, after all its
  /// steps), then removes it; its inverse steps and number, none for an empty
  /// log. A failing step is an error and leaves the group in the log; a
  /// sheet that only fails to recalculate afterwards does not: the group is
  /// removed and returned with its `recalc_error`, so a standing cycle never
  /// stops undo from walking back past it.
  [[nodiscard]] std::expected<std::optional<UndoGroup>, StoreError> pop_undo();
  /// Performs the group's steps and records their inverses as a new group;
  /// a failed recalculation afterwards is reported as in pop_undo.
  [[nodiscard]] std::expected<UndoGroup, StoreError> apply_redo(const UndoGroup& group);
  /// The cell's raw text and format as a step, both none when there is no
  /// cell; a failed read is an error, never an empty cell.
  [[nodiscard]] std::expected<UndoOp::Cell, StoreError> snapshot_cell(std::string_view sheet,
                                                                      std::uint32_t row,
                                                                      std::uint32_t col);
  /// snapshot_cell of each position, in their order; many are read in one
  /// pass over the rectangle they span rather than one lookup each.
  [[nodiscard]] std::expected<std::vector<UndoOp::Cell>, StoreError> snapshot_cells(
      std::string_view sheet, std::span<const korel_core::Position> positions);
  /// The column's stored width as a step, none for no row, NULL or a value
  /// outside 32 bits; a failed read is an error, never a missing width.
  [[nodiscard]] std::expected<UndoOp::ColumnWidth, StoreError> snapshot_column_width(
      std::string_view sheet, std::uint32_t col);
  /// Empties the log.
  [[nodiscard]] std::expected<void, StoreError> clear_undo_log();

  // ---- patch recording (patch.cpp) ----

  /// Starts recording the changes of sheet, column_meta, cell and cell_format
  /// for the patch file `path`; PatchAlreadyOpen while a recording is active.
  [[nodiscard]] std::expected<void, StoreError> patch_open(std::string_view path);
  /// Writes everything recorded so far to the patch file (temporary sibling,
  /// fsync, rename), then keeps, commits or rolls back; the target path.
  [[nodiscard]] std::expected<PatchSaved, StoreError> patch_save(PatchSaveMode mode);
  /// Ends the recording without writing anything; nothing without one.
  void patch_close();
  /// Stops recording until patch_resume; nothing without a recording.
  void patch_pause();
  void patch_resume();
  /// The active recording's path and paused flag, or none.
  std::optional<PatchStatus> patch_status() const;
  /// Reverts the workbook to the start of the recording, recalculates every
  /// sheet and restarts the recording (empty) on the same path.
  [[nodiscard]] std::expected<void, StoreError> patch_invert();
  /// Applies a changeset, never recording it; the number of reported
  /// conflicts, each written as one line to `conflict_log`. Malformed bytes
  /// and tables that do not fit the workbook are refused before anything is
  /// applied; an abort leaves the workbook as it was. No recalculation.
  [[nodiscard]] std::expected<std::uint32_t, StoreError> apply_changeset(
      std::span<const std::uint8_t> bytes, ConflictPolicy policy, std::FILE* conflict_log = stderr);
  /// The same for a changeset the caller has already read whole.
  [[nodiscard]] std::expected<std::uint32_t, StoreError> apply_changeset(
      const changeset::Checked& patch, ConflictPolicy policy, std::FILE* conflict_log = stderr);
  /// Recalculates one sheet with patch recording suspended: the results of a
  /// recalculation are derived data and never part of a patch. Recording
  /// resumes afterwards unless it was paused before or has ended meanwhile.
  [[nodiscard]] std::expected<void, StoreError> with_session_disabled(std::string_view sheet);
  /// The changeset that turns the workbook at `base_path` into this one,
  /// compared table by table over the four recorded tables. The base is
  /// attached as "base" and only read; it undergoes none of the workbook
  /// checks and stays attached while the transaction holds it, so a Store
  /// compares once. A table that cannot be compared is listed in the
  /// result, whose bytes then lack that table's differences.
  [[nodiscard]] std::expected<WorkbookDiff, DiffError> diff_from(std::string_view base_path);

  // ---- state ----

  /// The file path as given to open; none in memory.
  const std::optional<std::string>& path() const { return path_; }
  const std::optional<PatchState>& patch() const { return patch_; }
  const CustomCellMap& custom_cells() const { return custom_cells_; }
  /// True when there are changes since the last commit or rollback.
  bool dirty() const { return dirty_; }
  void set_dirty() { dirty_ = true; }
  /// Whether opening created the workbook file (a plain path that named
  /// nothing before).
  bool created_file() const { return created_file_; }
  /// From now on: a file this store created is removed with its side files
  /// when the store is closed, unless a save comes first, another program
  /// wrote it, or the path names another file by then. Called again, it
  /// starts over, so a save before the call does not count.
  void remove_file_unless_saved();

 private:
  Store(sqlite::Connection conn, std::optional<std::string> path, FileLife file);
  /// What dropping does: the recording ends while the connection is still
  /// open, then the transaction is rolled back and the connection closed.
  void release() noexcept;
  /// The one skeleton of every write: runs `writes` inside a savepoint of the
  /// long transaction. When they fail (an allocation failure included) the
  /// savepoint is rolled back, the kept sheet dropped and nothing is written,
  /// unless the rollback itself fails, which leaves part written without an
  /// undo step. Otherwise sets dirty and recalculates the sheet with patch
  /// recording paused; a failure there is reported as written.
  WriteResult<> write_then_recalculate(
      std::string_view sheet, const std::function<std::expected<void, StoreError>()>& writes);
  /// settle when a cell write on `sheet` needs it: another sheet's texts
  /// wait, or this one's wait without the kept sheet that holds them.
  WriteResult<> settle_for_write(std::string_view sheet);
  /// The cell writes of apply with the sheet's stamp, the kept sheet
  /// following them; a failure may leave some written (the caller's
  /// savepoint takes them back) and the kept sheet dropped.
  std::expected<void, StoreError> write_cells(std::string_view sheet,
                                              std::span<const CellChange> changes);
  /// The undo steps restoring each changed cell as the database holds it,
  /// in the order of the changes: no raw text for a cell without one (undo
  /// deletes it), and the text "null" for no format when the change sets
  /// one (undo removes it).
  [[nodiscard]] std::expected<std::vector<UndoOp>, StoreError> undo_steps(
      std::string_view sheet, std::span<const CellChange> changes);
  /// undo_steps with the raw texts from `kept`, which is in step; the
  /// formats are read.
  [[nodiscard]] std::expected<std::vector<UndoOp>, StoreError> undo_steps_kept(
      const KeptSheet& kept, std::span<const CellChange> changes);
  /// undo_steps with everything read from the database.
  [[nodiscard]] std::expected<std::vector<UndoOp>, StoreError> undo_steps_read(
      std::string_view sheet, std::span<const CellChange> changes);
  /// After a recalculation of `sheet` failed part-way while a move of it
  /// waits: `loaded` is kept, as the only copy of the moved rows, and the
  /// move widened to the whole sheet. Nothing otherwise.
  void carry_move_back(std::string_view sheet, KeptSheet& loaded);
  /// Writes the next band of the pending move, up to about `cells` cells,
  /// keeping the kept sheet in step; true while more wait.
  [[nodiscard]] std::expected<bool, StoreError> move_some(std::size_t cells);
  /// Writes every band of the pending move; nothing when none waits.
  [[nodiscard]] std::expected<void, StoreError> finish_move();
  /// write_back as the first step of a write that moves or replaces rows;
  /// a failure has written nothing of that write.
  WriteResult<> settle();
  /// The connection, once every waiting text is written: the one way to it
  /// for a statement that reads computed texts or moves rows.
  [[nodiscard]] std::expected<sqlite::Connection*, StoreError> written_back();
  /// write_back before undo or redo `ops` are performed, unless the texts
  /// waiting are of the one sheet the cell steps write and its kept sheet,
  /// in step, carries them through (no recording active).
  [[nodiscard]] std::expected<void, StoreError> write_back_before_steps(
      std::span<const UndoOp> ops);
  /// Whether the long transaction is open: every write runs inside it, so a
  /// write outside it is a fault of the store (asserted where writes begin).
  bool in_transaction() const { return !conn_.autocommit(); }
  /// Runs one statement inside the long transaction and sets dirty after it.
  [[nodiscard]] std::expected<void, StoreError> write(std::string_view sql,
                                                      std::initializer_list<sqlite::Param> params);
  /// The shared set-up; `existing` opens for reading and changes nothing.
  [[nodiscard]] static std::expected<Store, StoreError> initialise_as(
      sqlite::Connection conn, std::optional<std::string> path, bool in_memory, bool existing,
      WorkbookFile file);
  /// open, waiting `wait_ms` for another process's hold of the file.
  [[nodiscard]] static std::expected<Store, StoreError> open_waiting(std::string_view path,
                                                                     int wait_ms);
  /// Holds the file the connection opened as its main database.
  [[nodiscard]] static std::expected<WorkbookFile, StoreError> hold_file(
      const sqlite::Connection& conn, std::string_view path, WorkbookFile::Access access,
      int wait_ms);
  /// "BEGIN IMMEDIATE;", noting whether another connection wrote the
  /// database since the store last looked.
  [[nodiscard]] sqlite::Result<void> begin();
  /// "BEGIN DEFERRED;" for a store that only reads (open_existing).
  [[nodiscard]] sqlite::Result<void> begin_reading();
  /// Whether SQLite ended the long transaction without the store asking.
  bool transaction_lost() const { return in_long_transaction_ && conn_.autocommit(); }
  /// After a loss: everything unsaved is gone; begins anew.
  void recover_lost_transaction();
  /// The steps of commit before COMMIT: every waiting text written, the
  /// undo log emptied, the unsaved work's snapshot taken (none for Drop). A
  /// failure, memory included, says whether the work is still open.
  [[nodiscard]] std::expected<unsaved::Snapshot, StoreError> prepare_commit(LostCommit lost);
  /// Merges the WAL into the database file (outside any transaction),
  /// waiting `wait_ms` for readers and writers, and tells the file's life
  /// how it went; none when the file now holds every commit.
  std::optional<MergeBlock> merge_wal(int wait_ms);
  /// The merge from a connection of its own beside the long transaction,
  /// for a retry while work is unsaved: it copies every frame readers allow
  /// into the file without emptying the journal.
  std::optional<MergeBlock> merge_beside();
  /// The merge of a save, its outcome in `saved`.
  void merge_saved(Saved& saved, int wait_ms);
  /// Whether a merge waits, and why, in `saved`.
  void merge_saved_state(Saved& saved) const;
  /// Tells the file's life how a merge went.
  void note_merge(std::optional<MergeBlock> block);
  /// Whether the long transaction holds nothing a COMMIT would save.
  bool nothing_unsaved() const;
  /// The file's life asked, after any commit another connection made
  /// through the journal was noted (it may have written the file).
  void look_file();
  /// begin() waiting only `wait_ms` for another writer.
  sqlite::Result<void> begin_waiting(int wait_ms);
  /// Notes another program's commit since data_version_ (read in the
  /// current transaction, or in one of its own outside any).
  sqlite::Result<void> note_data_version();
  /// Closes the connection, leaving nothing by a name that is no longer
  /// the file's and removing a created file that was never saved.
  void close_connection() noexcept;
  /// Lets the page cache hold the workbook's size on top of its usual room
  /// for clean pages while work is unsaved (see store.cpp); begin() gives it
  /// its usual size back. A failure leaves the cache as it was: only speed
  /// depends on it.
  void fit_cache_to_work();

  /// The sheet's every cell for an edit of `n` rows (or columns) at `at`,
  /// which the checks look at and the move writes from; none when a check
  /// refuses it. The kept sheet is looked at in place and taken only once
  /// the checks pass, so a refused edit leaves the cells the editor shows.
  [[nodiscard]] std::expected<KeptSheet, StoreError> sheet_for_line_edit(
      std::string_view sheet, bool rows, std::uint32_t at, std::uint32_t n, LineEdit edit);

  // The kept sheet (kept_sheet.hpp): taken out while a write runs, put back
  // stamped once the database holds what it says.
  /// The kept sheet when it is `sheet` and in step with the database, or null.
  const KeptSheet* kept_in_step(std::string_view sheet) const;
  /// The kept sheet when it is `sheet` and still in step; none otherwise.
  /// Either way the store keeps nothing until keep() is called.
  std::optional<KeptSheet> take_kept(std::string_view sheet);
  void keep(KeptSheet sheet);
  /// The kept sheet goes. While kept_cells' answer still holds, its cells
  /// stay as they are until the next kept_cells or kept_moved: the editor
  /// shows them until it loads the sheet again, as a copy would.
  void drop_kept();
  /// The kept cells are about to change or go: what kept_cells answered
  /// holds no more.
  void kept_moved();
  /// After writes that touched no cell since `changes_before`: the kept
  /// sheet stays in step if it was.
  void carry_kept(std::int64_t changes_before);
  /// The kept sheet, or the sheet read anew from the database.
  sqlite::Result<KeptSheet> kept_or_load(std::string_view sheet);
  /// The engine sheet recalculations of kept sheets go through, its
  /// extensions registered once.
  std::expected<korel_core::Sheet*, StoreError> engine();
  /// recalculate without settling first; `defer` lets texts wait.
  std::expected<void, StoreError> recompute(std::string_view sheet, bool defer);
  /// rewrite_formulas on the sheet `kept` holds, when it holds one (then its
  /// raw texts are read instead of the database's and follow the updates; a
  /// failure drops it).
  std::expected<void, StoreError> rewrite_formulas_kept(std::string_view sheet,
                                                        const korel_core::Deletion& lines,
                                                        LineEdit edit,
                                                        std::optional<KeptSheet>& kept);

  // The unsaved-work tracker (unsaved.hpp) around commits and rollbacks.
  /// After a COMMIT that failed and ended the transaction: begins the next
  /// one and writes the snapshot into it, then recalculates its sheets.
  std::expected<void, sqlite::Error> restore_unsaved(const unsaved::Snapshot& snapshot);

  // Undo steps write through the connection like the store's own operations.
  friend class UndoOp;
  // Tests inspect the database underneath.
  friend struct StoreTestAccess;

  std::optional<PatchState> patch_;
  std::optional<std::string> path_;
  /// The file's hold and life; released after the connection is closed
  /// (see workbook_file.hpp).
  FileLife file_;
  sqlite::Connection conn_;
  CustomCellMap custom_cells_;
  std::optional<KeptSheet> kept_;
  /// Kept across recalculations only for the parses of unchanged texts:
  /// each one hands it the whole sheet, and it computes what a new engine
  /// sheet would.
  std::optional<korel_core::Sheet> engine_;
  /// The passes engine_ has run; KeptSheet::results_pass names one.
  std::uint64_t engine_passes_ = 0;
  /// Whether a recalculation after an incremental pass visits only what it
  /// changed; tests turn it off to compare with the visit of every result.
  bool narrow_visits_ = true;
  /// Counts the changes of kept_ that may move its cells (kept_changes).
  std::shared_ptr<std::uint64_t> kept_changes_ = std::make_shared<std::uint64_t>(0);
  /// A kept sheet dropped while kept_cells' answer on it holds.
  std::optional<KeptSheet> retired_;
  /// Whether kept_cells' last answer still holds.
  bool viewed_ = false;
  /// The sheet whose kept cells hold texts waiting for write_back.
  std::optional<std::string> pending_sheet_;
  /// The kept cell write_back_some goes on from: none before it waits.
  std::size_t write_back_next_ = 0;
  /// The moved rows of the kept sheet the database lacks; write_back_some
  /// writes them before any waiting text.
  std::optional<PendingMove> pending_move_;
  /// The keys every write since the last save or rollback wrote.
  unsaved::Tracker unsaved_;
  /// Whole sheets read from the database, which the kept sheet is there to
  /// spare; tests read it through StoreTestAccess.
  std::uint64_t sheet_reads_ = 0;
  /// PRAGMA data_version when the store last began a transaction.
  std::int64_t data_version_ = 0;
  /// Whether the store began the long transaction and has not ended it.
  bool in_long_transaction_ = false;
  /// Whether the store keeps the WAL merged into its file: a file workbook
  /// it writes (not one opened only to read).
  bool merges_wal_ = false;
  /// See created_file() and remove_file_unless_saved().
  bool created_file_ = false;
  bool remove_unless_saved_ = false;
  /// Whether another program committed to the workbook since it was opened.
  bool written_outside_ = false;
  /// Successful commits since opening, and their count when
  /// remove_file_unless_saved was last called.
  std::uint64_t saves_ = 0;
  std::uint64_t saves_at_mark_ = 0;
  /// News for take_lost_transaction and take_outside_change.
  bool lost_ = false;
  bool changed_outside_ = false;
  bool dirty_ = false;
  /// The page cache's size in KiB while fit_cache_to_work has raised it,
  /// else 0; and PRAGMA cache_size as it was before.
  std::int64_t cache_kib_ = 0;
  std::int64_t usual_cache_size_ = 0;
};

}  // namespace tabrin::store
