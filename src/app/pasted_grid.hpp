// Grids of cells as they travel between the sheet, the yank register, the
// clipboard and shell output. Rows need not be of equal length: the widest
// row gives the grid's width. Every paste, whatever its source, is one such
// grid written at the cursor.
#pragma once

#include <korel_core/a1.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/cells.hpp"

namespace tabrin::app {

/// One cell of a grid: the text it shows (a cell copied from the sheet
/// carries its computed text, never its raw text) and its formula when it
/// had one (beginning with "="). A long text copied from the sheet shares
/// the sheet's text value, and so does the cell a paste writes it to.
struct PastedCell {
  // Written out rather than defaulted: the implicit one makes a grid's
  // resize zero every cell before constructing it, a `rep stos` per cell
  // that doubled the time to copy a large, mostly empty selection.
  PastedCell() noexcept {}
  PastedCell(store::RawText text, std::optional<std::string> formula)
      : text(std::move(text)), formula(std::move(formula)) {}

  store::RawText text;
  std::optional<std::string> formula;
  /// Another program's cell text: pasted as typing it would be written (a
  /// percentage or a dollar amount becomes a number with its format), where
  /// tabrin's own texts are written as they are.
  bool typed = false;
  /// A link value: `text` is its address, U+001F and its label.
  bool link = false;
  /// A member of a spill whose formula the grid holds: other programs get its
  /// value, a paste here leaves it empty so that the formula spills again.
  bool spilled = false;
  friend bool operator==(const PastedCell&, const PastedCell&) = default;
};

/// Rows top to bottom, each left to right; `anchor` is the top-left cell of
/// the rectangle the grid was copied from, by which its formulas are moved
/// when pasted (unchanged without one).
struct PastedGrid {
  std::vector<std::vector<PastedCell>> rows;
  std::optional<korel_core::Position> anchor;
  friend bool operator==(const PastedGrid&, const PastedGrid&) = default;
};

}  // namespace tabrin::app
