// The benchmarks' full sheet: 26 columns by 1000 rows, column A holding
// 1..1000 and every other cell a formula like B2 = A2*2+B1, so an edit of A1
// changes every value of the sheet. With the temporary directory that the
// file-workbook benchmarks keep their workbooks in.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "korel_core/a1.hpp"
#include "store/cells.hpp"
#include "temp_dir.hpp"

namespace tabrin::bench {

/// The full sheet's cells, each with `format` (none by default).
inline std::vector<tabrin::store::CellChange> full_sheet(
    const std::optional<std::string>& format = std::nullopt) {
  using korel_core::a1::column_letters;
  std::vector<tabrin::store::CellChange> cells;
  cells.reserve(26000);
  for (std::uint32_t row = 0; row < 1000; ++row) {
    for (std::uint32_t col = 0; col < 26; ++col) {
      std::string text;
      if (col == 0) {
        text = std::to_string(row + 1);
      } else {
        // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on the
        // chained operator+ form.
        text.append("=").append(column_letters(col)).append(std::to_string(row + 1)).append("*2");
        if (row > 0) {
          text.append("+").append(column_letters(col + 1)).append(std::to_string(row));
        }
      }
      cells.push_back({row, col, std::move(text), format});
    }
  }
  return cells;
}

/// The tests' temporary directory, removed with everything in it.
using testing_support::TempDir;

}  // namespace tabrin::bench
