// Formulas filled across a block share one parse. B2 = A2*2+B1, B3 = A3*2+B2,
// ... differ only in references that move with their cell, so they parse to
// one tree up to those references. A formula's shape is its text with each
// plain reference (upper-case letters, then digits) written as its offset
// from the formula's own cell; the first formula of a shape is parsed, and
// when its tree is one value all the way down (numbers, booleans, "#REF!",
// cells and operators) it becomes a flat program that every formula of the shape runs
// at its own cell. Anything else (ranges, calls, names, strings, "$") is
// parsed formula by formula as before. Private to the engine.
#pragma once

#include <cassert>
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
  enum class Op : std::uint8_t { Number, Boolean, Error, Ref, Binary, Compare, Negate, Plus };
  struct Step {
    Op op = Op::Number;
    std::uint8_t code = 0;  ///< BinaryOperator or CompareOperator
    std::uint32_t ref = 0;  ///< index into refs for Op::Ref, into constants for a literal
  };
  std::vector<Step> steps;
  std::vector<Offset> refs;          ///< left to right, as the tree holds them
  std::vector<CellValue> constants;  ///< the numbers, booleans and errors, built once
  std::uint32_t depth = 0;           ///< the most operands waiting at once
  /// Whether every step is a number, a reference, a sign or arithmetic on
  /// numbers (no boolean, comparison or concatenation): run_numbers may try it.
  bool numeric = false;
};

/// One operand of run(): a number held as itself, or a value read in place
/// (a cell's, a constant's, or an earlier step's result).
struct Operand {
  const CellValue* value = nullptr;  ///< null while the operand is `number`
  double number = 0.0;
  std::uint32_t step = 0;  ///< the step that made it, where its value is written out
};

/// The scratch space of run(): numbers go from step to step as doubles, other
/// operands as pointers to the cells' values, the program's constants and the
/// results of earlier steps, so a value is copied once, into the result.
struct RunSpace {
  std::vector<Operand> stack;
  std::vector<double> numbers;     ///< run_numbers' operands
  std::vector<CellValue> results;  ///< by step
  const CellValue empty;
};

/// The value of an operand, written out into its step's result when it is a number alone.
inline const CellValue& value_of(Operand& o, RunSpace& space) {
  if (!o.value) {
    space.results[o.step] = CellValue::number(o.number);
    o.value = &space.results[o.step];
  }
  return *o.value;
}

/// An operand for a value read in place: a number travels as itself.
inline Operand operand_of(const CellValue& v, std::uint32_t step) {
  if (v.is_number()) return Operand{nullptr, v.number_value(), step};
  return Operand{&v, 0.0, step};
}

/// The shape of formula `text` at the cell numbered (col, row) into `key`,
/// and the references it stands for into `refs`; false when the text holds
/// anything a shape does not stand for.
bool shape_of(const std::string& text, std::uint32_t col, std::uint32_t row, std::string& key,
              std::vector<Written>& refs);

/// The texts around the references of shape `key` as shape_of wrote it, in
/// order: one more than the references.
std::vector<std::string> shape_texts(std::string_view key);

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

/// The first of two operands that is an error, or null.
[[gnu::always_inline]] inline const CellValue* error_operand(const Operand& left,
                                                             const Operand& right) {
  if (left.value && left.value->is_error()) return left.value;
  if (right.value && right.value->is_error()) return right.value;
  return nullptr;
}

/// run()'s step of a binary operator or comparison over the two operands on
/// top, which its result replaces; the error that ends the run otherwise.
[[gnu::always_inline]] inline std::expected<void, FormulaError> operator_step(
    const Program::Step& s, std::uint32_t step, Operand*& top, const Registry& registry,
    RunSpace& space) {
  Operand& left = top[-2];
  Operand& right = top[-1];
  --top;
  const bool numbers = !left.value && !right.value;
  if (s.op == Program::Op::Binary && numbers &&
      static_cast<BinaryOperator>(s.code) != BinaryOperator::Concat) {
    const auto n = eval::arithmetic(static_cast<BinaryOperator>(s.code), left.number, right.number);
    if (!n) return std::unexpected(FormulaError::div_zero());
    left = Operand{nullptr, *n, step};
    return {};
  }
  // run() has answered an error operand already.
  assert(!(left.value && left.value->is_error()) && !(right.value && right.value->is_error()));
  const CellValue& l = value_of(left, space);
  const CellValue& r = value_of(right, space);
  auto res = s.op == Program::Op::Binary
                 ? eval::scalar_binop(static_cast<BinaryOperator>(s.code), l, r, registry)
                 : eval::scalar_compare(static_cast<CompareOperator>(s.code), l, r, registry);
  if (!res) return std::unexpected(std::move(res.error()));
  space.results[step] = std::move(*res);
  left = operand_of(space.results[step], step);
  return {};
}

/// run()'s step of a sign over the operand on top, which its result replaces.
[[gnu::always_inline]] inline std::expected<void, FormulaError> sign_step(bool negate,
                                                                          std::uint32_t step,
                                                                          Operand& o,
                                                                          RunSpace& space) {
  if (!o.value) {
    o = Operand{nullptr, negate ? -o.number : o.number, step};
    return {};
  }
  assert(!o.value->is_error());  // answered by run()
  space.results[step] = eval::apply_sign(*o.value, negate);
  o = operand_of(space.results[step], step);
  return {};
}

