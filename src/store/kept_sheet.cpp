// Keeping a sheet in step with the store's own cell writes: the cells and
// the engine's input stay in row, then column order, so the next
// recalculation hands the engine the same list a fresh read would.
#include "store/kept_sheet.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace tabrin::kept {
namespace {

auto find_cell(std::vector<KeptCell>& cells, korel_core::Position pos) {
  return std::lower_bound(
      cells.begin(), cells.end(), pos,
      [](const KeptCell& cell, korel_core::Position wanted) { return cell.position() < wanted; });
}

}  // namespace

std::optional<std::string> cell_id_of(korel_core::Position pos) {
  if (pos.col == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // Every cell of a sheet read for the engine gets an id: the columns of one
  // or two letters are written in place, the same text as a1::cell_id.
  constexpr std::uint32_t kTwoLetterColumns = 26 * 27;
  if (pos.col >= kTwoLetterColumns) return korel_core::a1::cell_id(pos);
  std::array<char, 16> text;
  char* out = text.data();
  if (pos.col >= 26) *out++ = static_cast<char>('A' + pos.col / 26 - 1);
  *out++ = static_cast<char>('A' + pos.col % 26);
  out = std::to_chars(out, text.data() + text.size(), std::uint64_t{pos.row} + 1).ptr;
  return std::string(text.data(), out);
}

void append(KeptSheet& sheet, KeptCell cell, std::string_view raw) {
  cell.raw_empty = raw.empty();
  if (!raw.empty()) {
    if (auto id = cell_id_of(cell.position())) {
      sheet.sources.emplace_back(std::move(*id), raw);
      sheet.source_positions.push_back(cell.position());
    } else {
      sheet.keepable = false;
    }
  }
  sheet.cells.push_back(std::move(cell));
}

SheetSnapshot snapshot(const KeptSheet& sheet, std::vector<Format> formats) {
  SheetSnapshot out;
  out.cells.reserve(sheet.cells.size());
  std::size_t source = 0;
  std::size_t format = 0;
  for (const KeptCell& cell : sheet.cells) {
    StoredCell& stored = out.cells.emplace_back();
    stored.row = cell.row;
    stored.col = cell.col;
    // A kept sheet names every cell with raw text, so its raw texts are
    // exactly the sources, in the same order.
    if (!cell.raw_empty) stored.raw = sheet.sources[source++].second;
    if (cell.has_computed) stored.computed = cell.computed;
    stored.owner_row = cell.stored_owner_row();
    stored.owner_col = cell.stored_owner_col();
    while (format < formats.size() && formats[format].pos < cell.position()) ++format;
    if (format < formats.size() && formats[format].pos == cell.position()) {
      stored.format_json = std::move(formats[format++].format_json);
    }
  }
  return out;
}

bool apply_change(KeptSheet& sheet, const CellChange& change) {
  const korel_core::Position pos{change.row, change.col};
  if (change.raw.empty()) {
    remove(sheet, pos);
    return true;
  }
  return set_raw(sheet, pos, change.raw);
}

namespace {

/// Where the source of `pos` is or would go, and whether it is there.
struct SourceAt {
  std::vector<korel_core::Position>::iterator position;
  std::vector<std::pair<std::string, std::string>>::iterator source;
  bool found;
};

SourceAt source_of(KeptSheet& sheet, korel_core::Position pos) {
  const auto at =
      std::lower_bound(sheet.source_positions.begin(), sheet.source_positions.end(), pos);
  return {at, sheet.sources.begin() + (at - sheet.source_positions.begin()),
          at != sheet.source_positions.end() && *at == pos};
}

}  // namespace

void remove(KeptSheet& sheet, korel_core::Position pos) {
  const auto cell = find_cell(sheet.cells, pos);
  if (cell != sheet.cells.end() && cell->position() == pos) sheet.cells.erase(cell);
  const SourceAt source = source_of(sheet, pos);
  if (source.found) {
    sheet.sources.erase(source.source);
    sheet.source_positions.erase(source.position);
  }
}

bool set_raw(KeptSheet& sheet, korel_core::Position pos, std::string_view raw) {
  std::optional<std::string> id;
  if (!raw.empty()) {
    id = cell_id_of(pos);
    if (!id) return false;
  }
  const auto cell = find_cell(sheet.cells, pos);
  if (cell != sheet.cells.end() && cell->position() == pos) {
    cell->raw_empty = raw.empty();
    cell->has_owner_row = false;
    cell->has_owner_col = false;
  } else {
    KeptCell added;
    added.row = pos.row;
    added.col = pos.col;
    added.raw_empty = raw.empty();
    sheet.cells.insert(cell, std::move(added));
  }
  const SourceAt source = source_of(sheet, pos);
  if (raw.empty()) {
    if (source.found) {
      sheet.sources.erase(source.source);
      sheet.source_positions.erase(source.position);
    }
  } else if (source.found) {
    source.source->second = raw;
  } else {
    sheet.sources.emplace(source.source, std::move(*id), raw);
    sheet.source_positions.insert(source.position, pos);
  }
  return true;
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
  std::erase_if(sheet.cells, [&](const KeptCell& cell) { return gone(cell.position()); });
  for (KeptCell& cell : sheet.cells) {
    if (rows) {
      cell.row = moved(cell.row);
      if (cell.has_owner_row) cell.owner_row = moved(cell.owner_row);
    } else {
      cell.col = moved(cell.col);
      if (cell.has_owner_col) cell.owner_col = moved(cell.owner_col);
    }
  }
  // Sources and their positions go together, so they are compacted in step.
  std::size_t kept_count = 0;
  bool nameable = true;
  for (std::size_t i = 0; i < sheet.sources.size(); ++i) {
    korel_core::Position pos = sheet.source_positions[i];
    if (gone(pos)) continue;
    const std::uint32_t before = line(pos);
    (rows ? pos.row : pos.col) = moved(before);
    if (line(pos) != before) {
      if (auto id = cell_id_of(pos)) {
        sheet.sources[i].first = std::move(*id);
      } else {
        nameable = false;
      }
    }
    if (kept_count != i) sheet.sources[kept_count] = std::move(sheet.sources[i]);
    sheet.source_positions[kept_count] = pos;
    ++kept_count;
  }
  sheet.sources.resize(kept_count);
  sheet.source_positions.resize(kept_count);
  return nameable;
}

void clear(KeptSheet& sheet) {
  sheet.cells.clear();
  sheet.sources.clear();
  sheet.source_positions.clear();
  sheet.keepable = true;
}

}  // namespace tabrin::kept
