// The six built-in functions that take their argument arrays whole (IF,
// SEQUENCE, TRANSPOSE, FILTER, SORT, UNIQUE) and the order of values by which
// SORT orders rows. Error values inside the arguments are ordinary elements
// here: they are copied, ordered or found not truthy, and never end a call.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "korel_core/custom.hpp"
#include "korel_core/functions.hpp"

namespace korel_core::functions {

namespace {

using ArrayResult = std::expected<ArrayValue, FormulaError>;

/// An argument's value: its top-left element, or Empty when it has none.
const CellValue& first_value(const ArrayValue& a) {
  static const CellValue kEmpty;
  return a.data.empty() ? kEmpty : a.data.front();
}

/// A number, a text by the decimal grammar, or a boolean; none for anything else.
std::optional<double> plain_number(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Number:
      return v.number_value();
    case CellValue::Kind::Bool:
      return v.bool_value() ? 1.0 : 0.0;
    case CellValue::Kind::Text:
      return types::parse_number(v.text_value());
    // An empty value has no number here, not 0, so number_arg falls back to its default for it.
    default:
      return std::nullopt;
  }
}

/// Argument `i` read as a number, `fallback` when missing or without a number.
/// Custom values are not read through their handler here.
double number_arg(std::span<const ArrayValue> args, std::size_t i, double fallback) {
  // A missing argument and one that holds no number end alike: a text such as "x" for the columns
  // of SEQUENCE gives 1 column, not an error.
  if (i >= args.size()) return fallback;
  return plain_number(first_value(args[i])).value_or(fallback);
}

/// Truncated toward zero and clamped to 0 ... 4294967295; NaN gives 0.
std::uint32_t count_from(double n) {
  // NaN and both ends of the range are settled before the cast, because converting a double that
  // does not fit 32 bits is undefined behaviour. So 2.9 gives 2, while 0.5 and -3 give 0.
  if (std::isnan(n) || n <= 0) return 0;
  if (n >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(n);
}

/// The group rank of compare_cell_values: numbers and booleans, texts, empties, errors, custom.
int group_of(const CellValue& v) {
  // The ranks decide the order between groups in compare_cell_values, so renumbering them changes
  // how SORT arranges mixed columns. Its switch there uses the same numbers to choose which
  // accessor may be called.
  switch (v.kind()) {
    case CellValue::Kind::Number:
    case CellValue::Kind::Bool:
      return 0;
    case CellValue::Kind::Text:
      return 1;
    case CellValue::Kind::Empty:
      return 2;
    case CellValue::Kind::Error:
      return 3;
    case CellValue::Kind::Custom:
      return 4;
  }
  return 5;
}

std::weak_ordering bytes_order(std::string_view a, std::string_view b) {
  // Bytes compare as unsigned values with no locale or case folding: "Z" comes before "a", "10"
  // before "9", and a prefix before the longer text.
  const int c = a.compare(b);
  return c < 0 ? std::weak_ordering::less
               : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

/// Hash of a value consistent with CellValue equality (0 and -0 alike). Rows
/// holding NaN never reach it: they equal no row.
std::size_t hash_value(const CellValue& v) {
  const std::size_t kind = static_cast<std::size_t>(v.kind()) * 0x9e3779b97f4a7c15ull;
  switch (v.kind()) {
    case CellValue::Kind::Number: {
      double n = v.number_value();
      // The two zeros compare equal but differ in their sign bit. Hashing the raw bits would put
      // equal rows apart, and fn_unique would keep both.
      if (n == 0) n = 0;  // -0 equals 0
      std::uint64_t bits;
      std::memcpy(&bits, &n, sizeof bits);
      return kind ^ std::hash<std::uint64_t>{}(bits);
    }
    case CellValue::Kind::Text:
      return kind ^ std::hash<std::string>{}(v.text_value());
    case CellValue::Kind::Bool:
      return kind ^ (v.bool_value() ? 1u : 2u);
    case CellValue::Kind::Empty:
      return kind;
    case CellValue::Kind::Error:
      // Different errors that share a text merely collide here; the equality test of the set still
      // tells them apart.
      return kind ^ std::hash<std::string>{}(v.error_value().to_string());
    case CellValue::Kind::Custom:
      return kind ^ (std::hash<std::string>{}(v.custom_value().type_tag) * 31 +
                     std::hash<std::string>{}(v.custom_value().payload));
  }
  return kind;
}

}  // namespace

// The one truth rule behind IF conditions, FILTER conditions and the direction argument of SORT. A
// text counts by its length alone, so "0" and "FALSE" are both truthy.
bool is_truthy(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Number:
      return v.number_value() != 0;  // NaN != 0 holds, so NaN is truthy
    case CellValue::Kind::Text:
      return !v.text_value().empty();
    case CellValue::Kind::Bool:
      return v.bool_value();
    case CellValue::Kind::Custom:
      return true;
    case CellValue::Kind::Empty:
    case CellValue::Kind::Error:
      return false;
  }
  return false;
}

// Groups are compared first, so the number 5 comes before the text "1", and the payloads are read
// only once both sides are known to share a group. Descending SORT reverses the whole order,
// groups included, which puts errors ahead of numbers.
std::weak_ordering compare_cell_values(const CellValue& left, const CellValue& right) {
  const int gl = group_of(left);
  const int gr = group_of(right);
  if (gl != gr) return gl <=> gr;
  switch (gl) {
    case 0: {
      // TRUE ranks as 1 and FALSE as 0, so TRUE and the number 1 tie here although CellValue
      // equality tells them apart: SORT leaves them in input order, and UNIQUE keeps both.
      const double a = left.is_bool() ? (left.bool_value() ? 1.0 : 0.0) : left.number_value();
      const double b = right.is_bool() ? (right.bool_value() ? 1.0 : 0.0) : right.number_value();
      // NaN after every other number and equal to NaN, so the order stays a
      // strict weak order and a sorted result is really sorted.
      const bool na = std::isnan(a);
      const bool nb = std::isnan(b);
      if (na || nb)
        return na == nb ? std::weak_ordering::equivalent
                        : (na ? std::weak_ordering::greater : std::weak_ordering::less);
      return std::weak_order(a == 0 ? 0.0 : a, b == 0 ? 0.0 : b);
    }
    case 1:
      return bytes_order(left.text_value(), right.text_value());
    case 2:
      return std::weak_ordering::equivalent;
    case 3:
      return bytes_order(left.error_value().to_string(), right.error_value().to_string());
    case 4: {
      // Custom values go by tag and then by the bytes of the payload; the type's handler is not
      // asked, so a payload "10" sorts before "9".
      const auto tags = bytes_order(left.custom_value().type_tag, right.custom_value().type_tag);
      if (tags != 0) return tags;
      return bytes_order(left.custom_value().payload, right.custom_value().payload);
    }
  }
  return std::weak_ordering::equivalent;
}

// Picks element by element after stretching each argument of extent 1 over the result. A 3x1
// condition with a 1x2 second argument and a scalar third gives a 3x2 result.
ArrayResult fn_if_array(std::span<const ArrayValue> args, const Registry& /*registry*/) {
  // Stands in for absent arguments. The references below may bind to it, so it has to live as long
  // as they do, and no argument is copied.
  const ArrayValue missing = ArrayValue::scalar(CellValue::empty());
  const ArrayValue& cond = args.size() > 0 ? args[0] : missing;
  const ArrayValue& then_v = args.size() > 1 ? args[1] : missing;
  const ArrayValue& else_v = args.size() > 2 ? args[2] : missing;

  // The largest extent sets the shape, and the checks below accept only that extent or 1. Rows of
  // 3 and 2 therefore clash, and an argument with 0 rows fits only if all three have 0.
  const std::uint32_t rows = std::max({cond.rows, then_v.rows, else_v.rows});
  const std::uint32_t cols = std::max({cond.cols, then_v.cols, else_v.cols});
  for (const ArrayValue* a : {&cond, &then_v, &else_v})
    if (a->rows != 1 && a->rows != rows)
      return std::unexpected(FormulaError::value(fmt::format("IF: incompatible {}", "rows")));
  for (const ArrayValue* a : {&cond, &then_v, &else_v})
    if (a->cols != 1 && a->cols != cols)
      return std::unexpected(FormulaError::value("IF: incompatible cols"));
  // Small arguments can stretch into a large result: 1000x1 with 1x200 makes 200000 cells. The
  // product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32, and is checked before
  // anything is reserved.
  if (static_cast<std::uint64_t>(rows) * cols > MAX_ARRAY_CELLS)
    return std::unexpected(
        FormulaError::size(fmt::format("IF result exceeds {} cells", MAX_ARRAY_CELLS)));

  // An extent of 1 pins its index to 0, which is the whole stretching. The explicit return type
  // hands back a reference, so only the chosen element is copied.
  auto pick = [](const ArrayValue& a, std::uint32_t r, std::uint32_t c) -> const CellValue& {
    return a.at(a.rows == 1 ? 0 : r, a.cols == 1 ? 0 : c);
  };
  std::vector<CellValue> out;
  out.reserve(static_cast<std::size_t>(rows) * cols);
  // An error in the condition is not truthy and selects the third argument; an error in the value
  // not selected leaves no trace in the result.
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c)
      out.push_back(is_truthy(pick(cond, r, c)) ? pick(then_v, r, c) : pick(else_v, r, c));
  return ArrayValue(rows, cols, std::move(out));
}

