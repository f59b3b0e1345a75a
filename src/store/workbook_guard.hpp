// The rule that keeps every file the program writes off a workbook. A name
// the user types for an export or a patch may spell a workbook: the one the
// editor has open (`tabrin out.csv` opens a workbook called out.csv), a patch
// tool's own input, or any other database on the disk; replacing one, or one
// of SQLite's side files beside it (-journal, -wal, -shm), would destroy it.
// Every writer of a user-named file asks here first.
//
// Files are told apart by device and inode, so no spelling gets past (links,
// "./", "..", hard links); a side file that does not exist yet is told by its
// name, since it comes and goes with the journal. Other files are looked at
// through their first bytes, read and never changed.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tabrin::store {

/// A workbook the caller has open or reads, and how a refusal names it.
struct GuardedWorkbook {
  /// As opened: a file name, or a "file:" URI naming one.
  std::string_view path;
  /// "the open workbook", "the workbook FROM".
  std::string_view role;
};

/// The file SQLite opens for a workbook path: the path itself, or for a
/// "file:" URI its path part, percent-decoded; none for an in-memory URI.
std::optional<std::string> workbook_file_name(std::string_view path);

/// Nothing when `output` may be replaced; otherwise the reason, naming
/// `output` quoted. Refused: one of `workbooks` or a side file of one, an
/// existing SQLite database (by its header, or by the journal beside it) and
/// a side file of one. A symbolic link is judged by the file it leads to.
std::expected<void, std::string> refuse_workbook_output(
    std::string_view output, std::span<const GuardedWorkbook> workbooks = {});

}  // namespace tabrin::store
