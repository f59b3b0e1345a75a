// Operations over a rectangle visit only the stored cells inside it. Each is
// compared here with the walk over every position it replaces, kept as the
// oracle, on random small sheets and random rectangles: the same undo rows
// (less the steps for empty positions, which restore nothing), the same
// stored cells after the write, its undo and its redo, the same grid and
// the same statistics. A paste, with or without a cut, is compared with the
// plan that wrote every position of its cut and of its grid.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/cell_edits.hpp"
#include "app/format_commands.hpp"
#include "app/grid.hpp"
#include "app/stats.hpp"
#include "cmds_fixture.hpp"
#include "store/extensions.hpp"
#include "store_access.hpp"

namespace tabrin::app {
namespace {

using namespace testing_support;

constexpr std::uint32_t kRows = 8;
constexpr std::uint32_t kCols = 6;

using UndoRows = std::vector<std::pair<std::string, std::string>>;

UndoRows undo_rows(App& app) {
  UndoRows rows;
  auto stmt = conn_of(app.store()).prepare("SELECT kind, payload FROM undo_entry ORDER BY id");
  EXPECT_TRUE(stmt);
  if (!stmt) return rows;
  for (;;) {
    auto more = stmt->step();
    EXPECT_TRUE(more);
    if (!more || !*more) return rows;
    rows.emplace_back(stmt->column_text(0), stmt->column_text(1));
  }
}

/// Every stored cell of the active sheet as the database holds it.
std::vector<std::string> stored_cells(App& app) {
  auto loaded = app.store().load_sheet(app.sheets().active_name());
  EXPECT_TRUE(loaded);
  std::vector<std::string> out;
  if (!loaded) return out;
  for (const store::StoredCell& c : loaded->cells) {
    out.push_back(std::to_string(c.row) + "," + std::to_string(c.col) + " raw=" + c.raw() +
                  " fmt=" + c.format_json.value_or("-") +
                  " val=" + std::string(c.computed.text().value_or("-")));
  }
  return out;
}

/// A random sheet: numbers, texts, formulas, formats and spills (a spill
/// cell is stored with empty raw text).
std::vector<store::CellChange> random_sheet(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<store::CellChange> cells;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (std::uint32_t c = 0; c < kCols; ++c) {
      switch (kind(rng)) {
        case 0:
          cells.push_back({r, c, std::to_string(r * 10 + c), std::nullopt});
          break;
        case 1:
          cells.push_back({r, c, "t" + std::to_string(c), R"({"b":true})"});
          break;
        case 2:
          // Column A holds no formula, so none can make a cycle.
          if (c > 0) cells.push_back({r, c, "=A" + std::to_string(r + 1) + "+1", std::nullopt});
          break;
        case 3:
          if (r + 1 < kRows) cells.push_back({r, c, "=SEQUENCE(2)", std::nullopt});
          break;
        default:
          break;  // most positions stay empty
      }
    }
  }
  return cells;
}

CellRect random_rect(std::mt19937& rng) {
  // Reaching past the filled area, as a whole-row or whole-column selection does.
  std::uniform_int_distribution<std::uint32_t> row(0, kRows + 2);
  std::uniform_int_distribution<std::uint32_t> col(0, kCols + 1);
  const std::uint32_t r1 = row(rng), r2 = row(rng), c1 = col(rng), c2 = col(rng);
  return CellRect{std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
}

/// The changes of a clear as every position of the rectangle gives them.
std::vector<store::CellChange> every_position_clearing(const CellRect& rect) {
  std::vector<store::CellChange> changes;
  for (std::uint32_t row = rect.top; row <= rect.bottom; ++row) {
    for (std::uint32_t col = rect.left; col <= rect.right; ++col) {
      changes.push_back(store::CellChange{row, col, {}, std::nullopt});
    }
  }
  return changes;
}

using Positions = std::set<std::pair<std::uint32_t, std::uint32_t>>;

Positions stored_positions(const App& app) {
  Positions out;
  for (const store::StoredCell& cell : app.loaded_cells()) out.emplace(cell.row, cell.col);
  return out;
}

/// The undo rows of the position walk less the steps for empty positions,
/// each checked to restore nothing; with every position empty, the first
/// step stays.
UndoRows without_empty_steps(const std::string& sheet, const UndoRows& rows,
                             const Positions& stored, const CellRect& rect) {
  UndoRows kept;
  std::size_t i = 0;
  for (std::uint32_t row = rect.top; row <= rect.bottom; ++row) {
    for (std::uint32_t col = rect.left; col <= rect.right; ++col, ++i) {
      if (i >= rows.size()) return kept;
      if (stored.contains({row, col})) {
        kept.push_back(rows[i]);
        continue;
      }
      const store::UndoOp nothing(store::UndoOp::Cell{sheet, row, col, std::nullopt, std::nullopt});
      EXPECT_EQ(rows[i].second, nothing.to_payload()) << "an empty position restores nothing";
    }
  }
  if (kept.empty() && !rows.empty()) kept.push_back(rows.front());
  return kept;
}

/// The format changes as the walk over every position gave them.
std::vector<store::CellChange> every_position_formatting(const App& app, const CellRect& rect) {
  std::vector<store::CellChange> out;
  for (std::uint32_t r = rect.top; r <= rect.bottom; ++r) {
    for (std::uint32_t c = rect.left; c <= rect.right; ++c) {
      const store::StoredCell* cell = app.loaded_cells().find(r, c);
      if (!cell || cell->raw().empty()) continue;
      format::CellFormat now;
      if (cell->format_json) {
        now = format::parse_format_json(*cell->format_json).value_or(format::CellFormat{});
      }
      now.bold = !now.bold;
      out.push_back({r, c, cell->raw(), format::to_format_json(now)});
    }
  }
  return out;
}

PastedGrid every_position_grid(const App& app, const CellRect& rect) {
  PastedGrid grid;
  grid.anchor = Position{rect.top, rect.left};
  for (std::uint32_t r = rect.top; r <= std::min(rect.bottom, kLastRow); ++r) {
    auto& row = grid.rows.emplace_back();
    for (std::uint32_t c = rect.left; c <= std::min(rect.right, kLastCol); ++c) {
      PastedCell& out = row.emplace_back();
      const store::StoredCell* cell = app.loaded_cells().find(r, c);
      if (!cell) continue;
      const bool spilled_from_inside =
          cell->owner_row && cell->owner_col && (*cell->owner_row != r || *cell->owner_col != c) &&
          *cell->owner_row >= rect.top && *cell->owner_row <= rect.bottom &&
          *cell->owner_col >= rect.left && *cell->owner_col <= rect.right;
      out.spilled = spilled_from_inside;
      if (cell->computed) out.text = *cell->computed.text();
      const store::CustomCell* custom = app.store().cell_custom(app.sheets().active_name(), r, c);
      out.link = custom && custom->type_tag == store::kHyperlinkTag;
      if (!spilled_from_inside && !cell->raw().empty() && cell->raw().front() == '=')
        out.formula = cell->raw();
    }
  }
  return grid;
}

std::string every_position_stats(const App& app, const CellRect& rect) {
  app::StatsAccumulator acc;
  for (std::uint32_t r = rect.top; r <= rect.bottom; ++r) {
    for (std::uint32_t c = rect.left; c <= rect.right; ++c) {
      const store::StoredCell* cell = app.loaded_cells().find(r, c);
      acc.add(cell && cell->computed ? *cell->computed.text() : std::string_view());
    }
  }
  return acc.text();
}

void select(App& app, const CellRect& rect) {
  put_cursor(app, Position{rect.bottom, rect.right});
  select_from(app, Position{rect.top, rect.left});
}

/// A change of `rect` that typed `text`, undone with its history ended: the
/// cells are as they were and the repeat key replays the change.
void leave_change(App& app, const CellRect& rect, std::string_view text) {
  put_cursor(app, Position{rect.top, rect.left});
  app.apply_operator(Operator::Change, rect);
  type_text(app, text);
  ASSERT_EQ(app.confirm_edit_advancing(0, 0), EditEnd::Written);
  ASSERT_EQ(app.undo(), HistoryStep::Done);
  ASSERT_EQ(app.undo(), HistoryStep::Done);
  ASSERT_TRUE(app.end_history());
  ASSERT_EQ(app.last_edit(),
            (LastEdit{std::string(text), 0, 0, rect.rows(), rect.cols(), LastEditKind::Change}));
}

struct Pair {
  App walked = memory_app();  // the rectangle's stored cells
  App oracle = memory_app();  // every position

  explicit Pair(const std::vector<store::CellChange>& sheet) {
    for (App* app : {&walked, &oracle}) {
      auto applied = app->store().apply(app->sheets().active_name(), sheet);
      EXPECT_TRUE(applied) << applied.error().message();
      app->refresh_cells();
    }
  }

  /// Both sides hold the same cells after the write, its undo and its redo.
  void expect_same_history(const std::string& where) {
    EXPECT_EQ(stored_cells(walked), stored_cells(oracle)) << where << " written";
    EXPECT_EQ(walked.undo(), oracle.undo()) << where;
    EXPECT_EQ(stored_cells(walked), stored_cells(oracle)) << where << " undone";
    EXPECT_EQ(walked.redo(), oracle.redo()) << where;
    EXPECT_EQ(stored_cells(walked), stored_cells(oracle)) << where << " redone";
  }
};

TEST(RectWalk, AClearMatchesTheWalkOverEveryPosition) {
  std::mt19937 rng(39);
  for (int round = 0; round < 80; ++round) {
    Pair pair(random_sheet(rng));
    const CellRect rect = random_rect(rng);
    const std::string where = "round " + std::to_string(round);
    const Positions stored = stored_positions(pair.oracle);
    ASSERT_TRUE(undo_rows(pair.oracle).empty());
    ASSERT_TRUE(app::clear_rect(pair.walked, rect.top, rect.left, rect.bottom, rect.right));
    ASSERT_TRUE(pair.oracle.apply_changes_recorded(every_position_clearing(rect)));
    const UndoRows all = undo_rows(pair.oracle);
    ASSERT_EQ(all.size(), std::size_t{rect.rows()} * rect.cols()) << where;
    EXPECT_EQ(undo_rows(pair.walked),
              without_empty_steps(pair.oracle.sheets().active_name(), all, stored, rect))
        << where;
    pair.expect_same_history(where);
  }
}

TEST(RectWalk, ARepeatedChangeMatchesTheWalkOverEveryPosition) {
  std::mt19937 rng(112);
  for (int round = 0; round < 40; ++round) {
    Pair pair(random_sheet(rng));
    const CellRect rect = random_rect(rng);
    const std::string where = "round " + std::to_string(round);
    const Positions stored = stored_positions(pair.oracle);
    leave_change(pair.walked, rect, "$7");
    put_cursor(pair.walked, Position{rect.top, rect.left});
    ASSERT_TRUE(pair.walked.repeat_last_edit());
    std::vector<store::CellChange> changes = every_position_clearing(rect);
    changes.front() = app::cell_change_from_typed(rect.top, rect.left, "$7");
    ASSERT_TRUE(pair.oracle.apply_changes_recorded(changes));
    // The typed top-left step always stays, whatever was stored there.
    Positions with_typed = stored;
    with_typed.emplace(rect.top, rect.left);
    EXPECT_EQ(undo_rows(pair.walked), without_empty_steps(pair.oracle.sheets().active_name(),
                                                          undo_rows(pair.oracle), with_typed, rect))
        << where;
    pair.expect_same_history(where);
  }
}

TEST(RectWalk, AFormatMatchesTheWalkOverEveryPosition) {
  std::mt19937 rng(111);
  for (int round = 0; round < 40; ++round) {
    Pair pair(random_sheet(rng));
    const CellRect rect = random_rect(rng);
    const std::string where = "round " + std::to_string(round);
    const std::vector<store::CellChange> expected = every_position_formatting(pair.oracle, rect);
    select(pair.walked, rect);
    const bool written =
        app::apply_format_update(pair.walked, [](format::CellFormat& f) { f.bold = !f.bold; });
    EXPECT_EQ(written, !expected.empty()) << where;
    if (!expected.empty()) {
      ASSERT_TRUE(pair.oracle.apply_changes_recorded(expected));
    }
    EXPECT_EQ(undo_rows(pair.walked), undo_rows(pair.oracle)) << where;
    if (!expected.empty()) pair.expect_same_history(where);
  }
}

/// Every position of the rectangle that lies on the grid, in row, then
/// column order.
std::vector<Position> every_position(const CellRect& rect) {
  std::vector<Position> out;
  for (std::uint32_t r = rect.top; r <= std::min(rect.bottom, kLastRow); ++r) {
    for (std::uint32_t c = rect.left; c <= std::min(rect.right, kLastCol); ++c)
      out.push_back({r, c});
  }
  return out;
}

/// The undo rows of `changes` less the steps of those emptying a position
/// that held nothing, each checked to restore nothing; with every one gone,
/// the first stays.
UndoRows without_steps_over_nothing(const std::string& sheet, const UndoRows& rows,
                                    const std::vector<store::CellChange>& changes,
                                    const Positions& stored) {
  EXPECT_EQ(rows.size(), changes.size());
  UndoRows kept;
  for (std::size_t i = 0; i < rows.size() && i < changes.size(); ++i) {
    const store::CellChange& change = changes[i];
    if (!change.raw.empty() || change.format || stored.contains({change.row, change.col})) {
      kept.push_back(rows[i]);
      continue;
    }
    const store::UndoOp nothing(
        store::UndoOp::Cell{sheet, change.row, change.col, std::nullopt, std::nullopt});
    EXPECT_EQ(rows[i].second, nothing.to_payload()) << "an empty position restores nothing";
  }
  if (kept.empty() && !rows.empty()) kept.push_back(rows.front());
  return kept;
}

TEST(RectWalk, APasteAndItsCutMatchTheWalkOverEveryPosition) {
  std::mt19937 rng(139);
  std::uniform_int_distribution<std::uint32_t> row(0, kRows + 1);
  std::uniform_int_distribution<std::uint32_t> col(0, kCols);
  for (int round = 0; round < 80; ++round) {
    Pair pair(random_sheet(rng));
    const std::string where = "round " + std::to_string(round);
    const Positions stored = stored_positions(pair.oracle);
    CellRect source = random_rect(rng);
    // Every third round one cell fills a selection, and nothing is cut.
    const bool fills = round % 3 == 2;
    if (fills) source = CellRect{source.top, source.left, source.top, source.left};
    const PastedGrid grid = pair.oracle.build_grid_over(source);
    Position cursor{row(rng), col(rng)};
    std::optional<CellRect> selection;
    if (fills) {
      selection = random_rect(rng);
      select(pair.walked, *selection);
      cursor = Position{selection->bottom, selection->right};
    } else {
      put_cursor(pair.walked, cursor);
    }
    const std::optional<CellRect> cut = fills ? std::nullopt : std::optional(source);
    ASSERT_TRUE(pair.walked.apply_pasted_grid(grid, cut)) << where;
    const std::vector<Position> every = cut ? every_position(*cut) : std::vector<Position>{};
    const app::PastePlan plan = app::plan_paste(grid, cursor, selection, every);
    ASSERT_TRUE(pair.oracle.apply_changes_recorded(plan.changes)) << where;
    EXPECT_EQ(undo_rows(pair.walked),
              without_steps_over_nothing(pair.oracle.sheets().active_name(), undo_rows(pair.oracle),
                                         plan.changes, stored))
        << where;
    pair.expect_same_history(where);
  }
}

TEST(RectWalk, GridAndStatisticsMatchTheWalkOverEveryPosition) {
  std::mt19937 rng(108);
  for (int round = 0; round < 40; ++round) {
    Pair pair(random_sheet(rng));
    CellRect rect = random_rect(rng);
    if (round % 4 == 0) rect = CellRect{rect.top, rect.left, kLastRow, kLastCol};
    const std::string where = "round " + std::to_string(round);
    EXPECT_EQ(pair.walked.build_grid_over(rect), every_position_grid(pair.oracle, rect)) << where;
    select(pair.walked, rect);
    EXPECT_EQ(pair.walked.selection_stats(), every_position_stats(pair.oracle, rect)) << where;
  }
}

}  // namespace
}  // namespace tabrin::app
