// Operators over whole arrays: the result shape of two operands, and the
// arithmetic, text and comparison operators applied element by element in
// that shape. Custom handlers are asked first about custom operands; when all
// decline, the engine's own rules for plain values apply. Operands are read in
// place and never expanded to the result shape.
#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

#include "korel_core/eval.hpp"

namespace korel_core::eval {

namespace {

using Element = std::expected<CellValue, FormulaError>;

/// Per dimension: equal counts, or 1 against any count.
std::optional<std::uint32_t> broadcast_dim(std::uint32_t a, std::uint32_t b) {
  if (a == b) return a;
  if (a == 1) return b;
  if (b == 1) return a;
  return std::nullopt;
}

std::optional<double> numeric_reading(const CellValue& v, const Registry& registry) {
  if (v.is_number()) return v.number_value();
  return registry.coerce_number(v);
}

std::string text_of(const CellValue& v, const Registry& registry) {
  if (v.is_text()) return v.text_value();
  return registry.render(v);
}

Element apply_binop(BinaryOperator op, const CellValue& l, const CellValue& r,
                    const Registry& registry) {
  // An error operand is the result: a failed input must not turn into text or
  // an empty value that looks like a good result.
  if (l.is_error()) return std::unexpected(l.error_value());
  if (r.is_error()) return std::unexpected(r.error_value());

  if (l.is_custom() || r.is_custom()) {
    for (const auto& handler : registry.types()) {
      auto answer = handler->binary_op(op, l, r);
      if (!answer) continue;
      if (!*answer) return std::unexpected(std::move(answer->error()));
      return std::move(**answer);
    }
  }

  if (op == BinaryOperator::Concat)
    return CellValue::text(text_of(l, registry) + text_of(r, registry));

  const auto a = numeric_reading(l, registry);
  const auto b = a ? numeric_reading(r, registry) : std::nullopt;
  if (!a || !b) {
    if (op == BinaryOperator::Add)
      return CellValue::text(text_of(l, registry) + text_of(r, registry));
    return CellValue::empty();
  }
  if (const auto n = arithmetic(op, *a, *b)) return CellValue::number(*n);
  return std::unexpected(FormulaError::div_zero());
}

int compare_numbers(double a, double b) {
  // A comparison involving NaN counts as equal.
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

double plain_number(const CellValue& v) {
  if (v.is_number()) return v.number_value();
  if (v.is_bool()) return v.bool_value() ? 1.0 : 0.0;
  return 0.0;  // Empty reads as 0 against a number or boolean
}

/// Orders two plain values (numbers, booleans, texts, empties).
int order_plain(const CellValue& l, const CellValue& r) {
  const bool l_num = l.is_number() || l.is_bool();
  const bool r_num = r.is_number() || r.is_bool();
  if (l_num && r_num) return compare_numbers(plain_number(l), plain_number(r));
  if (l_num && r.is_text()) return -1;
  if (l.is_text() && r_num) return 1;
  if (l.is_empty() && r.is_empty()) return 0;
  if (l.is_empty() && r_num) return compare_numbers(0.0, plain_number(r));
  if (l_num && r.is_empty()) return compare_numbers(plain_number(l), 0.0);
  // What is left involves a text and a text or an empty value (the empty text).
  const std::string_view a = l.is_text() ? std::string_view(l.text_value()) : std::string_view();
  const std::string_view b = r.is_text() ? std::string_view(r.text_value()) : std::string_view();
  return compare_bytes(a, b);
}

Element apply_compare(CompareOperator op, const CellValue& l, const CellValue& r,
                      const Registry& registry) {
  if (l.is_error()) return std::unexpected(l.error_value());
  if (r.is_error()) return std::unexpected(r.error_value());

  if (l.is_custom() || r.is_custom()) {
    for (const auto& handler : registry.types()) {
      auto answer = handler->compare(op, l, r);
      if (!answer) continue;
      if (!*answer) return std::unexpected(std::move(answer->error()));
      return CellValue::boolean(**answer);
    }
    if (l.is_custom() && r.is_custom()) {
      const bool same = l.custom_value() == r.custom_value();
      if (op == CompareOperator::Equal) return CellValue::boolean(same);
      if (op == CompareOperator::NotEqual) return CellValue::boolean(!same);
      return CellValue::boolean(false);
    }
    return CellValue::boolean(op == CompareOperator::NotEqual);
  }

  return CellValue::boolean(compare_holds(op, order_plain(l, r) <=> 0));
}

/// Walks the broadcast shape in row order, applying `apply` to each pair read
/// in place; a one-element result fails as a whole.
template <typename Apply>
std::expected<ArrayValue, FormulaError> walk(const ArrayValue& left, const ArrayValue& right,
                                             std::string_view label, Apply&& apply) {
  auto shape = broadcast_shape(left.rows, left.cols, right.rows, right.cols, label);
  if (!shape) return std::unexpected(std::move(shape.error()));
  const auto [rows, cols] = *shape;
  const std::size_t count = static_cast<std::size_t>(rows) * cols;
  if (count == 1) {
    auto e = apply(left.data.front(), right.data.front());
    if (!e) return std::unexpected(std::move(e.error()));
    return ArrayValue::scalar(std::move(*e));
  }
  std::vector<CellValue> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::uint32_t li = left.rows == 1 ? 0 : i;
    const std::uint32_t ri = right.rows == 1 ? 0 : i;
    for (std::uint32_t j = 0; j < cols; ++j) {
      const CellValue& l = left.at(li, left.cols == 1 ? 0 : j);
      const CellValue& r = right.at(ri, right.cols == 1 ? 0 : j);
      auto e = apply(l, r);
      out.push_back(e ? std::move(*e) : CellValue::error(std::move(e.error())));
    }
  }
  return ArrayValue(rows, cols, std::move(out));
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, FormulaError> broadcast_shape(
    std::uint32_t left_rows, std::uint32_t left_cols, std::uint32_t right_rows,
    std::uint32_t right_cols, std::string_view label) {
  const auto rows = broadcast_dim(left_rows, right_rows);
  const auto cols = rows ? broadcast_dim(left_cols, right_cols) : std::nullopt;
  if (!rows || !cols) return std::unexpected(FormulaError::value("incompatible array shapes"));
  if (static_cast<std::uint64_t>(*rows) * *cols > MAX_ARRAY_CELLS)
    return std::unexpected(
        FormulaError::size(fmt::format("{} result exceeds {} cells", label, MAX_ARRAY_CELLS)));
  return std::pair{*rows, *cols};
}

std::expected<ArrayValue, FormulaError> broadcast_binop(BinaryOperator op, const ArrayValue& left,
                                                        const ArrayValue& right,
                                                        const Registry& registry) {
  return walk(left, right, "broadcast", [&](const CellValue& l, const CellValue& r) {
    return apply_binop(op, l, r, registry);
  });
}

std::expected<CellValue, FormulaError> scalar_binop(BinaryOperator op, const CellValue& left,
                                                    const CellValue& right,
                                                    const Registry& registry) {
  return apply_binop(op, left, right, registry);
}

std::expected<CellValue, FormulaError> scalar_compare(CompareOperator op, const CellValue& left,
                                                      const CellValue& right,
                                                      const Registry& registry) {
  return apply_compare(op, left, right, registry);
}

std::expected<ArrayValue, FormulaError> broadcast_compare(CompareOperator op,
                                                          const ArrayValue& left,
                                                          const ArrayValue& right,
                                                          const Registry& registry) {
  return walk(left, right, "comparison", [&](const CellValue& l, const CellValue& r) {
    return apply_compare(op, l, r, registry);
  });
}

}  // namespace korel_core::eval
