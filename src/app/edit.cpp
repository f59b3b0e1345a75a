// Cell writing, undo and redo. Every change of cell contents or
// formats goes through apply_changes_recorded, so each user action is one
// undo group, written and recorded by the store in one operation. A change
// the store wrote but could not recalculate (a cycle typed in) is recorded
// all the same and reloaded: otherwise the database would hold a formula
// that the screen does not show and that undo cannot take back.

#include <fmt/format.h>

#include <algorithm>
#include <korel_core/a1.hpp>
#include <korel_core/parser.hpp>
#include <korel_datetime/korel_datetime.hpp>

#include "app/app.hpp"
#include "app/cell_edits.hpp"
#include "app/failure_text.hpp"

namespace tabrin::app {
namespace {

// An edit goes into the open transaction; only `:w` keeps it.
constexpr std::string_view kChangedInFile = "Changed; :w saves";
constexpr std::string_view kChangedInMemory = "Changed in memory; :w FILE.csv exports";

/// The state each step of `group` is about to replace, read from the store;
/// a run of cell steps on one sheet is read at once.
std::expected<std::vector<store::UndoOp>, store::StoreError> current_states(
    store::Store& store, const store::UndoGroup& group) {
  std::vector<store::UndoOp> states;
  states.reserve(group.ops.size());
  std::vector<korel_core::Position> run;
  for (std::size_t at = 0; at < group.ops.size();) {
    const store::UndoOp& op = group.ops[at];
    if (op.get_if<store::UndoOp::Cell>() == nullptr) {
      const auto& width = *op.get_if<store::UndoOp::ColumnWidth>();
      auto state = store.snapshot_column_width(width.sheet, width.col);
      if (!state) return std::unexpected(std::move(state.error()));
      states.emplace_back(std::move(*state));
      ++at;
      continue;
    }
    run.clear();
    for (; at < group.ops.size(); ++at) {
      const auto* cell = group.ops[at].get_if<store::UndoOp::Cell>();
      if (cell == nullptr || cell->sheet != op.sheet()) break;
      run.push_back({cell->row, cell->col});
    }
    auto cells = store.snapshot_cells(op.sheet(), run);
    if (!cells) return std::unexpected(std::move(cells.error()));
    for (store::UndoOp::Cell& cell : *cells) states.emplace_back(std::move(cell));
  }
  return states;
}

/// False when the states cannot be read: the caller then assumes a write landed.
bool states_unchanged(store::Store& store, const std::vector<store::UndoOp>& before,
                      const store::UndoGroup& group) {
  const auto now = current_states(store, group);
  return now && *now == before;
}

/// The top-left corner of a repeated rectangle: cursor plus offset, kept on
/// the grid.
std::uint32_t offset_line(std::uint32_t at, std::int32_t offset, std::uint32_t last) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(std::int64_t{at} + offset, 0, std::int64_t{last}));
}

std::uint32_t far_line(std::uint32_t first, std::uint32_t count, std::uint32_t last) {
  if (count == 0) return first;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{first} + count - 1, last));
}

}  // namespace

store::WriteResult<> App::apply_changes_recorded(std::span<const store::CellChange> changes) {
  if (changes.empty()) return {};
  if (auto refused = refuse_unreadable()) return std::unexpected(std::move(*refused));
  auto written = store_.apply_recorded(sheets_.active_name(), changes);
  if (!written && !written.error().written) {
    // Nothing was written, but the store's cells read in place may have gone.
    refresh_cells_if_moved();
    return written;
  }
  // Written, even when the recalculation then failed: reload so the screen
  // shows what the database holds.
  if (written) {
    note_recalculation(nullptr);
  } else if (const store::StoreError* recalc = written.error().recalc_error()) {
    note_recalculation(recalc);
  }
  refresh_cells();
  modified_ = true;
  redo_stack.clear();
  return written;
}

bool App::report_write(const store::WriteResult<>& written) {
  if (written) return true;
  // An insertion the grid's edge refuses wrote nothing and says why itself.
  if (written.error().error.is<store::StoreError::PastGridEdge>()) {
    set_status(Status::warning(written.error().message()));
    return false;
  }
  set_error(failure_text(written.error()));
  return false;
}

