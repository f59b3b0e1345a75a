// The workbook guard of workbook_guard.hpp.
//
// The guarded workbooks are compared by stat alone and before anything is
// opened: closing any descriptor of a file drops every POSIX lock the
// process holds on it, SQLite's included, so a workbook this process has
// open must never be opened here, not even to be read.
#include "store/workbook_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "store/atomic_file.hpp"
#include "store/schema.hpp"
#include "text/ascii.hpp"
#include "text/display.hpp"

namespace tabrin::store {
namespace {

constexpr std::array<std::string_view, 3> kSideSuffixes = {"-journal", "-wal", "-shm"};

/// The last path component, trailing slashes ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// The directory holding `path`.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// `path` with its directory part resolved, or none when that directory
/// cannot be resolved; the file itself need not exist.
std::optional<std::string> canonical_name(const std::string& path) {
  std::array<char, PATH_MAX> buffer{};
  if (::realpath(parent_of(path).c_str(), buffer.data()) == nullptr) return std::nullopt;
  std::string out(buffer.data());
  if (out != "/") out += '/';
  return out + std::string(last_component(path));
}

}  // namespace

std::optional<std::string> workbook_file_name(std::string_view path) {
  if (!path.starts_with("file:")) return std::string(path);
  path.remove_prefix(5);
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with("//")) {
    path.remove_prefix(2);
    const std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && text::hex_digit_value(path[i + 1]) >= 0 &&
        text::hex_digit_value(path[i + 2]) >= 0) {
      out += static_cast<char>(text::hex_digit_value(path[i + 1]) * 16 +
                               text::hex_digit_value(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  if (out.empty() || out == ":memory:") return std::nullopt;
  return out;
}

namespace {

/// The file a write to `output` would replace, as it stands on the disk.
struct Target {
  /// Through a dangling link, the name the link holds.
  std::string name;
  std::optional<std::string> canonical;
  std::optional<struct stat> st;
};

Target target_of(std::string_view output) {
  const auto linked = link_target(output);
  Target target{linked ? *linked : std::string(output), std::nullopt, std::nullopt};
  target.canonical = canonical_name(target.name);
  if (struct stat st{}; ::stat(target.name.c_str(), &st) == 0) target.st = st;
  return target;
}

bool same_file(const Target& target, const std::string& file) {
  struct stat st {};
  if (target.canonical && canonical_name(file) == target.canonical) return true;
  return target.st && ::stat(file.c_str(), &st) == 0 && st.st_dev == target.st->st_dev &&
         st.st_ino == target.st->st_ino;
}

/// What the first bytes of a regular file say it is.
enum class Content { Other, Database, Workbook, Journal };

/// A descriptor this process has open on the file `st` describes, if any.
std::optional<int> descriptor_open_on(const struct stat& st) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  const int own = ::dirfd(dir);
  std::optional<int> found;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own || fd < 0 || fd > INT_MAX) continue;
    struct stat open {};
    if (::fstat(static_cast<int>(fd), &open) == 0 && open.st_dev == st.st_dev &&
        open.st_ino == st.st_ino) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

/// Up to `head.size()` bytes from the start of the regular file at `path`.
/// A file this process has open (the open workbook under another name, a
/// hard link to it, one of its side files) is read through that descriptor:
/// opening and closing one of its own would drop SQLite's locks on it.
ssize_t read_head(const std::string& path, std::span<unsigned char> head) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return 0;
  if (const std::optional<int> held = descriptor_open_on(named))
    return ::pread(*held, head.data(), head.size(), 0);
  // Non-blocking, so a FIFO put at the name since cannot hold the open up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == named.st_dev &&
                    st.st_ino == named.st_ino;
  const ssize_t n = same ? ::pread(fd, head.data(), head.size(), 0) : 0;
  ::close(fd);
  return n;
}

Content content_of(const std::string& path) {
  // The header up to the application id, a big-endian integer at byte 68.
  std::array<unsigned char, 72> head{};
  const ssize_t n = read_head(path, head);
  static constexpr std::array<unsigned char, 16> kDatabase = {
      'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  static constexpr std::array<unsigned char, 8> kRollback = {0xd9, 0xd5, 0x05, 0xf9,
                                                             0x20, 0xa1, 0x63, 0xd7};
  if (n >= 16 && std::memcmp(head.data(), kDatabase.data(), kDatabase.size()) == 0) {
    const std::uint32_t id = std::uint32_t{head[68]} << 24 | std::uint32_t{head[69]} << 16 |
                             std::uint32_t{head[70]} << 8 | head[71];
    return n == 72 && id == static_cast<std::uint32_t>(schema::kApplicationId) ? Content::Workbook
                                                                               : Content::Database;
  }
  if (n >= 8 && std::memcmp(head.data(), kRollback.data(), kRollback.size()) == 0)
    return Content::Journal;
  // The write-ahead log's magic, in either byte order of its checksums.
  if (n >= 4 && head[0] == 0x37 && head[1] == 0x7f && head[2] == 0x06 &&
      (head[3] == 0x82 || head[3] == 0x83))
    return Content::Journal;
  return Content::Other;
}

/// A database by its own header, or by a journal beside it that holds its
/// pages (a new database's first pages may be only in its log).
bool is_database(const std::string& path) {
  const Content content = content_of(path);
  if (content == Content::Database || content == Content::Workbook) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return content_of(path + "-wal") == Content::Journal ||
         content_of(path + "-journal") == Content::Journal;
}

std::expected<void, std::string> refuse_guarded(std::string_view output, const Target& target,
                                                std::span<const GuardedWorkbook> workbooks) {
  for (const GuardedWorkbook& workbook : workbooks) {
    const std::optional<std::string> file = workbook_file_name(workbook.path);
    if (!file) continue;
    if (same_file(target, *file)) {
      return std::unexpected(fmt::format("{} is {}", text::quoted(output), workbook.role));
    }
    for (std::string_view suffix : kSideSuffixes) {
      if (same_file(target, *file + std::string(suffix))) {
        return std::unexpected(
            fmt::format("{} is a side file of {}", text::quoted(output), workbook.role));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> refuse_workbook_output(
    std::string_view output, std::span<const GuardedWorkbook> workbooks) {
  const Target target = target_of(output);
  if (auto refused = refuse_guarded(output, target, workbooks); !refused) return refused;
  const bool regular = target.st && S_ISREG(target.st->st_mode);
  if (regular && content_of(target.name) == Content::Workbook) {
    return std::unexpected(fmt::format("{} is a workbook", text::quoted(output)));
  }
  if (regular && is_database(target.name)) {
    return std::unexpected(fmt::format("{} is an SQLite database", text::quoted(output)));
  }
  for (std::string_view suffix : kSideSuffixes) {
    if (!target.name.ends_with(suffix)) continue;
    const std::string base = target.name.substr(0, target.name.size() - suffix.size());
    if (last_component(base).empty() || !is_database(base)) continue;
    const char* kind = content_of(base) == Content::Workbook ? "workbook" : "SQLite database";
    return std::unexpected(fmt::format("{} is a side file of the {} {}", text::quoted(output), kind,
                                       text::quoted(base)));
  }
  // A journal whose database is elsewhere, or gone: it may be all that is left of it.
  if (regular && content_of(target.name) == Content::Journal) {
    return std::unexpected(fmt::format("{} is an SQLite journal", text::quoted(output)));
  }
  return {};
}

}  // namespace tabrin::store
