// Recalculation of a sheet built from outside text, with the date/time values
// registered: any cells must recalculate to values (or a cycle error), a
// second recalculation of the same cells must give the same values, and a
// kept sheet handed the cells, then an edit of them, what a new sheet gives.
//
// Input: one cell per line. The first byte of a line picks the cell (a small
// grid, and rows near the 32-bit limits); the rest is the cell's text.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/dag.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"
#include "korel_datetime/korel_datetime.hpp"
#include "text/ascii.hpp"

namespace {

std::string cell_of(unsigned char b) {
  static constexpr std::uint32_t far_rows[] = {2147483647u, 2147483648u, 4294967293u, 4294967294u};
  const std::uint32_t col = b % 4;
  const std::uint32_t pick = (b >> 2) % 16;
  const std::uint32_t row = pick < 12 ? pick : far_rows[pick - 12];
  return korel_core::a1::cell_id({row, col});
}

std::vector<std::pair<std::string, std::string>> cells_of(std::string_view in) {
  std::vector<std::pair<std::string, std::string>> cells;
  while (!in.empty() && cells.size() < 16) {
    const std::size_t nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    if (!line.empty())
      cells.emplace_back(cell_of(static_cast<unsigned char>(line[0])), std::string(line.substr(1)));
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  return cells;
}

// The same value to the bit: kind, display and a number's bits.
bool same(const korel_core::CellValue& a, const korel_core::CellValue& b) {
  if (a.kind() != b.kind() || a.to_string() != b.to_string()) return false;
  return !a.is_number() || std::bit_cast<std::uint64_t>(a.number_value()) ==
                               std::bit_cast<std::uint64_t>(b.number_value());
}

// Formulas filled across cells share one parse per shape; a formula that is
// one value all the way down must still answer what its own text gives over
// the final values.
void check_one_value_formulas(const korel_core::Sheet& sheet) {
  using korel_core::CellValue;
  const korel_core::Evaluator alone = korel_core::Evaluator(
                                          [&sheet](korel_core::Position p) {
                                            const CellValue* v = sheet.value_at(p);
                                            return v ? *v : CellValue::empty();
                                          },
                                          1, 1)
                                          .with_registry(sheet.registry());
  for (const auto& [id, text] : sheet.sources()) {
    if (text.empty() || text.front() != '=') continue;
    auto tree = korel_core::Parser::parse(text);
    if (!tree || !tree->is_scalar()) continue;
    auto want = alone.eval_node(*tree);
    const CellValue expected =
        want ? want->data.front() : CellValue::error(std::move(want.error()));
    auto got = sheet.values().find(id);
    if (got == sheet.values().end() || !same(got->second, expected)) std::abort();
  }
}

// A kept sheet handed the cells by position, then again with the first and
// last texts swapped (an edit in place), holds what a new sheet holds.
void check_kept_sheet(const std::vector<std::pair<std::string, std::string>>& cells) {
  std::vector<korel_core::Sheet::PlacedText> placed;
  for (const auto& [id, text] : cells)
    placed.push_back({*korel_core::a1::parse_keyed_id(id), text});
  korel_core::Sheet kept;
  if (!korel_datetime::register_on_sheet(kept)) std::abort();
  for (int round = 0; round < 2; ++round) {
    if (round == 1 && placed.size() >= 2) std::swap(placed.front().text, placed.back().text);
    korel_core::Sheet fresh;
    if (!korel_datetime::register_on_sheet(fresh)) std::abort();
    const auto a = kept.replace_cells_at(placed);
    const auto b = fresh.set_cells_at(placed);
    if (a.has_value() != b.has_value()) std::abort();
    if (!a) {
      if (a.error().to_string() != b.error().to_string()) std::abort();
      continue;
    }
    if (kept.values().size() != fresh.values().size()) std::abort();
    for (std::size_t i = 0; i < kept.values().size(); ++i) {
      const auto& x = *kept.values().nth(i);
      const auto& y = *fresh.values().nth(i);
      if (x.first != y.first || !same(x.second, y.second)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const auto cells = cells_of(std::string_view(reinterpret_cast<const char*>(data), size));
  korel_core::Sheet sheet;
  if (!korel_datetime::register_on_sheet(sheet)) std::abort();
  auto first = sheet.set_cells(cells);
  if (!first) return 0;
  const auto values = sheet.values();
  if (!sheet.recalculate()) std::abort();
  // NOW() and TODAY() may tick between the passes; compare only without them.
  for (const auto& cell : cells) {
    const std::string upper = text::ascii_upper(cell.second);
    if (upper.find("NOW") != std::string::npos || upper.find("TODAY") != std::string::npos)
      return 0;
  }
  if (values.size() != sheet.values().size()) std::abort();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& a = *values.nth(i);
    const auto& b = *sheet.values().nth(i);
    if (a.first != b.first || a.second.to_string() != b.second.to_string()) std::abort();
  }
  check_one_value_formulas(sheet);
  check_kept_sheet(cells);
  return 0;
}
