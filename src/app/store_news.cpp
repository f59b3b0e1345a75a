// Following what happened to the workbook underneath the editor: SQLite
// rolling the long transaction back after a failed statement, and another
// program writing the workbook between a save and the next transaction.
// Either way what the editor shows, and its undo and redo, no longer stand
// for the database; both are read again, and the status says why. Here too
// the write-back of computed texts after a frame.
#include <fmt/format.h>

#include <limits>

#include "app/app.hpp"

namespace tabrin::app {

void App::show_lost_work(std::string_view cause) {
  std::string shown =
      fmt::format("Error: Unsaved changes lost: {}; the workbook is as last saved", cause);
  following_store_ = true;
  if (auto synced = resync_sheets(); !synced) shown += "; " + synced.error().message();
  following_store_ = false;
  status_ = Status::error(std::move(shown));
}

void App::report_out_of_memory() {
  if (store_.take_lost_transaction()) {
    show_lost_work("not enough memory");
    return;
  }
  // The store takes back any write an allocation stopped half-way.
  set_error("not enough memory for that; your unsaved changes are kept");
}

void App::follow_store() {
  // While another program writes, its commits show as soon as they land.
  store_.look_outside();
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
  const store::FileLife::News news = store_.look_at_file();
  if (news.lost) {
    set_status(Status::error(
        fmt::format("Error: Not saving: the workbook file was {}; :w FILE.csv exports your changes",
                    store::file_loss_text(*news.lost))));
  } else if (news.moved_to) {
    // A save that followed the move says both.
    const bool saved = status_.kind == StatusKind::Success && status_.text == "saved";
    set_status(Status::warning(fmt::format("{}he workbook file moved; saves follow it to {}",
                                           saved ? "saved; t" : "T", *news.moved_to)));
  }
}

bool App::retry_merge() {
  if (!store_.merge_pending() || !store_.retry_merge()) return false;
  set_status(Status::success("merged: the file alone holds every save now"));
  return true;
}

void App::show_quit_wait() {
  set_status(Status::warning(store_.merge_block() == store::MergeBlock::Failed
                                 ? "Quitting: retrying the merge 5 s; a key quits now"
                                 : "Quitting: waiting 5 s for a reader; a key quits now"));
}

std::optional<std::string> App::unmerged_note() {
  if (!store_.merge_pending() || store_.retry_merge(store::kAfterSaveWaitMs)) return std::nullopt;
  const std::string name = store_.file_name().value_or("the workbook");
  if (store_.merge_block() == store::MergeBlock::Failed) {
    return fmt::format(
        "tabrin: the last save is in {0}-wal: {0} alone is incomplete until the next open "
        "merges it; keep the two together",
        name);
  }
  return fmt::format(
      "tabrin: the last save is in {0}-wal: a copy of {0} alone lacks it until the next open "
      "merges it; keep the two together",
      name);
}

namespace {

// A slice of the write-back: about a fifth of a millisecond of writes on a
// full sheet, so a key that comes during one waits no longer than that,
// while the check for a waiting key between slices costs nothing beside it.
constexpr std::size_t kWriteBackSlice = 128;
// A moved cell's row is deleted and written again, so fewer make the same
// time: two rows of a full sheet.
constexpr std::size_t kMoveSlice = 52;

}  // namespace

bool App::settle_after_frame(const std::function<bool()>& should_yield) {
  while (store_.write_back_pending()) {
    if (should_yield && should_yield()) return false;
    const std::size_t slice = !should_yield           ? std::numeric_limits<std::size_t>::max()
                              : store_.move_pending() ? kMoveSlice
                                                      : kWriteBackSlice;
    if (auto more = store_.write_back_some(slice); !more) {
      set_error(more.error().message());
      return true;
    }
  }
  return false;
}

}  // namespace tabrin::app
