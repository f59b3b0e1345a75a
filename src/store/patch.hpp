// Patch files on disk: reading one whole, and replacing one whole through an
// AtomicFile whose temporary sibling has the patch files' own name. Saving a
// recording and the patch tools share these, so every patch file is written
// the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "store/atomic_file.hpp"

namespace tabrin::store::patch {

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

/// Starts replacing the patch file `target` through its temporary_path
/// sibling.
std::expected<AtomicFile, std::error_code> replace_file(std::string_view target);

/// Replaces the patch file `target` with `bytes` whole, synced.
std::expected<void, std::error_code> write_file(std::string_view target,
                                                std::span<const std::uint8_t> bytes);

}  // namespace tabrin::store::patch
