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

#include "app/app.hpp"
#include "text/utf8.hpp"

namespace tabrin {
namespace {

constexpr std::uint32_t kMinWidth = 1;
constexpr std::uint32_t kMaxWidth = 80;
constexpr std::uint16_t kDefaultWidth = 12;

bool has_sheet(const std::vector<SheetMeta>& sheets, std::string_view name) {
  return std::any_of(sheets.begin(), sheets.end(),
                     [&](const SheetMeta& s) { return s.name == name; });
}

std::string duplicate_name(std::string_view name) {
  return fmt::format("sheet '{}' already exists", name);
}

/// An unsigned 16-bit decimal with an optional leading "+"; none otherwise.
std::optional<std::uint32_t> read_width(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

}  // namespace

namespace app {

std::optional<InsertSide> parse_insert_side(std::string_view word) {
  if (word == "left" || word == "above") return InsertSide::Before;
  if (word == "right" || word == "below") return InsertSide::After;
  return std::nullopt;
}

std::string column_letter(std::uint32_t col) {
  return korel_core::a1::col_name(col);
}

void autofit_selection_or_column(App& app) {
  std::uint32_t first = app.cursor.col;
  std::uint32_t last = app.cursor.col;
  if (app.selection_active && app.mode.is(ModeKind::Visual) &&
      app.mode.visual != VisualKind::Rows) {
    first = std::min(app.visual_anchor.col, app.cursor.col);
    last = std::max(app.visual_anchor.col, app.cursor.col);
  }
  std::optional<std::string> failure;
  std::uint16_t width = 0;
  for (std::uint32_t col = first; col <= last; ++col) {
    auto fitted = app.autofit_column(col);
    if (fitted) {
      width = *fitted;
    } else {
      failure = std::move(fitted.error());  // the last failure is the one shown
    }
  }
  if (failure) {
    app.set_error(*failure);
  } else if (first == last) {
    app.set_status(fmt::format("Column {} → {}", column_letter(first), width));
  } else {
    app.set_status(fmt::format("Autofit {} columns ({}:{})", last - first + 1, column_letter(first),
                               column_letter(last)));
  }
}

}  // namespace app

std::expected<void, std::string> App::add_sheet(std::string_view name) {
  if (has_sheet(sheets, name)) return std::unexpected(duplicate_name(name));
  if (auto added = store.add_sheet(name); !added) {
    return std::unexpected(added.error().message());
  }
  sheets.push_back(SheetMeta{std::string(name), 0, std::nullopt});
  active_sheet = sheets.size() - 1;
  after_sheet_change();
  modified = true;
  return {};
}

std::expected<void, std::string> App::delete_active_sheet() {
  if (sheets.size() <= 1) return std::unexpected(std::string("Cannot delete the last sheet"));
  if (auto deleted = store.delete_sheet(active_sheet_name()); !deleted) {
    return std::unexpected(deleted.error().message());
  }
  sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(active_sheet));
  if (active_sheet >= sheets.size()) active_sheet = sheets.size() - 1;
  after_sheet_change();
  modified = true;
  return {};
}

void App::switch_sheet(std::size_t index) {
  if (index >= sheets.size() || index == active_sheet) return;
  active_sheet = index;
  after_sheet_change();
  set_status(fmt::format("Switched to '{}'", active_sheet_name()));
}

void App::after_sheet_change() {
  load_active_sheet();
  selection_active = false;
  cursor = Position{};
  top_row = 0;
  left_col = 0;
  copied_rect.reset();
  (void)store.clear_undo_log();
  redo_stack.clear();
}

void App::rename_active_sheet(std::string_view new_name) {
  const std::string old_name = active_sheet_name();
  if (new_name == old_name) {
    set_status(fmt::format("Renamed '{}' → '{}'", old_name, old_name));
    return;
  }
  if (has_sheet(sheets, new_name)) {
    set_error(duplicate_name(new_name));
    return;
  }
  if (auto renamed = store.rename_sheet(old_name, new_name); !renamed) {
    set_error(renamed.error().message());
    return;
  }
  sheets[active_sheet].name = std::string(new_name);
  (void)store.clear_undo_log();
  redo_stack.clear();
  modified = true;
  set_status(fmt::format("Renamed '{}' → '{}'", old_name, new_name));
}

void App::request_delete_row() {
  pending_confirm = PendingConfirm{PendingConfirm::Kind::DeleteRow, cursor.row};
  set_status(fmt::format("Delete row {}? (y/n)", std::uint64_t{cursor.row} + 1));
}

void App::request_delete_col() {
  pending_confirm = PendingConfirm{PendingConfirm::Kind::DeleteColumn, cursor.col};
  set_status(fmt::format("Delete column {}? (y/n)", app::column_letter(cursor.col)));
}

void App::confirm_pending() {
  const std::optional<PendingConfirm> question = std::exchange(pending_confirm, std::nullopt);
  if (!question) return;
  const bool row = question->kind == PendingConfirm::Kind::DeleteRow;
  auto deleted = row ? store.delete_rows(active_sheet_name(), question->index, 1)
                     : store.delete_cols(active_sheet_name(), question->index, 1);
  if (!deleted) {
    set_error(deleted.error().message());
    return;
  }
  after_structural_edit();
  set_status(row ? fmt::format("Deleted row {}", std::uint64_t{question->index} + 1)
                 : std::string("Deleted column"));
  cursor.row = std::min(cursor.row, kLastRow);
  cursor.col = std::min(cursor.col, kLastCol);
}

std::expected<void, std::string> App::insert_rows_at_cursor(InsertSide side) {
  const std::uint32_t at = side == InsertSide::Before ? cursor.row : cursor.row + 1;
  if (auto inserted = store.insert_rows(active_sheet_name(), at, 1); !inserted) {
    return std::unexpected(inserted.error().message());
  }
  after_structural_edit();
  return {};
}

std::expected<void, std::string> App::insert_cols_at_cursor(InsertSide side) {
  const std::uint32_t at = side == InsertSide::Before ? cursor.col : cursor.col + 1;
  if (auto inserted = store.insert_cols(active_sheet_name(), at, 1); !inserted) {
    return std::unexpected(inserted.error().message());
  }
  after_structural_edit();
  return {};
}

void App::after_structural_edit() {
  refresh_cells();
  // The store moved the widths along with the columns; showing them at once
  // keeps the grid's columns and their widths together.
  refresh_columns();
  (void)store.clear_undo_log();
  redo_stack.clear();
  modified = true;
}

void App::handle_colwidth(std::uint32_t col, std::string_view arg) {
  const std::string label = app::column_letter(col);
  std::string lowered(arg);
  for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lowered == "auto") {
    auto fitted = autofit_column(col);
    if (fitted) {
      set_status(fmt::format("Column {} → {}", label, *fitted));
    } else {
      set_error(fitted.error());
    }
    return;
  }
  const std::optional<std::uint32_t> width = read_width(arg);
  if (!width) {
    set_status(fmt::format("Bad width: {}", arg));
    return;
  }
  if (*width < kMinWidth || *width > kMaxWidth) {
    set_status(fmt::format("Width must be between {} and {}", kMinWidth, kMaxWidth));
    return;
  }
  if (auto set = set_column_width(col, *width); !set) {
    set_error(set.error());
    return;
  }
  set_status(fmt::format("Column {} → {}", label, *width));
}

std::expected<void, std::string> App::set_column_width(std::uint32_t col, std::uint32_t width) {
  const std::uint32_t clamped = std::clamp(width, kMinWidth, kMaxWidth);
  if (auto set = store.set_column_width(active_sheet_name(), col, clamped); !set) {
    return std::unexpected(set.error().message());
  }
  refresh_columns();
  modified = true;
  return {};
}

std::expected<std::uint16_t, std::string> App::autofit_column(std::uint32_t col) {
  std::size_t widest = 0;
  for (const StoredCell& cell : cells) {
    if (cell.col != col) continue;
    widest = std::max(widest, text::char_count(displayed_for(cell.row, cell.col)));
  }
  const std::uint16_t width =
      widest == 0 ? kDefaultWidth
                  : static_cast<std::uint16_t>(std::min<std::size_t>(widest + 1, kMaxWidth));
  if (auto set = set_column_width(col, width); !set) return std::unexpected(set.error());
  return width;
}

}  // namespace tabrin
