// SheetList: the workbook's sheets as the editor last listed them, which one
// is active, and how the active one last read and recalculated. The store
// keeps the sheets themselves; this is the editor's view of them, changed
// only alongside the store's own change. Each operation asserts at its end
// what holds between any two: the list is never empty, its names are
// distinct (a sheet's name is its key) and the active index lies inside
// it. The condition kept (a read error, a standing cycle) is the active
// sheet's: making another sheet active forgets it until that one loads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/errors.hpp"
#include "store/sheets.hpp"

namespace tabrin::app {

class SheetList {
 public:
  /// The listed sheets, at least one, the first active.
  explicit SheetList(std::vector<store::SheetMeta> sheets);

  const std::vector<store::SheetMeta>& list() const { return sheets_; }
  std::size_t size() const { return sheets_.size(); }
  std::size_t active_index() const { return active_; }
  const std::string& active_name() const { return sheets_[active_].name; }
  /// Whether a sheet has this name, compared byte for byte.
  bool contains(std::string_view name) const;
  /// The index `step` sheets away from the active one, wrapping.
  std::size_t stepped(int step) const;
  /// Why the active sheet could not be read when last loaded; none when it read.
  const std::optional<store::StoreError>& read_error() const { return read_error_; }
  /// The active sheet's last recalculation found a cycle.
  bool cycle_standing() const { return cycle_; }

  /// A sheet of a new name added at the end, and made active.
  void add(store::SheetMeta sheet);
  /// The active sheet gone (never the last one); the next one, else the new
  /// last one, is active.
  void remove_active();
  /// Sheet `index`, one of the list, is active.
  void activate(std::size_t index);
  /// The active sheet is named `name`, a name no other sheet has.
  void rename_active(std::string name);
  /// The list read again (at least one sheet): the active sheet kept by
  /// name when it is still listed, else the first; true when it was kept.
  bool relist(std::vector<store::SheetMeta> sheets);

  /// How the active sheet's last load went.
  void note_read(std::optional<store::StoreError> error);
  /// Whether the active sheet's last recalculation found a cycle.
  void note_cycle(bool standing);

 private:
  void assert_invariants() const;
  /// The condition of a sheet no longer active.
  void forget_condition();

  std::vector<store::SheetMeta> sheets_;
  std::size_t active_ = 0;
  std::optional<store::StoreError> read_error_;
  bool cycle_ = false;
};

}  // namespace tabrin::app
