// The editor's construction, the reloading of the active sheet, the status
// line and the cursor placement rule that every motion ends with.
#include <algorithm>
#include <korel_core/dag.hpp>
#include <korel_datetime/korel_datetime.hpp>

#include "app/app.hpp"
#include "app/hyperlink.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

constexpr std::string_view kDefaultSheet = "Sheet1";

/// The registry completion offers functions from: the hyperlink and the
/// date/time registrations on a fresh engine sheet, in that order.
std::expected<std::shared_ptr<const korel_core::Registry>, AppStartError> completion_registry() {
  korel_core::Sheet sheet;
  if (auto done = store::hyperlink::register_hyperlink(sheet); !done) {
    return std::unexpected(
        AppStartError{"hyperlink registry construction", done.error().to_string()});
  }
  if (auto done = korel_datetime::register_on_sheet(sheet); !done) {
    return std::unexpected(
        AppStartError{"datetime registry construction", done.error().to_string()});
  }
  return sheet.registry();
}

/// The sheet list, with "Sheet1" created when the workbook has none
/// (`created` then says so).
std::expected<std::vector<store::SheetMeta>, AppStartError> sheets_with_default(store::Store& store,
                                                                                bool& created) {
  created = false;
  auto listed = store.list_sheets();
  if (listed && !listed->empty()) return std::move(*listed);
  created = true;
  if (auto added = store.add_sheet(kDefaultSheet); !added) {
    return std::unexpected(AppStartError{"create default sheet", added.error().message()});
  }
  auto relisted = store.list_sheets();
  if (!relisted) {
    return std::unexpected(
        AppStartError{"list sheets after creating default", relisted.error().message()});
  }
  if (relisted->empty()) {
    return std::unexpected(
        AppStartError{"list sheets after creating default", "the workbook lists no sheet"});
  }
  return std::move(*relisted);
}

}  // namespace

App::App(store::Store store_in, std::string workbook_name_in, std::vector<store::SheetMeta> sheets)
    : store_(std::move(store_in)),
      workbook_name_(std::move(workbook_name_in)),
      sheets_(std::move(sheets)) {}

std::expected<App, AppStartError> App::create(store::Store store, std::string workbook_name) {
  bool created = false;
  auto sheets = sheets_with_default(store, created);
  if (!sheets) return std::unexpected(std::move(sheets.error()));
  // Saves a new workbook's "Sheet1" at once and starts with an empty undo
  // log and nothing unsaved; a failure only leaves the flag set, so the
  // quit guard still asks. A workbook that has its sheets is not written
  // before a save: its undo log is emptied inside the transaction.
  if (created) {
    if (auto committed = store.commit(); !committed) store.set_dirty();
  } else if (auto cleared = store.clear_undo_log(); !cleared) {
    return std::unexpected(AppStartError{"clear the undo log", cleared.error().message()});
  }
  auto registry = completion_registry();
  if (!registry) return std::unexpected(std::move(registry.error()));

  App app(std::move(store), std::move(workbook_name), std::move(*sheets));
  app.edit_ = EditSession(std::move(*registry));
  app.load_active_sheet();
  return app;
}

void App::refresh_cells() {
  // The store's kept sheet serves the lookups in place; one the store does
  // not keep is a copy.
  auto kept = store_.kept_cells(sheets_.active_name());
  if (kept && *kept) {
    sheets_.note_read(std::nullopt);
    cells.view(**kept, store_.kept_changes());
    return;
  }
  auto loaded = store_.load_sheet(sheets_.active_name());
  if (!loaded) {
    cells.clear();
    sheets_.note_read(std::move(loaded.error()));
    return;
  }
  sheets_.note_read(std::nullopt);
  cells.assign(std::move(loaded->cells));
}

void App::note_recalculation(const store::StoreError* failure) {
  sheets_.note_cycle(failure != nullptr && failure->is_cycle());
}

std::optional<store::WriteError> App::refuse_unreadable() const {
  if (!sheets_.read_error()) return std::nullopt;
  return store::WriteError::nothing_written(*sheets_.read_error());
}

void App::refresh_columns() {
  auto loaded = store_.load_columns(sheets_.active_name());
  column_widths = loaded ? std::move(*loaded) : std::vector<store::ColumnWidth>{};
}

void App::load_active_sheet() {
  // Custom values (dates, hyperlinks) live only in the store's memory, so
  // they are computed here before the first display; the results are derived
  // data and never enter a patch. A standing cycle still leaves every
  // cell its result: the cycle error on the cells it lists.
  auto recalculated = store_.with_session_disabled(sheets_.active_name());
  note_recalculation(recalculated ? nullptr : &recalculated.error());
  refresh_cells();
  refresh_columns();
  // An unreadable sheet shows an empty grid: the status says why, and writes
  // to it are refused until it reads.
  if (sheets_.read_error()) set_error(sheets_.read_error()->message());
}

void App::set_error(std::string_view text) {
  if (!following_store_ && store_.take_lost_transaction()) {
    show_lost_work(text);
    return;
  }
  status_ = Status::error("Error: ");
  status_.text += text;
}

void App::place_cursor(std::int64_t row, std::int64_t col) {
  view_.place(row, col, mode_.is(ModeKind::Visual));
  status_.clear();
}

}  // namespace tabrin::app
