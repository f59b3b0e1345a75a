// Formulas filled across a block share one parse. B2 = A2*2+B1, B3 = A3*2+B2,
// ... differ only in references that move with their cell, so they parse to
// one tree up to those references. A formula's shape is its text with each
// plain reference (upper-case letters, then digits) written as its offset
// from the formula's own cell; the first formula of a shape is parsed, and
// when its tree is one value all the way down (numbers, booleans, cells and
// operators) it becomes a flat program that every formula of the shape runs
// at its own cell. Anything else (ranges, calls, names, strings, "$") is
// parsed formula by formula as before. Private to the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/custom.hpp"
#include "korel_core/error.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/types.hpp"

namespace korel_core::shared {

/// A reference as a formula writes it: 1-based column number and row.
struct Written {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  friend bool operator==(Written, Written) = default;
};

/// A reference's offset from the formula's cell, in written numbers.
struct Offset {
  std::int64_t col = 0;
  std::int64_t row = 0;
};

/// One formula tree of a shape, in evaluation order (operands before their operator).
struct Program {
  enum class Op : std::uint8_t { Number, Boolean, Ref, Binary, Compare, Negate, Plus };
  struct Step {
    Op op = Op::Number;
    std::uint8_t code = 0;  ///< BinaryOperator or CompareOperator
    std::uint32_t ref = 0;  ///< index into refs for Op::Ref, into constants for a literal
  };
  std::vector<Step> steps;
  std::vector<Offset> refs;          ///< left to right, as the tree holds them
  std::vector<CellValue> constants;  ///< the numbers and booleans, built once
};

/// The scratch space of run(): operands are pointers to the cells' values,
/// the program's constants and the results of earlier steps, so a value is
/// copied once, into the result.
struct RunSpace {
  std::vector<const CellValue*> stack;
  std::vector<CellValue> results;  ///< by step
  const CellValue empty;
};

/// The shape of formula `text` at the cell numbered (col, row) into `key`,
/// and the references it stands for into `refs`; false when the text holds
/// anything a shape does not stand for.
bool shape_of(std::string_view text, std::uint32_t col, std::uint32_t row, std::string& key,
              std::vector<Written>& refs);

/// The program of `tree`, parsed from a text whose shape gave `refs` at the
/// cell (col, row); none unless the tree is one value all the way down and
/// its cell references are exactly `refs`, in order.
std::optional<Program> compile(const AstNode& tree, const std::vector<Written>& refs,
                               std::uint32_t col, std::uint32_t row);

/// The cell a program's reference names from the cell (col, row).
inline Position ref_position(const Offset& o, std::uint32_t col, std::uint32_t row) {
  return a1::written_position(static_cast<std::uint32_t>(col + o.col),
                              static_cast<std::uint32_t>(row + o.row));
}

/// What the evaluator answers for the program's tree at the cell (col, row):
/// value(Position) gives a cell's value or null, which must stay in place
/// while the program runs.
template <typename Value>
std::expected<CellValue, FormulaError> run(const Program& program, std::uint32_t col,
                                           std::uint32_t row, Value&& value,
                                           const Registry& registry, RunSpace& space) {
  auto& stack = space.stack;
  auto& results = space.results;
  stack.clear();
  if (results.size() < program.steps.size()) results.resize(program.steps.size());
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const Program::Step& s = program.steps[i];
    switch (s.op) {
      case Program::Op::Number:
      case Program::Op::Boolean:
        stack.push_back(&program.constants[s.ref]);
        break;
      case Program::Op::Ref: {
        const CellValue* v = value(ref_position(program.refs[s.ref], col, row));
        stack.push_back(v ? v : &space.empty);
        break;
      }
      case Program::Op::Binary:
      case Program::Op::Compare: {
        auto r = s.op == Program::Op::Binary
                     ? eval::scalar_binop(static_cast<BinaryOperator>(s.code),
                                          *stack[stack.size() - 2], *stack.back(), registry)
                     : eval::scalar_compare(static_cast<CompareOperator>(s.code),
                                            *stack[stack.size() - 2], *stack.back(), registry);
        if (!r) return r;
        results[i] = std::move(*r);
        stack.pop_back();
        stack.back() = &results[i];
        break;
      }
      case Program::Op::Negate:
      case Program::Op::Plus:
        if (stack.back()->is_error()) return std::unexpected(stack.back()->error_value());
        results[i] = eval::apply_sign(*stack.back(), s.op == Program::Op::Negate);
        stack.back() = &results[i];
        break;
    }
  }
  // The last step made the value unless the program is one operand alone.
  const std::size_t last = program.steps.size() - 1;
  if (stack.back() == &results[last]) return std::move(results[last]);
  return *stack.back();
}

}  // namespace korel_core::shared
