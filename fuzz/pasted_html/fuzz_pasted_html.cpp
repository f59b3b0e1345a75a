// Clipboard HTML comes from any program: the table reader and the entity
// decoder must answer for any bytes without crashing or reading past them.
// Also checks what must hold of every answer: a grid has rows and every row
// has cells, decoding lengthens a text by a fifth at most (the longest
// expansion of a reference), a grid holds no more rows than the text has
// "<" and, written as HTML, reads back as itself (as texts tabrin wrote,
// which are no longer typed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/clipboard_html.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_round_trip(const tabrin::app::PastedGrid& grid) {
  const korel_core::Position anchor = grid.anchor.value_or(korel_core::Position{0, 0});
  if (anchor.col > 100000) return;  // a huge column's letters say nothing more
  const std::string html = tabrin::app::grid_to_html(grid.rows, anchor);
  const auto again = tabrin::app::parse_pasted_grid(html);
  auto expected = grid.rows;
  for (auto& row : expected) {
    for (auto& cell : row) cell.typed = false;
  }
  check(again && again->rows == expected && again->anchor == anchor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(tabrin::app::decode_entities(input).size() <= input.size() + input.size() / 5);
  (void)tabrin::app::extract_attr(input, "data-sheets-formula");
  if (const auto grid = tabrin::app::parse_pasted_grid(input)) {
    check(!grid->rows.empty());
    check(grid->rows.size() <=
          static_cast<std::size_t>(std::count(input.begin(), input.end(), '<')));
    for (const auto& row : grid->rows) check(!row.empty());
    check_round_trip(*grid);
  }
  return 0;
}
