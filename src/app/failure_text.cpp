// The status line's text of a failure: see failure_text.hpp.
#include "app/failure_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <korel_core/a1.hpp>
#include <korel_core/error.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/status.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

// set_error puts "Error: " before the text.
constexpr std::size_t kCycleRoom = kStatusRoom - std::string_view("Error: ").size();

/// The ids in the order of the sheet, row by row; one that names no cell
/// (a name's id) after the cells, as it came.
std::vector<std::string> in_sheet_order(const std::vector<std::string>& ids) {
  std::vector<std::pair<std::optional<korel_core::Position>, std::string>> keyed;
  keyed.reserve(ids.size());
  for (const std::string& id : ids) keyed.emplace_back(korel_core::a1::parse_cell_id(id), id);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (!a.first || !b.first) return a.first.has_value() && !b.first.has_value();
    return *a.first < *b.first;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& entry : keyed) out.push_back(std::move(entry.second));
  return out;
}

/// The first `shown` of `cells`, with the count of them all when some are left out.
std::string cycle_line(const std::vector<std::string>& cells, std::size_t shown,
                       std::string_view readers) {
  std::string out = shown < cells.size() ? fmt::format("Cycle of {} cells: ", cells.size())
                                         : std::string("Cycle: ");
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += cells[i];
  }
  if (shown < cells.size()) out += ", …";
  out += readers;
  return out;
}

std::string cycle_text(const korel_core::SheetError& error) {
  const std::vector<std::string> cells = in_sheet_order(error.on_cycle());
  const std::size_t depending = error.cycle_ids().size() - error.on_cycle().size();
  std::string readers;
  if (depending > 0) {
    readers = fmt::format(" (and {} {} on {})", depending,
                          depending == 1 ? "cell that depends" : "cells that depend",
                          cells.size() == 1 ? "it" : "them");
  }
  const auto fits = [&](std::size_t shown) {
    return text::char_count(cycle_line(cells, shown, readers)) <= kCycleRoom;
  };
  // Every cell when they fit; else as many as fit beside their count, at
  // least one. The readers' count goes last, so a line the status line
  // must cut keeps the cells.
  std::size_t shown = cells.size();
  if (!fits(shown)) {
    shown = std::min<std::size_t>(cells.size(), 1);
    while (shown + 1 < cells.size() && fits(shown + 1)) ++shown;
  }
  return cycle_line(cells, shown, readers);
}

}  // namespace

std::string failure_text(const store::StoreError& error) {
  if (error.is_cycle()) {
    const auto& engine = *error.get_if<store::StoreError::Engine>();
    return cycle_text(std::get<korel_core::SheetError>(engine.error));
  }
  return error.message();
}

std::string failure_text(const store::WriteError& error) {
  if (error.unrecorded) return error.message();
  return failure_text(error.error);
}

}  // namespace tabrin::app
