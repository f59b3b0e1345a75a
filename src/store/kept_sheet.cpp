// Keeping a sheet in step with the store's own cell writes: the cells stay
// in row, then column order, so the next recalculation hands the engine the
// same list a fresh read would.
#include "store/kept_sheet.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>

namespace tabrin::store::kept {
namespace {

/// Whether `pos` may stand at `at` in `cells` as their order has it: past
/// the cell before and before the cell after. Asserted where a cell goes in.
[[maybe_unused]] bool fits_order(const std::vector<KeptCell>& cells,
                                 std::vector<KeptCell>::const_iterator at,
                                 korel_core::Position pos) {
  return (at == cells.begin() || std::prev(at)->position() < pos) &&
         (at == cells.end() || pos < at->position());
}

auto find_cell(std::vector<KeptCell>& cells, korel_core::Position pos) {
  return std::lower_bound(
      cells.begin(), cells.end(), pos,
      [](const KeptCell& cell, korel_core::Position wanted) { return cell.position() < wanted; });
}

/// Whether the engine can name the position (cell_id_of gives it an id).
bool nameable(korel_core::Position pos) {
  return pos.col != std::numeric_limits<std::uint32_t>::max();
}

/// Past this many written cells a visit of every result costs about what a
/// visit of theirs would, so the list is not kept.
std::size_t touched_at_most(const KeptSheet& sheet) {
  return sheet.cells.size() / 4 + 64;
}

/// Notes `count` writes (positions from position_at) for the next recalculation.
template <typename PositionAt>
void note_touched(KeptSheet& sheet, std::size_t count, PositionAt position_at) {
  if (sheet.results_pass == 0) return;
  if (sheet.touched.size() + count > touched_at_most(sheet)) {
    forget_results(sheet);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) sheet.touched.push_back(position_at(i));
  assert(sheet.touched.size() <= touched_at_most(sheet));
}

void note_touched(KeptSheet& sheet, korel_core::Position pos) {
  note_touched(sheet, 1, [pos](std::size_t) { return pos; });
}

}  // namespace

std::optional<std::string> cell_id_of(korel_core::Position pos) {
  if (!nameable(pos)) return std::nullopt;
  return korel_core::a1::cell_id(pos);
}

const KeptCell* find(const std::vector<KeptCell>& cells, korel_core::Position pos,
                     std::size_t& next) {
  if (next < cells.size() && cells[next].position() == pos) return &cells[next++];
  const auto found = std::lower_bound(
      cells.begin(), cells.end(), pos,
      [](const KeptCell& cell, korel_core::Position wanted) { return cell.position() < wanted; });
  if (found == cells.end() || found->position() != pos) return nullptr;
  next = static_cast<std::size_t>(found - cells.begin()) + 1;
  return &*found;
}

void forget_results(KeptSheet& sheet) {
  sheet.results_pass = 0;
  std::vector<korel_core::Position>().swap(sheet.touched);
}

void append(KeptSheet& sheet, KeptCell cell) {
  if (!cell.raw().empty() && !nameable(cell.position())) sheet.keepable = false;
  assert(fits_order(sheet.cells, sheet.cells.end(), cell.position()));
  sheet.cells.push_back(std::move(cell));
}

std::vector<korel_core::Sheet::PlacedText> engine_input(const KeptSheet& sheet) {
  std::vector<korel_core::Sheet::PlacedText> input;
  input.reserve(sheet.cells.size());
  for (const KeptCell& cell : sheet.cells) {
    // A kept sheet names every cell with raw text.
    if (!cell.raw().empty()) {
      input.push_back({cell.position(), cell.raw(), cell.raw_text().shared()});
    }
  }
  return input;
}

SheetSnapshot snapshot(const KeptSheet& sheet, std::vector<Format> formats) {
  SheetSnapshot out;
  out.cells.reserve(sheet.cells.size());
  std::size_t format = 0;
  for (const KeptCell& cell : sheet.cells) {
    StoredCell& stored = out.cells.emplace_back(static_cast<const StoredCell&>(cell));
    stored.format_json.reset();
    while (format < formats.size() && formats[format].pos < cell.position()) ++format;
    if (format < formats.size() && formats[format].pos == cell.position()) {
      stored.format_json = std::move(formats[format++].format_json);
    }
  }
  return out;
}

void set_formats(KeptSheet& sheet, std::vector<Format> formats) {
  std::size_t format = 0;
  for (KeptCell& cell : sheet.cells) {
    while (format < formats.size() && formats[format].pos < cell.position()) ++format;
    if (format < formats.size() && formats[format].pos == cell.position()) {
      cell.format_json = std::move(formats[format++].format_json);
    } else if (cell.format_json) {
      cell.format_json.reset();
    }
  }
}

bool apply_change(KeptSheet& sheet, const CellChange& change) {
  const korel_core::Position pos{change.row, change.col};
  if (change.raw.empty()) {
    remove(sheet, pos);
    return true;
  }
  return set_raw(sheet, pos, change.raw.str(), change.raw.shared());
}

void remove(KeptSheet& sheet, korel_core::Position pos) {
  const auto cell = find_cell(sheet.cells, pos);
  if (cell == sheet.cells.end() || cell->position() != pos) return;
  sheet.cells.erase(cell);
  note_touched(sheet, pos);
}

namespace {

void write_raw(KeptCell& cell, std::string_view raw, const korel_core::CellValue* value) {
  if (value != nullptr) {
    cell.share_raw(*value);
  } else {
    cell.set_raw(raw);
  }
}

/// A stored cell as the upsert of `raw` leaves it: its computed text stays,
/// and it is no spill any more.
void upsert_raw(KeptCell& cell, std::string_view raw, const korel_core::CellValue* value) {
  write_raw(cell, raw, value);
  cell.owner_row.reset();
  cell.owner_col.reset();
}

KeptCell new_cell(korel_core::Position pos, std::string_view raw,
                  const korel_core::CellValue* value) {
  KeptCell added;
  added.row = pos.row;
  added.col = pos.col;
  write_raw(added, raw, value);
  return added;
}

}  // namespace

bool set_raw(KeptSheet& sheet, korel_core::Position pos, std::string_view raw,
             const korel_core::CellValue* value) {
  assert(value == nullptr || value->text_value() == raw);
  if (!raw.empty() && !nameable(pos)) return false;
  note_touched(sheet, pos);
  const auto cell = find_cell(sheet.cells, pos);
  if (cell != sheet.cells.end() && cell->position() == pos) {
    upsert_raw(*cell, raw, value);
  } else {
    assert(fits_order(sheet.cells, cell, pos));
    sheet.cells.insert(cell, new_cell(pos, raw, value));
  }
  return true;
}

namespace {

/// The writes write_at(0..count) (each a RawWrite) in their order: a few cost
/// a few moves of the list, many one merge that copies it once.
template <typename WriteAt>
bool merge_raw_writes(KeptSheet& sheet, std::size_t count, WriteAt write_at) {
  constexpr std::size_t kFewWrites = 32;
  if (count <= kFewWrites) {
    for (std::size_t i = 0; i < count; ++i) {
      const RawWrite write = write_at(i);
      if (!write.raw) {
        remove(sheet, write.pos);
      } else if (!set_raw(sheet, write.pos, *write.raw, write.value)) {
        return false;
      }
    }
    return true;
  }
  std::vector<RawWrite> writes(count);
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    writes[i] = write_at(i);
    if (writes[i].raw && !writes[i].raw->empty() && !nameable(writes[i].pos)) return false;
    order[i] = i;
  }
  note_touched(sheet, count, [&writes](std::size_t i) { return writes[i].pos; });
  // Stable: the writes of one position apply in their order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return writes[a].pos < writes[b].pos; });
  std::vector<KeptCell> merged;
  merged.reserve(sheet.cells.size() + count);
  auto old = sheet.cells.begin();
  for (std::size_t next = 0; next < order.size();) {
    const korel_core::Position pos = writes[order[next]].pos;
    while (old != sheet.cells.end() && old->position() < pos) merged.push_back(std::move(*old++));
    std::optional<KeptCell> cell;
    if (old != sheet.cells.end() && old->position() == pos) cell = std::move(*old++);
    for (; next < order.size() && writes[order[next]].pos == pos; ++next) {
      const RawWrite& write = writes[order[next]];
      if (!write.raw) {
        cell.reset();
      } else if (cell) {
        upsert_raw(*cell, *write.raw, write.value);
      } else {
        cell = new_cell(pos, *write.raw, write.value);
      }
    }
    assert(fits_order(merged, merged.end(), pos));
    if (cell) merged.push_back(std::move(*cell));
  }
  assert(old == sheet.cells.end() || merged.empty() || merged.back().position() < old->position());
  std::move(old, sheet.cells.end(), std::back_inserter(merged));
  sheet.cells = std::move(merged);
  return true;
}

}  // namespace

