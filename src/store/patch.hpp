// Patch files on disk: reading one whole, and replacing one whole through a
// temporary sibling that is renamed over the target. Saving a recording and
// the patch tools share these, so every patch file is written the same way.
//
// The sibling is created exclusively and never through a link: a planted
// link at the temporary name cannot make a save truncate another file. When
// the usual name is taken, a fresh name next to it is used instead, and a
// sibling that was not renamed is removed again.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tabrin::patch {

/// The temporary sibling of `target`: the file name's last dot-suffix
/// replaced by "kpatch.tmp", or ".kpatch.tmp" appended when it has none.
std::string temporary_path(std::string_view target);

/// The most bytes a patch file may hold; far beyond any real patch, it
/// keeps a wrong path from filling the memory.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;

/// Why a patch file is refused before it is read whole.
enum class FileError : int { NotRegular = 1, TooLarge };
const std::error_category& file_category() noexcept;
std::error_code make_error_code(FileError error) noexcept;

/// The whole contents of the regular file at `path`, at most kMaxFileBytes.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(std::string_view path);

/// A temporary sibling being written; removed when dropped unless committed.
class TempFile {
 public:
  /// Creates the sibling of `target` (permission bits 0666 before the umask).
  static std::expected<TempFile, std::error_code> create(std::string_view target);

  TempFile(TempFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)),
        target_(std::move(other.target_)),
        committed_(std::exchange(other.committed_, true)) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  /// Writes all of `bytes`.
  std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
  /// fsync.
  std::expected<void, std::error_code> sync();
  /// Closes the file and renames it over the target.
  std::expected<void, std::error_code> commit();

  const std::string& path() const { return path_; }

 private:
  TempFile(int fd, std::string path, std::string target)
      : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}

  int fd_ = -1;
  std::string path_;
  std::string target_;
  bool committed_ = false;
};

}  // namespace tabrin::patch
