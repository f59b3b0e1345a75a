// The undo log's steps and groups. A step (UndoOp) names the state one cell or
// one column width is to have; performing it returns the inverse step, the
// state it replaced, so undo and redo are the same operation. Steps are
// stored as rows of `undo_entry`: a kind text and a compact JSON payload with
// sorted single-letter keys, from which every byte of a text comes back. The
// log operations themselves (record, pop, redo, clear) are members of Store
// (undo.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/errors.hpp"

namespace tabrin::store {

class Store;

/// Groups the log keeps; older ones are pruned when a new one is recorded.
inline constexpr std::int64_t kUndoGroupsKept = 50;

class UndoOp {
 public:
  /// The state a cell is to have: no `raw` means no cell row; no `format`, or
  /// the text "null", means no format row.
  struct Cell {
    std::string sheet;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::optional<std::string> raw;
    std::optional<std::string> format;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  /// The width a column is to have; none means no `column_meta` row.
  struct ColumnWidth {
    std::string sheet;
    std::uint32_t col = 0;
    std::optional<std::uint32_t> width;
    friend bool operator==(const ColumnWidth&, const ColumnWidth&) = default;
  };
  using Variant = std::variant<Cell, ColumnWidth>;

  UndoOp(Cell cell) : op_(std::move(cell)) {}
  UndoOp(ColumnWidth width) : op_(std::move(width)) {}

  const Variant& op() const { return op_; }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&op_);
  }

  /// The sheet the step writes to.
  const std::string& sheet() const;
  /// "cell" or "colwidth".
  std::string_view kind() const;
  /// The JSON payload: compact, keys in byte order, absent values as null.
  /// A text that is not UTF-8 is written with U+FFFD in place of the bad
  /// bytes, and its exact bytes in hexadecimal under the key's capital.
  std::string to_payload() const;
  /// A sheet name as a payload writes it, made again only when the name
  /// changes: the steps of a group mostly name one sheet.
  struct SheetText {
    std::string name;
    bool made = false;
    std::string exact;  ///< the exact bytes as a JSON string, for a name not UTF-8
    std::string shown;  ///< the JSON string of the name as shown
    void set(std::string_view sheet);
  };
  /// to_payload into `out`, replacing what it held (its capacity is reused).
  void payload_into(std::string& out) const;
  /// The same, with the sheet's text taken from `sheet` (set to this step's).
  void payload_into(std::string& out, SheetText& sheet) const;
  /// The step stored in one row, or an Engine error naming the fault.
  [[nodiscard]] static std::expected<UndoOp, StoreError> from_row(std::string_view kind,
                                                                  std::string_view payload);

  /// Performs the step, recalculating the sheet after a cell step, and
  /// returns the inverse step.
  [[nodiscard]] std::expected<UndoOp, StoreError> apply(Store& store) const;
  /// Performs the writes of the step and sets dirty, without recalculating:
  /// groups recalculate each sheet once after all their steps.
  [[nodiscard]] std::expected<UndoOp, StoreError> write(Store& store) const;
  /// write() of each step in order, each inverse appended to `inverses`;
  /// stops at the first failing step, whose error it returns.
  [[nodiscard]] static std::expected<void, StoreError> write_all(Store& store,
                                                                 std::span<const UndoOp> steps,
                                                                 std::vector<UndoOp>& inverses);

  friend bool operator==(const UndoOp&, const UndoOp&) = default;

 private:
  Variant op_;
};

/// The steps of one user action, in order, and the group number under which
/// they were stored (or, after an undo, from which they were taken).
struct UndoGroup {
  std::vector<UndoOp> ops;
  std::int64_t group_id = 0;
  /// Set by undo and redo when every step was written but a sheet then failed
  /// to recalculate (a cycle): the group was performed all the same, and this
  /// is the recalculation's error.
  std::optional<StoreError> recalc_error;
  friend bool operator==(const UndoGroup&, const UndoGroup&) = default;
};

}  // namespace tabrin::store
