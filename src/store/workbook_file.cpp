// Holding a workbook file: the lock of tabrin's own and the file's identity.
#include "store/workbook_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tabrin::store {
namespace {

/// Far past the bytes SQLite locks (from 0x40000000, 512 of them), and past
/// any size a workbook reaches, so no other program's lock meets it.
constexpr off_t kLockOffset = off_t{1} << 62;

/// How often a waiting hold tries again.
constexpr std::chrono::milliseconds kRetry{10};

/// The files this process holds. Process-wide by nature: POSIX locks are the
/// process's, and a second descriptor closed would drop them. A forked child
/// inherits the list but none of the holds, hence the process id.
struct Held {
  pid_t pid;
  dev_t dev;
  ino_t ino;
  friend bool operator==(const Held&, const Held&) = default;
};

std::mutex& held_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Held>& held_files() {
  static std::vector<Held> held;
  return held;
}

/// Notes the file as held by this process; false when it already is.
bool note_held(const Held& file) {
  const std::lock_guard lock(held_mutex());
  std::vector<Held>& held = held_files();
  if (std::find(held.begin(), held.end(), file) != held.end()) return false;
  held.push_back(file);
  return true;
}

void forget_held(const Held& file) {
  const std::lock_guard lock(held_mutex());
  std::erase(held_files(), file);
}

bool held_here(const Held& file) {
  const std::lock_guard lock(held_mutex());
  const std::vector<Held>& held = held_files();
  return std::find(held.begin(), held.end(), file) != held.end();
}

/// The lock range of tabrin's own, on a workbook or on its shared memory.
struct flock own_range(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kLockOffset;
  range.l_len = 1;
  return range;
}

StoreError locked() {
  // The text SQLite gives its own busy error, which is what a second opening
  // has always reported.
  return StoreError(sqlite::Error{SQLITE_BUSY, "database is locked"});
}

StoreError io_error(int error) {
  return StoreError::Io{std::error_code(error, std::generic_category())};
}

/// Tries the lock until `deadline`. True when taken, or when the file system
/// has no such locks (SQLite's own lock then still guards each transaction).
bool take_lock(int fd, WorkbookFile::Access access,
               std::chrono::steady_clock::time_point deadline) {
  struct flock range = own_range(access == WorkbookFile::Access::Write ? F_WRLCK : F_RDLCK);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRetry);
  }
}

/// Whether `name` names the file (device and inode) now.
bool names(const std::string& name, dev_t dev, ino_t ino) {
  struct stat now {};
  return ::lstat(name.c_str(), &now) == 0 && now.st_dev == dev && now.st_ino == ino;
}

