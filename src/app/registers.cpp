// The registers' operations.
#include "app/registers.hpp"

#include <cassert>

namespace tabrin::app {

void Registers::assert_invariants() const {
  assert(cut_html_.empty() || (copied_ && copied_->cut));
  assert(!copied_ ||
         (copied_->rect.top <= copied_->rect.bottom && copied_->rect.left <= copied_->rect.right));
}

void Registers::yank(PastedGrid grid) {
  yank_ = YankRegister{std::move(grid)};
}

void Registers::mark_copied(const CellRect& rect, bool cut, std::string html) {
  copied_ = CopiedRect{rect, cut};
  // A plain copy empties the table, so one kept from an earlier cut cannot outlive that cut's
  // mark.
  cut_html_ = cut ? std::move(html) : std::string();
  assert_invariants();
}

void Registers::drop_copy_mark() {
  copied_.reset();
  cut_html_.clear();
  assert_invariants();
}

void Registers::cancel_cut() {
  // The mark of a plain copy stays; only a cut is dropped.
  if (copied_ && copied_->cut) drop_copy_mark();
}

std::optional<CellRect> Registers::cut_read_back(const std::string* html) {
  if (!copied_ || !copied_->cut) return std::nullopt;
  // A match must be exact and leaves the mark in place, so the cut stays pending until another
  // call drops it. Null or different HTML falls through and ends it.
  if (html && *html == cut_html_) return copied_->rect;
  drop_copy_mark();
  return std::nullopt;
}

void Registers::attach_clipboard(std::shared_ptr<x11clip::Clipboard> opened) {
  clipboard_ = std::move(opened);
}

void Registers::detach_clipboard(std::string reason) {
  // Gives up this object's share only; clipboard() returns null from here on.
  clipboard_.reset();
  unavailable_ = std::move(reason);
}

}  // namespace tabrin::app
