// Evaluation of cell texts and formula trees, and the array broadcasting of
// operators. An Evaluator turns a literal text into a CellValue and a parsed
// formula into an ArrayValue (a scalar is 1x1). It reads other cells through
// a lookup by cell position, so that a recalculation can answer from a grid
// index without building id texts; spill references go through an optional
// resolver, and custom literals, operators and functions through the shared
// Registry. An Evaluator keeps no state between calls.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/custom.hpp"
#include "korel_core/error.hpp"
#include "korel_core/functions.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/types.hpp"

namespace korel_core {

/// How far whole columns and whole rows reach: to the last row and column
/// holding a text (or a supplied array), and further into the blocks that
/// spilled into those very columns or rows. Only blocks inside the columns
/// or rows count, so a block that a whole-column formula spills beside them
/// cannot widen its own reference from one pass to the next.
struct UsedExtent {
  /// A spilled block, 1-based and inclusive.
  struct Block {
    std::uint32_t c1, r1, c2, r2;
  };
  std::uint32_t last_row = 1;
  std::uint32_t last_col = 1;
  std::vector<Block> blocks;

  /// The last row that columns c1..c2 reach.
  std::uint32_t rows_of_columns(std::uint32_t c1, std::uint32_t c2) const;
  /// The last column that rows r1..r2 reach.
  std::uint32_t cols_of_rows(std::uint32_t r1, std::uint32_t r2) const;
};

/// Answers the value of a cell (Empty for a cell it does not know). References
/// reach it through a1::written_position, so row 0 asks at row 4294967295.
using CellLookup = std::function<CellValue(Position)>;
/// Answers the array spilled from an anchor, or none when the cell is no spill anchor.
using SpillResolver = std::function<std::optional<ArrayValue>(Position)>;

/// SUM and AVERAGE scans of single ranges, kept by the owner of a CellSource
/// for the calls that follow: a range with the same columns and first row
/// that reaches further down goes on from where the kept scan stopped, so it
/// adds the same numbers in the same order and meets the same first error.
/// The owner must forget every scan over a cell whose value it changes.
class RangeScans {
 public:
  /// The range by 1-based numbers, inclusive, and where its scan stands.
  struct Scan {
    std::uint32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    functions::SumScan state;
  };
  /// The kept scan over columns c0..c1 from row r0 down to a row at most r1, or null.
  const Scan* before(std::uint32_t c0, std::uint32_t r0, std::uint32_t c1, std::uint32_t r1) const;
  /// Keeps `scan` in place of a kept one with its columns and first row.
  void keep(Scan scan);
  /// Forgets the scans over the cell numbered (col, row).
  void forget(std::uint32_t col, std::uint32_t row) {
    if (!scans_.empty()) forget_over(col, row);
  }

 private:
  void forget_over(std::uint32_t col, std::uint32_t row);
  std::vector<Scan> scans_;
  std::size_t next_ = 0;  ///< the slot the next new scan takes once all are in use
};

/// Read access to stored values in place, for a caller that keeps them in a
/// table: ranges are then read without a lookup call and a copy per cell. It
/// must answer exactly as the CellLookup of the same Evaluator does.
class CellSource {
 public:
  /// Points out[0..count) at the values of row `row`, columns `col` to
  /// col + count - 1 (which stays within 32 bits); null for a cell without value.
  virtual void read_row(std::uint32_t row, std::uint32_t col, std::uint32_t count,
                        const CellValue** out) const = 0;
  /// The numbers of the same cells, contiguous, when every one holds a
  /// number; null otherwise (always, by default) and read_row answers.
  virtual const double* read_numbers(std::uint32_t row, std::uint32_t col,
                                     std::uint32_t count) const {
    (void)row, (void)col, (void)count;
    return nullptr;
  }
  /// Where SUM and AVERAGE keep their scans of ranges between calls; null
  /// (by default) when the values may change unseen.
  virtual RangeScans* range_scans() const { return nullptr; }

 protected:
  ~CellSource() = default;
};

class Evaluator {
 public:
  /// An empty registry and no spill resolver. The used extent (each at
  /// least 1) bounds whole-column and whole-row references.
  Evaluator(CellLookup lookup, std::uint32_t last_used_row, std::uint32_t last_used_col);

  /// Shares `registry` from now on (null: the empty registry); the former one is released.
  Evaluator with_registry(std::shared_ptr<const Registry> registry) &&;
  /// Holds `resolver` from now on; a former one is released first.
  Evaluator with_spill_resolver(SpillResolver resolver) &&;

  /// Whole columns and rows reach as `extent` says (null: to the used extent
  /// given at construction); the extent must outlive the evaluator.
  Evaluator with_extent(const UsedExtent* extent) &&;

  /// Reads cells through `source` (null: through the lookup) from now on; the
  /// source must outlive the evaluator.
  Evaluator with_cell_source(const CellSource* source) &&;