/// Before SQLite opens the side files of `filename`, whose hold was just
/// taken: shared memory there that a tabrin writer marks as its own is that
/// writer's, whose file is another (it would hold this one otherwise), so
/// the name lost that file while it was open: a backup restored, another
/// file renamed there. Joining it would wait for that writer's lock and read
/// its journal; with that journal empty, both names go, and SQLite makes
/// its own. A journal with frames is left alone: it may be this file's.
void clear_stale_side_files(const std::string& filename) {
  const std::string shm = filename + "-shm";
  const std::string wal = filename + "-wal";
  struct stat named {};
  if (::lstat(shm.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
  // Another store of this process: a descriptor closed here would drop its
  // locks, and it lets go of the name itself once it looks.
  if (held_here(Held{::getpid(), named.st_dev, named.st_ino})) return;
  struct stat journal {};
  if (::lstat(wal.c_str(), &journal) == 0 && (!S_ISREG(journal.st_mode) || journal.st_size != 0)) {
    return;
  }
  const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct flock probe = own_range(F_WRLCK);
  const bool marked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  if (!marked || !names(shm, named.st_dev, named.st_ino)) return;
  (void)::unlink(shm.c_str());
  if (names(wal, journal.st_dev, journal.st_ino)) (void)::unlink(wal.c_str());
}

}  // namespace

std::expected<WorkbookFile, StoreError> WorkbookFile::hold(const std::string& filename,
                                                           std::string_view shown, Access access,
                                                           int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  struct stat named {};
  if (::stat(filename.c_str(), &named) != 0) return std::unexpected(io_error(errno));
  const Held file{::getpid(), named.st_dev, named.st_ino};
  // Another Store of this process holds it: wait for it as for another
  // process, without a descriptor of our own.
  while (!note_held(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(locked());
    std::this_thread::sleep_for(kRetry);
  }

  const int flags = (access == Access::Write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
  const int fd = ::open(filename.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    forget_held(file);
    if (access == Access::Write && (error == EACCES || error == EROFS || error == EPERM)) {
      return std::unexpected(StoreError::ReadOnly{std::string(shown)});
    }
    return std::unexpected(io_error(error));
  }
  struct stat opened {};
  const bool same =
      ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  if (!same || !take_lock(fd, access, deadline)) {
    // No other hold of this process is on the file, and SQLite has read
    // nothing of it yet, so closing drops no lock that matters.
    ::close(fd);
    forget_held(file);
    return std::unexpected(same ? locked() : io_error(EAGAIN));
  }
  WorkbookFile held;
  held.fd_ = fd;
  held.dev_ = named.st_dev;
  held.ino_ = named.st_ino;
  held.filename_ = filename;
  held.writer_ = access == Access::Write;
  clear_stale_side_files(filename);
  return held;
}

WorkbookFile::WorkbookFile(WorkbookFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dev_(other.dev_),
      ino_(other.ino_),
      filename_(std::move(other.filename_)),
      sides_(std::move(other.sides_)),
      writer_(other.writer_),
      mark_fd_(std::exchange(other.mark_fd_, -1)),
      mark_dev_(other.mark_dev_),
      mark_ino_(other.mark_ino_) {
  other.sides_.clear();
}

WorkbookFile& WorkbookFile::operator=(WorkbookFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    filename_ = std::move(other.filename_);
    sides_ = std::move(other.sides_);
    other.sides_.clear();
    writer_ = other.writer_;
    mark_fd_ = std::exchange(other.mark_fd_, -1);
    mark_dev_ = other.mark_dev_;
    mark_ino_ = other.mark_ino_;
  }
  return *this;
}

WorkbookFile::~WorkbookFile() {
  release();
}

void WorkbookFile::release() noexcept {
  sides_.clear();
  if (mark_fd_ >= 0) {
    ::close(std::exchange(mark_fd_, -1));
    forget_held(Held{::getpid(), mark_dev_, mark_ino_});
  }
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  forget_held(Held{::getpid(), dev_, ino_});
}

void WorkbookFile::note_side_files() {
  sides_.clear();
  if (fd_ < 0 || standing() != Standing::Same) return;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string name = filename_ + suffix;
    struct stat side {};
    if (::lstat(name.c_str(), &side) == 0 && S_ISREG(side.st_mode)) {
      sides_.push_back(Side{std::move(name), side.st_dev, side.st_ino});
    }
  }
  if (writer_ && mark_fd_ < 0) mark_shared_memory();
}

void WorkbookFile::mark_shared_memory() {
  // The mark is a lock of tabrin's own on the shared memory, which an opener
  // of the name asks for (clear_stale_side_files). Its descriptor stays
  // open until SQLite has closed: closing it would drop SQLite's locks.
  for (const Side& side : sides_) {
    if (!side.name.ends_with("-shm")) continue;
    const Held shm{::getpid(), side.dev, side.ino};
    if (!note_held(shm)) return;
    const int fd = ::open(side.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      forget_held(shm);
      return;
    }
    mark_fd_ = fd;
    mark_dev_ = side.dev;
    mark_ino_ = side.ino;
    struct flock mark = own_range(F_RDLCK);
    (void)::fcntl(fd, F_OFD_SETLK, &mark);
  }
}

void WorkbookFile::disown_side_files() noexcept {
  for (const Side& side : sides_) {
    // Unlinking by name after the check could still meet a file renamed
    // there in between; nothing closes that gap short of the directory's
    // own lock, which POSIX does not offer.
    if (names(side.name, side.dev, side.ino)) (void)::unlink(side.name.c_str());
  }
  sides_.clear();
}

void WorkbookFile::remove() noexcept {
  if (fd_ >= 0 && standing() == Standing::Same) (void)::unlink(filename_.c_str());
  disown_side_files();
}

bool WorkbookFile::status(struct stat& out) const {
  return fd_ >= 0 && ::fstat(fd_, &out) == 0;
}

std::optional<std::string> WorkbookFile::current_name() const {
  if (fd_ < 0) return std::nullopt;
  // The kernel keeps the name a descriptor's file has now; a file without
  // one reads " (deleted)" at the end, which the check below refuses.
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  std::string name(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), name.data(), name.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= name.size()) return std::nullopt;
  name.resize(static_cast<std::size_t>(n));
  struct stat named {};
  if (::stat(name.c_str(), &named) != 0 || named.st_dev != dev_ || named.st_ino != ino_) {
    return std::nullopt;
  }
  return name;
}

bool WorkbookFile::follow(const std::string& new_filename) {
  // Linked first, then unlinked: a name that is taken fails the link, so
  // no other program's side file is ever replaced. An opener of the new
  // name between the links finds the store's shared memory without its
  // journal only for that instant; nothing short of the directory's own
  // lock closes that gap.
  std::vector<std::string> made;
  const auto undo = [&] {
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (names(made[i], sides_[i].dev, sides_[i].ino)) (void)::unlink(made[i].c_str());
    }
    return false;
  };
  for (const Side& side : sides_) {
    if (!names(side.name, side.dev, side.ino)) return undo();
    std::string to = new_filename + side.name.substr(filename_.size());
    if (::link(side.name.c_str(), to.c_str()) != 0) return undo();
    made.push_back(std::move(to));
  }
  for (std::size_t i = 0; i < sides_.size(); ++i) {
    if (names(sides_[i].name, sides_[i].dev, sides_[i].ino)) {
      (void)::unlink(sides_[i].name.c_str());
    }
    sides_[i].name = std::move(made[i]);
  }
  filename_ = new_filename;
  return true;
}

WorkbookFile::Standing WorkbookFile::standing() const {
  std::optional<struct stat> own;
  return standing(own);
}

WorkbookFile::Standing WorkbookFile::standing(std::optional<struct stat>& own) const {
  own.reset();
  if (fd_ < 0) return Standing::Same;
  struct stat named {};
  const bool exists = ::stat(filename_.c_str(), &named) == 0;
  // The name's file is the held one: its status is the descriptor's.
  if (exists && named.st_dev == dev_ && named.st_ino == ino_) {
    own = named;
    return Standing::Same;
  }
  if (struct stat held{}; ::fstat(fd_, &held) == 0) own = held;
  if (!own) return Standing::Same;
  if (exists) return Standing::Replaced;
  return own->st_nlink == 0 ? Standing::Deleted : Standing::Moved;
}

}  // namespace tabrin::store
