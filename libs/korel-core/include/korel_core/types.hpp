// The values every part of the engine passes around: CellValue (one cell or
// array element), CustomValue (a value of a type registered at run time) and
// ArrayValue (every evaluation result; a scalar is 1x1). Plain data: copying a
// value copies everything it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korel_core/error.hpp"

namespace korel_core {

/// Largest number of cells of any range, array literal or array result.
inline constexpr std::uint64_t MAX_ARRAY_CELLS = 100000;

/// A value of a custom type: its tag and its payload in the type's canonical text.
struct CustomValue {
  std::string type_tag;
  std::string payload;
  friend bool operator==(const CustomValue&, const CustomValue&) = default;
};

/// The empty value (an empty cell, or an array element without value).
struct Empty {
  friend bool operator==(Empty, Empty) { return true; }
};

class CellValue {
 public:
  /// Variant order matters: index() is the kind.
  using Variant = std::variant<double, std::string, bool, Empty, FormulaError, CustomValue>;
  enum class Kind { Number, Text, Bool, Empty, Error, Custom };

  CellValue() : v_(Empty{}) {}
  static CellValue number(double n) { return CellValue(Variant(std::in_place_index<0>, n)); }
  static CellValue text(std::string s) { return CellValue(Variant(std::in_place_index<1>, std::move(s))); }
  static CellValue boolean(bool b) { return CellValue(Variant(std::in_place_index<2>, b)); }
  static CellValue empty() { return CellValue(); }
  static CellValue error(FormulaError e) { return CellValue(Variant(std::in_place_index<4>, std::move(e))); }
  static CellValue custom(CustomValue c) { return CellValue(Variant(std::in_place_index<5>, std::move(c))); }
  static CellValue custom(std::string tag, std::string payload) {
    return custom(CustomValue{std::move(tag), std::move(payload)});
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_number() const { return v_.index() == 0; }
  bool is_text() const { return v_.index() == 1; }
  bool is_bool() const { return v_.index() == 2; }
  bool is_empty() const { return v_.index() == 3; }
  bool is_error() const { return v_.index() == 4; }
  bool is_custom() const { return v_.index() == 5; }

  /// Accessors; each requires the matching kind.
  double number_value() const { return std::get<0>(v_); }
  const std::string& text_value() const { return std::get<1>(v_); }
  bool bool_value() const { return std::get<2>(v_); }
  const FormulaError& error_value() const { return std::get<4>(v_); }
  const CustomValue& custom_value() const { return std::get<5>(v_); }

  const Variant& variant() const { return v_; }

  /// Numeric reading: numbers, booleans (1/0) and texts by the decimal grammar.
  std::optional<double> as_number() const;

  /// Display text (custom values show their payload; see Registry::render).
  std::string to_string() const;

  /// Value equality: same kind; numbers by IEEE equality (NaN equals nothing).
  friend bool operator==(const CellValue& a, const CellValue& b);

 private:
  explicit CellValue(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

/// The elements of an array. A single element is held inline, so the scalar
/// results that make up most of an evaluation never touch the heap.
class CellValues {
 public:
  CellValues() = default;
  CellValues(std::vector<CellValue> values) {
    if (values.size() == 1) {
      one_ = std::move(values.front());
      single_ = true;
    } else {
      many_ = std::move(values);
    }
  }
  static CellValues single(CellValue v) { return CellValues(std::move(v), Single{}); }

  std::size_t size() const { return single_ ? 1 : many_.size(); }
  bool empty() const { return size() == 0; }
  CellValue* data() { return single_ ? &one_ : many_.data(); }
  const CellValue* data() const { return single_ ? &one_ : many_.data(); }
  CellValue* begin() { return data(); }
  CellValue* end() { return data() + size(); }
  const CellValue* begin() const { return data(); }
  const CellValue* end() const { return data() + size(); }
  CellValue& operator[](std::size_t i) { return data()[i]; }
  const CellValue& operator[](std::size_t i) const { return data()[i]; }
  CellValue& front() { return data()[0]; }
  const CellValue& front() const { return data()[0]; }
  CellValue& back() { return data()[size() - 1]; }
  const CellValue& back() const { return data()[size() - 1]; }

  friend bool operator==(const CellValues& a, const CellValues& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

 private:
  struct Single {};
  CellValues(CellValue v, Single) : one_(std::move(v)), single_(true) {}
  CellValue one_;
  std::vector<CellValue> many_;
  bool single_ = false;
};

/// A rectangular block of values, row by row.
struct ArrayValue {
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  CellValues data;

  ArrayValue() = default;
  /// Requires rows x cols == data.size(); a mismatch is a programming error
  /// ("shape/data mismatch").
  ArrayValue(std::uint32_t rows, std::uint32_t cols, std::vector<CellValue> data);
  static ArrayValue scalar(CellValue v) { return ArrayValue(CellValues::single(std::move(v))); }

  const CellValue& at(std::uint32_t r, std::uint32_t c) const {
    return data[static_cast<std::size_t>(r) * cols + c];
  }
  friend bool operator==(const ArrayValue&, const ArrayValue&) = default;

 private:
  explicit ArrayValue(CellValues one) : rows(1), cols(1), data(std::move(one)) {}
};

namespace types {
/// Column letters of a 1-based column number in bijective base 26 (1 = A, 27 = AA; 0 = "").
std::string index_to_col(std::uint32_t n);
/// Shortest round-trip digits written positionally ("100000000000000000000000" for 1e23).
std::string format_number(double n);
/// The decimal grammar: optional sign, then inf/infinity/nan in any case, or
/// digits with at most one "." and an optional exponent. Nothing else.
std::optional<double> parse_number(std::string_view text);
}  // namespace types

}  // namespace korel_core