ArrayResult fn_sequence(std::span<const ArrayValue> args, const Registry& /*registry*/) {
  // The row count is the one argument without a default, hence plain_number here and number_arg
  // for the others.
  const auto rows = args.empty() ? std::nullopt : plain_number(first_value(args[0]));
  if (!rows) return std::unexpected(FormulaError::value("SEQUENCE: rows required"));
  const double cols = number_arg(args, 1, 1);
  const double start = number_arg(args, 2, 1);
  const double step = number_arg(args, 3, 1);
  // Tested before truncation: 0.9 rows are refused, while 2.9 rows pass and become 2.
  if (*rows < 1 || cols < 1)
    return std::unexpected(FormulaError::value("SEQUENCE: rows and cols must be >= 1"));
  const std::uint32_t r = count_from(*rows);
  const std::uint32_t c = count_from(cols);
  // Both counts are clamped to 32 bits, so their product fits 64 bits and the limit can be tested
  // before memory is reserved.
  const std::uint64_t count = static_cast<std::uint64_t>(r) * c;
  if (count > MAX_ARRAY_CELLS)
    return std::unexpected(
        FormulaError::size(fmt::format("SEQUENCE exceeds {} cells", MAX_ARRAY_CELLS)));
  std::vector<CellValue> out;
  out.reserve(count);
  // Each value comes from its index, not from the one before, so rounding errors do not pile up.
  // With 2 rows, 3 columns, start 10 and step 5 the rows are 10, 15, 20 and 25, 30, 35.
  for (std::uint64_t i = 0; i < count; ++i)
    out.push_back(CellValue::number(static_cast<double>(i) * step + start));
  return ArrayValue(r, c, std::move(out));
}

