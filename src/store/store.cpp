// Opening, the long write transaction and release of a Store. Everything
// before "BEGIN IMMEDIATE;" runs in autocommit, so a new workbook's schema and
// identity reach the file before the long transaction starts.
#include "store/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <new>

#include "store/schema.hpp"

namespace tabrin::store {

Store::Store(sqlite::Connection conn, std::optional<std::string> path, WorkbookFile file)
    : path_(std::move(path)), file_(std::move(file)), conn_(std::move(conn)) {}

Store::Store(Store&& other) noexcept
    : patch_(std::move(other.patch_)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      conn_(std::move(other.conn_)),
      custom_cells_(std::move(other.custom_cells_)),
      kept_(std::exchange(other.kept_, std::nullopt)),
      engine_(std::exchange(other.engine_, std::nullopt)),
      engine_passes_(other.engine_passes_),
      narrow_visits_(other.narrow_visits_),
      kept_changes_(std::move(other.kept_changes_)),
      retired_(std::exchange(other.retired_, std::nullopt)),
      viewed_(std::exchange(other.viewed_, false)),
      pending_sheet_(std::exchange(other.pending_sheet_, std::nullopt)),
      write_back_next_(std::exchange(other.write_back_next_, 0)),
      unsaved_(std::exchange(other.unsaved_, {})),
      sheet_reads_(other.sheet_reads_),
      data_version_(other.data_version_),
      in_long_transaction_(std::exchange(other.in_long_transaction_, false)),
      lost_(std::exchange(other.lost_, false)),
      changed_outside_(std::exchange(other.changed_outside_, false)),
      dirty_(std::exchange(other.dirty_, false)) {
  other.patch_.reset();
}

Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    release();
    patch_ = std::move(other.patch_);
    other.patch_.reset();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    conn_ = std::move(other.conn_);
    custom_cells_ = std::move(other.custom_cells_);
    kept_ = std::exchange(other.kept_, std::nullopt);
    engine_ = std::exchange(other.engine_, std::nullopt);
    engine_passes_ = other.engine_passes_;
    narrow_visits_ = other.narrow_visits_;
    kept_changes_ = std::move(other.kept_changes_);
    retired_ = std::exchange(other.retired_, std::nullopt);
    viewed_ = std::exchange(other.viewed_, false);
    pending_sheet_ = std::exchange(other.pending_sheet_, std::nullopt);
    write_back_next_ = std::exchange(other.write_back_next_, 0);
    unsaved_ = std::exchange(other.unsaved_, {});
    sheet_reads_ = other.sheet_reads_;
    data_version_ = other.data_version_;
    in_long_transaction_ = std::exchange(other.in_long_transaction_, false);
    lost_ = std::exchange(other.lost_, false);
    changed_outside_ = std::exchange(other.changed_outside_, false);
    dirty_ = std::exchange(other.dirty_, false);
  }
  return *this;
}

Store::~Store() {
  release();
}

void Store::release() noexcept {
  // Members die in reverse order, which would close the connection before the
  // recording's session; end it explicitly first.
  patch_.reset();
  unsaved_.clear();
  if (conn_) {
    (void)conn_.exec("ROLLBACK;");
    conn_ = sqlite::Connection();
  }
  in_long_transaction_ = false;
  // Only once SQLite has let go of the file (workbook_file.hpp).
  file_ = WorkbookFile();
  custom_cells_.clear();
  kept_.reset();
  kept_moved();
  pending_sheet_.reset();
  path_.reset();
}

std::expected<Store, StoreError> Store::open(std::string_view path) {
  return open_waiting(path, kBusyTimeoutMs);
}

