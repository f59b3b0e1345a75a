// Registers: the unnamed register the operators fill, the marking of the
// rectangle last copied or cut to the OS clipboard, and that clipboard. A cut
// is only a mark until a paste reads back the very table it published, so
// the mark keeps that table; each operation asserts what holds between any
// two: the published table is kept only while a cut is marked, and a marked
// rectangle is ordered (top <= bottom, left <= right).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/cell_rect.hpp"
#include "app/pasted_grid.hpp"

namespace x11clip {
class Clipboard;
}

namespace tabrin::app {

/// The rectangle last copied or cut to the clipboard.
struct CopiedRect {
  CellRect rect;
  bool cut = false;
  friend bool operator==(const CopiedRect&, const CopiedRect&) = default;
};

/// The unnamed register: the last copied rectangle, anchored at its top-left.
struct YankRegister {
  PastedGrid grid;
};

class Registers {
 public:
  const std::optional<YankRegister>& yanked() const { return yank_; }
  /// The rectangle last copied or cut, marked on the grid.
  const std::optional<CopiedRect>& copied() const { return copied_; }
  /// The OS clipboard; null before start-up hands one over, and in tests.
  x11clip::Clipboard* clipboard() const { return clipboard_.get(); }
  /// Why there is no clipboard, shown after "Clipboard error: ".
  const std::string& unavailable_reason() const { return unavailable_; }

  /// The grid becomes the register's content.
  void yank(PastedGrid grid);
  /// Marks `rect` as copied or cut; a cut keeps `html`, the table it
  /// published, by which a paste knows it.
  void mark_copied(const CellRect& rect, bool cut, std::string html);
  void drop_copy_mark();
  /// A later copy cancels a pending cut: the clipboard no longer holds it.
  void cancel_cut();
  /// The pending cut's rectangle when the clipboard's `html` (null: none)
  /// is the table it published; anything else drops the cut, its cells
  /// staying.
  std::optional<CellRect> cut_read_back(const std::string* html);
  void attach_clipboard(std::shared_ptr<x11clip::Clipboard> opened);
  /// No clipboard from now on (a machine without a display); its calls
  /// report `reason`.
  void detach_clipboard(std::string reason);

 private:
  void assert_invariants() const;

  std::optional<YankRegister> yank_;
  std::optional<CopiedRect> copied_;
  /// The HTML a pending cut published.
  std::string cut_html_;
  std::shared_ptr<x11clip::Clipboard> clipboard_;
  std::string unavailable_ = "no clipboard is open";
};

}  // namespace tabrin::app