ArrayResult fn_transpose(std::span<const ArrayValue> args, const Registry& /*registry*/) {
  if (args.empty()) return std::unexpected(FormulaError::value("TRANSPOSE: array required"));
  const ArrayValue& a = args[0];
  std::vector<CellValue> out;
  out.reserve(a.data.size());
  // Columns form the outer loop because the output is stored row by row and its row c is column c
  // of the input: 1 2 3 / 4 5 6 becomes 1 4 / 2 5 / 3 6.
  for (std::uint32_t c = 0; c < a.cols; ++c)
    for (std::uint32_t r = 0; r < a.rows; ++r) out.push_back(a.at(r, c));
  return ArrayValue(a.cols, a.rows, std::move(out));
}

ArrayResult fn_filter(std::span<const ArrayValue> args, const Registry& /*registry*/) {
  if (args.empty()) return std::unexpected(FormulaError::value("FILTER: array required"));
  if (args.size() < 2) return std::unexpected(FormulaError::value("FILTER: condition required"));
  const ArrayValue& a = args[0];
  const ArrayValue& k = args[1];
  if (k.rows != a.rows || (k.cols != 1 && k.cols != a.cols))
    return std::unexpected(
        FormulaError::value("FILTER: condition shape must match array or be a column vector"));

  std::vector<CellValue> out;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  // A one-column condition keeps or drops whole rows, so the width of the array is preserved.
  if (k.cols == 1) {
    cols = a.cols;
    for (std::uint32_t r = 0; r < a.rows; ++r) {
      if (!is_truthy(k.at(r, 0))) continue;
      for (std::uint32_t c = 0; c < a.cols; ++c) out.push_back(a.at(r, c));
      ++rows;
    }
  } else {
    // With a condition as wide as the array, single elements are kept and stacked in one column,
    // since they need not form a rectangle. Equal shapes let one index address both: 1 2 / 3 4
    // under 1 0 / 0 1 gives 1 above 4.
    cols = 1;
    for (std::size_t i = 0; i < a.data.size(); ++i) {
      if (!is_truthy(k.data[i])) continue;
      out.push_back(a.data[i]);
      ++rows;
    }
  }
  // Keeping nothing is a successful call whose single element is an error, so an enclosing
  // function receives it as an ordinary value.
  if (rows == 0) return ArrayValue::scalar(CellValue::error(FormulaError::not_available()));
  return ArrayValue(rows, cols, std::move(out));
}

