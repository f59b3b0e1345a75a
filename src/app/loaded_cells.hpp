// The active sheet's cells as last loaded, with a position index. The screen
// asks for hundreds of cells per frame and motions, search and statistics
// probe positions one by one, while a full sheet holds 26,000 cells: every
// lookup by position goes through the index, never a scan of the list. Each
// cell's format is decoded once per load, when it is first asked for, and
// the anchors of spills are found once per load, not once per frame.
//
// Usually the cells are the store's kept sheet, read in place: the editor
// holds one copy of a sheet, and a load after an edit copies no cell. A
// sheet the store does not keep is held as a list of its own.
#pragma once

#include <cstdint>
#include <korel_core/a1.hpp>
#include <memory>
#include <span>
#include <vector>

#include "app/format.hpp"
#include "store/cells.hpp"
#include "store/kept_sheet.hpp"
#include "store/structural.hpp"

namespace tabrin::app {

/// The last row and column of the grid (kGridRows, kGridCols).
inline constexpr std::uint32_t kLastRow = store::kGridRows - 1;
inline constexpr std::uint32_t kLastCol = store::kGridCols - 1;

class LoadedCells {
 public:
  LoadedCells() = default;
  /// Takes the cells in any order; they are kept in row, then column order.
  explicit LoadedCells(std::vector<store::StoredCell> cells) { assign(std::move(cells)); }
  LoadedCells(LoadedCells&&) noexcept = default;
  LoadedCells& operator=(LoadedCells&&) noexcept = default;
  // A copy would view the cells of the original.
  LoadedCells(const LoadedCells&) = delete;
  LoadedCells& operator=(const LoadedCells&) = delete;

  /// Holds the cells as its own.
  void assign(std::vector<store::StoredCell> cells);
  /// Reads `cells`, in row, then column order, in place and owns none:
  /// they must stay as they are while `changes` keeps its value of now.
  void view(std::span<const store::KeptCell> cells, std::shared_ptr<const std::uint64_t> changes);
  void clear() { assign({}); }
  /// False once the cells viewed may have moved: they must be loaded anew
  /// before anything reads them.
  bool current() const { return !changes_ || *changes_ == seen_; }

  /// The cell at `pos`, or null; constant time inside the grid.
  const store::StoredCell* find(korel_core::Position pos) const;
  const store::StoredCell* find(std::uint32_t row, std::uint32_t col) const { return find({row, col}); }

  /// Calls `visit` with each cell inside the rectangle from `top_left` to
  /// `bottom_right` (inclusive), in row, then column order. One search per
  /// row that holds some of them: the cost follows the cells, not the area.
  template <typename Visit>
  void for_each_in(korel_core::Position top_left, korel_core::Position bottom_right,
                   Visit&& visit) const {
    if (top_left.row > bottom_right.row || top_left.col > bottom_right.col) return;
    std::size_t i = at_or_after(0, top_left);
    while (i < cells_.size() && cells_[i].row <= bottom_right.row) {
      const store::StoredCell& cell = cells_[i];
      if (cell.col < top_left.col) {
        i = at_or_after(i, {cell.row, top_left.col});
      } else if (cell.col > bottom_right.col) {
        if (cell.row == bottom_right.row) return;  // also keeps row + 1 from wrapping
        i = at_or_after(i, {cell.row + 1, top_left.col});
      } else {
        visit(cell);
        ++i;
      }
    }
  }

  /// Whether some loaded cell names `pos` as the owner of its spilled value.
  bool is_spill_anchor(korel_core::Position pos) const;

  /// The decoded format of a cell of this list; none without a format text
  /// or when the text holds none.
  const std::optional<format::CellFormat>& format_of(const store::StoredCell& cell) const;

  /// Every cell in row, then column order.
  std::span<const store::KeptCell> list() const { return cells_; }
  auto begin() const { return cells_.begin(); }
  auto end() const { return cells_.end(); }
  std::size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.empty(); }
  const store::StoredCell& operator[](std::size_t i) const { return cells_[i]; }

 private:
  /// The index of the first cell at or after `pos` from `from` on.
  std::size_t at_or_after(std::size_t from, korel_core::Position pos) const;
  /// Builds the position index, the anchors and the format entries.
  void index();

  /// The cells when they are this list's own; empty while viewing.
  std::vector<store::KeptCell> owned_;
  /// The cells read: owned_, or the store's.
  std::span<const store::KeptCell> cells_;
  /// While viewing: the store's count of changes, and its value when the
  /// view was taken.
  std::shared_ptr<const std::uint64_t> changes_;
  std::uint64_t seen_ = 0;
  /// One slot per grid cell: the cell's index in `cells_` plus one, 0 for none.
  /// Cells outside the grid (a foreign or patched file) are found by a
  /// binary search of `cells_` instead.
  std::vector<std::uint32_t> slots_;
  /// The owners named by spilled cells, as row << 32 | column, sorted and
  /// unique: the screen asks for each drawn cell, and spills are few.
  std::vector<std::uint64_t> anchors_;
  struct DecodedFormat {
    std::uint32_t cell = 0;  ///< index in `cells_`
    bool decoded = false;
    std::optional<format::CellFormat> format;
  };
  /// One entry per cell with a format text, by cell index, decoded when first
  /// asked for: most sheets have few formats, so an entry for every cell
  /// would be mostly empty.
  mutable std::vector<DecodedFormat> formats_;
};

}  // namespace tabrin::app
