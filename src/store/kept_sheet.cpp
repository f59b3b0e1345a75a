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
  const auto cell = find_cell(sheet.cells, pos);
  const bool found = cell != sheet.cells.end() && cell->position() == pos;
  const auto source_at =
      std::lower_bound(sheet.source_positions.begin(), sheet.source_positions.end(), pos);
  const auto source = sheet.sources.begin() + (source_at - sheet.source_positions.begin());
  const bool has_source = source_at != sheet.source_positions.end() && *source_at == pos;

  if (change.raw.empty()) {
    if (found) sheet.cells.erase(cell);
    if (has_source) {
      sheet.sources.erase(source);
      sheet.source_positions.erase(source_at);
    }
    return true;
  }
  auto id = cell_id_of(pos);
  if (!id) return false;
  if (found) {
    cell->raw_empty = false;
    cell->has_owner_row = false;
    cell->has_owner_col = false;
  } else {
    KeptCell added;
    added.row = pos.row;
    added.col = pos.col;
    sheet.cells.insert(cell, std::move(added));
  }
  if (has_source) {
    source->second = change.raw;
  } else {
    sheet.sources.emplace(source, std::move(*id), change.raw);
    sheet.source_positions.insert(source_at, pos);
  }
  return true;
}

}  // namespace tabrin::kept
