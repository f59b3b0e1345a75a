// CursorView: the cursor, the selection anchored against it and the part of
// the grid the screen shows. Motions, selections and scrolling all change it
// through its operations, each asserting at its end what holds between any
// two: the cursor, a selection's anchor, the view's top-left cell and the
// remembered visual selection all lie on the grid, and a `:` prompt covers
// whole rows or columns only while a selection stands. An operation that
// lets the view follow the cursor also asserts the cursor is then in view.
// What mode the editor is in stays the App's: operations that depend on it
// are told the visual kind.
#pragma once

#include <cstdint>
#include <korel_core/a1.hpp>
#include <optional>

#include "app/cell_rect.hpp"
#include "app/loaded_cells.hpp"

namespace tabrin::app {

using korel_core::Position;

enum class VisualKind : std::uint8_t {
  Block,    ///< a cell block, "VISUAL"
  Rows,     ///< whole rows, "V-LINE"
  Columns,  ///< whole columns, "V-COLUMN"
};

/// The last visual selection left, for reselection.
struct LastVisual {
  Position anchor;
  Position cursor;
  VisualKind kind = VisualKind::Block;
  friend bool operator==(const LastVisual&, const LastVisual&) = default;
};

/// Where scrolling puts the cursor row in the view.
enum class ViewPlace : std::uint8_t { Top, Middle, Bottom };

class CursorView {
 public:
  // ---- what the screen reads ----

  const Position& cursor() const { return cursor_; }
  bool selecting() const { return anchor_.has_value(); }
  /// The selection's fixed corner; the cursor itself without a selection.
  const Position& anchor() const { return anchor_ ? *anchor_ : cursor_; }
  /// The view's top-left cell.
  std::uint32_t top_row() const { return top_row_; }
  std::uint32_t left_col() const { return left_col_; }
  /// The rows and columns the last draw showed.
  std::uint32_t visible_rows() const { return visible_rows_; }
  std::uint32_t visible_cols() const { return visible_cols_; }
  /// The last visual selection left, for reselection.
  const std::optional<LastVisual>& last_visual() const { return last_visual_; }
  /// The visual kind a `:` prompt still covers, though it left visual mode.
  std::optional<VisualKind> prompt_kind() const { return prompt_kind_; }
  /// The rectangle between the anchor and the cursor, widened to whole rows
  /// or columns by `kind`; the cursor cell alone without a selection.
  CellRect rect(std::optional<VisualKind> kind) const;

  // ---- the cursor ----

  /// The placement rule's move: (row, col) clamped to the grid, in 64 bits
  /// so callers add steps without overflow; the selection ends unless
  /// `keep_selection`, and the view follows.
  void place(std::int64_t row, std::int64_t col, bool keep_selection);
  /// The cursor onto a cell of the grid; the view stays where it is.
  void put(Position at);
  /// The selecting motions: anchors the selection at the cursor when none
  /// stands, then moves the cursor to (row, col) clamped; the view follows.
  void extend_to(std::int64_t row, std::int64_t col);
  /// Scrolls just enough to show the cursor.
  void follow();
  /// The cursor and the view on A1, no selection: a sheet newly shown.
  void home();

  // ---- the selection ----

  /// A selection anchored at `anchor`, a cell of the grid; the cursor stays.
  void anchor_at(Position anchor);
  /// A selection from `anchor` to `cursor`, both cells of the grid; the view
  /// follows the cursor.
  void select(Position anchor, Position cursor);
  /// The cursor to the anchor and the anchor to where the cursor was; the
  /// view follows. Nothing without a selection.
  void swap_corners();
  /// Ends the selection without remembering it.
  void drop_selection();
  /// Ends the selection; a visual one (`visual` its kind) is remembered for
  /// reselection.
  void end_selection(std::optional<VisualKind> visual);
  /// A `:` prompt opened over the selection keeps covering whole rows or
  /// columns as `kind` says; only while a selection stands.
  void cover_with_prompt(VisualKind kind);
  /// The prompt is gone: the selection is a plain rectangle again.
  void end_prompt_cover() { prompt_kind_.reset(); }

  // ---- the view ----

  void set_view_size(std::uint32_t rows, std::uint32_t cols);
  /// Scrolls so the cursor row is at the top, the middle or the bottom of
  /// the view; the cursor stays.
  void scroll_cursor_row_to(ViewPlace place);
  /// The view `down` rows and `right` columns on, within the grid; the
  /// cursor stays.
  void scroll_by(std::int64_t down, std::int64_t right);

 private:
  void assert_invariants() const;
  void assert_cursor_in_view() const;

  Position cursor_;
  std::optional<Position> anchor_;
  std::uint32_t top_row_ = 0;
  std::uint32_t left_col_ = 0;
  std::uint32_t visible_rows_ = 20;  ///< as the last draw left them
  std::uint32_t visible_cols_ = 8;
  std::optional<LastVisual> last_visual_;
  std::optional<VisualKind> prompt_kind_;
};

}  // namespace tabrin::app
