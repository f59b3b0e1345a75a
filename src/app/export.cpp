// Sheet export and the safe writing of user-named files.
#include "app/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "app/hyperlink.hpp"
#include "store/atomic_file.hpp"
#include "store/extensions.hpp"
#include "store/store.hpp"
#include "store/structural.hpp"
#include "store/workbook_guard.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

/// The last path component, trailing slashes ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "out/data.csv/" gives "data.csv". A lone "/" keeps its slash in the loop above and yields an
  // empty name here.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A carriage return ends a record for every reader, as a line feed does.
void append_csv_field(std::string& out, std::string_view field) {
  // Only a field that could be misread is quoted, with its inner quotes doubled: a"b becomes
  // "a""b".
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) {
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

// Fields are written without quoting, so a tab or line break inside one would split it. Each such
// byte becomes one space, which cannot be undone on reading.
void append_tsv_field(std::string& out, std::string_view field) {
  for (char c : field) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}

}  // namespace

// "Report.CSV" gives "csv" and "a.tar.gz" gives "gz". A name such as ".csv", whose only dot comes
// first, has no extension.
std::string export_extension(std::string_view file) {
  const std::string_view name = last_component(file);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  // The result goes into export_format_for's message, so bytes that are not UTF-8 are kept out of
  // it.
  if (!text::is_utf8(ext)) return {};
  return text::ascii_lower(ext);
}

std::expected<ExportFormat, std::string> export_format_for(std::string_view file) {
  const std::string ext = export_extension(file);
  if (ext == "csv") return ExportFormat::Csv;
  if (ext == "tsv") return ExportFormat::Tsv;
  // A file without an extension ends up here too, and the message then closes with the bare dot.
  return std::unexpected(fmt::format("Unknown export format: .{}", ext));
}

namespace {

/// Only cells on the grid are written, and the text is built from the cells
/// present: a stored cell far outside it (another writer's, a patch's) must
/// not size anything.
template <class Cells>
std::vector<const store::StoredCell*> cells_on_grid(const Cells& cells) {
  // The pointers refer into `cells`, which must outlive the result and stay unchanged meanwhile.
  std::vector<const store::StoredCell*> on_grid;
  for (const store::StoredCell& c : cells) {
    if (c.row < store::kGridRows && c.col < store::kGridCols) on_grid.push_back(&c);
  }
  return on_grid;
}

// Expects at most one cell per position: the walk moves on only at an exact match, so a second
// cell at the same place would hold back all that follow.
std::string render_on_grid(std::vector<const store::StoredCell*> on_grid, ExportFormat format,
                           const std::function<bool(const store::StoredCell&)>& is_link) {
  // An empty sheet gives empty text, without even a line end, and back() below needs at least one
  // cell.
  if (on_grid.empty()) return {};
  const auto by_position = [](const store::StoredCell* a, const store::StoredCell* b) {
    return std::pair{a->row, a->col} < std::pair{b->row, b->col};
  };
  if (!std::is_sorted(on_grid.begin(), on_grid.end(), by_position)) {
    std::sort(on_grid.begin(), on_grid.end(), by_position);
  }
  // Every row is padded to the widest column in use. With x in A1 and y in C2, CSV output is "x,,"
  // and then ",,y", each ended by a line feed.
  std::uint32_t last_col = 0;
  for (const store::StoredCell* c : on_grid) last_col = std::max(last_col, c->col);
  const std::uint32_t last_row = on_grid.back()->row;
  const char separator = format == ExportFormat::Csv ? ',' : '\t';
  std::string out;
  auto next = on_grid.begin();
  for (std::uint32_t r = 0; r <= last_row; ++r) {
    for (std::uint32_t c = 0; c <= last_col; ++c) {
      if (c > 0) out += separator;
      // The separator is already written, so a missing cell still takes up its column.
      if (next == on_grid.end() || (*next)->row != r || (*next)->col != c) continue;
      const store::StoredCell& cell = **next++;
      // Read into room of its own, so an export of a sheet keeps no text.
      store::NumberText room;
      // The view may point into `room`, so both must last until the field is appended.
      const std::optional<std::string_view> text = cell.computed.text_in(room);
      if (!text) continue;
      // The cheap search runs first, so is_link, a store lookup in render_sheet_export, is asked
      // only about text holding the separator.
      const bool link =
          text->find(store::hyperlink::SEPARATOR) != std::string_view::npos && is_link(cell);
      const std::string_view shown = link ? hyperlink::outside_text(*text) : *text;
      if (format == ExportFormat::Csv) {
        append_csv_field(out, shown);
      } else {
        append_tsv_field(out, shown);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace

std::string render_export(std::span<const store::StoredCell> cells, ExportFormat format,
                          const std::function<bool(const store::StoredCell&)>& is_link) {
  return render_on_grid(cells_on_grid(cells), format, is_link);
}

std::expected<std::string, store::StoreError> render_sheet_export(store::Store& store,
                                                                  std::string_view sheet,
                                                                  ExportFormat format) {
  // A failed write-back ends the export before the sheet is loaded.
  if (auto settled = store.write_back(); !settled) return std::unexpected(settled.error());
  auto loaded = store.load_sheet(sheet);
  if (!loaded) return std::unexpected(loaded.error());
  // The lambda holds references to the store and the sheet name, which is enough because it is
  // called only while render_export runs.
  return render_export(loaded->cells, format, [&](const store::StoredCell& cell) {
    const store::CustomCell* custom = store.cell_custom(sheet, cell.row, cell.col);
    return custom && custom->type_tag == store::kHyperlinkTag;
  });
}

std::expected<void, std::string> refuse_workbook_file(const store::Store& store,
                                                      std::string_view path) {
  // Without a path the store has no workbook file of its own to add to the check.
  if (!store.path()) return store::refuse_workbook_output(path);
  const store::GuardedWorkbook open[] = {{*store.path(), "the open workbook"}};
  return store::refuse_workbook_output(path, open);
}

std::expected<void, std::string> write_file_atomically(std::string_view path,
                                                       std::string_view bytes) {
  // Views the same bytes as unsigned without copying them, so `bytes` must stay alive through the
  // write.
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto written = store::write_file_atomically(path, data); !written)
    return std::unexpected(written.error().message());
  return {};
}

}  // namespace tabrin::app
