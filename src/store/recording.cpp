// Recalculation with patch recording suspended, shared by cell edits and the
// structural edits. Kept apart from the recording operations themselves.
#include <sqlite3.h>

#include "store/store.hpp"

namespace tabrin {

std::expected<void, StoreError> Store::with_session_disabled(std::string_view sheet) {
  if (!patch_) return recalculate(sheet);
  const bool was_paused = patch_->paused;
  sqlite3session_enable(patch_->session.handle(), 0);
  auto result = recalculate(sheet);
  if (!was_paused && patch_) sqlite3session_enable(patch_->session.handle(), 1);
  return result;
}

}  // namespace tabrin
