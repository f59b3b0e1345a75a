// The tutor: sixteen lesson sheets that teach the editor's keys and commands,
// one lesson per sheet. The lesson table is constant; seeding writes it into a
// store, and a reset rewrites one lesson sheet from it. The lesson sheets are
// ordinary sheets once written, so a reset works in any workbook that holds a
// sheet of a lesson's exact name.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/cells.hpp"
#include "store/write_error.hpp"

namespace tabrin::store {
class Store;
}  // namespace tabrin::store

namespace tabrin::app {
struct App;
}  // namespace tabrin::app

namespace tabrin::app::tutor {

/// One lesson cell: 0-based row and column and the raw text ("=" begins a formula).
struct LessonCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string_view text;
};

struct Lesson {
  /// The sheet name, compared byte for byte.
  std::string_view name;
  /// In row order, then column order.
  std::span<const LessonCell> cells;

  /// Writes the lesson's cells into its sheet through Store::apply, which
  /// recalculates the sheet; the store error's text on failure.
  [[nodiscard]] std::expected<void, std::string> apply(store::Store& store) const;
  /// The lesson's cells as changes, in order.
  std::vector<store::CellChange> changes() const;
};

inline constexpr std::size_t kLessonCount = 16;

/// The lessons in lesson order, 168 cells in all.
extern const std::array<Lesson, kLessonCount> LESSONS;

/// The lesson whose name is exactly `name`; null when none is.
const Lesson* find_lesson(std::string_view name);

/// Creates every lesson sheet (keeping a sheet that already has a lesson's
/// name), gives it its lesson's sort order and writes the lesson's cells.
/// Stops at the first failure with its text; nothing enters the undo log.
std::expected<void, std::string> seed_tutor_db(store::Store& store);

/// When the active sheet is a lesson (exact name): empties it (formats go
/// with their cells), writes the lesson again and reloads the cells; true.
/// The cursor, widths, undo log and redo steps stay. False for any other
/// sheet; a failure says whether the sheet was emptied.
[[nodiscard]] store::WriteResult<bool> reset_active_sheet(App& app);

}  // namespace tabrin::app::tutor
