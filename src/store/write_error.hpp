// WriteError: how a failed write left the workbook. Either nothing reached
// the database, or everything did and only the sheet's recalculation then
// failed (a cycle typed in): the caller must show and record the second
// case, because the database holds it. A write with its undo group has a
// third way to stop: written, at least in part, without the group, so undo
// cannot take it back. A write never stops half-way otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "store/errors.hpp"

namespace tabrin::store {

/// Where a write that failed stopped.
enum class WriteStop : std::uint8_t {
  NotWritten,       ///< nothing reached the database
  NotRecalculated,  ///< written (and recorded); the sheet's recalculation failed
  UndoNotRecorded,  ///< written, but undo cannot take it back
};

struct WriteError {
  StoreError error;
  /// True when the write is in the database and only its recalculation failed.
  bool written = false;
  /// Set on a written write whose undo steps could not be recorded: why.
  std::optional<StoreError> unrecorded = std::nullopt;

  static WriteError nothing_written(StoreError error) {
    return WriteError{std::move(error), false, std::nullopt};
  }
  static WriteError not_recalculated(StoreError error) {
    return WriteError{std::move(error), true, std::nullopt};
  }
  /// `error` stopped the write after some of it was written; `unrecorded`
  /// kept its undo steps out of the log.
  static WriteError undo_not_recorded(StoreError error, StoreError unrecorded) {
    return WriteError{std::move(error), true, std::move(unrecorded)};
  }

  WriteStop stop() const {
    if (!written) return WriteStop::NotWritten;
    return unrecorded ? WriteStop::UndoNotRecorded : WriteStop::NotRecalculated;
  }
  /// The recalculation's failure when that is where the write stopped.
  const StoreError* recalc_error() const {
    return stop() == WriteStop::NotRecalculated ? &error : nullptr;
  }

  /// The error's user-facing text.
  std::string message() const {
    if (!unrecorded) return error.message();
    return error.message() + " (and undo cannot take it back: " + unrecorded->message() + ")";
  }
  std::string debug() const { return error.debug(); }
};

/// The answer of every operation that writes to the workbook.
template <class T = void>
using WriteResult = std::expected<T, WriteError>;

}  // namespace tabrin::store
