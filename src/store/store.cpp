// Opening, the long write transaction and release of a Store. Everything
// before "BEGIN IMMEDIATE;" runs in autocommit, so a new workbook's schema and
// identity reach the file before the long transaction starts.
#include "store/store.hpp"

#include "store/schema.hpp"

namespace tabrin {

Store::Store(sqlite::Connection conn, std::optional<std::string> path)
    : path_(std::move(path)), conn_(std::move(conn)) {}

Store::Store(Store&& other) noexcept
    : patch_(std::move(other.patch_)),
      path_(std::move(other.path_)),
      conn_(std::move(other.conn_)),
      custom_cells_(std::move(other.custom_cells_)),
      kept_(std::exchange(other.kept_, std::nullopt)),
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
  // session; end the recording explicitly first.
  patch_.reset();
  if (conn_) {
    (void)conn_.exec("ROLLBACK;");
    conn_ = sqlite::Connection();
  }
  custom_cells_.clear();
  kept_.reset();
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
  // on. A memory mapping of the file, or the default 2 MB cache, keeps every
  // page read resident until the end (a full sheet: 417 pages, 0.3 to 1.1 MB
  // more peak memory and about 440 more page faults with the cache).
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
  kept_.reset();
  if (auto begun = conn_.exec("BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  return {};
}

std::expected<void, StoreError> Store::commit() {
  if (auto open = ensure_transaction(); !open) return open;
  // The undo log only spans unsaved work.
  if (auto cleared = clear_undo_log(); !cleared) return cleared;
  if (auto batch = conn_.exec("COMMIT; BEGIN IMMEDIATE;"); !batch) {
    // A failed COMMIT may have rolled the transaction back.
    kept_.reset();
    return std::unexpected(batch.error());
  }
  dirty_ = false;
  return {};
}

std::expected<void, StoreError> Store::rollback() {
  patch_.reset();
  // A rollback takes cells back without counting as a change.
  kept_.reset();
  // A ROLLBACK without a transaction fails; begin one first so the batch below
  // both discards and reopens.
  if (auto open = ensure_transaction(); !open) return open;
  if (auto batch = conn_.exec("ROLLBACK; BEGIN IMMEDIATE;"); !batch) {
    return std::unexpected(batch.error());
  }
  dirty_ = false;
  return {};
}

}  // namespace tabrin
