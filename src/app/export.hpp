// Export of a sheet's computed values as comma- or tab-separated text, and the
// writing of files the user names: each is first put to the store's workbook
// guard, since such a name may spell the open workbook itself (`tabrin out.csv`
// opens a workbook called out.csv), and then replaced atomically, so a failed
// write leaves the old file as it was.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/cells.hpp"
#include "store/errors.hpp"

namespace tabrin::store {
class Store;
}  // namespace tabrin::store

namespace tabrin::app {

enum class ExportFormat { Csv, Tsv };

/// The lower-cased (ASCII) extension of the last path component: the text
/// after its last "."; empty when it has no "." or only a leading one, or when
/// the extension is not UTF-8.
std::string export_extension(std::string_view file);

/// The format named by the file's extension; "Unknown export format: .{}" otherwise.
std::expected<ExportFormat, std::string> export_format_for(std::string_view file);

/// The rows from row 0 to the largest stored row and the columns from 0 to
/// the largest stored column, each row ended by a line feed; empty for no
/// cells. Only cells on the grid count: one stored outside it is left out. A
/// link (a cell for which `is_link` holds, asked only of texts holding the
/// link separator) is its label. A CSV field holding a comma, a quote, a line
/// feed or a carriage return is quoted; in TSV a tab, a line feed and a
/// carriage return each become one blank, so every reader keeps one row.
std::string render_export(std::span<const store::StoredCell> cells, ExportFormat format,
                          const std::function<bool(const store::StoredCell&)>& is_link);

/// The export of `sheet` as the store holds it: the computed texts of its
/// last recalculation, those still waiting written back first.
std::expected<std::string, store::StoreError> render_sheet_export(store::Store& store,
                                                                  std::string_view sheet,
                                                                  ExportFormat format);

/// Refuses `path` when a write would replace the open workbook, a side file
/// of it or any other database (store/workbook_guard.hpp); the reason.
std::expected<void, std::string> refuse_workbook_file(const store::Store& store,
                                                      std::string_view path);

/// Replaces `path` with `bytes`: a temporary sibling is created exclusively,
/// written in full, flushed and renamed over the target (through a symbolic
/// link to the file it names). On failure the temporary is removed and the
/// target left as it was; the system's error text.
std::expected<void, std::string> write_file_atomically(std::string_view path,
                                                       std::string_view bytes);

}  // namespace tabrin::app
