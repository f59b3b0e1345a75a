// Recalculation with patch recording suspended, shared by cell edits and the
// structural edits. Kept apart from the recording operations themselves.
#include <sqlite3.h>

#include <new>

#include "store/store.hpp"

namespace tabrin::store {

std::expected<void, StoreError> Store::with_session_disabled(std::string_view sheet) {
  // Results are derived: an allocation failing half-way through them leaves
  // a failed recalculation, and the sheet is read anew next time.
  const auto recalculated = [&]() -> std::expected<void, StoreError> {
    try {
      return recalculate(sheet);
    } catch (const std::bad_alloc&) {
      drop_kept();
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
  if (auto open = ensure_transaction(); !open) {
    return std::unexpected(WriteError::nothing_written(std::move(open.error())));
  }
  if (auto saved = conn_.exec("SAVEPOINT write_step;"); !saved) {
    return std::unexpected(WriteError::nothing_written(std::move(saved.error())));
  }
  if (auto done = writes(); !done) {
    // A write failing half-way must not leave the other half behind.
    if (!conn_.exec("ROLLBACK TO write_step; RELEASE write_step;")) {
      return std::unexpected(WriteError::not_recalculated(std::move(done.error())));
    }
    return std::unexpected(WriteError::nothing_written(std::move(done.error())));
  }
  if (auto released = conn_.exec("RELEASE write_step;"); !released) {
    return std::unexpected(WriteError::not_recalculated(std::move(released.error())));
  }
  dirty_ = true;
  if (auto recalculated = with_session_disabled(sheet); !recalculated) {
    return std::unexpected(WriteError::not_recalculated(std::move(recalculated.error())));
  }
  return {};
}

}  // namespace tabrin::store
