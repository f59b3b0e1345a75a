// Cell-level errors (FormulaError) and the error of a whole recalculation
// (SheetError). Both are plain values with a user-facing display text; a
// FormulaError can also be read back from its display text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korel_core {

class FormulaError {
 public:
  /// The error kinds, in their fixed order.
  enum class Kind {
    DivZero,
    Ref,
    Name,
    Spill,
    Loading,
    NotAvailable,
    Circular,
    Value,
    Size,
    Message
  };

  static FormulaError div_zero() { return FormulaError(Kind::DivZero); }
  static FormulaError ref() { return FormulaError(Kind::Ref); }
  static FormulaError name() { return FormulaError(Kind::Name); }
  static FormulaError spill() { return FormulaError(Kind::Spill); }
  static FormulaError loading() { return FormulaError(Kind::Loading); }
  static FormulaError not_available() { return FormulaError(Kind::NotAvailable); }
  static FormulaError circular() { return FormulaError(Kind::Circular); }
  /// "#VALUE!", with an optional message shown after one blank.
  static FormulaError value(std::optional<std::string> message = std::nullopt) {
    return FormulaError(Kind::Value, std::move(message));
  }
  /// "#SIZE!", with an optional message shown after one blank.
  static FormulaError size(std::optional<std::string> message = std::nullopt) {
    return FormulaError(Kind::Size, std::move(message));
  }
  /// Any other message, shown unchanged.
  static FormulaError message(std::string text) {
    return FormulaError(Kind::Message, std::move(text));
  }

  /// Reads a failure text back into an error: the display text of every kind but
  /// Message converts back to that kind; anything else becomes Message.
  static FormulaError from_text(std::string_view text);

  Kind kind() const { return kind_; }
  /// The message of Value, Size (when present) and Message.
  const std::optional<std::string>& message_text() const { return message_; }

  /// The display text ("#DIV/0!", "#VALUE! bad input", ...).
  std::string to_string() const;
  /// The display text when the kind alone makes it (no message): "#REF!".
  std::optional<std::string_view> fixed_text() const;

  /// Same kind and, for Value/Size/Message, the same message (absent differs from empty).
  friend bool operator==(const FormulaError&, const FormulaError&) = default;

 private:
  explicit FormulaError(Kind kind, std::optional<std::string> message = std::nullopt)
      : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::optional<std::string> message_;
};

/// The error of a whole recalculation. Only Cycle is produced by the engine;
/// the other two kinds carry a message shown unchanged.
class SheetError {
 public:
  enum class Kind { Cycle, Parse, Eval };

  /// The ids are sorted here, so the display text is stable. Every cell
  /// named counts as one on the cycle.
  static SheetError cycle(std::vector<std::string> ids);
  /// The cells on a cycle and those that only depend on one, each sorted.
  static SheetError cycle(std::vector<std::string> on_cycle, std::vector<std::string> depending);
  static SheetError parse(std::string message) {
    return SheetError(Kind::Parse, {}, std::move(message));
  }
  static SheetError eval(std::string message) {
    return SheetError(Kind::Eval, {}, std::move(message));
  }

  Kind kind() const { return kind_; }
  /// Every cell the cycle leaves without a value, sorted.
  const std::vector<std::string>& cycle_ids() const { return ids_; }
  /// Of those, the cells that lie on a cycle (read through themselves), sorted;
  /// the others depend on one of them.
  const std::vector<std::string>& on_cycle() const { return on_cycle_; }
  /// "#CIRCULAR! Cycle detected involving: A1, B1" or the message.
  std::string to_string() const;

  friend bool operator==(const SheetError&, const SheetError&) = default;

 private:
  SheetError(Kind kind, std::vector<std::string> ids, std::string message)
      : kind_(kind), ids_(std::move(ids)), message_(std::move(message)) {}
  Kind kind_;
  std::vector<std::string> ids_;
  std::vector<std::string> on_cycle_;
  std::string message_;
};

namespace error {
/// True for the characters of Unicode's White_Space property (text::is_white_space).
bool is_unicode_whitespace(char32_t c);
}  // namespace error

}  // namespace korel_core