store::CellChange cell_change_from_typed(std::uint32_t row, std::uint32_t col,
                                         std::string_view text) {
  if (text.starts_with('=')) return store::CellChange{row, col, std::string(text), std::nullopt};
  if (auto typed = format::try_parse_typed_input(text)) {
    return store::CellChange{row, col, std::move(typed->text),
                             format::to_format_json(typed->format)};
  }
  return store::CellChange{row, col, std::string(text), std::nullopt};
}

std::optional<Status> unreadable_formula_status(korel_core::Position at, std::string_view text) {
  if (!text.starts_with('=')) return std::nullopt;
  // The engine's own parser decides, as the recalculation that stored the
  // reason in the cell did.
  const auto parsed = korel_core::Parser::parse(text);
  if (parsed) return std::nullopt;
  return Status::warning(fmt::format("{}: the formula does not read: {}",
                                     korel_core::a1::cell_id(at), parsed.error().message()));
}

EditEnd App::confirm_edit_advancing(std::int32_t row_step, std::int32_t col_step) {
  const store::CellChange change =
      cell_change_from_typed(view_.cursor().row, view_.cursor().col, edit_.text());
  const auto written = apply_changes_recorded(std::span(&change, 1));
  if (!written && !written.error().written) {
    // Nothing reached the database: the edit stays open as typed, so no key
    // and no click throws the text away.
    set_error(failure_text(written.error()));
    refused_edit_ = true;
    return EditEnd::KeptOpen;
  }
  mode_ = Mode::of(ModeKind::Normal);
  if (last_edit_ && last_edit_->kind == LastEditKind::Change && !last_edit_->text) {
    last_edit_->text = edit_.text();
  } else {
    last_edit_ = LastEdit{edit_.text(), 0, 0, 1, 1, LastEditKind::Typed};
  }
  edit_.clear();
  place_cursor(std::int64_t{view_.cursor().row} + row_step,
               std::int64_t{view_.cursor().col} + col_step);
  if (!written) {
    set_error(failure_text(written.error()));
    return EditEnd::WrittenNotRecalculated;
  }
  // Stored as typed all the same: the text is the user's to mend.
  if (auto unreadable = unreadable_formula_status({change.row, change.col}, change.raw.str())) {
    set_status(std::move(*unreadable));
    return EditEnd::Written;
  }
  set_status(Status::success(std::string(store_.path() ? kChangedInFile : kChangedInMemory)));
  return EditEnd::Written;
}

std::vector<store::CellChange> clearing(const App& app, const CellRect& rect) {
  // An empty position needs no change: the store would ignore it and its
  // undo step would restore nothing. With no cell inside, the top-left one
  // stays, so a clear is one undo group whatever it found.
  std::vector<store::CellChange> changes;
  app.loaded_cells().for_each_in(
      {rect.top, rect.left}, {rect.bottom, rect.right}, [&](const store::StoredCell& cell) {
        changes.push_back(store::CellChange{cell.row, cell.col, {}, std::nullopt});
      });
  if (changes.empty()) changes.push_back(store::CellChange{rect.top, rect.left, {}, std::nullopt});
  return changes;
}

store::WriteResult<> clear_rect(App& app, std::uint32_t top, std::uint32_t left,
                                std::uint32_t bottom, std::uint32_t right) {
  app.refresh_cells_if_moved();
  return app.apply_changes_recorded(clearing(app, CellRect{top, left, bottom, right}));
}

void App::delete_cell() {
  const store::CellChange change{view_.cursor().row, view_.cursor().col, {}, std::nullopt};
  if (!report_write(apply_changes_recorded(std::span(&change, 1)))) return;
  set_status(Status::success("Deleted"));
  last_edit_ = LastEdit{std::nullopt, 0, 0, 1, 1, LastEditKind::Clear};
}

