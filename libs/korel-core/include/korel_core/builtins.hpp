// The built-in function table: one row per function with everything it has
// (name and aliases, how its arguments reach its implementation, parameters,
// description, examples, category), read by dispatch, registration,
// completion and parameter help, and the one lookup by name or alias they
// share. Adding a function is adding its row and its implementation.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "korel_core/error.hpp"
#include "korel_core/types.hpp"

namespace korel_core {

class Registry;

/// How a call's arguments reach a row's implementation.
enum class DispatchKind { Aggregate, Elementwise, ArrayReturning };

enum class FunctionCategory { Math, Statistical, Logical, Text, Array };

/// "Math", "Statistical", "Logical", "Text" or "Array".
std::string_view category_name(FunctionCategory c);

/// An implementation over one list of values (the list functions).
using ScalarImpl = std::expected<CellValue, FormulaError> (*)(std::span<const CellValue>,
                                                              const Registry&);
/// An implementation over the argument arrays (the array functions).
using ArrayImpl = std::expected<ArrayValue, FormulaError> (*)(std::span<const ArrayValue>,
                                                              const Registry&);

/// A row's implementation: Scalar (a list of values) or Array (the argument arrays).
class EvalKind {
 public:
  enum class Kind { Scalar, Array };
  static constexpr EvalKind scalar(ScalarImpl f) { return EvalKind(Kind::Scalar, f, nullptr); }
  static constexpr EvalKind array(ArrayImpl f) { return EvalKind(Kind::Array, nullptr, f); }
  constexpr Kind kind() const { return kind_; }
  /// Null unless kind() is Scalar.
  constexpr ScalarImpl scalar_impl() const { return scalar_; }
  /// Null unless kind() is Array.
  constexpr ArrayImpl array_impl() const { return array_; }

 private:
  constexpr EvalKind(Kind k, ScalarImpl s, ArrayImpl a) : kind_(k), scalar_(s), array_(a) {}
  Kind kind_;
  ScalarImpl scalar_;
  ArrayImpl array_;
};

struct BuiltinParam {
  std::string_view name;
  std::string_view description;
  bool optional = false;
};

struct BuiltinExample {
  std::string_view formula;
  std::string_view result;
};

/// One row of the function table. Names and aliases are upper-case ASCII.
struct BuiltinFunction {
  EvalKind eval;
  /// The parameter of a function taking any number of arguments of one kind.
  std::optional<BuiltinParam> repeating;
  std::string_view name;
  std::span<const std::string_view> aliases;
  std::span<const BuiltinParam> params;
  std::string_view description;
  std::span<const BuiltinExample> examples;
  DispatchKind dispatch;
  FunctionCategory category;
};

/// The built-in functions, in name-lookup order.
extern const std::span<const BuiltinFunction> BUILTIN_FUNCTIONS;

namespace builtins {

/// The row of the first row whose name, or else one of whose aliases, equals
/// `name` byte for byte (case-sensitive: callers upper-case first); none otherwise.
std::optional<std::size_t> lookup_builtin(std::string_view name);

}  // namespace builtins

}  // namespace korel_core
