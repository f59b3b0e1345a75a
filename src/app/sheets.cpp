// Sheets, rows, columns and widths from the editor: adding, deleting,
// switching and renaming sheets, inserting and deleting rows and columns
// (deletion behind a y/n question) (column widths are column_commands.cpp).
//
// Every change of the workbook's shape ends the undo history: the undo log
// holds cell positions that a moved row or a renamed sheet would make wrong.
// Width changes leave the history alone and are not undoable. The App's lists
// change only after the store's step succeeded.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "app/app.hpp"
#include "korel_core/a1.hpp"
#include "text/ascii.hpp"

namespace tabrin::app {
std::optional<InsertSide> parse_insert_side(std::string_view word) {
  if (word == "left" || word == "above") return InsertSide::Before;
  if (word == "right" || word == "below") return InsertSide::After;
  return std::nullopt;
}

store::WriteResult<> App::add_sheet(std::string_view name) {
  if (sheets_.contains(name)) {
    return std::unexpected(store::WriteError::nothing_written(
        store::StoreError::DuplicateSheetName{std::string(name)}));
  }
  if (auto added = store_.add_sheet(name); !added) {
    return std::unexpected(store::WriteError::nothing_written(std::move(added.error())));
  }
  sheets_.add(store::SheetMeta{std::string(name), 0, std::nullopt});
  modified_ = true;
  if (auto ended = after_sheet_change(); !ended) {
    return std::unexpected(store::WriteError{std::move(ended.error()), true});
  }
  return {};
}

store::WriteResult<bool> App::delete_active_sheet() {
  if (sheets_.size() <= 1) return false;
  if (auto deleted = store_.delete_sheet(sheets_.active_name()); !deleted) {
    return std::unexpected(store::WriteError::nothing_written(std::move(deleted.error())));
  }
  sheets_.remove_active();
  modified_ = true;
  if (auto ended = after_sheet_change(); !ended) {
    return std::unexpected(store::WriteError{std::move(ended.error()), true});
  }
  return true;
}

void App::switch_sheet(std::size_t index) {
  if (index >= sheets_.size() || index == sheets_.active_index()) return;
  sheets_.activate(index);
  if (auto ended = after_sheet_change(); !ended) {
    set_error(ended.error().message());
  } else if (!sheets_.read_error()) {
    set_status(Status::success(fmt::format("Switched to '{}'", sheets_.active_name())));
  }
}

std::expected<void, store::StoreError> App::after_sheet_change() {
  load_active_sheet();
  view_.home();
  registers_.drop_copy_mark();
  return end_history();
}

std::expected<void, store::StoreError> App::end_history() {
  redo_stack.clear();
  return store_.clear_undo_log();
}

void App::rename_active_sheet(std::string_view new_name) {
  const std::string old_name = sheets_.active_name();
  if (new_name == old_name) {
    set_status(Status::success(fmt::format("Renamed '{}' → '{}'", old_name, old_name)));
    return;
  }
  if (sheets_.contains(new_name)) {
    set_error(
        store::StoreError(store::StoreError::DuplicateSheetName{std::string(new_name)}).message());
    return;
  }
  if (auto renamed = store_.rename_sheet(old_name, new_name); !renamed) {
    set_error(renamed.error().message());
    return;
  }
  sheets_.rename_active(std::string(new_name));
  modified_ = true;
  if (auto ended = end_history(); !ended) {
    set_error(ended.error().message());
    return;
  }
  set_status(Status::success(fmt::format("Renamed '{}' → '{}'", old_name, new_name)));
}

void App::request_delete_row() {
  pending_confirm = PendingConfirm{PendingConfirm::Kind::DeleteRow, view_.cursor().row};
  set_status(
      Status::info(fmt::format("Delete row {}? (y/n)", std::uint64_t{view_.cursor().row} + 1)));
}

void App::request_delete_col() {
  pending_confirm = PendingConfirm{PendingConfirm::Kind::DeleteColumn, view_.cursor().col};
  set_status(Status::info(
      fmt::format("Delete column {}? (y/n)", korel_core::a1::col_name(view_.cursor().col))));
}

void App::confirm_pending() {
  const std::optional<PendingConfirm> question = std::exchange(pending_confirm, std::nullopt);
  if (!question) return;
  const bool row = question->kind == PendingConfirm::Kind::DeleteRow;
  const std::uint32_t at = question->index;
  const auto deleted = structural_edit([&] {
    return row ? store_.delete_rows(sheets_.active_name(), at, 1)
               : store_.delete_cols(sheets_.active_name(), at, 1);
  });
  if (!report_write(deleted)) return;
  set_status(Status::success(row ? fmt::format("Deleted row {}", std::uint64_t{at} + 1)
                                 : std::string("Deleted column")));
}

store::WriteResult<> App::insert_rows_at_cursor(InsertSide side) {
  const std::uint32_t at = side == InsertSide::Before ? view_.cursor().row : view_.cursor().row + 1;
  return structural_edit([&] { return store_.insert_rows(sheets_.active_name(), at, 1); });
}

store::WriteResult<> App::insert_cols_at_cursor(InsertSide side) {
  const std::uint32_t at = side == InsertSide::Before ? view_.cursor().col : view_.cursor().col + 1;
  return structural_edit([&] { return store_.insert_cols(sheets_.active_name(), at, 1); });
}

store::WriteResult<> App::structural_edit(const std::function<store::WriteResult<>()>& edit) {
  if (auto refused = refuse_unreadable()) return std::unexpected(std::move(*refused));
  auto moved = edit();
  if (!moved && !moved.error().written) return moved;
  // The rows moved even when the recalculation then failed: the undo log's
  // positions are wrong either way, and the screen must show the new places.
  note_recalculation(moved ? nullptr : &moved.error().error);
  auto ended = after_structural_edit();
  if (!moved) return moved;
  if (!ended) return std::unexpected(store::WriteError{std::move(ended.error()), true});
  return {};
}

std::expected<void, store::StoreError> App::after_structural_edit() {
  refresh_cells();
  // The store moved the widths along with the columns; showing them at once
  // keeps the grid's columns and their widths together.
  refresh_columns();
  modified_ = true;
  return end_history();
}

void App::cycle_sheet(int step) {
  if (sheets_.size() < 2) return;
  switch_sheet(sheets_.stepped(step));
}

void App::next_sheet_or_counted(std::optional<std::uint32_t> count) {
  if (!count) {
    cycle_sheet(+1);
  } else if (*count - 1 < sheets_.size()) {
    switch_sheet(*count - 1);
  }
}

}  // namespace tabrin::app
