// The workbook file as one process holds it. SQLite's own write lock lasts
// only while a transaction is open, so between a save's COMMIT and the next
// BEGIN another writer could get in. The hold here is a lock of tabrin's own
// on a byte range SQLite never uses, taken for the Store's whole life: every
// other tabrin process that would write waits for it, while plain SQLite
// readers (the sqlite3 shell, a diff from the open workbook) still read the
// last commit through the WAL. It is an open-file-description lock, so it
// belongs to its descriptor and not to the process, and never meets SQLite's
// process-wide POSIX locks.
//
// Closing any descriptor of a file drops every POSIX lock the process holds
// on it, SQLite's included. So a process never holds one file twice: a
// second hold in the same process is refused before a descriptor is opened.
//
// The hold also remembers which file was opened (device and inode), so a
// save can tell that the path no longer names it. A writer marks its shared
// memory (-shm) with the same lock of its own: an opener that finds such a
// mark beside a file no tabrin writer holds knows the side files are of a
// file that lost the name while open, and leaves them to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/errors.hpp"

namespace tabrin::store {

class WorkbookFile {
 public:
  /// A writer excludes every other hold; readers exclude only writers.
  enum class Access : std::uint8_t { Write, Read };
  /// What the path names now, against the file held.
  enum class Standing : std::uint8_t {
    Same,
    /// The path is gone but the file lives on under another name.
    Moved,
    /// The file has no name left: whatever is saved goes with it.
    Deleted,
    /// The path names another file.
    Replaced,
  };

  /// Holds the file SQLite opened as `filename` (a plain path), waiting up
  /// to `wait_ms` for another process's hold; `shown` names it in errors.
  /// A file the process may not write is ReadOnly for a writer.
  [[nodiscard]] static std::expected<WorkbookFile, StoreError> hold(const std::string& filename,
                                                                    std::string_view shown,
                                                                    Access access, int wait_ms);

  WorkbookFile() = default;
  WorkbookFile(WorkbookFile&& other) noexcept;
  WorkbookFile& operator=(WorkbookFile&& other) noexcept;
  WorkbookFile(const WorkbookFile&) = delete;
  WorkbookFile& operator=(const WorkbookFile&) = delete;
  /// Releases the hold. SQLite must have closed the file first: closing the
  /// descriptor drops the process's POSIX locks on it.
  ~WorkbookFile();

  Standing standing() const;
  /// The same, with the held file's status in `own` (none when it cannot
  /// be read). While the name holds the file, as at nearly every frame, its
  /// one stat answers both.
  Standing standing(std::optional<struct stat>& own) const;
  explicit operator bool() const { return fd_ >= 0; }
  /// The held file's status through its descriptor; false when it cannot
  /// be read.
  bool status(struct stat& out) const;
  /// A name the held file has now (after a move), checked to name it; none
  /// when it has none or it cannot be told.
  std::optional<std::string> current_name() const;
  /// The held file's name as this hold knows it.
  const std::string& filename() const { return filename_; }

  /// Notes which files SQLite's side files (-wal, -shm) beside the held
  /// file are now, while the connection has them open under that name.
  void note_side_files();
  /// Unlinks the noted side files' names that still name them; the
  /// connection goes on with its open descriptors. Once the path names
  /// another file or none, whatever opens that name next maps the -shm and
  /// replays the -wal it finds there: they must not be this file's.
  void disown_side_files() noexcept;
  /// Unlinks the held file's name while it still names it, and its side
  /// files as disown_side_files does; for a file that goes unsaved.
  void remove() noexcept;
  /// After a move to `new_filename`: the noted side files take the names
  /// beside it, and the hold knows the file by it. False, changing nothing
  /// of the names, when a side file there is another program's already or
  /// a noted side file no longer has its old name.
  [[nodiscard]] bool follow(const std::string& new_filename);

 private:
  /// One noted side file: its name, and the file it named.
  struct Side {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  void release() noexcept;
  /// Marks the noted shared memory as this writer's (see workbook_file.cpp).
  void mark_shared_memory();

  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string filename_;
  std::vector<Side> sides_;
  bool writer_ = false;
  /// The marked shared memory's descriptor and file.
  int mark_fd_ = -1;
  dev_t mark_dev_ = 0;
  ino_t mark_ino_ = 0;
};

}  // namespace tabrin::store