ArrayResult fn_sort(std::span<const ArrayValue> args, const Registry& /*registry*/) {
  if (args.empty()) return std::unexpected(FormulaError::value("SORT: array required"));
  const ArrayValue& a = args[0];
  // The column is 1-based and truncated, so 2.7 means column 2; negative numbers and NaN become 0
  // and fail the range test below.
  const std::uint32_t sort_col = count_from(number_arg(args, 1, 1));
  if (sort_col < 1 || sort_col > a.cols)
    return std::unexpected(FormulaError::value("SORT: sort_col out of range"));
  // Descending needs a value that is not truthy: 0, FALSE, an empty text, an empty value or an
  // error. Any other value, -1 included, sorts ascending.
  const bool ascending = args.size() < 3 || is_truthy(first_value(args[2]));

  // Row indexes are sorted instead of rows, so each value is copied once, when the result is
  // written.
  std::vector<std::uint32_t> order(a.rows);
  std::iota(order.begin(), order.end(), 0u);
  const std::uint32_t key = sort_col - 1;
  // Descending flips the comparison instead of reversing the result, so rows with equal keys keep
  // their input order in both directions.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const auto o = compare_cell_values(a.at(x, key), a.at(y, key));
    return ascending ? o < 0 : o > 0;
  });

  std::vector<CellValue> out;
  out.reserve(a.data.size());
  for (std::uint32_t r : order)
    for (std::uint32_t c = 0; c < a.cols; ++c) out.push_back(a.at(r, c));
  return ArrayValue(a.rows, a.cols, std::move(out));
}

ArrayResult fn_unique(std::span<const ArrayValue> args, const Registry& /*registry*/) {
  if (args.empty()) return std::unexpected(FormulaError::value("UNIQUE: array required"));
  const ArrayValue& a = args[0];
  const std::uint32_t cols = a.cols;

  auto row_span = [&](std::uint32_t r) {
    return std::span<const CellValue>(a.data.data() + static_cast<std::size_t>(r) * cols, cols);
  };
  auto row_hash = [&](std::uint32_t r) {
    std::size_t h = 0;
    // Multiplying before mixing in the next value makes the hash depend on column order, so rows 1
    // 2 and 2 1 normally land apart.
    for (const auto& v : row_span(r)) h = h * 1099511628211ull ^ hash_value(v);
    return h;
  };
  auto row_equal = [&](std::uint32_t x, std::uint32_t y) {
    return std::ranges::equal(row_span(x), row_span(y));
  };
  // The set holds row indexes, and its hash and equality read the rows back from the input through
  // the lambdas, so no row is copied to be looked up.
  std::unordered_set<std::uint32_t, decltype(row_hash), decltype(row_equal)> seen(a.rows, row_hash,
                                                                                  row_equal);

  std::vector<CellValue> out;
  std::uint32_t rows = 0;
  for (std::uint32_t r = 0; r < a.rows; ++r) {
    const auto row = row_span(r);
    // A NaN equals nothing, so its row equals no kept row and stays out of the set.
    const bool has_nan = std::ranges::any_of(
        row, [](const CellValue& v) { return v.is_number() && std::isnan(v.number_value()); });
    // The order of the two tests matters: a row with NaN is kept without reaching insert, and for
    // other rows a failed insert means an equal row came earlier. The first of equal rows
    // survives, in input order.
    if (!has_nan && !seen.insert(r).second) continue;
    out.insert(out.end(), row.begin(), row.end());
    ++rows;
  }
  return ArrayValue(rows, cols, std::move(out));
}

}  // namespace korel_core::functions
