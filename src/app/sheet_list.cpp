// The sheet list's operations.
#include "app/sheet_list.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tabrin::app {

SheetList::SheetList(std::vector<store::SheetMeta> sheets) : sheets_(std::move(sheets)) {
  assert_invariants();
}

// With NDEBUG defined every check here compiles away, so callers must themselves keep the list
// non-empty and the names distinct.
void SheetList::assert_invariants() const {
  assert(!sheets_.empty());
  assert(active_ < sheets_.size());
#ifndef NDEBUG
  // Few sheets, and rarely changed: a quadratic check costs nothing.
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    for (std::size_t j = i + 1; j < sheets_.size(); ++j) {
      assert(sheets_[i].name != sheets_[j].name);
    }
  }
#endif
}

bool SheetList::contains(std::string_view name) const {
  return std::any_of(sheets_.begin(), sheets_.end(),
                     [&](const store::SheetMeta& s) { return s.name == name; });
}

std::size_t SheetList::stepped(int step) const {
  const auto size = static_cast<std::ptrdiff_t>(sheets_.size());
  // The sum is signed because a step back from index 0 goes below zero, and % keeps the dividend's
  // sign: with three sheets, active 0 and step -1, shifted is -1 and the result 2. The list must
  // not be empty, or this divides by zero.
  const std::ptrdiff_t shifted = (static_cast<std::ptrdiff_t>(active_) + step) % size;
  return static_cast<std::size_t>(shifted < 0 ? shifted + size : shifted);
}

void SheetList::forget_condition() {
  read_error_.reset();
  cycle_ = false;
}

void SheetList::add(store::SheetMeta sheet) {
  sheets_.push_back(std::move(sheet));
  active_ = sheets_.size() - 1;
  forget_condition();
  assert_invariants();
}

void SheetList::remove_active() {
  assert(sheets_.size() > 1);
  sheets_.erase(sheets_.begin() + static_cast<std::ptrdiff_t>(active_));
  // After the erase the same index already names the next sheet; only removing the last needs the
  // clamp: of three sheets with index 2 active, min(2, 1) gives 1.
  active_ = std::min(active_, sheets_.size() - 1);
  forget_condition();
  assert_invariants();
}

void SheetList::activate(std::size_t index) {
  assert(index < sheets_.size());
  // Activating the sheet already active keeps its read error and cycle flag.
  if (index != active_) forget_condition();
  active_ = index;
  assert_invariants();
}

void SheetList::rename_active(std::string name) {
  sheets_[active_].name = std::move(name);
  assert_invariants();
}

bool SheetList::relist(std::vector<store::SheetMeta> sheets) {
  // A copy, since active_name() refers into the vector replaced on the next line.
  const std::string previous = active_name();
  sheets_ = std::move(sheets);
  const auto kept = std::find_if(sheets_.begin(), sheets_.end(),
                                 [&](const store::SheetMeta& s) { return s.name == previous; });
  const bool found = kept != sheets_.end();
  active_ = found ? static_cast<std::size_t>(kept - sheets_.begin()) : 0;
  if (!found) forget_condition();
  assert_invariants();
  return found;
}

void SheetList::note_read(std::optional<store::StoreError> error) {
  read_error_ = std::move(error);
}

void SheetList::note_cycle(bool standing) {
  cycle_ = standing;
}

}  // namespace tabrin::app
