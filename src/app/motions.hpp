// Cursor motion targets as pure functions of a "filled" test. The App's
// motions, the operators' motions and the key counts all compute their
// targets here, so a motion can be tested over a few cells and timed over a
// full sheet without a store. Every target lies on the grid; steps are
// added in 64 bits and clamped, so no count or step can wrap.
#pragma once

#include <concepts>
#include <cstdint>
#include <korel_core/a1.hpp>
#include <type_traits>

namespace tabrin::app {

using korel_core::Position;

/// A non-owning reference to a callable answering whether (row, column) is
/// filled; it must outlive the call it is passed to.
class FilledTest {
 public:
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, FilledTest> &&
           std::is_invocable_r_v<bool, const F&, std::uint32_t, std::uint32_t>)
      FilledTest(const F& f)  // NOLINT: implicit on purpose, like std::function_ref
      : object_(&f), call_([](const void* o, std::uint32_t r, std::uint32_t c) {
          return static_cast<bool>((*static_cast<const F*>(o))(r, c));
        }) {}

  bool operator()(std::uint32_t row, std::uint32_t col) const { return call_(object_, row, col); }

 private:
  const void* object_;
  bool (*call_)(const void*, std::uint32_t, std::uint32_t);
};

/// `from` plus `step`, 0 when the sum is 0 or less, at most `last`.
std::uint32_t step_clamped(std::uint32_t from, std::int64_t step, std::uint32_t last);

/// The data-edge jump from (row, col) by a step of one row or one column:
/// the last cell of the filled run when the cursor and its neighbour are
/// filled, else the next filled cell, else the grid edge. A start off the
/// grid is clamped onto it first; a zero step answers the start.
Position compute_jump_target(FilledTest filled, std::uint32_t row, std::uint32_t col,
                             std::int32_t row_step, std::int32_t col_step, std::uint32_t last_row,
                             std::uint32_t last_col);

/// Column of the start of the next filled run right of `col` (the last
/// column when the row ends first).
std::uint32_t word_forward_col(FilledTest filled, std::uint32_t row, std::uint32_t col,
                               std::uint32_t last_col);
/// Column of the start of the current or previous filled run (0 when none).
std::uint32_t word_backward_col(FilledTest filled, std::uint32_t row, std::uint32_t col);
/// Row of the last row of the next filled block below `row` (the last row
/// when none lies below).
std::uint32_t paragraph_forward_row(FilledTest filled, std::uint32_t row, std::uint32_t col,
                                    std::uint32_t last_row);
/// Row of the first row of the current or previous filled block above `row`
/// (0 when none lies above).
std::uint32_t paragraph_backward_row(FilledTest filled, std::uint32_t row, std::uint32_t col);
/// Leftmost filled column of the row, 0 when none.
std::uint32_t first_filled_col(FilledTest filled, std::uint32_t row, std::uint32_t last_col);
/// Rightmost filled column of the row, `last_col` when none.
std::uint32_t last_filled_col(FilledTest filled, std::uint32_t row, std::uint32_t last_col);

}  // namespace tabrin::app