/// What the evaluator answers for the program's tree at the cell (col, row):
/// value(Position) gives a cell's value or null, which must stay in place
/// while the program runs. Two numbers meet in eval::arithmetic, as
/// scalar_binop would have them meet; every other operand goes through it.
/// An error operand ends the run as the answer, its value as it stands; an
/// operator's own error (a division by zero) comes as the unexpected error.
template <typename Value>
std::expected<CellValue, FormulaError> run(const Program& program, std::uint32_t col,
                                           std::uint32_t row, Value&& value,
                                           const Registry& registry, RunSpace& space) {
  assert(!program.steps.empty() && program.depth >= 1);
  auto& results = space.results;
  if (results.size() < program.steps.size()) results.resize(program.steps.size());
  if (space.stack.size() < program.depth) space.stack.resize(program.depth);
  // The operands waiting, top last: top[-1] is the last one pushed.
  Operand* const bottom = space.stack.data();
  Operand* top = bottom;
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const Program::Step& s = program.steps[i];
    const auto step = static_cast<std::uint32_t>(i);
    std::expected<void, FormulaError> done;
    switch (s.op) {
      case Program::Op::Number:
      case Program::Op::Boolean:
      case Program::Op::Error:
        *top++ = operand_of(program.constants[s.ref], step);
        break;
      case Program::Op::Ref: {
        const CellValue* v = value(ref_position(program.refs[s.ref], col, row));
        *top++ = operand_of(v ? *v : space.empty, step);
        break;
      }
      case Program::Op::Binary:
      case Program::Op::Compare:
        assert(top - bottom >= 2);
        // An error operand is the answer, the left one first, as scalar_binop
        // and scalar_compare give it: a deleted column's "#REF!" runs through
        // a sheet, each formula's value a copy of its operand's.
        if (const CellValue* error = error_operand(top[-2], top[-1])) return *error;
        done = operator_step(s, step, top, registry, space);
        break;
      case Program::Op::Negate:
      case Program::Op::Plus:
        assert(top - bottom >= 1);
        if (top[-1].value && top[-1].value->is_error()) return *top[-1].value;
        done = sign_step(s.op == Program::Op::Negate, step, top[-1], space);
        break;
    }
    if (!done) return std::unexpected(std::move(done.error()));
    assert(top - bottom <= static_cast<std::ptrdiff_t>(program.depth));
  }
  assert(top == bottom + 1);
  const Operand& answer = top[-1];
  if (!answer.value) return CellValue::number(answer.number);
  // A result of a step is moved out; an operand read in place is copied.
  if (answer.value == &results[answer.step]) return std::move(results[answer.step]);
  return *answer.value;
}

/// One arithmetic step of run_numbers over the two operands on top.
template <BinaryOperator Op>
[[gnu::always_inline]] inline bool apply_number_step(double*& top) {
  const auto n = eval::arithmetic(Op, top[-2], top[-1]);
  if (!n) return false;
  top[-2] = *n;
  --top;
  return true;
}

/// run() over numbers alone, for a numeric program: number(Position, double&)
/// gives the number a cell holds, or false when it holds anything else or
/// nothing. When every cell read holds a number and no step divides by zero,
/// the answer is the number run() would give, written to `out`; false
/// otherwise, and run() must answer. No value is built or copied, and
/// `space.numbers` must have room for the program's depth already.
template <typename Number>
[[gnu::always_inline]] inline bool run_numbers(const Program& program, std::uint32_t col,
                                               std::uint32_t row, Number&& number, RunSpace& space,
                                               double& out) {
  assert(program.numeric);
  assert(space.numbers.size() >= program.depth);
  double* top = space.numbers.data();
  for (const Program::Step& s : program.steps) {
    bool done = true;
    switch (s.op) {
      case Program::Op::Number:
        *top++ = program.constants[s.ref].number_value();
        break;
      case Program::Op::Ref:
        done = number(ref_position(program.refs[s.ref], col, row), *top);
        ++top;
        break;
      case Program::Op::Binary:
        switch (static_cast<BinaryOperator>(s.code)) {
          case BinaryOperator::Add:
            done = apply_number_step<BinaryOperator::Add>(top);
            break;
          case BinaryOperator::Subtract:
            done = apply_number_step<BinaryOperator::Subtract>(top);
            break;
          case BinaryOperator::Multiply:
            done = apply_number_step<BinaryOperator::Multiply>(top);
            break;
          case BinaryOperator::Divide:
            done = apply_number_step<BinaryOperator::Divide>(top);
            break;
          case BinaryOperator::Power:
            done = apply_number_step<BinaryOperator::Power>(top);
            break;
          case BinaryOperator::Modulo:
            done = apply_number_step<BinaryOperator::Modulo>(top);
            break;
          case BinaryOperator::Concat:
            return false;
        }
        break;
      case Program::Op::Negate:
        top[-1] = -top[-1];
        break;
      case Program::Op::Plus:
        break;
      case Program::Op::Boolean:
      case Program::Op::Error:
      case Program::Op::Compare:
        return false;
    }
    if (!done) return false;
  }
  assert(top == space.numbers.data() + 1);
  out = top[-1];
  return true;
}

}  // namespace korel_core::shared
