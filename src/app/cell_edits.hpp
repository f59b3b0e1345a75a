// Cell edits made of other edits: the change a typed text makes, the
// clearing of a rectangle and the literal dates the keys insert. Each write
// goes through App::apply_changes_recorded, so it is one undo group.
#pragma once

#include <cstdint>
#include <korel_core/a1.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "app/cell_rect.hpp"
#include "app/status.hpp"
#include "store/cells.hpp"
#include "store/write_error.hpp"

namespace tabrin::app {

struct App;

/// A typed text as a change: formulas as typed, typed percentages and dollar
/// amounts as a number with their number format (replacing the whole
/// format), anything else as typed; empty text deletes the cell.
store::CellChange cell_change_from_typed(std::uint32_t row, std::uint32_t col,
                                         std::string_view text);
/// What the status line says after `text` was written into the cell `at`
/// when it is a formula that does not parse: the cell, that the formula does
/// not read and why ("A1: the formula does not read: Unexpected token: Eof
/// ()"); none for any other text.
std::optional<Status> unreadable_formula_status(korel_core::Position at, std::string_view text);
/// The changes that empty every stored cell of the rectangle, in row, then
/// column order; the top-left position alone when none is stored.
std::vector<store::CellChange> clearing(const App& app, const CellRect& rect);
/// Empties every cell of the rectangle as one undo group.
[[nodiscard]] store::WriteResult<> clear_rect(App& app, std::uint32_t top, std::uint32_t left,
                                              std::uint32_t bottom, std::uint32_t right);
/// Today's date, or the moment now, written into the cursor cell ("Inserted {}").
void insert_today_literal(App& app);
void insert_now_literal(App& app);

}  // namespace tabrin::app