bool App::repeat_last_edit() {
  if (!last_edit_) return false;
  const LastEdit edit = *last_edit_;
  const std::uint32_t top = offset_line(view_.cursor().row, edit.row_offset, kLastRow);
  const std::uint32_t left = offset_line(view_.cursor().col, edit.col_offset, kLastCol);
  const CellRect rect{top, left, far_line(top, edit.rows, kLastRow),
                      far_line(left, edit.cols, kLastCol)};
  std::vector<store::CellChange> changes;
  Position placed = view_.cursor();
  refresh_cells_if_moved();
  switch (edit.kind) {
    case LastEditKind::Clear:
      changes = clearing(*this, rect);
      placed = Position{top, left};
      break;
    case LastEditKind::Change:
      // The clearing and the typed text are one change, so one undo takes
      // the repeated key back.
      changes = clearing(*this, rect);
      if (edit.text) {
        store::CellChange typed = cell_change_from_typed(top, left, *edit.text);
        if (changes.front().row == top && changes.front().col == left) {
          changes.front() = std::move(typed);
        } else {
          changes.insert(changes.begin(), std::move(typed));
        }
      }
      placed = Position{top, left};
      break;
    case LastEditKind::Typed:
      changes.push_back(
          cell_change_from_typed(view_.cursor().row, view_.cursor().col, edit.text.value_or("")));
      break;
  }
  const auto written = apply_changes_recorded(changes);
  if (written || written.error().written) view_.put(placed);
  if (!report_write(written)) return true;
  // The typed text lands in one cell, the one the cursor is put on.
  std::optional<Status> unreadable;
  if (edit.kind != LastEditKind::Clear && edit.text)
    unreadable = unreadable_formula_status(placed, *edit.text);
  set_status(unreadable ? std::move(*unreadable) : Status::success("Repeated"));
  return true;
}

namespace {

void insert_literal(App& app, std::string text) {
  const store::CellChange change{app.view().cursor().row, app.view().cursor().col, text,
                                 std::nullopt};
  if (!app.report_write(app.apply_changes_recorded(std::span(&change, 1)))) return;
  app.set_status(Status::success("Inserted " + text));
}

}  // namespace

void insert_today_literal(App& app) {
  insert_literal(app, korel_datetime::today_iso());
}

void insert_now_literal(App& app) {
  insert_literal(app, korel_datetime::now_iso());
}

HistoryStep App::undo() {
  auto popped = store_.pop_undo();
  if (!popped) {
    // A failing group stays in the log; whatever it wrote is shown.
    refresh_cells();
    refresh_columns();
    modified_ = true;
    set_error(failure_text(popped.error()));
    return HistoryStep::Failed;
  }
  if (!*popped) {
    set_status(Status::warning("Nothing to undo"));
    return HistoryStep::Nothing;
  }
  refresh_columns();
  modified_ = true;
  store::UndoGroup& group = **popped;
  // Undone, but a sheet did not recalculate (a cycle stands elsewhere in
  // it): the group still moves to redo, so undo keeps walking back.
  const std::optional<store::StoreError> recalc_error = std::move(group.recalc_error);
  group.recalc_error.reset();
  redo_stack.push_back(std::move(group));
  note_recalculation(recalc_error ? &*recalc_error : nullptr);
  refresh_cells();
  if (recalc_error) {
    set_error(failure_text(*recalc_error));
    return HistoryStep::Failed;
  }
  set_status(Status::success("Undo"));
  return HistoryStep::Done;
}

HistoryStep App::redo() {
  if (redo_stack.empty()) {
    set_status(Status::warning("Nothing to redo"));
    return HistoryStep::Nothing;
  }
  store::UndoGroup group = std::move(redo_stack.back());
  redo_stack.pop_back();
  // Without the states it replaces, a partly failed redo could not be taken back.
  auto read = current_states(store_, group);
  if (!read) {
    redo_stack.push_back(std::move(group));
    set_error(read.error().message());
    return HistoryStep::Failed;
  }
  const std::vector<store::UndoOp> before = std::move(*read);
  auto redone = store_.apply_redo(group);
  if (redone) note_recalculation(redone->recalc_error ? &*redone->recalc_error : nullptr);
  refresh_cells();
  refresh_columns();
  if (redone) {
    modified_ = true;
    if (redone->recalc_error) {
      set_error(failure_text(*redone->recalc_error));
      return HistoryStep::Failed;
    }
    set_status(Status::success("Redo"));
    return HistoryStep::Done;
  }
  if (states_unchanged(store_, before, group)) {
    redo_stack.push_back(std::move(group));
  } else {
    // Some steps were written before the failure: record the states they
    // replaced so undo can take them back, and drop the group.
    modified_ = true;
    if (auto recorded = store_.record_undo_group(before); !recorded) {
      set_error(store::WriteError::undo_not_recorded(std::move(redone.error()),
                                                     std::move(recorded.error()))
                    .message());
      return HistoryStep::Failed;
    }
  }
  set_error(failure_text(redone.error()));
  return HistoryStep::Failed;
}

}  // namespace tabrin::app
