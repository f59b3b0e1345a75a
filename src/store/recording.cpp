// Recalculation with patch recording suspended, shared by cell edits and the
// structural edits. Kept apart from the recording operations themselves.
#include <sqlite3.h>

#include <new>
#include <optional>

#include "store/store.hpp"

namespace tabrin::store {

std::expected<void, StoreError> Store::with_session_disabled(std::string_view sheet) {
  // Results are derived: an allocation failing half-way through them leaves
  // a failed recalculation, and the sheet is read anew next time.
  const auto recalculated = [&]() -> std::expected<void, StoreError> {
    try {
      return recalculate(sheet);
    } catch (const std::bad_alloc&) {
      // A move waiting in the kept sheet has it carried back, the only copy
      // of the moved rows.
      if (!pending_move_) drop_kept();
      return std::unexpected(StoreError(sqlite::out_of_memory()));
    }
  };
  if (!patch_) return recalculated();
  const bool was_paused = patch_->paused;
  sqlite3session_enable(patch_->session.handle(), 0);
  auto result = recalculated();
  if (!was_paused && patch_) sqlite3session_enable(patch_->session.handle(), 1);
  return result;
}

WriteResult<> Store::settle() {
  if (auto conn = written_back(); !conn) {
    return std::unexpected(WriteError::nothing_written(std::move(conn.error())));
  }
  return {};
}

WriteResult<> Store::write_then_recalculate(
    std::string_view sheet, const std::function<std::expected<void, StoreError>()>& writes) {
  // A failure below drops the kept sheet: no earlier move may wait in it.
  if (pending_move_) {
    if (auto settled = settle(); !settled) return settled;
  }
  if (auto open = ensure_transaction(); !open) {
    return std::unexpected(WriteError::nothing_written(std::move(open.error())));
  }
  if (auto saved = conn_.exec("SAVEPOINT write_step;"); !saved) {
    return std::unexpected(WriteError::nothing_written(std::move(saved.error())));
  }
  std::optional<StoreError> failure;
  // An allocation that fails half-way (the kept sheet, the undo payload of
  // a large paste) is taken back like a failed statement, never left open
  // inside the savepoint.
  try {
    if (auto done = writes(); !done) {
      failure = std::move(done.error());
    } else if (auto released = conn_.exec("RELEASE write_step;"); !released) {
      failure = StoreError(std::move(released.error()));
    }
  } catch (const std::bad_alloc&) {
    failure = StoreError(sqlite::out_of_memory());
  }
  if (failure) {
    // The kept sheet followed writes that are about to be taken back, and
    // so did the move they may have left waiting.
    pending_move_.reset();
    drop_kept();
    // A failing statement can make SQLite take the whole transaction back,
    // this write with it.
    if (transaction_lost()) return std::unexpected(WriteError::nothing_written(*failure));
    // A write failing half-way must not leave the other half behind; when
    // it cannot be taken back, part of it stays, and undo has no step for it.
    if (auto undone = conn_.exec("ROLLBACK TO write_step; RELEASE write_step;"); !undone) {
      return std::unexpected(WriteError::undo_not_recorded(std::move(*failure), undone.error()));
    }
    return std::unexpected(WriteError::nothing_written(std::move(*failure)));
  }
  dirty_ = true;
  if (auto recalculated = with_session_disabled(sheet); !recalculated) {
    if (transaction_lost()) {
      return std::unexpected(WriteError::nothing_written(std::move(recalculated.error())));
    }
    return std::unexpected(WriteError::not_recalculated(std::move(recalculated.error())));
  }
  return {};
}

}  // namespace tabrin::store
