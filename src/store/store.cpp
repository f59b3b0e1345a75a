// Opening, the long write transaction and release of a Store. Everything
// before "BEGIN IMMEDIATE;" runs in autocommit, so a new workbook's schema and
// identity reach the file before the long transaction starts.
#include "store/store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <new>

#include "store/schema.hpp"
#include "store/workbook_guard.hpp"

namespace tabrin::store {

Store::Store(sqlite::Connection conn, std::optional<std::string> path, FileLife file)
    : path_(std::move(path)), file_(std::move(file)), conn_(std::move(conn)) {}

// The moves take every member; one left out would carry the moved-from
// store's value or a default into the live one.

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
      pending_move_(std::exchange(other.pending_move_, std::nullopt)),
      unsaved_(std::exchange(other.unsaved_, {})),
      sheet_reads_(other.sheet_reads_),
      data_version_(other.data_version_),
      in_long_transaction_(std::exchange(other.in_long_transaction_, false)),
      merges_wal_(std::exchange(other.merges_wal_, false)),
      created_file_(std::exchange(other.created_file_, false)),
      remove_unless_saved_(std::exchange(other.remove_unless_saved_, false)),
      written_outside_(other.written_outside_),
      saves_(other.saves_),
      saves_at_mark_(other.saves_at_mark_),
      lost_(std::exchange(other.lost_, false)),
      changed_outside_(std::exchange(other.changed_outside_, false)),
      dirty_(std::exchange(other.dirty_, false)),
      cache_kib_(std::exchange(other.cache_kib_, 0)),
      usual_cache_size_(other.usual_cache_size_) {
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
    pending_move_ = std::exchange(other.pending_move_, std::nullopt);
    unsaved_ = std::exchange(other.unsaved_, {});
    sheet_reads_ = other.sheet_reads_;
    data_version_ = other.data_version_;
    in_long_transaction_ = std::exchange(other.in_long_transaction_, false);
    merges_wal_ = std::exchange(other.merges_wal_, false);
    created_file_ = std::exchange(other.created_file_, false);
    remove_unless_saved_ = std::exchange(other.remove_unless_saved_, false);
    written_outside_ = other.written_outside_;
    saves_ = other.saves_;
    saves_at_mark_ = other.saves_at_mark_;
    lost_ = std::exchange(other.lost_, false);
    changed_outside_ = std::exchange(other.changed_outside_, false);
    dirty_ = std::exchange(other.dirty_, false);
    cache_kib_ = std::exchange(other.cache_kib_, 0);
    usual_cache_size_ = other.usual_cache_size_;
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
    close_connection();
  }
  in_long_transaction_ = false;
  merges_wal_ = false;
  remove_unless_saved_ = false;
  // Only once SQLite has let go of the file (workbook_file.hpp).
  file_ = FileLife();
  custom_cells_.clear();
  pending_move_.reset();
  kept_.reset();
  kept_moved();
  pending_sheet_.reset();
  path_.reset();
}

