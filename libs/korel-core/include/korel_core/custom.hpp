// The extension interfaces and their registry. The engine knows no date, time
// or hyperlink values of its own: extensions implement CustomTypeHandler (one
// value type) and CustomFunction (one formula function) and register them in a
// Registry, each list kept in registration order, which is also the order in
// which the engine asks them. A Registry is shared by reference count
// (std::shared_ptr<const Registry>) and never changed while shared: a holder
// that changes it registers on a copy (custom::register_type and
// custom::register_function), so other holders keep what they had.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korel_core/error.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/types.hpp"

namespace korel_core {

/// What binary_op answers: none (not handled), a value, or the error the
/// formula gets as it is.
using BinaryOpResult = std::optional<std::expected<CellValue, FormulaError>>;
/// What compare answers: none (not handled), a boolean, or the error the
/// formula gets as it is.
using CompareResult = std::optional<std::expected<bool, FormulaError>>;

/// One custom value type. Implementations hold no mutable state; the engine
/// may call them any number of times, in any order. Operations in slot order.
class CustomTypeHandler {
 public:
  virtual ~CustomTypeHandler() = default;

  /// The tag of this type's CustomValues; valid while the handler lives.
  virtual std::string_view type_tag() const = 0;
  /// A value of this type when the cell text is one of its literals.
  virtual std::optional<CustomValue> parse_literal(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
  /// A value read from text by a format; by default parse_literal, ignoring the format.
  virtual std::optional<CustomValue> parse_with(std::string_view text,
                                                std::string_view format) const {
    (void)format;
    return parse_literal(text);
  }
  /// The display text of a value of this type.
  virtual std::string display(const CustomValue& value) const = 0;
  /// The text a user edits for a value of this type.
  virtual std::string edit_repr(const CustomValue& value) const = 0;
  /// An operator over two operands of which at least one is custom (of any
  /// tag); none for pairs this handler does not know.
  virtual BinaryOpResult binary_op(BinaryOperator op, const CellValue& left,
                                   const CellValue& right) const {
    (void)op;
    (void)left;
    (void)right;
    return std::nullopt;
  }
  /// A comparison of two operands of which at least one is custom (of any
  /// tag); none for pairs this handler does not know.
  virtual CompareResult compare(CompareOperator op, const CellValue& left,
                                const CellValue& right) const = 0;
  /// The numeric reading of a value of this type, if it has one.
  virtual std::optional<double> as_number(const CustomValue& value) const {
    (void)value;
    return std::nullopt;
  }
};

/// One custom formula function; holds no mutable state.
class CustomFunction {
 public:
  virtual ~CustomFunction() = default;

  /// The name as used in formulas (matched ignoring ASCII case); valid while
  /// the function lives.
  virtual std::string_view name() const = 0;
  /// Called with the arguments flattened into one list (each argument's
  /// elements row by row); a value, or the error the formula gets as it is.
  virtual std::expected<CellValue, FormulaError> call(const std::vector<CellValue>& args) const = 0;
};

/// A rejected registration.
class RegistryError {
 public:
  enum class Kind { DuplicateTypeTag, DuplicateFunction };

  static RegistryError duplicate_type_tag(std::string tag) {
    return RegistryError(Kind::DuplicateTypeTag, std::move(tag));
  }
  /// Carries the name exactly as the function gives it.
  static RegistryError duplicate_function(std::string name) {
    return RegistryError(Kind::DuplicateFunction, std::move(name));
  }

  Kind kind() const { return kind_; }
  /// The tag or the function name.
  const std::string& subject() const { return subject_; }
  /// "custom type tag already registered: {}" or
  /// "custom function name collides with existing: {}".
  std::string to_string() const;

  friend bool operator==(const RegistryError&, const RegistryError&) = default;

 private:
  RegistryError(Kind kind, std::string subject) : kind_(kind), subject_(std::move(subject)) {}
  Kind kind_;
  std::string subject_;
};

using TypeHandlerPtr = std::shared_ptr<const CustomTypeHandler>;
using CustomFunctionPtr = std::shared_ptr<const CustomFunction>;

/// The custom types and functions known to one sheet, each in registration
/// order. Copying a registry copies the two lists and shares their objects.
/// It only grows.
class Registry {
 public:
  Registry() = default;

  /// Appends the handler (non-null) unless a registered one has the same tag (byte-exact).
  std::expected<void, RegistryError> register_type(TypeHandlerPtr handler);
  /// Appends the function (non-null) unless its name, upper-cased with full Unicode
  /// mappings, is a built-in name or alias, or equals a registered custom
  /// function's name ignoring ASCII case.
  std::expected<void, RegistryError> register_function(CustomFunctionPtr function);

  /// Consumes the registry; its functions in registration order.
  std::vector<CustomFunctionPtr> into_functions() &&;

  const std::vector<TypeHandlerPtr>& types() const { return types_; }
  const std::vector<CustomFunctionPtr>& functions() const { return functions_; }

  /// The first registered handler whose tag equals `tag`, or nullptr.
  const CustomTypeHandler* handler_for(std::string_view tag) const;
  /// The first registered function whose name equals `name` ignoring ASCII case, or nullptr.
  const CustomFunction* find_function(std::string_view name) const;

  /// The handlers asked in registration order, whatever their tags; the first
  /// answer wins and later handlers are not asked. None when all decline.
  std::optional<CustomValue> first_literal(std::string_view text) const;
  /// As first_literal, for an operator (at least one operand is custom).
  BinaryOpResult dispatch_binary_op(BinaryOperator op, const CellValue& left,
                                    const CellValue& right) const;
  /// As first_literal, for a comparison (at least one operand is custom).
  CompareResult dispatch_compare(CompareOperator op, const CellValue& left,
                                 const CellValue& right) const;

  /// The numeric reading of any value: CellValue::as_number, and for a custom
  /// value its handler's as_number (none without a handler).
  std::optional<double> coerce_number(const CellValue& value) const;
  /// The display text of any value; custom values through display().
  std::string render(const CellValue& value) const;
  /// The handler's display of the value, or its payload when no handler has its tag.
  std::string display(const CustomValue& value) const;

 private:
  std::vector<TypeHandlerPtr> types_;
  std::vector<CustomFunctionPtr> functions_;
};

namespace custom {

/// Copy on write: registers on a copy of `holder`'s registry (a fresh one when
/// `holder` is empty) and on success makes `holder` point at the copy, so
/// every other holder keeps the registry it had. On failure `holder` is unchanged.
std::expected<void, RegistryError> register_type(std::shared_ptr<const Registry>& holder,
                                                 TypeHandlerPtr handler);
/// As register_type, for a function.
std::expected<void, RegistryError> register_function(std::shared_ptr<const Registry>& holder,
                                                     CustomFunctionPtr function);

}  // namespace custom

}  // namespace korel_core
