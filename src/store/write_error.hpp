// WriteError: how a failed write left the workbook. Either nothing reached
// the database, or everything did and only the sheet's recalculation then
// failed (a cycle typed in): the caller must show and record the second
// case, because the database holds it. A write never stops half-way.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "store/errors.hpp"

namespace tabrin::inline store {

struct WriteError {
  StoreError error;
  /// True when the write is in the database and only its recalculation failed.
  bool written = false;

  static WriteError nothing_written(StoreError error) {
    return WriteError{std::move(error), false};
  }
  static WriteError not_recalculated(StoreError error) {
    return WriteError{std::move(error), true};
  }

  /// The error's user-facing text.
  std::string message() const { return error.message(); }
  std::string debug() const { return error.debug(); }
};

/// The answer of every operation that writes to the workbook.
template <class T = void>
using WriteResult = std::expected<T, WriteError>;

}  // namespace tabrin::inline store
