// Sheet export and the safe writing of user-named files.
#include "app/export.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "store/atomic_file.hpp"
#include "store/store.hpp"
#include "store/structural.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::inline app {
namespace {

/// The last path component, trailing slashes ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_tsv_field(std::string& out, std::string_view field) {
  for (char c : field) out += (c == '\t' || c == '\n') ? ' ' : c;
}

/// The directory holding `path`.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// `path` with its directory part resolved, or none when that directory
/// cannot be resolved; the file itself need not exist.
std::optional<std::string> canonical_name(std::string_view path) {
  const std::string whole(path);
  std::array<char, PATH_MAX> buffer{};
  const std::string dir = parent_of(whole);
  if (::realpath(dir.c_str(), buffer.data()) == nullptr) return std::nullopt;
  std::string base(last_component(whole));
  std::string out(buffer.data());
  if (out != "/") out += '/';
  return out + base;
}

/// The file SQLite opens for a workbook path: the path itself, or for a
/// "file:" URI its path part, percent-decoded; none for an in-memory URI.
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

}  // namespace

std::string export_extension(std::string_view file) {
  const std::string_view name = last_component(file);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!text::is_utf8(ext)) return {};
  return text::ascii_lower(ext);
}

std::expected<ExportFormat, std::string> export_format_for(std::string_view file) {
  const std::string ext = export_extension(file);
  if (ext == "csv") return ExportFormat::Csv;
  if (ext == "tsv") return ExportFormat::Tsv;
  return std::unexpected(fmt::format("Unknown export format: .{}", ext));
}

namespace {

/// Only cells on the grid are written, and the text is built from the cells
/// present: a stored cell far outside it (another writer's, a patch's) must
/// not size anything.
template <class Cells>
std::vector<const StoredCell*> cells_on_grid(const Cells& cells) {
  std::vector<const StoredCell*> on_grid;
  for (const StoredCell& c : cells) {
    if (c.row < kGridRows && c.col < kGridCols) on_grid.push_back(&c);
  }
  return on_grid;
}

std::string render_on_grid(std::vector<const StoredCell*> on_grid, ExportFormat format) {
  if (on_grid.empty()) return {};
  const auto by_position = [](const StoredCell* a, const StoredCell* b) {
    return std::pair{a->row, a->col} < std::pair{b->row, b->col};
  };
  if (!std::is_sorted(on_grid.begin(), on_grid.end(), by_position)) {
    std::sort(on_grid.begin(), on_grid.end(), by_position);
  }
  std::uint32_t last_col = 0;
  for (const StoredCell* c : on_grid) last_col = std::max(last_col, c->col);
  const std::uint32_t last_row = on_grid.back()->row;
  const char separator = format == ExportFormat::Csv ? ',' : '\t';
  std::string out;
  auto next = on_grid.begin();
  for (std::uint32_t r = 0; r <= last_row; ++r) {
    for (std::uint32_t c = 0; c <= last_col; ++c) {
      if (c > 0) out += separator;
      if (next == on_grid.end() || (*next)->row != r || (*next)->col != c) continue;
      const StoredCell& cell = **next++;
      if (!cell.computed) continue;
      if (format == ExportFormat::Csv) {
        append_csv_field(out, *cell.computed);
      } else {
        append_tsv_field(out, *cell.computed);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace

std::string render_export(std::span<const StoredCell> cells, ExportFormat format) {
  return render_on_grid(cells_on_grid(cells), format);
}

std::expected<std::string, StoreError> render_sheet_export(Store& store, std::string_view sheet,
                                                           ExportFormat format) {
  if (auto settled = store.write_back(); !settled) return std::unexpected(settled.error());
  auto loaded = store.load_sheet(sheet);
  if (!loaded) return std::unexpected(loaded.error());
  return render_export(loaded->cells, format);
}

std::expected<void, std::string> refuse_workbook_file(Store& store, std::string_view path) {
  if (!store.path()) return {};  // in memory: there is no file to protect
  const std::optional<std::string> workbook = workbook_file_name(*store.path());
  if (!workbook) return {};
  // The name compared is the one a write would create: through a dangling
  // link that is the name the link holds.
  const auto linked = link_target(path);
  const std::string target = linked ? *linked : std::string(path);
  struct stat target_st {};
  const bool target_exists = ::stat(target.c_str(), &target_st) == 0;
  const std::optional<std::string> target_name = canonical_name(target);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = *workbook + suffix;
    struct stat st {};
    const bool same_inode = target_exists && ::stat(file.c_str(), &st) == 0 &&
                            st.st_dev == target_st.st_dev && st.st_ino == target_st.st_ino;
    // A side file may come and go with the journal mode; its name is refused too.
    const bool same_name = target_name && canonical_name(file) == target_name;
    if (same_inode || same_name) {
      return std::unexpected(*suffix == '\0'
                                 ? fmt::format("{} is the open workbook", path)
                                 : fmt::format("{} is a side file of the open workbook", path));
    }
  }
  return {};
}

std::expected<void, std::string> write_file_atomically(std::string_view path,
                                                       std::string_view bytes) {
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto written = tabrin::write_file_atomically(path, data); !written)
    return std::unexpected(written.error().message());
  return {};
}

}  // namespace tabrin::inline app