std::expected<WorkbookFile, StoreError> Store::hold_file(const sqlite::Connection& conn,
                                                         std::string_view path,
                                                         WorkbookFile::Access access, int wait_ms) {
  // The name SQLite resolved, so a "file:" URI holds the file it names.
  const char* filename = sqlite3_db_filename(conn.handle(), "main");
  if (filename == nullptr || *filename == '\0') {
    return std::unexpected(
        StoreError(sqlite::Error{SQLITE_CANTOPEN, "unable to open database file"}));
  }
  return WorkbookFile::hold(filename, path, access, wait_ms);
}

std::expected<Store, StoreError> Store::open_waiting(std::string_view path, int wait_ms) {
  auto conn = sqlite::Connection::open(path, kOpenFlags);
  if (!conn) return std::unexpected(conn.error());
  conn->busy_timeout(kBusyTimeoutMs);
  auto file = hold_file(*conn, path, WorkbookFile::Access::Write, wait_ms);
  if (!file) return std::unexpected(std::move(file.error()));
  return initialise_as(std::move(*conn), std::string(path), false, false, std::move(*file));
}

std::expected<Store, StoreError> Store::open_existing(std::string_view path) {
  auto conn = sqlite::Connection::open(path, kOpenFlags & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected(conn.error());
  conn->busy_timeout(kBusyTimeoutMs);
  // A reader: it waits for a writer's hold, as it waits for SQLite's lock.
  auto file = hold_file(*conn, path, WorkbookFile::Access::Read, kBusyTimeoutMs);
  if (!file) return std::unexpected(std::move(file.error()));
  // A one-shot read scans the sheet once and never comes back to a page, so
  // a few pages of cache are enough: SQLite recycles them as the scan moves
  // on. A memory mapping of the file, or the default cache, would keep every
  // page read resident until the end, which only adds to the peak.
  if (auto cached = conn->exec("PRAGMA cache_size = 16;"); !cached) {
    return std::unexpected(cached.error());
  }
  return initialise_as(std::move(*conn), std::string(path), false, true, std::move(*file));
}

std::expected<Store, StoreError> Store::open_in_memory() {
  auto conn = sqlite::Connection::open(":memory:", kOpenFlags);
  if (!conn) return std::unexpected(conn.error());
  conn->busy_timeout(kBusyTimeoutMs);
  return initialise(std::move(*conn), std::nullopt, true);
}

std::expected<Store, StoreError> Store::initialise(sqlite::Connection conn,
                                                   std::optional<std::string> path,
                                                   bool in_memory) {
  return initialise_as(std::move(conn), std::move(path), in_memory, false, WorkbookFile());
}

std::expected<Store, StoreError> Store::initialise_as(sqlite::Connection conn,
                                                      std::optional<std::string> path,
                                                      bool in_memory, bool existing,
                                                      WorkbookFile file) {
  if (!existing) {
    // Dirty pages stay in memory until COMMIT instead of spilling into the
    // WAL half-way: a write that fails there (a full disk) makes SQLite roll
    // the whole transaction back, every unsaved change with it, while a
    // failed COMMIT leaves the store a snapshot to restore the work from.
    // Temporary files (statement journals, sorts) stay in memory too, so
    // no statement inside the transaction writes to the disk at all.
    if (auto kept = conn.exec("PRAGMA cache_spill = OFF; PRAGMA temp_store = MEMORY;"); !kept) {
      return std::unexpected(kept.error());
    }
  }
  if (auto fk = conn.exec("PRAGMA foreign_keys = ON;"); !fk) return std::unexpected(fk.error());
  // Recognising only reads: a file that is refused is left as it was.
  auto found = schema::recognise(conn, path.value_or(""));
  if (!found) return std::unexpected(std::move(found.error()));
  if (!in_memory && !existing) {
    if (auto wal = conn.exec("PRAGMA journal_mode = WAL;"); !wal) {
      return std::unexpected(wal.error());
    }
  }
  if (!existing) {
    if (auto prepared = schema::prepare(conn, *found); !prepared) {
      return std::unexpected(std::move(prepared.error()));
    }
  }
  Store store(std::move(conn), std::move(path), std::move(file));
  if (auto begun = store.begin(); !begun) return std::unexpected(begun.error());
  // What the store found is what it starts from.
  store.changed_outside_ = false;
  return store;
}

sqlite::Result<void> Store::begin() {
  // Committed or rolled back, the pages are clean and may go again.
  if (cache_kib_ != 0 &&
      conn_.exec(fmt::format("PRAGMA cache_size = {};", usual_cache_size_)).has_value()) {
    cache_kib_ = 0;
  }
  if (auto begun = conn_.exec("BEGIN IMMEDIATE;"); !begun) return begun;
  in_long_transaction_ = true;
  auto stmt = conn_.prepare_cached("PRAGMA data_version;");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  const std::int64_t version = *row ? (*stmt)->column_int64(0) : 0;
  if (version != data_version_) {
    data_version_ = version;
    // Another connection committed since this one last looked: nothing the
    // store keeps of the cells holds any more.
    changed_outside_ = true;
    drop_kept();
    pending_sheet_.reset();
    custom_cells_.clear();
  }
  return {};
}

std::expected<void, StoreError> Store::ensure_transaction() {
  if (transaction_lost()) recover_lost_transaction();
  if (lost_) return std::unexpected(StoreError::TransactionLost{});
  if (conn_.autocommit()) {
    if (auto begun = begin(); !begun) return std::unexpected(begun.error());
  }
  if (changed_outside_) return std::unexpected(StoreError::ChangedOutside{});
  return {};
}

void Store::recover_lost_transaction() {
  in_long_transaction_ = false;
  // A transaction that held nothing unsaved lost nothing: no news.
  lost_ = lost_ || dirty_ || unsaved_.any();
  // The rows the kept sheet, the waiting texts, the tracker and the undo log
  // stood for are gone with the transaction; the workbook is as last saved.
  drop_kept();
  pending_sheet_.reset();
  unsaved_.clear();
  dirty_ = false;
  // Should BEGIN fail, the next write begins again.
  (void)begin();
}

bool Store::take_lost_transaction() {
  if (transaction_lost()) recover_lost_transaction();
  return std::exchange(lost_, false);
}

bool Store::take_outside_change() {
  return std::exchange(changed_outside_, false);
}

namespace {

StoreError save_failed(sqlite::Error error, UnsavedWork unsaved) {
  return StoreError::SaveFailed{std::move(error), unsaved};
}

StoreError save_failed(const StoreError& error, UnsavedWork unsaved) {
  const auto* sqlite = error.get_if<StoreError::Sqlite>();
  return save_failed(
      sqlite != nullptr ? sqlite->error : sqlite::Error{SQLITE_ERROR, error.message()}, unsaved);
}

}  // namespace

std::expected<unsaved::Snapshot, StoreError> Store::prepare_commit(LostCommit lost) {
  // A failed step may have made SQLite take the transaction back, and the
  // unsaved work with it: the failure then says so, and no other news does.
  const auto failed = [this](const StoreError& error) {
    if (error.is<StoreError::TransactionLost>() || transaction_lost()) {
      if (transaction_lost()) recover_lost_transaction();
      lost_ = false;
      return save_failed(error, UnsavedWork::Lost);
    }
    return save_failed(error, UnsavedWork::Kept);
  };
  try {
    // Outside a transaction nothing is unsaved.
    if (auto open = ensure_transaction(); !open) return std::unexpected(failed(open.error()));
    // What is saved is what every text written at once would have left; the
    // snapshot reads computed texts.
    auto conn = written_back();
    if (!conn) return std::unexpected(failed(conn.error()));
    // The undo log only spans unsaved work.
    if (auto cleared = clear_undo_log(); !cleared) return std::unexpected(failed(cleared.error()));
    // Taken before COMMIT, while the transaction still holds the work; a
    // snapshot that cannot be taken stops the save rather than risk the work.
    if (lost == LostCommit::Drop) return unsaved::Snapshot{};
    auto snapshot = unsaved_.snapshot(**conn);
    if (!snapshot) return std::unexpected(failed(StoreError(std::move(snapshot.error()))));
    return std::move(*snapshot);
  } catch (const std::bad_alloc&) {
    return std::unexpected(failed(StoreError(sqlite::out_of_memory())));
  }
}

std::expected<void, StoreError> Store::commit(LostCommit lost) {
  // A save into a file no path names any more would look like success and
  // keep nothing the user can open again; one into a file that took the
  // path's name would not happen at all. Refused, the work stays open.
  bool moved = false;
  if (file_) {
    const WorkbookFile::Standing standing = file_.standing();
    moved = standing == WorkbookFile::Standing::Moved;
    if (standing == WorkbookFile::Standing::Deleted) {
      return std::unexpected(StoreError::FileGone{false});
    }
    if (standing == WorkbookFile::Standing::Replaced) {
      return std::unexpected(StoreError::FileGone{true});
    }
  }
  auto snapshot = prepare_commit(lost);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (auto committed = conn_.exec("COMMIT;"); !committed) {
    drop_kept();
    if (conn_.autocommit()) in_long_transaction_ = false;
    // SQLite rolls back on a full disk or an I/O error; on others the
    // transaction, and the work in it, is still open.
    if (!conn_.autocommit()) {
      return std::unexpected(save_failed(std::move(committed.error()), UnsavedWork::Kept));
    }
    // Restored, the work is unsaved again and the tracker still notes it.
    if (lost == LostCommit::Restore) {
      if (auto restored = restore_unsaved(*snapshot); restored) {
        return std::unexpected(save_failed(std::move(committed.error()), UnsavedWork::Restored));
      }
    }
    dirty_ = false;
    unsaved_.clear();
    // The failure says the work is lost; the restore's own loss is no news.
    if (transaction_lost()) recover_lost_transaction();
    lost_ = false;
    return std::unexpected(save_failed(std::move(committed.error()), UnsavedWork::Lost));
  }
  in_long_transaction_ = false;
  dirty_ = false;
  unsaved_.clear();
  // SQLite leaves the WAL of a moved file unmerged when it closes, under the
  // old name, where an opening of the new one never looks: merged now, the
  // save is in the file itself.
  const std::optional<sqlite::Error> unmerged = moved ? merge_wal() : std::nullopt;
  // Saved, nothing waits to be written or undone.
  assert(!write_back_pending() && !unsaved_.any());
  // The kept sheet stays in step unless another writer got in before the
  // BEGIN (begin() notices); should BEGIN fail, the next write begins again.
  (void)begin();
  // Committed, but an opening of the file under its new name would not see
  // it: said, never reported as a plain success.
  if (unmerged) return std::unexpected(StoreError(*unmerged));
  return {};
}

// The dirty pages of the long transaction stay in the page cache until
// COMMIT (cache_spill is off) and count against its size. Once the unsaved
// work outgrows the size (a paste of a full sheet with its undo group does),
// every clean page a statement reads is dropped again at once: the undo of
// that paste read the root page of cell_format back from the file for each
// cell it deleted, 26,000 reads. So while work is unsaved the cache may hold
// the whole workbook besides its usual room; after a save it shrinks back.
void Store::fit_cache_to_work() {
  const auto pragma = [this](std::string_view sql) -> std::optional<std::int64_t> {
    auto stmt = conn_.prepare_cached(sql);
    if (!stmt) return std::nullopt;
    auto row = (*stmt)->step();
    if (!row || !*row) return std::nullopt;
    return (*stmt)->column_int64(0);
  };
  const std::optional<std::int64_t> pages = pragma("PRAGMA page_count;");
  const std::optional<std::int64_t> page_size = pragma("PRAGMA page_size;");
  if (!pages || !page_size) return;
  if (cache_kib_ == 0) {
    const std::optional<std::int64_t> usual = pragma("PRAGMA cache_size;");
    if (!usual) return;
    usual_cache_size_ = *usual;
  }
  // A negative cache_size is in KiB, a positive one in pages.
  const std::int64_t usual_kib =
      usual_cache_size_ < 0 ? -usual_cache_size_ : usual_cache_size_ * *page_size / 1024;
  const std::int64_t wanted = *pages * *page_size / 1024 + usual_kib;
  if (wanted <= std::max(cache_kib_, usual_kib)) return;
  // A quarter more, so a growing workbook sets it again only now and then.
  const std::int64_t raised = wanted + wanted / 4;
  if (conn_.exec(fmt::format("PRAGMA cache_size = -{};", raised))) cache_kib_ = raised;
}

std::optional<sqlite::Error> Store::merge_wal() {
  auto stmt = conn_.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
  if (!stmt) return stmt.error();
  auto row = stmt->step();
  if (!row) return row.error();
  // The first column is 1 when a reader kept the merge from finishing.
  if (*row && stmt->column_int64(0) != 0) {
    return sqlite::Error{SQLITE_BUSY,
                         "saved, but a reader kept the moved workbook's journal from being merged "
                         "into it; save again"};
  }
  return std::nullopt;
}

std::expected<void, sqlite::Error> Store::restore_unsaved(const unsaved::Snapshot& snapshot) {
  if (auto begun = begin(); !begun) return begun;
  assert(in_transaction());
  // A half-written restore is undone: the workbook is then as last saved,
  // which is what the failure reports.
  if (auto mark = conn_.exec("SAVEPOINT restore_unsaved;"); !mark) return mark;
  {
    // The patch recording already holds these rows from when they were
    // first written; the restore is no change of its own.
    const bool recording = patch_ && !patch_->paused;
    if (recording) sqlite3session_enable(patch_->session.handle(), 0);
    auto written = unsaved::restore(conn_, snapshot);
    if (recording) sqlite3session_enable(patch_->session.handle(), 1);
    if (!written) {
      if (!conn_.exec("ROLLBACK TO restore_unsaved; RELEASE restore_unsaved;")) {
        if (conn_.exec("ROLLBACK;")) in_long_transaction_ = false;
        (void)begin();
      }
      return written;
    }
  }
  if (auto released = conn_.exec("RELEASE restore_unsaved;"); !released) {
    if (conn_.exec("ROLLBACK;")) in_long_transaction_ = false;
    (void)begin();
    return released;
  }
  // The raw texts are back with the computed texts they had; a sheet whose
  // recalculation fails keeps those, as after any failed recalculation.
  auto sheets = list_sheets();
  if (!sheets) return {};
  for (const SheetMeta& sheet : *sheets) {
    if (snapshot.sheets.contains(sheet.name)) (void)with_session_disabled(sheet.name);
  }
  return {};
}

std::expected<void, StoreError> Store::rollback() {
  patch_.reset();
  // A rollback takes cells back without counting as a change, and the
  // waiting texts with them.
  drop_kept();
  pending_sheet_.reset();
  // Whatever SQLite ended on its own or another program wrote is what a
  // rollback goes back to anyway.
  if (transaction_lost()) recover_lost_transaction();
  lost_ = false;
  changed_outside_ = false;
  // A ROLLBACK without a transaction fails; begin one first so the ROLLBACK
  // below both discards and reopens.
  if (conn_.autocommit()) {
    if (auto begun = begin(); !begun) return std::unexpected(begun.error());
  }
  if (auto rolled = conn_.exec("ROLLBACK;"); !rolled) {
    if (conn_.autocommit()) unsaved_.clear();
    return std::unexpected(rolled.error());
  }
  in_long_transaction_ = false;
  unsaved_.clear();
  if (auto begun = begin(); !begun) return std::unexpected(begun.error());
  dirty_ = false;
  return {};
}

}  // namespace tabrin::store