void Store::close_connection() noexcept {
  if (file_) look_file();
  if (file_ && !file_.sqlite_names_hold()) {
    // SQLite would merge and delete the side files by the name it opened,
    // which is another file's by now, or names nothing of this one's: the
    // store merges by descriptor itself, and removes what it left.
    sqlite3_db_config(conn_.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  // Whatever a reader kept in the journal goes into the file itself.
  if (merges_wal_ && file_.writable() && conn_.autocommit()) (void)merge_wal(kAfterSaveWaitMs);
  const bool remove = remove_unless_saved_ && created_file_ && saves_ == saves_at_mark_ &&
                      !written_outside_ && file_.writable() && !file_.moved_to();
  if (file_) file_.closing();
  conn_ = sqlite::Connection();
  if (file_) file_.after_close(remove);
}

void Store::remove_file_unless_saved() {
  remove_unless_saved_ = true;
  saves_at_mark_ = saves_;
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

namespace {

constexpr std::array<const char*, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};

/// What an opening found missing at its path, so that a refused start can
/// take away what SQLite created there: the file, while it is still the
/// empty one made, and the side files that came with it.
class Creation {
 public:
  explicit Creation(const std::optional<std::string>& name) {
    struct stat st {};
    if (!name || ::lstat(name->c_str(), &st) == 0 || errno != ENOENT) return;
    name_ = *name;
    for (std::size_t i = 0; i < kSideSuffixes.size(); ++i) {
      side_absent_[i] = ::lstat((name_ + kSideSuffixes[i]).c_str(), &st) != 0 && errno == ENOENT;
    }
  }
  bool absent() const { return !name_.empty(); }
  /// Notes the file SQLite created, once it has.
  void note_created() {
    struct stat st {};
    if (absent() && ::lstat(name_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) made_ = st;
  }
  /// After a refused start, with SQLite's connection closed.
  void undo() const {
    struct stat now {};
    if (!made_ || ::lstat(name_.c_str(), &now) != 0 || now.st_dev != made_->st_dev ||
        now.st_ino != made_->st_ino || now.st_size != 0) {
      return;
    }
    (void)::unlink(name_.c_str());
    for (std::size_t i = 0; i < kSideSuffixes.size(); ++i) {
      if (side_absent_[i]) (void)::unlink((name_ + kSideSuffixes[i]).c_str());
    }
  }

 private:
  std::string name_;
  std::array<bool, kSideSuffixes.size()> side_absent_{};
  std::optional<struct stat> made_;
};

}  // namespace

std::expected<Store, StoreError> Store::open_waiting(std::string_view path, int wait_ms) {
  Creation creation(workbook_file_name(path));
  auto conn = sqlite::Connection::open(path, kOpenFlags);
  if (!conn) return std::unexpected(conn.error());
  conn->busy_timeout(kBusyTimeoutMs);
  auto file = hold_file(*conn, path, WorkbookFile::Access::Write, wait_ms);
  // Another holder's file is not this opening's to take away.
  if (!file) return std::unexpected(std::move(file.error()));
  creation.note_created();
  auto store = initialise_as(std::move(*conn), std::string(path), false, false, std::move(*file));
  if (!store) creation.undo();
  if (store) store->created_file_ = creation.absent();
  return store;
}

std::expected<Store, StoreError> Store::open_existing(std::string_view path) {
  auto conn = sqlite::Connection::open(path, kOpenFlags & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected(conn.error());
  conn->busy_timeout(kBusyTimeoutMs);
  // A reader keeps writers out while it reads, but does not wait for one:
  // an editor holds its workbook for hours, and a plain SQLite reader reads
  // its last save meanwhile, as this one then does.
  auto file = hold_file(*conn, path, WorkbookFile::Access::Read, 0);
  if (!file) {
    const auto* sqlite = file.error().get_if<StoreError::Sqlite>();
    if (sqlite == nullptr || sqlite->error.code != SQLITE_BUSY)
      return std::unexpected(std::move(file.error()));
    file = WorkbookFile();
  }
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
  // A workbook that is there already keeps every byte until a save: its
  // journal mode, and whatever of the schema it lacks, which the batch below
  // writes inside the long transaction.
  const bool blank = *found == schema::Recognition::Blank;
  if (!in_memory && !existing && blank) {
    if (auto wal = conn.exec("PRAGMA journal_mode = WAL;"); !wal) {
      return std::unexpected(wal.error());
    }
  }
  if (!existing && blank) {
    if (auto prepared = schema::prepare(conn, *found); !prepared) {
      return std::unexpected(std::move(prepared.error()));
    }
  }
  Store store(std::move(conn), std::move(path), FileLife(std::move(file)));
  store.merges_wal_ = !in_memory && !existing;
  // A new workbook's schema goes into the file itself, not only its -wal,
  // and so do the saves an earlier run left in the -wal (killed before its
  // merge finished); with nothing in the -wal the file is not written.
  if (store.merges_wal_) (void)store.merge_wal(kAfterSaveWaitMs);
  // A reader's transaction only reads: it takes no write lock, so it
  // neither waits for a writer nor keeps one out.
  if (auto begun = existing ? store.begin_reading() : store.begin(); !begun)
    return std::unexpected(begun.error());
  if (!existing && !blank) {
    if (auto prepared = schema::prepare(store.conn_, *found); !prepared) {
      return std::unexpected(std::move(prepared.error()));
    }
  }
  // The side files are the store's own while the path names its file, and
  // the file is as the store found it.
  if (store.merges_wal_) store.file_.note_side_files();
  store.file_.wrote();
  // What the store found is what it starts from.
  store.changed_outside_ = false;
  store.written_outside_ = false;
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
  return note_data_version();
}

sqlite::Result<void> Store::begin_reading() {
  if (auto begun = conn_.exec("BEGIN DEFERRED;"); !begun) return begun;
  in_long_transaction_ = true;
  return note_data_version();
}

sqlite::Result<void> Store::note_data_version() {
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
    written_outside_ = true;
    // Its commit went through the workbook's own journal, and into the file
    // by whoever merged it: the file's new look is the workbook's history.
    file_.wrote();
    pending_move_.reset();
    drop_kept();
    pending_sheet_.reset();
    custom_cells_.clear();
  }
  return {};
}

sqlite::Result<void> Store::begin_waiting(int wait_ms) {
  conn_.busy_timeout(wait_ms);
  auto begun = begin();
  conn_.busy_timeout(kBusyTimeoutMs);
  return begun;
}

void Store::look_outside() {
  // Not while the store holds the workbook, nor after SQLite ended the
  // transaction on its own (take_lost_transaction answers that).
  if (!conn_ || !conn_.autocommit() || in_long_transaction_) return;
  // Another program's commit is merged as the store's own are, so the file
  // alone holds it and the journal stays empty.
  if (merges_wal_ && file_.writable()) {
    (void)note_data_version();
    look_file();
    if (file_.writable()) (void)merge_wal(0);
  }
  if (begin_waiting(0)) return;
  if (conn_.autocommit()) (void)note_data_version();
}

void Store::look_file() {
  if (!file_) return;
  // A commit another connection made while the store did not hold the
  // workbook is noted first: merging it may have written the file.
  if (conn_ && conn_.autocommit() && !in_long_transaction_) (void)note_data_version();
  (void)file_.look();
}

FileLife::News Store::look_at_file() {
  look_file();
  return file_.take_news();
}

bool Store::nothing_unsaved() const {
  return !dirty_ && !unsaved_.any() && !write_back_pending() && !transaction_lost() && !lost_;
}

bool Store::retry_merge(int wait_ms) {
  if (!merge_pending()) return file_.state() != FileLife::State::Lost;
  look_file();
  if (!file_.writable()) return false;
  if (!conn_.autocommit()) {
    // Work is unsaved: the long transaction stays, and a connection beside
    // it copies the frames into the file.
    if (!nothing_unsaved()) return !merge_beside();
    // Nothing in the transaction: it ends for the merge and begins again,
    // as a save does.
    if (!conn_.exec("COMMIT;")) return false;
    in_long_transaction_ = false;
    const bool merged = !merge_wal(wait_ms);
    (void)begin_waiting(kAfterSaveWaitMs);
    return merged;
  }
  // Not held: look_outside takes the workbook back, without waiting.
  return !merge_wal(wait_ms);
}

std::expected<void, StoreError> Store::ensure_transaction() {
  if (transaction_lost()) recover_lost_transaction();
  if (lost_) return std::unexpected(StoreError::TransactionLost{});
  if (conn_.autocommit()) {
    // Not held: waiting for the other program's lock would stop the editor
    // for the busy timeout, and the keys typed meanwhile would land in
    // whatever the refused write left open. Refused at once instead.
    if (auto begun = begin_waiting(0); !begun) {
      if ((begun.error().code & 0xff) == SQLITE_BUSY && conn_.autocommit())
        return std::unexpected(StoreError::Busy{});
      return std::unexpected(begun.error());
    }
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
  pending_move_.reset();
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

std::expected<Saved, StoreError> Store::commit(LostCommit lost) {
  // A save into a file no path names any more would look like success and
  // keep nothing the user can open again; one into a file that took the
  // path's name, or that someone rewrote in place, would mix the two.
  // Refused, the work stays open. A moved file's side files follow it, so
  // a save never goes into a journal without a name.
  if (file_) {
    look_file();
    if (const std::optional<FileLoss> loss = file_.loss()) {
      return std::unexpected(StoreError::FileGone{*loss});
    }
  }
  // Not held, nothing is unsaved: the save only takes the workbook back,
  // and says so, without a long wait, while another program still writes.
  if (!in_long_transaction_ && conn_.autocommit() && !lost_) {
    if (auto begun = begin_waiting(kAfterSaveWaitMs);
        !begun && (begun.error().code & 0xff) == SQLITE_BUSY && conn_.autocommit()) {
      Saved saved{.not_held = true};
      merge_saved(saved, kAfterSaveWaitMs);
      return saved;
    }
  }
  // Nothing unsaved while an earlier save waits for its merge: this save is
  // that merge. The work is committed already, so nothing here can make it
  // "not saved".
  if (merge_pending() && in_long_transaction_ && nothing_unsaved()) {
    Saved saved;
    if (!retry_merge(kAfterSaveWaitMs)) merge_saved_state(saved);
    saved.not_held = !holds_workbook();
    return saved;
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
  ++saves_;
  // Saved, nothing waits to be written or undone.
  assert(!write_back_pending() && !unsaved_.any());
  Saved saved;
  // The save is in the file alone only once the WAL is merged into it: a
  // copy or a backup of the file, or one whose -wal was lost, would lack it.
  merge_saved(saved, kAfterSaveWaitMs);
  // The kept sheet stays in step unless another writer got in before the
  // BEGIN (begin() notices); should BEGIN fail, the next write begins again.
  if (auto begun = begin_waiting(kAfterSaveWaitMs); !begun) {
    saved.not_held = (begun.error().code & 0xff) == SQLITE_BUSY && conn_.autocommit();
  }
  return saved;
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

namespace {

/// How a checkpoint went: none when the file holds every commit. Busy: what
/// could be merged was, and a reader still reads the WAL; the file holds
/// every commit once no frame is left unmerged.
std::optional<MergeBlock> merge_outcome(int rc, int frames, int merged) {
  // No log at all: a workbook kept in a rollback journal, whose COMMIT
  // wrote the file itself.
  if (rc == SQLITE_OK && frames == -1 && merged == -1) return std::nullopt;
  if (frames >= 0 && frames == merged && (rc == SQLITE_OK || rc == SQLITE_BUSY)) {
    return std::nullopt;
  }
  if (rc == SQLITE_OK || rc == SQLITE_BUSY) return MergeBlock::Reader;
  return MergeBlock::Failed;
}

}  // namespace

std::optional<MergeBlock> Store::merge_wal(int wait_ms) {
  assert(conn_.autocommit());
  // TRUNCATE leaves the WAL empty, so no frame of it is left for an opener
  // of the name to replay; it waits for readers of earlier states, which
  // the short wait lets go on reading.
  conn_.busy_timeout(wait_ms);
  int frames = -1;
  int merged = -1;
  const int rc = sqlite3_wal_checkpoint_v2(conn_.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE,
                                           &frames, &merged);
  conn_.busy_timeout(kBusyTimeoutMs);
  const std::optional<MergeBlock> block = merge_outcome(rc, frames, merged);
  note_merge(block);
  return block;
}

std::optional<MergeBlock> Store::merge_beside() {
  auto beside =
      sqlite::Connection::open(file_.filename(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!beside) {
    note_merge(MergeBlock::Failed);
    return MergeBlock::Failed;
  }
  // SQLite shares the store's locks and shared memory with this connection
  // of the same process, and closes no descriptor under them. It learns
  // that the file is in WAL mode only from a read.
  if (!beside->exec("PRAGMA schema_version;")) {
    note_merge(MergeBlock::Failed);
    return MergeBlock::Failed;
  }
  int frames = -1;
  int merged = -1;
  const int rc = sqlite3_wal_checkpoint_v2(beside->handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                           &frames, &merged);
  const std::optional<MergeBlock> block = merge_outcome(rc, frames, merged);
  note_merge(block);
  return block;
}

void Store::note_merge(std::optional<MergeBlock> block) {
  if (!file_.writable()) return;
  // Whatever the merge copied, the file's look is the store's own doing.
  file_.wrote();
  if (block) {
    file_.merge_unfinished(*block);
  } else {
    file_.merged();
  }
}

void Store::merge_saved_state(Saved& saved) const {
  saved.in_journal = merge_pending();
  saved.incomplete = merge_block() == MergeBlock::Failed;
}

void Store::merge_saved(Saved& saved, int wait_ms) {
  if (merges_wal_ && file_.writable()) (void)merge_wal(wait_ms);
  merge_saved_state(saved);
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
  pending_move_.reset();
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
