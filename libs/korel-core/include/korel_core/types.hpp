// The values every part of the engine passes around: CellValue (one cell or
// array element), CustomValue (a value of a type registered at run time) and
// ArrayValue (every evaluation result; a scalar is 1x1). Values behave as
// plain data: a copy equals its original and outlives it, and nothing a copy
// holds can be changed through the other.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korel_core/a1.hpp"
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

/// One value. Numbers, booleans, the empty value and errors without a
/// message are held inline in 16 bytes, so the values of a sheet of numbers
/// take little memory and move as two words; texts, custom values and errors
/// with a message keep their payload out of line, immutable and shared by
/// reference count, so a copy costs one count and no allocation.
class CellValue {
 public:
  enum class Kind : std::uint8_t { Number, Text, Bool, Empty, Error, Custom };

  CellValue() noexcept = default;
  static CellValue number(double n) {
    return CellValue(Kind::Number, std::bit_cast<std::uint64_t>(n));
  }
  static CellValue text(std::string s);
  static CellValue boolean(bool b) { return CellValue(Kind::Bool, b ? 1 : 0); }
  static CellValue empty() { return CellValue(); }
  static CellValue error(FormulaError e);
  static CellValue custom(CustomValue c);
  static CellValue custom(std::string tag, std::string payload) {
    return custom(CustomValue{std::move(tag), std::move(payload)});
  }

  CellValue(const CellValue& o) noexcept : bits_(o.bits_), kind_(o.kind_), plain_(o.plain_) {
    if (o.boxed()) o.box()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  CellValue(CellValue&& o) noexcept : bits_(o.bits_), kind_(o.kind_), plain_(o.plain_) {
    o.kind_ = Kind::Empty;
  }
  CellValue& operator=(const CellValue& o) noexcept {
    if (this != &o) {
      CellValue copy(o);
      swap(copy);
    }
    return *this;
  }
  CellValue& operator=(CellValue&& o) noexcept {
    if (this != &o) {
      CellValue taken(std::move(o));
      swap(taken);
    }
    return *this;
  }
  ~CellValue() {
    if (boxed()) release();
  }

  Kind kind() const { return kind_; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_empty() const { return kind_ == Kind::Empty; }
  bool is_error() const { return kind_ == Kind::Error; }
  bool is_custom() const { return kind_ == Kind::Custom; }

  /// Accessors; each requires the matching kind.
  double number_value() const { return std::bit_cast<double>(bits_); }
  const std::string& text_value() const;
  bool bool_value() const { return bits_ != 0; }
  const FormulaError& error_value() const;
  const CustomValue& custom_value() const;

  /// Numeric reading: numbers, booleans (1/0) and texts by the decimal grammar.
  std::optional<double> as_number() const;

  /// Display text (custom values show their payload; see Registry::render).
  std::string to_string() const;

  /// Value equality: same kind; numbers by IEEE equality (NaN equals nothing).
  friend bool operator==(const CellValue& a, const CellValue& b);

 private:
  struct Box {
    std::atomic<std::uint32_t> refs{1};
  };
  template <typename T>
  struct Boxed : Box {
    explicit Boxed(T v) : value(std::move(v)) {}
    T value;
  };

  CellValue(Kind kind, std::uint64_t bits) : bits_(bits), kind_(kind) {}
  template <typename T>
  static CellValue boxing(Kind kind, T payload);
  template <typename T>
  const T& unbox() const {
    return static_cast<const Boxed<T>*>(box())->value;
  }
  Box* box() const { return reinterpret_cast<Box*>(static_cast<std::uintptr_t>(bits_)); }
  // Texts, custom values and errors with a message; an empty text and an
  // error without one have no box.
  bool boxed() const {
    return (kind_ == Kind::Text || kind_ == Kind::Error || kind_ == Kind::Custom) && bits_ != 0;
  }
  void swap(CellValue& o) noexcept {
    std::swap(bits_, o.bits_);
    std::swap(kind_, o.kind_);
    std::swap(plain_, o.plain_);
  }
  void release() noexcept;

  /// A number's bits, a boolean's 0 or 1, or the address of the box (0: none).
  std::uint64_t bits_ = 0;
  Kind kind_ = Kind::Empty;
  /// The kind of an error held without a box.
  FormulaError::Kind plain_ = FormulaError::Kind::DivZero;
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
/// Shortest round-trip digits written positionally ("100000000000000000000000" for 1e23).
std::string format_number(double n);
/// The length of the longest text format_number gives: the smallest negative
/// subnormal, "-0.", 323 zeros and its digit.
inline constexpr std::size_t kNumberTextMax = 327;
/// Writes format_number's text of `n` at `out`, which has room for
/// kNumberTextMax characters, and returns its end. Allocates nothing: a
/// recalculation writes tens of thousands of them into texts it already holds.
char* format_number_to(char* out, double n);
/// The decimal grammar: optional sign, then inf/infinity/nan in any case, or
/// digits with at most one "." and an optional exponent. Nothing else.
std::optional<double> parse_number(std::string_view text);
}  // namespace types

}  // namespace korel_core
