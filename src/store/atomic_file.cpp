// The atomic file writer of atomic_file.hpp.
#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace tabrin::store {
namespace {

std::error_code os_error(int err) {
  return {err, std::generic_category()};
}

/// The directory holding `path`, for the fsync that makes a rename durable.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// The file a link names, read relative to the directory holding the link.
std::expected<std::string, std::error_code> read_link(const std::string& link) {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(os_error(errno));
  if (static_cast<std::size_t>(n) == buffer.size()) return std::unexpected(os_error(ENAMETOOLONG));
  std::string to(buffer.data(), static_cast<std::size_t>(n));
  if (to.starts_with('/')) return to;
  const std::string dir = parent_of(link);
  return (dir == "/" ? dir : dir + "/") + to;
}

}  // namespace

std::expected<std::string, std::error_code> link_target(std::string_view path) {
  std::string at(path);
  // As many links as the kernel follows before it answers ELOOP.
  constexpr int kMaxLinks = 40;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::array<char, PATH_MAX> buffer{};
    if (::realpath(at.c_str(), buffer.data()) != nullptr) return std::string(buffer.data());
    // A dangling link: followed one step at a time, as open(O_CREAT) would.
    auto next = read_link(at);
    if (!next) return std::unexpected(next.error());
    at = std::move(*next);
  }
  return std::unexpected(os_error(ELOOP));
}

namespace {

int open_exclusive(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// Creates the sibling `usual`, or when that name is taken (a sibling left
/// by an interrupted write, or a planted link, neither touched) a fresh name
/// next to it; the descriptor and the path.
std::expected<std::pair<int, std::string>, std::error_code> create_sibling(
    const std::string& usual) {
  int fd = open_exclusive(usual);
  if (fd >= 0) return std::pair{fd, usual};
  if (errno != EEXIST) return std::unexpected(os_error(errno));
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = usual + ".";
    for (int i = 0; i < 8; ++i) name += kAlphabet[pick(gen)];
    fd = open_exclusive(name);
    if (fd >= 0) return std::pair{fd, std::move(name)};
    if (errno != EEXIST) return std::unexpected(os_error(errno));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::string plain_temporary_name(std::string_view target) {
  return std::string(target) + ".tmp";
}

std::expected<AtomicFile, std::error_code> AtomicFile::create(std::string_view target,
                                                              TemporaryName name) {
  if (target.empty()) return std::unexpected(os_error(ENOENT));
  auto resolved_or = link_target(target);
  if (!resolved_or) return std::unexpected(resolved_or.error());
  std::string resolved = std::move(*resolved_or);
  auto created = create_sibling(name(resolved));
  if (!created) return std::unexpected(created.error());
  AtomicFile file(created->first, std::move(created->second), std::move(resolved));
  struct stat old {};
  if (::stat(file.target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(file.fd_, old.st_mode & 07777);  // keep the replaced file's permissions
  }
  return file;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(path_.c_str());
}

std::expected<void, std::error_code> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> AtomicFile::write(std::string_view bytes) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, std::error_code> AtomicFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
  synced_ = true;
  return {};
}

std::expected<void, std::error_code> AtomicFile::commit() {
  const int fd = std::exchange(fd_, -1);
  // close() reports delayed write errors (NFS, quotas); the file must not
  // replace the target then.
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  if (::rename(path_.c_str(), target_.c_str()) != 0) return std::unexpected(os_error(errno));
  committed_ = true;
  if (!synced_) return {};
  const std::string dir = parent_of(target_);
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);  // durability of the rename; the data is already safe either way
    ::close(dir_fd);
  }
  return {};
}

std::expected<void, std::error_code> write_file_atomically(std::string_view target,
                                                           std::span<const std::uint8_t> bytes,
                                                           TemporaryName name) {
  auto file = AtomicFile::create(target, name);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  return file->commit();
}

}  // namespace tabrin::store
