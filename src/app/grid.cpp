// The yank register and clipboard grids: a rectangle of the active sheet
// read as a grid, as tab-separated text or as an HTML table, and the one
// paste path that writes any grid at the cursor. Pastes are planned as a
// pure list of changes first (plan_paste), then written as one undo group.
#include "app/grid.hpp"

#include <algorithm>
#include <korel_core/refs.hpp>
#include <limits>

#include "app/cell_edits.hpp"
#include "app/clipboard_html.hpp"
#include "app/format.hpp"
#include "store/extensions.hpp"
#include "store/hyperlink.hpp"
#include "store/structural.hpp"

namespace tabrin::app {
namespace {

std::int32_t held_to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t held_to_u32(std::size_t v) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

bool contains(const CellRect& rect, std::uint32_t r, std::uint32_t c) {
  return r >= rect.top && r <= rect.bottom && c >= rect.left && c <= rect.right;
}

// The change a pasted cell makes at (r, c), its formula moved by (dr, dc).
// Another program's text is written as typing it would be; a spilled member
// is left empty for its formula to fill.
store::CellChange pasted_change(const PastedCell& cell, std::uint32_t r, std::uint32_t c,
                                std::optional<std::pair<std::int64_t, std::int64_t>> move) {
  if (cell.formula) {
    return {r, c, move ? shift_formula(*cell.formula, move->first, move->second) : *cell.formula,
            std::nullopt};
  }
  if (cell.spilled) return {r, c, std::string(), std::nullopt};
  if (cell.typed) return cell_change_from_typed(r, c, format::foreign_number_text(cell.text.str()));
  return {r, c, cell.text, std::nullopt};
}

// The fill case: one cell written into every cell of the selection.
void plan_fill(const PastedGrid& grid, const CellRect& sel, PastePlan& plan) {
  const PastedCell& cell = grid.rows.front().front();
  const std::uint32_t bottom = std::min(sel.bottom, store::kGridRows - 1);
  const std::uint32_t right = std::min(sel.right, store::kGridCols - 1);
  for (std::uint32_t r = sel.top; r <= bottom; ++r) {
    for (std::uint32_t c = sel.left; c <= right; ++c) {
      std::optional<std::pair<std::int64_t, std::int64_t>> move;
      if (grid.anchor)
        move = std::pair{std::int64_t{r} - grid.anchor->row, std::int64_t{c} - grid.anchor->col};
      plan.changes.push_back(pasted_change(cell, r, c, move));
    }
  }
  plan.rows = sel.bottom - sel.top + 1;
  plan.cols = sel.right - sel.left + 1;
}

// The grid placed with its first cell at the cursor, clipped at the grid's
// edges. Formulas move only when the anchor differs from the cursor.
void plan_at_cursor(const PastedGrid& grid, korel_core::Position cursor, PastePlan& plan) {
  const bool moves = grid.anchor && *grid.anchor != cursor;
  const std::int64_t dr = moves ? std::int64_t{cursor.row} - grid.anchor->row : 0;
  const std::int64_t dc = moves ? std::int64_t{cursor.col} - grid.anchor->col : 0;
  std::size_t width = 0;
  for (std::size_t i = 0; i < grid.rows.size(); ++i) {
    const auto& row = grid.rows[i];
    width = std::max(width, row.size());
    const std::uint64_t r = std::uint64_t{cursor.row} + i;
    if (r >= store::kGridRows) continue;
    for (std::size_t j = 0; j < row.size() && cursor.col + j < store::kGridCols; ++j) {
      plan.changes.push_back(pasted_change(
          row[j], static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(cursor.col + j),
          moves ? std::optional(std::pair{dr, dc}) : std::nullopt));
    }
  }
  plan.rows = held_to_u32(grid.rows.size());
  plan.cols = held_to_u32(width);
}

// The destination of a paste at the cursor; none when it covers no cell.
std::optional<CellRect> cursor_destination(korel_core::Position cursor, const PastePlan& plan) {
  if (plan.rows == 0 || plan.cols == 0) return std::nullopt;
  return CellRect{cursor.row, cursor.col,
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(
                      std::uint64_t{cursor.row} + plan.rows - 1, store::kGridRows - 1)),
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(
                      std::uint64_t{cursor.col} + plan.cols - 1, store::kGridCols - 1))};
}

void plan_cut(std::span<const korel_core::Position> cut, const std::optional<CellRect>& dest,
              PastePlan& plan) {
  for (const korel_core::Position& pos : cut) {
    if (dest && contains(*dest, pos.row, pos.col)) continue;
    plan.changes.push_back({pos.row, pos.col, std::string(), std::nullopt});
  }
}

}  // namespace

std::string shift_formula(std::string_view formula, std::int64_t row_offset,
                          std::int64_t col_offset) {
  return korel_core::refs::shift_formula_refs(formula, held_to_i32(row_offset),
                                              held_to_i32(col_offset), store::kGridRows,
                                              store::kGridCols);
}

