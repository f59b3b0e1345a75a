// Replacing a file whole or not at all, the one way every layer writes a
// file the user names (exports, patch files): the bytes go to a temporary
// sibling that is renamed over the target, so a reader never sees half a
// file and a failure leaves the old one as it was.
//
// The sibling is created exclusively and never through a link, so a planted
// link at the temporary name cannot make a write truncate another file; when
// the usual name is taken, a fresh name next to it is used. A symbolic link
// at the target is followed: the file it names is replaced and the link
// stays. A dangling link is followed too, and its file created, as a shell's
// `>` would: replacing such a link with a file would treat it unlike a live
// one, and refusing it would gain nothing, since the live one is followed
// wherever it points. The replaced file's permission bits are kept.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tabrin::store {

/// The usual temporary sibling of a (link-resolved) target.
using TemporaryName = std::string (*)(std::string_view target);

/// The file a write to `path` replaces: `path` itself, or with symbolic
/// links at it followed, dangling ones included; ELOOP for a loop of links.
std::expected<std::string, std::error_code> link_target(std::string_view path);

/// The default temporary sibling: the target's name with ".tmp" appended.
std::string plain_temporary_name(std::string_view target);

/// A temporary sibling being written; removed when dropped unless committed.
class AtomicFile {
 public:
  /// Starts replacing `target`; an empty target is ENOENT.
  static std::expected<AtomicFile, std::error_code> create(
      std::string_view target, TemporaryName name = &plain_temporary_name);

  AtomicFile(AtomicFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)),
        target_(std::move(other.target_)),
        synced_(other.synced_),
        committed_(std::exchange(other.committed_, true)) {}
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  /// Writes all of `bytes`.
  std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
  std::expected<void, std::error_code> write(std::string_view bytes);
  /// fsync; a synced file's rename is made durable too.
  std::expected<void, std::error_code> sync();
  /// Closes the file (reporting a late write error) and renames it over the
  /// target; after a sync, the directory is synced as well.
  std::expected<void, std::error_code> commit();

  /// The temporary sibling's path.
  const std::string& path() const { return path_; }
  /// The file that commit replaces: the target with a link followed.
  const std::string& target() const { return target_; }

 private:
  AtomicFile(int fd, std::string path, std::string target)
      : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}

  int fd_ = -1;
  std::string path_;
  std::string target_;
  bool synced_ = false;
  bool committed_ = false;
};

/// Replaces `target` with `bytes` whole, synced: create, write, sync, commit.
std::expected<void, std::error_code> write_file_atomically(
    std::string_view target, std::span<const std::uint8_t> bytes,
    TemporaryName name = &plain_temporary_name);

}  // namespace tabrin::store
