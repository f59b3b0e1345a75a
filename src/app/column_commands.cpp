// Column widths from the editor: the `colwidth` command, Ctrl-w < and >,
// and fitting a column to its widest shown text. Widths are not undoable:
// a change leaves the undo history alone.
#include "app/column_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/cell_display.hpp"
#include "app/column_width.hpp"
#include "korel_core/a1.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

/// An unsigned 16-bit decimal with an optional leading "+"; none otherwise.
std::optional<std::uint32_t> read_width(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  // The cap lies far above the widest column, so 200 is read here and gets the range message from
  // handle_colwidth, while 70000 counts as a bad width.
  return text::read_decimal<std::uint32_t>(word, 65535);
}

}  // namespace

void handle_colwidth(App& app, std::uint32_t col, std::string_view arg) {
  const std::string label = korel_core::a1::col_name(col);
  if (text::ascii_iequal(arg, "auto")) {
    auto fitted = autofit_column(app, col);
    if (fitted) {
      app.set_status(Status::success(fmt::format("Column {} → {}", label, *fitted)));
    } else {
      app.set_error(fitted.error().message());
    }
    return;
  }
  const std::optional<std::uint32_t> width = read_width(arg);
  if (!width) {
    app.set_status(Status::warning(fmt::format("Bad width: {}", arg)));
    return;
  }
  // set_column_width would clamp silently; refusing here keeps a typed 100 from being stored as 80
  // under a message that names 100.
  if (*width < kMinColumnWidth || *width > kMaxColumnWidth) {
    app.set_status(Status::warning(
        fmt::format("Width must be between {} and {}", kMinColumnWidth, kMaxColumnWidth)));
    return;
  }
  if (!app.report_write(set_column_width(app, col, *width))) return;
  app.set_status(Status::success(fmt::format("Column {} → {}", label, *width)));
}

store::WriteResult<> set_column_width(App& app, std::uint32_t col, std::uint32_t width) {
  if (auto refused = app.refuse_unreadable()) return std::unexpected(std::move(*refused));
  // The widths from Ctrl-w may lie above the limit, up to 65535, and are brought into range only
  // here.
  const std::uint32_t clamped = std::clamp(width, kMinColumnWidth, kMaxColumnWidth);
  if (auto set = app.store().set_column_width(app.sheets().active_name(), col, clamped); !set) {
    return std::unexpected(store::WriteError::nothing_written(std::move(set.error())));
  }
  // column_display_width reads the app's list rather than the store, so the refresh has to follow
  // the store write.
  app.refresh_columns();
  app.note_modified();
  return {};
}

store::WriteResult<std::uint16_t> autofit_column(App& app, std::uint32_t col) {
  std::size_t widest = 0;
  std::string room;
  // Only loaded cells are measured. The buffer is shared by all of them, so each text is counted
  // before the next call may overwrite it.
  for (const store::StoredCell& cell : app.loaded_cells()) {
    if (cell.col != col) continue;
    widest = std::max(widest, text::char_count(shown_text(app, cell.row, cell.col, room)));
  }
  // A widest text of 9 gives 10, one of 200 gives 80, and no text gives 12. The minimum is taken
  // before the cast, so a huge count cannot wrap in 16 bits.
  const std::uint16_t width =
      widest == 0 ? kDefaultColumnWidth
                  : static_cast<std::uint16_t>(std::min<std::size_t>(widest + 1, kMaxColumnWidth));
  if (auto set = set_column_width(app, col, width); !set) return std::unexpected(set.error());
  return width;
}

std::uint16_t column_display_width(const App& app, std::uint32_t col) {
  for (const store::ColumnWidth& w : app.column_width_list()) {
    if (w.col == col) {
      // A stored 200 is drawn at 80 and a stored 0 at 1; clamping first also keeps the cast from
      // cutting off high bits.
      return static_cast<std::uint16_t>(std::clamp(w.width, kMinColumnWidth, kMaxColumnWidth));
    }
  }
  return kDefaultColumnWidth;
}

void narrow_cursor_column(App& app, std::uint32_t n) {
  n = std::min<std::uint32_t>(n, 65535);
  const std::uint32_t width = column_display_width(app, app.view().cursor().col);
  // The comparison guards the unsigned subtraction: from 12, narrowing by 20 gives 0, raised to 1,
  // instead of wrapping to a huge width. A column without a stored width starts from 12.
  app.report_write(set_column_width(app, app.view().cursor().col,
                                    std::max<std::uint32_t>(width > n ? width - n : 0, 1)));
}

void widen_cursor_column(App& app, std::uint32_t n) {
  // With this cap the sum below cannot overflow 32 bits.
  n = std::min<std::uint32_t>(n, 65535);
  const std::uint32_t width = column_display_width(app, app.view().cursor().col);
  app.report_write(
      set_column_width(app, app.view().cursor().col, std::min<std::uint32_t>(width + n, 65535)));
}

void autofit_selection_or_column(App& app) {
  std::uint32_t first = app.view().cursor().col;
  std::uint32_t last = app.view().cursor().col;
  // A selection of whole rows fits just the cursor column.
  if (app.view().selecting() && app.mode().is(ModeKind::Visual) &&
      app.mode().visual != VisualKind::Rows) {
    first = std::min(app.view().anchor().col, app.view().cursor().col);
    last = std::max(app.view().anchor().col, app.view().cursor().col);
  }
  std::optional<std::string> failure;
  std::uint16_t width = 0;
  // Columns are written one by one: a failure neither stops the later ones nor undoes those
  // already fitted.
  for (std::uint32_t col = first; col <= last; ++col) {
    auto fitted = autofit_column(app, col);
    if (fitted) {
      width = *fitted;
    } else {
      failure = fitted.error().message();  // the last failure is the one shown
    }
  }
  // One failed column is enough to show the error in place of the success message, even when
  // others were fitted.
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

}  // namespace tabrin::app