  /// A formula text ("=...") evaluated to its top-left value, or a literal
  /// cell text read as a custom literal, a finite number, a boolean, empty or
  /// text. A literal never fails.
  std::expected<CellValue, FormulaError> evaluate(std::string_view text) const;
  /// evaluate() of a literal cell text (no formula) held as a text value:
  /// when it reads as a text, the answer is that value, sharing its text.
  CellValue evaluate_literal(const CellValue& text) const;
  /// The value of a formula tree; the tree is only read.
  std::expected<ArrayValue, FormulaError> eval_node(const AstNode& node) const;
  /// The values of a rectangle given by two corners in any order; "#SIZE!"
  /// beyond MAX_ARRAY_CELLS, before any lookup.
  std::expected<ArrayValue, FormulaError> expand_range(std::string_view start_col,
                                                       std::uint32_t start_row,
                                                       std::string_view end_col,
                                                       std::uint32_t end_row) const;

  const Registry& registry() const;

 private:
  std::expected<ArrayValue, FormulaError> expand_rect(std::uint32_t col_a, std::uint32_t row_a,
                                                      std::uint32_t col_b,
                                                      std::uint32_t row_b) const;
  std::expected<ArrayValue, FormulaError> eval_call(const AstNode::FunctionCall& call) const;
  std::optional<std::expected<ArrayValue, FormulaError>> eval_scanning_call(
      const AstNode::FunctionCall& call) const;
  std::expected<ArrayValue, FormulaError> eval_array_literal(
      const AstNode::ArrayLiteral& literal) const;
  std::expected<ArrayValue, FormulaError> eval_unary(const AstNode::UnaryOp& op) const;
  /// What a literal text reads as other than a text, or none: a text.
  std::optional<CellValue> literal_reading(std::string_view text) const;
  /// The value of a tree whose is_scalar() holds, as eval_node would give it.
  std::expected<CellValue, FormulaError> eval_scalar(const AstNode& node) const;

  CellLookup lookup_;
  std::shared_ptr<const Registry> registry_;  ///< null until one is given: the empty registry
  SpillResolver spill_resolver_;
  const CellSource* source_ = nullptr;
  std::uint32_t column_reach(std::uint32_t c1, std::uint32_t c2) const;
  std::uint32_t row_reach(std::uint32_t r1, std::uint32_t r2) const;

  std::uint32_t last_used_row_;
  std::uint32_t last_used_col_;
  const UsedExtent* extent_ = nullptr;
};

namespace eval {

/// The result shape of an operator over arrays of the given shapes: equal
/// counts, or 1 against n, per dimension; "#VALUE! incompatible array shapes"
/// otherwise, "#SIZE! {label} result exceeds 100000 cells" when too large.
std::expected<std::pair<std::uint32_t, std::uint32_t>, FormulaError> broadcast_shape(
    std::uint32_t left_rows, std::uint32_t left_cols, std::uint32_t right_rows,
    std::uint32_t right_cols, std::string_view label);

/// An arithmetic or text operator over two arrays, element by element in the
/// broadcast shape; custom handlers are asked first about custom operands.
/// An error operand makes its element that error (the left one first). A
/// one-element result fails as a whole with its element's error.
std::expected<ArrayValue, FormulaError> broadcast_binop(BinaryOperator op, const ArrayValue& left,
                                                        const ArrayValue& right,
                                                        const Registry& registry);

/// An arithmetic operator (not Concat) over two numbers, as every operator
/// path computes it; none when the divisor of "/" or "%" is zero. Inlined:
/// a sheet's recalculation meets it once for each operator of every formula.
[[gnu::always_inline]] inline std::optional<double> arithmetic(BinaryOperator op, double a,
                                                               double b) {
  switch (op) {
    case BinaryOperator::Add:
      return a + b;
    case BinaryOperator::Subtract:
      return a - b;
    case BinaryOperator::Multiply:
      return a * b;
    case BinaryOperator::Divide:
      if (b == 0.0) return std::nullopt;
      return a / b;
    case BinaryOperator::Power:
      return std::pow(a, b);
    case BinaryOperator::Modulo:
      // A zero divisor is a division by zero here too, not a NaN.
      if (b == 0.0) return std::nullopt;
      return std::fmod(a, b);
    case BinaryOperator::Concat:
      break;
  }
  return std::nullopt;
}

/// The operator over two single values: what broadcast_binop answers for two
/// 1x1 operands, without the arrays.
std::expected<CellValue, FormulaError> scalar_binop(BinaryOperator op, const CellValue& left,
                                                    const CellValue& right,
                                                    const Registry& registry);
/// The comparison of two single values, as broadcast_compare answers for 1x1.
std::expected<CellValue, FormulaError> scalar_compare(CompareOperator op, const CellValue& left,
                                                      const CellValue& right,
                                                      const Registry& registry);

/// A sign over one value: the number that numbers, booleans and numeric
/// texts read as (negated for "-"), an error unchanged, Empty otherwise.
CellValue apply_sign(const CellValue& v, bool negate);

/// A comparison over two arrays: booleans in the broadcast shape. An error
/// operand makes its element that error; custom handlers answer next.
std::expected<ArrayValue, FormulaError> broadcast_compare(CompareOperator op,
                                                          const ArrayValue& left,
                                                          const ArrayValue& right,
                                                          const Registry& registry);

/// "true" or "false" in any ASCII case, nothing trimmed; none otherwise.
std::optional<bool> parse_bool_literal(std::string_view text);

}  // namespace eval
}  // namespace korel_core
