// A test VFS over the default one whose disk can be made full (writes,
// truncations and syncs answer SQLITE_FULL) or unreadable (reads answer
// SQLITE_IOERR_READ) while the rest of the file system goes on as usual, for
// the save path's tests: a COMMIT on a full disk is how a workbook loses its
// transaction. A workbook opened through uri() uses it. DiskFailsAt aims the
// fault at one statement among the many a store operation runs.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>

namespace tabrin::testing_support {

class FullDiskVfs {
 public:
  /// Registers the VFS under `name` (not as the default); unregistered when dropped.
  explicit FullDiskVfs(const char* name = "tabrin-full-disk") {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = name;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pNext = nullptr;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
  }
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;
  ~FullDiskVfs() {
    if (registered_) sqlite3_vfs_unregister(&vfs_);
  }

  bool registered() const { return registered_; }
  void set_full(bool on) { full_ = on; }
  void set_unreadable(bool on) { unreadable_ = on; }

  /// The SQLite URI that opens `path` through this VFS.
  std::string uri(std::string_view path) const {
    std::string out = "file:";
    for (const char c : path) {
      if (c == '%' || c == '?' || c == '#') {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0xF];
      } else {
        out += c;
      }
    }
    return out + "?vfs=" + vfs_.zName;
  }

 private:
  /// Our file, with the default VFS's file right behind it.
  struct File {
    sqlite3_file base;
    FullDiskVfs* owner;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static File* as(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return as(f)->real(); }
  static const sqlite3_io_methods* methods(sqlite3_file* f) { return real(f)->pMethods; }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    auto* self = static_cast<FullDiskVfs*>(vfs->pAppData);
    File* ours = as(file);
    std::memset(ours, 0, sizeof(File));
    ours->owner = self;
    const int rc = self->real_->xOpen(self->real_, name, ours->real(), flags, out_flags);
    ours->base.pMethods = ours->real()->pMethods != nullptr ? &kMethods : nullptr;
    return rc;
  }

  static int close(sqlite3_file* f) { return methods(f)->xClose(real(f)); }
  static int read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
    if (as(f)->owner->unreadable_) return SQLITE_IOERR_READ;
    return methods(f)->xRead(real(f), out, n, at);
  }
  static int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    if (as(f)->owner->full_) return SQLITE_FULL;
    return methods(f)->xWrite(real(f), data, n, at);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (as(f)->owner->full_) return SQLITE_FULL;
    return methods(f)->xTruncate(real(f), size);
  }
  static int sync(sqlite3_file* f, int flags) {
    if (as(f)->owner->full_) return SQLITE_FULL;
    return methods(f)->xSync(real(f), flags);
  }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) {
    return methods(f)->xFileSize(real(f), size);
  }
  static int lock(sqlite3_file* f, int level) { return methods(f)->xLock(real(f), level); }
  static int unlock(sqlite3_file* f, int level) { return methods(f)->xUnlock(real(f), level); }
  static int check_reserved(sqlite3_file* f, int* out) {
    return methods(f)->xCheckReservedLock(real(f), out);
  }
  static int file_control(sqlite3_file* f, int op, void* arg) {
    return methods(f)->xFileControl(real(f), op, arg);
  }
  static int sector_size(sqlite3_file* f) { return methods(f)->xSectorSize(real(f)); }
  static int device_characteristics(sqlite3_file* f) {
    return methods(f)->xDeviceCharacteristics(real(f));
  }
  static int shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return methods(f)->xShmMap(real(f), page, size, extend, out);
  }
  static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return methods(f)->xShmLock(real(f), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) { methods(f)->xShmBarrier(real(f)); }
  static int shm_unmap(sqlite3_file* f, int remove) {
    return methods(f)->xShmUnmap(real(f), remove);
  }
  static int fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return methods(f)->xFetch(real(f), at, n, out);
  }
  static int unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
    return methods(f)->xUnfetch(real(f), at, page);
  }

  static constexpr sqlite3_io_methods kMethods = {
      3,
      &close,
      &read,
      &write,
      &truncate,
      &sync,
      &file_size,
      &lock,
      &unlock,
      &check_reserved,
      &file_control,
      &sector_size,
      &device_characteristics,
      &shm_map,
      &shm_lock,
      &shm_barrier,
      &shm_unmap,
      &fetch,
      &unfetch,
  };

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  bool registered_ = false;
  bool full_ = false;
  bool unreadable_ = false;
};

/// Makes the disk of `vfs` stop reading while the first statement of the
/// connection whose SQL begins with `sql_prefix` runs, the clean pages
/// dropped from the cache as it starts, so that statement is the one that
/// fails: SQLite then takes the whole transaction back, as it does under a
/// failed write.
class DiskFailsAt {
 public:
  DiskFailsAt(FullDiskVfs& vfs, sqlite3* db, std::string_view sql_prefix)
      : vfs_(vfs), db_(db), prefix_(sql_prefix) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &on_event, this);
  }
  DiskFailsAt(const DiskFailsAt&) = delete;
  DiskFailsAt& operator=(const DiskFailsAt&) = delete;
  ~DiskFailsAt() {
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    vfs_.set_unreadable(false);
  }

  /// Whether the statement ran, so the disk failed under it.
  bool fired() const { return fired_ != nullptr; }

 private:
  static int on_event(unsigned event, void* self_ptr, void* stmt, void* arg) {
    auto* self = static_cast<DiskFailsAt*>(self_ptr);
    if (event == SQLITE_TRACE_PROFILE) {
      // The statement is over: the disk reads again for whatever follows.
      if (stmt == self->fired_) self->vfs_.set_unreadable(false);
      return 0;
    }
    if (self->fired_ != nullptr ||
        !std::string_view(static_cast<const char*>(arg)).starts_with(self->prefix_)) {
      return 0;
    }
    self->fired_ = stmt;
    sqlite3_db_release_memory(self->db_);
    self->vfs_.set_unreadable(true);
    return 0;
  }

  FullDiskVfs& vfs_;
  sqlite3* db_;
  std::string prefix_;
  void* fired_ = nullptr;
};

}  // namespace tabrin::testing_support