PastePlan plan_paste(const PastedGrid& grid, korel_core::Position cursor,
                     std::optional<CellRect> selection, std::span<const korel_core::Position> cut) {
  PastePlan plan;
  if (grid.rows.empty()) return plan;
  std::optional<CellRect> dest;
  const bool one_cell = grid.rows.size() == 1 && grid.rows.front().size() == 1;
  if (one_cell && selection &&
      (selection->bottom > selection->top || selection->right > selection->left)) {
    plan_fill(grid, *selection, plan);
    dest = selection;
  } else {
    plan_at_cursor(grid, cursor, plan);
    dest = cursor_destination(cursor, plan);
  }
  plan_cut(cut, dest, plan);
  return plan;
}

void drop_empty_over_nothing(std::vector<store::CellChange>& changes, const LoadedCells& stored) {
  if (changes.empty()) return;
  store::CellChange first = changes.front();
  std::erase_if(changes, [&](const store::CellChange& change) {
    return change.raw.empty() && !change.format && stored.find(change.row, change.col) == nullptr;
  });
  if (changes.empty()) changes.push_back(std::move(first));
}

}  // namespace tabrin::app

namespace tabrin::app {

PastedGrid App::build_grid_over(const CellRect& rect) const {
  // Nothing is stored beyond the grid, so a rectangle reaching past it reads
  // only its part on the grid.
  const std::uint32_t bottom = std::min(std::max(rect.bottom, rect.top), kLastRow);
  const std::uint32_t right = std::min(std::max(rect.right, rect.left), kLastCol);
  PastedGrid grid;
  grid.anchor = Position{rect.top, rect.left};
  if (rect.top > bottom) return grid;
  const std::size_t width = rect.left > right ? 0 : std::size_t{right} - rect.left + 1;
  grid.rows.resize(std::size_t{bottom} - rect.top + 1);
  for (std::vector<PastedCell>& row : grid.rows) row.resize(width);
  if (width == 0) return grid;
  // Empty positions stay empty cells: only the stored ones are looked at.
  const CellRect read{rect.top, rect.left, bottom, right};
  // Only a hyperlink value is a link; a text may hold its separator too.
  const auto is_link = [&](std::uint32_t row, std::uint32_t col) {
    const store::CustomCell* custom = store().cell_custom(sheets().active_name(), row, col);
    return custom && custom->type_tag == store::kHyperlinkTag;
  };
  cells.for_each_in({rect.top, rect.left}, {bottom, right}, [&](const store::StoredCell& cell) {
    PastedCell& out = grid.rows[cell.row - rect.top][cell.col - rect.left];
    // A value spilled from an anchor copied with it is marked, so that the
    // anchor's formula spills again wherever tabrin pastes the grid.
    out.spilled = cell.owner_row && cell.owner_col &&
                  (*cell.owner_row != cell.row || *cell.owner_col != cell.col) &&
                  contains(read, *cell.owner_row, *cell.owner_col);
    if (const korel_core::CellValue* shared = cell.computed.shared()) {
      out.text = store::RawText(*shared);
    } else if (const auto text = cell.computed.text()) {
      out.text = *text;
    }
    out.link = out.text.str().find(store::hyperlink::SEPARATOR) != std::string::npos &&
               is_link(cell.row, cell.col);
    if (!out.spilled && !cell.raw().empty() && cell.raw().front() == '=') out.formula = cell.raw();
  });
  return grid;
}

CellRect App::yank_selection() {
  const CellRect rect = selection_rect();
  registers_.yank(build_grid_over(rect));
  return rect;
}

store::WriteResult<std::pair<std::uint32_t, std::uint32_t>> App::apply_pasted_grid(
    const PastedGrid& grid, std::optional<CellRect> cut) {
  const std::optional<CellRect> selection =
      view_.selecting() ? std::optional(selection_rect()) : std::nullopt;
  refresh_cells_if_moved();
  // A cut of a whole sheet holding a few cells costs those cells.
  std::vector<Position> cut_cells;
  if (cut) {
    cells.for_each_in({cut->top, cut->left}, {cut->bottom, cut->right},
                      [&](const store::StoredCell& cell) {
                        cut_cells.push_back({cell.row, cell.col});
                      });
  }
  app::PastePlan plan = app::plan_paste(grid, view_.cursor(), selection, cut_cells);
  app::drop_empty_over_nothing(plan.changes, cells);
  if (auto written = apply_changes_recorded(plan.changes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::pair{plan.rows, plan.cols};
}

std::string App::yank_tsv() const {
  return app::grid_to_tsv(build_grid_over(selection_rect()).rows);
}

std::string App::yank_html() const {
  const CellRect rect = selection_rect();
  return app::grid_to_html(build_grid_over(rect).rows, Position{rect.top, rect.left});
}

store::WriteResult<std::pair<std::uint32_t, std::uint32_t>> App::paste_from_register() {
  if (!registers_.yanked()) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
  const PastedGrid grid = registers_.yanked()->grid;  // the paste may not touch the register
  return apply_pasted_grid(grid, std::nullopt);
}

}  // namespace tabrin::app
