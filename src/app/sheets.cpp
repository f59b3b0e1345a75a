// Sheets, rows, columns and widths from the editor: adding, deleting,
// switching and renaming sheets, inserting and deleting rows and columns
// (deletion behind a y/n question) and setting or fitting column widths.
//
// Every change of the workbook's shape ends the undo history: the undo log
// holds cell positions that a moved row or a renamed sheet would make wrong.
// Width changes leave the history alone and are not undoable. The App's lists
// change only after the store's step succeeded.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "app/app.hpp"
#include "app/column_width.hpp"
#include "korel_core/a1.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

using app::kDefaultColumnWidth;
using app::kMaxColumnWidth;
using app::kMinColumnWidth;

/// An unsigned 16-bit decimal with an optional leading "+"; none otherwise.
std::optional<std::uint32_t> read_width(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  return text::read_decimal<std::uint32_t>(word, 65535);
}

}  // namespace

std::optional<InsertSide> parse_insert_side(std::string_view word) {
  if (word == "left" || word == "above") return InsertSide::Before;
  if (word == "right" || word == "below") return InsertSide::After;
  return std::nullopt;
}

void autofit_selection_or_column(App& app) {
  std::uint32_t first = app.cursor().col;
  std::uint32_t last = app.cursor().col;
  if (app.selection_active() && app.mode().is(ModeKind::Visual) &&
      app.mode().visual != VisualKind::Rows) {
    first = std::min(app.visual_anchor().col, app.cursor().col);
    last = std::max(app.visual_anchor().col, app.cursor().col);
  }
  std::optional<std::string> failure;
  std::uint16_t width = 0;
  for (std::uint32_t col = first; col <= last; ++col) {
    auto fitted = app.autofit_column(col);
    if (fitted) {
      width = *fitted;
    } else {
      failure = fitted.error().message();  // the last failure is the one shown
    }
  }
  if (failure) {
    app.set_error(*failure);
  } else if (first == last) {
    app.set_status(
        Status::success(fmt::format("Column {} → {}", korel_core::a1::col_name(first), width)));
  } else {
    app.set_status(Status::success(fmt::format("Autofit {} columns ({}:{})", last - first + 1,
                                               korel_core::a1::col_name(first),
                                               korel_core::a1::col_name(last))));
  }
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
  if (auto deleted = store_.delete_sheet(active_sheet_name()); !deleted) {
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
    set_status(Status::success(fmt::format("Switched to '{}'", active_sheet_name())));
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
  const std::string old_name = active_sheet_name();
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
  pending_confirm = PendingConfirm{PendingConfirm::Kind::DeleteRow, cursor().row};
  set_status(Status::info(fmt::format("Delete row {}? (y/n)", std::uint64_t{cursor().row} + 1)));
}

void App::request_delete_col() {
  pending_confirm = PendingConfirm{PendingConfirm::Kind::DeleteColumn, cursor().col};
  set_status(
      Status::info(fmt::format("Delete column {}? (y/n)", korel_core::a1::col_name(cursor().col))));
}

void App::confirm_pending() {
  const std::optional<PendingConfirm> question = std::exchange(pending_confirm, std::nullopt);
  if (!question) return;
  const bool row = question->kind == PendingConfirm::Kind::DeleteRow;
  const std::uint32_t at = question->index;
  const auto deleted = structural_edit([&] {
    return row ? store_.delete_rows(active_sheet_name(), at, 1)
               : store_.delete_cols(active_sheet_name(), at, 1);
  });
  if (!report_write(deleted)) return;
  set_status(Status::success(row ? fmt::format("Deleted row {}", std::uint64_t{at} + 1)
                                 : std::string("Deleted column")));
}

store::WriteResult<> App::insert_rows_at_cursor(InsertSide side) {
  const std::uint32_t at = side == InsertSide::Before ? cursor().row : cursor().row + 1;
  return structural_edit([&] { return store_.insert_rows(active_sheet_name(), at, 1); });
}

store::WriteResult<> App::insert_cols_at_cursor(InsertSide side) {
  const std::uint32_t at = side == InsertSide::Before ? cursor().col : cursor().col + 1;
  return structural_edit([&] { return store_.insert_cols(active_sheet_name(), at, 1); });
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

void App::handle_colwidth(std::uint32_t col, std::string_view arg) {
  const std::string label = korel_core::a1::col_name(col);
  if (text::ascii_iequal(arg, "auto")) {
    auto fitted = autofit_column(col);
    if (fitted) {
      set_status(Status::success(fmt::format("Column {} → {}", label, *fitted)));
    } else {
      set_error(fitted.error().message());
    }
    return;
  }
  const std::optional<std::uint32_t> width = read_width(arg);
  if (!width) {
    set_status(Status::warning(fmt::format("Bad width: {}", arg)));
    return;
  }
  if (*width < kMinColumnWidth || *width > kMaxColumnWidth) {
    set_status(Status::warning(
        fmt::format("Width must be between {} and {}", kMinColumnWidth, kMaxColumnWidth)));
    return;
  }
  if (!report_write(set_column_width(col, *width))) return;
  set_status(Status::success(fmt::format("Column {} → {}", label, *width)));
}

store::WriteResult<> App::set_column_width(std::uint32_t col, std::uint32_t width) {
  if (auto refused = refuse_unreadable()) return std::unexpected(std::move(*refused));
  const std::uint32_t clamped = std::clamp(width, kMinColumnWidth, kMaxColumnWidth);
  if (auto set = store_.set_column_width(active_sheet_name(), col, clamped); !set) {
    return std::unexpected(store::WriteError::nothing_written(std::move(set.error())));
  }
  refresh_columns();
  modified_ = true;
  return {};
}

store::WriteResult<std::uint16_t> App::autofit_column(std::uint32_t col) {
  std::size_t widest = 0;
  std::string room;
  for (const store::StoredCell& cell : cells) {
    if (cell.col != col) continue;
    widest = std::max(widest, text::char_count(shown_text(cell.row, cell.col, room)));
  }
  const std::uint16_t width =
      widest == 0 ? kDefaultColumnWidth
                  : static_cast<std::uint16_t>(std::min<std::size_t>(widest + 1, kMaxColumnWidth));
  if (auto set = set_column_width(col, width); !set) return std::unexpected(set.error());
  return width;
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

std::uint16_t App::column_display_width(std::uint32_t col) const {
  for (const store::ColumnWidth& w : column_widths) {
    if (w.col == col) {
      return static_cast<std::uint16_t>(
          std::clamp(w.width, app::kMinColumnWidth, app::kMaxColumnWidth));
    }
  }
  return app::kDefaultColumnWidth;
}

void App::narrow_cursor_column(std::uint32_t n) {
  n = std::min<std::uint32_t>(n, 65535);
  const std::uint32_t width = column_display_width(cursor().col);
  report_write(
      set_column_width(cursor().col, std::max<std::uint32_t>(width > n ? width - n : 0, 1)));
}

void App::widen_cursor_column(std::uint32_t n) {
  n = std::min<std::uint32_t>(n, 65535);
  const std::uint32_t width = column_display_width(cursor().col);
  report_write(set_column_width(cursor().col, std::min<std::uint32_t>(width + n, 65535)));
}

}  // namespace tabrin::app
