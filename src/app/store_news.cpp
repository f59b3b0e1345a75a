// Following what happened to the workbook underneath the editor: SQLite
// rolling the long transaction back after a failed statement, and another
// program writing the workbook between a save and the next transaction.
// Either way what the editor shows, and its undo and redo, no longer stand
// for the database; both are read again, and the status says why.
#include <fmt/format.h>

#include "app/app.hpp"

namespace tabrin::inline app {

void App::show_lost_work(std::string_view cause) {
  std::string shown =
      fmt::format("Error: Unsaved changes lost: {}; the workbook is as last saved", cause);
  following_store_ = true;
  if (auto synced = resync_sheets(); !synced) shown += "; " + synced.error().message();
  following_store_ = false;
  status_ = Status::error(std::move(shown));
}

void App::follow_store() {
  if (store_.take_lost_transaction()) show_lost_work("a failed write ended the transaction");
  if (store_.take_outside_change()) {
    following_store_ = true;
    auto synced = resync_sheets();
    following_store_ = false;
    if (!synced) {
      set_error(fmt::format("Another program changed the workbook; reading it again failed: {}",
                            synced.error().message()));
      return;
    }
    set_status(Status::warning("Another program changed the workbook; it was read again"));
  }
}

}  // namespace tabrin::inline app
