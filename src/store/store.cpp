// Opening, the long write transaction and release of a Store. Everything
// before "BEGIN IMMEDIATE;" runs in autocommit, so a new workbook's schema and
// identity reach the file before the long transaction starts.
#include "store/store.hpp"

#include <cassert>

#include "store/schema.hpp"

namespace tabrin::inline store {

Store::Store(sqlite::Connection conn, std::optional<std::string> path)
    : path_(std::move(path)), conn_(std::move(conn)) {}

Store::Store(Store&& other) noexcept
    : patch_(std::move(other.patch_)),
      path_(std::move(other.path_)),
      conn_(std::move(other.conn_)),
      custom_cells_(std::move(other.custom_cells_)),
      kept_(std::exchange(other.kept_, std::nullopt)),
      engine_(std::exchange(other.engine_, std::nullopt)),
      kept_changes_(std::move(other.kept_changes_)),
      retired_(std::exchange(other.retired_, std::nullopt)),
      viewed_(std::exchange(other.viewed_, false)),
      pending_sheet_(std::exchange(other.pending_sheet_, std::nullopt)),
      unsaved_(std::exchange(other.unsaved_, {})),
      sheet_reads_(other.sheet_reads_),
      dirty_(std::exchange(other.dirty_, false)) {
  other.patch_.reset();
}

Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    release();
    patch_ = std::move(other.patch_);
    other.patch_.reset();
    path_ = std::move(other.path_);
    conn_ = std::move(other.conn_);
    custom_cells_ = std::move(other.custom_cells_);
    kept_ = std::exchange(other.kept_, std::nullopt);
    engine_ = std::exchange(other.engine_, std::nullopt);
    kept_changes_ = std::move(other.kept_changes_);
    retired_ = std::exchange(other.retired_, std::nullopt);
    viewed_ = std::exchange(other.viewed_, false);
    pending_sheet_ = std::exchange(other.pending_sheet_, std::nullopt);
    unsaved_ = std::exchange(other.unsaved_, {});
    sheet_reads_ = other.sheet_reads_;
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
  custom_cells_.clear();
  kept_.reset();
  kept_moved();
  pending_sheet_.reset();
  path_.reset();
}

std::expected<Store, StoreError> Store::open(std::string_view path) {
  auto conn = sqlite::Connection::open(path, kOpenFlags);
  if (!conn) return std::unexpected(conn.error());
  conn->busy_timeout(kBusyTimeoutMs);
  return initialise(std::move(*conn), std::string(path), false);
}

std::expected<Store, StoreError> Store::open_existing(std::string_view path) {
  auto conn = sqlite::Connection::open(path, kOpenFlags & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected(conn.error());
  conn->busy_timeout(kBusyTimeoutMs);
  // A one-shot read scans the sheet once and never comes back to a page, so
  // a few pages of cache are enough: SQLite recycles them as the scan moves
  // on. A memory mapping of the file, or the default cache, would keep every
  // page read resident until the end, which only adds to the peak.
  if (auto cached = conn->exec("PRAGMA cache_size = 16;"); !cached) {
    return std::unexpected(cached.error());
  }
  return initialise_as(std::move(*conn), std::string(path), false, true);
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
  return initialise_as(std::move(conn), std::move(path), in_memory, false);
}

std::expected<Store, StoreError> Store::initialise_as(sqlite::Connection conn,
                                                      std::optional<std::string> path,
                                                      bool in_memory, bool existing) {
  if (!in_memory && !existing) {
    // The connection keeps its file locks for its whole life, COMMIT
    // included, so no other writer gets in between a save and the next
    // transaction. It must be set before the file is first read: a WAL
    // workbook then keeps its index in this process's memory and never
    // shares it, which is what shuts the others out. Readers wait too.
    if (auto held = conn.exec("PRAGMA locking_mode = EXCLUSIVE;"); !held) {
      return std::unexpected(held.error());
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
  if (auto begun = conn.exec("BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  return Store(std::move(conn), std::move(path));
}

std::expected<void, StoreError> Store::ensure_transaction() {
  if (!conn_.autocommit()) return {};
  // Outside a transaction another connection may have written the file.
  drop_kept();
  if (auto begun = conn_.exec("BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  return {};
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

std::expected<void, StoreError> Store::commit() {
  // Outside a transaction nothing is unsaved.
  if (auto open = ensure_transaction(); !open) {
    return std::unexpected(save_failed(open.error(), UnsavedWork::Kept));
  }
  // What is saved is what every text written at once would have left.
  if (auto settled = write_back(); !settled) {
    return std::unexpected(save_failed(settled.error(), UnsavedWork::Kept));
  }
  // The snapshot reads computed texts.
  assert(!write_back_pending());
  // The undo log only spans unsaved work.
  if (auto cleared = clear_undo_log(); !cleared) {
    return std::unexpected(save_failed(cleared.error(), UnsavedWork::Kept));
  }
  // Taken before COMMIT, while the transaction still holds the work; a
  // snapshot that cannot be taken stops the save rather than risk the work.
  auto snapshot = unsaved_.snapshot(conn_);
  if (!snapshot)
    return std::unexpected(save_failed(std::move(snapshot.error()), UnsavedWork::Kept));
  if (auto committed = conn_.exec("COMMIT;"); !committed) {
    drop_kept();
    // SQLite rolls back on a full disk or an I/O error; on others the
    // transaction, and the work in it, is still open.
    if (!conn_.autocommit()) {
      return std::unexpected(save_failed(std::move(committed.error()), UnsavedWork::Kept));
    }
    // Restored, the work is unsaved again and the tracker still notes it.
    if (auto restored = restore_unsaved(*snapshot); restored) {
      return std::unexpected(save_failed(std::move(committed.error()), UnsavedWork::Restored));
    }
    dirty_ = false;
    unsaved_.clear();
    return std::unexpected(save_failed(std::move(committed.error()), UnsavedWork::Lost));
  }
  dirty_ = false;
  unsaved_.clear();
  // Saved, nothing waits to be written or undone.
  assert(!write_back_pending() && !unsaved_.any());
  // The file locks outlive the COMMIT (locking_mode), so nobody else can
  // have written and the kept sheet stays in step; should BEGIN fail, the
  // next write begins again.
  (void)conn_.exec("BEGIN IMMEDIATE;");
  return {};
}

std::expected<void, sqlite::Error> Store::restore_unsaved(const unsaved::Snapshot& snapshot) {
  if (auto begun = conn_.exec("BEGIN IMMEDIATE;"); !begun) return begun;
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
        (void)conn_.exec("ROLLBACK; BEGIN IMMEDIATE;");
      }
      return written;
    }
  }
  if (auto released = conn_.exec("RELEASE restore_unsaved;"); !released) {
    (void)conn_.exec("ROLLBACK; BEGIN IMMEDIATE;");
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
  // A ROLLBACK without a transaction fails; begin one first so the batch below
  // both discards and reopens.
  if (auto open = ensure_transaction(); !open) return open;
  if (auto batch = conn_.exec("ROLLBACK; BEGIN IMMEDIATE;"); !batch) {
    if (conn_.autocommit()) unsaved_.clear();
    return std::unexpected(batch.error());
  }
  dirty_ = false;
  unsaved_.clear();
  return {};
}

}  // namespace tabrin::inline store
