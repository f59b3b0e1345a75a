// The position index of the loaded cells. It is rebuilt whole on every
// reload, which costs one pass over a 104 KB slot table and the cells'
// positions, no text copied: it keeps the index and the list from ever
// disagreeing.
#include "app/loaded_cells.hpp"

#include <algorithm>
#include <cassert>

namespace tabrin::app {
namespace {

bool position_less(const store::StoredCell& a, const store::StoredCell& b) {
  return a.row < b.row || (a.row == b.row && a.col < b.col);
}

std::uint64_t anchor_key(std::uint32_t row, std::uint32_t col) {
  return std::uint64_t{row} << 32 | col;
}

}  // namespace

void LoadedCells::assign(std::vector<store::StoredCell> cells) {
  if (!std::is_sorted(cells.begin(), cells.end(), position_less)) {
    std::sort(cells.begin(), cells.end(), position_less);
  }
  changes_.reset();
  owned_.clear();
  owned_.reserve(cells.size());
  for (store::StoredCell& cell : cells) {
    store::KeptCell& own = owned_.emplace_back();
    static_cast<store::StoredCell&>(own) = std::move(cell);
  }
  cells_ = owned_;
  index();
}

void LoadedCells::view(std::span<const store::KeptCell> cells,
                       std::shared_ptr<const std::uint64_t> changes) {
  assert(std::is_sorted(cells.begin(), cells.end(), position_less));
  // The list's own cells go with their memory: the view is the one copy.
  std::vector<store::KeptCell>().swap(owned_);
  cells_ = cells;
  seen_ = changes ? *changes : 0;
  changes_ = std::move(changes);
  index();
}

void LoadedCells::index() {
  formats_.clear();
  // An empty sheet needs no index, and skipping it spares a new or empty
  // workbook's start-up 26 fresh pages.
  if (cells_.empty()) {
    slots_.clear();
  } else {
    slots_.assign(std::size_t{store::kGridRows} * store::kGridCols, 0);
  }
  anchors_.clear();
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const store::StoredCell& cell = cells_[i];
    if (cell.format_json) formats_.push_back({static_cast<std::uint32_t>(i), false, std::nullopt});
    if (cell.row < store::kGridRows && cell.col < store::kGridCols) {
      slots_[std::size_t{cell.row} * store::kGridCols + cell.col] = static_cast<std::uint32_t>(i + 1);
    }
    if (cell.owner_row && cell.owner_col)
      anchors_.push_back(anchor_key(*cell.owner_row, *cell.owner_col));
  }
  std::sort(anchors_.begin(), anchors_.end());
  anchors_.erase(std::unique(anchors_.begin(), anchors_.end()), anchors_.end());
}

bool LoadedCells::is_spill_anchor(korel_core::Position pos) const {
  return std::binary_search(anchors_.begin(), anchors_.end(), anchor_key(pos.row, pos.col));
}

const store::StoredCell* LoadedCells::find(korel_core::Position pos) const {
  assert(current());
  if (pos.row < store::kGridRows && pos.col < store::kGridCols) {
    if (slots_.empty()) return nullptr;
    const std::uint32_t slot = slots_[std::size_t{pos.row} * store::kGridCols + pos.col];
    return slot == 0 ? nullptr : &cells_[slot - 1];
  }
  const auto found = std::lower_bound(
      cells_.begin(), cells_.end(), pos, [](const store::StoredCell& cell, korel_core::Position p) {
        return cell.row < p.row || (cell.row == p.row && cell.col < p.col);
      });
  if (found == cells_.end() || found->row != pos.row || found->col != pos.col) return nullptr;
  return &*found;
}

std::size_t LoadedCells::at_or_after(std::size_t from, korel_core::Position pos) const {
  assert(current());
  const auto found =
      std::lower_bound(cells_.begin() + static_cast<std::ptrdiff_t>(from), cells_.end(), pos,
                       [](const store::StoredCell& cell, korel_core::Position p) {
                         return cell.row < p.row || (cell.row == p.row && cell.col < p.col);
                       });
  return static_cast<std::size_t>(found - cells_.begin());
}

const std::optional<format::CellFormat>& LoadedCells::format_of(const store::StoredCell& cell) const {
  // The cell is one of cells_, each a StoredCell within its KeptCell.
  const auto index = static_cast<std::size_t>(static_cast<const store::KeptCell*>(&cell) - cells_.data());
  assert(index < cells_.size());
  static const std::optional<format::CellFormat> kNone;
  const auto slot = std::lower_bound(
      formats_.begin(), formats_.end(), index,
      [](const DecodedFormat& entry, std::size_t wanted) { return entry.cell < wanted; });
  if (slot == formats_.end() || slot->cell != index) return kNone;
  if (!slot->decoded) {
    slot->format = format::parse_format_json(*cell.format_json);
    slot->decoded = true;
  }
  return slot->format;
}

}  // namespace tabrin::app