bool apply_changes(KeptSheet& sheet, std::span<const CellChange> changes) {
  // An empty text deletes the cell.
  return merge_raw_writes(sheet, changes.size(), [changes](std::size_t i) {
    const CellChange& change = changes[i];
    return RawWrite{
        {change.row, change.col},
        change.raw.empty() ? std::nullopt : std::optional<std::string_view>(change.raw.str()),
        change.raw.shared()};
  });
}

bool apply_raw_writes(KeptSheet& sheet, std::span<const RawWrite> writes) {
  return merge_raw_writes(sheet, writes.size(), [writes](std::size_t i) { return writes[i]; });
}

bool move_lines(KeptSheet& sheet, bool rows, std::uint32_t gone_from, std::uint32_t gone_to,
                std::uint32_t moved_from, std::int64_t delta) {
  const auto line = [rows](korel_core::Position pos) { return rows ? pos.row : pos.col; };
  const auto gone = [&](korel_core::Position pos) {
    return line(pos) >= gone_from && line(pos) < gone_to;
  };
  const auto moved = [&](std::uint32_t at) {
    return at >= moved_from ? static_cast<std::uint32_t>(at + delta) : at;
  };
  // Every cell may hold another's results now.
  forget_results(sheet);
  sheet.stored_numbers.clear();
  std::erase_if(sheet.cells, [&](const KeptCell& cell) { return gone(cell.position()); });
  assert(gone_from <= gone_to);
  bool all_nameable = true;
  // Lines move together, so the cells keep their order.
  [[maybe_unused]] const KeptCell* before = nullptr;
  for (KeptCell& cell : sheet.cells) {
    if (rows) {
      cell.row = moved(cell.row);
      if (cell.owner_row) cell.owner_row = moved(*cell.owner_row);
    } else {
      cell.col = moved(cell.col);
      if (cell.owner_col) cell.owner_col = moved(*cell.owner_col);
    }
    if (!cell.raw().empty() && !nameable(cell.position())) all_nameable = false;
    assert(!before || before->position() < cell.position());
    before = &cell;
  }
  return all_nameable;
}

void clear(KeptSheet& sheet) {
  forget_results(sheet);
  sheet.stored_numbers.clear();
  sheet.cells.clear();
  sheet.keepable = true;
}

}  // namespace tabrin::store::kept
